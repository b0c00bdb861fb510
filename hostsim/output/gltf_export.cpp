// The run as an animated glTF binary: a tinygltf model of the nodes, their
// channels and the views of the one buffer, whose JSON the library makes,
// and the binary chunk written after it from the records as it goes, four
// bytes a float, a batch of nodes at a time: a crowd's samples are never all
// in memory at once.
#include "hostsim/output/gltf_export.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <system_error>
#include <thread>

#include "gltf_json.h"
#include "hostsim/core/vector_math.h"

namespace hostsim {

namespace {

// A scale that stays within this share of its first value counts as unchanged.
constexpr float kScaleTolerance = 1e-6f;

// The binary file holds its own length in 32 bits; the JSON part takes about this much a node.
constexpr std::uint64_t kGlbLimit = 0xffffffffull;
constexpr std::uint64_t kJsonPerNode = 1024;

// Threads that share out the samples of a large run.
constexpr std::size_t kMostThreads = 8;
// The samples of the nodes written at a time (at least one node's).
constexpr std::size_t kBatchBytes = 4u << 20;

// Every one of `n` floats from `v` a finite number.
bool AllFinite(const float* v, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The pieces of the one buffer: each view starts on a 4-byte boundary.
class BufferLayout {
 public:
  explicit BufferLayout(tinygltf::Model& model) : model_(model) {}

  int AddView(std::size_t bytes, int target = 0) {
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = size_;
    v.byteLength = bytes;
    v.target = target;
    size_ += (bytes + 3) / 4 * 4;
    model_.bufferViews.push_back(v);
    return static_cast<int>(model_.bufferViews.size()) - 1;
  }

  int AddAccessor(int view, int componentType, int type, std::size_t count,
                  std::vector<double> min = {}, std::vector<double> max = {}) {
    tinygltf::Accessor a;
    a.bufferView = view;
    a.byteOffset = 0;
    a.componentType = componentType;
    a.type = type;
    a.count = count;
    a.minValues = std::move(min);
    a.maxValues = std::move(max);
    model_.accessors.push_back(std::move(a));
    return static_cast<int>(model_.accessors.size()) - 1;
  }

  std::size_t Size() const { return size_; }

 private:
  tinygltf::Model& model_;
  std::size_t size_ = 0;
};

struct MeshData {
  std::vector<float> positions;  // 3 a vertex
  std::vector<std::uint16_t> indices;
};

// A dart along +X with a ridge on top (+Y), so that its heading shows from any side.
MeshData Dart() {
  const float l = kGltfAgentLength;
  return {
      {0.6f * l, 0, 0, -0.4f * l, 0, -0.35f * l, -0.4f * l, 0, 0.35f * l, -0.3f * l, 0.22f * l, 0},
      {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}};
}

// A diamond (octahedron) around the node's origin.
MeshData Diamond() {
  const float a = kGltfMarkerSize / 2;
  return {{a, 0, 0, -a, 0, 0, 0, a, 0, 0, -a, 0, 0, 0, a, 0, 0, -a},
          {0, 2, 4, 4, 2, 1, 1, 2, 5, 5, 2, 0, 4, 3, 0, 1, 3, 4, 5, 3, 1, 0, 3, 5}};
}

struct PlacedMesh {
  const MeshData* data;
  int positionView, indexView;
};

int AddMesh(tinygltf::Model& model, BufferLayout& layout, const MeshData& mesh,
            const std::string& name, int material, std::vector<PlacedMesh>& placed) {
  const int pv =
      layout.AddView(mesh.positions.size() * sizeof(float), TINYGLTF_TARGET_ARRAY_BUFFER);
  const int iv = layout.AddView(mesh.indices.size() * sizeof(std::uint16_t),
                                TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  std::vector<double> min(3, 1e30), max(3, -1e30);
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    min[i % 3] = std::min<double>(min[i % 3], mesh.positions[i]);
    max[i % 3] = std::max<double>(max[i % 3], mesh.positions[i]);
  }
  tinygltf::Primitive p;
  p.attributes["POSITION"] = layout.AddAccessor(
      pv, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, mesh.positions.size() / 3, min, max);
  p.indices = layout.AddAccessor(iv, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR,
                                 mesh.indices.size());
  p.material = material;
  p.mode = TINYGLTF_MODE_TRIANGLES;
  tinygltf::Mesh m;
  m.name = name;
  m.primitives.push_back(std::move(p));
  model.meshes.push_back(std::move(m));
  placed.push_back(PlacedMesh{&mesh, pv, iv});
  return static_cast<int>(model.meshes.size()) - 1;
}

int AddMaterial(tinygltf::Model& model, const std::string& name, double r, double g, double b) {
  tinygltf::Material m;
  m.name = name;
  m.pbrMetallicRoughness.baseColorFactor = {r, g, b, 1.0};
  m.pbrMetallicRoughness.metallicFactor = 0.0;
  m.pbrMetallicRoughness.roughnessFactor = 0.8;
  model.materials.push_back(std::move(m));
  return static_cast<int>(model.materials.size()) - 1;
}

// A node of the file and where its samples go.
struct Exported {
  int track = 0;
  std::size_t count = 0;  // frames on record
  bool hides = false;     // deleted before the end: scale 0 from the frame after its last
  int translationView = -1, rotationView = -1;
};

// What the file needs to know of one node's samples before its binary chunk is written: the
// first frame's, whether they are finite numbers, and the scales when they change. The
// translations and rotations are made again (FillSamples) as they are written.
struct Sampled {
  bool finite = true, outOfMemory = false;
  bool changes = false;  // the scale changes over the run
  float firstTranslation[3] = {0, 0, 0};
  float firstRotation[4] = {0, 0, 0, 1};
  float firstScale[3] = {1, 1, 1};
  std::vector<float> scales;  // every frame's, when they change
};

// One node's translations, rotations and scales at every frame of the file; false when memory
// for the scales ran out.
bool FillSamples(const Simulation& sim, const GltfRecorder& recorder, const Exported& e, int first,
                 float* tr, float* rot, std::vector<float>& scratch) {
  const NodeTrack& track = sim.Tracks()[e.track];
  try {
    scratch.resize(e.count * 3);
  } catch (const std::bad_alloc&) {
    return false;
  }
  float* scales = scratch.data();
  if (track.agent >= 0) {
    float previous[4] = {0, 0, 0, 1};
    for (std::size_t f = 0; f < e.count; ++f) {
      const int frame = first + static_cast<int>(f);
      GltfRotationScale(sim.AgentTransform(track.agent, frame), previous, rot + 4 * f,
                        scales + 3 * f);
      std::memcpy(previous, rot + 4 * f, sizeof previous);
    }
  } else {
    const GltfRecorder::Samples& s = recorder.Tracks()[e.track];
    std::memcpy(rot, s.rotations.data(), e.count * 4 * sizeof(float));
    std::memcpy(scales, s.scales.data(), e.count * 3 * sizeof(float));
  }
  for (std::size_t f = 0; f < e.count; ++f) {
    const Point3 p = GltfFromHost(sim.TrackPosition(track, first + static_cast<int>(f)));
    tr[3 * f] = p.x;
    tr[3 * f + 1] = p.y;
    tr[3 * f + 2] = p.z;
  }
  return true;
}

Sampled SampleNode(const Simulation& sim, const GltfRecorder& recorder, const Exported& e,
                   int first, float* tr, float* rot, std::vector<float>& scratch) {
  Sampled r;
  if (!FillSamples(sim, recorder, e, first, tr, rot, scratch)) {
    r.outOfMemory = true;
    return r;
  }
  const float* scales = scratch.data();
  r.finite =
      AllFinite(tr, 3 * e.count) && AllFinite(rot, 4 * e.count) && AllFinite(scales, 3 * e.count);
  std::memcpy(r.firstTranslation, tr, sizeof r.firstTranslation);
  std::memcpy(r.firstRotation, rot, sizeof r.firstRotation);
  std::memcpy(r.firstScale, scales, sizeof r.firstScale);
  for (std::size_t f = 1; f < e.count && !r.changes; ++f)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(scales[3 * f + c] - scales[c]) >
          kScaleTolerance * std::max(1.0f, std::fabs(scales[c])))
        r.changes = true;
  if (r.changes || e.hides) {
    try {
      r.scales.assign(scales, scales + 3 * e.count);
    } catch (const std::bad_alloc&) {
      r.outOfMemory = true;
    }
  }
  return r;
}

tinygltf::Value Number(double v) { return tinygltf::Value(v); }

}  // namespace

// Per node and frame a translation, a rotation and a scale, and a hiding sample per node; the
// times; the meshes and the JSON.
std::uint64_t GltfSizeBound(std::uint64_t nodes, std::uint64_t frames) {
  return 4096 + 4 * frames + nodes * ((12 + 16 + 12) * (frames + 1) + kJsonPerNode);
}

bool GltfFits(std::uint64_t nodes, std::uint64_t frames) {
  // In this order, so that no product overflows.
  if (frames >= kGlbLimit / 64) return false;
  const std::uint64_t fixed = GltfSizeBound(0, frames);
  const std::uint64_t perNode = GltfSizeBound(1, frames) - fixed;
  return fixed <= kGlbLimit && nodes <= (kGlbLimit - fixed) / perNode;
}

// 0 - y rather than -y: a y of 0 gives +0, not -0.
Point3 GltfFromHost(const Point3& p) { return Point3(p.x, p.z, 0.0f - p.y); }

void GltfRotationScale(const Matrix3& m, const float previous[4], float rotation[4],
                       float scale[3]) {
  // The host's rows are the images of its local axes; in glTF's axes the local
  // frame turns with the world, so column 0 is the host's x axis, column 1 its
  // z axis and column 2 minus its y axis, each converted.
  double u[3][3], s[3];
  for (int k = 0; k < 3; ++k) {
    const Point3 r = m.GetRow(k);
    s[k] = LengthInDouble(r);
    for (int c = 0; c < 3; ++c) u[k][c] = s[k] > 0 ? r[c] / s[k] : 0.0;
  }
  const double det = u[0][0] * (u[1][1] * u[2][2] - u[1][2] * u[2][1]) -
                     u[0][1] * (u[1][0] * u[2][2] - u[1][2] * u[2][0]) +
                     u[0][2] * (u[1][0] * u[2][1] - u[1][1] * u[2][0]);
  if (det < 0) {
    s[0] = -s[0];
    for (int c = 0; c < 3; ++c) u[0][c] = -u[0][c];
  }
  scale[0] = static_cast<float>(s[0]);
  scale[1] = static_cast<float>(s[2]);
  scale[2] = static_cast<float>(s[1]);
  if (!(s[1] > 0 && s[2] > 0 && s[0] != 0) || !std::isfinite(det)) {
    std::memcpy(rotation, previous, 4 * sizeof(float));
    return;
  }
  auto conv = [](const double* v, double sign, double out[3]) {
    out[0] = sign * v[0];
    out[1] = sign * v[2];
    out[2] = -sign * v[1];
  };
  double col[3][3];  // col[j] is column j
  conv(u[0], 1, col[0]);
  conv(u[2], 1, col[1]);
  conv(u[1], -1, col[2]);
  auto R = [&](int i, int j) { return col[j][i]; };
  double x, y, z, w;
  const double trace = R(0, 0) + R(1, 1) + R(2, 2);
  if (trace > 0) {
    const double t = std::sqrt(trace + 1.0) * 2;
    w = t / 4;
    x = (R(2, 1) - R(1, 2)) / t;
    y = (R(0, 2) - R(2, 0)) / t;
    z = (R(1, 0) - R(0, 1)) / t;
  } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
    const double t = std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2)) * 2;
    w = (R(2, 1) - R(1, 2)) / t;
    x = t / 4;
    y = (R(0, 1) + R(1, 0)) / t;
    z = (R(0, 2) + R(2, 0)) / t;
  } else if (R(1, 1) > R(2, 2)) {
    const double t = std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2)) * 2;
    w = (R(0, 2) - R(2, 0)) / t;
    x = (R(0, 1) + R(1, 0)) / t;
    y = t / 4;
    z = (R(1, 2) + R(2, 1)) / t;
  } else {
    const double t = std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1)) * 2;
    w = (R(1, 0) - R(0, 1)) / t;
    x = (R(0, 2) + R(2, 0)) / t;
    y = (R(1, 2) + R(2, 1)) / t;
    z = t / 4;
  }
  double n = std::sqrt(x * x + y * y + z * z + w * w);
  // q and -q are the same turn; the one nearer the previous sample keeps the
  // interpolation between the two on the short way round.
  if (x * previous[0] + y * previous[1] + z * previous[2] + w * previous[3] < 0) n = -n;
  // + 0: no -0 in the file.
  rotation[0] = static_cast<float>(x / n) + 0.0f;
  rotation[1] = static_cast<float>(y / n) + 0.0f;
  rotation[2] = static_cast<float>(z / n) + 0.0f;
  rotation[3] = static_cast<float>(w / n) + 0.0f;
}

void GltfRecorder::AfterStep(const Simulation& sim, int frame) {
  const std::vector<NodeTrack>& tracks = sim.Tracks();
  if (!ready_) {
    ready_ = true;
    tracks_.assign(tracks.size(), Samples());
    for (int k : sim.PlainTracks()) {
      tracks_[k].rotations.reserve(4 * static_cast<std::size_t>(sim.FrameCount()));
      tracks_[k].scales.reserve(3 * static_cast<std::size_t>(sim.FrameCount()));
    }
  }
  const TimeValue t = frame * GetTicksPerFrame();
  for (int k : sim.PlainTracks()) {
    const NodeTrack& track = tracks[k];
    if (!track.node || track.lastFrame != frame) continue;
    Samples& s = tracks_[k];
    const float identity[4] = {0, 0, 0, 1};
    const float* previous = s.rotations.empty() ? identity : &s.rotations[s.rotations.size() - 4];
    float q[4], sc[3];
    GltfRotationScale(track.node->NodeWorldTransform(t), previous, q, sc);
    s.rotations.insert(s.rotations.end(), q, q + 4);
    s.scales.insert(s.scales.end(), sc, sc + 3);
  }
}

namespace {

// A scale channel of a node, written after every node's samples: only some nodes have one.
struct ScaleChannel {
  int node;
  std::size_t count;
  std::vector<float> values;
  int view = -1;
};

// What the phases of one file share: the run, the model as it grows and its buffer's layout.
struct GltfWrite {
  GltfWrite(const Simulation& sim, const GltfRecorder& recorder, const GltfOptions& options,
            std::string& error)
      : sim(sim), recorder(recorder), options(options), error(error), tracks(sim.Tracks()) {
    first = sim.StartFrame();
    last = first + sim.StepsDone() - 1;
    frames = last >= first ? static_cast<std::size_t>(last - first + 1) : 0;
  }

  // Sets `error`; false, for the phase to return.
  bool Fail(std::string message) {
    error = std::move(message);
    return false;
  }

  // The accessor of the first `count` times, made when first asked for.
  int TimesOf(std::size_t count) {
    auto it = timeAccessors.find(count);
    if (it != timeAccessors.end()) return it->second;
    const int a = layout.AddAccessor(timeView, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_SCALAR,
                                     count, {double(times[0])}, {double(times[count - 1])});
    timeAccessors.emplace(count, a);
    return a;
  }

  // A linear channel that moves `path` of `node` by the samples of accessor `output`.
  void AddChannel(int input, int output, int node, const char* path) {
    tinygltf::AnimationSampler sampler;
    sampler.input = input;
    sampler.output = output;
    sampler.interpolation = "LINEAR";
    animation.samplers.push_back(std::move(sampler));
    tinygltf::AnimationChannel c;
    c.sampler = static_cast<int>(animation.samplers.size()) - 1;
    c.target_node = node;
    c.target_path = path;
    animation.channels.push_back(std::move(c));
  }

  const Simulation& sim;
  const GltfRecorder& recorder;
  const GltfOptions& options;
  std::string& error;
  const std::vector<NodeTrack>& tracks;
  int first = 0, last = 0;  // the frames on record
  std::size_t frames = 0;
  std::vector<Exported> nodes;  // on record for at least one frame, as the table has them
  tinygltf::Model model;
  BufferLayout layout{model};
  std::vector<PlacedMesh> placed;
  int agentMesh = -1, nodeMesh = -1;
  int timeView = -1;
  std::vector<float> times;  // a frame's time, in seconds from the first
  std::map<std::size_t, int> timeAccessors;
  std::vector<Sampled> sampled;  // by node
  tinygltf::Animation animation;
  tinygltf::Scene scene;
  std::vector<ScaleChannel> scaleChannels;
};

// The nodes on record for at least one frame, as the table has them; false when the recorder
// missed a frame of one, or the file would not fit a .glb.
bool ListNodes(GltfWrite& w) {
  for (std::size_t k = 0; k < w.tracks.size(); ++k) {
    const NodeTrack& track = w.tracks[k];
    const int end = std::min(track.lastFrame, w.last);
    if (end < w.first) continue;
    Exported e;
    e.track = static_cast<int>(k);
    e.count = static_cast<std::size_t>(end - w.first + 1);
    e.hides = !track.node && end < w.last;
    if (track.agent < 0) {
      const GltfRecorder::Samples* s =
          k < w.recorder.Tracks().size() ? &w.recorder.Tracks()[k] : nullptr;
      if (!s || s->rotations.size() != 4 * e.count || s->scales.size() != 3 * e.count)
        return w.Fail("the glTF recorder did not see every frame of " + track.name);
    }
    w.nodes.push_back(e);
  }
  if (!GltfFits(w.nodes.size(), w.frames))
    return w.Fail("the glTF file would be larger than a .glb can hold (4 GiB): " +
                  std::to_string(w.nodes.size()) + " nodes over " + std::to_string(w.frames) +
                  " frames");
  return true;
}

// The asset, the scene and its animation named after the scene, and the meshes and materials
// that some node uses, so that the file holds nothing unused.
void StartModel(GltfWrite& w) {
  w.animation.name = w.options.sceneName;
  w.scene.name = w.options.sceneName;
  w.model.asset.version = "2.0";
  w.model.asset.generator = "hostsim";
  tinygltf::Value::Object extras;
  extras["framesPerSecond"] = Number(w.options.framesPerSecond);
  extras["firstFrame"] = tinygltf::Value(w.first);
  extras["lastFrame"] = tinygltf::Value(w.last);
  w.model.asset.extras = tinygltf::Value(std::move(extras));
  w.model.buffers.resize(1);
  // Two views, accessors, samplers and channels a node (more for the few whose scale changes),
  // made to measure: a crowd's model is most of what the export holds.
  const std::size_t n = w.nodes.size();
  w.model.nodes.reserve(n);
  w.model.bufferViews.reserve(2 * n + 5);
  w.model.accessors.reserve(2 * n + 5);
  w.animation.samplers.reserve(2 * n);
  w.animation.channels.reserve(2 * n);
  w.scene.nodes.reserve(n);

  static const MeshData dart = Dart(), diamond = Diamond();
  bool anyAgent = false, anyOther = false;
  for (const Exported& e : w.nodes) (w.tracks[e.track].agent >= 0 ? anyAgent : anyOther) = true;
  if (anyAgent)
    w.agentMesh = AddMesh(w.model, w.layout, dart, "agent",
                          AddMaterial(w.model, "agent", 0.95, 0.55, 0.15), w.placed);
  if (anyOther)
    w.nodeMesh = AddMesh(w.model, w.layout, diamond, "node",
                         AddMaterial(w.model, "node", 0.35, 0.6, 0.95), w.placed);
}

// The buffer's views of the times and of every node's translations and rotations. One run of
// times; a node on record for fewer frames reads the first part of it.
bool LayOutBuffer(GltfWrite& w) {
  w.timeView = !w.nodes.empty() ? w.layout.AddView(w.frames * sizeof(float)) : -1;
  w.times.resize(w.frames);
  for (std::size_t f = 0; f < w.frames; ++f)
    w.times[f] = static_cast<float>(static_cast<double>(f) / w.options.framesPerSecond);
  for (Exported& e : w.nodes) {
    e.translationView = w.layout.AddView(e.count * 3 * sizeof(float));
    e.rotationView = w.layout.AddView(e.count * 4 * sizeof(float));
  }
  return true;
}

// Nodes k to end - 1 sampled on a few threads, the node at k + i by work(i, k + i, scratch),
// each thread with scratch room of its own.
template <typename Work>
void OnThreads(const GltfWrite& w, std::size_t k, std::size_t end, Work&& work) {
  std::size_t samples = 0;
  for (std::size_t j = k; j < end; ++j) samples += w.nodes[j].count;
  const std::size_t workers = std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), kMostThreads, samples / 65536 + 1});
  std::atomic<std::size_t> next{k};
  // Memory that runs out in a worker ends the export on the run's own thread, not the process.
  std::atomic<bool> outOfMemory{false};
  auto run = [&] {
    try {
      std::vector<float> scratch[3];
      for (std::size_t j; (j = next.fetch_add(1)) < end;) work(j - k, j, scratch);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
      next = end;
    }
  };
  std::vector<std::thread> pool;
  try {
    while (pool.size() + 1 < workers) pool.emplace_back(run);
  } catch (const std::exception&) {
    // Fewer threads, then (none could start, or their state found no memory); this one works
    // too.
  }
  run();
  for (std::thread& t : pool) t.join();
  if (outOfMemory) throw std::bad_alloc();
}

// What the file needs of every node's samples, node by node, the nodes shared out among a few
// threads; the samples themselves are not kept.
void SampleNodes(GltfWrite& w) {
  w.sampled.resize(w.nodes.size());
  OnThreads(w, 0, w.nodes.size(), [&](std::size_t, std::size_t k, std::vector<float>* scratch) {
    const Exported& e = w.nodes[k];
    try {
      scratch[0].resize(e.count * 3);
      scratch[1].resize(e.count * 4);
    } catch (const std::bad_alloc&) {
      w.sampled[k].outOfMemory = true;
      return;
    }
    w.sampled[k] =
        SampleNode(w.sim, w.recorder, e, w.first, scratch[0].data(), scratch[1].data(), scratch[2]);
  });
}

// A node of the file per node sampled, with its translation and rotation channels; the scale
// channels wait for AddScaleChannels. False when a node could not be sampled.
bool AddNodes(GltfWrite& w) {
  for (std::size_t k = 0; k < w.nodes.size(); ++k) {
    const Exported& e = w.nodes[k];
    Sampled& r = w.sampled[k];
    const NodeTrack& track = w.tracks[e.track];
    if (r.outOfMemory) return w.Fail("not enough memory for the glTF file");
    if (!r.finite)
      return w.Fail("cannot write the glTF file: " + track.name +
                    " has a transform that is not a finite number");
    const int nodeIndex = static_cast<int>(w.model.nodes.size());
    const float* tr = r.firstTranslation;
    const float* rot = r.firstRotation;
    tinygltf::Node node;
    node.name = track.name;
    node.mesh = track.agent >= 0 ? w.agentMesh : w.nodeMesh;
    // The first frame's transform also stands as the node's own, for what shows no animation.
    node.translation = {tr[0], tr[1], tr[2]};
    node.rotation = {rot[0], rot[1], rot[2], rot[3]};
    if (r.firstScale[0] != 1.0f || r.firstScale[1] != 1.0f || r.firstScale[2] != 1.0f)
      node.scale = {r.firstScale[0], r.firstScale[1], r.firstScale[2]};
    w.model.nodes.push_back(std::move(node));
    w.scene.nodes.push_back(nodeIndex);

    // The output accessor before its times (the scales below are the other way round): the
    // accessors' order is part of the file.
    const int translations = w.layout.AddAccessor(e.translationView, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                  TINYGLTF_TYPE_VEC3, e.count);
    w.AddChannel(w.TimesOf(e.count), translations, nodeIndex, "translation");
    const int rotations = w.layout.AddAccessor(e.rotationView, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                               TINYGLTF_TYPE_VEC4, e.count);
    w.AddChannel(w.TimesOf(e.count), rotations, nodeIndex, "rotation");
    if (r.changes || e.hides) {
      ScaleChannel sc{nodeIndex, e.count, std::move(r.scales)};
      if (e.hides) {
        sc.values.insert(sc.values.end(), {0.0f, 0.0f, 0.0f});
        ++sc.count;
      }
      w.scaleChannels.push_back(std::move(sc));
    }
  }
  return true;
}

// The scales of the nodes whose scale changes or that hide, in views at the end of the buffer.
bool AddScaleChannels(GltfWrite& w) {
  for (ScaleChannel& sc : w.scaleChannels) {
    sc.view = w.layout.AddView(sc.values.size() * sizeof(float));
    // The times before the output accessor.
    const int input = w.TimesOf(sc.count);
    const int output =
        w.layout.AddAccessor(sc.view, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, sc.count);
    w.AddChannel(input, output, sc.node, "scale");
  }
  return true;
}

// The binary chunk's bytes, view after view in the buffer's order, each padded to four bytes
// with zeros.
class BinaryChunk {
 public:
  // Where each view of `model` starts and how long it is: all that is kept of the model.
  BinaryChunk(const tinygltf::Model& model, std::ostream& out) : out_(out) {
    views_.reserve(model.bufferViews.size());
    for (const tinygltf::BufferView& v : model.bufferViews)
      views_.emplace_back(v.byteOffset, v.byteLength);
  }

  // The bytes of view `view`, which must be the next one.
  bool View(int view, const void* bytes, std::size_t length) {
    const auto [offset, viewLength] = views_[static_cast<std::size_t>(view)];
    if (offset != written_ || viewLength != length) return false;
    out_.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    const char zeros[4] = {};
    const std::size_t padding = (4 - length % 4) % 4;
    out_.write(zeros, static_cast<std::streamsize>(padding));
    written_ += length + padding;
    return static_cast<bool>(out_);
  }
  std::size_t Written() const { return written_; }

 private:
  std::vector<std::pair<std::size_t, std::size_t>> views_;
  std::ostream& out_;
  std::size_t written_ = 0;
};

// Every node's translations and rotations, made again from the records a batch of nodes at a
// time on a few threads, and written in order.
bool WriteSamples(GltfWrite& w, BinaryChunk& chunk) {
  std::vector<float> batch;
  std::vector<std::size_t> at;  // where each node of the batch starts in it
  for (std::size_t k = 0; k < w.nodes.size();) {
    std::size_t end = k, floats = 0;
    at.clear();
    while (end < w.nodes.size() &&
           (end == k || (floats + w.nodes[end].count * 7) * sizeof(float) <= kBatchBytes)) {
      at.push_back(floats);
      floats += w.nodes[end].count * 7;
      ++end;
    }
    try {
      batch.resize(floats);
    } catch (const std::bad_alloc&) {
      return w.Fail("not enough memory for the glTF file");
    }
    std::atomic<bool> outOfMemory{false};
    OnThreads(w, k, end, [&](std::size_t i, std::size_t j, std::vector<float>* scratch) {
      const Exported& e = w.nodes[j];
      float* tr = batch.data() + at[i];
      if (!FillSamples(w.sim, w.recorder, e, w.first, tr, tr + 3 * e.count, scratch[2]))
        outOfMemory = true;
    });
    if (outOfMemory) return w.Fail("not enough memory for the glTF file");
    for (std::size_t j = k; j < end; ++j) {
      const Exported& e = w.nodes[j];
      const float* tr = batch.data() + at[j - k];
      if (!chunk.View(e.translationView, tr, e.count * 3 * sizeof(float)) ||
          !chunk.View(e.rotationView, tr + 3 * e.count, e.count * 4 * sizeof(float)))
        return w.Fail("cannot write the glTF file");
    }
    k = end;
  }
  return true;
}

// The animation (when anything moves) and the scene into the model; the file's header, the JSON
// chunk as the library makes it, and the binary chunk written from the records.
bool WriteModel(GltfWrite& w, std::ostream& out) {
  if (!w.animation.channels.empty()) w.model.animations.push_back(std::move(w.animation));
  w.model.scenes.push_back(std::move(w.scene));
  w.model.defaultScene = 0;
  const std::size_t binary = w.layout.Size();
  const std::string json = GltfJsonChunk(w.model, binary);
  // Of the model, only the views are needed now: the rest makes room for the samples.
  BinaryChunk chunk(w.model, out);
  w.model = tinygltf::Model();
  // The lengths of the header and of both chunks, each padded to four bytes (the JSON with
  // spaces); no binary chunk when the buffer is empty.
  auto word = [&](std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    out.write(reinterpret_cast<const char*>(b), 4);
  };
  const std::size_t jsonPadding = (4 - json.size() % 4) % 4;
  const std::uint64_t length = 12 + 8 + json.size() + jsonPadding + (binary ? 8 + binary : 0);
  if (length > kGlbLimit) return w.Fail("the glTF file would be larger than a .glb can hold");
  out.write("glTF", 4);
  word(2);
  word(static_cast<std::uint32_t>(length));
  word(static_cast<std::uint32_t>(json.size() + jsonPadding));
  word(0x4E4F534A);  // "JSON"
  out.write(json.data(), static_cast<std::streamsize>(json.size()));
  out.write("   ", static_cast<std::streamsize>(jsonPadding));
  if (binary) {
    word(static_cast<std::uint32_t>(binary));
    word(0x004E4942);  // "BIN"
    for (const PlacedMesh& p : w.placed) {
      if (!chunk.View(p.positionView, p.data->positions.data(),
                      p.data->positions.size() * sizeof(float)) ||
          !chunk.View(p.indexView, p.data->indices.data(),
                      p.data->indices.size() * sizeof(std::uint16_t)))
        return w.Fail("cannot write the glTF file");
    }
    if (w.timeView >= 0 && !chunk.View(w.timeView, w.times.data(), w.frames * sizeof(float)))
      return w.Fail("cannot write the glTF file");
    if (!WriteSamples(w, chunk)) return false;
    for (const ScaleChannel& sc : w.scaleChannels)
      if (!chunk.View(sc.view, sc.values.data(), sc.values.size() * sizeof(float)))
        return w.Fail("cannot write the glTF file");
    if (chunk.Written() != binary) return w.Fail("cannot write the glTF file");
  }
  if (!out) return w.Fail("cannot write the glTF file");
  return true;
}

}  // namespace

bool WriteGltf(const Simulation& sim, const GltfRecorder& recorder, const GltfOptions& options,
               std::ostream& out, std::string& error) {
  if (!(options.framesPerSecond > 0) || !std::isfinite(options.framesPerSecond)) {
    error = "the glTF file needs a positive frame rate";
    return false;
  }
  GltfWrite w(sim, recorder, options, error);
  if (!ListNodes(w)) return false;
  StartModel(w);
  if (!LayOutBuffer(w)) return false;
  SampleNodes(w);
  return AddNodes(w) && AddScaleChannels(w) && WriteModel(w, out);
}

}  // namespace hostsim
