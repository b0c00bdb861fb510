// Module handles: every HMODULE that the stand-in hands out points at one of
// these records, for plug-ins and resource libraries alike.
#pragma once

#include <string>

#include "host/win32.h"
#include "hostsim/core/resource.h"

namespace hostsim {

struct Module {
  void* dl = nullptr;   // dlopen handle
  std::string path;     // absolute path it was opened by
  bool isResource = false;
  ResourceData resources;  // for resource libraries
};

// The record behind a handle, or null when the handle is not one of ours.
Module* ModuleOf(HMODULE handle);
HMODULE RegisterModule(Module* module);  // takes ownership
void UnregisterModule(HMODULE handle);   // deletes the record
// The resources of a resource-library handle, or null.
const ResourceData* ResourcesOf(HINSTANCE handle);
// Open handles, for leak checks.
int OpenModuleCount();

}  // namespace hostsim
