// The undo check: every change of a behavior undone and redone.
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

// ---------------------------------------------------------------- undo

Outcome CheckUndo(const CheckContext& c) {
  LoadedModule m;
  std::string error;
  if (!m.Load(c.plugin, error)) return Fail(error);
  ClassDesc2* cd = m.Desc();
  Rig rig;
  rig.Build(c.seed, 4);
  Rng rng(c.seed);
  BaseBehavior* b = CreateBehavior(cd, error);
  if (!b) return Fail(error);
  struct Destroy {
    BaseBehavior* b;
    ~Destroy() {
      ClearUndo();
      b->DestroySelf();
    }
  } destroy{b};
  HostParamBlock* block = BlockOf(b);
  ParamBlockDesc2* desc = block->BlockDesc();
  rig.Wire(block, rng);
  RandomizeParams(block, rng, rig);
  ClearUndo();
  HeadlessPanel* panel = OpenBehaviorPanel(b);
  if (!panel) return Fail("the behavior's panel does not open");
  const std::vector<PanelControl> controls = PanelControls(cd, desc);
  if (controls.empty()) {
    CloseBehaviorPanel(b);
    return Warn("the panel has no controls to work");
  }

  std::vector<SavedParam> initial = block->Save();
  int undoable = 0, segments = 1;
  std::string problem;
  // Undoes everything, compares with the segment's start, redoes everything, compares with now.
  auto verify = [&](const char* when) {
    const std::vector<SavedParam> final = block->Save();
    const int steps = UndoCount();
    int undone = 0;
    while (undone < steps && Undo()) ++undone;
    std::string diff = FirstDifference(initial, block->Save(), desc);
    if (!diff.empty()) {
      problem = std::string("undoing all ") + std::to_string(steps) + " steps " + when +
                " does not give the block back: " + diff;
      return false;
    }
    // As many as were undone: steps undone by the sequence itself stay on the redo stack.
    int redone = 0;
    while (redone < undone && Redo()) ++redone;
    diff = redone == undone ? FirstDifference(final, block->Save(), desc)
                            : "only " + std::to_string(redone) + " could be redone";
    if (!diff.empty()) {
      problem = std::string("redoing all ") + std::to_string(undone) + " steps " + when +
                " does not give the final block: " + diff;
      return false;
    }
    return true;
  };

  const int actions = c.Scaled(200);
  for (int i = 0; i < actions && problem.empty(); ++i) {
    const int roll = rng.Below(100);
    if (roll < 8) {
      PluginCall call("undo");
      Undo();
      continue;
    }
    if (roll < 14) {
      PluginCall call("redo");
      Redo();
      continue;
    }
    const PanelControl& pc =
        controls[static_cast<size_t>(rng.Below(static_cast<int>(controls.size())))];
    if (pc.kind == PanelControl::kPush) {
      // A button's own code may change the block without an undo step (a capture, say); what came
      // before is checked first and a new segment starts after it.
      if (!verify("before a button press")) break;
      const std::vector<SavedParam> before = block->Save();
      const int steps = UndoCount();
      RandomPanelAction(panel, pc, rng, rig);
      if (UndoCount() == steps && !FirstDifference(before, block->Save(), desc).empty()) {
        ClearUndo();
        initial = block->Save();
        ++segments;
      } else {
        undoable += UndoCount() - steps;
      }
      continue;
    }
    const int steps = UndoCount();
    RandomPanelAction(panel, pc, rng, rig);
    undoable += UndoCount() > steps ? 1 : 0;
  }
  if (problem.empty()) verify("at the end");
  CloseBehaviorPanel(b);
  if (!problem.empty()) return Fail(problem);
  return Pass(std::to_string(actions) + " panel actions (" + std::to_string(undoable) +
              " undo steps, " + std::to_string(segments) +
              " segment(s) split by presses that make no undo step): undo and redo agree");
}

}  // namespace hostsim::validate
