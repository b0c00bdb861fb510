// The all-or-nothing set of a run's outputs, stopped part way through its
// commit: by a rename that fails, and by a kill at each rename.
#include "output_set.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "hostsim/run/scene_run.h"
#include "support/files.h"
#include "support/test_folder.h"

namespace {

namespace fs = std::filesystem;
using hostsim::OutputSet;

std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] = fs::is_directory(e.path()) ? "(folder)" : ReadFile(e);

  return files;
}

class OutputSetTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = FreshTestFolder("outputset"); }
  void TearDown() override { fs::remove_all(dir); }

  // Writes the set of run `tag`: three files and the manifest.
  bool WriteRun(const std::string& tag, OutputSet& set, std::string& error) {
    set.SetManifest((dir / "m.manifest.json").string());
    for (const char* name : {"m.csv", "m.svg", "m.report.json"}) {
      if (!set.Write((dir / name).string(), std::string(name) + " of " + tag + "\n", error))
        return false;
    }
    std::vector<std::string> written;
    return set.Commit(written, error);
  }

  fs::path dir;
};

// The digests `xxhsum -H3` prints, whole and fed in pieces.
TEST(Digest64, KnownDigestsWholeAndInPieces) {
  EXPECT_EQ(Digest(""), "2d06800538d394c2");
  EXPECT_EQ(Digest("abc"), "78af5f94892f3950");
  const std::string big(1000003, 'a');
  hostsim::Digest64 pieces;
  for (std::size_t at = 0; at < big.size(); at += 4093)
    pieces.Update(big.data() + at, std::min<std::size_t>(4093, big.size() - at));
  EXPECT_EQ(pieces.HexDigest(), Digest(big));
  EXPECT_NE(Digest(big), Digest(big.substr(1)));
}

TEST_F(OutputSetTest, ARenameThatFailsPutsBackEveryFileReplacedBeforeIt) {
  std::string error;
  {
    OutputSet first;
    ASSERT_TRUE(WriteRun("one", first, error)) << error;
  }
  const auto before = Snapshot(dir);
  OutputSet second;
  // The report's name turns into a folder after the table and the picture are in.
  second.beforeRename = [&](const std::string& path) {
    if (path == (dir / "m.report.json").string()) {
      fs::remove(path);
      fs::create_directory(path);
    }
  };
  EXPECT_FALSE(WriteRun("two", second, error));
  EXPECT_EQ(error, "cannot write " + (dir / "m.report.json").string() + ": Is a directory");
  auto after = Snapshot(dir);
  EXPECT_EQ(after.at("m.report.json"), "(folder)");
  after.erase("m.report.json");
  auto expected = before;
  expected.erase("m.report.json");
  EXPECT_EQ(after, expected);
}

TEST_F(OutputSetTest, AKillAtAnyRenameLeavesNoManifestThatVouchesForAMix) {
  std::string error;
  {
    OutputSet first;
    ASSERT_TRUE(WriteRun("one", first, error)) << error;
  }
  const fs::path manifestPath = dir / "m.manifest.json";
  const auto runOne = Snapshot(dir);
  // Kill the second run at its first rename, its second, ... until one completes.
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at rename " + std::to_string(killAt));
    for (const auto& [name, content] : runOne)
      std::ofstream(dir / name, std::ios::binary) << content;
    const pid_t pid = ::fork();
    if (pid == 0) {
      OutputSet second;
      int renames = 0;
      second.beforeRename = [&](const std::string&) {
        if (++renames == killAt) ::_exit(9);
      };
      std::string childError;
      ::_exit(WriteRun("two", second, childError) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // What a reader sees: a manifest whose files all match it, or none.
    if (fs::exists(manifestPath)) {
      const auto manifest = nlohmann::json::parse(ReadFile(manifestPath));
      for (const auto& f : manifest.at("files")) {
        const std::string content = ReadFile(dir / f.at("path").get<std::string>());
        EXPECT_EQ(f.at("xxh3"), Digest(content)) << f.at("path");
        EXPECT_EQ(f.at("run"), manifest.at("run"));
      }
    }
    if (WEXITSTATUS(status) == 0) {
      EXPECT_GE(killAt, 5);  // the old manifest, three files, the new manifest
      EXPECT_EQ(ReadFile(dir / "m.csv"), "m.csv of two\n");
      EXPECT_TRUE(fs::exists(manifestPath));
      break;
    }
    ASSERT_EQ(WEXITSTATUS(status), 9);
    ASSERT_LT(killAt, 20);
  }
}

TEST_F(OutputSetTest, SignalsThatEndTheProcessWaitUntilTheSetIsInPlace) {
  std::string error;
  {
    OutputSet first;
    ASSERT_TRUE(WriteRun("one", first, error)) << error;
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = ::fork();
    if (pid == 0) {
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      OutputSet second;
      int renames = 0;
      // Between the second run's renames, when the folder is a mix of both runs.
      second.beforeRename = [&](const std::string&) {
        if (++renames == 3) ::raise(sig);
      };
      std::string childError;
      ::_exit(WriteRun("two", second, childError) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    // It ended once the whole set was in, with its manifest.
    const auto manifest = nlohmann::json::parse(ReadFile(dir / "m.manifest.json"));
    for (const auto& f : manifest.at("files"))
      EXPECT_EQ(f.at("xxh3"), Digest(ReadFile(dir / f.at("path").get<std::string>())));
    EXPECT_EQ(ReadFile(dir / "m.svg"), "m.svg of two\n");
  }
}

TEST_F(OutputSetTest, LeftoversAreRemovedOnlyWhenTheirProcessIsGone) {
  // A process id that no process has (beyond the kernel's largest), and one that runs (init).
  const std::vector<std::pair<std::string, bool>> cases = {
      {".m.csv.tmp-hostsim-99999999-0", true},
      {".m.csv.old-hostsim-99999999-3", true},
      {".m.csv.tmp-hostsim-1-0", false},
      {".m.csv.tmp-hostsim-x-0", false},
      {"m.csv.tmp-hostsim-99999999-0", false},  // not one of ours: ours are hidden
      {"notes.txt", false},
  };
  for (const auto& [name, removed] : cases) std::ofstream(dir / name) << "x";
  hostsim::RemoveStaleOutputs(dir.string());
  for (const auto& [name, removed] : cases) EXPECT_EQ(fs::exists(dir / name), !removed) << name;
}

TEST_F(OutputSetTest, DiscardingRemovesTheFoldersItMadeWhenEmpty) {
  const fs::path deep = dir / "a" / "b";
  {
    OutputSet set;
    std::string error;
    ASSERT_TRUE(set.MakeFolder(deep.string(), error)) << error;
    ASSERT_TRUE(set.Open((deep / "x.csv").string(), error)) << error;
  }
  EXPECT_FALSE(fs::exists(dir / "a"));
}

// Throws as `kind` says; called through a pointer, so that the frames it passes cannot be
// seen to throw.
void Throw(int kind) {
  if (kind == 0) throw std::bad_alloc();
  if (kind == 1)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  throw std::runtime_error("a fault of another kind");
}
void (*volatile thrower)(int) = Throw;
void ThroughANoexceptFrame(int kind) noexcept { thrower(kind); }

// What runs out where no failure can be returned (in a destructor, in a thread's own function)
// ends the process as a failed run does, with its outputs' temporaries and folders removed;
// other faults still abort, after the same removal.
TEST_F(OutputSetTest, ResourcesThatRunOutWhereNoFailureCanBeReturnedEndInOneMessage) {
  struct Case {
    int kind;
    bool signalled;       // SIGABRT rather than exit 1
    std::string message;  // the start of standard error
  };
  const std::vector<Case> cases = {
      {0, false, "not enough memory for the run\n"},
      {1, false, "the run could not start a thread (Resource temporarily unavailable)\n"},
      {2, true, "terminate called after throwing"},
  };
  const fs::path made = dir / "made" / "deeper";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!std::freopen((dir / "err.txt").c_str(), "w", stderr)) ::_exit(126);
      std::setvbuf(stderr, nullptr, _IONBF, 0);  // abort flushes nothing
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_CORE, &none);
      hostsim::EndRunsThatRunOutOfResourcesCleanly();
      OutputSet set;
      std::string error;
      if (!set.MakeFolder(made.string(), error) || !set.LockFolder(made.string(), error) ||
          !set.Open((made / "x.csv").string(), error))
        ::_exit(125);
      ThroughANoexceptFrame(c.kind);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (c.signalled) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGABRT);
      EXPECT_EQ(ReadFile(dir / "err.txt").rfind(c.message, 0), 0u) << ReadFile(dir / "err.txt");
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1);
      EXPECT_EQ(ReadFile(dir / "err.txt"), c.message);
    }
    EXPECT_FALSE(fs::exists(dir / "made"));
  }
}

}  // namespace
