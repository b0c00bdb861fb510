// The validator's runner: the list of checks, one child process per check
// with a time limit, the report and its JSON form.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "checks.h"
#include "hostsim/core/messages.h"

namespace hostsim::validate {

const char* ResultName(Result r) {
  switch (r) {
    case Result::kPass:
      return "PASS";
    case Result::kWarn:
      return "WARN";
    case Result::kFail:
      return "FAIL";
    case Result::kCrash:
      return "CRASH";
    case Result::kTimeout:
      return "TIMEOUT";
  }
  return "?";
}

bool IsFailure(Result r) {
  return r == Result::kFail || r == Result::kCrash || r == Result::kTimeout;
}

const char* LevelName(Level level) {
  switch (level) {
    case Level::kQuick:
      return "quick";
    case Level::kStandard:
      return "standard";
    case Level::kExtensive:
      return "extensive";
  }
  return "?";
}

bool ParseLevel(const std::string& name, Level& out) {
  for (Level l : {Level::kQuick, Level::kStandard, Level::kExtensive}) {
    if (name == LevelName(l)) {
      out = l;
      return true;
    }
  }
  return false;
}

int CheckContext::Scaled(int standard) const {
  switch (level) {
    case Level::kQuick:
      return std::max(1, standard / 10);
    case Level::kStandard:
      return standard;
    case Level::kExtensive:
      return standard * 5;
  }
  return standard;
}

const std::vector<CheckInfo>& Checks() {
  static const std::vector<CheckInfo> checks = {
      {"load-cycles",
       "load and unload repeatedly: same class each time, fresh static data, no files or threads "
       "left",
       120, true, CheckLoadCycles},
      {"exports",
       "the dynamic symbol table exports exactly the entry point and the four functions; copies "
       "loaded together stay apart",
       60, false, CheckExports},
      {"missing-resource",
       "without its resource library the load is refused with one message, leaving nothing behind",
       60, true, CheckMissingResource},
      {"descriptor",
       "class descriptors: only index 0, unique class identifiers, super class and category", 60,
       true, CheckDescriptor},
      {"instances",
       "create, duplicate and destroy behaviors: counts back to baseline, deep and equal "
       "duplicates",
       180, true, CheckInstances},
      {"parameters",
       "defaults inside ranges, writes read back, bad panel input clamped or refused, steering "
       "finite",
       120, true, CheckParameters},
      {"save-load",
       "blocks saved and loaded in a fresh process are equal, save twice gives the same bytes, bad "
       "scene files fail cleanly",
       180, true, CheckSaveLoad},
      {"references",
       "deleting followed nodes during a run clears them, tells the behavior, keeps outputs finite",
       120, true, CheckReferences},
      {"undo",
       "random panel actions: undoing all gives the initial block, redoing all the final one", 120,
       true, CheckUndo},
      {"agents",
       "steering for random and edge agent states is finite and the force within speed limit x "
       "weight; no call changes the floating-point environment",
       120, true, CheckAgents},
      {"determinism", "the same scene twice gives identical traces, in one process and in two", 180,
       true, CheckDeterminism},
      {"allocations", "after a warm-up, tracking, steering and drawing allocate nothing", 120, true,
       CheckAllocations},
      {"host-thread",
       "every call into the plug-in (as many as the agents check makes, and more) comes on the "
       "host's thread, one at a time, and starts no thread",
       120, true, CheckHostThread},
      {"fp-environment",
       "every call into the plug-in (as many as the agents check makes, and more) leaves the "
       "floating-point environment (MXCSR and the x87 control word) as it found it",
       120, true, CheckFpEnvironment},
      {"process-state",
       "every call into the plug-in (the same as fp-environment's) leaves the locale, the working "
       "folder and the handling of SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE and SIGCHLD as it "
       "found them",
       120, true, CheckProcessState},
  };
  return checks;
}

const CheckInfo* FindCheck(const std::string& name) {
  for (const CheckInfo& c : Checks())
    if (name == c.name) return &c;
  return nullptr;
}

namespace {

void WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// A child's outcome travels as one frame: the check's nonce, one digit of result, the message's
// length (8 bytes, little-endian) and the message. The plug-in runs in the child and can write on
// any descriptor it finds there, the result channel included, but it does not know the nonce,
// drawn afresh for each check: what it writes never makes a frame. And the channel must hold the
// frame and nothing else, so that bytes it adds spoil the outcome rather than change it.
constexpr size_t kNonceSize = 16;
constexpr size_t kLengthSize = 8;

std::string NewNonce() {
  std::string nonce(kNonceSize, '\0');
  size_t got = 0;
  while (got < kNonceSize) {
    const ssize_t n = getrandom(nonce.data() + got, kNonceSize - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < kNonceSize) {
    // No kernel randomness: the clock and the process still differ from check to check.
    static std::uint64_t counter = 0;
    Rng rng(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(getpid()) << 32) ^ ++counter);
    for (size_t i = 0; i < kNonceSize; ++i) nonce[i] = static_cast<char>(rng.Next() & 0xff);
  }
  return nonce;
}

std::string Frame(const std::string& nonce, const Outcome& o) {
  std::string frame = nonce;
  frame += static_cast<char>('0' + static_cast<int>(o.result));
  std::uint64_t length = o.message.size();
  for (size_t i = 0; i < kLengthSize; ++i, length >>= 8) frame += static_cast<char>(length & 0xff);
  return frame + o.message;
}

// What the channel held: the frame, if one is there, and how many bytes beside it.
struct Received {
  bool framed = false;
  Outcome outcome;
  size_t foreign = 0;
};

Received Unframe(const std::string& data, const std::string& nonce) {
  Received r;
  r.foreign = data.size();
  for (size_t at = data.find(nonce); at != std::string::npos; at = data.find(nonce, at + 1)) {
    const size_t head = at + kNonceSize;
    if (data.size() - head < 1 + kLengthSize) break;
    const char digit = data[head];
    std::uint64_t length = 0;
    for (size_t i = 0; i < kLengthSize; ++i)
      length |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[head + 1 + i]))
                << (8 * i);
    const size_t body = head + 1 + kLengthSize;
    if (digit < '0' || digit > '4' || length > data.size() - body) continue;
    r.framed = true;
    r.outcome = {static_cast<Result>(digit - '0'), data.substr(body, length)};
    r.foreign = data.size() - (body + length - at);
    break;
  }
  return r;
}

std::string SignalText(int sig) {
  const char* name = strsignal(sig);
  return "signal " + std::to_string(sig) + (name ? std::string(" (") + name + ")" : "");
}

// Set in a child: its own children stay in its process group, so that
// ending the group at a timeout ends them too.
bool inChild = false;

// An interrupted validator takes the check it is running with it: the
// check's process group is in no terminal's foreground, so it sees no ^C of
// its own, and a plug-in busy in a loop would run on with nobody to read it.
volatile sig_atomic_t runningCheck = 0;
struct sigaction previousInt, previousTerm;

void EndCheckAndDie(int sig) {
  const pid_t pid = runningCheck;
  if (pid > 0) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  // Then die of the same signal, as an uninterrupted program would have.
  sigaction(sig, sig == SIGINT ? &previousInt : &previousTerm, nullptr);
  raise(sig);
}

// Forwards SIGINT and SIGTERM to the running check while it lives, unless
// they were ignored.
class InterruptForwarding {
 public:
  InterruptForwarding() {
    struct sigaction forward {};
    forward.sa_handler = EndCheckAndDie;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGINT, nullptr, &previousInt);
    sigaction(SIGTERM, nullptr, &previousTerm);
    if (previousInt.sa_handler != SIG_IGN)
      intInstalled_ = sigaction(SIGINT, &forward, nullptr) == 0;
    if (previousTerm.sa_handler != SIG_IGN)
      termInstalled_ = sigaction(SIGTERM, &forward, nullptr) == 0;
  }
  ~InterruptForwarding() {
    runningCheck = 0;
    RestoreHere();
  }
  void RestoreHere() const {
    if (intInstalled_) sigaction(SIGINT, &previousInt, nullptr);
    if (termInstalled_) sigaction(SIGTERM, &previousTerm, nullptr);
  }
  InterruptForwarding(const InterruptForwarding&) = delete;
  InterruptForwarding& operator=(const InterruptForwarding&) = delete;

 private:
  bool intInstalled_ = false, termInstalled_ = false;
};

// In the child: runs `body` and sends its outcome through `fd`, then ends the process.
[[noreturn]] void RunChild(const std::function<Outcome()>& body, int fd, const std::string& nonce,
                           pid_t parent, const std::optional<InterruptForwarding>& forwarding) {
  // A process group of its own, so that a timeout ends whatever it started too.
  if (!inChild) setpgid(0, 0);
  inChild = true;
  // The signals as they were before the parent began to forward them.
  if (forwarding) forwarding->RestoreHere();
  // Killed when the process that waits for it goes, however that goes; and
  // gone at once if that happened before this line.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  Outcome o;
  try {
    o = body();
  } catch (const std::exception& e) {
    o = {Result::kFail, std::string("exception: ") + e.what()};
  } catch (...) {
    o = {Result::kFail, "an exception of unknown type"};
  }
  WriteAll(fd, Frame(nonce, o));
  close(fd);
  std::fflush(stdout);
  std::fflush(stderr);
  // Skip the parent's exit handlers and destructors.
  _exit(0);
}

// Whether `pid` has ended, leaving it to be reaped (so that its process group stays whole).
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Reads from `fd` into `data` what is there now, and no more: a writer that goes on writing does
// not keep the reader.
void ReadWaiting(int fd, std::string& data) {
  int waiting = 0;
  if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return;
  const size_t at = data.size();
  data.resize(at + static_cast<size_t>(waiting));
  size_t got = 0;
  while (got < static_cast<size_t>(waiting)) {
    const ssize_t n = read(fd, data.data() + at + got, static_cast<size_t>(waiting) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(at + got);
}

// What the child `pid` sends through `fd` until it ends, or until `timeoutMs` have passed (then
// `timedOut`). The child's end is what ends the wait, not the end of the channel: a process that
// the plug-in started may hold the channel open long after the check is over.
std::string ReadChild(pid_t pid, int fd, int timeoutMs, bool& timedOut) {
  std::string data;
  const auto start = std::chrono::steady_clock::now();
  timedOut = false;
  // Readable when the child ends, where the kernel offers it; else the wait looks now and then.
  const int ending = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool open = true;
  for (;;) {
    if (Ended(pid)) {
      ReadWaiting(fd, data);
      break;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    if (elapsed >= timeoutMs) {
      timedOut = true;
      break;
    }
    pollfd p[2];
    nfds_t n = 0;
    if (open) p[n++] = {fd, POLLIN, 0};
    if (ending >= 0) p[n++] = {ending, POLLIN, 0};
    const long long most = ending >= 0 ? 1000 : 10;
    const int r = poll(p, n, static_cast<int>(std::min<long long>(timeoutMs - elapsed, most)));
    if (r < 0 && errno == EINTR) continue;
    if (open && r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[4096];
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) data.append(buffer, static_cast<size_t>(got));
      if (got == 0) open = false;  // every writer closed its end
    }
  }
  if (ending >= 0) close(ending);
  return data;
}

// The outcome of a child that ended with `status` after sending `data` framed with `nonce`.
Outcome ChildOutcome(int status, const std::string& data, const std::string& nonce) {
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Received r = Unframe(data, nonce);
  // Bytes that are not the validator's fail the check however its process then ended: a plug-in
  // that writes on every descriptor may also die of a pipe that nobody reads.
  if (r.foreign > 0) {
    const std::string what =
        std::to_string(r.foreign) +
        " byte(s) on the check's result channel were not written by the validator (does the "
        "plug-in write on file descriptors it did not open?)";
    if (WIFSIGNALED(status))
      return Fail(what + "; the check's process then died of " + SignalText(WTERMSIG(status)));
    if (!r.framed)
      return Fail(what + "; the check's process then exited with status " + std::to_string(code) +
                  " without a result");
    return Fail(what + "; the check itself said " + ResultName(r.outcome.result) +
                (r.outcome.message.empty() ? "" : ": " + r.outcome.message));
  }
  if (WIFSIGNALED(status))
    return {Result::kCrash, "the check's process died of " + SignalText(WTERMSIG(status))};
  if (!r.framed)
    return {Result::kCrash,
            "the check's process exited with status " + std::to_string(code) +
                " without a result (a sanitizer report or exit() inside the plug-in?)"};
  // The child exits with 0 right after its frame: any other status came from elsewhere.
  if (code != 0)
    return {Result::kCrash, "the check's process exited with status " + std::to_string(code) +
                                " after its result (" + ResultName(r.outcome.result) +
                                "): something else ended it"};
  return r.outcome;
}

}  // namespace

Outcome RunIsolated(const std::function<Outcome()>& body, int timeoutMs) {
  int fds[2];
  if (pipe(fds) != 0)
    return {Result::kCrash, std::string("cannot make a pipe: ") + std::strerror(errno)};
  std::fflush(stdout);
  std::fflush(stderr);
  const bool ownGroup = !inChild;
  const std::string nonce = NewNonce();
  std::optional<InterruptForwarding> forwarding;
  if (ownGroup) forwarding.emplace();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return {Result::kCrash, std::string("cannot start a child process: ") + std::strerror(errno)};
  }
  if (pid == 0) {
    close(fds[0]);
    RunChild(body, fds[1], nonce, parent, forwarding);
  }
  close(fds[1]);
  if (ownGroup) {
    setpgid(pid, pid);
    runningCheck = pid;
  }
  bool timedOut = false;
  const std::string data = ReadChild(pid, fds[0], timeoutMs, timedOut);
  close(fds[0]);
  // Whatever the check started ends with it (the child, not yet reaped, keeps the group whole).
  if (ownGroup) kill(-pid, SIGKILL);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (ownGroup) runningCheck = 0;
  if (timedOut)
    return {Result::kTimeout, "still running after " +
                                  std::to_string(timeoutMs / 1000.0).substr(0, 5) + " s; killed"};
  return ChildOutcome(status, data, nonce);
}

int Report::ExitCode() const {
  for (const CheckReport& c : checks)
    if (IsFailure(c.outcome.result)) return 1;
  return 0;
}

std::string Report::Json() const {
  nlohmann::ordered_json root;
  root["seed"] = seed;
  root["level"] = LevelName(level);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const CheckReport& c : checks) {
    nlohmann::ordered_json j;
    j["plugin"] = c.plugin;
    j["check"] = c.check;
    j["result"] = ResultName(c.outcome.result);
    j["message"] = c.outcome.message;
    j["seconds"] = c.seconds;
    if (IsFailure(c.outcome.result)) j["reproduce"] = c.reproduce;
    list.push_back(j);
  }
  root["checks"] = list;
  root["exitCode"] = ExitCode();
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

struct Probe {
  bool loads = false;
  bool exportsComplete = true;
  std::string why;
};

// Whether the plug-in loads at all, asked in a child of its own: the checks
// that need a loaded plug-in are not run when it does not.
Probe ProbePlugin(const std::string& plugin, int timeoutMs) {
  Probe p;
  std::vector<std::string> names;
  std::string error;
  if (ReadExportedSymbols(plugin, names, error)) {
    for (const std::string& required : PluginExports())
      if (std::find(names.begin(), names.end(), required) == names.end()) p.exportsComplete = false;
  }
  Outcome o = RunIsolated(
      [&]() -> Outcome {
        SetMessageEcho(false);
        LoadedModule m;
        std::string why;
        if (!m.Load(plugin, why)) return Fail(why);
        return Pass();
      },
      timeoutMs);
  p.loads = o.result == Result::kPass;
  if (!p.loads)
    p.why = o.result == Result::kFail ? o.message
                                      : std::string(ResultName(o.result)) + ": " + o.message;
  return p;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.lexically_normal().string();
}

std::string Quoted(const std::string& s) {
  if (s.find_first_of(" \t'\"\\$`") == std::string::npos) return s;
  std::string q = "'";
  for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return q + "'";
}

// Whether `options` choose the check `name`.
bool Selected(const Options& options, const std::string& name) {
  if (!options.only.empty() &&
      std::find(options.only.begin(), options.only.end(), name) == options.only.end())
    return false;
  return std::find(options.skip.begin(), options.skip.end(), name) == options.skip.end();
}

// The plug-ins named, absolute, when the arguments make sense; false with `error` for the first
// that does not.
bool ReadArguments(const std::vector<std::string>& pluginArgs, const Options& options,
                   std::vector<std::string>& plugins, std::string& error) {
  if (pluginArgs.empty()) {
    error = "expected at least one plug-in (PLUGIN.dlo)";
    return false;
  }
  for (const std::string& name : options.only) {
    if (!FindCheck(name)) {
      error = "--only " + name + ": expected a check name (see --list)";
      return false;
    }
  }
  for (const std::string& name : options.skip) {
    if (!FindCheck(name)) {
      error = "--skip " + name + ": expected a check name (see --list)";
      return false;
    }
  }
  if (std::none_of(Checks().begin(), Checks().end(),
                   [&](const CheckInfo& c) { return Selected(options, c.name); })) {
    error = "--only and --skip leave no check to run";
    return false;
  }
  // Above this a time limit stops meaning anything (and no longer fits the clock's count).
  constexpr double kMaxTimeoutScale = 100.0;
  if (!(options.timeoutScale > 0.0 && options.timeoutScale <= kMaxTimeoutScale)) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", options.timeoutScale);
    error = std::string("--timeout-scale ") + text + ": expected a number above 0, at most 100";
    return false;
  }
  for (const std::string& p : pluginArgs) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) {
      error = p + ": expected a plug-in file, found none";
      return false;
    }
    plugins.push_back(Absolute(p));
  }
  return true;
}

// The command that runs `check` of `plugin` alone.
std::string Reproduce(const Options& options, const std::string& plugin, const std::string& check) {
  std::string line = Quoted(options.program) + " validate " + Quoted(plugin) + " --only " + check +
                     " --seed " + std::to_string(options.seed) + " --level " +
                     LevelName(options.level);
  if (options.timeoutScale != 1.0) {
    // The shortest text that reads back as the same number.
    char scale[32];
    const auto written = std::to_chars(scale, scale + sizeof scale, options.timeoutScale);
    line += " --timeout-scale " + std::string(scale, written.ptr);
  }
  return line;
}

// One line of the report, and the reproduce line of a failure.
void Print(std::ostream& out, const CheckReport& r) {
  char timing[32];
  std::snprintf(timing, sizeof timing, "%.2f s", r.seconds);
  out << "  " << ResultName(r.outcome.result);
  for (size_t pad = std::strlen(ResultName(r.outcome.result)); pad < 8; ++pad) out << ' ';
  out << r.check;
  for (size_t pad = r.check.size(); pad < 18; ++pad) out << ' ';
  out << timing;
  if (!r.outcome.message.empty()) out << "  " << r.outcome.message;
  out << "\n";
  if (IsFailure(r.outcome.result)) out << "          reproduce: " << r.reproduce << "\n";
  out.flush();
}

// Runs one check of `plugin` in a child process of its own, with a temporary folder of its own.
Outcome RunCheck(const CheckInfo& info, const std::string& plugin,
                 const std::vector<std::string>& plugins, const Options& options) {
  CheckContext ctx;
  ctx.plugin = plugin;
  ctx.plugins = plugins;
  ctx.level = options.level;
  ctx.seed = MixSeed(options.seed, info.name);
  // A TMPDIR that names no folder is the same failure as a folder that cannot be made in it.
  std::error_code tempError;
  const std::filesystem::path temp = std::filesystem::temp_directory_path(tempError);
  if (tempError) return {Result::kCrash, "cannot make a temporary folder"};
  std::string tmpl = (temp / "hostsim-validate-XXXXXX").string();
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return {Result::kCrash, "cannot make a temporary folder"};
  ctx.tempDir = buffer.data();
  double limit = info.timeoutSeconds * options.timeoutScale;
  if (options.level == Level::kExtensive) limit *= 5;
  const Outcome outcome = RunIsolated(
      [&]() -> Outcome {
        SetMessageEcho(false);
        SetHostThread();
        return info.run(ctx);
      },
      static_cast<int>(limit * 1000));
  std::error_code ec;
  std::filesystem::remove_all(ctx.tempDir, ec);
  return outcome;
}

// Every chosen check of `plugin`, printed and added to `report`.
void ValidatePlugin(const std::string& plugin, const std::vector<std::string>& plugins,
                    const Options& options, std::ostream& out, Report& report) {
  out << plugin << "\n";
  const int probeMs = static_cast<int>(60000 * options.timeoutScale);
  const Probe probe = ProbePlugin(plugin, probeMs);
  bool failed = false;
  for (const CheckInfo& info : Checks()) {
    const std::string name = info.name;
    if (!Selected(options, name)) continue;

    CheckReport r;
    r.plugin = plugin;
    r.check = name;
    r.reproduce = Reproduce(options, plugin, name);
    const auto start = std::chrono::steady_clock::now();
    if (info.needsLoad && !probe.loads) {
      // Missing exports are the exports check's finding; any other refusal is load-cycles'.
      if (name == "load-cycles" && probe.exportsComplete)
        r.outcome =
            Fail("the plug-in does not load with its resource library beside it: " + probe.why);
      else
        r.outcome = Warn("not run: the plug-in does not load (" + probe.why + ")");
    } else {
      r.outcome = RunCheck(info, plugin, plugins, options);
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Print(out, r);
    failed = failed || IsFailure(r.outcome.result);
    report.checks.push_back(std::move(r));
  }
  // A plug-in that does not load fails the run, whichever checks were chosen: the checks
  // that could not run only warned, and the one that says so may have been left out.
  if (!probe.loads && !failed) {
    CheckReport r;
    r.plugin = plugin;
    r.check = "load";
    r.outcome = Fail("the plug-in does not load: " + probe.why);
    r.reproduce = Reproduce(options, plugin, probe.exportsComplete ? "load-cycles" : "exports");
    Print(out, r);
    report.checks.push_back(std::move(r));
  }
}

}  // namespace

bool Validate(const std::vector<std::string>& pluginArgs, const Options& options, std::ostream& out,
              Report& report, std::string& error) {
  report = Report{};
  report.seed = options.seed;
  report.level = options.level;
  std::vector<std::string> plugins;
  if (!ReadArguments(pluginArgs, options, plugins, error)) return false;
  out << "hostsim validate: level " << LevelName(options.level) << ", seed " << options.seed
      << "\n";
  for (const std::string& plugin : plugins) ValidatePlugin(plugin, plugins, options, out, report);
  int counts[5] = {0, 0, 0, 0, 0};
  for (const CheckReport& r : report.checks) ++counts[static_cast<int>(r.outcome.result)];
  out << "summary: " << counts[0] << " passed, " << counts[1] << " warned, " << counts[2]
      << " failed, " << counts[3] << " crashed, " << counts[4] << " timed out (seed "
      << options.seed << ")\n";
  return true;
}

}  // namespace hostsim::validate
