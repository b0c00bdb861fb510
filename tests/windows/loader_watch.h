// What a plug-in asks of the real Win32 while the system loads, runs and
// unloads it. As the loader maps a watched module, and before its entry
// point runs, the module's imports of the calls that its entry makes are
// patched to recorders that pass each call on to the system; the message
// box is answered here instead, since a headless Wine returns from it at
// once and a desktop would wait for a click.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wintest {

struct MessageBoxCall {
  std::string text, caption;
  UINT type = 0;
};

struct LoadLibraryCall {
  std::string path;
  DWORD flags = 0;
  UINT errorMode = 0;  // the process's error mode while the system loaded it
  HMODULE result = nullptr;
};

struct ModuleFileNameCall {
  HMODULE module = nullptr;
  DWORD size = 0;
  DWORD result = 0;
  std::string text;  // what the buffer held, up to its first NUL or its size
};

struct Calls {
  std::vector<MessageBoxCall> messageBoxes;
  std::vector<LoadLibraryCall> loadLibrary;
  std::vector<ModuleFileNameCall> moduleFileName;
  std::vector<UINT> errorModesSet;
  std::vector<HMODULE> freed;
  int initCommonControls = 0;
};

// Watches every module the system maps whose file name is `fileName`
// ("Formation.dlo"), for the life of the object; one watch at a time.
class LoaderWatch {
 public:
  // With `holdRefused`, the watch takes a reference on the module as it is
  // mapped, so that an image whose entry refused the load stays in memory
  // and can be asked again; Release() gives the reference back.
  explicit LoaderWatch(const std::string& fileName, bool holdRefused = false);
  ~LoaderWatch();
  LoaderWatch(const LoaderWatch&) = delete;
  LoaderWatch& operator=(const LoaderWatch&) = delete;

  bool ok() const { return cookie_ != nullptr; }
  const Calls& calls() const;
  void Clear();
  // The image of the watched module that was mapped last, or null.
  HMODULE mapped() const;
  // Gives back the reference that holdRefused took, if any.
  void Release();

 private:
  void* cookie_ = nullptr;
};

}  // namespace wintest
