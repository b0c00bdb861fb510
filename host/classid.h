// Class identity: two 32-bit words per class, and the super class that says
// what kind of thing a class is.
#pragma once

#include <cstdint>

#include "win32.h"

class Class_ID {
 public:
  // either side, any time: values only (every member)
  constexpr Class_ID() = default;
  constexpr Class_ID(DWORD a, DWORD b) : a_(a), b_(b) {}
  constexpr DWORD PartA() const { return a_; }
  constexpr DWORD PartB() const { return b_; }
  constexpr bool operator==(const Class_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
  constexpr bool operator!=(const Class_ID& o) const { return !(*this == o); }

 private:
  DWORD a_ = 0, b_ = 0;
};

using SClass_ID = DWORD;

constexpr SClass_ID BEHAVIOR_SUPER_CLASS_ID = 512;
constexpr SClass_ID PARAMETER_BLOCK_SUPER_CLASS_ID = 0x82;
constexpr SClass_ID NODE_SUPER_CLASS_ID = 0x1;
constexpr SClass_ID OBJECT_SUPER_CLASS_ID = 0x10;
