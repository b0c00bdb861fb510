// The formation module: its values for the shared entry point, its static
// objects (built in this order: descriptor, panel callbacks, parameter
// description, which registers with the descriptor and names the callbacks),
// the behavior's life and its parameter getters.
#include <new>

#include "behavior_core.h"
#include "class_descriptor.h"
#include "formation_behavior.h"
#include "formation_panel.h"
#include "host.h"
#include "module.h"
#include "param_read.h"

const ModuleValues kModuleValues = {
    "formation.str",
    "Vorn Formation Behavior Plugin failed to load due to missing resource file formation.str"};

namespace {

// An allocation failure gives null rather than an exception, and the descriptor's CreateInstance
// hands that null on to its caller.
BehaviorCore* NewFormationBehavior() { return new (std::nothrow) FormationBehavior; }

// Statics of one source file are constructed in the order they are defined, so this must stay
// above formationParamBlockDesc, which is given its address.
BehaviorClassDesc formationClassDesc(FORMATION_CLASS_ID, "FormationBehavior",
                                     &NewFormationBehavior);

}  // namespace

// The shared core reaches the module's descriptor only through this function, so it can build
// blocks and open panels without knowing the formation's types. The object is static, so callers
// must not free it.
ClassDesc2* TheClassDesc() { return &formationClassDesc; }

// The block description below keeps this object, the validator and the two set hooks by address,
// so they stay static. followerNamePick is not part of it: SelectFollowersByName passes that one
// to the dialog.
FormationDlgProc formationDlgProc;
AgentOnlyPickValidator AgentOnlyValidator;
FollowerPickHook FollowerSetHook;
LeaderPickHook LeaderSetHook;
FollowerNamePickCallback followerNamePick;

// Every float of the list travels as a double, every colour as a Point3.
// clang-format off
ParamBlockDesc2 formationParamBlockDesc(
    0, "{FormationBehaviorParams", 0, &formationClassDesc, P_AUTO_UI | P_AUTO_CONSTRUCT,
    // reference number; dialog template, title string, flag mask, roll-up flags, procedure
    0, 101, 151, 0, 0, static_cast<ParamMap2UserDlgProc*>(&formationDlgProc),

    kNameParam, "name", TYPE_STRING, 0, 2, p_end,

    kLeaderParam, "", TYPE_INODE, P_NO_AUTO_LABELS | P_RESET_DEFAULT, 163,
        p_ui, TYPE_PICKNODEBUTTON, kLeaderPickButton,
        p_accessor, static_cast<ParamSetHook*>(&LeaderSetHook),
        p_prompt, 167,
        p_end,

    kFollowersParam, "formationObjects", TYPE_INODE_TAB, 0, P_VARIABLE_SIZE, 161, p_end,

    kFollowerPickParam, "", TYPE_INODE, P_NO_AUTO_LABELS | P_RESET_DEFAULT, 163,
        p_ui, TYPE_PICKNODEBUTTON, kFollowerPickButton,
        p_validator, static_cast<ParamValidator*>(&AgentOnlyValidator),
        p_accessor, static_cast<ParamSetHook*>(&FollowerSetHook),
        p_prompt, 167,
        p_end,

    kDisplayScaleParam, "displayScale", TYPE_FLOAT, P_RESET_DEFAULT | P_ANIMATABLE, 201,
        p_default, 5.0,
        p_range, static_cast<double>(0.001f), 100000000.0,
        p_ui, TYPE_SPINNER, EDITTYPE_FLOAT, 1026, 1027, static_cast<double>(0.1f),
        p_end,

    kOffsetRowParam0, "formationMatrices", TYPE_POINT3_TAB, 0, P_VARIABLE_SIZE, 161, p_end,
    kOffsetRowParam0 + 1, "formationMatrices", TYPE_POINT3_TAB, 0, P_VARIABLE_SIZE, 161, p_end,
    kOffsetRowParam0 + 2, "formationMatrices", TYPE_POINT3_TAB, 0, P_VARIABLE_SIZE, 161, p_end,
    kOffsetRowParam3, "formationMatrices", TYPE_POINT3_TAB, 0, P_VARIABLE_SIZE, 161, p_end,

    kDisplayFormationParam, "displayFormation", TYPE_BOOL, P_RESET_DEFAULT, 200,
        p_default, 1,
        p_ui, TYPE_SINGLECHECKBOX, 1037,
        p_end,

    kTargetColorParam, "targetColor", TYPE_RGBA, P_RESET_DEFAULT, 169,
        p_default, Point3(0.0f, 0.0f, 0.5f),
        p_ui, TYPE_COLORSWATCH, 1036,
        p_end,

    kDisplayTargetParam, "displayTarget", TYPE_BOOL, P_RESET_DEFAULT, 170,
        p_default, 1,
        p_ui, TYPE_SINGLECHECKBOX, 1035,
        p_end,

    kTargetScaleParam, "targetScale", TYPE_FLOAT, P_RESET_DEFAULT, 171,
        p_default, 5.0,
        p_range, static_cast<double>(0.001f), 100000.0,
        p_ui, TYPE_SPINNER, EDITTYPE_UNIVERSE, 1104, 1105, static_cast<double>(0.1f),
        p_end,

    kForceColorParam, "forceColor", TYPE_RGBA, P_RESET_DEFAULT, 4,
        p_default, Point3(0.0f, 1.0f, 1.0f),
        p_ui, TYPE_COLORSWATCH, 1031,
        p_end,

    kDisplayForceParam, "displayForce", TYPE_BOOL, P_RESET_DEFAULT, 5,
        p_default, 1,
        p_ui, TYPE_SINGLECHECKBOX, 1030,
        p_end,

    p_end);
// clang-format on

namespace {

// Frees the select-by-name table when the module leaves memory.
struct PickTableRelease {
  // The table is shared by the whole module and stays allocated between uses of the dialog, so no
  // single behavior's destructor may free it.
  ~PickTableRelease() { zfree(reinterpret_cast<void**>(&followerPickTable)); }
} pickTableRelease;

}  // namespace

// While the base constructor runs, this class's overrides are not yet in effect, so the StoreRef
// that receives the new block is the core's own. paramBlock is therefore already set when this
// body starts, or null if no block was built.
FormationBehavior::FormationBehavior() : BehaviorCore(198) {
  if (paramBlock) {
    paramBlock->ClearTable(kFollowersParam);
    paramBlock->ClearTable(kOffsetRowParam0);
  }
  // The callback works on the module's shared icon list and needs no behavior, hence the null
  // parameter. It returns at once while no panel has made the list.
  RegisterNotification(ReloadPickIcon, nullptr, NOTIFY_COLOR_CHANGE);
}

FormationBehavior::~FormationBehavior() {
  // The three arguments must match those of the constructor's registration, or the callback would
  // stay registered after the behavior is gone.
  UnRegisterNotification(ReloadPickIcon, nullptr, NOTIFY_COLOR_CHANGE);
}

// Duplicate calls this for its copy, which arrives with a block of its own and the default name.
BehaviorCore* FormationBehavior::MakeNew() { return new (std::nothrow) FormationBehavior; }

// The flag is set before the panel is built and cleared before it is torn
// down, so that the panel's start sees it and its end writes nothing.
void FormationBehavior::BeginEditParams(Interface* ip, DWORD flags, Animatable* prev) {
  // InitPanel fills both labels through functions that return early while this is 0, so setting it
  // later would leave them unfilled when the panel opens.
  isEditing = 1;
  BehaviorCore::BeginEditParams(ip, flags, prev);
}

void FormationBehavior::EndEditParams(Interface* ip, DWORD flags, Animatable* next) {
  // From here on a pick hook that still fires finds the flag cleared and leaves the panel's text
  // alone.
  isEditing = 0;
  BehaviorCore::EndEditParams(ip, flags, next);
}

SceneNode* FormationBehavior::GetLeader(TimeValue t) {
  return ReadParam<SceneNode*>(paramBlock, kLeaderParam, t, nullptr);
}

SceneNode* FormationBehavior::GetFollower(TimeValue t, int i) {
  // With three followers, indexes 0 to 2 reach the table, while -1 and 3 give null. The count is
  // read from the block, so paramBlock must be set for an index of 0 or more.
  if (i < 0 || i >= FollowerCount()) return nullptr;
  return ReadParam<SceneNode*>(paramBlock, kFollowersParam, t, nullptr, i);
}

int FormationBehavior::FollowerCount() { return paramBlock->TableCount(kFollowersParam); }

// This can differ from FollowerCount: choosing three followers by name clears the row tables, so
// the list then has 3 entries and this gives 0. It speaks for the first row table only; HasOffset
// answers for all four.
int FormationBehavior::OffsetRowCount() { return paramBlock->TableCount(kOffsetRowParam0); }

int FormationBehavior::GetDisplayFormation(TimeValue t) {
  return ReadParam<int>(paramBlock, kDisplayFormationParam, t, 0);
}

// This is the one parameter of the block declared P_ANIMATABLE, so its value may change with t.
float FormationBehavior::GetDisplayScale(TimeValue t) {
  return ReadParam<float>(paramBlock, kDisplayScaleParam, t, 0.0f);
}

Point3 FormationBehavior::GetTargetColor(TimeValue t) {
  return ReadParam<Point3>(paramBlock, kTargetColorParam, t, Point3());
}

// ComputeSteering asks this only when its display argument is nonzero and the agent can draw; the
// goal sphere then takes GetTargetColor.
int FormationBehavior::GetDisplayTarget(TimeValue t) {
  return ReadParam<int>(paramBlock, kDisplayTargetParam, t, 0);
}

Point3 FormationBehavior::GetForceColor(TimeValue t) {
  return ReadParam<Point3>(paramBlock, kForceColorParam, t, Point3());
}

// Decides whether ComputeSteering draws the force as a vector from the agent's position. With a
// unit direction, a speed limit of 10 and a weight of 0.5, that vector is 5 units long.
int FormationBehavior::GetDisplayForce(TimeValue t) {
  return ReadParam<int>(paramBlock, kDisplayForceParam, t, 0);
}
