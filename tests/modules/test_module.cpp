// A minimal plug-in for the loader's tests. Each variant leaves out or breaks
// one part of the module contract. Every entry call shows a message box
// ("attach N PATH", "detach N PATH") so a test sees the calls, their order,
// the path the module read for itself and whether its static data was fresh.
#include <cstdio>

#include "plugin.h"

#ifndef TEST_MODULE_CLASS_COUNT
#define TEST_MODULE_CLASS_COUNT 2
#endif

namespace {
int attachCount = 0;  // counts attaches of this image: 1 after every fresh load
char description[64];
}  // namespace

#define EXPORT __attribute__((visibility("default")))

extern "C" {

#ifndef TEST_MODULE_NO_DLLMAIN
EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void*) {
  char path[1024];
  // A cut path holds no terminator.
  const DWORD n = GetModuleFileNameA(instance, path, sizeof path);
  if (n == 0 || n >= sizeof path) path[0] = '\0';
  if (reason == DLL_PROCESS_ATTACH) ++attachCount;
  const char* what = reason == DLL_PROCESS_ATTACH   ? "attach"
                     : reason == DLL_PROCESS_DETACH ? "detach"
                                                    : "other";
  char text[1200];
  std::snprintf(text, sizeof text, "%s %d %s", what, attachCount, path);
  MessageBoxA(nullptr, text, "TESTMODULE", MB_OK);
#ifdef TEST_MODULE_REFUSE
  return FALSE;
#else
  return TRUE;
#endif
}
#endif

EXPORT const char* LibDescription() {
  std::snprintf(description, sizeof description, "test module, attach %d", attachCount);
  return description;
}

EXPORT int LibNumberClasses() { return TEST_MODULE_CLASS_COUNT; }

EXPORT ClassDesc* LibClassDesc(int) { return nullptr; }

#ifndef TEST_MODULE_NO_VERSION
EXPORT DWORD LibVersion() { return kPluginApiVersion; }
#endif
}
