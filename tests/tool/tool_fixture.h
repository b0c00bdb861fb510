// Running the hostsim tool as a user does, in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/files.h"
#include "support/test_folder.h"

namespace fs = std::filesystem;

struct ToolRun {
  // It stays -1 when the tool's shell did not exit normally, so such a run matches no expected
  // code.
  int exitCode = -1;
  std::string out, err;
};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = FreshTestFolder("tool"); }
  void TearDown() override { fs::remove_all(dir); }

  // The shell splits args at spaces and reads its special characters. Both outputs go to files, so
  // the tool sees no terminal.
  ToolRun Run(const std::string& args) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string cmd = std::string(VORN_BIN_DIR) + "/hostsim " + args + " >" + out.string() +
                            " 2>" + err.string() + " </dev/null";
    const int status = std::system(cmd.c_str());
    ToolRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    // Removed so that the folder holds only what the test and the tool put there.
    fs::remove(out);
    fs::remove(err);
    return r;
  }
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // run reads it.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  fs::path dir;
};
