// The module entry as the host meets it: the resource library beside the
// module, the refusal when it is missing, the exports.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "hostsim/core/loader.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/resource.h"
#include "hostsim/core/win32_host.h"
#include "support/plugin_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kMissingText =
    "Vorn Pursuit Behavior Plugin failed to load due to missing resource file pursuit.str";

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vorn-framework-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void CopyInto(const std::string& file, const fs::path& folder) {
  fs::copy_file(testsupport::PluginPath(file), folder / file, fs::copy_options::overwrite_existing);
}

void* Symbol(const hostsim::Plugin& plugin, const char* name) {
  hostsim::Module* module = hostsim::ModuleOf(plugin.handle);
  return module ? dlsym(module->dl, name) : nullptr;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { hostsim::ClearHostMessages(); }
  void TearDown() override { hostsim::ClearHostMessages(); }
};

TEST_F(ModuleTest, MissingResourceLibraryRefusesWithOneMessageThenLoadsOnceItIsThere) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  CopyInto("Pursuit.dlo", folder.path());
  const int modulesBefore = hostsim::OpenModuleCount();

  hostsim::Plugin plugin;
  std::string error;
  EXPECT_FALSE(hostsim::LoadPlugin((folder.path() / "Pursuit.dlo").string(), plugin, error));
  // The attach shows the message; the detach that follows the refusal shows none.
  ASSERT_EQ(hostsim::HostMessages().size(), 1u);
  EXPECT_EQ(hostsim::HostMessages()[0].text, kMissingText);
  EXPECT_EQ(hostsim::HostMessages()[0].caption, "VORN");
  EXPECT_EQ(hostsim::HostMessages()[0].type, 0x40u);
  EXPECT_EQ(hostsim::OpenModuleCount(), modulesBefore);

  // A new load starts from fresh static data: the failure is not remembered.
  hostsim::ClearHostMessages();
  CopyInto("pursuit.str", folder.path());
  hostsim::Plugin loaded;
  ASSERT_TRUE(hostsim::LoadPlugin((folder.path() / "Pursuit.dlo").string(), loaded, error))
      << error;
  EXPECT_TRUE(hostsim::HostMessages().empty());
  ASSERT_EQ(loaded.classes.size(), 1u);
  EXPECT_STREQ(loaded.classes[0]->DisplayClassName(), "Pursuit");
  hostsim::UnloadPlugin(loaded);
  EXPECT_EQ(hostsim::OpenModuleCount(), modulesBefore);
}

TEST_F(ModuleTest, ResourceLibraryIsFoundBesideTheModuleWhateverTheCurrentFolder) {
  TempFolder elsewhere;
  ASSERT_FALSE(elsewhere.path().empty());
  // A decoy in the current folder must not be what the module opens.
  std::ofstream(elsewhere.path() / "pursuit.str") << "not a library";
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere.path());

  testsupport::LoadedPlugin plugin("Pursuit.dlo");
  fs::current_path(before);

  ASSERT_TRUE(plugin.ok()) << plugin.error();
  EXPECT_TRUE(hostsim::HostMessages().empty());
  HINSTANCE resources = plugin.desc()->ResourceInstance();
  ASSERT_NE(hostsim::ModuleOf(resources), nullptr);
  EXPECT_EQ(fs::path(hostsim::ModuleOf(resources)->path),
            fs::path(testsupport::PluginPath("pursuit.str")));
}

TEST_F(ModuleTest, ModulePathLongerThanItsBufferIsAMissingLibraryNotACrash) {
  TempFolder root;
  ASSERT_FALSE(root.path().empty());
  fs::path deep = root.path();
  while (deep.string().size() <= 300) deep /= std::string(40, 'd');
  fs::create_directories(deep);
  // Both files are there: only the path's length stands in the way.
  CopyInto("Pursuit.dlo", deep);
  CopyInto("pursuit.str", deep);
  // A library in the folder that a cut path would name must not be taken either.
  const std::string cut = (deep / "Pursuit.dlo").string().substr(0, 256);
  const fs::path cutFolder = cut.substr(0, cut.rfind('/'));
  ASSERT_NE(cutFolder, deep);
  CopyInto("pursuit.str", cutFolder);

  hostsim::Plugin plugin;
  std::string error;
  EXPECT_FALSE(hostsim::LoadPlugin((deep / "Pursuit.dlo").string(), plugin, error));
  ASSERT_EQ(hostsim::HostMessages().size(), 1u);
  EXPECT_EQ(hostsim::HostMessages()[0].text, kMissingText);
  EXPECT_EQ(hostsim::HostMessages()[0].caption, "VORN");
}

// A folder under `root` whose path is exactly `length` characters long.
fs::path FolderOfLength(const fs::path& root, std::size_t length) {
  std::string path = root.string();
  while (path.size() < length) {
    std::size_t left = length - path.size() - 1;  // after the separator
    std::size_t take = std::min<std::size_t>(left, 200);
    if (left > take && left - take == 1) --take;  // leave room for a separator and a letter
    path += "/" + std::string(take, 'd');
  }
  return path;
}

// The module's path is read again when it comes back cut: only the folder and
// the resource library's name have to fit in 260 characters with the terminator.
TEST_F(ModuleTest, LongModulePathsLoadWhileTheResourcePathFits) {
  struct Case {
    std::size_t modulePathLength;
    bool loads;
  } cases[] = {{256, true}, {257, true}, {259, true}, {260, false}, {320, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modulePathLength);
    hostsim::ClearHostMessages();
    TempFolder root;
    ASSERT_FALSE(root.path().empty());
    // "pursuit.str" is as long as "Pursuit.dlo": the resource path is as long as the module's.
    const fs::path folder = FolderOfLength(root.path(), c.modulePathLength - 12);
    fs::create_directories(folder);
    CopyInto("Pursuit.dlo", folder);
    CopyInto("pursuit.str", folder);
    const std::string module = (folder / "Pursuit.dlo").string();
    ASSERT_EQ(module.size(), c.modulePathLength);

    hostsim::Plugin plugin;
    std::string error;
    EXPECT_EQ(hostsim::LoadPlugin(module, plugin, error), c.loads) << error;
    if (c.loads) {
      ASSERT_EQ(plugin.classes.size(), 1u);
      auto* desc = static_cast<ClassDesc2*>(plugin.classes[0]);
      ASSERT_NE(hostsim::ModuleOf(desc->ResourceInstance()), nullptr);
      EXPECT_EQ(hostsim::ModuleOf(desc->ResourceInstance())->path,
                (folder / "pursuit.str").string());
      EXPECT_TRUE(hostsim::HostMessages().empty());
      hostsim::UnloadPlugin(plugin);
    } else {
      ASSERT_EQ(hostsim::HostMessages().size(), 1u);
      EXPECT_EQ(hostsim::HostMessages()[0].text, kMissingText);
    }
  }
}

TEST_F(ModuleTest, ThreadAttachAndDetachLoadAndFreeNothing) {
  testsupport::LoadedPlugin loaded("Pursuit.dlo");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  hostsim::Plugin& plugin = loaded.plugin();
  HINSTANCE resources = loaded.desc()->ResourceInstance();
  ASSERT_NE(resources, nullptr);
  const int modules = hostsim::OpenModuleCount();

  // The common controls were initialised by the first entry call, and only then.
  const int commonControls = hostsim::InitCommonControlsCalls();
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_THREAD_ATTACH}) {
    EXPECT_EQ(plugin.dllMain(plugin.handle, reason, nullptr), TRUE);
    EXPECT_EQ(hostsim::OpenModuleCount(), modules);
    EXPECT_EQ(loaded.desc()->ResourceInstance(), resources);
    EXPECT_EQ(hostsim::InitCommonControlsCalls(), commonControls);
  }
  EXPECT_STREQ(loaded.desc()->DisplayClassName(), "Pursuit");
  EXPECT_TRUE(hostsim::HostMessages().empty());
}

std::string TestModule(const std::string& file) {
  return std::string(VORN_TEST_MODULE_DIR) + "/" + file;
}

// What the entry leaves behind on the host's side: the custom controls know the
// resource library (not the module), and the error mode is the caller's again,
// whether the library was there or not.
TEST_F(ModuleTest, EntryInitialisesCustomControlsWithTheLibraryAndRestoresTheErrorMode) {
  constexpr UINT kCallersMode = 0x8003;
  const UINT original = SetErrorMode(kCallersMode);
  for (bool withLibrary : {true, false}) {
    SCOPED_TRACE(withLibrary ? "library beside the module" : "library missing");
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    CopyInto("Pursuit.dlo", folder.path());
    if (withLibrary) CopyInto("pursuit.str", folder.path());
    const int inits = hostsim::CustomControlsInitCount();
    hostsim::Plugin plugin;
    std::string error;
    EXPECT_EQ(hostsim::LoadPlugin((folder.path() / "Pursuit.dlo").string(), plugin, error),
              withLibrary);
    EXPECT_EQ(hostsim::CurrentErrorMode(), kCallersMode);
    if (!withLibrary) {
      EXPECT_EQ(hostsim::CustomControlsInitCount(), inits);
      continue;
    }
    ASSERT_EQ(plugin.classes.size(), 1u);
    HINSTANCE resources = static_cast<ClassDesc2*>(plugin.classes[0])->ResourceInstance();
    EXPECT_EQ(hostsim::CustomControlsInitCount(), inits + 1);
    EXPECT_EQ(hostsim::CustomControlsInstance(), resources);
    EXPECT_NE(hostsim::CustomControlsInstance(), plugin.handle);
    hostsim::UnloadPlugin(plugin);
  }
  SetErrorMode(original);
}

// LibDescription is GetString(9): a text of up to 255 characters, or null
// when the library lacks it.
TEST_F(ModuleTest, DescriptionIsCutTo255CharactersOrNullWhenTheLibraryLacksIt) {
  std::string digits;
  for (int i = 0; i < 300; ++i) digits += static_cast<char>('0' + i % 10);
  struct Case {
    const char* library;  // put beside the module as pursuit.str
    bool hasText;
  } cases[] = {{"longdescription.str", true}, {"teststrings.str", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    CopyInto("Pursuit.dlo", folder.path());
    fs::copy_file(TestModule(c.library), folder.path() / "pursuit.str");
    hostsim::Plugin plugin;
    std::string error;
    ASSERT_TRUE(hostsim::LoadPlugin((folder.path() / "Pursuit.dlo").string(), plugin, error))
        << error;
    auto libDescription = reinterpret_cast<LibDescriptionFn>(Symbol(plugin, "LibDescription"));
    ASSERT_NE(libDescription, nullptr);
    const char* text = libDescription();
    if (c.hasText) {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::string(text), digits.substr(0, 255));
    } else {
      EXPECT_EQ(text, nullptr);
    }
    hostsim::UnloadPlugin(plugin);
  }
}

TEST_F(ModuleTest, DetachFreesTheResourceLibraryAndForgetsItsHandle) {
  testsupport::LoadedPlugin loaded("Pursuit.dlo");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  hostsim::Plugin& plugin = loaded.plugin();
  HINSTANCE resources = loaded.desc()->ResourceInstance();
  ASSERT_NE(hostsim::ModuleOf(resources), nullptr);
  auto libDescription = reinterpret_cast<LibDescriptionFn>(Symbol(plugin, "LibDescription"));
  ASSERT_NE(libDescription, nullptr);

  EXPECT_EQ(plugin.dllMain(plugin.handle, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(hostsim::ModuleOf(resources), nullptr);
  EXPECT_EQ(loaded.desc()->ResourceInstance(), nullptr);
  EXPECT_EQ(libDescription(), nullptr);
  // A second detach (the unload's) frees nothing more.
  const int modules = hostsim::OpenModuleCount();
  EXPECT_EQ(plugin.dllMain(plugin.handle, DLL_PROCESS_DETACH, nullptr), TRUE);
  EXPECT_EQ(hostsim::OpenModuleCount(), modules);
}

// A refused image stays refused: every later entry call returns FALSE at once,
// with no second attempt (not even once the library is there) and no second
// message.
TEST_F(ModuleTest, ARefusedImageRefusesEveryLaterEntryCall) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  CopyInto("Pursuit.dlo", folder.path());
  const std::string path = (folder.path() / "Pursuit.dlo").string();
  // Opened the way the loader opens it, but kept open after the refusal.
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(dl, nullptr) << dlerror();
  auto* record = new hostsim::Module();
  record->dl = dl;
  record->path = path;
  HMODULE handle = hostsim::RegisterModule(record);
  auto dllMain = reinterpret_cast<DllMainFn>(dlsym(dl, "DllMain"));
  ASSERT_NE(dllMain, nullptr);

  const int commonControls = hostsim::InitCommonControlsCalls();
  EXPECT_EQ(dllMain(handle, DLL_PROCESS_ATTACH, nullptr), FALSE);
  EXPECT_EQ(hostsim::HostMessages().size(), 1u);
  CopyInto("pursuit.str", folder.path());
  const int modules = hostsim::OpenModuleCount();
  for (DWORD reason : {DLL_PROCESS_DETACH, DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH,
                       DLL_PROCESS_DETACH}) {
    SCOPED_TRACE(reason);
    EXPECT_EQ(dllMain(handle, reason, nullptr), FALSE);
    EXPECT_EQ(hostsim::OpenModuleCount(), modules);
  }
  EXPECT_EQ(hostsim::HostMessages().size(), 1u);
  EXPECT_EQ(hostsim::InitCommonControlsCalls(), commonControls + 1);
  hostsim::UnregisterModule(handle);
  dlclose(dl);
}

TEST_F(ModuleTest, ExportsAnswerTheHostAndNothingElseIsExported) {
  testsupport::LoadedPlugin loaded("Pursuit.dlo");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  hostsim::Plugin& plugin = loaded.plugin();
  EXPECT_EQ(plugin.classCount, 1);
  EXPECT_EQ(plugin.version, 0x0FA00800u);
  EXPECT_FALSE(plugin.description.empty());

  auto libClassDesc = reinterpret_cast<LibClassDescFn>(Symbol(plugin, "LibClassDesc"));
  ASSERT_NE(libClassDesc, nullptr);
  EXPECT_EQ(libClassDesc(0), loaded.desc());
  EXPECT_EQ(libClassDesc(1), nullptr);
  EXPECT_EQ(libClassDesc(-1), nullptr);

  for (const char* name : {"DllMain", "LibDescription", "LibNumberClasses", "LibVersion"}) {
    EXPECT_NE(Symbol(plugin, name), nullptr) << name;
  }
  // The framework's own names stay inside the module.
  for (const char* name :
       {"GetString", "_Z9GetStringi", "_Z12TheClassDescv", "_Z15ResourceLibraryv"}) {
    EXPECT_EQ(Symbol(plugin, name), nullptr) << name;
  }
}

TEST_F(ModuleTest, StringsTheLibraryLacksGiveEmptyTextsNotACrash) {
  // The formation resource library holds none of pursuit's own strings.
  if (!fs::exists(testsupport::PluginPath("formation.str"))) GTEST_SKIP() << "no formation.str";
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  CopyInto("Pursuit.dlo", folder.path());
  fs::copy_file(testsupport::PluginPath("formation.str"), folder.path() / "pursuit.str");

  hostsim::Plugin plugin;
  std::string error;
  ASSERT_TRUE(hostsim::LoadPlugin((folder.path() / "Pursuit.dlo").string(), plugin, error))
      << error;
  auto* desc = static_cast<ClassDesc2*>(plugin.classes.at(0));
  const hostsim::ResourceData* strings = hostsim::ResourcesOf(desc->ResourceInstance());
  ASSERT_NE(strings, nullptr);
  if (strings->strings.count(205) != 0) {
    hostsim::UnloadPlugin(plugin);
    GTEST_SKIP() << "formation.str holds string 205";
  }
  auto* behavior = static_cast<BaseBehavior*>(desc->CreateInstance(FALSE));
  ASSERT_NE(behavior, nullptr);
  ASSERT_NE(behavior->GetName(), nullptr);
  EXPECT_STREQ(behavior->GetName(), "");
  behavior->DestroySelf();
  hostsim::UnloadPlugin(plugin);
}

}  // namespace
