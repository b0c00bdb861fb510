// Module handles: every HMODULE that the stand-in hands out points at one of
// these records, for plug-ins and resource libraries alike.
#pragma once

#include <string>

#include "hostsim/core/api.h"
#include "hostsim/core/resource.h"
#include "win32.h"

namespace hostsim {

struct Module {
  void* dl = nullptr;  // dlopen handle
  std::string path;    // absolute path it was opened by
  bool isResource = false;
  ResourceData resources;  // for resource libraries
};

// The record behind a handle, or null when the handle is not one of ours.
HOSTSIM_CORE_API Module* ModuleOf(HMODULE handle);
HOSTSIM_CORE_API HMODULE RegisterModule(Module* module);  // takes ownership
HOSTSIM_CORE_API void UnregisterModule(HMODULE handle);   // deletes the record
// The resources of a resource-library handle, or null.
HOSTSIM_CORE_API const ResourceData* ResourcesOf(HINSTANCE handle);
// Open handles, for leak checks.
HOSTSIM_CORE_API int OpenModuleCount();

}  // namespace hostsim
