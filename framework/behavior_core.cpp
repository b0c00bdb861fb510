/*
 * Holds what a behavior needs whatever its steering: its name, its one parameter block, its panel,
 * its copying and its tracking updates. The block is requested from the module's descriptor during
 * construction and arrives through StoreRef; the sub-animatable, block and reference queries for
 * index 0 then all give that same pointer. The name is kept in the block as parameter 0, so it is
 * copied along with it.
 */
#include "behavior_core.h"

#include "module.h"
#include "param_read.h"

BehaviorCore::BehaviorCore(int defaultNameId) {
  // The host builds the block and hands it back through StoreRef(0, ...).
  TheClassDesc()->MakeAutoParamBlocks(this);
  // This must follow the block's creation, because SetName does nothing while paramBlock is null.
  SetName(GetStringOrEmpty(defaultNameId));
}

void BehaviorCore::SetName(const char* text) {
  if (paramBlock) paramBlock->WriteValue(0, 0, text ? text : "", 0);
}

const char* BehaviorCore::GetName() { return ReadParam<const char*>(paramBlock, 0, 0, ""); }

// Only the time is reset; the recorded direction and speed keep their last values until the next
// update.
void BehaviorCore::ResetTracking(int /*reserved*/) { trackTime = TIME_NegInfinity; }

// The derived class chooses the node, which may be null. Steering reads trackDir and trackSpeed
// from this record, so the update has to come before it in a step.
void BehaviorCore::UpdateTracking(TimeValue t) { UpdateTrackingRecord(*this, TrackedNode(t), t); }

void BehaviorCore::DisplayClassName(CStr& s) { s = GetStringOrEmpty(151); }

Class_ID BehaviorCore::ClassIdentifier() { return TheClassDesc()->ClassIdentifier(); }

// The object must come from new, as the factory and MakeNew provide, and must not be used
// afterwards.
void BehaviorCore::DestroySelf() { delete this; }

void BehaviorCore::BeginEditParams(Interface* ip, DWORD flags, Animatable* prev) {
  TheClassDesc()->BeginEditParams(ip, this, flags, prev);
}

void BehaviorCore::EndEditParams(Interface* ip, DWORD flags, Animatable* next) {
  TheClassDesc()->EndEditParams(ip, this, flags, next);
}

Animatable* BehaviorCore::SubAnimAt(int i) { return i == 0 ? paramBlock : nullptr; }

CStr BehaviorCore::SubAnimLabel(int i) { return CStr(i == 0 ? GetStringOrEmpty(8) : ""); }

ParameterBlock* BehaviorCore::ParamBlockAt(int i) { return i == 0 ? paramBlock : nullptr; }

ParameterBlock* BehaviorCore::ParamBlockWithID(short id) {
  // Both sides are compared as unsigned 16-bit values, so an id of -1 matches a block whose
  // identifier is 65535.
  if (paramBlock && static_cast<WORD>(paramBlock->BlockID()) == static_cast<WORD>(id)) {
    return paramBlock;
  }
  return nullptr;
}

ReferenceTarget* BehaviorCore::RefAt(int i) { return i == 0 ? paramBlock : nullptr; }

// A null target, or one that is not a parameter block, leaves paramBlock null, which is why other
// methods test it.
void BehaviorCore::StoreRef(int i, ReferenceTarget* target) {
  // Slot 0 only ever holds the block; anything else there would be a host fault.
  if (i == 0) paramBlock = dynamic_cast<ParameterBlock*>(target);
}

ReferenceTarget* BehaviorCore::Duplicate(RemapDir& remap) {
  BehaviorCore* copy = MakeNew();
  if (!copy) return nullptr;
  if (paramBlock) {
    // The clone replaces the copy's fresh block, which is deleted.
    copy->ReplaceReference(0, paramBlock->CloneBlock(remap), TRUE);
  }
  // If the source has no block, the copy keeps the fresh one it was built with.
  return copy;
}
