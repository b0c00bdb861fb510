// hostsim validate, tested: the runner's isolation, the ELF export reader,
// each deliberately broken test plug-in failing exactly its check, and both
// real plug-ins passing.
#include "hostsim/validate/validate.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "broken/write_on_pipes.h"
#include "checks.h"
#include "support/plugin_fixture.h"

// This test program counts allocations like the tool does.
#define HOSTSIM_DEFINE_ALLOCATION_COUNTER
#include "hostsim/validate/alloc.h"

namespace {

using hostsim::SavedParam;
using hostsim::StoredValue;
using hostsim::validate::Outcome;
using hostsim::validate::Result;

std::string TestPlugin(const std::string& name) {
  return std::string(VORN_VALIDATE_PLUGIN_DIR) + "/" + name;
}

std::string TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "validate-test-XXXXXX").string();
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// Runs the hostsim tool, with `env` (assignments for the shell) before it; its exit code, with
// its standard output in `out`.
int RunTool(const std::string& args, std::string& out, const std::string& env = "") {
  const std::string command = env + " " + std::string(VORN_BIN_DIR) + "/hostsim " + args + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  out.clear();
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  const int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, Outcome> ResultsOf(const hostsim::validate::Report& report,
                                         const std::string& plugin) {
  std::map<std::string, Outcome> out;
  for (const auto& c : report.checks)
    if (std::filesystem::path(c.plugin).filename() == plugin) out[c.check] = c.outcome;
  return out;
}

// ---------------------------------------------------------------- the runner

TEST(RunIsolated, ReportsWhatTheChildReturned) {
  const Outcome o = hostsim::validate::RunIsolated(
      [] {
        return Outcome{Result::kWarn, "a reason"};
      },
      10000);
  EXPECT_EQ(o.result, Result::kWarn);
  EXPECT_EQ(o.message, "a reason");
}

TEST(RunIsolated, CrashesAndHangsAreReportedAndTheCallerGoesOn) {
  struct Case {
    const char* name;
    std::function<Outcome()> body;
    Result expected;
    const char* mentions;
    int limitMs;  // generous where the child ends by itself: a sanitizer's report takes time
  };
  const Case cases[] = {
      {"abort",
       [] {
         std::abort();
         return Outcome{};
       },
       Result::kCrash, "signal", 20000},
      // Under a sanitizer the child reports the fault and exits instead of dying of the signal.
      {"segfault",
       [] {
         raise(SIGSEGV);
         return Outcome{};
       },
       Result::kCrash, "", 20000},
      {"exit without a result",
       [] {
         _exit(3);
         return Outcome{};
       },
       Result::kCrash, "status 3", 20000},
      {"hang",
       [] {
         for (;;) pause();
         return Outcome{};
       },
       Result::kTimeout, "killed", 500},
      {"exception", []() -> Outcome { throw std::runtime_error("boom"); }, Result::kFail, "boom",
       20000},
  };
  for (const Case& c : cases) {
    const Outcome o = hostsim::validate::RunIsolated(c.body, c.limitMs);
    EXPECT_EQ(o.result, c.expected) << c.name << ": " << o.message;
    EXPECT_NE(o.message.find(c.mentions), std::string::npos) << c.name << ": " << o.message;
  }
  // The parent is whole afterwards.
  EXPECT_EQ(hostsim::validate::RunIsolated([] { return Outcome{}; }, 10000).result, Result::kPass);
}

// Writes `bytes` on every pipe of this process that is open for writing, past the standard
// streams: what a plug-in can do to the channel its check's result goes back on.
void WriteOnEveryPipe(const std::string& bytes) {
  // Some pipes the test runner leaves open may have no reader; such a write is lost, not the
  // end of the check (the forger here is the test, not a plug-in whose signals are checked).
  std::signal(SIGPIPE, SIG_IGN);
  WriteOnEveryWritablePipe(bytes);
}

// Only the validator's own code in the child can give a check its outcome: whatever else is
// written on the result channel makes the check fail, and says what the check itself said.
TEST(RunIsolated, BytesThatSomethingElseWritesOnTheResultChannelNeverPass) {
  struct Case {
    const char* name;
    std::function<Outcome()> body;
    const char* mentions;
  };
  const std::string guessedFrame =
      std::string(16, '\0') + "0" + std::string("\x04\0\0\0\0\0\0\0", 8) + "fine";
  const Case cases[] = {
      {"a pass in the old form, then out",
       [] {
         WriteOnEveryPipe("0all good");
         _exit(0);
         return Outcome{};
       },
       "then exited with status 0 without a result"},
      {"a frame with a guessed nonce, then out",
       [&] {
         WriteOnEveryPipe(guessedFrame);
         _exit(0);
         return Outcome{};
       },
       "then exited with status 0 without a result"},
      {"a pass before the check's own failure",
       [] {
         WriteOnEveryPipe("0all good");
         return Outcome{Result::kFail, "the real finding"};
       },
       "the check itself said FAIL: the real finding"},
      {"a pass before the check's own pass",
       [] {
         WriteOnEveryPipe("0all good");
         return Outcome{Result::kPass, "fine"};
       },
       "the check itself said PASS: fine"},
  };
  for (const Case& c : cases) {
    const Outcome o = hostsim::validate::RunIsolated(c.body, 20000);
    EXPECT_EQ(o.result, Result::kFail) << c.name << ": " << o.message;
    EXPECT_NE(o.message.find("were not written by the validator"), std::string::npos)
        << c.name << ": " << o.message;
    EXPECT_NE(o.message.find(c.mentions), std::string::npos) << c.name << ": " << o.message;
  }
}

// ---------------------------------------------------------------- exports of the ELF file

TEST(ReadExportedSymbols, NamesWhatEachPluginExports) {
  struct Case {
    std::string path;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> five = hostsim::validate::PluginExports();
  std::vector<std::string> extra = five;
  extra.push_back("SeekDebugCounter");
  std::sort(extra.begin(), extra.end());
  const Case cases[] = {
      {testsupport::PluginPath("Formation.dlo"), five},
      {testsupport::PluginPath("Pursuit.dlo"), five},
      {TestPlugin("ExtraExport.dlo"), extra},
      {TestPlugin("NoEntryPoint.dlo"),
       {"LibClassDesc", "LibDescription", "LibNumberClasses", "LibVersion"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    std::string error;
    ASSERT_TRUE(hostsim::validate::ReadExportedSymbols(c.path, names, error)) << error;
    EXPECT_EQ(names, c.expected) << c.path;
  }
}

TEST(ReadExportedSymbols, RefusesFilesThatAreNoSharedObjects) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  std::ifstream in(testsupport::PluginPath("Pursuit.dlo"), std::ios::binary);
  std::string dlo((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(dlo.size(), 4096u);
  std::string badSections = dlo;
  // Section headers claimed far beyond the end of the file.
  badSections[0x28] = '\x7f';
  badSections[0x2f] = '\x7f';
  const std::pair<const char*, std::string> files[] = {{"empty", ""},
                                                       {"text", "not an ELF file at all"},
                                                       {"header only", dlo.substr(0, 64)},
                                                       {"cut short", dlo.substr(0, dlo.size() / 3)},
                                                       {"bad section offset", badSections}};
  for (const auto& [name, bytes] : files) {
    const std::string path = dir + "/file.dlo";
    std::ofstream(path, std::ios::binary) << bytes;
    std::vector<std::string> names;
    std::string error;
    EXPECT_FALSE(hostsim::validate::ReadExportedSymbols(path, names, error)) << name;
    EXPECT_NE(error.find(path), std::string::npos) << name << ": " << error;
  }
  std::filesystem::remove_all(dir);
}

TEST(AllocationCounting, CountsInThisProgram) {
  EXPECT_TRUE(hostsim::validate::AllocationCountingInstalled());
}

TEST(FirstDifference, NamesTheFirstParameterAndEntryThatDiffer) {
  auto param = [](ParamID id, ParamType type, std::vector<float> values) {
    SavedParam p;
    p.id = id;
    p.type = type;
    for (float f : values) {
      StoredValue v;
      v.type = type & ~TYPE_TAB;
      v.f = f;
      p.values.push_back(v);
    }
    return p;
  };
  const std::vector<SavedParam> a = {param(5, TYPE_FLOAT, {5.0f}),
                                     param(9, TYPE_FLOAT | TYPE_TAB, {1, 2, 3})};
  struct Case {
    const char* name;
    std::vector<SavedParam> b;
    const char* expected;
  };
  const Case cases[] = {
      {"equal", a, ""},
      {"a value", {param(5, TYPE_FLOAT, {7.5f}), a[1]}, "parameter 5: 5 vs 7.5"},
      {"a later table entry",
       {a[0], param(9, TYPE_FLOAT | TYPE_TAB, {1, 2, 4})},
       "parameter 9, entry 2: 3 vs 4"},
      {"a shorter table",
       {a[0], param(9, TYPE_FLOAT | TYPE_TAB, {1, 2})},
       "parameter 9: 3 vs 2 entries"},
      {"a missing parameter", {a[0]}, "the saved forms hold 2 and 1 parameters"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hostsim::validate::FirstDifference(a, c.b, nullptr), c.expected) << c.name;
  // Floats compare bit for bit: 0 and -0 differ, as they would in a saved file.
  EXPECT_NE(hostsim::validate::FirstDifference({param(5, TYPE_FLOAT, {0.0f})},
                                               {param(5, TYPE_FLOAT, {-0.0f})}, nullptr),
            "");
}

TEST(HostThread, CallsOffTheHostThreadOrOutsideAPluginCallAreNoted) {
  using namespace hostsim::validate;
  struct Case {
    const char* name;
    std::function<void(CheckedAgent&)> act;
    const char* expected;  // empty: no breach
  };
  const Case cases[] = {
      {"inside a call, on the host's thread",
       [](CheckedAgent& a) {
         PluginCall call("ComputeSteering");
         a.GetPosition();
       },
       ""},
      {"outside any call", [](CheckedAgent& a) { a.GetSpeed(); }, "GetSpeed outside any call"},
      {"from another thread",
       [](CheckedAgent& a) {
         PluginCall call("ComputeSteering");
         std::thread([&] { a.CanDraw(); }).join();
       },
       "CanDraw off the host's thread"},
      {"a call made off the host's thread",
       [](CheckedAgent&) { std::thread([] { PluginCall call("UpdateTracking"); }).join(); },
       "UpdateTracking was called off the host's thread"},
  };
  for (const Case& c : cases) {
    SetHostThread();
    CheckedAgent agent;
    agent.checkThread = true;
    c.act(agent);
    if (*c.expected)
      EXPECT_NE(ThreadViolation().find(c.expected), std::string::npos)
          << c.name << ": " << ThreadViolation();
    else
      EXPECT_EQ(ThreadViolation(), "") << c.name;
  }
}

// ---------------------------------------------------------------- the checks on test plug-ins

// Each test plug-in breaks one rule; the validator fails exactly that check and nothing else,
// and the sound build of the same behavior passes everything.
TEST(Validate, EachBrokenPluginFailsExactlyItsCheck) {
  const std::map<std::string, std::string> expected = {
      {"Seek.dlo", ""},
      {"AllocatesWhileSteering.dlo", "allocations"},
      {"NanOnGoal.dlo", "agents"},
      {"ShallowDuplicate.dlo", "instances"},
      {"LostParameter.dlo", "save-load"},
      {"ExtraExport.dlo", "exports"},
      {"NoEntryPoint.dlo", "exports"},
      {"ChangesLocale.dlo", "process-state"},
      {"ChangesFolder.dlo", "process-state"},
      {"IgnoresInterrupts.dlo", "process-state"},
  };
  std::vector<std::string> plugins;
  for (const auto& [file, check] : expected) plugins.push_back(TestPlugin(file));
  hostsim::validate::Options options;
  options.level = hostsim::validate::Level::kQuick;
  std::ostringstream log;
  hostsim::validate::Report report;
  std::string error;
  ASSERT_TRUE(hostsim::validate::Validate(plugins, options, log, report, error)) << error;
  for (const auto& [file, check] : expected) {
    const auto results = ResultsOf(report, file);
    ASSERT_EQ(results.size(), hostsim::validate::Checks().size()) << file;
    for (const auto& [name, outcome] : results) {
      EXPECT_NE(outcome.result, Result::kCrash) << file << " " << name << ": " << outcome.message;
      EXPECT_NE(outcome.result, Result::kTimeout) << file << " " << name << ": " << outcome.message;
      if (name == check)
        EXPECT_EQ(outcome.result, Result::kFail) << file << " " << name << ": " << outcome.message;
      else
        EXPECT_FALSE(hostsim::validate::IsFailure(outcome.result))
            << file << " " << name << ": " << outcome.message;
    }
  }
  EXPECT_EQ(report.ExitCode(), 1);
  // The failures say what went wrong.
  const auto messageOf = [&](const char* file, const char* check) {
    return ResultsOf(report, file)[check].message;
  };
  EXPECT_NE(messageOf("AllocatesWhileSteering.dlo", "allocations").find("ComputeSteering"),
            std::string::npos);
  EXPECT_NE(messageOf("NanOnGoal.dlo", "agents").find("not finite"), std::string::npos);
  EXPECT_NE(messageOf("ShallowDuplicate.dlo", "instances").find("shares"), std::string::npos);
  EXPECT_NE(messageOf("LostParameter.dlo", "save-load").find("outside the block"),
            std::string::npos);
  EXPECT_NE(messageOf("ExtraExport.dlo", "exports").find("SeekDebugCounter"), std::string::npos);
  EXPECT_NE(messageOf("NoEntryPoint.dlo", "exports").find("DllMain"), std::string::npos);
  EXPECT_NE(messageOf("NoEntryPoint.dlo", "instances").find("not run"), std::string::npos);
  // What changed in the process, and when; the host puts it back, so no other check fails.
  EXPECT_NE(messageOf("ChangesLocale.dlo", "process-state")
                .find("ComputeSteering left the process changed: the locale (\""),
            std::string::npos)
      << messageOf("ChangesLocale.dlo", "process-state");
  EXPECT_NE(messageOf("ChangesFolder.dlo", "process-state")
                .find("loading the plug-in (static initialisation and DllMain) left the process "
                      "changed: the working folder (/, was "),
            std::string::npos)
      << messageOf("ChangesFolder.dlo", "process-state");
  EXPECT_NE(messageOf("IgnoresInterrupts.dlo", "process-state")
                .find("the handling of SIGTERM (ignored, was the default)"),
            std::string::npos)
      << messageOf("IgnoresInterrupts.dlo", "process-state");
}

// A plug-in that, at its first steering call, writes a passing result on every pipe it finds and
// ends the process: each check that steers it fails and says why; the others pass.
TEST(Validate, APluginThatForgesAResultFailsEveryCheckItForges) {
  const std::set<std::string> steering = {"parameters",  "save-load",      "references",
                                          "agents",      "determinism",    "allocations",
                                          "host-thread", "fp-environment", "process-state"};
  hostsim::validate::Options options;
  options.level = hostsim::validate::Level::kQuick;
  std::ostringstream log;
  hostsim::validate::Report report;
  std::string error;
  ASSERT_TRUE(
      hostsim::validate::Validate({TestPlugin("ForgesResult.dlo")}, options, log, report, error))
      << error;
  const auto results = ResultsOf(report, "ForgesResult.dlo");
  ASSERT_EQ(results.size(), hostsim::validate::Checks().size());
  for (const auto& [name, outcome] : results) {
    EXPECT_EQ(outcome.message.find("forged"), std::string::npos) << name << ": " << outcome.message;
    if (steering.count(name)) {
      EXPECT_EQ(outcome.result, Result::kFail) << name << ": " << outcome.message;
      EXPECT_NE(outcome.message.find("were not written by the validator"), std::string::npos)
          << name << ": " << outcome.message;
    } else {
      EXPECT_EQ(outcome.result, Result::kPass) << name << ": " << outcome.message;
    }
  }
  EXPECT_EQ(report.ExitCode(), 1);
}

// A process as /proc/PID/stat gives it: "pid (comm) state ppid ...", the name holding spaces
// and parentheses perhaps.
struct ProcStat {
  pid_t pid = 0;
  std::string name;
  char state = 0;
  pid_t ppid = 0;
};

std::optional<ProcStat> ReadProcStat(const std::filesystem::path& file, pid_t pid) {
  std::ifstream in(file);
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcStat p;
  p.pid = pid;
  p.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  long ppid = 0;
  if (!(rest >> p.state >> ppid)) return std::nullopt;
  p.ppid = static_cast<pid_t>(ppid);
  return p;
}

// Every process there is now.
std::vector<ProcStat> Processes() {
  std::vector<ProcStat> all;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = ReadProcStat(it->path() / "stat", std::stoi(pid))) all.push_back(*p);
  }
  return all;
}

// The processes named `name` (as the kernel shows it), other than zombies.
std::vector<pid_t> ProcessesNamed(const std::string& name) {
  std::vector<pid_t> found;
  for (const ProcStat& p : Processes())
    if (p.name == name && p.state != 'Z') found.push_back(p.pid);
  return found;
}

// A plug-in that forks at its first steering call and leaves the copy running, holding the
// check's result channel open: each check is judged as soon as its own process ends, and the
// copies end with it. Time limits of a tenth of the usual keep a regression to tens of seconds.
TEST(Validate, APluginThatForksIsJudgedWhenItsCheckEndsAndItsCopiesEndWithIt) {
  hostsim::validate::Options options;
  options.level = hostsim::validate::Level::kQuick;
  options.timeoutScale = 0.1;
  std::ostringstream log;
  hostsim::validate::Report report;
  std::string error;
  ASSERT_TRUE(hostsim::validate::Validate({TestPlugin("ForksWhileSteering.dlo")}, options, log,
                                          report, error))
      << error;
  const auto results = ResultsOf(report, "ForksWhileSteering.dlo");
  ASSERT_EQ(results.size(), hostsim::validate::Checks().size());
  for (const auto& [name, outcome] : results)
    EXPECT_EQ(outcome.result, Result::kPass) << name << ": " << outcome.message;
  // The kill is sent before the check's process is reaped; give it a moment to land.
  std::vector<pid_t> left = ProcessesNamed("seek-forked");
  for (int tries = 0; tries < 100 && !left.empty(); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = ProcessesNamed("seek-forked");
  }
  EXPECT_EQ(left.size(), 0u) << "copies of the check's process outlived it";
  for (pid_t p : left) kill(p, SIGKILL);  // this test's own leftovers
}

// Defects that only scenes of real length or calls deep into a run show, and plug-ins that leave
// the floating-point environment changed: each fails exactly its checks at the standard level.
// A change of the environment is the finding of both the fp-environment check and the agents
// check, which notices it too; the checks that watch the calls make at least as many as the
// agents check, so a defect it would reach (at the 5,000th call) does not slip past them.
TEST(Validate, StandardReachesRealTimesAndCallCountsAndSeesTheFpEnvironment) {
  struct Case {
    const char* file;
    std::set<std::string> checks;
    const char* says;
  };
  const std::set<std::string> fp = {"agents", "fp-environment"};
  const Case cases[] = {
      {"NanBeforeFrameZero.dlo", {"agents"}, "at tick -"},
      {"NanAfterFrame200.dlo", {"agents"}, "not finite"},
      {"NanEvery3000thCall.dlo", {"agents"}, "a run of 2500 frames"},
      {"RoundsUpward.dlo", fp,
       "ComputeSteering left the floating-point environment changed: rounding upward instead of "
       "to nearest"},
      {"UnmasksExceptions.dlo", fp,
       "ComputeSteering left the floating-point environment changed: SSE exceptions unmasked "
       "(they trap): invalid, divide-by-zero"},
      {"RoundsUpwardAt5000thCall.dlo", fp,
       "ComputeSteering left the floating-point environment changed: rounding upward instead of "
       "to nearest"},
      {"X87SinglePrecision.dlo", fp,
       "ComputeSteering left the floating-point environment changed: x87 precision single "
       "instead of extended"},
      {"StartsThreadAt5000thCall.dlo",
       {"host-thread"},
       "the plug-in started a thread during the agents check's"},
  };
  std::vector<std::string> plugins;
  for (const Case& c : cases) plugins.push_back(TestPlugin(c.file));
  hostsim::validate::Options options;
  options.level = hostsim::validate::Level::kStandard;
  std::ostringstream log;
  hostsim::validate::Report report;
  std::string error;
  ASSERT_TRUE(hostsim::validate::Validate(plugins, options, log, report, error)) << error;
  for (const Case& c : cases) {
    const auto results = ResultsOf(report, c.file);
    ASSERT_EQ(results.size(), hostsim::validate::Checks().size()) << c.file;
    for (const auto& [name, outcome] : results) {
      if (c.checks.count(name)) {
        EXPECT_EQ(outcome.result, Result::kFail)
            << c.file << " " << name << ": " << outcome.message;
        EXPECT_NE(outcome.message.find(c.says), std::string::npos)
            << c.file << " " << name << ": " << outcome.message;
      } else {
        EXPECT_FALSE(hostsim::validate::IsFailure(outcome.result))
            << c.file << " " << name << ": " << outcome.message;
      }
    }
  }
}

// What the real plug-ins may warn about: what the stand-in or this machine cannot offer.
bool ExpectedWarning(const std::string& check, const std::string& message) {
  return (check == "save-load" && message.find("no decimal-comma locale") != std::string::npos) ||
         (check == "references" && message.find("makes no undo step") != std::string::npos);
}

TEST(Validate, BothPluginsPassQuickAndStandard) {
  for (auto level : {hostsim::validate::Level::kQuick, hostsim::validate::Level::kStandard}) {
    hostsim::validate::Options options;
    options.level = level;
    std::ostringstream log;
    hostsim::validate::Report report;
    std::string error;
    ASSERT_TRUE(hostsim::validate::Validate(
        {testsupport::PluginPath("Formation.dlo"), testsupport::PluginPath("Pursuit.dlo")}, options,
        log, report, error))
        << error;
    EXPECT_EQ(report.checks.size(), 2 * hostsim::validate::Checks().size());
    // The checks that watch every call make at least as many as the agents check; each message
    // starts with its count.
    std::map<std::string, std::map<std::string, long>> calls;
    for (const auto& c : report.checks)
      calls[c.plugin][c.check] = std::atol(c.outcome.message.c_str());
    for (auto& [plugin, count] : calls) {
      EXPECT_GT(count["agents"], 0) << plugin;
      for (const char* watcher : {"host-thread", "fp-environment"})
        EXPECT_GE(count[watcher], count["agents"])
            << plugin << " " << watcher << " at " << hostsim::validate::LevelName(level);
    }
    for (const auto& c : report.checks) {
      const std::string where =
          c.plugin + " " + c.check + " at " + hostsim::validate::LevelName(level) + ": ";
      if (c.outcome.result == Result::kWarn)
        EXPECT_TRUE(ExpectedWarning(c.check, c.outcome.message)) << where << c.outcome.message;
      else
        EXPECT_EQ(c.outcome.result, Result::kPass) << where << c.outcome.message;
    }
    EXPECT_EQ(report.ExitCode(), 0) << log.str();
  }
}

// ---------------------------------------------------------------- the command line

TEST(ValidateCommand, UsageErrorsExitTwo) {
  const std::string plugin = testsupport::PluginPath("Pursuit.dlo");
  const std::pair<std::string, std::string> cases[] = {
      {"validate", "expected at least one plug-in"},
      {"validate " + plugin + " --only nonsense", "--only nonsense"},
      {"validate " + plugin + " --skip nonsense", "--skip nonsense"},
      {"validate " + plugin + " --level hard", "--level hard"},
      {"validate /no/such/file.dlo", "/no/such/file.dlo"},
      {"validate " + plugin + " --seed notanumber", "seed"},
      {"validate " + plugin + " --seed -1", "--seed"},
      {"validate " + plugin + " --only agents --skip agents", "leave no check to run"},
      {"validate " + plugin + " --only agents --only undo --skip undo --skip agents",
       "leave no check to run"},
      {"validate " + plugin + " --timeout-scale 1e300", "--timeout-scale 1e+300"},
      {"validate " + plugin + " --timeout-scale 0", "--timeout-scale"},
  };
  for (const auto& [args, mention] : cases) {
    std::string out;
    EXPECT_EQ(RunTool(args, out), 2) << args << "\n" << out;
    EXPECT_NE(out.find(mention), std::string::npos) << args << "\n" << out;
  }
}

// Whatever --only and --skip choose, a plug-in that does not load never passes.
TEST(ValidateCommand, APluginThatDoesNotLoadFailsWhateverIsChosen) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string hello = dir + "/Hello.dlo";
  std::ofstream(hello) << "hello\n";
  // Sound exports, but no resource library beside it.
  const std::string alone = dir + "/Seek.dlo";
  std::filesystem::copy_file(TestPlugin("Seek.dlo"), alone);
  // Each run fails, and one of its lines says why.
  const std::pair<std::string, std::string> cases[] = {
      {hello + " --only agents", "FAIL    load "},
      {hello + " --only descriptor --only undo", "FAIL    load "},
      {hello + " --skip load-cycles --skip exports", "FAIL    load "},
      {alone + " --only agents", "FAIL    load "},
      {alone + " --only descriptor --only agents", "FAIL    load "},
      {alone + " --only exports", "FAIL    exports"},
      {alone + " --skip load-cycles", "FAIL    exports"},
  };
  for (const auto& [args, line] : cases) {
    std::string out;
    EXPECT_EQ(RunTool("validate " + args + " --level quick", out), 1) << args << "\n" << out;
    EXPECT_NE(out.find(line), std::string::npos) << args << "\n" << out;
    EXPECT_NE(out.find("reproduce: "), std::string::npos) << args << "\n" << out;
  }
  // With the check that reports the refusal chosen, that check's failure is the one.
  std::string out;
  EXPECT_EQ(RunTool("validate " + alone + " --only load-cycles --level quick", out), 1) << out;
  EXPECT_NE(out.find("FAIL    load-cycles"), std::string::npos) << out;
  EXPECT_EQ(out.find("FAIL    load "), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

// The processes whose parent is `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const ProcStat& p : Processes())
    if (p.ppid == pid) children.push_back(p.pid);
  return children;
}

// Alive: there, and not a zombie that waits to be reaped.
bool Alive(pid_t pid) {
  const auto p = ReadProcStat("/proc/" + std::to_string(pid) + "/stat", pid);
  return p && p->state != 'Z' && p->state != 'X';
}

// An interrupted validator ends the check it runs, even one that is busy inside the plug-in.
TEST(ValidateCommand, AnInterruptEndsTheRunningCheck) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string tool = std::string(VORN_BIN_DIR) + "/hostsim";
    const std::string plugin = TestPlugin("SpinsWhileSteering.dlo");
    const pid_t validator = fork();
    ASSERT_GE(validator, 0);
    if (validator == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      execl(tool.c_str(), "hostsim", "validate", plugin.c_str(), "--only", "agents",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    // The agents check spins in the plug-in from its first steering call on: wait until a
    // child has stayed for a while, so that it is that one and not the load probe.
    std::vector<pid_t> checks;
    for (int tries = 0; tries < 200 && checks.empty(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::vector<pid_t> first = ChildrenOf(validator);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      for (pid_t p : ChildrenOf(validator))
        if (std::find(first.begin(), first.end(), p) != first.end()) checks.push_back(p);
    }
    ASSERT_FALSE(checks.empty()) << "no check process appeared";
    ASSERT_EQ(kill(validator, sig), 0);
    int status = 0;
    ASSERT_EQ(waitpid(validator, &status, 0), validator);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    for (pid_t check : checks) {
      bool gone = false;
      for (int tries = 0; tries < 100 && !gone; ++tries) {
        gone = !Alive(check);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      EXPECT_TRUE(gone) << "check process " << check << " outlived the validator";
      if (!gone) kill(check, SIGKILL);  // this test's own leftover
    }
  }
}

TEST(ValidateCommand, ListsTheChecks) {
  std::string out;
  ASSERT_EQ(RunTool("validate --list", out), 0) << out;
  for (const auto& c : hostsim::validate::Checks())
    EXPECT_NE(out.find(c.name), std::string::npos) << c.name;
}

TEST(ValidateCommand, AFailurePrintsTheCommandThatReproducesIt) {
  const std::string dir = TempDir();
  ASSERT_FALSE(dir.empty());
  const std::string plugin = TestPlugin("ShallowDuplicate.dlo");
  std::string out;
  EXPECT_EQ(RunTool("validate " + plugin +
                        " --level quick --seed 77 --only instances --only descriptor "
                        "--timeout-scale 2.5 --json " +
                        dir + "/report.json",
                    out),
            1)
      << out;
  EXPECT_NE(out.find("seed 77"), std::string::npos) << out;
  // The line names the running tool by its path, so that it runs from anywhere.
  const std::string tool = std::filesystem::canonical(std::string(VORN_BIN_DIR) + "/hostsim");
  const std::string reproduce = tool + " validate " + plugin +
                                " --only instances --seed 77 --level quick --timeout-scale 2.5";
  ASSERT_NE(out.find("reproduce: " + reproduce + "\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("--only descriptor --seed"), std::string::npos)
      << "a passing check has no reproduce line\n"
      << out;

  std::ifstream in(dir + "/report.json");
  const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["seed"], 77);
  EXPECT_EQ(report["exitCode"], 1);
  ASSERT_EQ(report["checks"].size(), 2u);
  EXPECT_EQ(report["checks"][0]["check"], "descriptor");
  EXPECT_EQ(report["checks"][0]["result"], "PASS");
  EXPECT_EQ(report["checks"][1]["check"], "instances");
  EXPECT_EQ(report["checks"][1]["result"], "FAIL");

  // The printed command fails the same way on its own, with no hostsim on the PATH.
  FILE* p = popen(("PATH=/nonexistent " + reproduce + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string again;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, p)) again.append(buffer, n);
  const int status = pclose(p);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << again;
  EXPECT_NE(again.find("FAIL    instances"), std::string::npos) << again;
  std::filesystem::remove_all(dir);
}

TEST(ValidateCommand, SkipLeavesChecksOutAndAPassingRunExitsZero) {
  std::string out;
  EXPECT_EQ(
      RunTool("validate " + TestPlugin("ShallowDuplicate.dlo") + " --level quick --skip instances",
              out),
      0)
      << out;
  EXPECT_EQ(out.find("instances"), std::string::npos) << out;
  EXPECT_NE(out.find("allocations"), std::string::npos) << out;
}

// A TMPDIR that names no folder fails the checks on their temporary folders, and is not taken
// for a thread that cannot be started.
TEST(ValidateCommand, AMissingTemporaryFolderIsSaidSo) {
  std::string out;
  EXPECT_EQ(RunTool("validate " + TestPlugin("Seek.dlo") + " --level quick --only descriptor", out,
                    "TMPDIR=/nonexistent/hostsim-no-such-folder"),
            1)
      << out;
  EXPECT_NE(out.find("cannot make a temporary folder"), std::string::npos) << out;
  EXPECT_EQ(out.find("thread"), std::string::npos) << out;
}

// A check name takes one word: the plug-in may follow --only or --skip.
TEST(ValidateCommand, PluginsMayFollowOnlyAndSkip) {
  std::string out;
  EXPECT_EQ(RunTool("validate --only descriptor --only exports " +
                        TestPlugin("ShallowDuplicate.dlo") + " --level quick",
                    out),
            0)
      << out;
  EXPECT_NE(out.find("descriptor"), std::string::npos) << out;
  EXPECT_NE(out.find("exports"), std::string::npos) << out;
  EXPECT_EQ(out.find("instances"), std::string::npos) << out;
}

}  // namespace
