// Defaults of the agent simulation's interfaces: what a behavior that does
// not override an operation answers.
#include "agent.h"

AgentInterface::~AgentInterface() = default;

SClass_ID BaseBehavior::SuperClassIdentifier() { return BEHAVIOR_SUPER_CLASS_ID; }

void BaseBehavior::SetName(const char*) {}

// The default SetName() above drops the name, so this stays empty text whatever was set; it is
// never null.
const char* BaseBehavior::GetName() { return ""; }

int BaseBehavior::ComputeSteering(SceneNode*, TimeValue, int, int, float, SteeringRequest*) {
  return 0;
}

int BaseBehavior::BehaviorKind() { return 0; }

void BaseBehavior::SetStepOptions(DWORD, DWORD, DWORD, DWORD) {}

int BaseBehavior::DrawHelpers(TimeValue, ViewExp*) { return 0; }

void BaseBehavior::GetHelpersBox(TimeValue, int, Box3&) {}

void BaseBehavior::SetDisplayRange(DWORD, DWORD) {}

void BaseBehavior::ResetTracking(int) {}

void BaseBehavior::UpdateTracking(TimeValue) {}

int BaseBehavior::PerceptionKind() { return 0; }

// Follows PerceptionKind(): kinds 1 and 2 answer 0, any other value answers 1. The default kind 0
// therefore gives 1, even though the default ComputeOrientation() below only returns 0. A behavior
// that changes its kind to 2 changes this answer too, unless it overrides both.
int BaseBehavior::WantsOrientation() {
  int kind = PerceptionKind();
  return kind == 1 || kind == 2 ? 0 : 1;
}

int BaseBehavior::ComputeOrientation(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) { return 0; }

int BaseBehavior::ComputeConstraint(DWORD, DWORD, DWORD, DWORD) { return 0; }
