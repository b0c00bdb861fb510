// What a plug-in module exports, under these plain names, and nothing else.
// The host opens the module, calls DllMain with DLL_PROCESS_ATTACH (a FALSE
// result refuses the load), then asks the four functions. At unload it calls
// DllMain with DLL_PROCESS_DETACH and closes the module.
#pragma once

#include "classdesc.h"
#include "win32.h"

constexpr DWORD kPluginApiVersion = 0x0FA00800;  // high 16 bits 4000, low 0x0800

extern "C" {
// host -> plug-in, at load (DLL_PROCESS_ATTACH), at unload (DLL_PROCESS_DETACH) and on thread
// attach and detach; `instance` is the host's handle of the module, owned by the host
using DllMainFn = BOOL (*)(HINSTANCE instance, DWORD reason, void* reserved);
// host -> plug-in, at load; the module owns the text: copy it at once
using LibDescriptionFn = const char* (*)();
// host -> plug-in, at load [Limit: >= 0]
using LibNumberClassesFn = int (*)();
// host -> plug-in, at load, for i in 0..LibNumberClasses() - 1; the module owns the descriptor,
// which the host keeps using until unload
using LibClassDescFn = ClassDesc* (*)(int i);
// host -> plug-in, at load; kPluginApiVersion
using LibVersionFn = DWORD (*)();
}
