// The Win32 module surface: handles, module paths, resource libraries and
// their strings, message boxes.
#include "win32.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/win32_host.h"
#include "support/win32_cases.h"

namespace {

using hostsim::Module;

// Checks the Win32 calls the host provides, along with the host's own view of them: its module
// registry, error mode, message sink and call counter. Some tests register a FakeModule to control
// paths and strings without a file; others load libraries built for the tests from the folder this
// helper prefixes. The registry, the messages and the counter are shared by the whole process, so
// tests compare with a count taken beforehand, or clear the messages first. Buffers are filled
// with '#' to show which bytes a call wrote.
std::string TestModule(const std::string& file) {
  return std::string(VORN_TEST_MODULE_DIR) + "/" + file;
}

const std::string kLong = win32cases::LongString();

// A registered record without a library behind it, removed at the end.
class FakeModule {
 public:
  // Only a resource module gets strings: 1 is short, 2 is long enough to be cut, and 3 is present
  // but empty. The tests select them by these numbers.
  FakeModule(std::string path, bool resource) {
    auto* m = new Module();
    m->path = std::move(path);
    m->isResource = resource;
    if (resource) {
      m->resources.strings[1] = "Hello";
      m->resources.strings[2] = kLong;
      m->resources.strings[3] = "";
    }
    handle_ = hostsim::RegisterModule(m);
  }
  ~FakeModule() { hostsim::UnregisterModule(handle_); }
  HMODULE handle() const { return handle_; }

 private:
  HMODULE handle_;
};

bool Resident(const std::string& path) {
  // RTLD_NOLOAD finds a library only if it is already loaded, so asking does not load it. A
  // successful call still adds a reference, which is why it is closed again; otherwise the check
  // itself would keep the library loaded.
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl) dlclose(dl);
  return dl != nullptr;
}

TEST(ModuleRegistry, ForeignAndStaleHandlesAreNotOurs) {
  int notAModule = 0;
  EXPECT_EQ(hostsim::ModuleOf(nullptr), nullptr);
  // This address does not point to a module record, so a handle has to be looked up among the
  // registered ones before anything is read through it.
  EXPECT_EQ(hostsim::ModuleOf(reinterpret_cast<HMODULE>(&notAModule)), nullptr);
  int before = hostsim::OpenModuleCount();
  HMODULE handle;
  {
    FakeModule m("/x/y.dlo", false);
    handle = m.handle();
    ASSERT_NE(hostsim::ModuleOf(handle), nullptr);
    EXPECT_EQ(hostsim::ModuleOf(handle)->path, "/x/y.dlo");
    EXPECT_EQ(hostsim::ResourcesOf(handle), nullptr);  // not a resource library
    EXPECT_EQ(hostsim::OpenModuleCount(), before + 1);
  }
  EXPECT_EQ(hostsim::OpenModuleCount(), before);
  // The handle now refers to a module that has been removed, and must be refused like a foreign
  // one.
  EXPECT_EQ(hostsim::ModuleOf(handle), nullptr);
  hostsim::UnregisterModule(handle);  // twice is harmless
  EXPECT_EQ(hostsim::OpenModuleCount(), before);
}

TEST(GetModuleFileNameA, CopiesOrCutsToTheBuffer) {
  const std::string path = "/opt/vorn/plugins/Pursuit.dlo";
  FakeModule module(path, false);
  // The same table runs against the system's, under Wine (tests/windows).
  for (const win32cases::ModuleFileNameCase& c : win32cases::ModuleFileNameCases(path)) {
    SCOPED_TRACE(c.size);
    // The buffer must be larger than every size in the table, since the byte at index size is read
    // below.
    char buffer[300];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetModuleFileNameA(module.handle(), buffer, c.size), c.result);
    // The length is bounded by size, so the read stops there even if the result fills the buffer
    // without a terminator.
    EXPECT_EQ(std::string(buffer, strnlen(buffer, c.size)), c.text);
    EXPECT_EQ(buffer[c.size], '#');  // nothing past size
  }
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // With size 0 there is no room even for a terminator, so the buffer stays untouched.
  EXPECT_EQ(GetModuleFileNameA(module.handle(), buffer, 0), 0u);
  EXPECT_EQ(buffer[0], '#');
  int notAModule = 0;
  EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(&notAModule), buffer, sizeof buffer), 0u);
  EXPECT_EQ(GetModuleFileNameA(module.handle(), nullptr, 10), 0u);
}

TEST(GetModuleFileNameA, NullNamesTheExecutable) {
  char buffer[4096];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  ASSERT_GT(n, 0u);
  // The proc entry is a link, so it is resolved before the comparison.
  EXPECT_EQ(std::filesystem::path(buffer), std::filesystem::canonical("/proc/self/exe"));
}

TEST(LoadStringA, FollowsWin32TruncationRules) {
  FakeModule module("/x/strings.str", true);
  // The same table runs against the system's, under Wine (tests/windows);
  // an empty string is the stand-in's own case, since a compiled table
  // cannot tell it from a missing one.
  std::vector<win32cases::LoadStringCase> cases = win32cases::LoadStringCases();
  cases.push_back({"empty string", 3, 256, 0, ""});
  for (const win32cases::LoadStringCase& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[400];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(LoadStringA(module.handle(), c.id, buffer, c.size), c.result);
    // Reading without a bound relies on the text being terminated even when it was cut, unlike the
    // module path test above.
    EXPECT_EQ(std::string(buffer), c.text);
    EXPECT_EQ(buffer[c.size], '#');  // nothing past size
  }
}

TEST(LoadStringA, NothingIsWrittenWithoutRoom) {
  FakeModule resources("/x/strings.str", true);
  FakeModule plugin("/x/plugin.dlo", false);
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(LoadStringA(resources.handle(), 1, buffer, 0), 0);
  EXPECT_EQ(LoadStringA(resources.handle(), 1, buffer, -5), 0);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(LoadStringA(resources.handle(), 1, nullptr, 8), 0);
  // A handle without a string table gives the empty text.
  int notAModule = 0;
  // There is room here, so a terminator is written although no text is found; the calls above,
  // without room, leave the buffer alone.
  EXPECT_EQ(LoadStringA(reinterpret_cast<HINSTANCE>(&notAModule), 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
  // Puts the mark back, so the next check cannot pass on the terminator written by the previous
  // call.
  buffer[0] = '#';
  EXPECT_EQ(LoadStringA(plugin.handle(), 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], '\0');
}

// The resource library that CMake builds from tests/modules/test_strings.rc.
TEST(LoadLibraryExA, OpensACompiledResourceLibrary) {
  const std::string path = TestModule("teststrings.str");
  int before = hostsim::OpenModuleCount();
  HMODULE lib = LoadLibraryExA(path.c_str(), nullptr, 0);
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(hostsim::OpenModuleCount(), before + 1);

  char buffer[256];
  // The result counts characters without the terminator.
  EXPECT_EQ(LoadStringA(lib, 1, buffer, sizeof buffer), 5);
  EXPECT_STREQ(buffer, "Hello");
  // A buffer of 256 holds 255 characters and the terminator, so the long string is cut to 255.
  EXPECT_EQ(LoadStringA(lib, 2, buffer, sizeof buffer), 255);
  EXPECT_EQ(std::string(buffer), kLong.substr(0, 255));
  // The escapes count as single characters: 3 for Tab, 1 for the tab, 5 for "here," with its
  // comma, 1 space and 8 for the quoted word make 18.
  EXPECT_EQ(LoadStringA(lib, 3, buffer, sizeof buffer), 18);
  EXPECT_STREQ(buffer, "Tab\there, \"quoted\"");
  EXPECT_EQ(LoadStringA(lib, 4, buffer, sizeof buffer), 0);

  const hostsim::ResourceData* data = hostsim::ResourcesOf(lib);
  ASSERT_NE(data, nullptr);
  // Checked first because at() throws for a missing key.
  ASSERT_EQ(data->dialogs.count(101), 1u);
  const hostsim::DialogTemplate& dialog = data->dialogs.at(101);
  ASSERT_EQ(dialog.controls.size(), 2u);
  EXPECT_EQ(dialog.controls[0].id, 1001);
  EXPECT_EQ(dialog.controls[0].kind, "CustButton");
  EXPECT_EQ(dialog.controls[1].kind, "LTEXT");

  char name[512];
  DWORD n = GetModuleFileNameA(lib, name, sizeof name);
  EXPECT_EQ(std::string(name, n), std::filesystem::path(path).lexically_normal().string());

  EXPECT_TRUE(FreeLibrary(lib));
  EXPECT_EQ(hostsim::OpenModuleCount(), before);
  // Leaving the registry is not enough: the shared object itself must be unloaded too.
  EXPECT_FALSE(Resident(path));
  EXPECT_FALSE(FreeLibrary(lib));  // already freed
  EXPECT_EQ(LoadStringA(lib, 1, buffer, sizeof buffer), 0);
}

TEST(LoadLibraryExA, TakesBackslashesAndRelativePaths) {
  const std::string path = TestModule("teststrings.str");
  std::string backslashed = path;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  std::string relative = std::filesystem::relative(path).string();
  ASSERT_FALSE(relative.empty());
  // Makes sure the second form really is relative; an absolute path would test nothing new.
  ASSERT_NE(relative[0], '/');
  for (const std::string& p : {backslashed, relative}) {
    SCOPED_TRACE(p);
    HMODULE lib = LoadLibraryExA(p.c_str(), nullptr, 0);
    ASSERT_NE(lib, nullptr);
    char name[512];
    DWORD n = GetModuleFileNameA(lib, name, sizeof name);
    // Both spellings must come back as the same absolute path with forward slashes.
    EXPECT_EQ(std::string(name, n), std::filesystem::path(path).lexically_normal().string());
    EXPECT_TRUE(FreeLibrary(lib));
  }
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hostsim-win32-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards. On
    // failure the path stays empty and the destructor removes nothing.
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempFolder() {
    // Passing an error code keeps remove_all from throwing file system errors out of the
    // destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(LoadLibraryExA, RejectsWhatIsNotAResourceLibrary) {
  TempFolder folder;
  std::ofstream(folder.File("text.str")) << "not a shared object\n";
  std::filesystem::create_directory(folder.File("folder.str"));
  const std::string cases[] = {
      folder.File("missing.str"), folder.File("text.str"), folder.File("folder.str"),
      TestModule("Good.dlo"),     // a shared object without a blob
      TestModule("badblob.str"),  // a blob that does not deserialize
  };
  int before = hostsim::OpenModuleCount();
  hostsim::ClearHostMessages();
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(LoadLibraryExA(path.c_str(), nullptr, 0), nullptr);
    // A file can open as a shared object and still be refused for its contents, so a failed load
    // must also close what it opened.
    EXPECT_FALSE(Resident(path));
  }
  EXPECT_EQ(LoadLibraryExA("", nullptr, 0), nullptr);
  EXPECT_EQ(LoadLibraryExA(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(hostsim::OpenModuleCount(), before);
  EXPECT_TRUE(hostsim::HostMessages().empty());  // the caller reports, not the loader
}

TEST(FreeLibrary, OnlyFreesResourceLibrariesItKnows) {
  int notAModule = 0;
  EXPECT_FALSE(FreeLibrary(nullptr));
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&notAModule)));
  // A plug-in's own handle is closed by the loader, never from inside.
  FakeModule plugin("/x/plugin.dlo", false);
  // The handle is registered, but not as a resource library, so it is refused and the module stays
  // in the registry.
  EXPECT_FALSE(FreeLibrary(plugin.handle()));
  EXPECT_NE(hostsim::ModuleOf(plugin.handle()), nullptr);
}

TEST(SetErrorMode, ReturnsThePreviousMode) {
  UINT original = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(hostsim::CurrentErrorMode(), SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(SetErrorMode(0x1234), SEM_NOOPENFILEERRORBOX);
  // Puts back the mode found at the start, since the setting outlives this test.
  EXPECT_EQ(SetErrorMode(original), 0x1234u);
  EXPECT_EQ(hostsim::CurrentErrorMode(), original);
}

TEST(MessageBoxA, PostsToTheMessageSink) {
  hostsim::ClearHostMessages();
  EXPECT_EQ(MessageBoxA(nullptr, "text", "VORN", MB_ICONINFORMATION), 1);
  // Null text and caption are accepted and stored as empty strings.
  EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), 1);
  // This refers to the sink's own list, so it must not be used for these messages after the final
  // clear.
  const auto& messages = hostsim::HostMessages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, "text");
  EXPECT_EQ(messages[0].caption, "VORN");
  EXPECT_EQ(messages[0].type, MB_ICONINFORMATION);
  EXPECT_EQ(messages[1].text, "");
  EXPECT_EQ(messages[1].caption, "");
  hostsim::ClearHostMessages();
}

TEST(InitCommonControls, IsCounted) {
  int before = hostsim::InitCommonControlsCalls();
  InitCommonControls();
  InitCommonControls();
  EXPECT_EQ(hostsim::InitCommonControlsCalls(), before + 2);
}

}  // namespace
