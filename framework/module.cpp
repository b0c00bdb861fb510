// Module entry, exports and resource strings. The code is the same in both
// plug-ins; each supplies its resource file name and missing-resource text.
#include "module.h"

#include <cstring>
#include <vector>

namespace {

// One set per loaded image of the module; the host's thread only.
int commonControlsReady = 0;
HINSTANCE resourceLibrary = nullptr;
int resourceLoaded = 0;      // stays set after the library is freed
int resourceLoadFailed = 0;  // final for this image: no second attempt, no second message
char stringBuffer[256];

constexpr DWORD kPathBufferSize = 260;
// What GetModuleFileNameA may write: a result of this size means the path was cut.
constexpr DWORD kModulePathLimit = 257;
// The longest path the system hands out, terminator included.
constexpr DWORD kLongestPath = 32768;

// Builds "<module folder><resource file>" into `out` (kPathBufferSize chars).
// False when the module path cannot be had whole or the result does not fit.
bool ResourcePath(HINSTANCE instance, char* out) {
  char shortPath[kPathBufferSize];
  char* modulePath = shortPath;
  DWORD n = GetModuleFileNameA(instance, shortPath, kModulePathLimit);
  std::vector<char> longPath;
  if (n >= kModulePathLimit) {
    // Cut: read it again into more room. Only the folder has to fit beside
    // the resource file's name, not the module's whole path.
    for (DWORD size = 2 * kPathBufferSize; n >= longPath.size(); size *= 2) {
      if (size > kLongestPath) return false;
      longPath.resize(size);
      n = GetModuleFileNameA(instance, longPath.data(), size);
    }
    modulePath = longPath.data();
  }
  if (n == 0) return false;
  modulePath[n] = '\0';

  // Cut just behind the last separator; either kind, so the same code works
  // with Windows and POSIX paths.
  std::size_t folderLength = n;
  while (folderLength > 0 && modulePath[folderLength - 1] != '\\' &&
         modulePath[folderLength - 1] != '/') {
    --folderLength;
  }

  const char* file = kModuleValues.resourceFile;
  const std::size_t fileLength = std::strlen(file);
  if (folderLength + fileLength + 1 > kPathBufferSize) return false;
  std::memcpy(out, modulePath, folderLength);
  std::memcpy(out + folderLength, file, fileLength + 1);
  return true;
}

BOOL RefuseLoad() {
  resourceLoadFailed = 1;
  MessageBoxA(nullptr, kModuleValues.missingMessage, "VORN", MB_OK | MB_ICONINFORMATION);
  return FALSE;
}

}  // namespace

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, void* /*reserved*/) {
  if (!commonControlsReady) {
    commonControlsReady = 1;
    InitCommonControls();
  }

  if (resourceLoadFailed) {
    if (!resourceLoaded) return FALSE;
  } else if (!resourceLoaded) {
    char path[kPathBufferSize];
    // A path that does not fit counts as a missing library rather than
    // loading something else by a truncated name.
    if (!ResourcePath(instance, path)) return RefuseLoad();

    // No system error box for a missing file: the module reports it itself.
    const UINT oldMode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    resourceLibrary = LoadLibraryExA(path, nullptr, 0);
    SetErrorMode(oldMode);

    if (!resourceLibrary) return RefuseLoad();
    resourceLoaded = 1;
    InitCustomControls(resourceLibrary);
  }

  if (reason != DLL_PROCESS_DETACH) return TRUE;
  if (resourceLibrary) {
    FreeLibrary(resourceLibrary);
    resourceLibrary = nullptr;
  }
  return TRUE;
}

HINSTANCE ResourceLibrary() { return resourceLibrary; }

const char* GetString(int id) {
  if (!resourceLibrary) return nullptr;
  const int n = LoadStringA(resourceLibrary, static_cast<UINT>(id), stringBuffer,
                            static_cast<int>(sizeof stringBuffer));
  return n ? stringBuffer : nullptr;
}

extern "C" const char* LibDescription() { return GetString(9); }

extern "C" int LibNumberClasses() { return 1; }

extern "C" ClassDesc* LibClassDesc(int i) { return i == 0 ? TheClassDesc() : nullptr; }

extern "C" DWORD LibVersion() { return kPluginApiVersion; }
