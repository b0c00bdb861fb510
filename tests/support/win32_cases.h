// Tables of what the Win32 calls that the plug-ins make answer, run against
// the stand-in's own implementation (tests/core) and against the system's,
// under Wine (tests/windows), so that the two cannot part unseen.
#pragma once

#include <string>
#include <vector>

namespace win32cases {

// String 2 of tests/modules/test_strings.rc: 300 characters.
inline std::string LongString() {
  std::string s;
  for (int i = 0; i < 30; ++i) s += "0123456789";
  return s;
}

// LoadStringA(library, id, buffer, size) over a string table that holds
// "Hello" as 1 and LongString() as 2, and neither 4 nor 77.
struct LoadStringCase {
  const char* name;
  unsigned id;
  int size;
  int result;
  std::string text;  // what the buffer then holds, terminated
};

inline std::vector<LoadStringCase> LoadStringCases() {
  const std::string long300 = LongString();
  return {
      {"fits", 1, 256, 5, "Hello"},
      {"exactly fits", 1, 6, 5, "Hello"},
      {"one short", 1, 5, 4, "Hell"},
      {"only the terminator", 1, 1, 0, ""},
      {"300 characters into 256", 2, 256, 255, long300.substr(0, 255)},
      {"300 characters into 301", 2, 301, 300, long300},
      {"missing string", 77, 256, 0, ""},
      {"no string beside others", 4, 256, 0, ""},
      // String ids are 16 bits: the high word of the argument is not read.
      {"an id past 16 bits", 0x10001, 256, 5, "Hello"},
  };
}

// GetModuleFileNameA(module, buffer, size) for a module whose full path is
// `path`.
struct ModuleFileNameCase {
  unsigned size;
  unsigned result;
  std::string text;  // the buffer's first `size` characters up to a terminator
};

inline std::vector<ModuleFileNameCase> ModuleFileNameCases(const std::string& path) {
  const auto length = static_cast<unsigned>(path.size());
  return {
      {length + 100, length, path},
      {length + 1, length, path},  // exactly fits with the terminator
      // Cut: size characters and no terminator; size returned.
      {length, length, path},
      {10, 10, path.substr(0, 10)},
      {1, 1, path.substr(0, 1)},
  };
}

}  // namespace win32cases
