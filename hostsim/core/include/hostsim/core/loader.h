// The plug-in loader, as the host does it: open by absolute path with local
// symbols, DllMain(DLL_PROCESS_ATTACH) (FALSE refuses the load, after a
// DLL_PROCESS_DETACH call and closing), then the four exports by plain name.
// Unloading calls DLL_PROCESS_DETACH, then closes the library, so that a new
// load starts from fresh static data.
#pragma once

#include <string>
#include <vector>

#include "classdesc.h"
#include "hostsim/core/api.h"
#include "plugin.h"

namespace hostsim {

struct Plugin {
  std::string path;
  HMODULE handle = nullptr;
  DllMainFn dllMain = nullptr;
  std::string description;
  int classCount = 0;
  DWORD version = 0;
  std::vector<ClassDesc*> classes;
};

// Loads the plug-in at `path` (made absolute). On failure returns false and
// sets `error` to why; messages the module showed are in the message sink.
HOSTSIM_CORE_API bool LoadPlugin(const std::string& path, Plugin& out, std::string& error);
HOSTSIM_CORE_API void UnloadPlugin(Plugin& plugin);
// Every ".dlo" in `folder`, sorted by name.
HOSTSIM_CORE_API std::vector<std::string> FindPlugins(const std::string& folder);
// The folder the build puts plug-ins in, beside the host library.
HOSTSIM_CORE_API std::string DefaultPluginFolder();

}  // namespace hostsim
