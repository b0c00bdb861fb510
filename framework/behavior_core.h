// The behavior object's core, shared by both deliverables: tracking record,
// the one reference (the parameter block), name, sub-animatables, clone,
// panel opening. A deliverable derives from it and supplies the followed
// node, its steering and its class's values.
#pragma once

#include "host.h"
#include "tracking.h"

// The behavior's own fields, in the order that hosts may rely on: the tracking
// record (the base after BaseBehavior), then, in a deliverable built with
// BEHAVIOR_EDITING_FLAG (the formation), isEditing, then paramBlock.
class BehaviorCore : public BaseBehavior, public TrackingRecord {
 public:
#if BEHAVIOR_EDITING_FLAG
  // Nonzero while the behavior's panel is open.
  int isEditing = 0;
#endif
  // The block is the one reference, stored only through StoreRef.
  ParameterBlock* paramBlock = nullptr;

  // Builds the block through the module's descriptor and sets the default
  // name (string `defaultNameId`).
  explicit BehaviorCore(int defaultNameId);
  ~BehaviorCore() override = default;

  // The node that UpdateTracking follows at t, null when none is set.
  virtual SceneNode* TrackedNode(TimeValue t) = 0;
  // A new behavior of the same deliverable, constructed as by the descriptor.
  virtual BehaviorCore* MakeNew() = 0;

  // Behavior interface.
  void SetName(const char* text) override;
  const char* GetName() override;
  void ResetTracking(int reserved) override;
  void UpdateTracking(TimeValue t) override;

  // Host operations.
  void DisplayClassName(CStr& s) override;
  // The module's class identifier, as its descriptor reports it.
  Class_ID ClassIdentifier() override;
  SClass_ID SuperClassIdentifier() override { return BEHAVIOR_SUPER_CLASS_ID; }
  void DestroySelf() override;
  void BeginEditParams(Interface* ip, DWORD flags, Animatable* prev) override;
  void EndEditParams(Interface* ip, DWORD flags, Animatable* next) override;
  int SubAnimCount() override { return 1; }
  Animatable* SubAnimAt(int i) override;
  CStr SubAnimLabel(int i) override;
  int ParamBlockCount() override { return 1; }
  ParameterBlock* ParamBlockAt(int i) override;
  ParameterBlock* ParamBlockWithID(short id) override;
  int RefSlotCount() override { return 1; }
  ReferenceTarget* RefAt(int i) override;
  void StoreRef(int i, ReferenceTarget* target) override;
  ReferenceTarget* Duplicate(RemapDir& remap) override;
};
