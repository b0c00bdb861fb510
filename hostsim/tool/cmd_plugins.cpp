// hostsim plugins [DIR]: loads every plug-in of a folder as the host would
// and lists what each offers, or why it would not load.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "classdesc.h"
#include "commands.h"
#include "hostsim/core/loader.h"
#include "hostsim/core/messages.h"

namespace hostsim::tool {
namespace {

// Lists the plug-ins of one folder: the callback set in Setup hands the folder to ListPlugins,
// which finds the files, then loads, prints and unloads them one at a time. A plug-in that fails
// to load is reported and counted, and the loop goes on to the next. The exit code is 1 if the
// folder is unusable, holds no plug-ins or had a failure, otherwise 0.
std::string Hex(unsigned long v, int digits) {
  char buffer[32];
  // The width counts digits after the 0x and is only a minimum: 0x1f with 4 digits gives 0x001f,
  // while a longer value is printed whole.
  std::snprintf(buffer, sizeof buffer, "0x%0*lx", digits, v);
  return buffer;
}

const char* OrNone(const char* s) { return s ? s : "(none)"; }

int ListPlugins(const std::string& folder) {
  std::error_code ec;
  // With an error code passed in, a missing or unreadable path gives false here instead of
  // throwing.
  if (!std::filesystem::is_directory(folder, ec)) {
    std::cerr << folder << ": expected a folder of plug-ins\n";
    return 1;
  }
  std::vector<std::string> files = FindPlugins(folder);
  if (files.empty()) {
    std::cerr << folder << ": expected at least one plug-in (*.dlo), found none\n";
    return 1;
  }
  int failed = 0;
  for (const std::string& file : files) {
    std::cout << std::filesystem::path(file).filename().string() << "\n";
    Plugin plugin;
    std::string error;
    // The message list spans all loads, so its size before this one marks where this plug-in's own
    // messages begin.
    const std::size_t shownBefore = HostMessages().size();
    if (!LoadPlugin(file, plugin, error)) {
      std::cout << "  FAILED: " << error << "\n";
      // A module that refuses usually says why in a message box.
      const std::vector<HostMessage>& shown = HostMessages();
      for (std::size_t i = shownBefore; i < shown.size(); ++i)
        std::cout << "  its message box \"" << shown[i].caption << "\": " << shown[i].text << "\n";
      ++failed;
      continue;
    }
    std::cout << "  description: " << plugin.description << "\n";
    // The high part is printed in decimal and the low 16 bits in hex: 0x00020005 shows as high 2,
    // low 0x0005.
    std::cout << "  version: " << Hex(plugin.version, 8) << " (high " << (plugin.version >> 16)
              << ", low " << Hex(plugin.version & 0xffff, 4) << ")\n";
    std::cout << "  classes: " << plugin.classes.size() << "\n";
    for (ClassDesc* cd : plugin.classes) {
      Class_ID id = cd->ClassIdentifier();
      std::cout << "    " << OrNone(cd->DisplayClassName()) << "\n"
                << "      category: " << OrNone(cd->CategoryName()) << "\n"
                << "      internal name: " << OrNone(cd->InternalClassName()) << "\n"
                << "      class id: (" << Hex(id.PartA(), 8) << ", " << Hex(id.PartB(), 8) << ")\n"
                << "      super class: " << cd->SuperClassIdentifier() << "\n";
    }
    // Unloading waits until the listing is done, since the loop above still calls into the
    // plug-in's class descriptions.
    UnloadPlugin(plugin);
  }
  return failed ? 1 : 0;
}

void Setup(CLI::App& app) {
  // Static because the parser writes to it, and the callback reads it, after Setup has returned.
  static std::string folder;
  CLI::App* cmd =
      app.add_subcommand("plugins", "Load every plug-in (*.dlo) of a folder and list its classes");
  folder = DefaultPluginFolder();
  cmd->add_option("DIR", folder, "Folder of plug-ins (default: the build's plug-in folder)");
  cmd->callback([] { SetExitCode(ListPlugins(folder)); });
}

CommandRegistrar registrar(90, Setup);

}  // namespace
}  // namespace hostsim::tool
