// Folders and files for the Windows tests: where the build put the plug-ins,
// temporary folders, and the plug-ins' exports by name.
#pragma once

#include <windows.h>

#include <string>

namespace wintest {

// A folder of the build beside the test program's own ("plugins",
// "testmodules"), as a full path with backslashes.
std::string BuildFolder(const char* name);
// The full path that the system gives for a loaded module.
std::string ModulePath(HMODULE module);
// Paths compared as Windows compares file names: without regard to case.
bool SamePath(const std::string& a, const std::string& b);
// "<folder>\<file>".
std::string Join(const std::string& folder, const std::string& file);
bool CopyInto(const std::string& from, const std::string& folder, const std::string& name);
// Makes a new file that holds `text`.
bool WriteNewFile(const std::string& path, const std::string& text);

// A fresh folder under the system's temporary folder, removed with what it
// holds at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace wintest
