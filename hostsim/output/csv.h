// The per-frame table of positions.
#pragma once

#include <ostream>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// Per frame and node: position; for agents also velocity and speed.
void WriteCsv(const Simulation& sim, std::ostream& out);

}  // namespace hostsim
