// The instances check: many behaviors at once, duplicates deep and independent.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>

#include "hostsim/core/core_host.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/refs_host.h"
#include "hostsim/core/resource.h"
#include "hostsim/sim/scene_file.h"
#include "hostsim/core/undo_stack.h"
#include "checks.h"


namespace hostsim::validate {

// ---------------------------------------------------------------- instances

namespace {

struct Counts {
  int targets, notifications, blocks;
  static Counts Now() {
    return {LiveTargetCount(), RegisteredNotificationCount(), LiveParamBlockCount()};
  }
  std::string Since(const Counts& b) const {
    std::string s;
    auto note = [&](const char* what, int was, int is) {
      if (was != is)
        s += (s.empty() ? "" : ", ") + std::string(what) + " " + std::to_string(was) + " -> " +
             std::to_string(is);
    };
    note("live reference targets", b.targets, targets);
    note("notification registrations", b.notifications, notifications);
    note("live parameter blocks", b.blocks, blocks);
    return s;
  }
};

}  // namespace

Outcome CheckInstances(const CheckContext& c) {
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  ClassDesc2* cd = m.Desc();
  Rig rig;
  rig.Build(c.seed, 4);
  Rng rng(c.seed);
  // The first behavior may build module-level state that lasts; it is not a leak.
  BaseBehavior* warm = CreateBehavior(cd, error);
  if (!warm) return Fail(error);
  warm->DestroySelf();
  const Counts baseline = Counts::Now();

  const int n = c.Scaled(1000);
  for (int i = 0; i < n; ++i) {
    const std::string which = "behavior " + std::to_string(i + 1);
    BaseBehavior* b = CreateBehavior(cd, error);
    if (!b) return Fail(which + ": " + error);
    HostParamBlock* block = BlockOf(b);
    ParamBlockDesc2* desc = block->BlockDesc();
    if (i % 2 == 0) RandomizeParams(block, rng, rig);
    RemapDir remap;
    ReferenceTarget* copy = nullptr;
    {
      PluginCall call("Duplicate");
      copy = b->Duplicate(remap);
    }
    auto* dup = dynamic_cast<BaseBehavior*>(copy);
    if (!dup) {
      b->DestroySelf();
      return Fail(which + ": Duplicate made " +
                  (copy ? "an object that is not a behavior" : "nothing"));
    }
    HostParamBlock* dupBlock = BlockOf(dup);
    std::string problem;
    if (!dupBlock)
      problem = "the duplicate has no parameter block";
    else if (dupBlock == block)
      problem = "the duplicate shares its original's parameter block";
    else if (dup->ClassIdentifier() != b->ClassIdentifier())
      problem = "the duplicate is of another class";
    if (problem.empty()) {
      const std::string diff = FirstDifference(block->Save(), dupBlock->Save(), desc);
      if (!diff.empty()) problem = "the duplicate differs from its original: " + diff;
    }
    if (problem.empty()) {
      // Each changed alone leaves the other as it was.
      const auto original = block->Save();
      const std::string changed = ChangeOneParam(dupBlock, rng, rig);
      const std::string diff = FirstDifference(original, block->Save(), desc);
      if (!changed.empty() && !diff.empty())
        problem = "changing the duplicate's " + changed + " changed the original: " + diff;
    }
    if (problem.empty()) {
      const auto copied = dupBlock->Save();
      const std::string changed = ChangeOneParam(block, rng, rig);
      const std::string diff = FirstDifference(copied, dupBlock->Save(), desc);
      if (!changed.empty() && !diff.empty())
        problem = "changing the original's " + changed + " changed the duplicate: " + diff;
    }
    {
      PluginCall call("DestroySelf");
      dup->DestroySelf();
      b->DestroySelf();
    }
    if (!problem.empty()) return Fail(which + ": " + problem);
    if ((i + 1) % 100 == 0 || i + 1 == n) {
      const std::string left = Counts::Now().Since(baseline);
      if (!left.empty())
        return Fail("after " + std::to_string(i + 1) +
                    " behaviors and their duplicates were destroyed: " + left);
    }
  }
  return Pass(std::to_string(n) +
              " behaviors and duplicates made and destroyed; counts back to baseline");
}

}  // namespace hostsim::validate
