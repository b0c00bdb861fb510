// hostsim validate: a conformance and stress check of behavior plug-ins.
// Every check runs in a child process with a time limit, so that a plug-in
// that crashes or hangs spoils only that check. The checks are library code
// so that tests can run them on plug-ins built to break one rule each.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace hostsim::validate {

enum class Result { kPass, kWarn, kFail, kCrash, kTimeout };
// "PASS", "WARN", ...
const char* ResultName(Result r);
// A result that makes the run fail (FAIL, CRASH, TIMEOUT).
bool IsFailure(Result r);

enum class Level { kQuick, kStandard, kExtensive };
const char* LevelName(Level level);
// False when `name` is not a level.
bool ParseLevel(const std::string& name, Level& out);

constexpr std::uint64_t kDefaultSeed = 20240607;

struct Options {
  Level level = Level::kStandard;
  std::uint64_t seed = kDefaultSeed;
  std::vector<std::string> only;  // check names; empty: every check
  std::vector<std::string> skip;
  // Multiplies every check's time limit (a sanitizer build runs slower).
  double timeoutScale = 1.0;
  // Names the program in the reproduce lines (the tool gives its own path).
  std::string program = "hostsim";
};

// What one check gets: the plug-in under test and the others named with it.
struct CheckContext {
  std::string plugin;  // absolute path of the plug-in under test
  std::vector<std::string>
      plugins;  // every plug-in of the run, absolute, the one under test among them
  Level level = Level::kStandard;
  std::uint64_t seed = kDefaultSeed;  // already mixed with the check's name
  std::string tempDir;                // a folder of the check's own, removed afterwards
  // An iteration count given for the standard level, scaled to the level in use.
  int Scaled(int standard) const;
};

struct Outcome {
  Result result = Result::kPass;
  std::string message;  // the first failure, the reason of a warning, or what was done
};

struct CheckInfo {
  const char* name;
  const char* summary;
  int timeoutSeconds;  // at the standard level; scaled like the iterations
  bool needsLoad;      // not run when the plug-in does not load at all
  Outcome (*run)(const CheckContext&);
};

// Every check, in the order they run.
const std::vector<CheckInfo>& Checks();
const CheckInfo* FindCheck(const std::string& name);

// Runs `body` in a child process and waits at most `timeoutMs`. A child that
// dies by a signal or exits without reporting is CRASH, one still running at
// the limit is killed and TIMEOUT. The outcome comes back framed with a nonce
// of this call's own: bytes on the result channel that the child's own code
// did not write (a plug-in's) make it FAIL, whatever they say. The child never
// returns from here.
Outcome RunIsolated(const std::function<Outcome()>& body, int timeoutMs);

struct CheckReport {
  std::string plugin;
  std::string check;
  Outcome outcome;
  double seconds = 0.0;
  std::string reproduce;  // the command that runs this check alone
};

struct Report {
  std::uint64_t seed = kDefaultSeed;
  Level level = Level::kStandard;
  std::vector<CheckReport> checks;
  // 0 when nothing failed, crashed or timed out, else 1.
  int ExitCode() const;
  std::string Json() const;
};

// Validates each plug-in in turn, printing one line per check to `out`.
// False with `error` for a usage error (an unknown check name, a missing file).
bool Validate(const std::vector<std::string>& plugins, const Options& options, std::ostream& out,
              Report& report, std::string& error);

// ---- pieces that the checks are made of, for tests ----

// Names that an ELF64 shared object exports: defined, global or weak, with
// default or protected visibility, in its dynamic symbol table.
bool ReadExportedSymbols(const std::string& path, std::vector<std::string>& names,
                         std::string& error);
// The exports a plug-in must have, and the only ones it may have.
const std::vector<std::string>& PluginExports();

// Open file descriptors and threads of this process.
int OpenFileCount();
int ThreadCount();
// True while `path` is mapped into this process.
bool IsMapped(const std::string& path);

// Allocation counting. The counting itself needs the program's own global
// operator new (see hostsim/validate/alloc.h); without it, nothing is counted
// and AllocationCountingInstalled() is false.
struct AllocationCounter {
  bool enabled = false;
  long count = 0;
  long bytes = 0;
};
AllocationCounter& Allocations();
// Called by the program's operator new; allocates nothing.
void NoteAllocation(std::size_t size);
bool AllocationCountingInstalled();

}  // namespace hostsim::validate
