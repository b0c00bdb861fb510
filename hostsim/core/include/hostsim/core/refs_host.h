// What the stand-in host counts of references and notifications, for leak
// checks: tests take a baseline and compare after their objects are gone.
#pragma once
#include "hostsim/core/api.h"

namespace hostsim {

// ReferenceTargets constructed and not yet destroyed.
HOSTSIM_CORE_API int LiveTargetCount();
// Broadcast notification callbacks registered and not yet removed.
HOSTSIM_CORE_API int RegisteredNotificationCount();

}  // namespace hostsim
