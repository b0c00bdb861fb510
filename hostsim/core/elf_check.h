// A look at a shared object's headers before the system loader maps it. The
// loader trusts the sizes in an ELF file and maps its segments as they say;
// a file cut short (an interrupted copy) then faults on the first touch of a
// page past its end, inside dlopen, where no caller can recover.
#pragma once

#include <string>

#include "hostsim/core/api.h"

namespace hostsim {

// True when `path` is an ELF64 file of this machine's byte order whose program
// headers, and the file range of every loadable segment, lie inside the file.
// Otherwise false, with `error` saying what is wrong ("truncated: ...").
// Exported for the core's own tests, which check it on hand-made files.
HOSTSIM_CORE_API bool CheckElfImage(const std::string& path, std::string& error);

}  // namespace hostsim
