// The floating-point control state of the host's thread: rounding mode,
// exception masks and, on x86-64, flush-to-zero and the x87 precision. A
// plug-in that changes it during a call changes every later sum of the host;
// the simulation puts it back after each call, the validator reports it.
#pragma once

#include <string>

namespace hostsim {

struct FpControl {
  unsigned sse = 0;  // MXCSR without its exception flags (x86-64), else the rounding mode
  unsigned x87 = 0;  // the x87 control word (x86-64), else the trapped exceptions
  bool operator==(const FpControl& o) const { return sse == o.sse && x87 == o.x87; }
  bool operator!=(const FpControl& o) const { return !(*this == o); }
};

// Cheap enough to call around every call into a plug-in.
inline FpControl ReadFpControl();
// Sets the control state and leaves the exception flags as they are.
void SetFpControl(const FpControl& c);
// Puts `host` back when a call left something else. Where nothing changed, this is one read of
// each control word and one comparison, with no branch taken.
inline void RestoreFpControl(const FpControl& host) {
  const FpControl now = ReadFpControl();
  if (((now.sse ^ host.sse) | (now.x87 ^ host.x87)) != 0) [[unlikely]]
    SetFpControl(host);
}
// What differs from `was` to `now`, in words ("rounding upward instead of to nearest").
std::string DescribeFpChange(const FpControl& was, const FpControl& now);

#if defined(__x86_64__)
inline FpControl ReadFpControl() {
  unsigned mxcsr = 0;
  unsigned short cw = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return FpControl{mxcsr & ~0x3fu, cw};
}
#endif

}  // namespace hostsim

#if !defined(__x86_64__)
#include <cfenv>
namespace hostsim {
inline FpControl ReadFpControl() {
  return FpControl{static_cast<unsigned>(std::fegetround()), static_cast<unsigned>(fegetexcept())};
}
}  // namespace hostsim
#endif
