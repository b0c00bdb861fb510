// Scene files: JSON that names the nodes of a scene (transforms, keys, the
// agent part), its behaviors (parameters by internal name, or the saved form
// of their blocks), which agent uses which behavior, and the panel actions an
// animator takes at given frames. Bad input ends in one message that names
// the file, the JSON location and what was expected.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "hostsim/core/loader.h"
#include "hostsim/core/scene.h"
#include "hostsim/sim/simulation.h"

namespace hostsim {

// JSON with single-precision numbers, so that every float reads back as the value that was written,
// and keys kept in the order written.
using SceneJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                       std::int64_t, std::uint64_t, float>;

struct SceneAgent {
  float speedLimit = 1.0f;  // units per frame, > 0
  float accelLimit = 0.1f;  // units per frame per frame, >= 0
  Point3 velocity;          // starting velocity, no longer than the speed limit
};

struct SceneNodeData {
  std::string name;
  Point3 position, rotation;  // rotation: Euler degrees, applied X, then Y, then Z
  Point3 scale{1, 1, 1};
  std::vector<TransformKey> keys;  // a key's missing parts are the node's position, rotation, scale
  bool isAgent = false;
  SceneAgent agent;
};

struct SceneBehavior {
  std::string className;  // internal class name
  std::string name;       // unique; given to the behavior once its parameters are set
  SceneJson params;       // by internal name: an object, or null
  SceneJson blocks;       // the saved form: an array, or null
  std::string where;      // JSON location of the entry
};

struct SceneAssignment {
  std::string agent, behavior;
  float weight = 1.0f;
  std::string where;
};

enum class ActionKind {
  kOpen,
  kClose,
  kPick,
  kSelectByName,
  kPress,
  kSpinner,
  kCheck,
  kColor,
  kUndo,
  kRedo,
  kDelete
};

struct SceneAction {
  int frame = 0;
  ActionKind kind = ActionKind::kClose;
  std::string behavior;            // open
  int control = 0;                 // pick, selectByName, press, spinner, check, color
  std::string node;                // pick, delete
  std::vector<std::string> names;  // selectByName
  bool cancel = false;             // selectByName
  float value = 0.0f;              // spinner
  bool on = false;                 // check
  Point3 colour;                   // color
  std::string where;
};

struct SceneData {
  std::string name;  // names the outputs; defaults to the file's name without its extension
  std::string description;
  int startFrame = 0, endFrame = 100;
  std::vector<SceneNodeData> nodes;
  std::vector<SceneBehavior> behaviors;
  std::vector<SceneAssignment> assign;
  std::vector<SceneAction> actions;  // in frame order, as given within a frame
};

// Reads a scene file's text into `out`. On failure, false with `error` as
// "FILE: LOCATION: expected WHAT", the location a JSON pointer (or line and
// column for text that is not JSON).
bool ParseScene(const std::string& file, const std::string& text, SceneData& out,
                std::string& error);

// The scene that `hostsim demo` runs; examples/demo.json holds the same text.
std::string_view BuiltInDemoScene();

// A scene made live in the process's scene: the plug-ins loaded, the nodes
// made, the behaviors created and set, the agents' setups. One at a time:
// loading clears the process's scene and undo stack, and so does destruction,
// which also unloads the plug-ins.
class LoadedScene {
 public:
  LoadedScene() = default;
  ~LoadedScene();
  LoadedScene(const LoadedScene&) = delete;
  LoadedScene& operator=(const LoadedScene&) = delete;

  // Parses and makes the scene; plug-ins come from `pluginFolder` (empty: the build's).
  bool Load(const std::string& file, const std::string& text, std::string& error,
            const std::string& pluginFolder = "");
  // Releases everything that Load made.
  void Unload();

  const std::string& File() const { return file_; }
  const SceneData& Data() const { return data_; }
  const std::vector<SimBehavior>& Behaviors() const { return behaviors_; }
  std::vector<SimAgentSetup> AgentSetups() const;

  // The scene with every behavior in the saved form, as loaded (before any action), the actions
  // kept: running it gives the same steps as running this scene. It names no outputs of its own,
  // so they are named after the file it is saved to.
  std::string SavedText() const;
  // The scene as it stands now, in the same form as SavedText(), once the actions of the run's
  // first frame are done: every behavior's block as those actions left it (recorded formations
  // included), with the panel actions done so far left out and the rest kept. Running it gives
  // the same steps as this run when all its panel actions were at the first frame.
  std::string RecordedText() const;
  // Gives back the nodes and assignments as the file gave them (tens of megabytes for a crowd),
  // which only making the scene, AgentSetups() and the texts above read: those texts throw
  // std::logic_error after, and Data() holds no nodes and no assignments.
  void ForgetReadNodes();
  // Actions done so far.
  size_t ActionsDone() const { return nextAction_; }

  // Does the actions of frames up to `frame` not yet done (all of them at once when the run starts
  // after their frame). Before the step at that frame; `sim` may be null. False with `error` when
  // an action cannot be done.
  bool DoActionsUpTo(int frame, Simulation* sim, std::string& error);
  // Closes the panel an action left open.
  void ClosePanel();
  // What the actions reported that is no error (a pick that the panel refused).
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  bool DoAction(const SceneAction& action, Simulation* sim, std::string& error);
  // The name of the behavior whose panel is open; empty when none is.
  std::string EditingName() const;
  std::string SceneText(const std::vector<SceneJson>& blocks,
                        const std::vector<const SceneAction*>& actions) const;
  bool Fail(const std::string& where, const std::string& expected, std::string& error) const;

  std::string file_;
  SceneData data_;
  std::vector<Plugin> plugins_;
  std::map<std::string, ClassDesc*> classes_;
  std::vector<HostNode*> nodes_;  // by scene entry; null once deleted
  // Nodes deleted while a run was under way, and the frame of their deletion.
  std::map<const HostNode*, int> deletedInRun_;
  std::vector<SimBehavior> behaviors_;
  std::vector<SceneJson> savedBlocks_;  // per behavior, its block as loaded
  BaseBehavior* editing_ = nullptr;
  size_t nextAction_ = 0;
  std::vector<std::string> notes_;
  bool loaded_ = false;
  bool readNodesForgotten_ = false;
};

// Formats JSON with an object's fields one to a line and short arrays of numbers on one line.
std::string PrettyJson(const SceneJson& value);

}  // namespace hostsim
