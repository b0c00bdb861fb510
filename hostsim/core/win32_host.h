// What the stand-in's Win32 surface keeps for tests to look at.
#pragma once

#include <string>

#include "host/win32.h"

namespace hostsim {

// Calls of InitCommonControls so far in this process.
int InitCommonControlsCalls();
// The mode the last SetErrorMode set (0 at start).
UINT CurrentErrorMode();
// Why the latest LoadLibraryExA refused a file that exists ("PATH: truncated:
// ..."); empty when it refused none since the last clear.
const std::string& LibraryFailure();
void ClearLibraryFailure();

}  // namespace hostsim
