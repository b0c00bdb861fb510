// What the stand-in's Win32 surface keeps for tests to look at.
#pragma once

#include <string>

#include "hostsim/core/api.h"
#include "win32.h"

namespace hostsim {

// Calls of InitCommonControls so far in this process.
HOSTSIM_CORE_API int InitCommonControlsCalls();
// The mode the last SetErrorMode set (0 at start).
HOSTSIM_CORE_API UINT CurrentErrorMode();
// Why the latest LoadLibraryExA refused a file that exists ("PATH: truncated:
// ..."); empty when it refused none since the last clear.
HOSTSIM_CORE_API const std::string& LibraryFailure();
HOSTSIM_CORE_API void ClearLibraryFailure();

}  // namespace hostsim
