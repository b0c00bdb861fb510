// The run as an animated glTF 2.0 binary (.glb): every node of the scene a
// named node whose translation and rotation (and scale, where it changes) are
// sampled at every frame of the run. Agents carry a small dart that points
// along their heading, the other nodes a small diamond, so that both show in
// any viewer.
//
// Axes: the host's world is +Z up, glTF's +Y up, both right-handed, so every
// point and every node's local frame is turned by -90 degrees about X:
// glTF (x, y, z) = host (x, z, -y). An agent's forward axis, host +X, stays
// +X; its up axis, host +Z, becomes +Y.
//
// Time: frame f of the run is at (f - first frame) / framesPerSecond seconds.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// Frames a second of the exported animation; the scene files carry no frame rate.
constexpr double kGltfFramesPerSecond = 24.0;

// Sides of the meshes in world units (an agent's own scale applies on top).
constexpr float kGltfAgentLength = 1.0f;  // the dart, tail to tip along the heading
constexpr float kGltfMarkerSize = 0.6f;   // the diamond of the other nodes, across

struct GltfOptions {
  double framesPerSecond = kGltfFramesPerSecond;  // > 0
  std::string sceneName;                          // names the scene and its animation
};

// Keeps, every frame, the rotation and scale of the nodes that the run does not
// move (keyed or standing), which the simulation keeps only the positions of.
// Agents' transforms come from the simulation's own record.
class GltfRecorder : public SimObserver {
 public:
  void AfterStep(const Simulation& sim, int frame) override;

  // By track: rotation quaternions (x, y, z, w) and scales, both in glTF's
  // axes, one per recorded frame of a node the run does not move; empty for
  // agents.
  struct Samples {
    std::vector<float> rotations;  // 4 per frame
    std::vector<float> scales;     // 3 per frame
  };
  const std::vector<Samples>& Tracks() const { return tracks_; }

 private:
  bool ready_ = false;
  std::vector<Samples> tracks_;
};

// At most the bytes of a .glb of `nodes` nodes over `frames` frames, and
// whether they fit the 4 GiB that the format can hold: known before a run, so
// that a run whose file cannot be written is refused before it starts.
std::uint64_t GltfSizeBound(std::uint64_t nodes, std::uint64_t frames);
bool GltfFits(std::uint64_t nodes, std::uint64_t frames);

// Writes the .glb of a finished run. False, with `error` set, when the run
// cannot be written as one (too large for the format, a value that is not a
// finite number, or a failed write).
bool WriteGltf(const Simulation& sim, const GltfRecorder& recorder, const GltfOptions& options,
               std::ostream& out, std::string& error);

// ---- the conversion, for its tests ----

// A host point or direction in glTF's axes.
Point3 GltfFromHost(const Point3& p);
// A host transform's rotation (x, y, z, w, a unit quaternion) and scale in
// glTF's axes; its translation is GltfFromHost of the translation row. A
// mirrored transform gets a negative x scale. Axes of zero length keep
// `previous` as the rotation.
void GltfRotationScale(const Matrix3& m, const float previous[4], float rotation[4],
                       float scale[3]);

}  // namespace hostsim
