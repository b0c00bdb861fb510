// A scene's panel and scene actions, done at their frames.
#include <algorithm>
#include <optional>

#include "core.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/undo_stack.h"
#include "hostsim/sim/scene_file.h"
#include "scene_check.h"

namespace hostsim {

using namespace scene_text;

// ---------------------------------------------------------------- actions

std::string LoadedScene::EditingName() const {
  // Empty when no behavior of the scene matches the one being edited.
  std::string name;
  for (const SimBehavior& b : behaviors_) {
    if (b.behavior == editing_) name = b.name;
  }
  return name;
}

// editing_ is cleared before EndEditParams, so a call that comes back here while the panel closes
// finds nothing open and does not end the edit twice.
void LoadedScene::ClosePanel() {
  if (!editing_) return;
  BaseBehavior* b = editing_;
  editing_ = nullptr;
  b->EndEditParams(GetCOREInterface(), 0, nullptr);
}

// nextAction_ keeps its place between calls, so an action is done once. The loop stops at the
// first later frame and so relies on the actions being in frame order: with frames 0, 5, 5 and 9,
// a call for 5 does three and the next call starts at the fourth. The index moves on before the
// action runs, so a failed one is not tried again.
bool LoadedScene::DoActionsUpTo(int frame, Simulation* sim, std::string& error) {
  while (nextAction_ < data_.actions.size() && data_.actions[nextAction_].frame <= frame) {
    const SceneAction& a = data_.actions[nextAction_++];
    // An action before the run's first frame is done at that frame.
    SceneAction at = a;
    // For example, an action at frame 2 in a run that starts at 10 is done at 10, and its messages
    // name frame 10. The copy leaves the scene's own data as it was.
    at.frame = frame;
    if (!DoAction(at, sim, error)) return false;
  }
  return true;
}

// False means the action could not be done as written, with the reason in error; a node or name
// that the panel turns down only adds a note and the run goes on. A null sim means no run is under
// way, and the rules on nodes deleted during a run are then skipped.
bool LoadedScene::DoAction(const SceneAction& a, Simulation* sim, std::string& error) {
  const TimeValue t = a.frame * GetTicksPerFrame();
  SetCoreTime(t);
  const std::string what = std::string("\"") + ActionKindName(a.kind) + "\"";

  // Looked up when the action is done, since an earlier delete may have removed a node that the
  // file names correctly.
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
      // editing_ holds one behavior, so the panel already open must end first. An unknown behavior
      // name has failed above and leaves that panel open.
      ClosePanel();
      behavior->BeginEditParams(GetCOREInterface(), 0, nullptr);
      // Whether a panel now exists decides success. editing_ is set only after this test, so a
      // behavior whose panel did not open is not taken as being edited.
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
      // A node deleted during the run has left it for good: its path and its
      // record end at its deletion, and nothing says where it would be now.
      if (sim) {
        // Asked before Undo runs, so a refused step leaves the scene untouched.
        for (HostNode* node : Scene::Current().NodesUndoBringsBack()) {
          auto it = deletedInRun_.find(node);
          // Only deletions made with a sim are in deletedInRun_; a node deleted before the run may
          // come back.
          if (it == deletedInRun_.end()) continue;
          return Fail(a.where,
                      std::string("an undo step that brings back no node deleted during the "
                                  "run (it would bring back \"") +
                          node->NameOfNode() + "\", deleted at frame " +
                          std::to_string(it->second) +
                          "; a node deleted during a run does not rejoin it)",
                      error);
        }
      }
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
      // The simulation drops the node before the scene deletes it, and the frame is kept for the
      // undo check and its message.
      if (sim) {
        sim->ForgetNode(node);
        deletedInRun_[node] = a.frame;
      }
      // The entry is emptied rather than erased, so the other nodes keep their positions in the
      // list.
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
  // Both are needed: a behavior being edited and a current panel.
  if (!panel)
    return Fail(a.where, "an open panel for " + what + " (an \"open\" action before it)", error);
  // The panel may have been opened at an earlier frame, so it is moved to the time of this action.
  panel->SetTime(t);
  if (!panel->HasControl(a.control)) {
    SceneJson got = a.control;
    error = file_ + ": " + Pointer(a.where, "control") + ": expected a control of the panel of \"" +
            EditingName() + "\", got " + got.dump();
    return false;
  }
  // An action on a control that does not take it names the control found.
  const std::string found = panel->DescribeControl(a.control);
  auto wrongControl = [&](const std::string& expected) {
    return Fail(Pointer(a.where, "control"),
                expected + ", got control " + std::to_string(a.control) + ", " + found, error);
  };
  switch (a.kind) {
    case ActionKind::kPick: {
      HostNode* node = nullptr;
      if (!findNode(a.node, node)) return false;
      // Only the beginning is compared, so a description may say more after these words; the push
      // button test below wants the whole text.
      if (found.rfind("a pick button", 0) != 0) return wrongControl("a pick button");
      // A refusal is noted with its reason: the node has no agent, or it has one and the panel
      // still said no.
      if (!panel->Pick(a.control, node))
        notes_.push_back(file_ + ": " + Pointer(a.where, "node") + ": the panel did not take \"" +
                         a.node + "\" on control " + std::to_string(a.control) + ": " +
                         (node->Agent() ? "the panel refused it" : "not an agent"));
      return true;
    }
    case ActionKind::kSelectByName: {
      if (found != "a push button") return wrongControl("a push button");
      // The choice must be queued before the press, because the press is what opens the dialog
      // that uses it. An empty optional stands for cancelling, which differs from choosing an
      // empty list of names.
      if (a.cancel)
        QueuePickByNameChoice(std::nullopt);
      else
        QueuePickByNameChoice(a.names);
      if (!panel->Press(a.control)) return wrongControl("a push button");
      // The names the dialog did not offer were left out of the choice.
      const PickByNameRecord& dialog = LastPickByName();
      for (const std::string& name : dialog.leftOut) {
        // The position makes the note point at the exact entry: with names "a" and "b", leaving
        // out "b" gives k = 1 and a pointer ending in "/names/1".
        const size_t k = std::find(a.names.begin(), a.names.end(), name) - a.names.begin();
        HostNode* node = Scene::Current().Find(name);
        // The order matters: the agent is asked for only once the node is known to exist.
        const std::string why = !node            ? "not a node of the scene"
                                : !node->Agent() ? "not an agent"
                                                 : "not offered by the dialog";
        notes_.push_back(file_ + ": " + Pointer(Pointer(a.where, "names"), k) + ": \"" + name +
                         "\" was left out of the selection: " + why);
      }
      return true;
    }
    case ActionKind::kPress:
      if (!panel->Press(a.control)) return wrongControl("a push button");
      return true;
    case ActionKind::kSpinner:
      // A false result is reported as the wrong kind of control, as for the check box and the
      // colour swatch below.
      if (!panel->SetSpinner(a.control, a.value)) return wrongControl("a spinner or its edit box");
      return true;
    case ActionKind::kCheck:
      if (!panel->SetCheck(a.control, a.on)) return wrongControl("a check box");
      return true;
    case ActionKind::kColor:
      if (!panel->SetColor(a.control, a.colour)) return wrongControl("a colour swatch");
      return true;
    // The kinds that need no panel have already returned from the first switch.
    default:
      return true;
  }
}

}  // namespace hostsim
