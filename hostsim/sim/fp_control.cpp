/*
 * Loads a saved floating-point control state into the processor and puts the difference between
 * two states into words. On x86-64 a state is two register images, decoded field by field;
 * elsewhere it is a rounding mode and a set of trapped exceptions, handled through the C library's
 * fenv calls. Describing works on the two values passed in and reads no register.
 */
#include "hostsim/sim/fp_control.h"

#include <cfenv>
#include <cstdio>

namespace hostsim {

#if defined(__x86_64__)

namespace {

// MXCSR: bits 7 to 12 mask the six exceptions, 13 and 14 round, 15 flushes
// results to zero, 6 reads denormal inputs as zero. The x87 word has the
// masks in bits 0 to 5, the precision in 8 and 9, the rounding in 10 and 11.
constexpr const char* kExceptions[] = {"invalid",  "denormal",  "divide-by-zero",
                                       "overflow", "underflow", "inexact"};
// Indexed by the raw two-bit rounding field, which MXCSR and the x87 word encode alike, so the
// order is fixed.
constexpr const char* kRounding[] = {"to nearest", "downward", "upward", "toward zero"};
constexpr const char* kPrecision[] = {"single", "reserved", "double", "extended"};

void AddPart(std::string& out, const std::string& part) {
  if (!out.empty()) out += "; ";
  out += part;
}

// Callers shift the mask bits down to bit 0, in the order of kExceptions; higher bits are ignored.
// A set bit means masked, so 1 to 0 is a trap switched on.
void DescribeMasks(std::string& out, unsigned was, unsigned now, const char* unit) {
  std::string unmasked, masked;
  for (int i = 0; i < 6; ++i) {
    const unsigned bit = 1u << i;
    if ((was & bit) && !(now & bit))
      unmasked += std::string(unmasked.empty() ? "" : ", ") + kExceptions[i];
    if (!(was & bit) && (now & bit))
      masked += std::string(masked.empty() ? "" : ", ") + kExceptions[i];
  }
  if (!unmasked.empty())
    AddPart(out, std::string(unit) + " exceptions unmasked (they trap): " + unmasked);
  if (!masked.empty()) AddPart(out, std::string(unit) + " exceptions masked: " + masked);
}

}  // namespace

void SetFpControl(const FpControl& c) {
  unsigned mxcsr = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  // Bits 0 to 5 are the sticky exception flags: they come from the live register, everything else
  // from `c`.
  mxcsr = (mxcsr & 0x3fu) | (c.sse & ~0x3fu);
  const unsigned short cw = static_cast<unsigned short>(c.x87);
  // A trap newly masked must not fire on a flag that is already raised.
  __asm__ volatile("fnclex");
  __asm__ volatile("fldcw %0" : : "m"(cw));
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

std::string DescribeFpChange(const FpControl& was, const FpControl& now) {
  std::string out;
  const unsigned rw = (was.sse >> 13) & 3u, rn = (now.sse >> 13) & 3u;
  if (rw != rn)
    AddPart(out, std::string("rounding ") + kRounding[rn] + " instead of " + kRounding[rw]);
  // From 0x1f80 to 0x1d80 the shifted masks go from 0x3f to 0x3b: bit 2 cleared, divide-by-zero
  // unmasked.
  DescribeMasks(out, was.sse >> 7, now.sse >> 7, "SSE");
  if ((was.sse ^ now.sse) & (1u << 15))
    AddPart(out, std::string("flush-to-zero ") + ((now.sse >> 15) & 1u ? "on" : "off"));
  if ((was.sse ^ now.sse) & (1u << 6))
    AddPart(out, std::string("denormals-are-zero ") + ((now.sse >> 6) & 1u ? "on" : "off"));
  const unsigned xw = (was.x87 >> 10) & 3u, xn = (now.x87 >> 10) & 3u;
  if (xw != xn)
    AddPart(out, std::string("x87 rounding ") + kRounding[xn] + " instead of " + kRounding[xw]);
  DescribeMasks(out, was.x87, now.x87, "x87");
  const unsigned pw = (was.x87 >> 8) & 3u, pn = (now.x87 >> 8) & 3u;
  if (pw != pn)
    AddPart(out, std::string("x87 precision ") + kPrecision[pn] + " instead of " + kPrecision[pw]);
  // Reached when only bits that no check above decodes differ, so unequal states never give an
  // empty text.
  if (out.empty() && was != now) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "MXCSR 0x%04x instead of 0x%04x, x87 control 0x%04x instead of 0x%04x", now.sse,
                  was.sse, now.x87, was.x87);
    out = text;
  }
  return out;
}

#else

void SetFpControl(const FpControl& c) {
  std::fesetround(static_cast<int>(c.sse));
  // feenableexcept only adds traps, so all are cleared first to leave exactly the set in `c.x87`.
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(static_cast<int>(c.x87));
}

std::string DescribeFpChange(const FpControl& was, const FpControl& now) {
  std::string out;
  if (was.sse != now.sse) out = "a rounding mode other than the host's";
  if (was.x87 != now.x87) out += std::string(out.empty() ? "" : "; ") + "exception traps changed";
  return out;
}

#endif

}  // namespace hostsim
