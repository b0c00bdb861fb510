// What stands where an output is to go. The run's own files go in only where a file or nothing
// stands, and replace nothing else; a saved scene is also written through a FIFO, a character
// device (a terminal, /dev/null) or the command's own standard output or error (as /dev/stdout
// names it), and refused at anything else.
#pragma once

#include <string>

namespace hostsim {

struct OutputTarget {
  enum Kind { kNone, kFile, kFolder, kStream, kOther };
  Kind kind = kNone;  // kStream: a FIFO or a character device; kOther: a block device, a socket
  std::string what;   // "a file", "a folder", "a FIFO", "a character device", ...
  // 1 or 2 when it is this process's standard output or error, whatever its kind.
  int standardStream = -1;
  bool WrittenThrough() const { return kind == kStream || standardStream >= 0; }
};

// What stands at `path` (absolute, or from the working folder), followed through links.
OutputTarget LookAtTarget(const std::string& path);

// Writes `text` through the target at `path`: the standard stream's own descriptor, or the FIFO
// or device opened for writing (a FIFO waits for its reader). False with the message, which
// names `shownPath`.
bool WriteThrough(const std::string& path, const std::string& shownPath, const OutputTarget& target,
                  const std::string& text, std::string& error);

}  // namespace hostsim
