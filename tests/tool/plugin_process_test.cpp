// `hostsim run` with a plug-in in its folder that, when it loads, makes the
// process ignore SIGINT and SIGTERM: the run keeps its own handling of them,
// ending on either with no temporaries left, and says what the plug-in changed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/crowd_scene.h"
#include "support/files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;

// Many pursuers over many frames, so that the run is still going when it is interrupted.
std::string LongScene(int frames) {
  return test_support::PursuitCrowdScene("long", 100, 10, 4000, frames);
}

bool HasTemporary(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(".tmp-hostsim-") != std::string::npos) return true;
  return false;
}

// Starts `hostsim run` with `args`, its standard error into `err`, with the default handling of
// SIGINT and SIGTERM whatever this test was started with.
pid_t StartRun(const std::vector<std::string>& args, const fs::path& err) {
  std::vector<std::string> all = {std::string(VORN_BIN_DIR) + "/hostsim", "run"};
  all.insert(all.end(), args.begin(), args.end());
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(err.c_str(), "w", stderr) ||
        !std::freopen("/dev/null", "r", stdin))
      _exit(126);
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// The status of `pid` once it ends, within `seconds`; it is killed after that and false returned.
bool WaitFor(pid_t pid, int seconds, int& status) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

TEST(RunWithAPluginThatChangesTheProcess, KeepsItsOwnHandlingOfInterrupts) {
  const fs::path dir = FreshTestFolder("tool");
  const fs::path plugins = dir / "plugins", out = dir / "out", err = dir / "err.txt";
  fs::create_directories(plugins);
  for (const fs::path& from :
       {fs::path(VORN_PLUGIN_DIR) / "Pursuit.dlo", fs::path(VORN_PLUGIN_DIR) / "pursuit.str",
        fs::path(VORN_VALIDATE_PLUGIN_DIR) / "IgnoresInterrupts.dlo",
        fs::path(VORN_VALIDATE_PLUGIN_DIR) / "ignoresinterrupts.str"})
    fs::copy_file(from, plugins / from.filename());
  const std::string scene = (dir / "long.json").string();
  std::ofstream(scene) << LongScene(12000);

  // A short run says what the plug-in changed, and that the host put it back.
  int status = 0;
  ASSERT_TRUE(WaitFor(
      StartRun({scene, "--plugins", plugins.string(), "--out", out.string(), "--frames", "0:2"},
               err),
      60, status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadFile(err);
  EXPECT_NE(ReadFile(err).find("note: " + (plugins / "IgnoresInterrupts.dlo").string() +
                               ": loading it changed the handling of SIGINT (ignored, was the "
                               "default); the handling of SIGTERM (ignored, was the default); "
                               "the host put it back"),
            std::string::npos)
      << ReadFile(err);

  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove_all(out);
    const pid_t pid = StartRun({scene, "--plugins", plugins.string(), "--out", out.string()}, err);
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
      started = HasTemporary(out);
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, sig);
    ASSERT_TRUE(WaitFor(pid, 30, status)) << "the run went on after the signal";
    ASSERT_TRUE(started) << "the run wrote no temporary";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_FALSE(HasTemporary(out));
  }
  fs::remove_all(dir);
}

}  // namespace
