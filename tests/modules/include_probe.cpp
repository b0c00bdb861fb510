// A file of the simulation layer, compiled by the layer tests with the
// simulation target's include path: its own layer's header is found; with
// INCLUDE_PROBE_UPWARD it reaches for a header of the output layer above it,
// which must not be found.
#include "hostsim/sim/simulation.h"

#ifdef INCLUDE_PROBE_UPWARD
#include "hostsim/output/report.h"
#endif

int IncludeProbe() { return static_cast<int>(sizeof(hostsim::Simulation)); }
