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
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hostsim/output/frame_blocks.h"

namespace hostsim {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string q = "\"";
  for (char ch : text) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

namespace {

// Room for the numbers of one row: seven floats of at most 15 characters, an int, commas.
constexpr std::size_t kRowNumbers = 7 * 16 + 12 + 10;
// Frames are formatted in blocks of about this many bytes.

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
      : sim_(sim), blocks_(out, threads), windowFirst_(first), windowLast_(last) {}

  // Takes the tracks as the run has made them and starts the threads.
  void Start() {
    if (blocks_.Started()) return;
    const std::vector<NodeTrack>& tracks = sim_.Tracks();
    tracks_ = &tracks;
    std::size_t longest = 0;
    names_.reserve(tracks.size());
    for (const NodeTrack& track : tracks) {
      std::string n = CsvField(track.name);
      longest = std::max(longest, n.size());
      names_.push_back(std::move(n));
    }
    endOf_ = std::make_unique<std::atomic<int>[]>(tracks.size());
    for (std::size_t k = 0; k < tracks.size(); ++k)
      endOf_[k].store(tracks[k].node ? INT_MAX : tracks[k].lastFrame, std::memory_order_relaxed);
    ended_ = sim_.EndedTracks().size();
    const std::size_t frame = tracks.size() * (64 + longest / 2) + 1;
    const int per = FrameBlocks::FramesPerBlock(frame);
    blocks_.Start(
        std::string(kHeader, sizeof kHeader - 1), std::max(sim_.StartFrame(), windowFirst_), per,
        [this](int from, int to, std::string& out) { Format(from, to, out); }, frame * per);
  }

  // Frames up to `frame` are final. Called in every step.
  void Ready(int frame) {
    Start();
    // Tracks that ended since: their rows stop at their last frame.
    const std::vector<int>& ended = sim_.EndedTracks();
    for (; ended_ < ended.size(); ++ended_) {
      const int k = ended[ended_];
      endOf_[k].store((*tracks_)[k].lastFrame, std::memory_order_relaxed);
    }
    blocks_.Ready(std::min(frame, windowLast_));
  }

  bool Finish() {
    const int stepped = sim_.StartFrame() + sim_.StepsDone() - 1;
    Ready(stepped);
    return blocks_.Finish(std::min(stepped, windowLast_));
  }

 private:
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
  FrameBlocks blocks_;
  const int windowFirst_, windowLast_;  // the frames asked for
  const std::vector<NodeTrack>* tracks_ = nullptr;
  std::vector<std::string> names_;
  // The last frame of each track's rows; tracks still in the run have none yet.
  std::unique_ptr<std::atomic<int>[]> endOf_;
  std::size_t ended_ = 0;  // entries of the simulation's ended tracks taken into endOf_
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
