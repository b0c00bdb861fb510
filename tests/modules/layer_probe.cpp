// A module that reaches past the host core. Built by the layer tests: with
// LAYER_PROBE_CALLS_SIM it calls a function of the simulation layer and must
// fail to link against the core alone; without it, it calls the core only.
#include <string_view>

#include "host/geom.h"

#ifdef LAYER_PROBE_CALLS_SIM
namespace hostsim {
std::string_view BuiltInDemoScene();
}
#endif

extern "C" __attribute__((visibility("default"))) int LayerProbe() {
#ifdef LAYER_PROBE_CALLS_SIM
  return static_cast<int>(hostsim::BuiltInDemoScene().size());
#else
  return static_cast<int>(FNormalize(Point3(3.0f, 4.0f, 0.0f)).x * 5.0f) + GetTicksPerFrame();
#endif
}
