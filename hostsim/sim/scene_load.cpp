// Making a read scene live: its nodes, agents, behaviors with their
// parameters or saved blocks, and the assignments.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/undo_stack.h"
#include "hostsim/sim/process_state.h"
#include "hostsim/sim/scene_file.h"
#include "scene_check.h"
#include "scene_params.h"

namespace hostsim {

using namespace scene_text;

// ---------------------------------------------------------------- the live scene

LoadedScene::~LoadedScene() { Unload(); }

// Builds one message of file, JSON pointer and expectation, an empty pointer being shown as "/".
// The result is always false, so a caller can fail and return in one statement.
bool LoadedScene::Fail(const std::string& where, const std::string& expected,
                       std::string& error) const {
  error = file_ + ": " + (where.empty() ? "/" : where) + ": expected " + expected;
  return false;
}

// Takes the scene down in dependency order: behaviors first, then nodes, then the plug-ins whose
// code the behaviors run. Both the destructor and the start of Load call it, so it has to work on
// an object that holds nothing.
void LoadedScene::Unload() {
  ClosePanel();
  ClearUndo();
  for (SimBehavior& b : behaviors_) {
    // DestroySelf runs code inside a plug-in module, so this loop has to finish before any
    // UnloadPlugin below.
    if (b.behavior) b.behavior->DestroySelf();
    b.behavior = nullptr;
  }
  behaviors_.clear();
  // Scene::Current() is shared by the whole process, so an object that has put nothing there
  // leaves it alone.
  if (loaded_ || !nodes_.empty()) Scene::Current().Clear();
  nodes_.clear();
  deletedInRun_.clear();
  {
    // What a module's detach changes in the process is put back.
    const ProcessState before;
    // Plug-ins go in the reverse of their loading order, so a later one never outlives an earlier
    // one.
    for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) UnloadPlugin(*it);
    before.Restore();
  }
  plugins_.clear();
  // These descriptors belong to modules that are now unloaded; the map is emptied without
  // following its pointers.
  classes_.clear();
  savedBlocks_.clear();
  nextAction_ = 0;
  notes_.clear();
  editing_ = nullptr;
  loaded_ = false;
}

namespace {

// What the phases of a load share: the one message of the first failure, the plug-ins that failed
// to load (for the message that finds no class) and the nodes by name (for parameters naming one).
struct SceneLoad {
  explicit SceneLoad(const std::string& file) : c(file) {}
  Checker c;
  std::vector<std::string> failures;
  // MakeNodes fills this before any behavior is made, because parameter values are resolved
  // against it.
  NodeLookup byName;
};

// Plug-ins: every one in the folder, for the behavior classes they offer. What loading one
// changes in the process (its locale, working folder, signal handling) is put back, with a note:
// the run keeps its own, whatever the plug-ins do when they load.
void LoadPlugins(const std::string& folder, std::vector<Plugin>& plugins,
                 std::map<std::string, ClassDesc*>& classes, std::vector<std::string>& failures,
                 std::vector<std::string>& notes) {
  for (const std::string& path : FindPlugins(folder)) {
    Plugin plugin;
    std::string why;
    // A fresh snapshot for each plug-in lets the note below name the very one that made the
    // change.
    const ProcessState before;
    const bool loaded = LoadPlugin(path, plugin, why);
    // Restoring comes before the test of loaded, so a plug-in that fails halfway is also undone
    // and noted.
    const std::string changed = before.Restore();
    if (!changed.empty())
      notes.push_back(path + ": loading it changed " + changed + "; the host put it back");
    if (!loaded) {
      // A failure here does not stop the load. It matters only if MakeBehavior later misses a
      // class, and its message then lists these failures.
      failures.push_back(path + ": " + why);
      continue;
    }
    for (ClassDesc* cd : plugin.classes) {
      // Null entries, classes of another kind and classes without an internal name are passed
      // over. If two plug-ins offer the same internal name, the one loaded later takes the entry.
      if (cd && cd->SuperClassIdentifier() == BEHAVIOR_SUPER_CLASS_ID && cd->InternalClassName())
        classes[cd->InternalClassName()] = cd;
    }
    plugins.push_back(std::move(plugin));
  }
}

// Nodes, the agents among them with their state at the first frame.
void MakeNodes(const SceneData& data, std::vector<HostNode*>& nodes, NodeLookup& byName) {
  // Scene data counts frames while nodes are evaluated in ticks: at 160 ticks per frame, start
  // frame 10 becomes tick 1600.
  const TimeValue t0 = data.startFrame * GetTicksPerFrame();
  for (const SceneNodeData& n : data.nodes) {
    HostNode* node =
        n.isAgent ? Scene::Current().CreateAgentNode(n.name) : Scene::Current().CreateNode(n.name);
    // Keys take precedence: when a node has some, its separate position, rotation and scale are
    // not applied here.
    if (n.keys.empty())
      node->SetTransform(ComposeTransform(n.position, n.rotation, n.scale));
    else
      node->SetKeys(n.keys);
    if (StandInAgent* agent = node->Agent()) {
      agent->speedLimit = n.agent.speedLimit;
      agent->accelLimit = n.agent.accelLimit;
      agent->velocity = n.agent.velocity;
      // Speed is derived from the velocity so the two agree at the start: a velocity of (3, 4, 0)
      // gives 5.
      agent->speed = Length(n.agent.velocity);
      // Read back from the node, after its transform or keys are set, so a keyed agent starts
      // where its animation puts it at the first frame.
      agent->position = node->NodeWorldTransform(t0).GetTrans();
    }
    // The order matches data.nodes exactly; AgentSetups pairs the two lists by index.
    nodes.push_back(node);
    byName[n.name] = node;
  }
}

// An animated float by name, {"keys": [...]}: its value is its first key's.
bool AnimatedParam(Checker& c, const SceneJson& v, const std::string& where, const ParamDef& def,
                   const NodeLookup& byName, SavedParam& p) {
  if (!c.Object(v, where, {"keys"})) return false;
  const SceneJson* keys = Checker::Field(v, "keys");
  if (!keys) return c.Fail(Pointer(where, "keys"), "keys (the field is missing)");
  if (!KeysFromJson(c, *keys, Pointer(where, "keys"), def, byName, p.keys)) return false;
  // An empty list has to be refused because front() is read below.
  if (p.keys.empty()) return c.Fail(Pointer(where, "keys"), "at least one key", keys);
  p.id = def.id;
  p.type = def.type;
  StoredValue first;
  first.type = TYPE_FLOAT;
  first.f = p.keys.front().v;
  // With keys whose values are 2.5 and then 7, the stored value is 2.5, while p.keys keeps both.
  p.values.push_back(first);
  return true;
}

// "params": each parameter by the internal name that it alone has in the block.
bool ParamsByName(SceneLoad& load, const SceneBehavior& s, const ParamBlockDesc2& desc,
                  std::vector<SavedParam>& params) {
  Checker& c = load.c;
  const std::string pw = Pointer(s.where, "params");
  for (auto it = s.params.begin(); it != s.params.end(); ++it) {
    const std::string where = Pointer(pw, it.key());
    const ParamDef* def = nullptr;
    int matches = 0;
    std::vector<std::string> unique;
    // One pass over the block does two jobs: it counts the parameters matching this key and
    // gathers the names that could have been used, for the error message.
    for (int i = 0; i < desc.Count(); ++i) {
      const ParamDef* d = desc.ParamAt(i);
      const std::string name = d->internalName ? d->internalName : "";
      int same = 0;
      for (int j = 0; j < desc.Count(); ++j) {
        const char* other = desc.ParamAt(j)->internalName;
        // The count includes the parameter itself, so 1 means unique. For the names speed, gain,
        // gain the counts are 1, 2, 2 and only speed is offered; the key gain then ends with two
        // matches and is refused.
        same += name == (other ? other : "") ? 1 : 0;
      }
      if (same == 1 && !name.empty()) unique.push_back(name);
      if (name == it.key()) {
        def = d;
        ++matches;
      }
    }
    if (matches != 1) {
      const SceneJson got = it.key();
      const std::string expected =
          "a parameter of " + s.className + " by a name only it has (" + JoinNames(unique) + ")";
      if (matches == 0) return c.FailNear(where, expected, got, it.key(), unique);
      return c.Fail(
          where, expected + "; " + std::to_string(matches) + " parameters share this name", &got);
    }
    SavedParam p;
    const SceneJson& v = it.value();
    // Only a float may be written as an object with keys; any other combination goes to
    // ParamFromJson.
    if (def->type == TYPE_FLOAT && v.is_object()) {
      if (!AnimatedParam(c, v, where, *def, load.byName, p)) return false;
    } else if (!ParamFromJson(c, v, where, *def, load.byName, p)) {
      return false;
    }
    params.push_back(std::move(p));
  }
  return true;
}

// One parameter of a block in the saved form: by ID, not listed before, with its name when
// given, its type, its value and its keys when it has some.
bool BlockParam(Checker& c, const SceneJson& pj, const std::string& pw, const SceneBehavior& s,
                const ParamBlockDesc2& desc, const NodeLookup& byName,
                std::vector<SavedParam>& params) {
  if (!c.Object(pj, pw, {"id", "name", "type", "value", "keys"})) return false;
  const SceneJson* pid = nullptr;
  const SceneJson* type = nullptr;
  const SceneJson* value = nullptr;
  int paramId = 0, paramType = 0;
  if (!c.Required(pj, pw, "id", pid, "a parameter ID")) return false;
  if (!c.Int(*pid, Pointer(pw, "id"), paramId)) return false;
  // The range is tested before the cast, since a narrowing cast could land on a real parameter:
  // with a 16-bit ParamID, 65537 would become 1.
  const ParamDef* def = paramId >= std::numeric_limits<ParamID>::min() &&
                                paramId <= std::numeric_limits<ParamID>::max()
                            ? desc.ParamByID(static_cast<ParamID>(paramId))
                            : nullptr;
  if (!def) {
    std::vector<std::string> ids;
    for (int i = 0; i < desc.Count(); ++i) ids.push_back(std::to_string(desc.ParamAt(i)->id));
    return c.Fail(Pointer(pw, "id"),
                  "a parameter ID of " + s.className + " (" + JoinNames(ids) + ")", pid);
  }
  // An entry joins params only once it has passed every check, so this list holds exactly the
  // entries accepted so far.
  for (const SavedParam& earlier : params) {
    if (earlier.id == def->id)
      return c.Fail(Pointer(pw, "id"), "a parameter not listed before", pid);
  }
  // The name is optional and serves as a cross-check; the ID alone picks the parameter. For a
  // parameter without an internal name, only an empty string agrees.
  if (auto* name = Checker::Field(pj, "name")) {
    const std::string expected = def->internalName ? def->internalName : "";
    if (!name->is_string() || name->get<std::string>() != expected)
      return c.Fail(Pointer(pw, "name"),
                    "the internal name of parameter " + std::to_string(def->id) + " (" +
                        Quote(expected) + ")",
                    name);
  }
  if (!c.Required(pj, pw, "type", type, "the parameter's type code")) return false;
  if (!c.Int(*type, Pointer(pw, "type"), paramType)) return false;
  // The stored type has to equal the declared one exactly, because the value and keys below are
  // read according to def.
  if (paramType != def->type)
    return c.Fail(Pointer(pw, "type"),
                  "type " + std::to_string(def->type) + " (" + ParamLabel(*def) + " is a " +
                      TypeName(def->type) + ")",
                  type);
  if (!c.Required(pj, pw, "value", value, "the parameter's value")) return false;
  SavedParam p;
  if (!ParamFromJson(c, *value, Pointer(pw, "value"), *def, byName, p)) return false;
  // Keys come in addition to the value, which has its own required field here, unlike in
  // AnimatedParam where the first key supplies it.
  if (auto* keys = Checker::Field(pj, "keys")) {
    if (!KeysFromJson(c, *keys, Pointer(pw, "keys"), *def, byName, p.keys)) return false;
  }
  params.push_back(std::move(p));
  return true;
}

// "blocks", the saved form: the behavior's one block, by its ID, with its parameters.
bool ParamsFromBlocks(SceneLoad& load, const SceneBehavior& s, HostParamBlock& block,
                      const ParamBlockDesc2& desc, std::vector<SavedParam>& params) {
  Checker& c = load.c;
  const std::string bw = Pointer(s.where, "blocks");
  // Zero blocks fail just as two do, and the message receives the count found. Past this point
  // index 0 is valid.
  if (s.blocks.size() != 1) {
    const SceneJson got = s.blocks.size();
    return c.Fail(bw, "one block (the behavior has one)", &got);
  }
  const SceneJson& bj = s.blocks[0];
  const std::string where = Pointer(bw, 0);
  if (!c.Object(bj, where, {"id", "params"})) return false;
  const SceneJson* id = nullptr;
  const SceneJson* list = nullptr;
  int blockId = 0;
  if (!c.Required(bj, where, "id", id, "the block ID")) return false;
  if (!c.Int(*id, Pointer(where, "id"), blockId)) return false;
  if (blockId != block.BlockID())
    return c.Fail(Pointer(where, "id"),
                  "block ID " + std::to_string(block.BlockID()) + " of " + s.className, id);
  if (!c.Required(bj, where, "params", list, "the block's parameters")) return false;
  const std::string lw = Pointer(where, "params");
  if (!c.Array(*list, lw)) return false;
  // The same params list is passed for every entry, which is what lets BlockParam notice a
  // repeated ID.
  for (size_t k = 0; k < list->size(); ++k) {
    if (!BlockParam(c, (*list)[k], Pointer(lw, k), s, desc, load.byName, params)) return false;
  }
  return true;
}

// One behavior: made from its class, its parameters loaded into its block, and named.
bool MakeBehavior(SceneLoad& load, const SceneBehavior& s,
                  const std::map<std::string, ClassDesc*>& classes,
                  std::vector<SimBehavior>& behaviors, std::vector<SceneJson>& savedBlocks) {
  Checker& c = load.c;
  auto cls = classes.find(s.className);
  if (cls == classes.end()) {
    std::vector<std::string> known;
    for (const auto& [name, cd] : classes) known.push_back(name);
    std::string expected = "a behavior class of the loaded plug-ins (" +
                           (known.empty() ? std::string("none loaded") : JoinNames(known)) + ")";
    if (!load.failures.empty()) expected += "; failed to load: " + JoinNames(load.failures);
    const SceneJson got = s.className;
    return c.Fail(Pointer(s.where, "class"), expected, &got);
  }
  Animatable* made = cls->second->CreateInstance(FALSE);
  if (!made || made->SuperClassIdentifier() != BEHAVIOR_SUPER_CLASS_ID) {
    // The object is not yet in behaviors, so nothing else would destroy it.
    if (made) made->DestroySelf();
    return c.Fail(Pointer(s.where, "class"), "a class whose objects can be made");
  }
  SimBehavior b;
  b.behavior = static_cast<BaseBehavior*>(made);
  b.name = s.name;
  b.className = s.className;
  behaviors.push_back(b);  // from here on, unloading the scene destroys it

  // Only the first block is used. The cast yields null both for a missing block and for one that
  // is not the host's own type.
  auto* block = dynamic_cast<HostParamBlock*>(b.behavior->ParamBlockAt(0));
  ParamBlockDesc2* desc = block ? block->BlockDesc() : nullptr;
  if (!block || !desc) return c.Fail(s.where, "a behavior with a parameter block");

  std::vector<SavedParam> params;
  // If both forms are present, params wins. With neither, the list stays empty and the block keeps
  // the values it was created with.
  if (s.params.is_object()) {
    if (!ParamsByName(load, s, *desc, params)) return false;
  } else if (s.blocks.is_array()) {
    if (!ParamsFromBlocks(load, s, *block, *desc, params)) return false;
  }
  std::string why;
  if (!params.empty() && !block->Load(params, why))
    return c.Fail(s.where, "parameters the block takes (" + why + ")");
  b.behavior->SetName(s.name.c_str());
  // Taken after the parameters are loaded, so it records the block as the scene set it up. One
  // entry is added per finished behavior, in the order of behaviors.
  savedBlocks.push_back(BlockToJson(block));
  return true;
}

}  // namespace

bool LoadedScene::Load(const std::string& file, const std::string& text, std::string& error,
                       const std::string& pluginFolder) {
  // The previous scene goes first, so a text that fails to parse leaves this object without a live
  // scene rather than with the old one.
  Unload();
  file_ = file;
  readNodesForgotten_ = false;
  if (!ParseScene(file, text, data_, error)) return false;
  Scene::Current().Clear();
  ClearUndo();
  // Set before the phases that can fail, so that a later Unload clears whatever a partial load
  // left in the shared scene.
  loaded_ = true;
  SceneLoad load(file);
  // A scene without behaviors needs no classes, so no plug-in is loaded for it.
  if (!data_.behaviors.empty())
    LoadPlugins(pluginFolder.empty() ? DefaultPluginFolder() : pluginFolder, plugins_, classes_,
                load.failures, notes_);
  MakeNodes(data_, nodes_, load.byName);
  const ProcessState before;
  for (const SceneBehavior& s : data_.behaviors) {
    if (!MakeBehavior(load, s, classes_, behaviors_, savedBlocks_)) {
      // The partial scene stays in place on failure, and the next Unload or the destructor removes
      // it; only the process state is put back at once.
      before.Restore();
      // The one place a failed phase becomes the message.
      error = load.c.Error();
      return false;
    }
  }
  const std::string changed = before.Restore();
  if (!changed.empty())
    notes_.push_back(file_ + ": making its behaviors changed " + changed +
                     "; the host put it back");
  return true;
}

// Translates the scene's names into what a run needs: node pointers and behavior indices. It
// relies on nodes_ running parallel to data_.nodes, as a successful Load leaves it.
std::vector<SimAgentSetup> LoadedScene::AgentSetups() const {
  std::vector<SimAgentSetup> out;
  std::unordered_map<std::string, size_t> behaviorOf;
  // Load makes behaviors in this same order, so an index into data_.behaviors is also one into
  // behaviors_.
  for (size_t b = 0; b < data_.behaviors.size(); ++b) behaviorOf[data_.behaviors[b].name] = b;
  std::unordered_map<std::string, std::vector<SimAssignment>> uses;
  // Assignments are grouped by agent and keep their scene order. With behaviors seek and avoid,
  // assigning avoid at weight 0.5 is stored as index 1, weight 0.5.
  for (const SceneAssignment& as : data_.assign)
    uses[as.agent].push_back(SimAssignment{static_cast<int>(behaviorOf[as.behavior]), as.weight});
  for (size_t i = 0; i < data_.nodes.size(); ++i) {
    const SceneNodeData& n = data_.nodes[i];
    if (!n.isAgent || !nodes_[i]) continue;
    SimAgentSetup a;
    a.node = nodes_[i];
    // Limits and velocity come from the scene data rather than the live agent, so each call gives
    // the starting values even after a run has changed the agent.
    a.speedLimit = n.agent.speedLimit;
    a.accelLimit = n.agent.accelLimit;
    a.velocity = n.agent.velocity;
    // An agent without assignments still gets a setup, with an empty behavior list.
    auto used = uses.find(n.name);
    if (used != uses.end()) a.behaviors = used->second;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace hostsim
