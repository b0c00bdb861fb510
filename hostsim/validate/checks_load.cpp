// Checks of the module as a file and as a loaded library: its dynamic symbol
// table, repeated loading, the missing resource library, the descriptors.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>

#include "checks.h"
#include "hostsim/core/messages.h"
#include "hostsim/core/module_registry.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/refs_host.h"
#include "plugin.h"

namespace hostsim::validate {

// ---------------------------------------------------------------- the ELF file

namespace {

// A bounds-checked view of the file: any offset or size from the file itself
// is checked before it is followed.
struct Image {
  // Held by reference, so the string must outlive the Image and must not be resized while it is in
  // use.
  const std::string& bytes;
  // Written as a subtraction because offset + size could wrap around in 64 bits and pass. With 100
  // bytes, offset 90 and size 20, the test is 20 <= 10 and fails; the first condition keeps the
  // subtraction from going below zero.
  bool Has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes.size() && size <= bytes.size() - offset;
  }
  template <typename T>
  bool Read(std::uint64_t offset, T& out) const {
    // On false `out` is left as it was, so a caller must test the result before using it.
    if (!Has(offset, sizeof(T))) return false;
    // Copied instead of cast, because an offset taken from the file need not be aligned for T.
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
  }
  // A NUL-terminated string at `offset` within [start, start + size).
  bool String(std::uint64_t start, std::uint64_t size, std::uint64_t offset,
              std::string& out) const {
    // `offset` counts from `start`, as name offsets in ELF string tables do. An offset equal to
    // `size` is refused, since no byte is left there for even an empty string.
    if (!Has(start, size) || offset >= size) return false;
    const char* begin = bytes.data() + start + offset;
    // The search ends at the end of the table, so a last name without its NUL is refused instead
    // of running on into the bytes that follow.
    const void* end = std::memchr(begin, '\0', size - offset);
    if (!end) return false;
    out.assign(begin, static_cast<const char*>(end));
    return true;
  }
};

}  // namespace

// Collects the names that other modules could bind to: defined symbols of global, weak or unique
// binding that are visible outside the file. On success `names` is sorted and without duplicates,
// which CheckExports needs for its binary search. On failure `error` says why and `names` may be
// partly filled.
bool ReadExportedSymbols(const std::string& path, std::vector<std::string>& names,
                         std::string& error) {
  names.clear();
  std::string bytes;
  if (!ReadFile(path, bytes)) {
    error = path + ": cannot read the file";
    return false;
  }
  const Image image{bytes};
  Elf64_Ehdr eh;
  if (!image.Read(0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    error = path + ": not an ELF file";
    return false;
  }
  // The structures below are copied straight out of the file with 64-bit layouts and no byte
  // swapping, so other classes and byte orders are turned away here.
  if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
    error = path + ": not a 64-bit little-endian ELF file";
    return false;
  }
  // The entry size must equal the structure's, because the table is walked in steps of
  // sizeof(Elf64_Shdr). The count is widened to 64 bits before the multiplication.
  if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
      !image.Has(eh.e_shoff, static_cast<std::uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr))) {
    error = path + ": no readable section headers";
    return false;
  }
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  // The results of these reads can be ignored: the whole table was found to lie inside the file
  // just above.
  for (int i = 0; i < eh.e_shnum; ++i)
    image.Read(eh.e_shoff + static_cast<std::uint64_t>(i) * sizeof(Elf64_Shdr), sections[i]);

  // Version definitions appear as absolute symbols of their own; they are no exports.
  std::set<std::string> versionNames;
  for (const Elf64_Shdr& s : sections) {
    // For this section type sh_link is the index of the string table with the version names. It
    // comes from the file, so it is compared with the section count before it is used as an index.
    if (s.sh_type != SHT_GNU_verdef || s.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strs = sections[s.sh_link];
    std::uint64_t at = s.sh_offset;
    // sh_info holds the number of definitions. The fixed cap bounds the walk when a damaged file
    // gives a huge count and a chain that keeps leading to readable bytes.
    for (std::uint64_t n = 0; n < s.sh_info && n < 4096; ++n) {
      Elf64_Verdef vd;
      if (!image.Read(at, vd)) break;
      // The first auxiliary entry of a definition holds its own name; further entries name the
      // versions it depends on and are not needed here. vd_aux counts from the start of the
      // definition, not of the section.
      Elf64_Verdaux aux;
      std::string name;
      if (image.Read(at + vd.vd_aux, aux) &&
          image.String(strs.sh_offset, strs.sh_size, aux.vda_name, name))
        versionNames.insert(name);
      if (vd.vd_next == 0) break;
      // vd_next too is relative to the current definition; zero, tested above, marks the last one.
      at += vd.vd_next;
    }
  }

  const Elf64_Shdr* dynsym = nullptr;
  for (const Elf64_Shdr& s : sections)
    if (s.sh_type == SHT_DYNSYM) dynsym = &s;
  if (!dynsym) {
    error = path + ": no dynamic symbol table";
    return false;
  }
  // The entry size must match the step of the loop below, the string table's index must exist, and
  // the whole table must lie in the file.
  if (dynsym->sh_entsize != sizeof(Elf64_Sym) || dynsym->sh_link >= sections.size() ||
      !image.Has(dynsym->sh_offset, dynsym->sh_size)) {
    error = path + ": a malformed dynamic symbol table";
    return false;
  }
  const Elf64_Shdr& strtab = sections[dynsym->sh_link];
  const std::uint64_t count = dynsym->sh_size / sizeof(Elf64_Sym);
  // Starts at 1 because entry 0 of an ELF symbol table is a reserved null symbol.
  for (std::uint64_t i = 1; i < count; ++i) {
    Elf64_Sym sym;
    if (!image.Read(dynsym->sh_offset + i * sizeof(Elf64_Sym), sym)) break;
    // An undefined symbol is one the module imports, so it says nothing about what the module
    // offers.
    if (sym.st_shndx == SHN_UNDEF) continue;
    const int bind = ELF64_ST_BIND(sym.st_info);
    if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
    const int visibility = ELF64_ST_VISIBILITY(sym.st_other);
    // Hidden and internal symbols cannot be bound to from another module, so they are no exports
    // even with global binding.
    if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
    std::string name;
    if (!image.String(strtab.sh_offset, strtab.sh_size, sym.st_name, name)) {
      // An unreadable name ends the whole read. Skipping the symbol would let CheckExports report
      // an exact match while an export went uncounted.
      error = path + ": symbol " + std::to_string(i) + " has a name outside the string table";
      return false;
    }
    if (name.empty()) continue;
    // Both conditions are needed: an absolute symbol with any other name still counts as an
    // export, and so does an ordinary symbol that happens to share a version's name.
    if (sym.st_shndx == SHN_ABS && versionNames.count(name)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // std::unique drops only neighbours that are equal, so the sort has to come first. The same name
  // can occur more than once when a symbol is exported under several versions.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return true;
}

const std::vector<std::string>& PluginExports() {
  static const std::vector<std::string> names = {"DllMain", "LibClassDesc", "LibDescription",
                                                 "LibNumberClasses", "LibVersion"};
  return names;
}

namespace {

// Separates with a comma and a blank: {"a", "b"} gives "a, b", and an empty list gives an empty
// string.
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
  return s;
}

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Pads to eight digits, so 512 gives 0x00000200. That is ten characters and the NUL, which fit the
// buffer.
std::string Hex(DWORD v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

std::string IdText(const Class_ID& id) {
  return "(" + Hex(id.PartA()) + ", " + Hex(id.PartB()) + ")";
}

// The object file that holds `address`, as the dynamic linker knows it.
std::string OwnerOf(const void* address) {
  Dl_info info;
  // Empty when no loaded object holds the address, as for text on the heap. CheckExports relies on
  // this to accept a description that lies in no module's image.
  if (!address || !dladdr(address, &info) || !info.dli_fname) return "";
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(info.dli_fname, ec);
  return ec ? std::string(info.dli_fname) : canonical.string();
}

// Brings a path to the same form that OwnerOf gives, so that the two can be compared as strings
// even when one was spelled through a symbolic link or a relative path. When that fails the path
// is returned as given.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : c.string();
}

// Counters of the whole process, read before and after a series of loads. The values in Now stand
// in the order of the members, because the braces fill them by position.
struct Baseline {
  int files = 0, threads = 0, modules = 0, targets = 0, notifications = 0, blocks = 0;
  static Baseline Now() {
    return {OpenFileCount(),
            ThreadCount(),
            OpenModuleCount(),
            LiveTargetCount(),
            RegisteredNotificationCount(),
            LiveParamBlockCount()};
  }
  // What differs from `before`, or empty.
  std::string Since(const Baseline& before) const {
    return ChangedCounts({{"open files", before.files, files},
                          {"threads", before.threads, threads},
                          {"open modules", before.modules, modules},
                          {"live reference targets", before.targets, targets},
                          {"notification registrations", before.notifications, notifications},
                          {"live parameter blocks", before.blocks, blocks}});
  }
};

}  // namespace

// ---------------------------------------------------------------- exports

Outcome CheckExports(const CheckContext& c) {
  std::vector<std::string> names;
  std::string error;
  if (!ReadExportedSymbols(c.plugin, names, error)) return Fail(error);
  std::vector<std::string> missing, extra;
  // `names` is sorted by ReadExportedSymbols, which the binary search requires. Missing names are
  // reported before surplus ones.
  for (const std::string& r : PluginExports())
    if (!std::binary_search(names.begin(), names.end(), r)) missing.push_back(r);
  for (const std::string& n : names)
    if (std::find(PluginExports().begin(), PluginExports().end(), n) == PluginExports().end())
      extra.push_back(n);
  if (!missing.empty()) return Fail("the dynamic symbol table lacks " + Join(missing));
  if (!extra.empty()) {
    // At most eight names are shown: twelve surplus symbols give the count 12, eight names and an
    // ellipsis.
    std::vector<std::string> shown(extra.begin(),
                                   extra.begin() + std::min<size_t>(extra.size(), 8));
    return Fail("exports " + std::to_string(extra.size()) +
                " symbol(s) beyond the entry point and the four functions: " + Join(shown) +
                (extra.size() > shown.size() ? ", ..." : "") +
                "; another plug-in loaded beside it could bind to them");
  }

  // Loaded together with a copy of itself and the other plug-ins, every one answers from its own
  // image.
  const std::string copy = CopyPlugin(c.plugin, c.tempDir + "/copy", true);
  if (copy.empty()) return Fail("cannot copy the plug-in to " + c.tempDir);
  // The plug-in and its copy must stay at positions 0 and 1. A failure to load either ends the
  // check, so modules[0] and modules[1] below are certain to be these two, however many others
  // were skipped.
  std::vector<std::string> paths = {c.plugin, copy};
  for (const std::string& p : c.plugins)
    if (p != c.plugin) paths.push_back(p);
  std::vector<std::unique_ptr<LoadedModule>> modules;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto m = std::make_unique<LoadedModule>();
    if (!m->Load(paths[i], error)) {
      // Another plug-in that does not load is its own report's business.
      if (i < 2) return Fail("loading " + paths[i] + " beside the others failed: " + error);
      continue;
    }
    modules.push_back(std::move(m));
  }
  std::set<const void*> descs;
  for (auto& m : modules) {
    const std::string own = Canonical(m->plugin().path);
    auto classDesc = reinterpret_cast<LibClassDescFn>(m->Symbol("LibClassDesc"));
    auto description = reinterpret_cast<LibDescriptionFn>(m->Symbol("LibDescription"));
    if (!classDesc) return Fail(FileName(own) + ": LibClassDesc does not resolve");
    ClassDesc* cd = classDesc(0);
    if (!cd) continue;
    // If the dynamic linker had bound one module's symbol to another module's definition, the
    // descriptor would lie in the other file's image.
    if (OwnerOf(cd) != own)
      return Fail(FileName(own) + "'s LibClassDesc(0) answered with a descriptor of " +
                  OwnerOf(cd) + " while loaded beside the others");
    // A second test of the same rule by address: insert reports false when an earlier module
    // already answered with this pointer.
    if (!descs.insert(cd).second)
      return Fail(FileName(own) + " answered with another module's descriptor");
    if (description) {
      const char* text = description();
      const std::string owner = OwnerOf(text);
      if (!owner.empty() && owner != own)
        return Fail(FileName(own) + "'s LibDescription answered with text of " + owner);
    }
  }
  // The two copies keep their own static data: unloading one leaves the other working.
  ClassDesc2* first = modules[0]->Desc();
  // The copy goes and the original stays, so a behavior made from `first` afterwards shows whether
  // the original depended on anything in the copy's image.
  modules[1]->Unload();
  std::string why;
  BaseBehavior* b = CreateBehavior(first, why);
  if (!b)
    return Fail("after a copy of the plug-in was unloaded, the first copy made no behavior: " +
                why);
  const char* name = b->GetName();
  // The result is reduced to a bool before DestroySelf, because the text may belong to the
  // behavior and go with it.
  const bool named = name != nullptr;
  b->DestroySelf();
  if (!named)
    return Fail("after a copy of the plug-in was unloaded, the first copy's behavior has no name");
  return Pass("exports exactly " + Join(PluginExports()) + "; " + std::to_string(modules.size()) +
              " modules loaded together each answered from their own image");
}

// ---------------------------------------------------------------- load-cycles

Outcome CheckLoadCycles(const CheckContext& c) {
  std::string error;
  std::string note;
  // Fresh static data: a load refused for a missing resource library must
  // succeed once the library is back, which it only can if the refused image left memory.
  {
    // Copied under a path of its own, so that this part works with a library that lacks its
    // resources while the plug-in itself stays untouched.
    const std::string alone = CopyPlugin(c.plugin, c.tempDir + "/alone", false);
    if (alone.empty()) return Fail("cannot copy the plug-in to " + c.tempDir);
    LoadedModule m;
    ClearHostMessages();
    if (m.Load(alone, error)) {
      note = "; it loads without its resource library, so the fresh-data test was not possible";
      m.Unload();
    } else {
      // Tested before the resources are put back: if the image were still mapped, the next load
      // would get the same static data and prove nothing about a fresh start.
      if (IsMapped(alone)) return Fail("a refused load left the library mapped in memory");
      if (CopyPlugin(c.plugin, c.tempDir + "/alone", true).empty())
        return Fail("cannot copy the resources");
      if (!m.Load(alone, error))
        return Fail(
            "a load refused for a missing resource library is refused again once the library is "
            "back (" +
            error + "): the module kept its static data across the unload");
      m.Unload();
      if (IsMapped(alone)) return Fail("after unloading, the library is still mapped in memory");
    }
  }

  // A first cycle, so that whatever the first load sets up for good is in the baseline.
  LoadedModule m;
  if (!m.Load(c.plugin, error)) return Fail("load 1 failed: " + error);
  ClassDesc2* cd = m.Desc();
  if (!cd) return Fail("the module offers no behavior class");
  // The identifier, description and class count are copied out here, because `cd` points into the
  // module and is not valid after the unload below.
  const Class_ID id = cd->ClassIdentifier();
  const std::string description = m.plugin().description;
  const int classCount = m.plugin().classCount;
  m.Unload();
  ClearHostMessages();
  // Taken with the module unloaded, the same state in which the final counts are read. Messages
  // are cleared just before, so the ones found at the end come from the loop.
  const Baseline before = Baseline::Now();

  const int cycles = c.Scaled(100);
  for (int i = 0; i < cycles; ++i) {
    // Load 1 was made above, so the loop's first pass is load 2. With 100 cycles the last is load
    // 101, which is the number the closing message gives.
    const std::string which = "load " + std::to_string(i + 2);
    if (!m.Load(c.plugin, error)) return Fail(which + " failed: " + error);
    for (const char* e :
         {"DllMain", "LibDescription", "LibNumberClasses", "LibClassDesc", "LibVersion"})
      if (!m.Symbol(e)) return Fail(which + ": " + e + " does not resolve");
    // Fetched anew in each cycle, since the descriptor of the previous load went with its image.
    ClassDesc2* now = m.Desc();
    if (!now) return Fail(which + ": the module offers no behavior class");
    if (now->ClassIdentifier() != id)
      return Fail(which + ": class identifier " + IdText(now->ClassIdentifier()) +
                  ", the first load's " + IdText(id));
    if (m.plugin().description != description)
      return Fail(which + ": description \"" + m.plugin().description + "\", the first load's \"" +
                  description + "\"");
    if (m.plugin().classCount != classCount) return Fail(which + ": a different class count");
    // One behavior per cycle, so that static objects the behaviors use are built and torn down too.
    BaseBehavior* b = CreateBehavior(now, error);
    if (!b) return Fail(which + ": " + error);
    // The behavior has to go before the unload, because its code and its class data lie in the
    // module.
    b->DestroySelf();
    m.Unload();
    if (IsMapped(c.plugin))
      return Fail("after unload " + std::to_string(i + 2) +
                  " the library is still mapped: it did not leave memory");
  }
  // Compared once after all cycles, so even a loss of one object per cycle adds up to a plain
  // difference.
  const std::string left = Baseline::Now().Since(before);
  if (!left.empty()) return Fail("after " + std::to_string(cycles) + " load cycles: " + left);
  if (!HostMessages().empty())
    return Fail("the loads posted a message: " + HostMessages().front().text);
  return Pass(std::to_string(cycles + 1) + " loads: same class " + IdText(id) +
              ", left memory each time" + note);
}

// ---------------------------------------------------------------- missing-resource

Outcome CheckMissingResource(const CheckContext& c) {
  const std::string alone = CopyPlugin(c.plugin, c.tempDir + "/alone", false);
  if (alone.empty()) return Fail("cannot copy the plug-in to " + c.tempDir);
  const Baseline before = Baseline::Now();
  // At least two attempts, because the message of the first is what later ones are compared with.
  const int attempts = std::max(2, c.Scaled(10));
  std::string firstMessage;
  for (int i = 0; i < attempts; ++i) {
    // Cleared at the start of each attempt, so that the count tested below belongs to this load
    // alone.
    ClearHostMessages();
    LoadedModule m;
    std::string error;
    if (m.Load(alone, error))
      return Fail("the plug-in loads without its resource library beside it");
    const auto& messages = HostMessages();
    if (messages.size() != 1)
      return Fail("attempt " + std::to_string(i + 1) + ": the refused load posted " +
                  std::to_string(messages.size()) + " messages, expected exactly one");
    if (messages[0].text.empty()) return Fail("the refusal's message is empty");
    if (i == 0) firstMessage = messages[0].text;
    if (messages[0].text != firstMessage)
      return Fail("the refusal's message changed between attempts");
    // A refused load must leave no image behind. If it did, the next attempt would not start from
    // fresh static data.
    if (IsMapped(alone)) return Fail("the refused library stays mapped in memory");
  }
  ClearHostMessages();
  const std::string left = Baseline::Now().Since(before);
  if (!left.empty()) return Fail("after " + std::to_string(attempts) + " refused loads: " + left);
  return Pass("refused " + std::to_string(attempts) + " times, one message each: \"" +
              firstMessage + "\"");
}

// ---------------------------------------------------------------- descriptor

Outcome CheckDescriptor(const CheckContext& c) {
  Fixture f(c);
  if (!f.Open({})) return Fail(f.error);
  std::string& error = f.error;
  auto classDesc = reinterpret_cast<LibClassDescFn>(f.module.Symbol("LibClassDesc"));
  auto numberClasses = reinterpret_cast<LibNumberClassesFn>(f.module.Symbol("LibNumberClasses"));
  auto version = reinterpret_cast<LibVersionFn>(f.module.Symbol("LibVersion"));
  if (!classDesc || !numberClasses || !version) return Fail("an export does not resolve");
  const int count = numberClasses();
  if (count < 1)
    return Fail("LibNumberClasses answers " + std::to_string(count) + ", expected at least 1");
  // Indices around and far outside the valid range. Which of them are valid depends on the count:
  // with three classes, 2 is a real index and the next line skips it; with one class, 1 and 2 must
  // both give null.
  for (int i : {count, count + 1, 2, -1, 1000, INT_MAX, INT_MIN}) {
    if (i >= 0 && i < count) continue;
    if (classDesc(i)) return Fail("LibClassDesc(" + std::to_string(i) + ") is not null");
  }
  if (version() != kPluginApiVersion)
    return Fail("LibVersion answers " + Hex(version()) + ", the host expects " +
                Hex(kPluginApiVersion));
  ClassDesc* first = classDesc(0);
  if (!first) return Fail("LibClassDesc(0) is null");
  std::vector<Class_ID> own;
  for (int i = 0; i < count; ++i) {
    ClassDesc* cd = classDesc(i);
    if (!cd) return Fail("LibClassDesc(" + std::to_string(i) + ") is null within the class count");
    // Asked twice on purpose: the host may keep the pointer, so the answer for one index has to be
    // a lasting object and not one made per call.
    if (classDesc(i) != cd)
      return Fail("LibClassDesc(" + std::to_string(i) +
                  ") answers a different descriptor each time");
    const std::string label = "class " + std::to_string(i);
    if (cd->SuperClassIdentifier() != BEHAVIOR_SUPER_CLASS_ID)
      return Fail(label + ": super class " + std::to_string(cd->SuperClassIdentifier()) +
                  ", expected 512 (behavior)");
    const char* category = cd->CategoryName();
    // The null test comes first, because a std::string must not be built from a null pointer.
    if (!category || std::string(category) != "VornBehavior")
      return Fail(label + ": category \"" + (category ? category : "(null)") +
                  "\", expected \"VornBehavior\"");
    const char* internal = cd->InternalClassName();
    if (!internal || !*internal) return Fail(label + ": no internal class name");
    if (!cd->DisplayClassName()) return Fail(label + ": DisplayClassName is null");
    if (!cd->ResourceInstance()) return Fail(label + ": ResourceInstance is null");
    const Class_ID id = cd->ClassIdentifier();
    if (id == Class_ID(0, 0)) return Fail(label + ": class identifier (0, 0)");
    if (id == AGENT_CLASS_ID) return Fail(label + ": the agent's class identifier");
    if (std::find(own.begin(), own.end(), id) != own.end())
      return Fail(label + ": a class identifier used twice");
    own.push_back(id);
    BaseBehavior* b = CreateBehavior(static_cast<ClassDesc2*>(cd), error);
    if (!b) return Fail(label + ": " + error);
    // Class and super class are read into locals so that the behavior can be destroyed before
    // either comparison returns.
    const Class_ID made = b->ClassIdentifier();
    const SClass_ID super = b->SuperClassIdentifier();
    b->DestroySelf();
    if (made != id)
      return Fail(label + ": its behavior reports class " + IdText(made) + ", the descriptor " +
                  IdText(id));
    if (super != BEHAVIOR_SUPER_CLASS_ID)
      return Fail(label + ": its behavior reports super class " + std::to_string(super));
  }
  // Unique across the plug-ins of the run.
  for (const std::string& other : c.plugins) {
    // Comparing the plug-in with itself would report its own identifiers as duplicates. One that
    // does not load is skipped, as its failure is reported where it is itself under test.
    if (other == c.plugin) continue;
    LoadedModule o;
    if (!o.Load(other, error)) continue;
    for (ClassDesc* cd : o.plugin().classes) {
      if (cd && std::find(own.begin(), own.end(), cd->ClassIdentifier()) != own.end())
        return Fail("class identifier " + IdText(cd->ClassIdentifier()) + " is also that of " +
                    FileName(other));
    }
  }
  // own[0] exists here: the count is at least 1 and the loop above added one identifier per class
  // or returned.
  return Pass(std::to_string(count) + " class(es), " + IdText(own[0]) +
              ", super class 512, category VornBehavior");
}

}  // namespace hostsim::validate
