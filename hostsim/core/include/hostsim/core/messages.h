// The host's message sink: message boxes and the host's own reports land
// here. Tests read them; the command-line tool also echoes them to stderr.
#pragma once

#include <string>
#include <vector>

#include "hostsim/core/api.h"

namespace hostsim {

struct HostMessage {
  std::string text;
  std::string caption;
  unsigned type = 0;
};

HOSTSIM_CORE_API void PostHostMessage(const std::string& text, const std::string& caption,
                                      unsigned type = 0);
HOSTSIM_CORE_API const std::vector<HostMessage>& HostMessages();
HOSTSIM_CORE_API void ClearHostMessages();
// When on, every message is also written to standard error as "caption: text".
HOSTSIM_CORE_API void SetMessageEcho(bool on);

}  // namespace hostsim
