// The plug-in loader, with the test modules that break the module contract
// one part at a time and with the real plug-ins; and `hostsim plugins`.

#include "hostsim/core/loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/win32_host.h"
#include "plugin.h"
#include "support/plugin_fixture.h"

namespace {

namespace fs = std::filesystem;
using hostsim::LoadPlugin;
using hostsim::Plugin;
using hostsim::UnloadPlugin;

// Tests compare this string verbatim with the path the loader reports and with the path in the
// module's messages, so the macro has to hold an absolute directory in the form the loader itself
// produces.
std::string TestModule(const std::string& file) {
  return std::string(VORN_TEST_MODULE_DIR) + "/" + file;
}

// RTLD_NOLOAD makes dlopen return a handle only when the library is already in the process, so
// asking loads nothing. A successful call still adds a reference; without the dlclose the check
// itself would keep the module in memory and a later check after unloading would fail.
bool Resident(const std::string& path) {
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl) dlclose(dl);
  return dl != nullptr;
}

// Keeps the texts in the order they were posted and drops caption and type. The test modules post
// one message per entry call, so this list doubles as the record of attaches and detaches.
std::vector<std::string> MessageTexts() {
  std::vector<std::string> texts;
  for (const auto& m : hostsim::HostMessages()) texts.push_back(m.text);
  return texts;
}

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X characters in place, which is why it gets the string's own writable
    // buffer. If it fails, path_ stays empty and the destructor removes nothing.
    std::string pattern = (fs::temp_directory_path() / "hostsim-loader-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~TempFolder() {
    // The error_code overload reports a failed removal without throwing, which matters here
    // because an exception leaving a destructor ends the process.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete when the next line of a test reads it.
    std::ofstream(File(name), std::ios::binary) << text;
  }

 private:
  std::string path_;
};

// Checks around each loader test that no module stays open. The count is taken at the start and
// compared at the end, not held against zero, so modules that were open beforehand do not matter.
class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::ClearHostMessages();
    openBefore_ = hostsim::OpenModuleCount();
  }
  void TearDown() override {
    // Every path closes what it opened.
    EXPECT_EQ(hostsim::OpenModuleCount(), openBefore_);
    hostsim::ClearHostMessages();
  }
  int openBefore_ = 0;
};

TEST_F(LoaderTest, LoadsAsksTheExportsAndUnloads) {
  const std::string path = TestModule("Good.dlo");
  Plugin plugin;
  std::string error;
  ASSERT_TRUE(LoadPlugin(path, plugin, error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(plugin.path, path);
  EXPECT_NE(hostsim::ModuleOf(plugin.handle), nullptr);
  // The two lookups tell the kinds of handle apart: a plug-in's handle has a module but no
  // resources, while the handle of a resource library yields both, as the test of the real
  // plug-ins shows.
  EXPECT_EQ(hostsim::ResourcesOf(plugin.handle), nullptr);
  EXPECT_NE(plugin.dllMain, nullptr);
  EXPECT_EQ(plugin.description, "test module, attach 1");
  // classCount is the number the module reported, and classes holds the descriptors it really
  // handed out. The two can differ: here the module says 2 and returns null for both.
  EXPECT_EQ(plugin.classCount, 2);
  EXPECT_TRUE(plugin.classes.empty());  // both descriptors were null
  EXPECT_EQ(plugin.version, kPluginApiVersion);
  // The instance the module got names its absolute path.
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"attach 1 " + path});
  EXPECT_TRUE(Resident(path));

  // Unloading calls the module's entry again for the detach, which adds the second message, then
  // clears the handle and the class list.
  UnloadPlugin(plugin);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"attach 1 " + path, "detach 1 " + path}));
  EXPECT_EQ(plugin.handle, nullptr);
  EXPECT_TRUE(plugin.classes.empty());
  EXPECT_FALSE(Resident(path));
  UnloadPlugin(plugin);  // a second unload does nothing
  // Still two messages, so the second unload did not reach the module's entry again.
  EXPECT_EQ(hostsim::HostMessages().size(), 2u);
}

TEST_F(LoaderTest, AReloadStartsFromFreshStaticData) {
  const std::string path = TestModule("Good.dlo");
  // Had the module stayed mapped after a round, its counter would go on and the next description
  // would read "attach 2". The Resident check at the end of the round catches the same mistake
  // directly.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    hostsim::ClearHostMessages();
    Plugin plugin;
    std::string error;
    ASSERT_TRUE(LoadPlugin(path, plugin, error)) << error;
    // The attach counter lives in the module's static data: 1 each time.
    EXPECT_EQ(plugin.description, "test module, attach 1");
    UnloadPlugin(plugin);
    EXPECT_FALSE(Resident(path));
  }
}

TEST_F(LoaderTest, RelativeAndBackslashPathsAreMadeAbsolute) {
  // The loader reports a normalised path. Any "." or ".." part coming from the build's directory
  // macro is removed here too, or the comparison below would fail for the same file.
  const std::string path = fs::path(TestModule("Good.dlo")).lexically_normal().string();
  std::string backslashed = path;
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  // Both spellings name the same file, so both must give the same absolute path with forward
  // slashes, in plugin.path as well as in what the module is told about itself.
  for (const std::string& p : {fs::relative(path).string(), backslashed}) {
    SCOPED_TRACE(p);
    hostsim::ClearHostMessages();
    Plugin plugin;
    std::string error;
    ASSERT_TRUE(LoadPlugin(p, plugin, error)) << error;
    EXPECT_EQ(plugin.path, path);
    // Stops the test before element 0 of an empty list is read.
    ASSERT_FALSE(hostsim::HostMessages().empty());
    EXPECT_EQ(hostsim::HostMessages()[0].text, "attach 1 " + path);
    UnloadPlugin(plugin);
  }
}

TEST_F(LoaderTest, ContractBreachesFailAndCloseTheModule) {
  TempFolder folder;
  folder.Write("Text.dlo", "just text\n");
  fs::create_directory(folder.File("Folder.dlo"));
  struct Case {
    std::string path;
    std::string error;               // the start of the error
    std::vector<std::string> calls;  // entry calls the module saw
  };
  const std::string refusing = TestModule("Refusing.dlo");
  const std::string noVersion = TestModule("NoVersion.dlo");
  const std::string badCount = TestModule("BadCount.dlo");
  // The calls column shows how far a load got. An empty list means it failed before the module's
  // entry ran. An attach followed by a detach means it failed afterwards and was undone:
  // NoVersion.dlo attaches, turns out to lack LibVersion, and is detached again.
  const Case cases[] = {
      {folder.File("Missing.dlo"), "no such file: " + folder.File("Missing.dlo"), {}},
      {folder.File("Text.dlo"), "not a loadable module: ", {}},
      {folder.File("Folder.dlo"), "not a regular file (a folder): ", {}},
      {TestModule("NoDllMain.dlo"), "no DllMain export", {}},
      // Refused: the system's detach call follows the refused attach.
      {refusing, "refused to load", {"attach 1 " + refusing, "detach 1 " + refusing}},
      {noVersion, "no LibVersion export", {"attach 1 " + noVersion, "detach 1 " + noVersion}},
      {badCount, "LibNumberClasses returned -1", {"attach 1 " + badCount, "detach 1 " + badCount}},
      {"", "no path given", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    hostsim::ClearHostMessages();
    Plugin plugin;
    std::string error;
    EXPECT_FALSE(LoadPlugin(c.path, plugin, error));
    // Compares only the start, since some errors go on with details such as a path. An error
    // shorter than the expected start is compared whole and so fails too.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_EQ(MessageTexts(), c.calls);
    EXPECT_EQ(plugin.handle, nullptr);
    EXPECT_TRUE(plugin.classes.empty());
    // glibc's dlopen takes an empty name for the main program, which is always loaded, so Resident
    // would answer true for the last case.
    if (!c.path.empty()) {
      EXPECT_FALSE(Resident(c.path));
    }
    // TearDown makes the same check, but there a leak could not be pinned to one row of the table;
    // here the trace names the path.
    EXPECT_EQ(hostsim::OpenModuleCount(), openBefore_);
  }
}

// Every entry named *.dlo, files or not, so that loading can say what each is.
TEST(FindPlugins, ListsEveryDloEntrySorted) {
  TempFolder folder;
  // The files are empty because the search goes by name alone. b is written before a so that the
  // sorted result is not just creation order. "c.dlo.txt" ends differently, "e.DLO" differs in
  // case, and ".dlo" has nothing before the extension, so those are left out.
  for (const char* name : {"b.dlo", "a.dlo", "c.dlo.txt", "d.str", "e.DLO", ".dlo"})
    folder.Write(name, "");
  fs::create_directory(folder.File("f.dlo"));
  EXPECT_EQ(
      hostsim::FindPlugins(folder.path()),
      (std::vector<std::string>{folder.File("a.dlo"), folder.File("b.dlo"), folder.File("f.dlo")}));
  // A missing folder, or a file given where a folder belongs, yields an empty list and no
  // exception.
  EXPECT_TRUE(hostsim::FindPlugins(folder.File("missing")).empty());
  EXPECT_TRUE(hostsim::FindPlugins(folder.File("a.dlo")).empty());
}

TEST(FindPlugins, TheDefaultFolderIsTheBuildsPluginFolder) {
  EXPECT_EQ(hostsim::DefaultPluginFolder(), std::string(VORN_PLUGIN_DIR));
  std::vector<std::string> found = hostsim::FindPlugins(hostsim::DefaultPluginFolder());
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(fs::path(f).filename().string());
  // This is the exact content of the build's plug-in folder, so a plug-in added to the build has
  // to be added here as well.
  EXPECT_EQ(names, (std::vector<std::string>{"Formation.dlo", "Pursuit.dlo"}));
}

// ---------------------------------------------------------------- real plug-ins

struct PluginCase {
  const char* file;
  const char* resourceFile;
  const char* internalName;
  Class_ID id;
  // The full text of the message box the module shows when its resource library is not beside it.
  const char* missingMessage;
};

// The order counts: BothRealPluginsLoadSideBySide takes the class id of Formation from index 0 and
// that of Pursuit from index 1.
const PluginCase kPlugins[] = {
    {"Formation.dlo", "formation.str", "FormationBehavior", Class_ID(0x3bb825fb, 0x5b0d64fa),
     "Vorn Formation Behavior Plugin failed to load due to missing resource file formation.str"},
    {"Pursuit.dlo", "pursuit.str", "PursuitBehavior", Class_ID(0x640373e9, 0x380c6813),
     "Vorn Pursuit Behavior Plugin failed to load due to missing resource file pursuit.str"},
};

TEST_F(LoaderTest, RealPluginsLoadAndAnswerTheirExports) {
  for (const PluginCase& c : kPlugins) {
    SCOPED_TRACE(c.file);
    const std::string path = testsupport::PluginPath(c.file);
    for (int round = 0; round < 2; ++round) {  // and again after unloading
      SCOPED_TRACE(round);
      // The counter belongs to the whole process and keeps growing over rounds and plug-ins, so
      // only the difference made by one load can be checked.
      int controlsBefore = hostsim::InitCommonControlsCalls();
      Plugin plugin;
      std::string error;
      ASSERT_TRUE(LoadPlugin(path, plugin, error)) << error;
      EXPECT_TRUE(hostsim::HostMessages().empty());
      // Fresh static data: every load initialises the common controls once.
      EXPECT_EQ(hostsim::InitCommonControlsCalls(), controlsBefore + 1);
      EXPECT_FALSE(plugin.description.empty());
      EXPECT_EQ(plugin.classCount, 1);
      // The high half 0x0FA0 is 4000 and the low half is 0x0800, the same split `hostsim plugins`
      // prints for this number.
      EXPECT_EQ(plugin.version, 0x0FA00800u);
      ASSERT_EQ(plugin.classes.size(), 1u);
      // The descriptor comes from the loaded module and must not be used after UnloadPlugin, so
      // everything read from it is read before that.
      ClassDesc* cd = plugin.classes[0];
      EXPECT_EQ(cd->ClassIdentifier(), c.id);
      EXPECT_EQ(cd->SuperClassIdentifier(), BEHAVIOR_SUPER_CLASS_ID);
      EXPECT_STREQ(cd->CategoryName(), "VornBehavior");
      EXPECT_STREQ(cd->InternalClassName(), c.internalName);
      ASSERT_NE(cd->DisplayClassName(), nullptr);
      EXPECT_GT(std::strlen(cd->DisplayClassName()), 0u);
      // The class's resources come from the library beside the module.
      HINSTANCE resources = cd->ResourceInstance();
      ASSERT_NE(hostsim::ResourcesOf(resources), nullptr);
      EXPECT_EQ(hostsim::ModuleOf(resources)->path,
                fs::path(path).parent_path().string() + "/" + c.resourceFile);
      // String 9 of the library equals the description the loader stored, so the module's text
      // really came from its resources. at() throws if the string is absent, which fails the test.
      EXPECT_EQ(hostsim::ResourcesOf(resources)->strings.at(9), plugin.description);
      EXPECT_EQ(hostsim::ResourcesOf(resources)->dialogs.count(101), 1u);
      // Copied before unloading, because afterwards ModuleOf returns null for this handle and
      // there is no path left to read. The handle itself then serves merely as a value to look up.
      const std::string resourcePath = hostsim::ModuleOf(resources)->path;
      UnloadPlugin(plugin);
      EXPECT_FALSE(Resident(path));
      // The module freed its resource library on detach.
      EXPECT_EQ(hostsim::ModuleOf(resources), nullptr);
      EXPECT_FALSE(Resident(resourcePath));
    }
  }
}

TEST_F(LoaderTest, BothRealPluginsLoadSideBySide) {
  Plugin formation, pursuit;
  std::string error;
  ASSERT_TRUE(LoadPlugin(testsupport::PluginPath("Formation.dlo"), formation, error)) << error;
  ASSERT_TRUE(LoadPlugin(testsupport::PluginPath("Pursuit.dlo"), pursuit, error)) << error;
  ASSERT_EQ(formation.classes.size(), 1u);
  ASSERT_EQ(pursuit.classes.size(), 1u);
  // Each module keeps its own copy of the framework: its own descriptor and
  // its own resource library.
  EXPECT_NE(formation.classes[0], pursuit.classes[0]);
  EXPECT_EQ(formation.classes[0]->ClassIdentifier(), kPlugins[0].id);
  EXPECT_EQ(pursuit.classes[0]->ClassIdentifier(), kPlugins[1].id);
  EXPECT_NE(formation.classes[0]->ResourceInstance(), pursuit.classes[0]->ResourceInstance());
  // Pursuit goes first although it was loaded last, so the check that follows would catch an
  // unload that takes shared state away from the module that remains.
  UnloadPlugin(pursuit);
  // Formation still answers after Pursuit left.
  EXPECT_STREQ(formation.classes[0]->InternalClassName(), "FormationBehavior");
  UnloadPlugin(formation);
}

// A module without its resource library refuses, with its message box; once
// the library is back, a new load of the same file succeeds, which it only
// can when the refused image really left memory.
TEST_F(LoaderTest, RealPluginWithoutResourceLibraryRefusesThenLoadsOnceItIsBack) {
  for (const PluginCase& c : kPlugins) {
    SCOPED_TRACE(c.file);
    // Each plug-in gets a new folder holding the module alone. The module looks for its library
    // beside itself, so the copy cannot find the one in the build's folder.
    TempFolder folder;
    fs::copy_file(testsupport::PluginPath(c.file), folder.File(c.file));
    hostsim::ClearHostMessages();
    Plugin plugin;
    std::string error;
    EXPECT_FALSE(LoadPlugin(folder.File(c.file), plugin, error));
    // The whole error is compared: a missing library adds nothing to it, whereas a damaged one
    // makes the loader append the reason in brackets.
    EXPECT_EQ(error, "refused to load: its DllMain returned FALSE when attached");
    ASSERT_EQ(hostsim::HostMessages().size(), 1u);  // one box, none for the detach
    EXPECT_EQ(hostsim::HostMessages()[0].text, c.missingMessage);
    EXPECT_EQ(hostsim::HostMessages()[0].caption, "VORN");
    EXPECT_EQ(hostsim::HostMessages()[0].type, MB_ICONINFORMATION);
    EXPECT_FALSE(Resident(folder.File(c.file)));

    // The library now joins the module under the same path, and the same Plugin object is used
    // again, so a failed load must leave it fit for another try.
    fs::copy_file(testsupport::PluginPath(c.resourceFile), folder.File(c.resourceFile));
    hostsim::ClearHostMessages();
    ASSERT_TRUE(LoadPlugin(folder.File(c.file), plugin, error)) << error;
    EXPECT_TRUE(hostsim::HostMessages().empty());
    ASSERT_EQ(plugin.classes.size(), 1u);
    // The library has to be the one in the temporary folder; the built one has the same file name,
    // so only the path can tell them apart.
    EXPECT_EQ(hostsim::ModuleOf(plugin.classes[0]->ResourceInstance())->path,
              folder.File(c.resourceFile));
    UnloadPlugin(plugin);
  }
}

// ---------------------------------------------------------------- hostsim plugins

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs the built tool through the shell with its output sent to files. The shell splits args at
// blanks, so "plugins a b" passes two operands, and a path given here must not contain blanks or
// shell characters.
ToolRun RunTool(const std::string& args) {
  TempFolder folder;
  std::string command = std::string(VORN_BIN_DIR) + "/hostsim " + args + " >" + folder.File("out") +
                        " 2>" + folder.File("err");
  int status = std::system(command.c_str());
  ToolRun r;
  // WEXITSTATUS has a meaning only after a normal exit; otherwise -1 is kept, which matches none
  // of the exit codes expected by the tests.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A file that cannot be opened reads as an empty string. Both files are read before the function
  // returns, since the folder is deleted with them at that point.
  auto read = [](const std::string& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  r.out = read(folder.File("out"));
  r.err = read(folder.File("err"));
  return r;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(PluginsCommand, ListsTheBuiltPlugins) {
  ToolRun r = RunTool("plugins");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Formation.dlo\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Pursuit.dlo\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "version: 0x0fa00800 (high 4000, low 0x0800)")) << r.out;
  EXPECT_TRUE(Contains(r.out, "internal name: FormationBehavior")) << r.out;
  EXPECT_TRUE(Contains(r.out, "class id: (0x640373e9, 0x380c6813)")) << r.out;
  EXPECT_TRUE(Contains(r.out, "category: VornBehavior")) << r.out;
  EXPECT_TRUE(Contains(r.out, "super class: 512")) << r.out;
  EXPECT_FALSE(Contains(r.out, "FAILED")) << r.out;
  // Naming the default folder must print exactly what leaving it out prints.
  EXPECT_EQ(RunTool("plugins " + std::string(VORN_PLUGIN_DIR)).out, r.out);
}

TEST(PluginsCommand, ReportsEachFailureAndEchoesTheModulesMessages) {
  ToolRun r = RunTool(std::string("plugins ") + VORN_TEST_MODULE_DIR);
  // One failing module is enough for exit code 1, even though Good.dlo in the same folder loads.
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.out, "Good.dlo\n  description: test module, attach 1\n")) << r.out;
  // A refusal says what refused, and shows what the module said while it refused.
  EXPECT_TRUE(Contains(r.out,
                       "Refusing.dlo\n  FAILED: refused to load: its DllMain returned FALSE when "
                       "attached\n  its message box \"TESTMODULE\": attach 1 "))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "NoDllMain.dlo\n  FAILED: no DllMain export\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "NoVersion.dlo\n  FAILED: no LibVersion export\n")) << r.out;
  // What a module says goes to the error stream behind its caption, in addition to being quoted in
  // the entry of a module that refused.
  EXPECT_TRUE(Contains(r.err, "TESTMODULE: attach 1 ")) << r.err;
  // Files come in name order.
  EXPECT_LT(r.out.find("BadCount.dlo"), r.out.find("Good.dlo"));
  EXPECT_LT(r.out.find("NoVersion.dlo"), r.out.find("Refusing.dlo"));
}

// Whatever stands at a plug-in's name is listed, and what is not a module fails
// with what it is; nothing at such a name is opened or passed over.
TEST(PluginsCommand, ListsWhatIsNotAFileAsFailed) {
  TempFolder folder;
  fs::create_directory(folder.File("Folder.dlo"));
  // Opening a FIFO for reading waits for a writer, and reading /dev/zero has no end, so a tool
  // that opened these entries could hang here.
  ASSERT_EQ(::mkfifo(folder.File("Fifo.dlo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", folder.File("Zero.dlo"));
  fs::create_symlink(folder.File("missing"), folder.File("Dangling.dlo"));
  const struct {
    const char* file;
    std::string failure;
  } cases[] = {
      {"Dangling.dlo", "a symbolic link to a missing file: "},
      {"Fifo.dlo", "not a regular file (a FIFO): "},
      {"Folder.dlo", "not a regular file (a folder): "},
      {"Zero.dlo", "not a regular file (a character device): "},
  };
  ToolRun r = RunTool("plugins " + folder.path());
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The file name, its line end and the failure are matched as one piece, so a reason printed
    // under another entry does not count.
    EXPECT_TRUE(Contains(r.out, std::string(c.file) + "\n  FAILED: " + c.failure)) << r.out;
  }
}

TEST(PluginsCommand, FoldersWithoutPluginsAndUsageErrors) {
  // Exit code 1 stands for a folder that offers no plug-ins, whether empty or missing, and 2 for a
  // command line that is wrong in itself: two folders or an unknown option.
  TempFolder empty;
  ToolRun r = RunTool("plugins " + empty.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, empty.path())) << r.err;
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(RunTool("plugins " + empty.File("missing")).exitCode, 1);
  EXPECT_EQ(RunTool("plugins a b").exitCode, 2);
  EXPECT_EQ(RunTool("plugins --frobnicate").exitCode, 2);
  ToolRun help = RunTool("plugins --help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(Contains(help.out, "DIR")) << help.out;
}

}  // namespace
