/*
 * Lets the host create behaviors and ask for their class name and resource library, leaving the
 * construction itself to the factory given by the module.
 */
#include "class_descriptor.h"

#include "behavior_core.h"
#include "module.h"

BehaviorClassDesc::BehaviorClassDesc(Class_ID classId, const char* internalName, Factory factory)
    : classId_(classId), internalName_(internalName), factory_(factory) {}

// Gives null without a factory as well as when the factory fails to allocate.
Animatable* BehaviorClassDesc::CreateInstance(int /*loading*/) {
  return factory_ ? factory_() : nullptr;
}

const char* BehaviorClassDesc::DisplayClassName() { return GetStringOrEmpty(151); }

HINSTANCE BehaviorClassDesc::ResourceInstance() { return ResourceLibrary(); }
