/*
 * Remembers the settings that loaded code can change for the whole process or for the calling
 * thread, and later reports and undoes the differences. The constructor records the signal
 * handling, the signal mask, the locales and the working folder. Changes compares the present
 * state with that record and builds one line of text, and Restore puts back what differs and
 * returns the same text. The mask and the uselocale locale belong to a thread, so all three must
 * run on the same one.
 */
#include "hostsim/sim/process_state.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

namespace hostsim {

namespace {

// sigabbrev_np gives "INT" without its prefix, or null for a number it has no name for, which then
// reads like "signal 200".
std::string SignalName(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

void Add(std::string& out, const std::string& part) {
  if (!out.empty()) out += "; ";
  out += part;
}

std::string Disposition(const struct sigaction& a) {
  if (!(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_DFL) return "the default";
  if (!(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_IGN) return "ignored";
  return "a handler";
}

// The two handler fields may share storage, and SA_SIGINFO tells which one is in use. The common
// pointer type lets both forms be compared.
void* Handler(const struct sigaction& a) {
  return (a.sa_flags & SA_SIGINFO) ? reinterpret_cast<void*>(a.sa_sigaction)
                                   : reinterpret_cast<void*>(a.sa_handler);
}

// The same handling: handler, flags (but the restorer glibc adds itself) and the signals it blocks.
bool SameAction(const struct sigaction& a, const struct sigaction& b) {
#ifdef SA_RESTORER
  constexpr int kOwnFlags = SA_RESTORER;
#else
  constexpr int kOwnFlags = 0;
#endif
  if (Handler(a) != Handler(b) || (a.sa_flags & ~kOwnFlags) != (b.sa_flags & ~kOwnFlags))
    return false;
  // sigset_t has no equality operator, so the sets are compared signal by signal, from 1 because 0
  // is not a signal.
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&a.sa_mask, s) != sigismember(&b.sa_mask, s)) return false;
  return true;
}

// The link in /proc follows the open descriptor, so a folder renamed since then shows its new
// path. readlink writes no terminating zero, hence the string built from the length n.
std::string FolderOf(int fd) {
  if (fd < 0) return "(unknown)";
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "(unknown)";
}

std::string CurrentFolder() {
  char path[4096];
  return getcwd(path, sizeof path) ? std::string(path) : std::string("(unknown)");
}

// A null name makes setlocale a query. The text it returns may be overwritten by a later setlocale
// call, so callers copy it or compare it at once.
const char* CLocale() {
  const char* name = std::setlocale(LC_ALL, nullptr);
  return name ? name : "";
}

}  // namespace

ProcessState::ProcessState()
    : cLocale_(CLocale()), threadLocale_(uselocale(static_cast<locale_t>(nullptr))) {
  // A null new action only reads the handling. actions_[i] belongs to kSignals[i], a pairing the
  // other methods rely on.
  for (size_t i = 0; i < kSignals.size(); ++i) sigaction(kSignals[i], nullptr, &actions_[i]);
  pthread_sigmask(SIG_BLOCK, nullptr, &mask_);
  // O_PATH needs no read permission on the folder, and the descriptor still leads back to it after
  // a rename. O_CLOEXEC keeps it out of programs started by exec.
  folder_ = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (folder_ >= 0 && fstat(folder_, &st) == 0) {
    folderDevice_ = st.st_dev;
    folderInode_ = st.st_ino;
  }
}

ProcessState::~ProcessState() {
  if (folder_ >= 0) close(folder_);
}

std::string ProcessState::Changes() const {
  std::string out;
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction now {};
    sigaction(kSignals[i], nullptr, &now);
    if (SameAction(now, actions_[i])) continue;
    const std::string was = Disposition(actions_[i]), is = Disposition(now);
    std::string what = is;
    // The three wordings can match although the actions differ: one handler replaced by another
    // reads "another handler", and an ignored signal with new flags reads "ignored with other
    // flags".
    if (was == is) what = is == "a handler" ? "another handler" : is + " with other flags";
    Add(out, "the handling of " + SignalName(kSignals[i]) + " (" + what + ", was " + was + ")");
  }
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  for (int sig : kSignals) {
    const int was = sigismember(&mask_, sig), is = sigismember(&mask, sig);
    if (was != is)
      Add(out, SignalName(sig) + (is ? " blocked" : " unblocked") + " on the host's thread");
  }
  const std::string c = CLocale();
  if (c != cLocale_) Add(out, "the locale (\"" + c + "\", was \"" + cLocale_ + "\")");
  // A default-constructed std::locale is a copy of the current global one.
  const std::locale cpp;
  if (cpp != cppLocale_)
    Add(out, "the C++ global locale (\"" + cpp.name() + "\", was \"" + cppLocale_.name() + "\")");
  if (uselocale(static_cast<locale_t>(nullptr)) != threadLocale_)
    Add(out, "the host's thread's own locale (uselocale)");
  struct stat st;
  // Device and inode identify the folder, so renaming it is no change, while a folder that can no
  // longer be examined counts as one.
  if (stat(".", &st) != 0 || st.st_dev != folderDevice_ || st.st_ino != folderInode_)
    Add(out, "the working folder (" + CurrentFolder() + ", was " + FolderOf(folder_) + ")");
  return out;
}

// The text is taken before anything is put back, so it tells what was found; when it is empty,
// nothing is set.
std::string ProcessState::Restore() const {
  const std::string changes = Changes();
  if (changes.empty()) return changes;
  // This sets the whole mask, including signals outside kSignals that Changes does not report.
  pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
  for (size_t i = 0; i < kSignals.size(); ++i) {
    struct sigaction now {};
    sigaction(kSignals[i], nullptr, &now);
    if (!SameAction(now, actions_[i])) sigaction(kSignals[i], &actions_[i], nullptr);
  }
  // The C++ global locale first: setting it sets the C locale too, when it has a name.
  if (std::locale() != cppLocale_) std::locale::global(cppLocale_);
  // Compared afresh, since the call above may already have moved the C locale.
  if (cLocale_ != CLocale()) std::setlocale(LC_ALL, cLocale_.c_str());
  if (uselocale(static_cast<locale_t>(nullptr)) != threadLocale_) uselocale(threadLocale_);
  struct stat st;
  if (folder_ >= 0 &&
      (stat(".", &st) != 0 || st.st_dev != folderDevice_ || st.st_ino != folderInode_)) {
    const int ignored = fchdir(folder_);
    (void)ignored;
  }
  return changes;
}

}  // namespace hostsim
