// The rules that the stand-in host's own Win32 calls keep (tests/core's
// win32 tests hold the same tables), checked against the real system, so
// that where the two part, the stand-in is the one that is fixed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "support.h"

namespace wintest {
namespace {

const std::string kLong = [] {
  std::string s;
  while (s.size() < 300) s += "0123456789";
  return s;
}();

// The resource library that windres builds from tests/modules/test_strings.rc.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = Join(BuildFolder("testmodules"), "teststrings.str");
    library_ = LoadLibraryExA(path_.c_str(), nullptr, 0);
    ASSERT_NE(library_, nullptr) << path_ << ": error " << GetLastError();
  }
  void TearDown() override {
    if (library_) FreeLibrary(library_);
  }
  std::string path_;
  HMODULE library_ = nullptr;
};

TEST_F(Win32Test, LoadStringAFollowsTheTruncationRules) {
  struct Case {
    const char* name;
    UINT id;
    int size;
    int result;
    std::string text;
  };
  const Case cases[] = {
      {"fits", 1, 256, 5, "Hello"},
      {"exactly fits", 1, 6, 5, "Hello"},
      {"one short", 1, 5, 4, "Hell"},
      {"only the terminator", 1, 1, 0, ""},
      {"300 characters into 256", 2, 256, 255, kLong.substr(0, 255)},
      {"300 characters into 301", 2, 301, 300, kLong},
      {"missing string", 77, 256, 0, ""},
      {"no string beside others", 4, 256, 0, ""},
      {"an id past 16 bits", 0x10001, 256, 5, "Hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[400];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(LoadStringA(library_, c.id, buffer, c.size), c.result);
    EXPECT_EQ(std::string(buffer), c.text);
    EXPECT_EQ(buffer[c.size], '#');  // nothing past size
  }
  // The script's escapes, as the resource compiler reads them.
  char buffer[64];
  EXPECT_EQ(LoadStringA(library_, 3, buffer, sizeof buffer), 18);
  EXPECT_STREQ(buffer, "Tab\there, \"quoted\"");
}

TEST_F(Win32Test, GetModuleFileNameACopiesOrCutsToTheBuffer) {
  const std::string path = ModulePath(library_);
  ASSERT_TRUE(SamePath(path, path_)) << path;
  const DWORD length = static_cast<DWORD>(path.size());
  struct Case {
    DWORD size;
    DWORD result;
    std::string text;
  };
  const Case cases[] = {
      {MAX_PATH * 2, length, path},
      {length + 1, length, path},  // exactly fits with the terminator
      // Cut: size characters, no terminator, size returned.
      {length, length, path},
      {10, 10, path.substr(0, 10)},
      {1, 1, path.substr(0, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    char buffer[MAX_PATH * 2 + 8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetModuleFileNameA(library_, buffer, c.size), c.result);
    EXPECT_EQ(std::string(buffer, strnlen(buffer, c.size)), c.text);
    EXPECT_EQ(buffer[c.size], '#');  // nothing past size
  }
}

TEST_F(Win32Test, SetErrorModeReturnsThePreviousMode) {
  const UINT original = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(GetErrorMode(), static_cast<UINT>(SEM_NOOPENFILEERRORBOX));
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS), static_cast<UINT>(SEM_NOOPENFILEERRORBOX));
  EXPECT_EQ(SetErrorMode(original), static_cast<UINT>(SEM_FAILCRITICALERRORS));
  EXPECT_EQ(GetErrorMode(), original);
}

TEST_F(Win32Test, LoadLibraryExARefusesWhatIsNotALibrary) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  HANDLE text = CreateFileA(Join(folder.path(), "text.str").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(text, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(text, "not a library\n", 14, &written, nullptr);
  CloseHandle(text);
  ASSERT_TRUE(CreateDirectoryA(Join(folder.path(), "folder.str").c_str(), nullptr));
  for (const char* name : {"missing.str", "text.str", "folder.str"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadLibraryExA(Join(folder.path(), name).c_str(), nullptr, 0), nullptr);
  }
}

}  // namespace
}  // namespace wintest
