// hostsim-rc: compiles a resource script into the C++ source of a resource
// library. On an error nothing is written, and an older output is removed so
// that it cannot pass for the result.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "hostsim/core/resource.h"

namespace {

// Resource scripts are a few kilobytes; this only stops a wrong argument.
constexpr std::uintmax_t kMaxScript = 16u << 20;

int Usage(const char* program) {
  std::cerr << "usage: " << program << " SCRIPT.rc -o OUT.cpp\n";
  return 2;
}

bool ReadFile(const std::string& path, std::string& text, std::string& why) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    why = "expected a readable file";
    return false;
  }
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxScript) {
    why = "expected a script of at most 16 MiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = "expected a readable file";
    return false;
  }
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    why = "expected a readable file";
    return false;
  }
  return true;
}

// Writes beside the output and renames over it, so a reader never sees half a file.
bool WriteFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script, output;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << "usage: " << argv[0] << " SCRIPT.rc -o OUT.cpp\n"
                << "Compiles a resource script into the C++ source of a resource library.\n";
      return 0;
    }
    if (arg == "-o") {
      if (i + 1 >= argc || !output.empty()) return Usage(argv[0]);
      output = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(argv[0]);
    } else {
      if (!script.empty()) return Usage(argv[0]);
      script = arg;
    }
  }
  if (script.empty() || output.empty()) return Usage(argv[0]);
  std::error_code ec;
  if (std::filesystem::equivalent(script, output, ec)) {
    std::cerr << output << ": expected an output other than the script\n";
    return 2;
  }

  std::string text, why;
  hostsim::ResourceData data;
  bool ok = ReadFile(script, text, why);
  if (!ok) {
    std::cerr << script << ": " << why << "\n";
  } else if (!hostsim::ParseResourceScript(text, data, why)) {
    std::cerr << script << ":" << why << "\n";
    ok = false;
  }
  if (!ok) {
    std::remove(output.c_str());
    return 1;
  }
  if (!WriteFile(output, hostsim::ResourceLibrarySource(data))) {
    std::cerr << output << ": expected a writable output file\n";
    std::remove(output.c_str());
    return 1;
  }
  return 0;
}
