// The table of positions: per frame and node, as CSV.
//
// A crowd's table runs to hundreds of megabytes, so the rows are formatted
// straight into blocks of frames (numbers by std::to_chars, the shortest text
// that reads back to the same float) and each block is written with one call.
// A frame's rows are final once its step is done, so the blocks are formatted
// on worker threads while the run goes on, and written in order by a thread of
// their own; the host's thread only says how far the run has come. The
// workers only read the records: a frame's record is written once, before the
// step that makes it known to them.
#include "hostsim/output/csv.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

namespace {

// Room for the numbers of one row: seven floats of at most 15 characters, an int, commas.
constexpr std::size_t kRowNumbers = 7 * 16 + 12 + 10;
// Frames are formatted in blocks of about this many bytes.
constexpr std::size_t kBlockBytes = std::size_t{256} << 10;

const char kHeader[] = "frame,node,x,y,z,vx,vy,vz,speed\n";

char* Float(char* p, float v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  return std::to_chars(p, p + 16, v).ptr;
}

}  // namespace

class CsvStream::Impl {
 public:
  Impl(const Simulation& sim, std::ostream& out, int threads, int first, int last)
      : sim_(sim),
        out_(out),
        threads_(std::clamp(threads, 1, 16)),
        windowFirst_(first),
        windowLast_(last) {}

  ~Impl() { Stop(); }

  // Takes the tracks as the run has made them and starts the threads.
  void Start() {
    if (started_) return;
    started_ = true;
    const std::vector<NodeTrack>& tracks = sim_.Tracks();
    tracks_ = &tracks;
    std::size_t longest = 0;
    names_.reserve(tracks.size());
    for (const NodeTrack& track : tracks) {
      std::string n = track.name;
      if (n.find_first_of(",\"\n") != std::string::npos) {
        std::string q = "\"";
        for (char ch : n) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        n = q + "\"";
      }
      longest = std::max(longest, n.size());
      names_.push_back(std::move(n));
    }
    endOf_ = std::make_unique<std::atomic<int>[]>(tracks.size());
    for (std::size_t k = 0; k < tracks.size(); ++k)
      endOf_[k].store(tracks[k].node ? INT_MAX : tracks[k].lastFrame, std::memory_order_relaxed);
    ended_ = sim_.EndedTracks().size();
    first_ = std::max(sim_.StartFrame(), windowFirst_);
    ready_.store(first_ - 1, std::memory_order_relaxed);
    const std::size_t frame = tracks.size() * (64 + longest / 2) + 1;
    per_ = static_cast<int>(std::clamp<std::size_t>(kBlockBytes / frame, 1, 1000));
    ring_ = threads_ * 2;
    slots_.resize(ring_);
    writer_ = std::thread([this] { WriteBlocks(); });
    for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { FormatBlocks(); });
  }

  // Frames up to `frame` are final. Called in every step, so it takes no lock: the workers
  // are woken when a block is complete, and a wake-up that comes as a worker goes to sleep is
  // made up for by the next one (Finish takes the lock).
  void Ready(int frame) {
    Start();
    // Tracks that ended since: their rows stop at their last frame.
    const std::vector<int>& ended = sim_.EndedTracks();
    for (; ended_ < ended.size(); ++ended_) {
      const int k = ended[ended_];
      endOf_[k].store((*tracks_)[k].lastFrame, std::memory_order_relaxed);
    }
    frame = std::min(frame, windowLast_);
    if (frame <= ready_.load(std::memory_order_relaxed)) return;
    ready_.store(frame, std::memory_order_release);
    if ((frame - first_ + 1) % per_ == 0) changed_.notify_all();
  }

  bool Finish() {
    Start();
    const int stepped = sim_.StartFrame() + sim_.StepsDone() - 1;
    Ready(stepped);
    {
      std::lock_guard<std::mutex> lock(m_);
      last_ = std::min({ready_.load(std::memory_order_acquire), stepped, windowLast_});
      finished_ = true;
    }
    changed_.notify_all();
    Join();
    return !failed_;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    changed_.notify_all();
    Join();
  }

 private:
  static constexpr int kFree = -1, kTaken = -2;
  struct Slot {
    std::string text;
    int block = kFree;  // the block it holds once formatted
  };

  void Join() {
    for (std::thread& w : workers_)
      if (w.joinable()) w.join();
    if (writer_.joinable()) writer_.join();
  }

  int BlockFirst(int b) const { return first_ + b * per_; }
  int BlockLast(int b) const {
    const int end = BlockFirst(b) + per_ - 1;
    return finished_ ? std::min(end, last_) : end;
  }
  // Whether block b lies past the table's end; only known once finished.
  bool PastEnd(int b) const { return finished_ && BlockFirst(b) > last_; }

  void FormatBlocks() {
    std::string buf;
    for (;;) {
      int b, from, to;
      {
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait(lock, [&] {
          return stop_ || PastEnd(next_) ||
                 (BlockLast(next_) <= ready_.load(std::memory_order_acquire) &&
                  slots_[next_ % ring_].block == kFree);
        });
        if (stop_ || PastEnd(next_)) return;
        b = next_++;
        from = BlockFirst(b);
        to = BlockLast(b);
        slots_[b % ring_].block = kTaken;
        buf.swap(slots_[b % ring_].text);
      }
      buf.clear();
      Format(from, to, buf);
      {
        std::lock_guard<std::mutex> lock(m_);
        slots_[b % ring_].text.swap(buf);
        slots_[b % ring_].block = b;
      }
      changed_.notify_all();
    }
  }

  void WriteBlocks() {
    if (!out_.write(kHeader, sizeof kHeader - 1)) Fail();
    std::string text;
    for (int b = 0;; ++b) {
      {
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait(lock, [&] { return stop_ || PastEnd(b) || slots_[b % ring_].block == b; });
        if (stop_ || PastEnd(b)) return;
        text.swap(slots_[b % ring_].text);
      }
      const bool ok = static_cast<bool>(
          out_.write(text.data(), static_cast<std::streamsize>(text.size())));
      {
        std::lock_guard<std::mutex> lock(m_);
        slots_[b % ring_].text.swap(text);
        slots_[b % ring_].block = kFree;
      }
      changed_.notify_all();
      if (!ok) {
        Fail();
        return;
      }
    }
  }

  void Fail() {
    {
      std::lock_guard<std::mutex> lock(m_);
      failed_ = true;
      stop_ = true;
    }
    changed_.notify_all();
  }

  // Appends the rows of frames [from, to] to `out`.
  void Format(int from, int to, std::string& out) const {
    const std::vector<NodeTrack>& tracks = *tracks_;
    for (int f = from; f <= to; ++f) {
      char frame[16];
      const std::size_t frameLength =
          static_cast<std::size_t>(std::to_chars(frame, frame + sizeof frame, f).ptr - frame);
      for (std::size_t k = 0; k < tracks.size(); ++k) {
        if (f > endOf_[k].load(std::memory_order_relaxed)) continue;
        const NodeTrack& track = tracks[k];
        const std::string& name = names_[k];
        const std::size_t at = out.size();
        out.resize(at + frameLength + name.size() + kRowNumbers);
        char* p = out.data() + at;
        std::memcpy(p, frame, frameLength);
        p += frameLength;
        *p++ = ',';
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        const Point3 pos = sim_.TrackPosition(track, f);
        for (int c = 0; c < 3; ++c) {
          *p++ = ',';
          p = Float(p, pos[c]);
        }
        if (track.agent >= 0) {
          const Point3 v = sim_.AgentVelocity(track.agent, f);
          for (int c = 0; c < 3; ++c) {
            *p++ = ',';
            p = Float(p, v[c]);
          }
          *p++ = ',';
          p = Float(p, Length(v));
        } else {
          std::memcpy(p, ",,,,", 4);
          p += 4;
        }
        *p++ = '\n';
        out.resize(static_cast<std::size_t>(p - out.data()));
      }
    }
  }

  const Simulation& sim_;
  std::ostream& out_;
  const int threads_;
  const int windowFirst_, windowLast_;  // the frames asked for
  bool started_ = false;
  const std::vector<NodeTrack>* tracks_ = nullptr;
  std::vector<std::string> names_;
  // The last frame of each track's rows; tracks still in the run have none yet.
  std::unique_ptr<std::atomic<int>[]> endOf_;
  std::size_t ended_ = 0;  // entries of the simulation's ended tracks taken into endOf_
  int first_ = 0, per_ = 1, ring_ = 2;

  std::mutex m_;
  std::condition_variable changed_;
  std::atomic<int> ready_{0};  // frames up to this one are final
  // Guarded by m_.
  int last_ = 0;  // the table's last frame, once finished
  int next_ = 0;   // the next block to format
  bool finished_ = false, stop_ = false, failed_ = false;
  std::vector<Slot> slots_;

  std::thread writer_;
  std::vector<std::thread> workers_;
};

CsvStream::CsvStream(const Simulation& sim, std::ostream& out, int threads, int first, int last)
    : impl_(std::make_unique<Impl>(sim, out, threads, first, last)) {}

CsvStream::~CsvStream() = default;

void CsvStream::AfterStep(const Simulation&, int frame) { impl_->Ready(frame); }

bool CsvStream::Finish() { return impl_->Finish(); }

void WriteCsv(const Simulation& sim, std::ostream& out) {
  WriteCsv(sim, out, sim.StartFrame(), sim.EndFrame());
}

void WriteCsv(const Simulation& sim, std::ostream& out, int first, int last) {
  CsvStream stream(sim, out, 2, first, last);
  stream.Finish();
}

}  // namespace hostsim
