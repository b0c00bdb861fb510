// The whole run of a crowd scene with its outputs, as `hostsim run` does it:
// N pursuers after one moving target (1,000 and 10,000 over 1,000 frames,
// 100,000 over 200; 10,000 with --gltf), or a formation of 2,000 followers
// over 1,000 frames, the scenes made here the way scripts/crowd_scene.py
// makes them. Each run goes in a child process
// of its own, so that the child's peak resident memory (getrusage) is that of
// the one run. Reported per run:
//   wall_s          the whole run: reading the scene, the steps, every output
//   steps_s         the time spent stepping, as the report gives it
//   wall_per_steps  wall_s / steps_s
//   peak_MB         the child's peak resident memory
//   records_MB      the per-frame records the run needs (36 bytes an agent a frame)
//   peak_per_records
//   <part>_s        each part of the run (load, run, .csv, .svg, .report.json, outputs)
//   <suffix>_MB     each output's size
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hostsim/run/scene_run.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 1000;

std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

// The scene of `crowd_scene.py pursuit N FILE --frames F`.
std::string CrowdScene(int n, int frames) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  std::string s =
      "{\"name\":\"crowd-pursuit-" + std::to_string(n) +
      "\",\"frames\":{\"start\":0,\"end\":" + std::to_string(frames) +
      "},\"nodes\":[{\"name\":\"target\",\"keys\":[{\"frame\":0,\"position\":[-50,0,0]},"
      "{\"frame\":1000,\"position\":[800,300,0]}]}";
  for (int i = 0; i < n; ++i) {
    const double a = 2.399963 * i;
    s += ",{\"name\":\"p" + std::to_string(i) + "\",\"position\":[" +
         Number((i % side - side / 2) * 4.0) + "," + Number((i / side - side / 2) * 4.0) +
         ",0],\"agent\":{\"speedLimit\":" + Number(1.0 + (i % 5) * 0.2) +
         ",\"accelLimit\":0.1,\"velocity\":[" + Number(0.5 * std::cos(a)) + "," +
         Number(0.5 * std::sin(a)) + ",0]}}";
  }
  s += "],\"behaviors\":[{\"class\":\"PursuitBehavior\",\"name\":\"chase\",\"params\":{\"target\":"
       "\"target\"}}],\"assign\":[";
  for (int i = 0; i < n; ++i)
    s += std::string(i ? "," : "") + "{\"agent\":\"p" + std::to_string(i) +
         "\",\"behavior\":\"chase\"}";
  s += "]}";
  return s;
}

// The scene of `crowd_scene.py formation N FILE --frames F`: N followers recorded at frame 0
// around a leader that pursues the target.
std::string FormationScene(int n, int frames) {
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  std::string s =
      "{\"name\":\"crowd-formation-" + std::to_string(n) +
      "\",\"frames\":{\"start\":0,\"end\":" + std::to_string(frames) +
      "},\"nodes\":[{\"name\":\"target\",\"keys\":[{\"frame\":0,\"position\":[-50,0,0]},"
      "{\"frame\":1000,\"position\":[800,300,0]}]},{\"name\":\"leader\",\"position\":[0,0,0],"
      "\"agent\":{\"speedLimit\":1.0,\"accelLimit\":0.1}}";
  std::string names;
  for (int i = 0; i < n; ++i) {
    s += ",{\"name\":\"f" + std::to_string(i) + "\",\"position\":[" +
         Number(-3.0 * (i / side + 1)) + "," + Number(3.0 * (i % side - side / 2)) +
         ",0],\"agent\":{\"speedLimit\":1.5,\"accelLimit\":0.1}}";
    names += std::string(i ? "," : "") + "\"f" + std::to_string(i) + "\"";
  }
  s += "],\"behaviors\":[{\"class\":\"PursuitBehavior\",\"name\":\"chase\",\"params\":{\"target\":"
       "\"target\"}},{\"class\":\"FormationBehavior\",\"name\":\"ranks\",\"params\":{"
       "\"formationObjects\":[" +
       names + "]}}],\"assign\":[{\"agent\":\"leader\",\"behavior\":\"chase\"}";
  for (int i = 0; i < n; ++i)
    s += ",{\"agent\":\"f" + std::to_string(i) + "\",\"behavior\":\"ranks\"}";
  s += "],\"actions\":[{\"frame\":0,\"do\":\"open\",\"behavior\":\"ranks\"},"
       "{\"frame\":0,\"do\":\"pick\",\"control\":1010,\"node\":\"leader\"},"
       "{\"frame\":0,\"do\":\"press\",\"control\":1009},{\"frame\":0,\"do\":\"close\"}]}";
  return s;
}

// What the child sends back.
struct Result {
  int exitCode = -1;
  double wall = 0, steps = 0;
  int parts = 0;
  char partName[12][16] = {};
  double partSeconds[12] = {};
  int files = 0;
  char fileSuffix[8][16] = {};
  double fileBytes[8] = {};
};

Result RunInChild(const fs::path& scene, const fs::path& dir, bool gltf, long& maxrssKb) {
  int fds[2];
  Result r;
  if (pipe(fds) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    hostsim::RunOptions options;
    options.outDir = dir.string();
    options.pluginFolder = VORN_PLUGIN_DIR;
    options.gltf = gltf;
    const auto began = std::chrono::steady_clock::now();
    const hostsim::RunOutcome out = hostsim::RunSceneFile(scene.string(), options);
    Result c;
    c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    c.exitCode = out.exitCode;
    c.steps = out.report.seconds;
    for (const auto& [name, seconds] : out.timings) {
      if (c.parts == 12) break;
      std::snprintf(c.partName[c.parts], sizeof c.partName[0], "%s", name.c_str());
      c.partSeconds[c.parts++] = seconds;
    }
    for (const std::string& file : out.written) {
      if (c.files == 8) break;
      const std::string name = fs::path(file).filename().string();
      const size_t dot = name.find('.');
      std::snprintf(c.fileSuffix[c.files], sizeof c.fileSuffix[0], "%s",
                    dot == std::string::npos ? name.c_str() : name.c_str() + dot);
      std::error_code ec;
      c.fileBytes[c.files++] = static_cast<double>(fs::file_size(file, ec));
    }
    const ssize_t wrote = write(fds[1], &c, sizeof c);
    _exit(wrote == static_cast<ssize_t>(sizeof c) ? 0 : 1);
  }
  close(fds[1]);
  size_t got = 0;
  while (got < sizeof r) {
    const ssize_t k = read(fds[0], reinterpret_cast<char*>(&r) + got, sizeof r - got);
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  maxrssKb = usage.ru_maxrss;
  if (got != sizeof r) r.exitCode = -1;
  return r;
}

// The whole run of `text`, `agents` agents over `frames` frames, in a child process.
// The scene goes to a file that the child reads, as `hostsim run` does, and its text is given
// back first: a child's resident memory starts with what its parent holds.
void WholeRun(benchmark::State& state, std::string text, int agents, int frames, bool gltf) {
  const fs::path dir = fs::temp_directory_path() / ("vorn-bench-run-" + std::to_string(getpid()));
  const fs::path scene =
      fs::temp_directory_path() / ("vorn-bench-scene-" + std::to_string(getpid()) + ".json");
  {
    std::FILE* f = std::fopen(scene.c_str(), "wb");
    const bool wrote = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = f && std::fclose(f) == 0;
    if (!wrote || !closed) {
      state.SkipWithError("the scene could not be written");
      return;
    }
  }
  std::string().swap(text);
  Result r;
  long maxrss = 0;
  for (auto _ : state) {
    r = RunInChild(scene, dir, gltf, maxrss);
    if (r.exitCode != 0) {
      state.SkipWithError("the run failed");
      break;
    }
    state.SetIterationTime(r.wall);
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::remove(scene, ec);
  if (r.exitCode != 0) return;
  const double records = 36.0 * agents * (frames + 1) / 1e6;
  state.counters["wall_s"] = r.wall;
  state.counters["steps_s"] = r.steps;
  state.counters["wall_per_steps"] = r.steps > 0 ? r.wall / r.steps : 0;
  state.counters["peak_MB"] = static_cast<double>(maxrss) * 1024 / 1e6;
  state.counters["records_MB"] = records;
  state.counters["peak_per_records"] = static_cast<double>(maxrss) * 1024 / 1e6 / records;
  for (int i = 0; i < r.parts; ++i)
    state.counters[std::string(r.partName[i]) + "_s"] = r.partSeconds[i];
  for (int i = 0; i < r.files; ++i)
    state.counters[std::string(r.fileSuffix[i]) + "_MB"] = r.fileBytes[i] / 1e6;
}

// range(0): agents; range(1): frames.
void BM_WholeRun(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), frames = static_cast<int>(state.range(1));
  WholeRun(state, CrowdScene(n, frames), n, frames, false);
}

// The same with --gltf.
void BM_WholeRunGltf(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), frames = static_cast<int>(state.range(1));
  WholeRun(state, CrowdScene(n, frames), n, frames, true);
}

// range(0): followers; range(1): frames. The records are of the followers and the leader.
void BM_WholeRunFormation(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), frames = static_cast<int>(state.range(1));
  WholeRun(state, FormationScene(n, frames), n + 1, frames, false);
}

// One iteration, the run in a child process of its own, timed by the wall time it measured (the
// manual time), in seconds.
void OneRunInAChild(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
}

BENCHMARK(BM_WholeRun)
    ->ArgNames({"agents", "frames"})
    ->Args({1000, kFrames})
    ->Args({10000, kFrames})
    ->Args({100000, 200})
    ->Apply(OneRunInAChild);

BENCHMARK(BM_WholeRunFormation)
    ->ArgNames({"followers", "frames"})
    ->Args({2000, kFrames})
    ->Apply(OneRunInAChild);

BENCHMARK(BM_WholeRunGltf)
    ->ArgNames({"agents", "frames"})
    ->Args({10000, kFrames})
    ->Apply(OneRunInAChild);

}  // namespace

BENCHMARK_MAIN();
