// Resource libraries: the stand-in's resource compiler reads a resource
// script in a subset of the Win32 resource language (STRINGTABLE, and
// DIALOG / DIALOGEX with controls) and writes a C++ source holding the
// compiled data; built as a shared object, that is the ".str" library that
// LoadLibraryExA opens and LoadStringA and the panel builder read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "hostsim/core/api.h"

namespace hostsim {

struct DialogControl {
  int id = 0;
  std::string kind;  // CONTROL class or statement: "PUSHBUTTON", "CustButton", "EDITTEXT", ...
  std::string text;
  int x = 0, y = 0, w = 0, h = 0;
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  int x = 0, y = 0, w = 0, h = 0;
  std::vector<DialogControl> controls;
};

struct ResourceData {
  std::map<unsigned, std::string> strings;
  std::map<int, DialogTemplate> dialogs;
};

// Parses a resource script. On failure returns false and sets `error` to
// "LINE:COLUMN: what was expected". Never reads past the text.
HOSTSIM_CORE_API bool ParseResourceScript(const std::string& text, ResourceData& out,
                                          std::string& error);

// The compiled form, as bytes, and back. Parse fails on any malformed input.
HOSTSIM_CORE_API std::vector<std::uint8_t> SerializeResource(const ResourceData& data);
HOSTSIM_CORE_API bool DeserializeResource(const std::uint8_t* bytes, std::size_t size,
                                          ResourceData& out);

// C++ source that defines the exported blob of a resource library.
HOSTSIM_CORE_API std::string ResourceLibrarySource(const ResourceData& data);

// The symbol a resource library exports: a size and the bytes.
constexpr const char* kResourceBlobSymbol = "HostsimResourceBlob";
constexpr const char* kResourceSizeSymbol = "HostsimResourceSize";

}  // namespace hostsim
