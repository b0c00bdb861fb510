// The glTF export read back with the same library: what `hostsim run --gltf`
// writes against the CSV of the same run, every node's whole transform
// against the simulation's, and the conversion of one transform.
#include "hostsim/output/gltf_export.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gltf_json.h"
#include "hostsim/run/scene_run.h"
#include "hostsim/sim/scene_file.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using hostsim::GltfFromHost;

constexpr double kFps = hostsim::kGltfFramesPerSecond;

fs::path Source(const std::string& rel) { return fs::path(VORN_SOURCE_DIR) / rel; }

class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    path_ = fs::temp_directory_path() /
            ("vorn-gltf-" + tag + "-" +
             std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The floats an accessor holds, tightly packed as the export writes them.
std::vector<float> Floats(const tinygltf::Model& m, int accessor) {
  const tinygltf::Accessor& a = m.accessors.at(accessor);
  EXPECT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
  const tinygltf::BufferView& v = m.bufferViews.at(a.bufferView);
  const int n = tinygltf::GetNumComponentsInType(a.type);
  std::vector<float> out(a.count * n);
  const unsigned char* from = m.buffers.at(v.buffer).data.data() + v.byteOffset + a.byteOffset;
  EXPECT_LE(v.byteOffset + a.byteOffset + out.size() * sizeof(float),
            m.buffers[v.buffer].data.size());
  std::memcpy(out.data(), from, out.size() * sizeof(float));
  return out;
}

// A node's sampled channels: times and values per path.
struct Channels {
  std::map<std::string, std::vector<float>> times, values;
};

std::map<std::string, Channels> ChannelsByNode(const tinygltf::Model& m) {
  std::map<std::string, Channels> out;
  for (const tinygltf::Node& n : m.nodes) out[n.name];
  if (m.animations.empty()) return out;
  const tinygltf::Animation& anim = m.animations.at(0);
  for (const tinygltf::AnimationChannel& c : anim.channels) {
    const tinygltf::AnimationSampler& s = anim.samplers.at(c.sampler);
    Channels& ch = out[m.nodes.at(c.target_node).name];
    EXPECT_EQ(ch.values.count(c.target_path), 0u) << "two channels for one path";
    ch.times[c.target_path] = Floats(m, s.input);
    ch.values[c.target_path] = Floats(m, s.output);
  }
  return out;
}

bool LoadGlb(const std::string& bytes, tinygltf::Model& model) {
  tinygltf::TinyGLTF loader;
  std::string err, warn;
  const bool ok = loader.LoadBinaryFromMemory(&model, &err, &warn,
                                              reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<unsigned int>(bytes.size()));
  EXPECT_TRUE(ok) << err;
  EXPECT_EQ(warn, "");
  return ok;
}

struct CsvRow {
  int frame;
  std::string node;
  float p[3];
  bool agent;
  float v[3];
};

// The run's table; the names in these scenes hold no commas or quotes.
std::vector<CsvRow> ReadCsv(const fs::path& p) {
  std::vector<CsvRow> rows;
  std::istringstream in(ReadFile(p));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "frame,node,x,y,z,vx,vy,vz,speed");
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    std::string cell;
    while (std::getline(ls, cell, ',')) f.push_back(cell);
    if (line.back() == ',') f.push_back("");
    EXPECT_EQ(f.size(), 9u) << line;
    if (f.size() != 9) continue;
    CsvRow r{std::stoi(f[0]), f[1], {}, !f[5].empty(), {}};
    for (int c = 0; c < 3; ++c) r.p[c] = std::strtof(f[2 + c].c_str(), nullptr);
    if (r.agent)
      for (int c = 0; c < 3; ++c) r.v[c] = std::strtof(f[5 + c].c_str(), nullptr);
    rows.push_back(r);
  }
  return rows;
}

// A glTF rotation (x, y, z, w) applied to v.
Point3 Rotate(const float* q, const Point3& v) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
  Point3 out;
  for (int i = 0; i < 3; ++i)
    out[i] = static_cast<float>(m[i][0] * v.x + m[i][1] * v.y + m[i][2] * v.z);
  return out;
}

// glTF back to the host's axes.
Point3 HostFromGltf(const Point3& p) { return Point3(p.x, -p.z, p.y); }

// The host transform that a glTF translation, rotation and scale stand for: the
// host's rows are the images of its local axes x, y, z, which in glTF's local
// frame are x, -z and y.
Matrix3 HostMatrix(const float* t, const float* q, const float* s) {
  const Point3 x = HostFromGltf(Rotate(q, Point3(s[0], 0, 0)));
  const Point3 y = HostFromGltf(Rotate(q, Point3(0, 0, -s[2])));
  const Point3 z = HostFromGltf(Rotate(q, Point3(0, s[1], 0)));
  return Matrix3(x, y, z, HostFromGltf(Point3(t[0], t[1], t[2])));
}

void ExpectNear(const Matrix3& got, const Matrix3& want, const std::string& where) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(got.m[r][c], want.m[r][c], 2e-5 * std::max(1.0f, std::fabs(want.m[r][c])))
          << where << ", row " << r << " column " << c;
}

hostsim::RunOptions ToFolder(const fs::path& dir, bool gltf) {
  hostsim::RunOptions o;
  o.outDir = dir.string();
  o.gltf = gltf;
  o.pluginFolder = VORN_PLUGIN_DIR;
  return o;
}

// ---------------------------------------------------------------- the file against the CSV

struct SceneCase {
  const char* name;
  std::string file;  // empty: the built-in demo
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

class GltfAgainstCsv : public ::testing::TestWithParam<SceneCase> {};

TEST_P(GltfAgainstCsv, EveryNodesTranslationAtEveryFrameIsItsCsvPosition) {
  const SceneCase& sc = GetParam();
  TempDir dir(sc.name);
  const std::string file = sc.file.empty() ? "demo.json" : Source(sc.file).string();
  const std::string text =
      sc.file.empty() ? std::string(hostsim::BuiltInDemoScene()) : ReadFile(file);
  const hostsim::RunOutcome run = hostsim::RunScene(file, text, ToFolder(dir.Path(), true));
  ASSERT_EQ(run.exitCode, 0) << run.error;
  const std::string name = run.report.scene;
  const fs::path glb = dir.Path() / (name + ".glb");
  ASSERT_TRUE(fs::exists(glb));
  EXPECT_NE(std::find(run.written.begin(), run.written.end(), glb.string()), run.written.end());

  tinygltf::Model model;
  ASSERT_TRUE(LoadGlb(ReadFile(glb), model));
  const std::map<std::string, Channels> channels = ChannelsByNode(model);
  const std::vector<CsvRow> rows = ReadCsv(dir.Path() / (name + ".csv"));
  ASSERT_FALSE(rows.empty());
  const int first = run.report.startFrame;

  std::map<std::string, size_t> rowsOf;
  for (const CsvRow& r : rows) {
    ++rowsOf[r.node];
    auto it = channels.find(r.node);
    ASSERT_NE(it, channels.end()) << r.node << " is not in the glTF file";
    const Channels& ch = it->second;
    ASSERT_TRUE(ch.values.count("translation") && ch.values.count("rotation")) << r.node;
    const std::vector<float>& times = ch.times.at("translation");
    const std::vector<float>& tr = ch.values.at("translation");
    const size_t k = static_cast<size_t>(r.frame - first);
    ASSERT_LT(k, times.size()) << r.node << " at frame " << r.frame;
    EXPECT_FLOAT_EQ(times[k], static_cast<float>(k / kFps)) << r.node << " at frame " << r.frame;
    const Point3 p = HostFromGltf(Point3(tr[3 * k], tr[3 * k + 1], tr[3 * k + 2]));
    for (int c = 0; c < 3; ++c)
      EXPECT_FLOAT_EQ(p[c], r.p[c]) << r.node << " at frame " << r.frame << ", axis " << c;

    // Once it has stepped, an agent faces its velocity: the rotation carries its forward
    // axis, +X, along it. (At the start it stands as its node's transform puts it.)
    const float speed = std::sqrt(r.v[0] * r.v[0] + r.v[1] * r.v[1] + r.v[2] * r.v[2]);
    if (r.agent && r.frame > first && (r.v[0] != 0 || r.v[1] != 0)) {
      const Point3 forward =
          HostFromGltf(Rotate(&ch.values.at("rotation")[4 * k], Point3(1, 0, 0)));
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(forward[c], r.v[c] / speed, 1e-5) << r.node << " at frame " << r.frame;
    }
  }
  // No node or frame that the table does not have.
  EXPECT_EQ(channels.size(), rowsOf.size());
  for (const auto& [node, count] : rowsOf) {
    const Channels& ch = channels.at(node);
    EXPECT_EQ(ch.values.at("translation").size(), 3 * count) << node;
    EXPECT_EQ(ch.values.at("rotation").size(), 4 * count) << node;
  }
  // The bound that refuses a run before it starts holds for the file it writes.
  size_t frames = 0;
  for (const auto& [node, count] : rowsOf) frames = std::max(frames, count);
  EXPECT_LE(fs::file_size(glb), hostsim::GltfSizeBound(channels.size(), frames));
}

INSTANTIATE_TEST_SUITE_P(Scenes, GltfAgainstCsv,
                         ::testing::Values(SceneCase{"demo", ""},
                                           SceneCase{"formation", "examples/formation.json"},
                                           SceneCase{"pursuit", "examples/pursuit.json"},
                                           SceneCase{"keyed", "tests/gltf/scenes/keyed.json"}),
                         [](const ::testing::TestParamInfo<SceneCase>& i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------- whole transforms

// Every node's host transform at every frame, as the run had it.
class TransformLog : public hostsim::SimObserver {
 public:
  void AfterStep(const hostsim::Simulation& sim, int frame) override {
    for (const hostsim::NodeTrack& t : sim.Tracks()) {
      if (t.lastFrame != frame) continue;
      const Matrix3 m = t.agent >= 0 ? sim.AgentTransform(t.agent, frame)
                                     : t.node->NodeWorldTransform(frame * GetTicksPerFrame());
      log[t.name].push_back(m);
    }
  }
  std::map<std::string, std::vector<Matrix3>> log;
};

struct Exported {
  tinygltf::Model model;
  std::map<std::string, Channels> channels;
  TransformLog truth;
  int first = 0;
};

void RunAndExport(const std::string& file, const std::string& text, Exported& out) {
  hostsim::LoadedScene loaded;
  std::string error;
  ASSERT_TRUE(loaded.Load(file, text, error, VORN_PLUGIN_DIR)) << error;
  hostsim::SimOptions so;
  so.startFrame = loaded.Data().startFrame;
  so.endFrame = loaded.Data().endFrame;
  hostsim::Simulation sim(loaded.Behaviors(), loaded.AgentSetups(), so);
  hostsim::GltfRecorder recorder;
  sim.AddObserver(&recorder);
  sim.AddObserver(&out.truth);
  sim.Begin();
  for (;;) {
    ASSERT_TRUE(loaded.DoActionsUpTo(sim.Frame(), &sim, error)) << error;
    if (!sim.Step()) break;
  }
  sim.End();
  loaded.ClosePanel();
  std::ostringstream glb;
  hostsim::GltfOptions go;
  go.sceneName = loaded.Data().name;
  ASSERT_TRUE(hostsim::WriteGltf(sim, recorder, go, glb, error)) << error;
  out.first = sim.StartFrame();
  ASSERT_TRUE(LoadGlb(glb.str(), out.model));
  out.channels = ChannelsByNode(out.model);
}

// The scale a node has at sample k: its channel's, or its own.
std::vector<float> ScaleAt(const tinygltf::Model& m, const std::string& node, const Channels& ch,
                           size_t k) {
  if (ch.values.count("scale")) {
    const std::vector<float>& s = ch.values.at("scale");
    return {s[3 * k], s[3 * k + 1], s[3 * k + 2]};
  }
  for (const tinygltf::Node& n : m.nodes)
    if (n.name == node && n.scale.size() == 3)
      return {float(n.scale[0]), float(n.scale[1]), float(n.scale[2])};
  return {1, 1, 1};
}

void RunAndExport(const fs::path& scene, Exported& out) {
  RunAndExport(scene.string(), ReadFile(scene), out);
}

// A crowd of pursuers on a grid after a keyed target: enough samples that the export shares
// them out among threads.
std::string Crowd(int agents, int frames) {
  std::string nodes = R"({"name": "target", "keys": [{"frame": 0, "position": [-20, 0, 0]},
      {"frame": )" + std::to_string(frames) +
                      R"(, "position": [80, 30, 0]}]})";
  std::string assign;
  for (int i = 0; i < agents; ++i) {
    const std::string name = "p" + std::to_string(i);
    nodes += R"(, {"name": ")" + name + R"(", "position": [)" + std::to_string(i % 12 * 3) + ", " +
             std::to_string(i / 12 * 3) + R"(, 0], "rotation": [0, 0, )" +
             std::to_string(i * 37 % 360) +
             R"(], "agent": {"speedLimit": 1.2, "accelLimit": 0.1}})";
    assign += std::string(i ? ", " : "") + R"({"agent": ")" + name + R"(", "behavior": "chase"})";
  }
  return R"({"name": "crowd", "frames": {"start": 0, "end": )" + std::to_string(frames) +
         R"(}, "nodes": [)" + nodes +
         R"(], "behaviors": [{"class": "PursuitBehavior", "name": "chase", "params": {"target": "target"}}],
         "assign": [)" +
         assign + "]}";
}

TEST(GltfTransforms, EveryNodesTransformAtEveryFrameIsTheRunsInTheHostsAxes) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"keyed.json", ReadFile(Source("tests/gltf/scenes/keyed.json"))},
      {"demo.json", ReadFile(Source("examples/demo.json"))},
      {"crowd.json", Crowd(150, 600)},  // 90,000 samples and more
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exported e;
    RunAndExport(c.name, c.text, e);
    if (HasFatalFailure()) return;
    for (const auto& [node, frames] : e.truth.log) {
      const Channels& ch = e.channels.at(node);
      const std::vector<float>& tr = ch.values.at("translation");
      const std::vector<float>& rot = ch.values.at("rotation");
      ASSERT_EQ(tr.size(), 3 * frames.size()) << node;
      for (size_t k = 0; k < frames.size(); ++k) {
        const std::vector<float> s = ScaleAt(e.model, node, ch, k);
        ExpectNear(HostMatrix(&tr[3 * k], &rot[4 * k], s.data()), frames[k],
                   node + " at frame " + std::to_string(e.first + static_cast<int>(k)));
        // Successive rotations lie on the same side, so that the turn between them is the short
        // one.
        if (k > 0) {
          double dot = 0;
          for (int c = 0; c < 4; ++c) dot += double(rot[4 * k + c]) * rot[4 * (k - 1) + c];
          EXPECT_GE(dot, 0.0) << node << " at sample " << k;
        }
      }
    }
  }
}

TEST(GltfTransforms, ScaleIsSampledWhereItChangesAndADeletedNodeShrinksAway) {
  Exported e;
  RunAndExport(Source("tests/gltf/scenes/keyed.json"), e);
  if (HasFatalFailure()) return;
  // Keyed in scale: sampled. Standing, agents whose scale stays: their own scale only.
  EXPECT_TRUE(e.channels.at("spinner").values.count("scale"));
  EXPECT_FALSE(e.channels.at("post").values.count("scale"));
  EXPECT_FALSE(e.channels.at("idle").values.count("scale"));
  EXPECT_EQ(ScaleAt(e.model, "post", e.channels.at("post"), 0),
            (std::vector<float>{0.5f, 0.5f, 0.5f}));
  // Host scale (1, 2, 3) at frame 0 is glTF (1, 3, 2).
  EXPECT_EQ(ScaleAt(e.model, "spinner", e.channels.at("spinner"), 0 - e.first),
            (std::vector<float>{1, 3, 2}));

  // A node deleted before the step at frame F is on record to frame F - 1, at scale 0 from F on.
  for (const auto& [node, deletedAt] : {std::pair<const char*, int>{"gone", 7}, {"quitter", 12}}) {
    SCOPED_TRACE(node);
    const Channels& ch = e.channels.at(node);
    const size_t lived = static_cast<size_t>(deletedAt - e.first);
    EXPECT_EQ(ch.values.at("translation").size(), 3 * lived);
    EXPECT_EQ(ch.values.at("rotation").size(), 4 * lived);
    const std::vector<float>& scale = ch.values.at("scale");
    const std::vector<float>& times = ch.times.at("scale");
    ASSERT_EQ(times.size(), lived + 1);
    ASSERT_EQ(scale.size(), 3 * (lived + 1));
    EXPECT_FLOAT_EQ(times.back(), static_cast<float>(lived / kFps));
    EXPECT_EQ(std::vector<float>(scale.end() - 3, scale.end()), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(std::vector<float>(scale.end() - 6, scale.end() - 3), (std::vector<float>{1, 1, 1}));
  }

  // The frame rate and the run's frames travel with the file.
  const tinygltf::Value& extras = e.model.asset.extras;
  EXPECT_DOUBLE_EQ(extras.Get("framesPerSecond").GetNumberAsDouble(), kFps);
  EXPECT_EQ(extras.Get("firstFrame").GetNumberAsInt(), -4);
  EXPECT_EQ(extras.Get("lastFrame").GetNumberAsInt(), 20);
}

// ---------------------------------------------------------------- one transform

struct RotationCase {
  const char* name;
  Matrix3 m;
};

Matrix3 Scaled(const Matrix3& m, const Point3& s) { return ScaleMatrix(s) * m; }

// The JSON chunk made in parts is the library's whole document, byte for byte, whatever the
// long arrays hold (equal elements too), and the model comes back as it was.
TEST(GltfJson, MadeInPartsItIsTheLibrarysDocument) {
  auto model = [](int nodes) {
    tinygltf::Model m;
    m.asset.version = "2.0";
    m.buffers.resize(1);
    tinygltf::Animation a;
    a.name = "run";
    for (int i = 0; i < nodes; ++i) {
      tinygltf::BufferView v;
      v.buffer = 0;
      v.byteOffset = 16 * static_cast<std::size_t>(i);
      v.byteLength = 12;
      m.bufferViews.push_back(v);
      tinygltf::Accessor acc;
      acc.bufferView = i;
      acc.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
      acc.type = TINYGLTF_TYPE_VEC3;
      acc.count = 1;
      m.accessors.push_back(acc);
      tinygltf::Node n;
      n.name = i % 2 ? "same" : "node \"" + std::to_string(i) + "\"";
      n.translation = {0.5 * i, -1.0, 3e-7};
      m.nodes.push_back(n);
      tinygltf::AnimationSampler sm;
      sm.input = 0;
      sm.output = i;
      sm.interpolation = "LINEAR";
      a.samplers.push_back(sm);
      tinygltf::AnimationChannel c;
      c.sampler = i;
      c.target_node = i;
      c.target_path = i % 2 ? "rotation" : "translation";
      a.channels.push_back(c);
    }
    if (nodes > 0) m.animations.push_back(a);
    m.scenes.resize(1);
    for (int i = 0; i < nodes; ++i) m.scenes[0].nodes.push_back(i);
    m.defaultScene = 0;
    return m;
  };
  for (int nodes : {0, 1, 2, 5}) {
    SCOPED_TRACE(nodes);
    tinygltf::Model m = model(nodes);
    const std::string whole = hostsim::GltfJsonChunkWhole(m, 1234);
    bool inParts = false;
    EXPECT_EQ(hostsim::GltfJsonChunk(m, 1234, &inParts), whole);
    // Two nodes and more are made in parts, not through the whole document again.
    EXPECT_EQ(inParts, nodes >= 2);
    EXPECT_EQ(hostsim::GltfJsonChunkWhole(m, 1234), whole);
    EXPECT_NE(whole.find("\"byteLength\":1234"), std::string::npos);
  }
}

TEST(GltfConversion, RotationAndScaleRebuildTheHostTransform) {
  const float d = 3.14159265f / 180;
  const RotationCase cases[] = {
      {"identity", Matrix3()},
      {"quarter turn about Z (the host's up)", RotateZMatrix(90 * d)},
      {"half turn about Z", RotateZMatrix(180 * d)},
      {"half turn about X", RotateXMatrix(180 * d)},
      {"half turn about Y", RotateYMatrix(180 * d)},
      {"near half turn about a slant axis", RotateXMatrix(170 * d) * RotateZMatrix(179 * d)},
      {"turned every way", RotateXMatrix(30 * d) * RotateYMatrix(-50 * d) * RotateZMatrix(120 * d)},
      {"scaled unevenly",
       Scaled(RotateYMatrix(40 * d) * RotateZMatrix(-75 * d), Point3(0.5f, 2, 3))},
      {"mirrored", Scaled(RotateZMatrix(60 * d), Point3(-1, 1, 1))},
      {"mirrored in two axes", Scaled(RotateXMatrix(20 * d), Point3(-2, -1, 1))},
  };
  const float identity[4] = {0, 0, 0, 1};
  for (const RotationCase& c : cases) {
    Matrix3 m = c.m;
    m.SetTrans(Point3(1, -2, 3));
    float q[4], s[3];
    hostsim::GltfRotationScale(m, identity, q, s);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-6) << c.name;
    const Point3 t = GltfFromHost(m.GetTrans());
    const float tt[3] = {t.x, t.y, t.z};
    ExpectNear(HostMatrix(tt, q, s), m, c.name);
  }
}

TEST(GltfConversion, TheHostsUpIsGltfsUpAndItsLeftIsGltfsMinusZ) {
  EXPECT_EQ(GltfFromHost(Point3(0, 0, 1)), Point3(0, 1, 0));
  EXPECT_EQ(GltfFromHost(Point3(0, 1, 0)), Point3(0, 0, -1));
  EXPECT_EQ(GltfFromHost(Point3(1, 0, 0)), Point3(1, 0, 0));
  // A turn about the host's up is a turn about glTF's +Y by the same angle.
  const float identity[4] = {0, 0, 0, 1};
  float q[4], s[3];
  hostsim::GltfRotationScale(RotateZMatrix(3.14159265f / 2), identity, q, s);
  EXPECT_NEAR(q[0], 0, 1e-7);
  EXPECT_NEAR(q[1], std::sqrt(0.5), 1e-7);
  EXPECT_NEAR(q[2], 0, 1e-7);
  EXPECT_NEAR(q[3], std::sqrt(0.5), 1e-7);
}

TEST(GltfConversion, AZeroAxisKeepsThePreviousRotationAndTheSignFollowsIt) {
  const float previous[4] = {0, -0.6f, 0, -0.8f};
  float q[4], s[3];
  hostsim::GltfRotationScale(ScaleMatrix(Point3(0, 1, 1)), previous, q, s);
  EXPECT_EQ(std::vector<float>(q, q + 4), std::vector<float>(previous, previous + 4));
  EXPECT_EQ(s[0], 0.0f);
  // The identity lies nearer -1 than +1 as w here.
  hostsim::GltfRotationScale(Matrix3(), previous, q, s);
  EXPECT_EQ(std::vector<float>(q, q + 4), (std::vector<float>{0, 0, 0, -1}));
}

// ---------------------------------------------------------------- the run's files

TEST(GltfRun, WrittenOnlyWhenAskedFor) {
  TempDir dir("asked");
  const fs::path scene = Source("examples/pursuit.json");
  hostsim::RunOutcome run = hostsim::RunSceneFile(scene.string(), ToFolder(dir.Path(), false));
  ASSERT_EQ(run.exitCode, 0) << run.error;
  EXPECT_FALSE(fs::exists(dir.Path() / "pursuit.glb"));
  run = hostsim::RunSceneFile(scene.string(), ToFolder(dir.Path(), true));
  ASSERT_EQ(run.exitCode, 0) << run.error;
  EXPECT_TRUE(fs::exists(dir.Path() / "pursuit.glb"));
}

TEST(GltfRun, ARunWhoseFileCannotBeAGlbIsRefusedBeforeItStarts) {
  // 1,000 nodes over 200,000 frames: 8 GB of samples. The scene's own limit of node frames
  // (nodes times frames) refuses it first, as it refuses any scene whose .glb would not fit
  // and that loads in reasonable time; the bound itself is held by the next test.
  std::string nodes;
  for (int i = 0; i < 1000; ++i)
    nodes += std::string(i ? "," : "") + "{\"name\": \"n" + std::to_string(i) + "\"}";
  const std::string text =
      R"({"name": "huge", "frames": {"start": 0, "end": 199999}, "nodes": [)" + nodes + "]}";
  TempDir dir("huge");
  const hostsim::RunOutcome run = hostsim::RunScene("huge.json", text, ToFolder(dir.Path(), true));
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.error,
            "huge.json: /frames: expected at most 100000000 node frames (nodes times frames), got "
            "200000000");
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(GltfRun, TheSizeBoundHoldsAtTheFormatsLimit) {
  // Just inside and just outside 4 GiB, and counts whose products would overflow.
  const std::uint64_t fixed = hostsim::GltfSizeBound(0, 1000);
  const std::uint64_t perNode = hostsim::GltfSizeBound(1, 1000) - fixed;
  const std::uint64_t fit = (0xffffffffull - fixed) / perNode;
  EXPECT_TRUE(hostsim::GltfFits(fit, 1000));
  EXPECT_LE(hostsim::GltfSizeBound(fit, 1000), 0xffffffffull);
  EXPECT_FALSE(hostsim::GltfFits(fit + 1, 1000));
  EXPECT_FALSE(hostsim::GltfFits(1, std::uint64_t(1) << 40));
  EXPECT_FALSE(hostsim::GltfFits(std::uint64_t(1) << 40, 1));
  EXPECT_TRUE(hostsim::GltfFits(0, 1));
}

}  // namespace
