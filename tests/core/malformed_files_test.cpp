// Plug-in folders as an interrupted copy or a careless hand leaves them: cut
// and malformed modules and resource libraries, dangling links, a missing
// folder. Each is reported as what it is; nothing else in the folder suffers.
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "elf_check.h"
#include "hostsim/core/loader.h"
#include "hostsim/core/module_registry.h"
#include "support/files.h"
#include "support/plugin_fixture.h"

namespace {

namespace fs = std::filesystem;

// Tests write one image after another to the same name, so the old content has to go; a tail left
// from a longer image would make a cut one look complete.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class Folder {
 public:
  Folder() {
    // mkdtemp fills in the X characters in the string's own buffer; on failure the path stays
    // empty and nothing is removed later.
    std::string pattern = (fs::temp_directory_path() / "hostsim-malformed-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~Folder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Makes a real copy, so a test can cut or overwrite it without touching the build's own files.
  // An existing copy of that name is replaced.
  void CopyBuilt(const std::string& name) const {
    fs::copy_file(testsupport::PluginPath(name), File(name), fs::copy_options::overwrite_existing);
  }

 private:
  std::string path_;
};

// The built Pursuit.dlo with `edit` applied to its bytes.
std::string EditedPursuit(const std::function<void(std::string&)>& edit) {
  // The edit works on bytes in memory, and the built module on disk stays as it is for the other
  // tests.
  std::string bytes = ReadFile(testsupport::PluginPath("Pursuit.dlo"));
  edit(bytes);
  return bytes;
}

// A view into the string's buffer, not a copy, so writing to it edits the image. The string must
// hold at least a whole header, and a resize that moves the buffer leaves the reference dangling.
Elf64_Ehdr& Header(std::string& bytes) { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }

// Finds the program headers through e_phoff, a byte offset from the start of the image, and
// returns the first loadable one for editing. Without a loadable entry it falls back to the first
// header, so the image must have its program header table in place.
Elf64_Phdr& FirstLoad(std::string& bytes) {
  Elf64_Ehdr& h = Header(bytes);
  auto* p = reinterpret_cast<Elf64_Phdr*>(bytes.data() + h.e_phoff);
  for (int i = 0; i < h.e_phnum; ++i)
    if (p[i].p_type == PT_LOAD) return p[i];
  return p[0];
}

struct ElfCase {
  const char* name;
  // A function and not the bytes themselves, so that an image is built when its case runs and not
  // held in memory with the table.
  std::function<std::string()> bytes;
  const char* reason;  // the start of the error; empty: accepted
};

// One table serves two tests: ElfCheck gives each image straight to the checker, and the test of
// the command writes the refused ones as modules into a plug-in folder. A new row with a reason is
// thus tried in both.
const std::vector<ElfCase>& ElfCases() {
  // Each cut goes one step further: 40 bytes is less than the 64-byte header, a bare header points
  // to program headers that are gone, and 1024 bytes keep those but lose segment data. Losing the
  // last byte is accepted, as it lies outside the loadable segments. The offsets near 2^64 are
  // there for sums that wrap: 2^64 - 9 plus one 56-byte entry is 47, which would seem to lie
  // inside the file.
  static const std::vector<ElfCase> cases = {
      {"the built plug-in", [] { return EditedPursuit([](std::string&) {}); }, ""},
      {"the built resource library",
       [] { return ReadFile(testsupport::PluginPath("pursuit.str")); }, ""},
      {"empty", [] { return std::string(); }, "not an ELF file"},
      {"text", [] { return std::string("hello\n"); }, "not an ELF file"},
      {"cut inside the ELF header",
       [] { return EditedPursuit([](std::string& b) { b.resize(40); }); },
       "truncated: the file has 40 bytes, less than an ELF header"},
      {"cut after the ELF header",
       [] { return EditedPursuit([](std::string& b) { b.resize(sizeof(Elf64_Ehdr)); }); },
       "truncated: program headers end past the file"},
      {"cut after the program headers",
       [] { return EditedPursuit([](std::string& b) { b.resize(1024); }); },
       "truncated: loadable segment"},
      {"cut in half", [] { return EditedPursuit([](std::string& b) { b.resize(b.size() / 2); }); },
       "truncated: loadable segment"},
      {"cut by one byte",
       [] { return EditedPursuit([](std::string& b) { b.resize(b.size() - 1); }); }, ""},
      {"32-bit class",
       [] {
         // Changes a single identification byte; the magic stays right, so the image must be
         // refused for its class and not as something other than ELF.
         return EditedPursuit([](std::string& b) { Header(b).e_ident[EI_CLASS] = ELFCLASS32; });
       },
       "not a 64-bit ELF file"},
      {"program headers far past the end",
       [] { return EditedPursuit([](std::string& b) { Header(b).e_phoff = ~0ull - 8; }); },
       "truncated: program headers end past the file"},
      {"program header entries of a wrong size",
       [] { return EditedPursuit([](std::string& b) { Header(b).e_phentsize = 12; }); },
       "program header entries of 12 bytes"},
      {"no program headers",
       [] { return EditedPursuit([](std::string& b) { Header(b).e_phnum = 0; }); },
       "no program headers"},
      {"a segment offset that wraps around",
       [] { return EditedPursuit([](std::string& b) { FirstLoad(b).p_offset = ~0ull - 16; }); },
       "truncated: loadable segment"},
      // The boundary: a segment may end exactly at the end of the file, not a byte past it.
      {"a segment that ends exactly at the end of the file",
       [] {
         return EditedPursuit([](std::string& b) {
           Elf64_Phdr& p = FirstLoad(b);
           // Makes offset plus size equal the file size. With a file of 1000 bytes and an offset
           // of 0, the segment gets 1000 bytes and ends at 1000, which is allowed.
           p.p_filesz = b.size() - p.p_offset;
         });
       },
       ""},
      {"a segment that ends one byte past the end of the file",
       [] {
         return EditedPursuit([](std::string& b) {
           Elf64_Phdr& p = FirstLoad(b);
           // The same sum plus one: in the 1000-byte example the segment would end at 1001, so it
           // must be refused.
           p.p_filesz = b.size() - p.p_offset + 1;
         });
       },
       "truncated: loadable segment"},
      {"a segment longer than the file",
       [] { return EditedPursuit([](std::string& b) { FirstLoad(b).p_filesz = b.size() + 1; }); },
       "truncated: loadable segment"},
  };
  return cases;
}

TEST(ElfCheck, RefusesFilesWhoseHeadersOrSegmentsLieOutsideThem) {
  Folder folder;
  for (const ElfCase& c : ElfCases()) {
    SCOPED_TRACE(c.name);
    // The same name is used for every case, so the content alone can change the answer.
    const std::string file = folder.File("case.dlo");
    WriteBytes(file, c.bytes());
    std::string error;
    const bool ok = hostsim::CheckElfImage(file, error);
    // A row with an empty reason expects acceptance, and the error must then stay empty as well.
    if (*c.reason == '\0') {
      EXPECT_TRUE(ok) << error;
      EXPECT_TRUE(error.empty()) << error;
    } else {
      EXPECT_FALSE(ok);
      // rfind with position 0 can match only at the very start, so this tests for a prefix without
      // searching the rest of the text.
      EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
    }
  }
  std::string error;
  EXPECT_FALSE(hostsim::CheckElfImage(folder.File("missing.dlo"), error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// ---------------------------------------------------------------- the tool

struct ToolRun {
  int exitCode = -1;
  std::string out, err;
};

// The output files go to a folder of their own, so they do not appear in the plug-in folder under
// test. Input comes from /dev/null, so a tool that reads it sees the end at once instead of
// waiting for a terminal.
ToolRun RunTool(const std::string& args) {
  Folder folder;
  const std::string command = std::string(VORN_BIN_DIR) + "/hostsim " + args + " >" +
                              folder.File("out") + " 2>" + folder.File("err") + " </dev/null";
  const int status = std::system(command.c_str());
  ToolRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(folder.File("out"));
  r.err = ReadFile(folder.File("err"));
  return r;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines `hostsim plugins` printed for one file.
std::string EntryOf(const std::string& out, const std::string& file) {
  // An entry is the line ending in the file name plus the indented lines after it. In "A.dlo\n
  // x\nB.dlo\n" the entry of A.dlo starts at 0, end moves from 6 to 10, and the B stops it, so ten
  // characters are returned. An unlisted file gives an empty string.
  const size_t at = out.find(file + "\n");
  if (at == std::string::npos) return "";
  size_t end = at + file.size() + 1;
  while (end < out.size() && out[end] == ' ') end = out.find('\n', end) + 1;
  return out.substr(at, end - at);
}

// A folder of the sound plug-ins and, beside them, every broken module of the table above; the
// sound ones load, each broken one fails with its reason, and the command exits 1.
TEST(PluginsCommand, MalformedModulesFailWithTheirReasonAndTheOthersLoad) {
  Folder folder;
  for (const char* f : {"Formation.dlo", "formation.str", "Pursuit.dlo", "pursuit.str"})
    folder.CopyBuilt(f);
  std::vector<std::pair<std::string, std::string>> broken;
  int n = 0;
  for (const ElfCase& c : ElfCases()) {
    // Accepted rows have no reason to look for. As n grows only for the refused ones, the file
    // names are numbered without gaps.
    if (*c.reason == '\0') continue;
    const std::string file = "Broken" + std::to_string(n++) + ".dlo";
    WriteBytes(folder.File(file), c.bytes());
    broken.emplace_back(file, c.reason);
  }
  // The target is not created, so the link dangles; the expected failure names both the link and
  // where it points.
  fs::create_symlink(folder.File("Gone.dlo"), folder.File("Dangling.dlo"));
  const ToolRun r = RunTool("plugins " + folder.path());
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  for (const auto& [file, reason] : broken)
    EXPECT_TRUE(Contains(EntryOf(r.out, file), "  FAILED: not a loadable module: " + reason))
        << file << "\n"
        << r.out << r.err;
  EXPECT_TRUE(Contains(EntryOf(r.out, "Dangling.dlo"),
                       "  FAILED: a symbolic link to a missing file: " +
                           folder.File("Dangling.dlo") + " -> " + folder.File("Gone.dlo")))
      << r.out;
  for (const char* sound : {"Formation.dlo", "Pursuit.dlo"})
    EXPECT_TRUE(Contains(EntryOf(r.out, sound), "  classes: 1\n")) << sound << "\n" << r.out;
}

// A resource library cut short makes its module refuse to load, saying which library and why.
TEST(PluginsCommand, AModuleWithACutResourceLibraryFailsNamingTheLibrary) {
  for (const char* module : {"Formation.dlo", "Pursuit.dlo"}) {
    SCOPED_TRACE(module);
    Folder folder;
    for (const char* f : {"Formation.dlo", "formation.str", "Pursuit.dlo", "pursuit.str"})
      folder.CopyBuilt(f);
    std::string library = module;
    // Derives the library's name from the module's: 'F' - 'A' + 'a' is 'f', and substr(1, 13 - 5)
    // of "Formation.dlo" is "ormation", which gives "formation.str". This holds for names that
    // start with a capital letter and have a three-letter extension.
    library = std::string(1, static_cast<char>(library[0] - 'A' + 'a')) +
              library.substr(1, library.size() - 5) + ".str";
    std::string bytes = ReadFile(folder.File(library));
    // Half the file keeps the headers whole but loses segment data, hence the "loadable segment"
    // reason expected below.
    bytes.resize(bytes.size() / 2);
    WriteBytes(folder.File(library), bytes);
    const ToolRun r = RunTool("plugins " + folder.path());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(
        EntryOf(r.out, module),
        "  FAILED: refused to load: its DllMain returned FALSE when attached (resource library " +
            folder.File(library) + ": truncated: loadable segment"))
        << r.out << r.err;
    // The other plug-in has its own intact library in the same folder and must load regardless.
    const std::string other =
        std::string(module) == "Formation.dlo" ? "Pursuit.dlo" : "Formation.dlo";
    EXPECT_TRUE(Contains(EntryOf(r.out, other), "  classes: 1\n")) << r.out;
  }
}

// One agent chases a fixed goal, and the only class named is PursuitBehavior, so a run of this
// scene needs nothing from Formation.dlo or from a broken module.
const char* kPursuitScene = R"({
  "frames": {"start": 0, "end": 10},
  "nodes": [
    {"name": "goal", "position": [10, 0, 0]},
    {"name": "p", "position": [0, 0, 0], "agent": {"speedLimit": 1, "accelLimit": 0.2}}
  ],
  "behaviors": [{"class": "PursuitBehavior", "name": "chase", "params": {"target": "goal"}}],
  "assign": [{"agent": "p", "behavior": "chase"}]
})";

TEST(RunCommand, ACutModuleInThePluginFolderLeavesTheRunToTheOthers) {
  Folder folder;
  for (const char* f : {"Formation.dlo", "formation.str", "Pursuit.dlo", "pursuit.str"})
    folder.CopyBuilt(f);
  // Cut.dlo comes before both sound modules in name order, so giving up at the first failure would
  // leave the scene without its behavior class.
  WriteBytes(folder.File("Cut.dlo"), EditedPursuit([](std::string& b) { b.resize(b.size() / 2); }));
  WriteBytes(folder.File("scene.json"), kPursuitScene);
  const ToolRun r = RunTool("run " + folder.File("scene.json") + " --out " + folder.File("out") +
                            " --plugins " + folder.path());
  // Unlike `plugins`, which exits 1 as soon as one module fails, `run` succeeds as long as the
  // scene gets what it needs.
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(folder.File("out/scene.csv")));
}

TEST(RunCommand, APluginFolderThatIsNotThereIsSaidSo) {
  Folder folder;
  WriteBytes(folder.File("scene.json"), kPursuitScene);
  WriteBytes(folder.File("file"), "");
  // The first pair is spelled out because the element type of the braced list is deduced from it;
  // the second can then be plain braces.
  for (const auto& [dir, found] :
       {std::pair<std::string, std::string>{folder.File("nowhere"), "found none"},
        {folder.File("file"), "found a file"}}) {
    SCOPED_TRACE(dir);
    const ToolRun r = RunTool("run " + folder.File("scene.json") + " --out " + folder.File("out") +
                              " --plugins " + dir);
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    // Compared in full, so this line must be the whole of the error output. The folder is rejected
    // as a usage error, with exit code 2, and no result file is left behind.
    EXPECT_EQ(r.err, "--plugins " + dir + ": expected a folder of plug-ins, " + found + "\n");
    EXPECT_FALSE(fs::exists(folder.File("out/scene.csv")));
  }
}

}  // namespace
