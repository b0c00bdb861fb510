// The instances check: many behaviors at once, duplicates deep and independent.
#include <string>

#include "checks.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/refs_host.h"

namespace hostsim::validate {

// ---------------------------------------------------------------- instances

namespace {

// Snapshot of three host-side counters. CheckInstances takes one after its warm-up behavior is
// gone and compares later ones with it, so an object that outlives its DestroySelf shows as a
// changed count.
struct Counts {
  int targets, notifications, blocks;
  static Counts Now() {
    return {LiveTargetCount(), RegisteredNotificationCount(), LiveParamBlockCount()};
  }
  std::string Since(const Counts& b) const {
    return ChangedCounts({{"live reference targets", b.targets, targets},
                          {"notification registrations", b.notifications, notifications},
                          {"live parameter blocks", b.blocks, blocks}});
  }
};

// Changes one parameter of `changed` and sees that `other` stays as it was; what changed with
// it, labelled by `desc`, or empty.
std::string ApartProblem(Fixture& f, HostParamBlock* changed, HostParamBlock* other,
                         ParamBlockDesc2* desc, const char* changedName, const char* otherName) {
  // The snapshot has to precede ChangeOneParam. Both saves are of `other`, so a difference means
  // that the write to `changed` reached storage the two blocks share.
  const auto before = other->Save();
  const std::string param = ChangeOneParam(changed, f.rng, f.rig);
  const std::string diff = FirstDifference(before, other->Save(), desc);
  // An empty `param` means that no parameter took a new value; nothing was put to the test then,
  // so no problem is reported.
  if (param.empty() || diff.empty()) return "";
  return std::string("changing ") + changedName + "'s " + param + " changed " + otherName + ": " +
         diff;
}

}  // namespace

Outcome CheckInstances(const CheckContext& c) {
  Fixture f(c);
  // The first behavior may build module-level state that lasts; it is not a leak.
  if (!f.Open({.agents = 4, .behavior = true})) return Fail(f.error);
  // Destroying the warm-up behavior before the counts are read keeps it out of the baseline.
  f.Destroy();
  const Counts baseline = Counts::Now();

  const int n = c.Scaled(1000);
  for (int i = 0; i < n; ++i) {
    const std::string which = "behavior " + std::to_string(i + 1);
    BaseBehavior* b = CreateBehavior(f.cd, f.error);
    if (!b) return Fail(which + ": " + f.error);
    HostParamBlock* block = BlockOf(b);
    ParamBlockDesc2* desc = block->BlockDesc();
    // Behaviors 1, 3, 5 and so on get random values; those between are duplicated with the values
    // they were created with.
    if (i % 2 == 0) RandomizeParams(block, f.rng, f.rig);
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
    // Problems are collected rather than returned at once, so that both behaviors are destroyed
    // before the check fails.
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
    // Each changed alone leaves the other as it was.
    if (problem.empty())
      problem = ApartProblem(f, dupBlock, block, desc, "the duplicate", "the original");
    // The duplicate already holds one changed value here. That does not disturb the comparison,
    // because ApartProblem takes its snapshot at its own start.
    if (problem.empty())
      problem = ApartProblem(f, block, dupBlock, desc, "the original", "the duplicate");
    {
      PluginCall call("DestroySelf");
      dup->DestroySelf();
      b->DestroySelf();
    }
    if (!problem.empty()) return Fail(which + ": " + problem);
    // Counts are compared after each hundredth behavior and after the last: with n = 250, after
    // 100, 200 and 250.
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
