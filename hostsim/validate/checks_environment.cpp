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

// The work from loading to unloading, with `restore` putting back after each part what the
// part left changed and noting it, and `violation` what was noted first. `failTail` follows that
// in a failure; `leftAsFound` ends the passing message.
Outcome CheckEveryCallLeavesItAsFound(const CheckContext& c,
                                      const std::function<void(const std::string&)>& restore,
                                      const std::string& (*violation)(), const char* failTail,
                                      const char* leftAsFound) {
  // What a part of the work left behind outside the guarded calls (a panel's callbacks).
  auto phase = [&](const char* what) {
    restore(std::string("the plug-in's code during ") + what);
    return violation().empty();
  };
  Fixture f(c);
  int calls = 0;
  if (!WorkFromLoadToUnload(f, calls, phase)) return Fail(f.error);
  if (!violation().empty()) return Fail(violation() + failTail);
  return Pass(std::to_string(calls) +
              " calls into the plug-in (every kind, then the agents check's), from loading to "
              "unloading, each left " +
              leftAsFound);
}

}  // namespace

Outcome CheckFpEnvironment(const CheckContext& c) {
  SetHostThread();
  const FpControl host = ReadFpControl();
  return CheckEveryCallLeavesItAsFound(
      c, [&](const std::string& what) { RestoreFpNotingChange(host, what); }, FpViolation, "",
      "the floating-point environment (MXCSR and the x87 control word: rounding, exception "
      "masks, flush-to-zero, precision) as it found it");
}

Outcome CheckProcessState(const CheckContext& c) {
  SetHostThread();
  const ProcessState host;
  return CheckEveryCallLeavesItAsFound(
      c, [&](const std::string& what) { RestoreProcessNotingChange(host, what); }, ProcessViolation,
      "; the host put it back",
      "the locale, the working folder and the handling of SIGINT, SIGTERM, SIGHUP, SIGQUIT, "
      "SIGPIPE and SIGCHLD as it found them");
}

}  // namespace hostsim::validate
