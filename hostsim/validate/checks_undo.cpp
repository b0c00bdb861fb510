// The undo check: every change of a behavior undone and redone.
#include <string>
#include <vector>

#include "checks.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/undo_stack.h"

namespace hostsim::validate {

// ---------------------------------------------------------------- undo

namespace {

// Undoes every step and compares with `initial`, the start of the segment; redoes as many and
// compares with the block as it was. What went wrong `when`, or empty.
std::string UndoRedoProblem(HostParamBlock* block, ParamBlockDesc2* desc,
                            const std::vector<SavedParam>& initial, const char* when) {
  const std::vector<SavedParam> final = block->Save();
  const int steps = UndoCount();
  int undone = 0;
  while (undone < steps && Undo()) ++undone;
  std::string diff = FirstDifference(initial, block->Save(), desc);
  if (!diff.empty())
    return std::string("undoing all ") + std::to_string(steps) + " steps " + when +
           " does not give the block back: " + diff;
  // As many as were undone: steps undone by the sequence itself stay on the redo stack.
  int redone = 0;
  while (redone < undone && Redo()) ++redone;
  diff = redone == undone ? FirstDifference(final, block->Save(), desc)
                          : "only " + std::to_string(redone) + " could be redone";
  if (!diff.empty())
    return std::string("redoing all ") + std::to_string(undone) + " steps " + when +
           " does not give the final block: " + diff;
  return "";
}

}  // namespace

Outcome CheckUndo(const CheckContext& c) {
  Fixture f(c);
  if (!f.Open({.agents = 4, .behavior = true, .wire = true})) return Fail(f.error);
  // The undo steps go before the behavior they hold on to.
  struct ClearFirst {
    ~ClearFirst() { ClearUndo(); }
  } clearFirst;
  RandomizeParams(f.block, f.rng, f.rig);
  ClearUndo();
  HeadlessPanel* panel = OpenBehaviorPanel(f.b);
  if (!panel) return Fail("the behavior's panel does not open");
  const std::vector<PanelControl> controls = PanelControls(f.cd, f.desc);
  if (controls.empty()) {
    CloseBehaviorPanel(f.b);
    return Warn("the panel has no controls to work");
  }

  std::vector<SavedParam> initial = f.block->Save();
  int undoable = 0, segments = 1;
  std::string problem;
  auto verify = [&](const char* when) {
    problem = UndoRedoProblem(f.block, f.desc, initial, when);
    return problem.empty();
  };

  const int actions = c.Scaled(200);
  for (int i = 0; i < actions && problem.empty(); ++i) {
    const int roll = f.rng.Below(100);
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
        controls[static_cast<size_t>(f.rng.Below(static_cast<int>(controls.size())))];
    if (pc.kind == PanelControl::kPush) {
      // A button's own code may change the block without an undo step (a capture, say); what came
      // before is checked first and a new segment starts after it.
      if (!verify("before a button press")) break;
      const std::vector<SavedParam> before = f.block->Save();
      const int steps = UndoCount();
      RandomPanelAction(panel, pc, f.rng, f.rig);
      if (UndoCount() == steps && !FirstDifference(before, f.block->Save(), f.desc).empty()) {
        ClearUndo();
        initial = f.block->Save();
        ++segments;
      } else {
        undoable += UndoCount() - steps;
      }
      continue;
    }
    const int steps = UndoCount();
    RandomPanelAction(panel, pc, f.rng, f.rig);
    undoable += UndoCount() > steps ? 1 : 0;
  }
  if (problem.empty()) verify("at the end");
  CloseBehaviorPanel(f.b);
  if (!problem.empty()) return Fail(problem);
  return Pass(std::to_string(actions) + " panel actions (" + std::to_string(undoable) +
              " undo steps, " + std::to_string(segments) +
              " segment(s) split by presses that make no undo step): undo and redo agree");
}

}  // namespace hostsim::validate
