// The fp-environment check: a plug-in shares the host's thread, and with it
// the rounding mode and the exception masks; a call that leaves them changed
// changes every later sum of the host, or makes its next 0/0 trap.
#include "checks.h"

namespace hostsim::validate {

Outcome CheckFpEnvironment(const CheckContext& c) {
  SetHostThread();
  const FpControl host = ReadFpControl();
  // What a part of the work left behind outside the guarded calls (a panel's callbacks).
  auto phase = [&](const char* what) {
    RestoreFpNotingChange(host, std::string("the plug-in's code during ") + what);
    return FpViolation().empty();
  };
  LoadedModule m;
  std::string error;
  {
    PluginCall call("loading (static initialisation and DllMain)");
    if (!m.Load(c.plugin, error)) return Fail(error);
  }
  Rig rig;
  rig.Build(c.seed, 3);
  Rng rng(c.seed);
  CountingViewport vp;
  int calls = 0;
  if (phase("loading") && !WorkEveryCall(m.Desc(), rig, rng, vp, c.Scaled(10), calls, phase, error))
    return Fail(error);
  {
    PluginCall call("unloading (DllMain and static destruction)");
    m.Unload();
  }
  if (!FpViolation().empty()) return Fail(FpViolation());
  return Pass(std::to_string(calls) +
              " calls into the plug-in, from loading to unloading, each left the rounding mode and "
              "the exception masks as it found them");
}

}  // namespace hostsim::validate
