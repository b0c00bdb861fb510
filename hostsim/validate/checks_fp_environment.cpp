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
  Fixture f(c);
  if (!f.Open({.agents = 3, .loadCall = "loading (static initialisation and DllMain)"}))
    return Fail(f.error);
  CountingViewport vp;
  int calls = 0;
  if (phase("loading") &&
      !WorkEveryCall(f.module.Desc(), f.rig, f.rng, vp, c.Scaled(10), calls, phase, f.error))
    return Fail(f.error);
  {
    PluginCall call("unloading (DllMain and static destruction)");
    f.module.Unload();
  }
  if (!FpViolation().empty()) return Fail(FpViolation());
  return Pass(std::to_string(calls) +
              " calls into the plug-in, from loading to unloading, each left the rounding mode and "
              "the exception masks as it found them");
}

}  // namespace hostsim::validate
