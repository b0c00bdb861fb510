/*
 * Wraps Win32 path and file calls for the tests, reporting failure through return values rather
 * than exceptions of its own. BuildFolder starts from the running executable's path, while
 * TempFolder claims a directory when constructed and deletes it when destroyed.
 */
#include "support.h"

#include <filesystem>
#include <system_error>

namespace wintest {

std::string ModulePath(HMODULE module) {
  char buffer[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
  // A truncated path returns the full buffer size, so that count is rejected along with zero.
  return n && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string Join(const std::string& folder, const std::string& file) {
  return folder + "\\" + file;
}

std::string BuildFolder(const char* name) {
  std::string exe = ModulePath(nullptr);
  // From C:\b\tests\t.exe, "plugins" gives C:\b\tests\..\plugins, which resolves to C:\b\plugins.
  std::string relative = exe.substr(0, exe.find_last_of('\\')) + "\\..\\" + name;
  char full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameA(relative.c_str(), sizeof full, full, nullptr);
  return n && n < sizeof full ? std::string(full, n) : relative;
}

bool SamePath(const std::string& a, const std::string& b) {
  // A failed comparison returns 0, not CSTR_EQUAL, so it counts as different.
  return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                        b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
}

bool CopyInto(const std::string& from, const std::string& folder, const std::string& name) {
  return CopyFileA(from.c_str(), Join(folder, name).c_str(), FALSE) != 0;
}

bool WriteNewFile(const std::string& path, const std::string& text) {
  // CREATE_NEW fails if the path exists, so nothing is overwritten.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size();
  // Closing comes first so that a failed write still releases the handle.
  return CloseHandle(file) && ok;
}

TempFolder::TempFolder() {
  char temp[MAX_PATH];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  if (!n || n >= sizeof temp) return;
  static int count = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = std::string(temp) + "vorn-windows-" +
                            std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count);
    // Creation fails on an existing name, so success means this object owns the folder; otherwise
    // the next count is tried.
    if (CreateDirectoryA(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
  }
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error code keeps removal failures from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace wintest
