// The kernel, user and common-controls calls of the plug-ins, over POSIX:
// modules are dlopen handles behind registry records, message boxes go to the
// host's message sink.
#include "win32.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "elf_check.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/resource.h"
#include "hostsim/core/win32_host.h"

namespace hostsim {
namespace {

UINT errorMode = 0;
int commonControlsCalls = 0;
std::string libraryFailure;

// A resource library holds a few kilobytes; anything near this is not one.
constexpr unsigned long kMaxResourceBlob = 64ul << 20;

std::string ExecutablePath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Both separators are accepted; the file system wants '/'.
std::string AbsolutePath(const char* path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return p;
  return abs.lexically_normal().string();
}

}  // namespace

int InitCommonControlsCalls() { return commonControlsCalls; }
UINT CurrentErrorMode() { return errorMode; }
const std::string& LibraryFailure() { return libraryFailure; }
void ClearLibraryFailure() { libraryFailure.clear(); }

}  // namespace hostsim

using hostsim::Module;

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::string path;
  if (!module) {
    // Win32: a null handle names the process's executable.
    path = hostsim::ExecutablePath();
    if (path.empty()) return 0;
  } else {
    Module* record = hostsim::ModuleOf(module);
    if (!record) return 0;
    path = record->path;
  }
  if (path.size() < size) {
    std::memcpy(buffer, path.data(), path.size());
    buffer[path.size()] = '\0';
    return static_cast<DWORD>(path.size());
  }
  // Cut: the first size characters and no terminator, as Wine does (and
  // Windows XP; later Windows ends the cut at size - 1 with one). Returning
  // size tells the caller that the path did not fit.
  std::memcpy(buffer, path.data(), size);
  return size;
}

UINT SetErrorMode(UINT mode) {
  UINT previous = hostsim::errorMode;
  hostsim::errorMode = mode;
  return previous;
}

HMODULE LoadLibraryExA(const char* path, void* reserved, DWORD /*flags*/) {
  if (!path || !*path || reserved) return nullptr;
  std::string abs = hostsim::AbsolutePath(path);
  std::error_code ec;
  if (!std::filesystem::exists(abs, ec)) return nullptr;
  // A library cut short would fault inside dlopen; refuse it first.
  std::string malformed;
  if (!hostsim::CheckElfImage(abs, malformed)) {
    hostsim::libraryFailure = abs + ": " + malformed;
    return nullptr;
  }
  void* dl = dlopen(abs.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* why = dlerror();  // the caller reports; leave no pending error behind
    hostsim::libraryFailure = abs + ": " + (why ? why : "not a loadable library");
    return nullptr;
  }
  auto* blob = static_cast<const unsigned char*>(dlsym(dl, hostsim::kResourceBlobSymbol));
  auto* size = static_cast<const unsigned long*>(dlsym(dl, hostsim::kResourceSizeSymbol));
  auto* record = new Module();
  if (!blob || !size || *size > hostsim::kMaxResourceBlob ||
      !hostsim::DeserializeResource(blob, *size, record->resources)) {
    delete record;
    hostsim::libraryFailure = abs + ": no resource data of the stand-in's form";
    dlerror();
    dlclose(dl);
    return nullptr;
  }
  record->dl = dl;
  record->path = abs;
  record->isResource = true;
  return hostsim::RegisterModule(record);
}

BOOL FreeLibrary(HMODULE module) {
  Module* record = hostsim::ModuleOf(module);
  // Plug-ins are closed by the loader, which also detaches them; closing one
  // here would pull its code out from under its own frames.
  if (!record || !record->isResource) return FALSE;
  void* dl = record->dl;
  hostsim::UnregisterModule(module);
  if (dl) dlclose(dl);
  return TRUE;
}

int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  buffer[0] = '\0';
  const hostsim::ResourceData* resources = hostsim::ResourcesOf(instance);
  if (!resources) return 0;
  // String ids are 16 bits: Win32 reads only the low word of the argument.
  auto it = resources->strings.find(id & 0xffffu);
  if (it == resources->strings.end()) return 0;
  std::size_t n = std::min(it->second.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(buffer, it->second.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int MessageBoxA(HWND /*owner*/, const char* text, const char* caption, UINT type) {
  hostsim::PostHostMessage(text ? text : "", caption ? caption : "", type);
  return 1;  // IDOK: the only button the plug-ins show
}

void InitCommonControls() { ++hostsim::commonControlsCalls; }
