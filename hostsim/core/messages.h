// The host's message sink: message boxes and the host's own reports land
// here. Tests read them; the command-line tool also echoes them to stderr.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

struct HostMessage {
  std::string text;
  std::string caption;
  unsigned type = 0;
};

void PostHostMessage(const std::string& text, const std::string& caption, unsigned type = 0);
const std::vector<HostMessage>& HostMessages();
void ClearHostMessages();
// When on, every message is also written to standard error as "caption: text".
void SetMessageEcho(bool on);

}  // namespace hostsim
