// What the stand-in host counts of references and notifications, for leak
// checks: tests take a baseline and compare after their objects are gone.
#pragma once

namespace hostsim {

// ReferenceTargets constructed and not yet destroyed.
int LiveTargetCount();
// Broadcast notification callbacks registered and not yet removed.
int RegisteredNotificationCount();

}  // namespace hostsim
