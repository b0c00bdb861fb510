// Making a read scene live: its nodes, agents, behaviors with their
// parameters or saved blocks, and the assignments.
#include "hostsim/sim/scene_file.h"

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
#include "scene_check.h"
#include "scene_params.h"

namespace hostsim {

using namespace scene_text;

// ---------------------------------------------------------------- the live scene

LoadedScene::~LoadedScene() { Unload(); }

bool LoadedScene::Fail(const std::string& where, const std::string& expected,
                       std::string& error) const {
  error = file_ + ": " + (where.empty() ? "/" : where) + ": expected " + expected;
  return false;
}

void LoadedScene::Unload() {
  ClosePanel();
  ClearUndo();
  for (SimBehavior& b : behaviors_) {
    if (b.behavior) b.behavior->DestroySelf();
    b.behavior = nullptr;
  }
  behaviors_.clear();
  if (loaded_ || !nodes_.empty()) Scene::Current().Clear();
  nodes_.clear();
  deletedInRun_.clear();
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) UnloadPlugin(*it);
  plugins_.clear();
  classes_.clear();
  savedBlocks_.clear();
  nextAction_ = 0;
  notes_.clear();
  editing_ = nullptr;
  loaded_ = false;
}

bool LoadedScene::Load(const std::string& file, const std::string& text, std::string& error,
                       const std::string& pluginFolder) {
  Unload();
  file_ = file;
  if (!ParseScene(file, text, data_, error)) return false;
  Scene::Current().Clear();
  ClearUndo();
  loaded_ = true;
  Checker c(file);
  const TimeValue t0 = data_.startFrame * GetTicksPerFrame();

  // Plug-ins: every one in the folder, for the behavior classes they offer.
  std::vector<std::string> failures;
  if (!data_.behaviors.empty()) {
    const std::string folder = pluginFolder.empty() ? DefaultPluginFolder() : pluginFolder;
    for (const std::string& path : FindPlugins(folder)) {
      Plugin plugin;
      std::string why;
      if (!LoadPlugin(path, plugin, why)) {
        failures.push_back(path + ": " + why);
        continue;
      }
      for (ClassDesc* cd : plugin.classes) {
        if (cd && cd->SuperClassIdentifier() == BEHAVIOR_SUPER_CLASS_ID && cd->InternalClassName())
          classes_[cd->InternalClassName()] = cd;
      }
      plugins_.push_back(std::move(plugin));
    }
  }

  // Nodes.
  NodeLookup byName;
  for (const SceneNodeData& n : data_.nodes) {
    HostNode* node =
        n.isAgent ? Scene::Current().CreateAgentNode(n.name) : Scene::Current().CreateNode(n.name);
    if (n.keys.empty())
      node->SetTransform(ComposeTransform(n.position, n.rotation, n.scale));
    else
      node->SetKeys(n.keys);
    if (StandInAgent* agent = node->Agent()) {
      agent->speedLimit = n.agent.speedLimit;
      agent->accelLimit = n.agent.accelLimit;
      agent->velocity = n.agent.velocity;
      agent->speed = Length(n.agent.velocity);
      agent->position = node->NodeWorldTransform(t0).GetTrans();
    }
    nodes_.push_back(node);
    byName[n.name] = node;
  }

  // Behaviors, their parameters and names.
  for (const SceneBehavior& s : data_.behaviors) {
    auto cls = classes_.find(s.className);
    if (cls == classes_.end()) {
      std::vector<std::string> known;
      for (const auto& [name, cd] : classes_) known.push_back(name);
      std::string expected = "a behavior class of the loaded plug-ins (" +
                             (known.empty() ? std::string("none loaded") : JoinNames(known)) + ")";
      if (!failures.empty()) expected += "; failed to load: " + JoinNames(failures);
      SceneJson got = s.className;
      c.Fail(Pointer(s.where, "class"), expected, &got);
      error = c.Error();
      return false;
    }
    Animatable* made = cls->second->CreateInstance(FALSE);
    if (!made || made->SuperClassIdentifier() != BEHAVIOR_SUPER_CLASS_ID) {
      if (made) made->DestroySelf();
      return Fail(Pointer(s.where, "class"), "a class whose objects can be made", error);
    }
    SimBehavior b;
    b.behavior = static_cast<BaseBehavior*>(made);
    b.name = s.name;
    b.className = s.className;
    behaviors_.push_back(b);

    auto* block = dynamic_cast<HostParamBlock*>(b.behavior->ParamBlockAt(0));
    ParamBlockDesc2* desc = block ? block->BlockDesc() : nullptr;
    if (!block || !desc) return Fail(s.where, "a behavior with a parameter block", error);

    std::vector<SavedParam> params;
    if (s.params.is_object()) {
      const std::string pw = Pointer(s.where, "params");
      for (auto it = s.params.begin(); it != s.params.end(); ++it) {
        const std::string where = Pointer(pw, it.key());
        const ParamDef* def = nullptr;
        int matches = 0;
        std::vector<std::string> unique;
        for (int i = 0; i < desc->Count(); ++i) {
          const ParamDef* d = desc->ParamAt(i);
          const std::string name = d->internalName ? d->internalName : "";
          int same = 0;
          for (int j = 0; j < desc->Count(); ++j) {
            const char* other = desc->ParamAt(j)->internalName;
            same += name == (other ? other : "") ? 1 : 0;
          }
          if (same == 1 && !name.empty()) unique.push_back(name);
          if (name == it.key()) {
            def = d;
            ++matches;
          }
        }
        if (matches != 1) {
          SceneJson got = it.key();
          c.Fail(where,
                 "a parameter of " + s.className + " by a name only it has (" + JoinNames(unique) +
                     ")" +
                     (matches > 1 ? "; " + std::to_string(matches) + " parameters share this name"
                                  : ""),
                 &got);
          error = c.Error();
          if (matches == 0) error += DidYouMean(it.key(), unique);
          return false;
        }
        SavedParam p;
        const SceneJson& v = it.value();
        if (def->type == TYPE_FLOAT && v.is_object()) {
          if (!c.Object(v, where, {"keys"})) return error = c.Error(), false;
          const SceneJson* keys = Checker::Field(v, "keys");
          if (!keys)
            return c.Fail(Pointer(where, "keys"), "keys (the field is missing)"), error = c.Error(),
                                                                                  false;
          if (!KeysFromJson(c, *keys, Pointer(where, "keys"), *def, byName, p.keys))
            return error = c.Error(), false;
          if (p.keys.empty())
            return c.Fail(Pointer(where, "keys"), "at least one key", keys), error = c.Error(),
                                                                             false;
          p.id = def->id;
          p.type = def->type;
          StoredValue first;
          first.type = TYPE_FLOAT;
          first.f = p.keys.front().v;
          p.values.push_back(first);
        } else if (!ParamFromJson(c, v, where, *def, byName, p)) {
          error = c.Error();
          return false;
        }
        params.push_back(std::move(p));
      }
    } else if (s.blocks.is_array()) {
      const std::string bw = Pointer(s.where, "blocks");
      if (s.blocks.size() != 1) {
        SceneJson got = s.blocks.size();
        c.Fail(bw, "one block (the behavior has one)", &got);
        return error = c.Error(), false;
      }
      const SceneJson& bj = s.blocks[0];
      const std::string where = Pointer(bw, 0);
      if (!c.Object(bj, where, {"id", "params"})) return error = c.Error(), false;
      const SceneJson* id = nullptr;
      const SceneJson* list = nullptr;
      int blockId = 0;
      if (!c.Required(bj, where, "id", id, "the block ID")) return error = c.Error(), false;
      if (!c.Int(*id, Pointer(where, "id"), blockId)) return error = c.Error(), false;
      if (blockId != block->BlockID()) {
        c.Fail(Pointer(where, "id"),
               "block ID " + std::to_string(block->BlockID()) + " of " + s.className, id);
        return error = c.Error(), false;
      }
      if (!c.Required(bj, where, "params", list, "the block's parameters"))
        return error = c.Error(), false;
      const std::string lw = Pointer(where, "params");
      if (!c.Array(*list, lw)) return error = c.Error(), false;
      for (size_t k = 0; k < list->size(); ++k) {
        const SceneJson& pj = (*list)[k];
        const std::string pw = Pointer(lw, k);
        if (!c.Object(pj, pw, {"id", "name", "type", "value", "keys"}))
          return error = c.Error(), false;
        const SceneJson* pid = nullptr;
        const SceneJson* type = nullptr;
        const SceneJson* value = nullptr;
        int paramId = 0, paramType = 0;
        if (!c.Required(pj, pw, "id", pid, "a parameter ID")) return error = c.Error(), false;
        if (!c.Int(*pid, Pointer(pw, "id"), paramId)) return error = c.Error(), false;
        const ParamDef* def = paramId >= std::numeric_limits<ParamID>::min() &&
                                      paramId <= std::numeric_limits<ParamID>::max()
                                  ? desc->ParamByID(static_cast<ParamID>(paramId))
                                  : nullptr;
        if (!def) {
          std::vector<std::string> ids;
          for (int i = 0; i < desc->Count(); ++i)
            ids.push_back(std::to_string(desc->ParamAt(i)->id));
          c.Fail(Pointer(pw, "id"),
                 "a parameter ID of " + s.className + " (" + JoinNames(ids) + ")", pid);
          return error = c.Error(), false;
        }
        for (const SavedParam& earlier : params) {
          if (earlier.id == def->id) {
            c.Fail(Pointer(pw, "id"), "a parameter not listed before", pid);
            return error = c.Error(), false;
          }
        }
        if (auto* name = Checker::Field(pj, "name")) {
          const std::string expected = def->internalName ? def->internalName : "";
          if (!name->is_string() || name->get<std::string>() != expected) {
            c.Fail(Pointer(pw, "name"),
                   "the internal name of parameter " + std::to_string(def->id) + " (" +
                       Quote(expected) + ")",
                   name);
            return error = c.Error(), false;
          }
        }
        if (!c.Required(pj, pw, "type", type, "the parameter's type code"))
          return error = c.Error(), false;
        if (!c.Int(*type, Pointer(pw, "type"), paramType)) return error = c.Error(), false;
        if (paramType != def->type) {
          c.Fail(Pointer(pw, "type"),
                 "type " + std::to_string(def->type) + " (" + ParamLabel(*def) + " is a " +
                     TypeName(def->type) + ")",
                 type);
          return error = c.Error(), false;
        }
        if (!c.Required(pj, pw, "value", value, "the parameter's value"))
          return error = c.Error(), false;
        SavedParam p;
        if (!ParamFromJson(c, *value, Pointer(pw, "value"), *def, byName, p))
          return error = c.Error(), false;
        if (auto* keys = Checker::Field(pj, "keys")) {
          if (!KeysFromJson(c, *keys, Pointer(pw, "keys"), *def, byName, p.keys))
            return error = c.Error(), false;
        }
        params.push_back(std::move(p));
      }
    }
    std::string why;
    if (!params.empty() && !block->Load(params, why))
      return Fail(s.where, "parameters the block takes (" + why + ")", error);
    b.behavior->SetName(s.name.c_str());
    savedBlocks_.push_back(BlockToJson(block));
  }
  return true;
}

std::vector<SimAgentSetup> LoadedScene::AgentSetups() const {
  std::vector<SimAgentSetup> out;
  std::unordered_map<std::string, size_t> behaviorOf;
  for (size_t b = 0; b < data_.behaviors.size(); ++b) behaviorOf[data_.behaviors[b].name] = b;
  std::unordered_map<std::string, std::vector<SimAssignment>> uses;
  for (const SceneAssignment& as : data_.assign)
    uses[as.agent].push_back(SimAssignment{static_cast<int>(behaviorOf[as.behavior]), as.weight});
  for (size_t i = 0; i < data_.nodes.size(); ++i) {
    const SceneNodeData& n = data_.nodes[i];
    if (!n.isAgent || !nodes_[i]) continue;
    SimAgentSetup a;
    a.node = nodes_[i];
    a.speedLimit = n.agent.speedLimit;
    a.accelLimit = n.agent.accelLimit;
    a.velocity = n.agent.velocity;
    auto used = uses.find(n.name);
    if (used != uses.end()) a.behaviors = used->second;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace hostsim
