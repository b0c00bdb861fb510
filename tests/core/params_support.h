// Test-only class descriptor, resource library, owner and parameter lists
// for the parameter-block, class-descriptor and panel tests. The lists have
// the shape the behaviors pass: the formation-like one with pick buttons,
// tables, a spinner on an animatable float, colours and check boxes; the
// pursuit-like one with a gap in its IDs and no dialog procedure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/scene.h"
#include "hostsim/core/undo_stack.h"

namespace paramtest {

// Control IDs of the test dialog.
enum : int {
  // These numbers tie the controls of TestDialog to the p_ui entries of the parameter lists, so
  // both must use the same ones. No parameter names kSelectButton or kRecordButton; a press on
  // them is left to the dialog procedure.
  kSelectButton = 1003,
  kFollowerPick = 1004,
  kRecordButton = 1009,
  kLeaderPick = 1010,
  kScaleEdit = 1026,
  kScaleSpin = 1027,
  kForceCheck = 1030,
  kForceSwatch = 1031,
  kTargetCheck = 1035,
  kTargetSwatch = 1036,
  kFormationCheck = 1037,
  kTargetScaleEdit = 1104,
  kTargetScaleSpin = 1105,
};

// Takes a fixed table of 14 controls and skips the IDs in leaveOut, so that a test can have a
// dialog without a control that a parameter names. TestDialog({kScaleSpin}) gives 13 controls:
// edit 1026 is there, its spinner 1027 is not.
inline hostsim::DialogTemplate TestDialog(const std::vector<int>& leaveOut = {}) {
  const std::vector<std::pair<int, const char*>> controls = {{kSelectButton, "CustButton"},
                                                             {kFollowerPick, "CustButton"},
                                                             {kRecordButton, "PUSHBUTTON"},
                                                             {kLeaderPick, "CustButton"},
                                                             {kScaleEdit, "CustEdit"},
                                                             {kScaleSpin, "SpinnerControl"},
                                                             {kForceCheck, "Button"},
                                                             {kForceSwatch, "ColorSwatch"},
                                                             {kTargetCheck, "Button"},
                                                             {kTargetSwatch, "ColorSwatch"},
                                                             {kFormationCheck, "Button"},
                                                             {kTargetScaleEdit, "CustEdit"},
                                                             {kTargetScaleSpin, "SpinnerControl"},
                                                             {2000, "LTEXT"}};
  hostsim::DialogTemplate d;
  // ResourceLibrary files the template under the same 101, and both parameter lists refer to it by
  // that number.
  d.id = 101;
  d.caption = "Test";
  for (auto [id, kind] : controls) {
    if (std::find(leaveOut.begin(), leaveOut.end(), id) != leaveOut.end()) continue;
    hostsim::DialogControl c;
    c.id = id;
    c.kind = kind;
    c.text = id == kRecordButton ? "Record" : "";
    d.controls.push_back(c);
  }
  return d;
}

// A resource library registered with the host for the life of the object.
class ResourceLibrary {
 public:
  // The module is filled before it is registered, and afterwards this object keeps only the
  // handle. With withDialog false the strings are present but dialog 101 is not, and leaveOut has
  // no effect.
  explicit ResourceLibrary(std::vector<int> leaveOut = {}, bool withDialog = true) {
    auto* m = new hostsim::Module;
    m->isResource = true;
    m->path = "/test/params.str";
    if (withDialog) m->resources.dialogs[101] = TestDialog(leaveOut);
    m->resources.strings[151] = "Test Params";
    m->resources.strings[167] = "Pick a node";
    handle_ = hostsim::RegisterModule(m);
  }
  // Copies of the handle, for instance in TestClassDesc::resources, must not be used after this.
  ~ResourceLibrary() { hostsim::UnregisterModule(handle_); }
  ResourceLibrary(const ResourceLibrary&) = delete;
  ResourceLibrary& operator=(const ResourceLibrary&) = delete;
  HINSTANCE handle() const { return handle_; }

 private:
  HINSTANCE handle_ = nullptr;
};

// Gives fixed answers for a class of the behavior super class. CreateInstance returns null, so a
// test has to make its owner itself.
class TestClassDesc : public ClassDesc2 {
 public:
  // Null until a test assigns a library's handle. ResourceInstance reads it at each call, so a
  // later assignment still takes effect.
  HINSTANCE resources = nullptr;
  int PublicFlag() override { return 1; }
  Animatable* CreateInstance(int) override { return nullptr; }
  const char* DisplayClassName() override { return "Test"; }
  SClass_ID SuperClassIdentifier() override { return BEHAVIOR_SUPER_CLASS_ID; }
  Class_ID ClassIdentifier() override { return Class_ID(0x1234, 0x5678); }
  const char* CategoryName() override { return "Test"; }
  const char* InternalClassName() override { return "TestBehavior"; }
  HINSTANCE ResourceInstance() override { return resources; }
};

// What an owner was told.
struct Received {
  RefMessage message;
  ReferenceTarget* target;
  // -1 when the sender was not a ParameterBlock; 0 could not say so, being a valid ID in both
  // lists.
  ParamID lastChanged;
};

// A maker with one block slot per reference number it is given.
class TestOwner : public ReferenceTarget {
 public:
  static constexpr int kSlots = 2;
  ReferenceTarget* refs[kSlots] = {nullptr, nullptr};
  std::vector<Received> received;
  // Called after each message is recorded, with the block's last changed parameter.
  std::function<void(RefMessage, ParamID)> onMessage;

  // Gives null for an empty slot and for a target of another type. The index is not checked and
  // must be 0 or 1.
  ParameterBlock* Block(int i = 0) { return dynamic_cast<ParameterBlock*>(refs[i]); }
  hostsim::HostParamBlock* HostBlock(int i = 0) {
    return dynamic_cast<hostsim::HostParamBlock*>(refs[i]);
  }
  int RefSlotCount() override { return kSlots; }
  ReferenceTarget* RefAt(int i) override { return i >= 0 && i < kSlots ? refs[i] : nullptr; }
  void StoreRef(int i, ReferenceTarget* t) override {
    if (i >= 0 && i < kSlots) refs[i] = t;
  }
  // Takes the changed parameter and records it before onMessage runs, because the callback may set
  // another parameter and so cause a nested call. The nested message then stands after this one in
  // received.
  RefResult RefChanged(Interval, ReferenceTarget* target, PartID&, RefMessage message) override {
    ParamID last = -1;
    if (auto* b = dynamic_cast<ParameterBlock*>(target)) last = b->LastChangedParam();
    received.push_back({message, target, last});
    if (onMessage) onMessage(message, last);
    return REF_SUCCEED;
  }
  int Count(RefMessage m) const {
    int n = 0;
    for (const Received& r : received) n += r.message == m;
    return n;
  }
};

// Accepts agents only, and counts what it was asked.
class AgentValidator : public ParamValidator {
 public:
  int asked = 0;
  // Refusals are counted too. The conditions run left to right, so a missing node or a node
  // without an object is refused before ClassIdentifier is called.
  BOOL Validate(PB2Value& v) override {
    ++asked;
    return v.node && v.node->ObjectOfNode() &&
           v.node->ObjectOfNode()->ClassIdentifier() == AGENT_CLASS_ID;
  }
};

struct HookCall {
  SceneNode* node;
  ReferenceMaker* owner;
  ParamID id;
  int tabIndex;
  TimeValue t;
};

class RecordingHook : public ParamSetHook {
 public:
  std::vector<HookCall> calls;
  // The value comes by reference and is left as it is, so the hook watches an assignment without
  // changing it.
  void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) override {
    calls.push_back({v.node, owner, id, tabIndex, t});
  }
};

struct ProcCall {
  TimeValue t;
  IParamMap2* map;
  HWND hWnd;
  UINT msg;
  WPARAM wParam;
};

// DeleteThis only counts, so the test keeps ownership of the object and can still read its records
// after the host has released it.
class RecordingProc : public ParamMap2UserDlgProc {
 public:
  std::vector<ProcCall> calls;
  int deleted = 0;
  // What a button press does, given its control number.
  std::function<void(int)> onCommand;
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam,
                  LPARAM) override {
    calls.push_back({t, map, hWnd, msg, wParam});
    // Runs after the call is recorded, so messages caused by the action stand later in calls. The
    // low word is the control number: a wParam of 1009 gives onCommand(1009), the record button.
    if (msg == WM_COMMAND && onCommand) onCommand(LOWORD(wParam));
    return FALSE;
  }
  void DeleteThis() override { ++deleted; }
  int Count(UINT msg) const {
    int n = 0;
    for (const ProcCall& c : calls) n += c.msg == msg;
    return n;
  }
};

// The formation-shaped list: header with auto construct and auto UI, then the
// parameters in the behaviors' order (9 between 3 and 4).
// clang-format off
inline ParamBlockDesc2* MakeFormationLike(ClassDesc2* cd, ParamMap2UserDlgProc* proc,
                                          ParamValidator* validator, ParamSetHook* leaderHook,
                                          ParamSetHook* followerHook) {
  // A parameter ends with its own p_end, and one more p_end closes the list. Position and ID
  // differ: ID 9 is at position 4 and ID 4 at position 5, so one must not be used for the other.
  // IDs 4 to 7 share a name, so only the ID tells them apart. The validator is attached to the
  // follower (3) but not to the leader (1). static_cast<double>(0.001f) passes the float's value,
  // about 0.00100000005, and not the double 0.001.
  return new ParamBlockDesc2(
      0, "{TestFormationParams", 0, cd, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 101, 151, 0, 0, proc,
      0, "name", TYPE_STRING, 0, 2, p_end,
      1, "", TYPE_INODE, 0x2020, 163,
          p_ui, TYPE_PICKNODEBUTTON, kLeaderPick, p_accessor, leaderHook, p_prompt, 167, p_end,
      2, "formationObjects", TYPE_INODE_TAB, 0, P_VARIABLE_SIZE, 161, p_end,
      3, "", TYPE_INODE, 0x2020, 163,
          p_ui, TYPE_PICKNODEBUTTON, kFollowerPick, p_validator, validator,
          p_accessor, followerHook, p_prompt, 167, p_end,
      9, "displayScale", TYPE_FLOAT, 0x21, 201,
          p_default, static_cast<double>(5.0f),
          p_range, static_cast<double>(0.001f), 100000000.0,
          p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, kScaleEdit, kScaleSpin, static_cast<double>(0.1f),
          p_end,
      4, "formationMatrices", TYPE_POINT3_TAB, 0, P_VARIABLE_SIZE, 161, p_end,
      5, "formationMatrices", TYPE_POINT3_TAB, 0, P_VARIABLE_SIZE, 161, p_end,
      6, "formationMatrices", TYPE_POINT3_TAB, 0, P_VARIABLE_SIZE, 161, p_end,
      7, "formationMatrices", TYPE_POINT3_TAB, 0, P_VARIABLE_SIZE, 161, p_end,
      8, "displayFormation", TYPE_BOOL, 0x20, 200,
          p_default, 1, p_ui, TYPE_SINGLECHECKBOX, kFormationCheck, p_end,
      10, "targetColor", TYPE_RGBA, 0x20, 169,
          p_default, Point3(0.0f, 0.0f, 0.5f), p_ui, TYPE_COLORSWATCH, kTargetSwatch, p_end,
      11, "displayTarget", TYPE_BOOL, 0x20, 170,
          p_default, 1, p_ui, TYPE_SINGLECHECKBOX, kTargetCheck, p_end,
      12, "targetScale", TYPE_FLOAT, 0x20, 171,
          p_default, static_cast<double>(5.0f),
          p_range, static_cast<double>(0.001f), 100000.0,
          p_ui, TYPE_SPINNER, EDITTYPE_UNIVERSE, kTargetScaleEdit, kTargetScaleSpin,
          static_cast<double>(0.1f), p_end,
      13, "forceColor", TYPE_RGBA, 0x20, 4,
          p_default, Point3(0.0f, 1.0f, 1.0f), p_ui, TYPE_COLORSWATCH, kForceSwatch, p_end,
      14, "displayForce", TYPE_BOOL, 0x20, 5,
          p_default, 1, p_ui, TYPE_SINGLECHECKBOX, kForceCheck, p_end,
      p_end);
}

// The pursuit-shaped list: IDs 0 and 2 to 7, no dialog procedure, an
// automatically labelled pick button.
inline ParamBlockDesc2* MakePursuitLike(ClassDesc2* cd) {
  // With ID 1 absent, ID 2 is at position 1 and ID 7 at position 6. The cast gives the null
  // procedure the same pointer type that MakeFormationLike passes in this place. The controls
  // named here are also in TestDialog, so one dialog serves both lists.
  return new ParamBlockDesc2(
      0, "{TestPursuitParams", 0, cd, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, 101, 151, 0, 0,
      static_cast<ParamMap2UserDlgProc*>(nullptr),
      0, "name", TYPE_STRING, 0, 2, p_end,
      2, "target", TYPE_INODE, 0x20, 204,
          p_ui, TYPE_PICKNODEBUTTON, kFollowerPick, p_prompt, 167, p_end,
      3, "targetColor", TYPE_RGBA, 0x20, 169,
          p_default, Point3(0.0f, 0.0f, 0.5f), p_ui, TYPE_COLORSWATCH, kTargetSwatch, p_end,
      4, "displayTarget", TYPE_BOOL, 0x20, 170,
          p_default, 1, p_ui, TYPE_SINGLECHECKBOX, kTargetCheck, p_end,
      5, "targetScale", TYPE_FLOAT, 0x20, 171,
          p_default, static_cast<double>(5.0f),
          p_range, static_cast<double>(0.001f), 100000.0,
          p_ui, TYPE_SPINNER, EDITTYPE_UNIVERSE, kTargetScaleEdit, kTargetScaleSpin,
          static_cast<double>(0.1f), p_end,
      6, "forceColor", TYPE_RGBA, 0x20, 4,
          p_default, Point3(0.0f, 1.0f, 1.0f), p_ui, TYPE_COLORSWATCH, kForceSwatch, p_end,
      7, "displayForce", TYPE_BOOL, 0x20, 5,
          p_default, 1, p_ui, TYPE_SINGLECHECKBOX, kForceCheck, p_end,
      p_end);
}
// clang-format on

// Nodes made for one test, deleted with it (if still there).
class Nodes {
 public:
  // Nodes are looked up again by name, in the scene that is current at this moment. For one the
  // test has already deleted, Find gives null and it is skipped, where a kept pointer would
  // dangle.
  ~Nodes() {
    for (const std::string& n : names_)
      if (hostsim::HostNode* node = hostsim::Scene::Current().Find(n))
        hostsim::Scene::Current().DeleteNode(node);
  }
  hostsim::HostNode* Plain(const std::string& name) {
    names_.push_back(name);
    return hostsim::Scene::Current().CreateNode(name);
  }
  hostsim::HostNode* Agent(const std::string& name) {
    names_.push_back(name);
    return hostsim::Scene::Current().CreateAgentNode(name);
  }

 private:
  std::vector<std::string> names_;
};

// Compares addresses only. The target must not be null.
inline bool IsDependent(ReferenceTarget* target, ReferenceMaker* maker) {
  for (int i = 0; i < target->DependentCount(); ++i)
    if (target->DependentAt(i) == maker) return true;
  return false;
}

// True if a single message holds all the parts, in any order. For {"a", "b"} the message "b a"
// matches, but two messages "a" and "b" do not. An empty list of parts matches as soon as there is
// one message.
inline bool AnyMessageContains(const std::vector<std::string>& parts) {
  for (const hostsim::HostMessage& m : hostsim::HostMessages()) {
    bool all = true;
    for (const std::string& p : parts) all = all && m.text.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

}  // namespace paramtest
