// The stand-in host's core interface: the select-by-name dialog answers with
// choices queued by a test or a scene, and records what it offered.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core.h"
#include "hostsim/core/api.h"

namespace hostsim {

// The next PickByNameDialog confirms with these node names (in this order),
// or cancels when nullopt. With nothing queued it cancels.
HOSTSIM_CORE_API void QueuePickByNameChoice(std::optional<std::vector<std::string>> names);

struct PickByNameRecord {
  std::string title, confirmText;
  std::vector<std::string> offered;  // nodes that passed the filter, scene order
  std::vector<std::string> marked;   // offered nodes that the marking test marked
  std::vector<std::string> leftOut;  // names of the choice that were not offered, in its order
  bool confirmed = false;
};
HOSTSIM_CORE_API const PickByNameRecord& LastPickByName();

// The time GetCOREInterface()->GetTime() reports.
HOSTSIM_CORE_API void SetCoreTime(TimeValue t);

}  // namespace hostsim
