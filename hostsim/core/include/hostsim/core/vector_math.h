// Length and finiteness of the host's vectors: one copy for every layer of the
// stand-in, the core included, so that every layer measures a vector the same
// way to the bit (the plug-ins carry their own, since they see only host/).
#pragma once

#include <cmath>

#include "geom.h"

namespace hostsim {

// Single-precision length, the squares summed x first.
inline float Length(const Point3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The same length worked in double precision, x first: no square overflows or underflows, for
// checks and conversions that must not lose a large or tiny vector.
inline double LengthInDouble(const Point3& v) {
  return std::sqrt(static_cast<double>(v.x) * v.x + static_cast<double>(v.y) * v.y +
                   static_cast<double>(v.z) * v.z);
}

// Every component a finite number: no NaN, no infinity.
inline bool Finite(const Point3& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace hostsim
