// Reading a behavior's tracking record from its own fields.
#include "hostsim/sim/tracking_record.h"

#include <cstddef>

namespace hostsim {

namespace {

// The classes whose own fields start with the tracking record.
constexpr Class_ID kClassesWithRecord[] = {
    Class_ID(0x3bb825fb, 0x5b0d64fa),  // FormationBehavior
    Class_ID(0x640373e9, 0x380c6813),  // PursuitBehavior
};

// A behavior whose first own field is the record, laid out as the compiler lays out the
// plug-ins' classes (the record is their first field after the host's bases).
struct RecordFirst : BaseBehavior, BehaviorTracking {};

// Bytes from the start of a behavior's BaseBehavior part to its record.
std::ptrdiff_t RecordOffset() {
  static const std::ptrdiff_t offset = [] {
    RecordFirst probe;
    return reinterpret_cast<const char*>(static_cast<const BehaviorTracking*>(&probe)) -
           reinterpret_cast<const char*>(static_cast<const BaseBehavior*>(&probe));
  }();
  return offset;
}

}  // namespace

const BehaviorTracking* TrackingRecordOf(BaseBehavior* behavior) {
  if (!behavior) return nullptr;
  const Class_ID id = behavior->ClassIdentifier();
  for (const Class_ID& known : kClassesWithRecord) {
    if (id == known)
      return reinterpret_cast<const BehaviorTracking*>(reinterpret_cast<const char*>(behavior) +
                                                       RecordOffset());
  }
  return nullptr;
}

TrackingSnapshot ReadTracking(BaseBehavior* behavior) {
  TrackingSnapshot s;
  if (const BehaviorTracking* rec = TrackingRecordOf(behavior)) s = *rec;
  return s;
}

}  // namespace hostsim
