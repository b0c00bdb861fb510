// What `hostsim run` leaves in its folders when a run fails, is stopped or is
// killed: the outputs of a run appear together, with a manifest that names
// them, or the earlier ones stay as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/crowd_scene.h"
#include "support/files.h"
#include "support/special_files.h"
#include "support/test_folder.h"

#if defined(__SANITIZE_ADDRESS__)
#define OUTPUTS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OUTPUTS_TEST_ASAN 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

// Every file under `folder` by its name, with the digest of its content.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    files[e.path().filename().string()] =
        fs::is_directory(e.path()) ? "(folder)" : Digest(ReadFile(e));
  return files;
}

std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.find(".old") != std::string::npos)
      found.push_back(name);
  }
  return found;
}

const char* kScene = R"({
  "name": "good",
  "frames": {"start": 0, "end": 20},
  "nodes": [
    {"name": "lead", "keys": [{"frame": 0}, {"frame": 20, "position": [20, 0, 0]}]},
    {"name": "p", "position": [0, -20, 0], "agent": {"speedLimit": 2, "accelLimit": 0.2}}
  ],
  "behaviors": [{"class": "PursuitBehavior", "name": "chase", "params": {"target": "lead"}}],
  "assign": [{"agent": "p", "behavior": "chase"}]
})";

// A scene that takes a while: many pursuers over many frames.
std::string LongScene() { return test_support::PursuitCrowdScene("long", 100, 10, 4000, 4000); }

struct ToolRun {
  int status = -1;  // as waitpid gives it
  std::string out, err;
  int ExitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  std::string LastLine() const {
    std::string e = err;
    while (!e.empty() && e.back() == '\n') e.pop_back();
    const size_t nl = e.rfind('\n');
    return nl == std::string::npos ? e : e.substr(nl + 1);
  }
};

class OutputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshTestFolder("outputs");
    scene = Write("good.json", kScene);
    out = dir / "out";
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Write(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }

  // Starts the tool with `args`; `inChild` runs in the child just before the tool starts.
  pid_t Start(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
    const std::string outFile = (dir / "stdout.txt").string(),
                      errFile = (dir / "stderr.txt").string();
    std::vector<std::string> all = {std::string(VORN_BIN_DIR) + "/hostsim"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::FILE* o = std::freopen(outFile.c_str(), "w", stdout);
      std::FILE* e = std::freopen(errFile.c_str(), "w", stderr);
      std::FILE* i = std::freopen("/dev/null", "r", stdin);
      if (!o || !e || !i) ::_exit(126);
      if (inChild) inChild();
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }
  ToolRun Finish(pid_t pid) {
    ToolRun r;
    ::waitpid(pid, &r.status, 0);
    r.out = ReadFile(dir / "stdout.txt");
    r.err = ReadFile(dir / "stderr.txt");
    return r;
  }
  ToolRun Run(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
    return Finish(Start(args, inChild));
  }
  // Waits until the run has a temporary in `folder`.
  bool WaitForTemporary(const fs::path& folder) {
    for (int i = 0; i < 3000; ++i) {
      if (fs::exists(folder) && !Temporaries(folder).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  fs::path dir, out;
  std::string scene;
};

// The manifest names every file of its run with its size and digest, and they match.
void ExpectManifestMatches(const fs::path& manifestPath, size_t files) {
  ASSERT_TRUE(fs::exists(manifestPath)) << manifestPath;
  const auto manifest = nlohmann::json::parse(ReadFile(manifestPath));
  const std::string run = manifest.at("run");
  EXPECT_FALSE(run.empty());
  ASSERT_EQ(manifest.at("files").size(), files) << manifest.dump(2);
  for (const auto& f : manifest.at("files")) {
    fs::path p = f.at("path").get<std::string>();
    if (p.is_relative()) p = manifestPath.parent_path() / p;
    const std::string content = ReadFile(p);
    EXPECT_EQ(f.at("run"), run) << p;
    EXPECT_EQ(f.at("bytes"), content.size()) << p;
    EXPECT_EQ(f.at("xxh3"), Digest(content)) << p;
  }
}

// Outputs that cannot go in are found before the first step, as bad options are, and change
// nothing.
TEST_F(OutputsTest, AnOutputThatCannotGoInIsRefusedBeforeTheRun) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& out)> prepare;
    std::vector<std::string> args;  // after the scene, --out, --trace and --frames
    std::string message;            // the one line on standard error
  };
  const std::string o = (dir / "out").string();
  const std::vector<Case> cases = {
      {"--save names an existing folder",
       [](const fs::path& folder) { fs::create_directories(folder / "keep"); },
       {"--save", o + "/keep"},
       "cannot write " + o + "/keep: Is a directory"},
      {"the report's path is a folder",
       [](const fs::path& folder) {
         fs::remove(folder / "good.report.json");
         fs::create_directories(folder / "good.report.json");
       },
       {},
       "cannot write " + o + "/good.report.json: Is a directory"},
      {"--save names the run's own CSV",
       nullptr,
       {"--save", o + "/good.csv"},
       "cannot write " + o + "/good.csv: the run writes another of its outputs there (" + o +
           "/good.csv)"},
      {"--save names the trace by another spelling",
       nullptr,
       {"--save", o + "/./good.trace.jsonl"},
       "cannot write " + o + "/./good.trace.jsonl: the run writes another of its outputs there (" +
           o + "/good.trace.jsonl)"},
      {"--save names the manifest",
       nullptr,
       {"--save", o + "/good.manifest.json"},
       "cannot write " + o + "/good.manifest.json: the run writes its manifest there"},
      {"--save-recorded names --save's file",
       nullptr,
       {"--save", o + "/s.json", "--save-recorded", o + "/s.json"},
       "cannot write " + o + "/s.json: the run writes another of its outputs there (" + o +
           "/s.json)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    const ToolRun first = Run({"run", scene, "--out", o, "--trace"});
    ASSERT_EQ(first.ExitCode(), 0) << first.err;
    if (c.prepare) c.prepare(out);
    const auto before = Snapshot(out);
    std::vector<std::string> args = {"run", scene, "--out", o, "--trace", "--frames", "0:10"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun failed = Run(args);
    EXPECT_EQ(failed.ExitCode(), 2);
    EXPECT_EQ(failed.err, c.message + "\n");
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(Snapshot(out), before);
  }
}

TEST_F(OutputsTest, TheManifestNamesEveryFileOfItsRun) {
  const std::string saved = (dir / "saved.json").string();
  const ToolRun r = Run({"run", scene, "--out", out.string(), "--trace", "--save", saved});
  ASSERT_EQ(r.ExitCode(), 0) << r.err;
  // The picture, the tables, the report, the viewer page, the trace and the saved scene.
  ExpectManifestMatches(out / "good.manifest.json", 7);
  const auto manifest = nlohmann::json::parse(ReadFile(out / "good.manifest.json"));
  std::vector<std::string> paths;
  for (const auto& f : manifest["files"]) paths.push_back(f["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"good.trace.jsonl", "good.csv", "good.html",
                                             "good.distances.csv", "good.svg", "good.report.json",
                                             fs::path(saved).string()}));
  // A second run replaces the manifest with its own.
  const ToolRun again = Run({"run", scene, "--out", out.string(), "--frames", "0:5"});
  ASSERT_EQ(again.ExitCode(), 0) << again.err;
  const auto second = nlohmann::json::parse(ReadFile(out / "good.manifest.json"));
  EXPECT_NE(second["run"], manifest["run"]);
  ExpectManifestMatches(out / "good.manifest.json", 5);
}

TEST_F(OutputsTest, ASignalEndsTheRunWithNoTemporariesAndTheOldOutputsKept) {
  const std::string longScene = Write("long.json", LongScene());
  const ToolRun first = Run({"run", longScene, "--out", out.string(), "--frames", "0:2"});
  ASSERT_EQ(first.ExitCode(), 0) << first.err;
  const auto before = Snapshot(out);
  const fs::path fresh = dir / "fresh" / "out";
  // No core file from SIGQUIT.
  auto noCore = [] {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  };
  // A run into `folder`, ended by `sig` once its temporaries are there.
  auto endBySignal = [&](const fs::path& folder, int sig) {
    const pid_t pid = Start({"run", longScene, "--out", folder.string(), "--trace"}, noCore);
    ASSERT_TRUE(WaitForTemporary(folder));
    ::kill(pid, sig);
    const ToolRun r = Finish(pid);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.status;
    EXPECT_EQ(WTERMSIG(r.status), sig);
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    ASSERT_NO_FATAL_FAILURE(endBySignal(out, sig));
    EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(out), before);
    // Into folders of its own: they go too.
    ASSERT_NO_FATAL_FAILURE(endBySignal(fresh, sig));
    EXPECT_FALSE(fs::exists(dir / "fresh"));
  }
}

TEST_F(OutputsTest, TemporariesThatAKillLeftAreRemovedByTheNextRunIntoTheFolder) {
  const std::string longScene = Write("long.json", LongScene());
  const pid_t pid = Start({"run", longScene, "--out", out.string(), "--trace"});
  ASSERT_TRUE(WaitForTemporary(out));
  ::kill(pid, SIGKILL);
  const ToolRun killed = Finish(pid);
  ASSERT_TRUE(WIFSIGNALED(killed.status));
  ASSERT_FALSE(Temporaries(out).empty());  // what a kill -9 leaves
  const ToolRun next = Run({"run", scene, "--out", out.string()});
  ASSERT_EQ(next.ExitCode(), 0) << next.err;
  EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
}

TEST_F(OutputsTest, AWriteThatFailsNamesTheFileAndTheReason) {
  // The file size limit stands in for a full disk: writes past it fail with EFBIG, whether the
  // signal it raises is ignored by the caller or left to the run.
  for (bool ignored : {true, false}) {
    SCOPED_TRACE(ignored ? "SIGXFSZ ignored" : "SIGXFSZ as it comes");
    const ToolRun r = Run({"run", scene, "--out", out.string()}, [ignored] {
      std::signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
      const rlimit limit{1000, 1000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.err, "cannot write " + (out / "good.csv").string() + ": File too large\n");
    EXPECT_FALSE(fs::exists(out));
  }

  // The report on standard output, when that cannot be written.
  const std::string cmd = std::string(VORN_BIN_DIR) + "/hostsim run " + scene + " --out " +
                          out.string() + " >/dev/full 2>" + (dir / "err.txt").string();
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
  EXPECT_EQ(ReadFile(dir / "err.txt"),
            "cannot write the standard output: No space left on device\n");
}

TEST_F(OutputsTest, ARunThatCannotGetItsMemoryEndsInOneMessage) {
  // 1000 agents over 100,000 frames: a record of 3.6 GB, more than the run may take here.
  std::string nodes;
  for (int i = 0; i < 1000; ++i)
    nodes += std::string(i ? ", " : "") + "{\"name\": \"a" + std::to_string(i) +
             "\", \"agent\": {\"speedLimit\": 1, \"accelLimit\": 0.1}}";
  const std::string big =
      Write("big.json", R"({"frames": {"start": 0, "end": 99999}, "nodes": [)" + nodes + "]}");
  const ToolRun r = Run({"run", big, "--out", out.string()}, [] {
#ifdef OUTPUTS_TEST_ASAN
    ::setenv("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=512", 1);
#else
    const rlimit limit{size_t{1} << 30, size_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
  });
  EXPECT_EQ(r.ExitCode(), 1) << r.err;
  // The sanitizer's allocator may say a word of its own first.
  EXPECT_EQ(r.LastLine(), big + ": not enough memory for the run");
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace

TEST_F(OutputsTest, APlugInThatChangesTheWorkingFolderMovesNoOutput) {
  // A plug-in folder of its own with the plug-in that changes folders, at load and at frame 5.
  const fs::path plugins = dir / "plugins", decoy = dir / "decoy";
  fs::create_directories(plugins);
  fs::create_directories(decoy);
  for (const char* name : {"ChangesFolderMidRun.dlo", "changesfoldermidrun.str"})
    fs::copy_file(fs::path(VORN_VALIDATE_PLUGIN_DIR) / name, plugins / name);
  Write("seek.json", R"({
    "name": "seek",
    "frames": {"start": 0, "end": 20},
    "nodes": [
      {"name": "goal", "position": [20, 0, 0]},
      {"name": "a", "agent": {"speedLimit": 1, "accelLimit": 0.2}}
    ],
    "behaviors": [{"class": "SeekBehavior", "name": "s", "params": {"target": "goal"}}],
    "assign": [{"agent": "a", "behavior": "s"}]
  })");
  // Every path relative to the folder the run starts in.
  const fs::path from = dir;
  const ToolRun r = Run({"run", "seek.json", "--out", "out", "--plugins", "plugins", "--trace",
                         "--gltf", "--save", "saved.json", "--save-recorded", "recorded.json"},
                        [from, decoy] {
                          ::setenv("SEEK_FOLDER", decoy.c_str(), 1);
                          if (::chdir(from.c_str()) != 0) ::_exit(125);
                        });
  ASSERT_EQ(r.ExitCode(), 0) << r.err;
  ExpectManifestMatches(out / "seek.manifest.json", 9);
  EXPECT_TRUE(fs::exists(dir / "saved.json"));
  EXPECT_TRUE(fs::exists(dir / "recorded.json"));
  EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(decoy));
  // The files named as the user gave them.
  EXPECT_NE(r.out.find("wrote out/seek.trace.jsonl, out/seek.csv"), std::string::npos) << r.out;
}

// What stands at an output's name, by its type as lstat gives it (links not followed).
std::string TypeAt(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode)) return "character device";
  if (S_ISBLK(st.st_mode)) return "block device";
  if (S_ISSOCK(st.st_mode)) return "socket";
  if (S_ISDIR(st.st_mode)) return "folder";
  return "file";
}

// A saved scene onto what is not a regular file is written through it where that is what a user
// means (a FIFO, a character device, a link to one, the standard output), and refused before the
// run otherwise; the run's own outputs go in only as files. Nothing is ever replaced by a file.
TEST_F(OutputsTest, AnOutputOntoWhatIsNotAFileIsWrittenThroughOrRefused) {
  // The scene as saved, from a run into a plain file.
  const ToolRun plain =
      Run({"run", scene, "--out", out.string(), "--save", (dir / "plain.json").string(),
           "--save-recorded", (dir / "plain-recorded.json").string()});
  ASSERT_EQ(plain.ExitCode(), 0) << plain.err;
  const std::string saved = ReadFile(dir / "plain.json"),
                    recorded = ReadFile(dir / "plain-recorded.json");
  ASSERT_FALSE(saved.empty());
  const std::string o = out.string();
  // Made in the test's folder, never at the machine's own /dev/null or /dev/stdout.
  const bool root = ::geteuid() == 0;
  const fs::path null = dir / "null";
  const bool haveNull = root && ::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
  const fs::path block = dir / "block";
  const bool haveBlock = root && ::mknod(block.c_str(), S_IFBLK | 0600, ::makedev(0, 0)) == 0;
  fs::create_symlink("/dev/null", dir / "to-null");
  fs::create_symlink("/proc/self/fd/1", dir / "to-stdout");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "to-folder");
  std::ofstream(dir / "real.json") << "old";
  fs::create_symlink(dir / "real.json", dir / "to-real");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string sockPath = (dir / "sock").string();
  int sock = -1;
  ASSERT_NO_FATAL_FAILURE(BindUnixSocket(sockPath, sock));

  struct Case {
    const char* name;
    std::vector<std::string> args;  // after the scene and --out
    int exitCode;
    std::string err;  // the whole of standard error
    fs::path target;  // what must still stand, of type `type`
    std::string type;
    bool toStdout = false;                    // the saved scene comes first on standard output
    bool setWritten = true;                   // the run's files went in
    std::function<void()> prepare = nullptr;  // what it makes in the output folder first
  };
  std::vector<Case> cases = {
      {"--save through a link to a null device",
       {"--save", (dir / "to-null").string()},
       0,
       "",
       dir / "to-null",
       "link"},
      {"--save through a link to the standard output",
       {"--save", (dir / "to-stdout").string()},
       0,
       "",
       dir / "to-stdout",
       "link",
       true},
      {"--save-recorded to a FIFO",
       {"--save-recorded", (dir / "fifo").string()},
       0,
       "",
       dir / "fifo",
       "fifo"},
      {"--save through a link to a file writes the file",
       {"--save", (dir / "to-real").string()},
       0,
       "",
       dir / "to-real",
       "link"},
      {"--save through a link to a folder",
       {"--save", (dir / "to-folder").string()},
       2,
       "cannot write " + (dir / "to-folder").string() + ": Is a directory\n",
       dir / "to-folder",
       "link",
       false,
       false},
      {"--save to a socket",
       {"--save", sockPath},
       2,
       "cannot write " + sockPath +
           ": it is a socket; --save and --save-recorded write a file, a FIFO or a character "
           "device\n",
       dir / "sock",
       "socket",
       false,
       false},
      {"the CSV's name taken by a FIFO",
       {},
       2,
       "cannot write " + o + "/good.csv: it is a FIFO; the run's own outputs go in as files\n",
       out / "good.csv",
       "fifo",
       false,
       false,
       [&] { ASSERT_EQ(::mkfifo((out / "good.csv").c_str(), 0600), 0); }},
      {"the picture's name taken by a link to a null device",
       {},
       2,
       "cannot write " + o +
           "/good.svg: it is a character device; the run's own outputs go in "
           "as files\n",
       out / "good.svg",
       "link",
       false,
       false,
       [&] { fs::create_symlink("/dev/null", out / "good.svg"); }},
  };
  if (haveNull)
    cases.push_back(
        {"--save to a null device", {"--save", null.string()}, 0, "", null, "character device"});
  if (haveBlock)
    cases.push_back({"--save to a block device",
                     {"--save", block.string()},
                     2,
                     "cannot write " + block.string() +
                         ": it is a block device; --save and --save-recorded write a file, a "
                         "FIFO or a character device\n",
                     block,
                     "block device",
                     false,
                     false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out);
    fs::create_directories(out);
    if (c.prepare) c.prepare();
    // A reader holds the FIFO open, so that the run's write neither blocks nor fails.
    const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::vector<std::string> args = {"run", scene, "--out", o};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun r = Run(args);
    const std::string fromFifo = ReadWhatIsThereAndClose(reader);
    EXPECT_EQ(r.ExitCode(), c.exitCode);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(TypeAt(c.target), c.type);
    EXPECT_EQ(fs::exists(out / "good.manifest.json"), c.setWritten);
    // The saved scene is one of the set only where it went in as a file.
    if (c.setWritten)
      ExpectManifestMatches(out / "good.manifest.json", c.target == dir / "to-real" ? 6 : 5);
    if (c.toStdout) {
      EXPECT_EQ(r.out.substr(0, saved.size()), saved);
    }
    if (c.target == dir / "fifo") {
      EXPECT_EQ(fromFifo, recorded);
    }
    if (c.target == dir / "to-real") {
      EXPECT_EQ(ReadFile(dir / "real.json"), saved);
    }
  }
  ::close(sock);
}

TEST_F(OutputsTest, OutputsWhoseNamesFitGoInWhateverTheirTemporaries) {
  // 235 bytes, in two-byte letters but the last: every final name fits in 255 bytes, the
  // temporaries' names (".NAME.distances.csv.tmp-hostsim-PID-N") would not.
  std::string name;
  for (int i = 0; i < 117; ++i) name += "\xc3\xa9";
  name += "x";
  ASSERT_EQ(name.size(), 235u);
  std::string text = kScene;
  text.replace(text.find("\"good\""), 6, "\"" + name + "\"");
  const std::string s = Write("long-name.json", text);
  const ToolRun r = Run({"run", s, "--out", out.string(), "--trace", "--gltf"});
  ASSERT_EQ(r.ExitCode(), 0) << r.err;
  ExpectManifestMatches(out / (name + ".manifest.json"), 7);
  // The same again over the first run's files, which are kept aside while the new go in.
  const ToolRun again = Run({"run", s, "--out", out.string(), "--trace", "--gltf"});
  ASSERT_EQ(again.ExitCode(), 0) << again.err;
  ExpectManifestMatches(out / (name + ".manifest.json"), 7);
  EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
}

TEST_F(OutputsTest, AnOutputFolderThatCannotBeSaysWhatStandsThere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& at)> make;
    std::string message;  // after "--out AT: "; TARGET stands for the link's target
  };
  const fs::path target = dir / "gone" / "results";
  const std::vector<Case> cases = {
      {"a link to nothing", [&](const fs::path& at) { fs::create_symlink(target, at); },
       "expected a folder; it is a link to TARGET, which does not exist"},
      {"a file", [](const fs::path& at) { std::ofstream(at) << "x"; },
       "expected a folder, found a file"},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "expected a folder, found a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = dir / "at";
    fs::remove(at);
    c.make(at);
    const ToolRun r = Run({"run", scene, "--out", at.string()});
    std::string message = c.message;
    const size_t t = message.find("TARGET");
    if (t != std::string::npos) message.replace(t, 6, target.string());
    EXPECT_EQ(r.ExitCode(), 2);
    EXPECT_EQ(r.err, "--out " + at.string() + ": " + message + "\n");
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(OutputsTest, AFullDiskWhileWritingTheGltfFileGivesTheReason) {
  // 2000 standing nodes over one frame: the glTF file (about 1.1 MB) is the largest output, and
  // the only one past the limit that stands in for a full disk.
  std::string nodes;
  for (int i = 0; i < 2000; ++i)
    nodes += std::string(i ? ", " : "") + "{\"name\": \"n" + std::to_string(i) +
             "\", \"position\": [" + std::to_string(i % 40) + ", " + std::to_string(i / 40) +
             ", 0]}";
  const std::string wide =
      Write("wide.json",
            R"({"name": "wide", "frames": {"start": 0, "end": 0}, "nodes": [)" + nodes + "]}");
  const ToolRun r = Run({"run", wide, "--out", out.string(), "--gltf", "--no-viewer"}, [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{900000, 900000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(r.ExitCode(), 1);
  EXPECT_EQ(r.err, "cannot write " + (out / "wide.glb").string() + ": File too large\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(OutputsTest, ASecondRunIntoTheFolderAtOnceIsRefusedNamingTheFirst) {
  const std::string longScene = Write("long.json", LongScene());
  const pid_t first = Start({"run", longScene, "--out", out.string(), "--trace"});
  ASSERT_TRUE(WaitForTemporary(out));
  // Held in the middle of its run, so that the second surely comes while it writes.
  ::kill(first, SIGSTOP);
  const fs::path secondOut = dir / "second.txt";
  const pid_t second = ::fork();
  if (second == 0) {
    // Its own standard streams: the first run's still stand open.
    std::FILE* o = std::freopen(secondOut.c_str(), "w", stdout);
    std::FILE* e = std::freopen(secondOut.c_str(), "a", stderr);
    if (!o || !e) ::_exit(126);
    const std::string bin = std::string(VORN_BIN_DIR) + "/hostsim";
    ::execl(bin.c_str(), bin.c_str(), "run", longScene.c_str(), "--out", out.c_str(), "--frames",
            "0:5", nullptr);
    ::_exit(127);
  }
  int secondStatus = 0;
  ::waitpid(second, &secondStatus, 0);
  ::kill(first, SIGCONT);
  const ToolRun r = Finish(first);
  ASSERT_EQ(r.ExitCode(), 0) << r.err;
  EXPECT_EQ(WIFEXITED(secondStatus) ? WEXITSTATUS(secondStatus) : -1, 1);
  // The folder holds the first run alone, as its manifest says, and no lock.
  ExpectManifestMatches(out / "long.manifest.json", 6);
  const std::string run = nlohmann::json::parse(ReadFile(out / "long.manifest.json")).at("run");
  EXPECT_EQ(ReadFile(secondOut), "cannot write into " + out.string() + ": run " + run +
                                     " (process " + std::to_string(first) + ") writes there now\n");
  EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(out / ".hostsim-lock"));

  // The lock that a killed run leaves stops nobody.
  const pid_t killed = Start({"run", longScene, "--out", out.string()});
  ASSERT_TRUE(WaitForTemporary(out));
  ::kill(killed, SIGKILL);
  Finish(killed);
  ASSERT_TRUE(fs::exists(out / ".hostsim-lock"));
  const ToolRun next = Run({"run", scene, "--out", out.string()});
  EXPECT_EQ(next.ExitCode(), 0) << next.err;
  EXPECT_FALSE(fs::exists(out / ".hostsim-lock"));
}

// A cgroup of the test's own that limits how many tasks (threads and processes) its members may
// have, where the machine lets the test make one: unlike RLIMIT_NPROC it limits root too.
class TaskLimit {
 public:
  TaskLimit() {
    const std::string name = "hostsim-test-" + std::to_string(::getpid());
    for (const char* root : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup/unified", "/sys/fs/cgroup"}) {
      const fs::path group = fs::path(root) / name;
      std::error_code ec;
      if (!fs::create_directory(group, ec)) continue;
      if (fs::exists(group / "pids.max") && fs::exists(group / "cgroup.procs")) {
        group_ = group;
        return;
      }
      fs::remove(group, ec);
    }
  }
  ~TaskLimit() {
    // Its last members may take a moment to be gone.
    for (int i = 0; i < 200 && !group_.empty() && ::rmdir(group_.c_str()) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool Usable() const { return !group_.empty(); }
  // In the child: at most `tasks` tasks from now on, this one among them.
  void Join(int tasks) const {
    std::ofstream(group_ / "pids.max") << tasks;
    std::ofstream(group_ / "cgroup.procs") << ::getpid();
  }

 private:
  fs::path group_;
};

// Memory or threads that run out at any point of a run end it in one message and exit 1, with
// nothing left behind, or the run completes: never an abort.
TEST_F(OutputsTest, RunningOutOfMemoryOrThreadsEndsInOneMessage) {
  const std::string crowd =
      Write("crowd.json", test_support::PursuitCrowdScene("crowd", 300, 20, 200, 200));
  struct Limit {
    std::string name;
    std::function<void()> inChild;
    bool mustFail = false;  // too tight for any run
  };
  std::vector<Limit> limits;
  const TaskLimit tasks;
#ifndef OUTPUTS_TEST_ASAN
  // Memory: the address space, from too little to start a thread to enough for the whole run.
  for (rlim_t mb = 20; mb <= 500; mb += 40)
    limits.push_back({"address space of " + std::to_string(mb) + " MiB", [mb] {
                        const rlimit limit{mb << 20, mb << 20};
                        ::setrlimit(RLIMIT_AS, &limit);
                      }});
#endif
  // Threads: the tasks the run may have, from none but its own.
  if (tasks.Usable()) {
    for (int n = 1; n <= 10; ++n)
      limits.push_back({std::to_string(n) + " tasks",
                        [&tasks, n] {
#ifdef OUTPUTS_TEST_ASAN
                          // The leak check's own thread would fail at the end.
                          ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
                          tasks.Join(n);
                        },
                        n == 1});
  } else {
#ifndef OUTPUTS_TEST_ASAN
    // Without one, threads are limited through their stacks, each of which takes 256 MiB of an
    // address space with room for a few of them.
    for (rlim_t k = 0; k <= 8; ++k)
      limits.push_back(
          {"address space for " + std::to_string(k) + " threads' stacks", [k] {
             const rlimit stack{rlim_t{256} << 20, rlim_t{256} << 20};
             ::setrlimit(RLIMIT_STACK, &stack);
             const rlimit space{(rlim_t{160} + k * 256) << 20, (rlim_t{160} + k * 256) << 20};
             ::setrlimit(RLIMIT_AS, &space);
           }});
#endif
  }
  if (limits.empty()) GTEST_SKIP() << "no limit that holds in this build and on this machine";
  int failed = 0;
  for (const Limit& l : limits) {
    SCOPED_TRACE(l.name);
    fs::remove_all(out);
    const ToolRun r = Run({"run", crowd, "--out", out.string(), "--trace", "--gltf"}, l.inChild);
    ASSERT_TRUE(WIFEXITED(r.status)) << "ended by signal " << WTERMSIG(r.status) << ": " << r.err;
    if (r.ExitCode() == 0 && !l.mustFail) {
      ExpectManifestMatches(out / "crowd.manifest.json", 7);
      EXPECT_EQ(Temporaries(out), std::vector<std::string>{});
      continue;
    }
    ++failed;
    EXPECT_EQ(r.ExitCode(), 1);
    // One line that names the scene and says what ran out; nothing else, nothing left.
    EXPECT_TRUE(r.err == crowd + ": not enough memory for the run\n" ||
                r.err == crowd +
                             ": the run could not start a thread (Resource temporarily "
                             "unavailable)\n")
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(out));
  }
  EXPECT_GT(failed, 0);
}

TEST_F(OutputsTest, AFolderMadeAtAnOutputsNameDuringTheRunEndsItAndIsLeftAlone) {
  const std::string longScene = Write("long.json", LongScene());
  // The table's temporary is open from the start, the picture's only at the end.
  for (const char* name : {"long.csv", "long.svg"}) {
    SCOPED_TRACE(name);
    fs::remove_all(out);
    const ToolRun first = Run({"run", longScene, "--out", out.string(), "--frames", "0:2"});
    ASSERT_EQ(first.ExitCode(), 0) << first.err;
    auto before = Snapshot(out);
    before[name] = "(folder)";
    const pid_t pid = Start({"run", longScene, "--out", out.string()});
    ASSERT_TRUE(WaitForTemporary(out));
    // Made while the run is held, so that it surely comes after the checks at the start.
    ::kill(pid, SIGSTOP);
    fs::remove(out / name);
    fs::create_directory(out / name);
    std::ofstream(out / name / "keep.txt") << "mine";
    ::kill(pid, SIGCONT);
    const ToolRun r = Finish(pid);
    EXPECT_EQ(r.ExitCode(), 1);
    EXPECT_EQ(r.err, "cannot write " + (out / name).string() + ": Is a directory\n");
    EXPECT_EQ(ReadFile(out / name / "keep.txt"), "mine");
    EXPECT_EQ(Snapshot(out), before);
  }
}
