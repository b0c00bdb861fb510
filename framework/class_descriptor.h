// The behavior class descriptor, one per module: the class's identity, and
// the factory of its behaviors. Everything about parameter blocks and panels
// is the host's ClassDesc2.
#pragma once

#include "host.h"

class BehaviorCore;

class BehaviorClassDesc : public ClassDesc2 {
 public:
  // Makes a new behavior, or null when it cannot be allocated.
  using Factory = BehaviorCore* (*)();

  BehaviorClassDesc(Class_ID classId, const char* internalName, Factory factory);

  int PublicFlag() override { return 1; }
  Animatable* CreateInstance(int loading = FALSE) override;
  // GetString(151), or the empty text when the library lacks it.
  const char* DisplayClassName() override;
  SClass_ID SuperClassIdentifier() override { return BEHAVIOR_SUPER_CLASS_ID; }
  Class_ID ClassIdentifier() override { return classId_; }
  const char* CategoryName() override { return "VornBehavior"; }
  void ResetClassParams(int) override {}
  const char* InternalClassName() override { return internalName_; }
  // The resource library: the host reads the panel and names from it.
  HINSTANCE ResourceInstance() override;

 private:
  Class_ID classId_;
  const char* internalName_;
  Factory factory_;
};
