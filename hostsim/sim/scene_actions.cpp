// A scene's panel and scene actions, done at their frames.
#include "hostsim/sim/scene_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/core.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/undo_stack.h"
#include "hostsim/sim/scene_check.h"
#include "hostsim/sim/scene_params.h"

namespace hostsim {

using namespace scene_text;

// ---------------------------------------------------------------- actions

void LoadedScene::ClosePanel() {
  if (!editing_) return;
  BaseBehavior* b = editing_;
  editing_ = nullptr;
  b->EndEditParams(GetCOREInterface(), 0, nullptr);
}

bool LoadedScene::DoActionsUpTo(int frame, Simulation* sim, std::string& error) {
  while (nextAction_ < data_.actions.size() && data_.actions[nextAction_].frame <= frame) {
    const SceneAction& a = data_.actions[nextAction_++];
    // An action before the run's first frame is done at that frame.
    SceneAction at = a;
    at.frame = frame;
    if (!DoAction(at, sim, error)) return false;
  }
  return true;
}

bool LoadedScene::DoAction(const SceneAction& a, Simulation* sim, std::string& error) {
  const TimeValue t = a.frame * GetTicksPerFrame();
  SetCoreTime(t);
  const std::string what = std::string("\"") + ActionKindName(a.kind) + "\"";

  auto findNode = [&](const std::string& name, HostNode*& out) {
    out = Scene::Current().Find(name);
    if (out) return true;
    return Fail(Pointer(a.where, "node"),
                "a node still in the scene at frame " + std::to_string(a.frame) + " (\"" + name +
                    "\" was deleted)",
                error);
  };

  switch (a.kind) {
    case ActionKind::kOpen: {
      BaseBehavior* behavior = nullptr;
      for (const SimBehavior& b : behaviors_) {
        if (b.name == a.behavior) behavior = b.behavior;
      }
      if (!behavior) return Fail(Pointer(a.where, "behavior"), "a behavior of the scene", error);
      ClosePanel();
      behavior->BeginEditParams(GetCOREInterface(), 0, nullptr);
      if (!HeadlessPanel::Current())
        return Fail(Pointer(a.where, "behavior"),
                    "a behavior whose panel opens (see the host's messages)", error);
      editing_ = behavior;
      HeadlessPanel::Current()->SetTime(t);
      return true;
    }
    case ActionKind::kClose:
      if (!editing_)
        return Fail(a.where, "an open panel to close (an \"open\" action before it)", error);
      ClosePanel();
      return true;
    case ActionKind::kUndo:
      if (!Undo())
        return Fail(a.where, "an undo step to undo at frame " + std::to_string(a.frame), error);
      return true;
    case ActionKind::kRedo:
      if (!Redo())
        return Fail(a.where, "an undone step to redo at frame " + std::to_string(a.frame), error);
      return true;
    case ActionKind::kDelete: {
      HostNode* node = nullptr;
      if (!findNode(a.node, node)) return false;
      if (sim) sim->ForgetNode(node);
      for (HostNode*& n : nodes_) {
        if (n == node) n = nullptr;
      }
      Scene::Current().DeleteNode(node);
      return true;
    }
    default:
      break;
  }

  // The rest work the open panel.
  HeadlessPanel* panel = editing_ ? HeadlessPanel::Current() : nullptr;
  if (!panel)
    return Fail(a.where, "an open panel for " + what + " (an \"open\" action before it)", error);
  panel->SetTime(t);
  if (!panel->HasControl(a.control)) {
    SceneJson got = a.control;
    std::string name;
    for (const SimBehavior& b : behaviors_) {
      if (b.behavior == editing_) name = b.name;
    }
    error = file_ + ": " + Pointer(a.where, "control") + ": expected a control of the panel of \"" +
            name + "\", got " + got.dump();
    return false;
  }
  switch (a.kind) {
    case ActionKind::kPick: {
      HostNode* node = nullptr;
      if (!findNode(a.node, node)) return false;
      if (!panel->Pick(a.control, node))
        notes_.push_back(file_ + ": " + a.where + ": the panel did not take \"" + a.node +
                         "\" on control " + std::to_string(a.control));
      return true;
    }
    case ActionKind::kSelectByName:
      if (a.cancel)
        QueuePickByNameChoice(std::nullopt);
      else
        QueuePickByNameChoice(a.names);
      if (!panel->Press(a.control))
        return Fail(Pointer(a.where, "control"), "a push button", error);
      return true;
    case ActionKind::kPress:
      if (!panel->Press(a.control))
        return Fail(Pointer(a.where, "control"), "a push button", error);
      return true;
    case ActionKind::kSpinner:
      if (!panel->SetSpinner(a.control, a.value))
        return Fail(Pointer(a.where, "control"), "a spinner or its edit box", error);
      return true;
    case ActionKind::kCheck:
      if (!panel->SetCheck(a.control, a.on))
        return Fail(Pointer(a.where, "control"), "a check box", error);
      return true;
    case ActionKind::kColor:
      if (!panel->SetColor(a.control, a.colour))
        return Fail(Pointer(a.where, "control"), "a colour swatch", error);
      return true;
    default:
      return true;
  }
}

}  // namespace hostsim
