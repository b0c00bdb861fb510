/*
 * Records what a chosen DLL asks of the system from the moment it is mapped. The constructor
 * allocates the shared `watch` state and registers a loader callback; when the named module loads,
 * the callback redirects its import slots to the Record functions, which log into watch->calls.
 * calls(), Clear() and mapped() dereference `watch` unchecked, so ok() has to be true before they
 * are used. The patches stay in a module that outlives the watch, which is why each recorder tests
 * `watch` before logging.
 */
#include "loader_watch.h"

#include <commctrl.h>

#include <cstring>
#include <cwchar>

namespace wintest {
namespace {

// The loader's notifications, as ntdll declares them.
struct NtString {
  // Counts no terminator: "Formation.dlo" has 13 characters and length 26, which OnDllNotification
  // divides by two again.
  USHORT length;  // bytes
  USHORT maximumLength;
  PWSTR buffer;
};
struct DllNotificationData {
  ULONG flags;
  const NtString* fullDllName;
  const NtString* baseDllName;
  PVOID dllBase;
  ULONG sizeOfImage;
};
constexpr ULONG kDllLoaded = 1;
using DllNotification = VOID(CALLBACK*)(ULONG reason, const DllNotificationData* data,
                                        PVOID context);
using RegisterDllNotification = LONG(NTAPI*)(ULONG flags, DllNotification callback, PVOID context,
                                             PVOID* cookie);
using UnregisterDllNotification = LONG(NTAPI*)(PVOID cookie);

struct WatchState {
  std::wstring fileName;
  bool holdRefused = false;
  Calls calls;
  // Stays set after the module unloads, so it may name an image that is gone.
  HMODULE mapped = nullptr;
  // An owned module reference, given back by Release().
  HMODULE held = nullptr;
};
// Global because the recorders must keep the Win32 signatures and so have no parameter to carry
// it.
WatchState* watch = nullptr;

// The system's functions, as the first patched import found them.
decltype(&::MessageBoxA) realMessageBoxA = nullptr;
decltype(&::LoadLibraryExA) realLoadLibraryExA = nullptr;
decltype(&::SetErrorMode) realSetErrorMode = nullptr;
decltype(&::GetModuleFileNameA) realGetModuleFileNameA = nullptr;
decltype(&::FreeLibrary) realFreeLibrary = nullptr;
decltype(&::InitCommonControls) realInitCommonControls = nullptr;

int WINAPI RecordMessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  if (watch) watch->calls.messageBoxes.push_back({text ? text : "", caption ? caption : "", type});
  return IDOK;
}

HMODULE WINAPI RecordLoadLibraryExA(LPCSTR path, HANDLE file, DWORD flags) {
  // Read before forwarding, so it is the mode in force as the load begins.
  const UINT mode = GetErrorMode();
  HMODULE result = realLoadLibraryExA(path, file, flags);
  if (watch) watch->calls.loadLibrary.push_back({path ? path : "", flags, mode, result});
  return result;
}

UINT WINAPI RecordSetErrorMode(UINT mode) {
  if (watch) watch->calls.errorModesSet.push_back(mode);
  return realSetErrorMode(mode);
}

DWORD WINAPI RecordGetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  const DWORD result = realGetModuleFileNameA(module, buffer, size);
  if (watch)
    watch->calls.moduleFileName.push_back(
        {module, size, result,
         buffer ? std::string(buffer, strnlen(buffer, size)) : std::string()});
  return result;
}

BOOL WINAPI RecordFreeLibrary(HMODULE module) {
  // Logged before the call, so a handle whose release fails is listed too. Only the watched
  // module's own calls arrive here; FreeLibrary in Release() is not recorded.
  if (watch) watch->calls.freed.push_back(module);
  return realFreeLibrary(module);
}

void WINAPI RecordInitCommonControls() {
  if (watch) ++watch->calls.initCommonControls;
  realInitCommonControls();
}

// Points the module's import of dll!name at `hook`; keeps the system's
// function in `real`.
template <typename Fn>
void PatchImport(HMODULE module, const char* dll, const char* name, Fn hook, Fn& real) {
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (!dir.VirtualAddress) return;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name;
       ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
    // By now the loader has overwritten FirstThunk with addresses, so names are read from the
    // parallel OriginalFirstThunk array, and both pointers must advance together.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal carries no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
      auto* slot = reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
      // The first address found is kept for later loads and later watches.
      if (!real) real = reinterpret_cast<Fn>(*slot);
      DWORD old = 0;
      // The import table may be mapped read-only, where a plain write would fault; the old
      // protection is restored afterwards.
      VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
      *slot = reinterpret_cast<ULONG_PTR>(hook);
      VirtualProtect(slot, sizeof *slot, old, &old);
    }
  }
}

void CALLBACK OnDllNotification(ULONG reason, const DllNotificationData* data, PVOID) {
  if (!watch || reason != kDllLoaded || !data->baseDllName) return;
  const std::wstring name(data->baseDllName->buffer, data->baseDllName->length / sizeof(wchar_t));
  if (_wcsicmp(name.c_str(), watch->fileName.c_str()) != 0) return;
  auto module = static_cast<HMODULE>(data->dllBase);
  watch->mapped = module;
  PatchImport(module, "user32.dll", "MessageBoxA", &RecordMessageBoxA, realMessageBoxA);
  PatchImport(module, "kernel32.dll", "LoadLibraryExA", &RecordLoadLibraryExA, realLoadLibraryExA);
  PatchImport(module, "kernel32.dll", "SetErrorMode", &RecordSetErrorMode, realSetErrorMode);
  PatchImport(module, "kernel32.dll", "GetModuleFileNameA", &RecordGetModuleFileNameA,
              realGetModuleFileNameA);
  PatchImport(module, "kernel32.dll", "FreeLibrary", &RecordFreeLibrary, realFreeLibrary);
  PatchImport(module, "comctl32.dll", "InitCommonControls", &RecordInitCommonControls,
              realInitCommonControls);
  // FROM_ADDRESS takes the image base in place of a name, and the call adds a reference. Testing
  // `held` limits this to one reference, matching the single FreeLibrary in Release().
  if (watch->holdRefused && !watch->held) {
    HMODULE held = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(module), &held))
      watch->held = held;
  }
}

template <typename Fn>
Fn NtdllFunction(const char* name) {
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

}  // namespace

LoaderWatch::LoaderWatch(const std::string& fileName, bool holdRefused) {
  // A second watch leaves cookie_ null, so its ok() is false and its destructor leaves the first
  // watch's state alone.
  if (watch) return;
  watch = new WatchState;
  watch->fileName.assign(fileName.begin(), fileName.end());
  watch->holdRefused = holdRefused;
  auto reg = NtdllFunction<RegisterDllNotification>("LdrRegisterDllNotification");
  // `watch` is filled in before this because the callback reads it; zero means success, and a
  // failure undoes the allocation.
  if (!reg || reg(0, &OnDllNotification, nullptr, &cookie_) != 0) {
    cookie_ = nullptr;
    delete watch;
    watch = nullptr;
  }
}

LoaderWatch::~LoaderWatch() {
  if (!cookie_) return;
  // Done while `watch` still exists, so calls the module makes as it unloads are still recorded.
  Release();
  if (auto unreg = NtdllFunction<UnregisterDllNotification>("LdrUnregisterDllNotification"))
    unreg(cookie_);
  delete watch;
  watch = nullptr;
}

const Calls& LoaderWatch::calls() const { return watch->calls; }
// Keeps `mapped` and `held`; a reference from calls() stays valid, but references to its elements
// do not.
void LoaderWatch::Clear() { watch->calls = Calls{}; }
HMODULE LoaderWatch::mapped() const { return watch->mapped; }

void LoaderWatch::Release() {
  if (watch && watch->held) {
    FreeLibrary(watch->held);
    // Makes a repeated Release(), such as the destructor's, do nothing.
    watch->held = nullptr;
  }
}

}  // namespace wintest
