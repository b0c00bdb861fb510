// The slice of the Win32 surface that the plug-ins use, with its Win32 meaning.
// On Windows these names come from the system headers; elsewhere the stand-in
// host implements them over POSIX (modules through dlopen, message boxes
// through the host's message sink).
#pragma once

#include <cstdint>

#include "hostapi.h"

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#else

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

// Handles are opaque pointers, as in Win32.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
struct HWND__;
using HWND = HWND__*;
struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_ICONINFORMATION = 0x40;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;

constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR16 = 0x0010;

// either side, any time: values only
inline WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xffff); }
// either side, any time: values only
inline WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xffff); }

extern "C" {
// kernel
// Writes the module's full path and its terminator; returns the number of
// characters written without the terminator, or 0 on failure. A path that
// does not fit is cut to size characters and returns size: the buffer then
// holds no terminator (some Windows versions write one at size - 1; a
// caller relies on neither).
// plug-in -> host, at load, from DllMain; the caller owns `buffer` [Limit: size > 0]
HOST_API DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size);
// plug-in -> host, at load, around LoadLibraryExA; returns the mode it replaces
HOST_API UINT SetErrorMode(UINT mode);
// plug-in -> host, at load, from DllMain; the caller owns the module (null: not loaded) until
// FreeLibrary; `reserved` must be null
HOST_API HMODULE LoadLibraryExA(const char* path, void* reserved, DWORD flags);
// plug-in -> host, at unload, from DllMain; ends what LoadLibraryExA gave
HOST_API BOOL FreeLibrary(HMODULE module);

// user
// Copies string `id` (its low 16 bits) of the module's string table into
// buffer, cut to size - 1 characters plus the terminator; returns the
// characters copied, 0 when the table has no such string (buffer then holds
// the empty text).
// plug-in -> host, any time (GetString); the caller owns `buffer` [Limit: size > 0]
HOST_API int LoadStringA(HINSTANCE instance, UINT id, char* buffer, int size);
// plug-in -> host, at load (a missing resource library); the host copies the texts
HOST_API int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// plug-in -> host, while editing; the host owns the control's window, valid while the panel is
// open; null when `dialog` has no such control
HOST_API HWND GetDlgItem(HWND dialog, int controlId);

// common controls
// plug-in -> host, at load, from DllMain
HOST_API void InitCommonControls();
// plug-in -> host, while editing; the caller owns the list (null: none made)
// [Units: cx, cy in pixels] [Limit: > 0]
HOST_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
// Removes image i, or every image when i is -1.
// plug-in -> host, any time (from a notification); the caller keeps owning `list`
HOST_API BOOL ImageList_Remove(HIMAGELIST list, int i);
}

#endif  // _WIN32
