// The host's message sink.
#include "hostsim/core/messages.h"

#include <cstdio>

namespace hostsim {

namespace {

struct Sink {
  std::vector<HostMessage> messages;
  bool echo = false;
};

// Never destroyed: a module may still report while the process exits.
Sink& TheSink() {
  static auto* sink = new Sink;
  return *sink;
}

}  // namespace

void PostHostMessage(const std::string& text, const std::string& caption, unsigned type) {
  Sink& s = TheSink();
  s.messages.push_back({text, caption, type});
  if (s.echo) std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

const std::vector<HostMessage>& HostMessages() { return TheSink().messages; }

void ClearHostMessages() { TheSink().messages.clear(); }

void SetMessageEcho(bool on) { TheSink().echo = on; }

}  // namespace hostsim
