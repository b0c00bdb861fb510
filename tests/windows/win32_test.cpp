// The rules that the stand-in host's own Win32 calls keep, in the tables
// that tests/core runs against it, checked against the real system: where
// the two part, the stand-in is the one that is fixed.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "support.h"
#include "support/win32_cases.h"

namespace wintest {
namespace {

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
  for (const win32cases::LoadStringCase& c : win32cases::LoadStringCases()) {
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
  for (const win32cases::ModuleFileNameCase& c : win32cases::ModuleFileNameCases(path)) {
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
  ASSERT_TRUE(WriteNewFile(Join(folder.path(), "text.str"), "not a library\n"));
  ASSERT_TRUE(CreateDirectoryA(Join(folder.path(), "folder.str").c_str(), nullptr));
  for (const char* name : {"missing.str", "text.str", "folder.str"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LoadLibraryExA(Join(folder.path(), name).c_str(), nullptr, 0), nullptr);
  }
}

}  // namespace
}  // namespace wintest
