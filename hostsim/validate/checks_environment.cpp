// The checks of what a plug-in shares with the host beyond memory, on the
// same calls: fp-environment (the rounding mode, the exception masks and the
// rest of the floating-point control state of the host's thread: a call that
// leaves them changed changes every later sum of the host, or makes its next
// 0/0 trap) and process-state (the locale, the working folder and the handling
// of the signals that interrupt or end the host).
#include "checks.h"

namespace hostsim::validate {

namespace {

// Every kind of call the host makes into the plug-in, from loading to unloading, with the agents
// check's calls among them; `phase` is told after each part and ends the work by returning false.
// False with the fixture's error when the work could not be done.
bool WorkFromLoadToUnload(Fixture& f, int& calls, const std::function<bool(const char*)>& phase) {
  if (!f.Open({.agents = 3, .loadCall = "loading (static initialisation and DllMain)"}))
    return false;
  CountingViewport vp;
  if (phase("loading") && !WorkEveryCall(f.module.Desc(), f.rig, f.rng, vp, f.context.Scaled(10),
                                         calls, phase, f.error))
    return false;
  // A change made only at the n-th call is found wherever the agents check would reach it.
  if (phase("the calls of every kind") && !WorkLikeTheAgentsCheck(f, calls, phase)) return false;
  PluginCall call("unloading (DllMain and static destruction)");
  f.module.Unload();
  return true;
}

}  // namespace

Outcome CheckFpEnvironment(const CheckContext& c) {
  SetHostThread();
  const FpControl host = ReadFpControl();
  // What a part of the work left behind outside the guarded calls (a panel's callbacks).
  auto phase = [&](const char* what) {
    RestoreFpNotingChange(host, std::string("the plug-in's code during ") + what);
    return FpViolation().empty();
  };
  Fixture f(c);
  int calls = 0;
  if (!WorkFromLoadToUnload(f, calls, phase)) return Fail(f.error);
  if (!FpViolation().empty()) return Fail(FpViolation());
  return Pass(std::to_string(calls) +
              " calls into the plug-in (every kind, then the agents check's), from loading to "
              "unloading, each left the floating-point environment (MXCSR and the x87 control "
              "word: rounding, exception masks, flush-to-zero, precision) as it found it");
}

Outcome CheckProcessState(const CheckContext& c) {
  SetHostThread();
  const ProcessState host;
  auto phase = [&](const char* what) {
    RestoreProcessNotingChange(host, std::string("the plug-in's code during ") + what);
    return ProcessViolation().empty();
  };
  Fixture f(c);
  int calls = 0;
  if (!WorkFromLoadToUnload(f, calls, phase)) return Fail(f.error);
  if (!ProcessViolation().empty()) return Fail(ProcessViolation() + "; the host put it back");
  return Pass(std::to_string(calls) +
              " calls into the plug-in (every kind, then the agents check's), from loading to "
              "unloading, each left the locale, the working folder and the handling of SIGINT, "
              "SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGCHLD as it found them");
}

}  // namespace hostsim::validate
