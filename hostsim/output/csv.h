// The per-frame table of positions.
#pragma once

#include <ostream>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// Per frame and node: position; for agents also velocity and speed.
void WriteCsv(const Simulation& sim, std::ostream& out);
// The same for frames first..last only (clamped to the frames stepped).
void WriteCsv(const Simulation& sim, std::ostream& out, int first, int last);

}  // namespace hostsim
