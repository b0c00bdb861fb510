// The module contract of both plug-ins against the real Win32 loader: the
// module's own path as the system gives it, the resource library beside it,
// the error mode, the exports and the class descriptor, the cut of long
// texts, the refusal when the resource library is missing, unloading.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <thread>

#include "classdesc.h"
#include "loader_watch.h"
#include "plugin.h"
#include "support.h"

namespace wintest {
namespace {

struct PluginCase {
  const char* module;
  const char* resources;
  const char* className;
  const char* internalName;
  Class_ID classId;
  const char* missingText;
};

const PluginCase kPlugins[] = {
    {"Formation.dlo", "formation.str", "Formation", "FormationBehavior",
     Class_ID(0x3bb825fb, 0x5b0d64fa),
     "Vorn Formation Behavior Plugin failed to load due to missing resource file formation.str"},
    {"Pursuit.dlo", "pursuit.str", "Pursuit", "PursuitBehavior", Class_ID(0x640373e9, 0x380c6813),
     "Vorn Pursuit Behavior Plugin failed to load due to missing resource file pursuit.str"},
};

// What the module entry may read of its own path: longer is cut.
constexpr DWORD kModulePathLimit = 257;

// The exports of a loaded plug-in.
struct Exports {
  explicit Exports(HMODULE m)
      : description(Export<LibDescriptionFn>(m, "LibDescription")),
        numberClasses(Export<LibNumberClassesFn>(m, "LibNumberClasses")),
        classDesc(Export<LibClassDescFn>(m, "LibClassDesc")),
        version(Export<LibVersionFn>(m, "LibVersion")),
        dllMain(Export<DllMainFn>(m, "DllMain")) {}
  bool complete() const { return description && numberClasses && classDesc && version && dllMain; }
  LibDescriptionFn description;
  LibNumberClassesFn numberClasses;
  LibClassDescFn classDesc;
  LibVersionFn version;
  DllMainFn dllMain;
};

std::string Text(const char* s) { return s ? s : "(null)"; }

class ModuleTest : public ::testing::TestWithParam<PluginCase> {
 protected:
  void SetUp() override {
    plugins_ = BuildFolder("plugins");
    ASSERT_NE(GetFileAttributesA(Built(GetParam().module).c_str()), INVALID_FILE_ATTRIBUTES)
        << Built(GetParam().module);
  }
  void TearDown() override {
    if (plugin_) FreeLibrary(plugin_);
  }
  std::string Built(const char* file) const { return Join(plugins_, file); }

  // Loads the plug-in the way the host does: by its full path.
  HMODULE Load(const std::string& path) {
    plugin_ = LoadLibraryA(path.c_str());
    lastError_ = plugin_ ? 0 : GetLastError();
    return plugin_;
  }
  bool Unload() {
    HMODULE m = plugin_;
    plugin_ = nullptr;
    return m && FreeLibrary(m);
  }

  std::string plugins_;
  HMODULE plugin_ = nullptr;
  DWORD lastError_ = 0;
};

TEST_P(ModuleTest, ReadsItsOwnPathAndLoadsItsResourceLibraryBesideItWhateverTheCurrentFolder) {
  const PluginCase& p = GetParam();
  LoaderWatch watch(p.module);
  ASSERT_TRUE(watch.ok());
  // The current folder holds a decoy under the resource library's name.
  TempFolder elsewhere;
  ASSERT_FALSE(elsewhere.path().empty());
  ASSERT_TRUE(WriteNewFile(Join(elsewhere.path(), p.resources), "not a library"));
  char before[MAX_PATH];
  ASSERT_TRUE(GetCurrentDirectoryA(sizeof before, before));
  ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.path().c_str()));
  const UINT modeBefore = GetErrorMode();

  HMODULE plugin = Load(Built(p.module));
  SetCurrentDirectoryA(before);
  ASSERT_NE(plugin, nullptr) << "error " << lastError_;
  const Calls& calls = watch.calls();
  EXPECT_TRUE(calls.messageBoxes.empty());
  EXPECT_EQ(calls.initCommonControls, 1);

  // The module's path, as the system gives it to the module.
  ASSERT_EQ(calls.moduleFileName.size(), 1u);
  const ModuleFileNameCall& own = calls.moduleFileName[0];
  EXPECT_EQ(own.module, plugin);
  EXPECT_EQ(own.size, kModulePathLimit);
  EXPECT_EQ(own.result, own.text.size());
  EXPECT_EQ(own.text, ModulePath(plugin));
  EXPECT_TRUE(SamePath(own.text, Built(p.module))) << own.text;

  // The resource library: from the module's folder, no system error box.
  ASSERT_EQ(calls.loadLibrary.size(), 1u);
  const LoadLibraryCall& load = calls.loadLibrary[0];
  EXPECT_TRUE(SamePath(load.path, Built(p.resources))) << load.path;
  EXPECT_EQ(load.flags, 0u);
  EXPECT_TRUE(load.errorMode & SEM_NOOPENFILEERRORBOX);
  ASSERT_NE(load.result, nullptr);
  EXPECT_EQ(GetModuleHandleA(Built(p.resources).c_str()), load.result);

  // The error mode is the process's again.
  ASSERT_EQ(calls.errorModesSet.size(), 2u);
  EXPECT_EQ(calls.errorModesSet[0], static_cast<UINT>(SEM_NOOPENFILEERRORBOX));
  EXPECT_EQ(calls.errorModesSet[1], modeBefore);
  EXPECT_EQ(GetErrorMode(), modeBefore);

  Exports exports(plugin);
  ASSERT_TRUE(exports.complete());
  ClassDesc* desc = exports.classDesc(0);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->ResourceInstance(), load.result);
}

TEST_P(ModuleTest, ExportsAndClassDescriptorAnswerTheHost) {
  const PluginCase& p = GetParam();
  HMODULE plugin = Load(Built(p.module));
  ASSERT_NE(plugin, nullptr) << "error " << lastError_;
  Exports exports(plugin);
  ASSERT_TRUE(exports.complete());
  HMODULE resources = GetModuleHandleA(Built(p.resources).c_str());
  ASSERT_NE(resources, nullptr);

  // The description is text 9 of the resource library, as the system reads it.
  char nine[256];
  ASSERT_GT(LoadStringA(resources, 9, nine, sizeof nine), 0);
  EXPECT_EQ(Text(exports.description()), nine);
  EXPECT_EQ(exports.numberClasses(), 1);
  EXPECT_EQ(exports.version(), 0x0FA00800u);
  EXPECT_EQ(exports.classDesc(1), nullptr);
  EXPECT_EQ(exports.classDesc(-1), nullptr);

  ClassDesc* desc = exports.classDesc(0);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(exports.classDesc(0), desc);
  EXPECT_EQ(desc->PublicFlag(), 1);
  EXPECT_EQ(Text(desc->DisplayClassName()), p.className);
  EXPECT_EQ(Text(desc->CategoryName()), "VornBehavior");
  EXPECT_EQ(Text(desc->InternalClassName()), p.internalName);
  EXPECT_EQ(desc->SuperClassIdentifier(), BEHAVIOR_SUPER_CLASS_ID);
  EXPECT_EQ(desc->ClassIdentifier(), p.classId);
  EXPECT_EQ(desc->ResourceInstance(), resources);
}

// The export table and the import table of the image the system mapped.
TEST_P(ModuleTest, ExportsExactlyItsEntryPointsAndNeedsOnlySystemLibrariesAndTheCore) {
  HMODULE plugin = Load(Built(GetParam().module));
  ASSERT_NE(plugin, nullptr) << "error " << lastError_;
  auto* base = reinterpret_cast<const BYTE*>(plugin);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);

  const IMAGE_DATA_DIRECTORY& exportDir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  ASSERT_NE(exportDir.VirtualAddress, 0u);
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exportDir.VirtualAddress);
  auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  std::set<std::string> exported;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    exported.insert(reinterpret_cast<const char*>(base + names[i]));
  EXPECT_EQ(exports->NumberOfFunctions, 5u);
  EXPECT_EQ(exported, (std::set<std::string>{"DllMain", "LibClassDesc", "LibDescription",
                                             "LibNumberClasses", "LibVersion"}));

  const IMAGE_DATA_DIRECTORY& importDir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(importDir.VirtualAddress, 0u);
  std::set<std::string> imported;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + importDir.VirtualAddress);
       d->Name; ++d) {
    std::string name = reinterpret_cast<const char*>(base + d->Name);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    imported.insert(name);
  }
  // The system's libraries, and the host's core; no runtime DLL of the compiler.
  const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "comctl32.dll", "msvcrt.dll",
                                         "libhostsim_core.dll"};
  for (const std::string& name : imported) EXPECT_TRUE(allowed.count(name)) << name;
  EXPECT_TRUE(imported.count("libhostsim_core.dll"));
}

TEST_P(ModuleTest, ThreadAttachAndDetachLoadAndFreeNothing) {
  const PluginCase& p = GetParam();
  LoaderWatch watch(p.module);
  ASSERT_TRUE(watch.ok());
  HMODULE plugin = Load(Built(p.module));
  ASSERT_NE(plugin, nullptr) << "error " << lastError_;
  ClassDesc* desc = Exports(plugin).classDesc(0);
  ASSERT_NE(desc, nullptr);
  HINSTANCE resources = desc->ResourceInstance();
  ASSERT_NE(resources, nullptr);
  watch.Clear();

  // The system calls every module's entry as a thread starts and ends.
  std::thread([] {}).join();
  std::thread([] {}).join();
  EXPECT_TRUE(watch.calls().loadLibrary.empty());
  EXPECT_TRUE(watch.calls().freed.empty());
  EXPECT_TRUE(watch.calls().messageBoxes.empty());
  EXPECT_EQ(watch.calls().initCommonControls, 0);
  EXPECT_EQ(desc->ResourceInstance(), resources);
  EXPECT_EQ(Text(desc->DisplayClassName()), p.className);
}

TEST_P(ModuleTest, UnloadFreesTheResourceLibrary) {
  const PluginCase& p = GetParam();
  LoaderWatch watch(p.module);
  ASSERT_TRUE(watch.ok());
  HMODULE plugin = Load(Built(p.module));
  ASSERT_NE(plugin, nullptr) << "error " << lastError_;
  HMODULE resources = GetModuleHandleA(Built(p.resources).c_str());
  ASSERT_NE(resources, nullptr);

  ASSERT_TRUE(Unload());
  ASSERT_EQ(watch.calls().freed.size(), 1u);
  EXPECT_EQ(watch.calls().freed[0], resources);
  EXPECT_EQ(GetModuleHandleA(Built(p.resources).c_str()), nullptr);
  EXPECT_EQ(GetModuleHandleA(Built(p.module).c_str()), nullptr);
  EXPECT_TRUE(watch.calls().messageBoxes.empty());
}

TEST_P(ModuleTest, TextsAreCutAt255CharactersAndAMissingDescriptionIsNull) {
  const PluginCase& p = GetParam();
  struct Library {
    const char* file;
    std::string description, className;
  };
  const std::string digits = [] {
    std::string s;
    while (s.size() < 256) s += "0123456789";
    return s;
  }();
  const Library libraries[] = {
      // Text 9 is 256 characters long, 151 exactly 255.
      {"cutstrings.str", digits.substr(0, 255), digits.substr(0, 255)},
      // A string table without either text: no description, an empty name.
      {"teststrings.str", "(null)", ""},
  };
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.file);
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(CopyInto(Built(p.module), folder.path(), p.module));
    ASSERT_TRUE(
        CopyInto(Join(BuildFolder("testmodules"), library.file), folder.path(), p.resources));
    HMODULE plugin = Load(Join(folder.path(), p.module));
    ASSERT_NE(plugin, nullptr) << "error " << lastError_;
    Exports exports(plugin);
    ASSERT_TRUE(exports.complete());
    EXPECT_EQ(Text(exports.description()), library.description);
    EXPECT_EQ(Text(exports.classDesc(0)->DisplayClassName()), library.className);
    ASSERT_TRUE(Unload());
  }
}

TEST_P(ModuleTest, MissingResourceLibraryRefusesWithOneMessageBoxThenLoadsOnceItIsThere) {
  const PluginCase& p = GetParam();
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  ASSERT_TRUE(CopyInto(Built(p.module), folder.path(), p.module));
  const std::string path = Join(folder.path(), p.module);
  {
    LoaderWatch watch(p.module, /*holdRefused=*/true);
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(Load(path), nullptr);
    EXPECT_EQ(lastError_, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    const Calls& calls = watch.calls();
    ASSERT_EQ(calls.messageBoxes.size(), 1u);
    EXPECT_EQ(calls.messageBoxes[0].text, p.missingText);
    EXPECT_EQ(calls.messageBoxes[0].caption, "VORN");
    EXPECT_EQ(calls.messageBoxes[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    ASSERT_EQ(calls.loadLibrary.size(), 1u);
    EXPECT_TRUE(SamePath(calls.loadLibrary[0].path, Join(folder.path(), p.resources)));
    EXPECT_EQ(calls.loadLibrary[0].result, nullptr);
    EXPECT_TRUE(calls.freed.empty());

    // The refused image, held in memory: every later entry call refuses at
    // once, with no second attempt and no second message.
    HMODULE image = watch.mapped();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(GetModuleHandleA(path.c_str()), image);
    DllMainFn dllMain = Export<DllMainFn>(image, "DllMain");
    ASSERT_NE(dllMain, nullptr);
    for (DWORD reason :
         {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
      SCOPED_TRACE(reason);
      EXPECT_EQ(dllMain(image, reason, nullptr), FALSE);
    }
    EXPECT_EQ(calls.messageBoxes.size(), 1u);
    EXPECT_EQ(calls.loadLibrary.size(), 1u);
    EXPECT_TRUE(calls.freed.empty());
    watch.Release();
    EXPECT_EQ(GetModuleHandleA(path.c_str()), nullptr);
  }

  // A new load starts from fresh static data: the failure is not remembered.
  LoaderWatch watch(p.module);
  ASSERT_TRUE(watch.ok());
  ASSERT_TRUE(CopyInto(Built(p.resources), folder.path(), p.resources));
  HMODULE plugin = Load(path);
  ASSERT_NE(plugin, nullptr) << "error " << lastError_;
  EXPECT_TRUE(watch.calls().messageBoxes.empty());
  EXPECT_EQ(Text(Exports(plugin).classDesc(0)->DisplayClassName()), p.className);
  EXPECT_TRUE(Unload());
}

// A module path the entry's first read cuts is read again whole; the load is
// refused only when the folder and the resource library's name do not fit in
// 260 characters. The resource library's name is as long as the module's, so
// that happens from a module path of 260 characters on. (Longer module paths
// never reach the entry here: the system's LoadLibraryA refuses them.)
TEST_P(ModuleTest, ModulePathCutAtFirstIsReadAgainAndRefusedOnlyWhenTheResourcePathDoesNotFit) {
  const PluginCase& p = GetParam();
  ASSERT_EQ(std::string(p.module).size(), std::string(p.resources).size());
  for (const std::size_t length : {258u, 259u, 260u}) {
    SCOPED_TRACE("module path of " + std::to_string(length) + " characters");
    TempFolder root;
    ASSERT_FALSE(root.path().empty());
    std::string folder = root.path();
    const std::size_t target = length - 1 - std::string(p.module).size();
    while (folder.size() + 41 < target) {
      folder += "\\" + std::string(40, 'd');
      ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
    }
    folder += "\\" + std::string(target - folder.size() - 1, 'e');
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
    const std::string path = Join(folder, p.module);
    ASSERT_EQ(path.size(), length);
    ASSERT_TRUE(CopyInto(Built(p.module), folder, p.module));
    ASSERT_TRUE(CopyInto(Built(p.resources), folder, p.resources));

    LoaderWatch watch(p.module);
    ASSERT_TRUE(watch.ok());
    HMODULE plugin = Load(path);
    const Calls& calls = watch.calls();
    ASSERT_EQ(calls.moduleFileName.size(), 2u);
    EXPECT_EQ(calls.moduleFileName[0].result, kModulePathLimit);  // cut
    EXPECT_EQ(calls.moduleFileName[1].result, length);            // whole
    if (length < 260) {
      EXPECT_NE(plugin, nullptr) << "error " << lastError_;
      ASSERT_EQ(calls.loadLibrary.size(), 1u);
      EXPECT_TRUE(SamePath(calls.loadLibrary[0].path, Join(folder, p.resources)))
          << calls.loadLibrary[0].path;
      EXPECT_TRUE(calls.messageBoxes.empty());
      if (plugin) FreeLibrary(plugin);
    } else {
      EXPECT_EQ(plugin, nullptr);
      EXPECT_TRUE(calls.loadLibrary.empty());  // nothing loaded by a name that does not fit
      ASSERT_EQ(calls.messageBoxes.size(), 1u);
      EXPECT_EQ(calls.messageBoxes[0].text, p.missingText);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plugins, ModuleTest, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<PluginCase>& info) {
                           return std::string(info.param.className);
                         });

}  // namespace
}  // namespace wintest
