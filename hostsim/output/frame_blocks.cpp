// Tables of frames written in blocks on worker threads, in order.
#include "hostsim/output/frame_blocks.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace hostsim {

FrameBlocks::FrameBlocks(std::ostream& out, int threads)
    : out_(out), threads_(std::clamp(threads, 1, 16)) {}

FrameBlocks::~FrameBlocks() { Stop(); }

int FrameBlocks::DefaultThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
}

int FrameBlocks::FramesPerBlock(std::size_t bytesPerFrame) {
  return static_cast<int>(std::clamp<std::size_t>(
      (std::size_t{256} << 10) / std::max<std::size_t>(bytesPerFrame, 1), 1, 1000));
}

void FrameBlocks::Start(std::string header, int first, int per, Format format,
                        std::size_t blockBytes) {
  if (started_) return;
  started_ = true;
  header_ = std::move(header);
  format_ = std::move(format);
  first_ = first;
  per_ = std::max(per, 1);
  ready_.store(first_ - 1, std::memory_order_relaxed);
  ring_ = threads_ * 2;
  if (blockBytes > 0)
    ring_ = static_cast<int>(
        std::clamp<std::size_t>(kRingBytes / blockBytes, 2, static_cast<std::size_t>(ring_)));
  slots_.resize(ring_);
  workers_.reserve(threads_);
  // When threads or memory run out, the table makes do with the workers that started; without
  // its writer or any worker it cannot be written, and the failure goes to the caller.
  try {
    writer_ = std::thread([this] { WriteBlocks(); });
    while (static_cast<int>(workers_.size()) < threads_)
      workers_.emplace_back([this] { FormatBlocks(); });
  } catch (...) {
    if (!writer_.joinable() || workers_.empty()) {
      Stop();
      throw;
    }
  }
}

void FrameBlocks::Ready(int frame) {
  if (frame <= ready_.load(std::memory_order_relaxed)) return;
  ready_.store(frame, std::memory_order_release);
}

bool FrameBlocks::Finish(int last) {
  {
    std::lock_guard<std::mutex> lock(m_);
    last_ = last;
    ready_.store(std::max(ready_.load(std::memory_order_relaxed), last), std::memory_order_release);
    finished_ = true;
  }
  work_.notify_all();
  written_.notify_all();
  Join();
  // The blocks in flight are not needed any more.
  std::vector<Slot>().swap(slots_);
  // What stopped a thread (memory that ran out) ends the table on the caller's thread too.
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  return !failed_;
}

void FrameBlocks::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  work_.notify_all();
  written_.notify_all();
  Join();
}

void FrameBlocks::Join() {
  for (std::thread& w : workers_)
    if (w.joinable()) w.join();
  if (writer_.joinable()) writer_.join();
}

int FrameBlocks::BlockLast(int b) const {
  const int end = BlockFirst(b) + per_ - 1;
  return finished_ ? std::min(end, last_) : end;
}

void FrameBlocks::FormatBlocks() {
  try {
    FormatBlocksUntilDone();
  } catch (...) {
    Fail(std::current_exception());
  }
}

void FrameBlocks::WriteBlocks() {
  try {
    WriteBlocksUntilDone();
  } catch (...) {
    Fail(std::current_exception());
  }
}

void FrameBlocks::FormatBlocksUntilDone() {
  std::string buf;
  for (;;) {
    int b, from, to;
    bool more;
    {
      std::unique_lock<std::mutex> lock(m_);
      auto canTake = [&] {
        return BlockLast(next_) <= ready_.load(std::memory_order_acquire) &&
               slots_[next_ % ring_].block == kFree;
      };
      // The host's thread does not wake the workers for its frames: a wake-up is a system call,
      // which took it a fifth to half a millisecond a frame on a virtual machine. A worker
      // looks again every millisecond instead, and is woken for the rest (a free slot, the
      // end of the table).
      while (!(stop_ || PastEnd(next_) || canTake()))
        work_.wait_for(lock, std::chrono::milliseconds(1));
      if (stop_ || PastEnd(next_)) return;
      b = next_++;
      from = BlockFirst(b);
      to = BlockLast(b);
      slots_[b % ring_].block = kTaken;
      buf.swap(slots_[b % ring_].text);
      more = !PastEnd(next_) && canTake();
    }
    if (more) work_.notify_one();  // the next block can go to another worker
    buf.clear();
    format_(from, to, buf);
    {
      std::lock_guard<std::mutex> lock(m_);
      slots_[b % ring_].text.swap(buf);
      slots_[b % ring_].block = b;
    }
    written_.notify_one();  // only the writer waits for it
  }
}

void FrameBlocks::WriteBlocksUntilDone() {
  if (!out_.write(header_.data(), static_cast<std::streamsize>(header_.size()))) Fail();
  std::string text;
  for (int b = 0;; ++b) {
    {
      std::unique_lock<std::mutex> lock(m_);
      written_.wait(lock, [&] { return stop_ || PastEnd(b) || slots_[b % ring_].block == b; });
      if (stop_ || PastEnd(b)) return;
      text.swap(slots_[b % ring_].text);
    }
    const bool ok =
        static_cast<bool>(out_.write(text.data(), static_cast<std::streamsize>(text.size())));
    // The room of a large block goes back once it is written: a slot waiting for its next block
    // would keep megabytes that nothing holds (a crowd's page has blocks of several).
    if (text.capacity() > kKeptBlockBytes) std::string().swap(text);
    {
      std::lock_guard<std::mutex> lock(m_);
      slots_[b % ring_].text.swap(text);
      slots_[b % ring_].block = kFree;
    }
    work_.notify_one();  // a slot is free for the next block
    if (!ok) {
      Fail();
      return;
    }
  }
}

void FrameBlocks::Fail(std::exception_ptr thrown) {
  {
    std::lock_guard<std::mutex> lock(m_);
    failed_ = true;
    stop_ = true;
    if (thrown && !thrown_) thrown_ = std::move(thrown);
  }
  work_.notify_all();
  written_.notify_all();
}

}  // namespace hostsim
