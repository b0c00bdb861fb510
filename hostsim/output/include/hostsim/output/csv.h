// The per-frame table of positions.
#pragma once

#include <climits>
#include <memory>
#include <ostream>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// Per frame and node: position; for agents also velocity and speed. Blocks of frames are
// formatted on a few threads at once and written in order; the table is the same.
void WriteCsv(const Simulation& sim, std::ostream& out);
// The same for frames first..last only (clamped to the frames stepped).
void WriteCsv(const Simulation& sim, std::ostream& out, int first, int last);

// A name as a CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);

// The same table written while the run goes on: added as an observer of the run, it formats
// each frame's rows on `threads` worker threads once the frame's step is done, and writes them
// in order on a thread of its own, so that the host's thread only steps. Only frames
// first..last are written (clamped to the frames stepped). `out` belongs to the stream until
// Finish returns or the stream is destroyed (which stops it, the table unfinished).
class CsvStream : public SimObserver {
 public:
  CsvStream(const Simulation& sim, std::ostream& out, int threads, int first = INT_MIN,
            int last = INT_MAX);
  ~CsvStream() override;
  CsvStream(const CsvStream&) = delete;
  CsvStream& operator=(const CsvStream&) = delete;

  void AfterStep(const Simulation& sim, int frame) override;
  // Once the run has ended: writes the rest of the table and waits for it. False when `out`
  // failed.
  bool Finish();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace hostsim
