// The table of positions: per frame and node, as CSV.
//
// A crowd's table runs to hundreds of megabytes, so the rows are formatted
// straight into large blocks of frames (numbers by std::to_chars, the
// shortest text that reads back to the same float) and each block is written
// with one call. Blocks are independent, so several threads may format them
// while the blocks are written in order; the records are only read.
#include "hostsim/output/csv.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

namespace {

// Room for the numbers of one row: seven floats of at most 15 characters, an int, commas.
constexpr std::size_t kRowNumbers = 7 * 16 + 12 + 10;
// Frames are formatted in blocks of about this many bytes.
constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

char* Float(char* p, float v) {
  if (!std::isfinite(v)) {
    std::memcpy(p, "null", 4);
    return p + 4;
  }
  return std::to_chars(p, p + 16, v).ptr;
}

class Table {
 public:
  explicit Table(const Simulation& sim) : sim_(sim), tracks_(sim.Tracks()) {
    names_.reserve(tracks_.size());
    for (const NodeTrack& track : tracks_) {
      std::string n = track.name;
      if (n.find_first_of(",\"\n") != std::string::npos) {
        std::string q = "\"";
        for (char ch : n) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        n = q + "\"";
      }
      longest_ = std::max(longest_, n.size());
      names_.push_back(std::move(n));
    }
    first_ = sim.StartFrame();
    last_ = sim.StartFrame() + sim.StepsDone() - 1;
  }

  int First() const { return first_; }
  int Last() const { return last_; }
  // Frames per block, so that a block is about kBlockBytes.
  int FramesPerBlock() const {
    const std::size_t frame = tracks_.size() * (64 + longest_ / 2) + 1;
    return static_cast<int>(std::clamp<std::size_t>(kBlockBytes / frame, 1, 1000));
  }

  // Appends the rows of frames [from, to] to `out`.
  void Format(int from, int to, std::string& out) const {
    for (int f = from; f <= to; ++f) {
      char frame[16];
      const std::size_t frameLength =
          static_cast<std::size_t>(std::to_chars(frame, frame + sizeof frame, f).ptr - frame);
      for (std::size_t k = 0; k < tracks_.size(); ++k) {
        const NodeTrack& track = tracks_[k];
        if (f > track.lastFrame) continue;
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

 private:
  const Simulation& sim_;
  const std::vector<NodeTrack>& tracks_;
  std::vector<std::string> names_;
  std::size_t longest_ = 0;
  int first_ = 0, last_ = -1;
};

const char kHeader[] = "frame,node,x,y,z,vx,vy,vz,speed\n";

}  // namespace

void WriteCsv(const Simulation& sim, std::ostream& out, int threads) {
  out.write(kHeader, sizeof kHeader - 1);
  const Table table(sim);
  const int first = table.First(), last = table.Last();
  if (last < first) return;
  const int per = table.FramesPerBlock();
  const int blocks = (last - first) / per + 1;
  threads = std::clamp(threads, 1, std::min(blocks, 16));

  if (threads == 1) {
    std::string buf;
    for (int b = 0; b < blocks; ++b) {
      buf.clear();
      const int from = first + b * per;
      table.Format(from, std::min(last, from + per - 1), buf);
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    }
    return;
  }

  // Workers format blocks in turn into a ring of `threads` * 2 buffers; this
  // thread writes them in order. A worker waits for its slot to be written
  // before it reuses it, so no more than the ring is ever held.
  const int ring = threads * 2;
  constexpr int kFree = -1, kTaken = -2;
  struct Slot {
    std::string text;
    int block = kFree;  // the block it holds once formatted
  };
  std::vector<Slot> slots(ring);
  std::mutex m;
  std::condition_variable changed;
  int nextBlock = 0;
  bool stop = false;

  auto work = [&] {
    std::string buf;
    for (;;) {
      int b;
      {
        std::unique_lock<std::mutex> lock(m);
        if (stop || nextBlock >= blocks) return;
        b = nextBlock++;
        // The slot of block b is free once block b - ring has been written.
        changed.wait(lock, [&] { return stop || slots[b % ring].block == kFree; });
        if (stop) return;
        slots[b % ring].block = kTaken;
        buf.swap(slots[b % ring].text);
      }
      buf.clear();
      const int from = first + b * per;
      table.Format(from, std::min(last, from + per - 1), buf);
      {
        std::lock_guard<std::mutex> lock(m);
        slots[b % ring].text.swap(buf);
        slots[b % ring].block = b;
      }
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (int i = 0; i < threads; ++i) workers.emplace_back(work);

  std::string text;
  for (int b = 0; b < blocks; ++b) {
    {
      std::unique_lock<std::mutex> lock(m);
      changed.wait(lock, [&] { return slots[b % ring].block == b; });
      text.swap(slots[b % ring].text);
    }
    const bool ok = static_cast<bool>(
        out.write(text.data(), static_cast<std::streamsize>(text.size())));
    {
      std::lock_guard<std::mutex> lock(m);
      slots[b % ring].text.swap(text);
      slots[b % ring].block = kFree;
      if (!ok) stop = true;
    }
    changed.notify_all();
    if (!ok) break;
  }
  for (std::thread& w : workers) w.join();
}

}  // namespace hostsim
