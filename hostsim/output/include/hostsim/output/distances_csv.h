// The per-frame table of how far each follower is from its place and each
// pursuer from its target.
#pragma once

#include <ostream>

#include "hostsim/output/report.h"

namespace hostsim {

// One row per measured frame (first..last, clamped to the frames measured) and pair:
// frame,agent,behavior,kind,distance with kind "place" (a formation follower) or "target" (a
// pursuer); the distance is empty where there was nothing to measure (no leader or target, no
// recorded place, a deleted agent, a pursuer that is its own target) and where the distance is too
// large for a float.
void WriteDistancesCsv(const Simulation& sim, const ReportCollector& distances, int first, int last,
                       std::ostream& out);

}  // namespace hostsim
