// Typed reads of a behavior's parameter block, shared by both deliverables so
// that every getter reads the same way.
#pragma once

#include "host.h"

// Parameter `id` at t (entry `tabIndex` of a table). `v` is the fallback: it
// comes back unchanged when there is no block or the read fails, since the
// host leaves the output untouched then. The validity interval is not used.
template <typename T>
T ReadParam(ParameterBlock* block, ParamID id, TimeValue t, T v, int tabIndex = 0) {
  Interval valid = FOREVER;
  if (block) block->ReadValue(id, t, v, valid, tabIndex);
  return v;
}
