// The plug-in loader. The module's instance handle is a registry record, so
// the module's GetModuleFileNameA(instance) reads back the absolute path it
// was opened by, and its resource library is found beside it.
#include "hostsim/core/loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "elf_check.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/win32_host.h"

#ifndef HOSTSIM_BUILD_PLUGIN_DIR
#define HOSTSIM_BUILD_PLUGIN_DIR "plugins"
#endif

namespace hostsim {
namespace {

// What a file that is not a regular file is, in a user's words.
std::string KindOf(const std::filesystem::file_status& status) {
  switch (status.type()) {
    case std::filesystem::file_type::directory:
      return "a folder";
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::socket:
      return "a socket";
    default:
      return "not a file";
  }
}

// More classes than any module could mean; a count beyond it is a broken
// module, not a loop to run.
constexpr int kMaxClasses = 1024;

std::string AbsolutePath(const std::string& path) {
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return abs.lexically_normal().string();
}

std::string DlError() {
  const char* e = dlerror();
  return e ? e : "unknown error";
}

// Closes a module that was opened and registered but not kept.
void Close(HMODULE handle) {
  Module* module = ModuleOf(handle);
  if (!module) return;
  void* dl = module->dl;
  UnregisterModule(handle);
  if (dl) dlclose(dl);
}

}  // namespace

bool LoadPlugin(const std::string& path, Plugin& out, std::string& error) {
  out = Plugin{};
  if (path.empty()) {
    error = "no path given";
    return false;
  }
  std::string abs = AbsolutePath(path);
  std::error_code ec;
  if (!std::filesystem::exists(abs, ec)) {
    std::error_code linkEc;
    if (std::filesystem::is_symlink(abs, linkEc)) {
      std::error_code readEc;
      const std::string target = std::filesystem::read_symlink(abs, readEc).string();
      error = "a symbolic link to a missing file: " + abs + " -> " + target;
    } else {
      error = "no such file: " + abs;
    }
    return false;
  }
  const std::filesystem::file_status status = std::filesystem::status(abs, ec);
  if (!std::filesystem::is_regular_file(status)) {
    error = "not a regular file (" + KindOf(status) + "): " + abs;
    return false;
  }
  // The system loader maps the file as its headers say and faults on a file
  // cut short; such a file is refused here instead.
  std::string malformed;
  if (!CheckElfImage(abs, malformed)) {
    error = "not a loadable module: " + malformed;
    return false;
  }
  ClearLibraryFailure();
  dlerror();
  // Local symbols keep two plug-ins' copies of the framework apart; no
  // RTLD_NODELETE, so closing really unloads and a reload starts fresh.
  void* dl = dlopen(abs.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    error = "not a loadable module: " + DlError();
    return false;
  }
  auto* record = new Module();
  record->dl = dl;
  record->path = abs;
  HMODULE handle = RegisterModule(record);

  auto dllMain = reinterpret_cast<DllMainFn>(dlsym(dl, "DllMain"));
  if (!dllMain) {
    Close(handle);
    error = "no DllMain export";
    return false;
  }
  if (!dllMain(handle, DLL_PROCESS_ATTACH, nullptr)) {
    // A resource library that is there but broken is why, more often than not.
    const std::string library = LibraryFailure();
    dllMain(handle, DLL_PROCESS_DETACH, nullptr);
    Close(handle);
    error = "refused to load: its DllMain returned FALSE when attached";
    if (!library.empty()) error += " (resource library " + library + ")";
    return false;
  }

  auto refuse = [&](const std::string& why) {
    dllMain(handle, DLL_PROCESS_DETACH, nullptr);
    Close(handle);
    error = why;
    return false;
  };
  auto description = reinterpret_cast<LibDescriptionFn>(dlsym(dl, "LibDescription"));
  if (!description) return refuse("no LibDescription export");
  auto numberClasses = reinterpret_cast<LibNumberClassesFn>(dlsym(dl, "LibNumberClasses"));
  if (!numberClasses) return refuse("no LibNumberClasses export");
  auto classDesc = reinterpret_cast<LibClassDescFn>(dlsym(dl, "LibClassDesc"));
  if (!classDesc) return refuse("no LibClassDesc export");
  auto version = reinterpret_cast<LibVersionFn>(dlsym(dl, "LibVersion"));
  if (!version) return refuse("no LibVersion export");

  const char* text = description();
  out.description = text ? text : "";
  out.classCount = numberClasses();
  if (out.classCount < 0 || out.classCount > kMaxClasses)
    return refuse("LibNumberClasses returned " + std::to_string(out.classCount) +
                  ", expected 0 to " + std::to_string(kMaxClasses));
  for (int i = 0; i < out.classCount; ++i)
    if (ClassDesc* cd = classDesc(i)) out.classes.push_back(cd);
  out.version = version();
  out.path = abs;
  out.handle = handle;
  out.dllMain = dllMain;
  error.clear();
  return true;
}

void UnloadPlugin(Plugin& plugin) {
  if (!plugin.handle) return;
  if (plugin.dllMain && ModuleOf(plugin.handle))
    plugin.dllMain(plugin.handle, DLL_PROCESS_DETACH, nullptr);
  Close(plugin.handle);
  // The descriptors lived in the module's memory.
  plugin.handle = nullptr;
  plugin.dllMain = nullptr;
  plugin.classes.clear();
}

std::vector<std::string> FindPlugins(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".dlo") != 0) continue;
    // Every entry by that name is listed, whatever it is (a dangling link, a
    // folder, a FIFO, a link to a device), so that it is reported rather than
    // passed over; loading refuses what is not a regular file.
    found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string DefaultPluginFolder() { return HOSTSIM_BUILD_PLUGIN_DIR; }

}  // namespace hostsim
