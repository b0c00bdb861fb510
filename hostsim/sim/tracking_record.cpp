// Reading a behavior's tracking record from its own fields.
#include "hostsim/sim/tracking_record.h"

#include <cstddef>

#include "hostsim/sim/known_behaviors.h"

namespace hostsim {

namespace {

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
  const KnownBehavior* known = FindKnownBehavior(behavior->ClassIdentifier());
  if (!known || !known->recordFirst) return nullptr;
  return reinterpret_cast<const BehaviorTracking*>(reinterpret_cast<const char*>(behavior) +
                                                   RecordOffset());
}

TrackingSnapshot ReadTracking(BaseBehavior* behavior) {
  TrackingSnapshot s;
  if (const BehaviorTracking* rec = TrackingRecordOf(behavior)) s = *rec;
  return s;
}

}  // namespace hostsim
