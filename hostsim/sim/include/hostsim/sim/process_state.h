// What a plug-in shares with the host besides memory and the floating-point
// control state: the process's locale, its working folder, and how it handles
// the signals that interrupt or end it (with SIGPIPE and SIGCHLD, whose
// handling changes how the host's writes and waits end). A plug-in that
// changes them changes the host: a decimal comma in the numbers it prints,
// relative paths that lead elsewhere, a run that can no longer be interrupted.
// The host takes the state before it loads or calls a plug-in and puts back
// what the plug-in changed.
#pragma once

#include <locale.h>
#include <signal.h>
#include <sys/types.h>

#include <array>
#include <locale>
#include <string>

namespace hostsim {

class ProcessState {
 public:
  // The signals whose handling is kept.
  static constexpr std::array<int, 6> kSignals = {SIGINT,  SIGTERM, SIGHUP,
                                                  SIGQUIT, SIGPIPE, SIGCHLD};

  // The state now: of the process, and of the calling thread (its signal mask, its own locale).
  ProcessState();
  ~ProcessState();
  ProcessState(const ProcessState&) = delete;
  ProcessState& operator=(const ProcessState&) = delete;

  // What differs now from the state taken, in words ("the handling of SIGINT (ignored, was the
  // default)"), joined by "; "; empty when nothing does.
  std::string Changes() const;
  // Puts back what differs, on the calling thread, and says what that was (as Changes()); the
  // working folder only when it can still be reached.
  std::string Restore() const;

 private:
  struct sigaction actions_[kSignals.size()];
  sigset_t mask_;
  std::string cLocale_;  // as setlocale(LC_ALL, nullptr) names it
  std::locale cppLocale_;
  locale_t threadLocale_;
  int folder_ = -1;  // the working folder, opened for fchdir; -1 when it could not be
  dev_t folderDevice_ = 0;
  ino_t folderInode_ = 0;
};

}  // namespace hostsim
