// What a plug-in module exports, under these plain names, and nothing else.
// The host opens the module, calls DllMain with DLL_PROCESS_ATTACH (a FALSE
// result refuses the load), then asks the four functions. At unload it calls
// DllMain with DLL_PROCESS_DETACH and closes the module.
#pragma once

#include "classdesc.h"
#include "win32.h"

constexpr DWORD kPluginApiVersion = 0x0FA00800;  // high 16 bits 4000, low 0x0800

extern "C" {
using DllMainFn = BOOL (*)(HINSTANCE instance, DWORD reason, void* reserved);
using LibDescriptionFn = const char* (*)();
using LibNumberClassesFn = int (*)();
using LibClassDescFn = ClassDesc* (*)(int i);
using LibVersionFn = DWORD (*)();
}
