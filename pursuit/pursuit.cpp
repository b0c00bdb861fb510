// The pursuit module's values, its descriptor and its parameter description.
// Both are built here, in this order: the description registers with the
// descriptor as it is constructed.
#include <new>

#include "module.h"
#include "param_read.h"
#include "pursuit_behavior.h"

const ModuleValues kModuleValues = {
    "pursuit.str",
    "Vorn Pursuit Behavior Plugin failed to load due to missing resource file pursuit.str",
};

namespace {

BehaviorCore* NewPursuitBehavior() { return new (std::nothrow) PursuitBehavior(); }

}  // namespace

BehaviorClassDesc pursuitClassDesc(PURSUIT_CLASS_ID, "PursuitBehavior", NewPursuitBehavior);

ClassDesc2* TheClassDesc() { return &pursuitClassDesc; }

// One parameter per paragraph.
// clang-format off
ParamBlockDesc2 pursuitParamBlockDesc(
    // Block 0, built for every behavior at reference 0, with the panel of dialog 101.
    0, "{PursuitBehaviorParams", 0, &pursuitClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI,
    0,                                                     // reference number
    101, 151, 0, 0, static_cast<ParamMap2UserDlgProc*>(nullptr),

    kNameParam, "name", TYPE_STRING, 0, 2,
    p_end,

    // Any node may be picked, the pursuer's own included.
    kTargetParam, "target", TYPE_INODE, P_RESET_DEFAULT, 204,
    p_ui, TYPE_PICKNODEBUTTON, 1004,
    p_prompt, 167,
    p_end,

    kTargetColorParam, "targetColor", TYPE_RGBA, P_RESET_DEFAULT, 169,
    p_default, Point3(0.0f, 0.0f, 0.5f),
    p_ui, TYPE_COLORSWATCH, 1036,
    p_end,

    kDisplayTargetParam, "displayTarget", TYPE_BOOL, P_RESET_DEFAULT, 170,
    p_default, 1,
    p_ui, TYPE_SINGLECHECKBOX, 1035,
    p_end,

    // The intercept sphere's radius, world units.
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

PursuitBehavior::PursuitBehavior() : BehaviorCore(205) {}

BehaviorCore* PursuitBehavior::MakeNew() { return NewPursuitBehavior(); }

SceneNode* PursuitBehavior::GetTarget(TimeValue t) {
  return ReadParam<SceneNode*>(paramBlock, kTargetParam, t, nullptr);
}

Point3 PursuitBehavior::GetTargetColor(TimeValue t) {
  return ReadParam<Point3>(paramBlock, kTargetColorParam, t, Point3());
}

int PursuitBehavior::GetDisplayTarget(TimeValue t) {
  return ReadParam<int>(paramBlock, kDisplayTargetParam, t, 0);
}

Point3 PursuitBehavior::GetForceColor(TimeValue t) {
  return ReadParam<Point3>(paramBlock, kForceColorParam, t, Point3());
}

int PursuitBehavior::GetDisplayForce(TimeValue t) {
  return ReadParam<int>(paramBlock, kDisplayForceParam, t, 0);
}

RefResult PursuitBehavior::RefChanged(Interval /*changeInt*/, ReferenceTarget* /*target*/,
                                      PartID& /*partID*/, RefMessage message) {
  // An open panel shows the block's present values.
  if (message == REFMSG_CHANGE) pursuitClassDesc.InvalidateUI(&pursuitParamBlockDesc);
  return REF_SUCCEED;
}
