// hostsim validate PLUGIN.dlo...: checks that behavior plug-ins keep the
// host's contract under load, faults and bad input.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "hostsim/core/messages.h"
#include "hostsim/run/output_target.h"
#include "hostsim/validate/validate.h"

// This program's allocation functions count for the allocations check.
#define HOSTSIM_DEFINE_ALLOCATION_COUNTER
#include "hostsim/validate/alloc.h"

namespace hostsim::tool {
namespace {

struct ValidateArgs {
  std::vector<std::string> plugins;
  std::string level = "standard";
  std::uint64_t seed = validate::kDefaultSeed;
  std::vector<std::string> only, skip;
  bool list = false;
  std::string json;
  double timeoutScale = 1.0;
};

// Where --json can write, told before the checks take their minutes: a file (made or
// replaced), or a FIFO, a character device or the standard output, written through.
bool CheckJsonTarget(const std::string& path, OutputTarget& target) {
  target = LookAtTarget(path);
  std::string why;
  if (target.kind == OutputTarget::kFolder || target.kind == OutputTarget::kOther) {
    why = "expected a file, a FIFO or a character device, found " + target.what;
  } else if (target.kind == OutputTarget::kNone) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
      why = "expected a file in a folder that exists (" + folder.string() + " does not)";
  }
  if (why.empty()) return true;
  std::cerr << "--json " << path << ": " << why << "\n";
  return false;
}

// This program's own path, for the reproduce lines: a bare "hostsim" is seldom on the PATH.
std::string RunningProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string("hostsim");
}

int RunValidate(const ValidateArgs& a) {
  using namespace validate;
  if (a.list) {
    for (const CheckInfo& c : Checks()) {
      std::string name = c.name;
      name.resize(std::max<size_t>(name.size(), 18), ' ');
      std::cout << name << c.summary << "\n";
    }
    return 0;
  }
  Options o;
  if (!ParseLevel(a.level, o.level)) {
    std::cerr << "--level " << a.level << ": expected quick, standard or extensive\n";
    return 2;
  }
  o.seed = a.seed;
  o.only = a.only;
  o.skip = a.skip;
  o.timeoutScale = a.timeoutScale;
  OutputTarget jsonTarget;
  if (!a.json.empty() && !CheckJsonTarget(a.json, jsonTarget)) return 2;
  o.program = RunningProgram();
  // The checks report what the plug-ins show; their messages are not echoed.
  SetMessageEcho(false);
  Report report;
  std::string error;
  if (!Validate(a.plugins, o, std::cout, report, error)) {
    std::cerr << "hostsim validate: " << error << "\n";
    return 2;
  }
  if (!a.json.empty() && jsonTarget.WrittenThrough()) {
    if (!WriteThrough(a.json, a.json, jsonTarget, report.Json(), error)) {
      std::cerr << error << "\n";
      return 1;
    }
  } else if (!a.json.empty()) {
    std::ofstream out(a.json, std::ios::binary | std::ios::trunc);
    out << report.Json();
    if (!out) {
      std::cerr << a.json << ": cannot write the report\n";
      return 1;
    }
  }
  return report.ExitCode();
}

void Setup(CLI::App& app) {
  static ValidateArgs args;
  CLI::App* cmd =
      app.add_subcommand("validate", "Check behavior plug-ins against the host's contract");
  cmd->add_option("PLUGIN", args.plugins, "Plug-in files (*.dlo) to check");
  cmd->add_option("--level", args.level, "quick, standard or extensive (default standard)");
  // Checked as text first: a negative number would otherwise wrap around to a huge seed.
  cmd->add_option("--seed", args.seed, "Seed of the random inputs (the one in use is printed)")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--only", args.only, "Run only this check (repeatable)")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--skip", args.skip, "Leave out this check (repeatable)")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_flag("--list", args.list, "List the checks and exit");
  cmd->add_option("--json", args.json, "Also write the report as JSON to FILE")->type_name("FILE");
  cmd->add_option("--timeout-scale", args.timeoutScale, "Multiply every check's time limit")
      ->check(CLI::PositiveNumber);
  cmd->callback([] {
    if (!args.list && args.plugins.empty()) {
      std::cerr << "hostsim validate: expected at least one plug-in (PLUGIN.dlo)\n";
      SetExitCode(2);
      return;
    }
    SetExitCode(RunValidate(args));
  });
}

CommandRegistrar registrar(40, Setup);

}  // namespace
}  // namespace hostsim::tool
