// The per-frame table of positions.
#pragma once

#include <ostream>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// Per frame and node: position; for agents also velocity and speed. With more than one thread,
// blocks of frames are formatted on that many threads at once and written in order by the
// caller's thread; the table is the same.
void WriteCsv(const Simulation& sim, std::ostream& out, int threads = 1);

}  // namespace hostsim
