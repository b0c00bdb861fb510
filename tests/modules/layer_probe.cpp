// A module that reaches past the host core. Built by the layer tests: with
// LAYER_PROBE_CALLS_SIM it calls a function of the simulation layer and must
// fail to link against the core alone; with LAYER_PROBE_INCLUDES_CORE it
// includes a header of the stand-in, which a plug-in's include path must not
// hold; without either, it calls the core only.
#include <string_view>

#include "geom.h"

#ifdef LAYER_PROBE_INCLUDES_CORE
#include "hostsim/core/scene.h"
#endif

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
