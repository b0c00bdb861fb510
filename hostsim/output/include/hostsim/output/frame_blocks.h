// A table of frames written in blocks while a run goes on: a block of frames
// is formatted on a worker thread once its frames are final, and the blocks
// are written in order by a thread of their own, so that the host's thread
// only says how far the run has come. The tables of a crowd run to hundreds of
// megabytes; the blocks in flight are a few hundred kilobytes each (a frame at
// least), in a ring of twice as many as there are workers, or fewer where the
// blocks are large: a crowd's frame alone can take megabytes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

class FrameBlocks {
 public:
  // Appends the rows of frames from..to to `out`; called on the workers, so it may only read
  // what is final for those frames.
  using Format = std::function<void(int from, int to, std::string& out)>;

  FrameBlocks(std::ostream& out, int threads);

  // A few workers, never more than the machine has.
  static int DefaultThreads();
  // Frames to a block for rows of about `bytesPerFrame` a frame: blocks of a few hundred
  // kilobytes, a frame at least.
  static int FramesPerBlock(std::size_t bytesPerFrame);
  // Stops the threads; a table not finished stays unfinished.
  ~FrameBlocks();
  FrameBlocks(const FrameBlocks&) = delete;
  FrameBlocks& operator=(const FrameBlocks&) = delete;

  // Writes `header` and starts the threads: the table's frames begin at `first`, `per` frames a
  // block of about `blockBytes` (0: not known). Fewer workers than asked for start when no more
  // can; std::system_error (or std::bad_alloc) when none can, with no thread left running.
  void Start(std::string header, int first, int per, Format format, std::size_t blockBytes = 0);
  // The blocks in flight at most take about this much, two blocks at least.
  static constexpr std::size_t kRingBytes = std::size_t{16} << 20;
  // A written block's room is kept for the next only up to this much.
  static constexpr std::size_t kKeptBlockBytes = std::size_t{1} << 20;
  bool Started() const { return started_; }
  // Frames up to `frame` are final. Takes no lock and wakes nobody: the host's thread only
  // stores the frame, which the workers look at every millisecond while they wait.
  void Ready(int frame);
  // The table ends at `last`: writes what is left and waits for it. False when the stream failed;
  // what a thread threw (std::bad_alloc) is thrown here.
  bool Finish(int last);

 private:
  static constexpr int kFree = -1, kTaken = -2;
  struct Slot {
    std::string text;
    int block = kFree;  // the block it holds once formatted
  };

  void Stop();
  void Join();
  int BlockFirst(int b) const { return first_ + b * per_; }
  int BlockLast(int b) const;
  bool PastEnd(int b) const { return finished_ && BlockFirst(b) > last_; }
  void FormatBlocks();
  void WriteBlocks();
  void FormatBlocksUntilDone();
  void WriteBlocksUntilDone();
  void Fail(std::exception_ptr thrown = nullptr);

  std::ostream& out_;
  const int threads_;
  bool started_ = false;
  std::string header_;
  Format format_;
  int first_ = 0, per_ = 1, ring_ = 2;

  std::atomic<int> ready_{0};  // frames up to this one are final
  std::mutex m_;
  std::condition_variable work_;     // the workers wait on it: a block to format, a free slot
  std::condition_variable written_;  // the writer waits on it: the next block formatted
  // Guarded by m_.
  int last_ = 0;  // the table's last frame, once finished
  int next_ = 0;  // the next block to format
  bool finished_ = false, stop_ = false, failed_ = false;
  std::exception_ptr thrown_;  // the first exception a thread ended with
  std::vector<Slot> slots_;

  std::thread writer_;
  std::vector<std::thread> workers_;
};

}  // namespace hostsim
