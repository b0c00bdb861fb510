// The module's entry and strings, shared by both behavior plug-ins. Each
// deliverable supplies its own values (kModuleValues, TheClassDesc); the
// code is the same.
#pragma once

#include "host.h"

struct ModuleValues {
  const char* resourceFile;    // the resource library beside the module, e.g. "formation.str"
  const char* missingMessage;  // shown when it cannot be loaded
};

// Defined by the deliverable.
extern const ModuleValues kModuleValues;
ClassDesc2* TheClassDesc();

// The loaded resource library, or null before loading, after a failed load
// and after unloading.
HINSTANCE ResourceLibrary();
// Text `id` of the resource library in one static buffer, cut to 255
// characters; null when no library is loaded or it lacks the string. The
// next call overwrites the buffer.
const char* GetString(int id);
// GetString, or the empty text where that is null.
inline const char* GetStringOrEmpty(int id) {
  const char* s = GetString(id);
  return s ? s : "";
}

// The module's exports, under their plain names. On Windows the module
// definition file names them; elsewhere everything else is hidden.
#if defined(_WIN32)
#define MODULE_EXPORT
#else
#define MODULE_EXPORT __attribute__((visibility("default")))
#endif
extern "C" {
MODULE_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved);
MODULE_EXPORT const char* LibDescription();
MODULE_EXPORT int LibNumberClasses();
MODULE_EXPORT ClassDesc* LibClassDesc(int i);
MODULE_EXPORT DWORD LibVersion();
}
