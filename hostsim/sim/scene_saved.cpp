// A live scene written back in the saved form, and the JSON layout it uses.
#include <cmath>
#include <stdexcept>

#include "hostsim/core/paramblock_host.h"
#include "hostsim/sim/scene_file.h"
#include "scene_check.h"
#include "scene_params.h"

namespace hostsim {

using namespace scene_text;

// ---------------------------------------------------------------- the saved form

namespace {

// Deleting a node is the only kind that counts as the scene's own; RecordedText uses this both to
// drop finished actions and to find the next one that needs a panel.
bool IsPanelAction(ActionKind kind) { return kind != ActionKind::kDelete; }

}  // namespace

// Swapping with empty temporaries gives the memory back, which clear() would not. After this
// neither SavedText nor RecordedText can be called: both go through SceneText, which throws once
// the flag is set.
void LoadedScene::ForgetReadNodes() {
  std::vector<SceneNodeData>().swap(data_.nodes);
  std::vector<SceneAssignment>().swap(data_.assign);
  readNodesForgotten_ = true;
}

// Takes the stored blocks and every action, however far the run has come, so the text does not
// depend on nextAction_.
std::string LoadedScene::SavedText() const {
  std::vector<const SceneAction*> actions;
  for (const SceneAction& a : data_.actions) actions.push_back(&a);
  return SceneText(savedBlocks_, actions);
}

// Reads the blocks from the live behaviors as they stand now. Their order must match
// data_.behaviors, since SceneText pairs the two by index.
std::string LoadedScene::RecordedText() const {
  std::vector<SceneJson> blocks;
  for (const SimBehavior& b : behaviors_)
    blocks.push_back(BlockToJson(dynamic_cast<HostParamBlock*>(b.behavior->ParamBlockAt(0))));
  // The panel actions done so far made the blocks as they now stand: they are left out. The
  // scene's own actions (deleting nodes) and everything still to come are kept.
  std::vector<const SceneAction*> kept;
  for (size_t i = 0; i < data_.actions.size(); ++i) {
    const SceneAction& a = data_.actions[i];
    // With open, delete, spinner, spinner and nextAction_ at 3, the delete and the last spinner
    // are kept. The delete has to stay because SceneText writes the nodes as they were read, the
    // deleted one included.
    if (i < nextAction_ && IsPanelAction(a.kind)) continue;
    kept.push_back(&a);
  }
  // A panel that those actions left open is opened again for the later ones that work it.
  SceneAction open;
  // The first kept action that works a panel decides. If that is a spinner at frame 12, an open at
  // frame 12 goes right before it, after any deletes that precede it.
  if (editing_) {
    for (size_t i = 0; i < kept.size(); ++i) {
      const SceneAction& a = *kept[i];
      // Undo and redo do not call for an open panel here, so the search passes over them; if
      // nothing else follows, no open is added.
      if (!IsPanelAction(a.kind) || a.kind == ActionKind::kUndo || a.kind == ActionKind::kRedo)
        continue;
      // The next panel action opens a panel itself, so the one open now need not be restored.
      if (a.kind == ActionKind::kOpen) break;
      open.frame = a.frame;
      open.kind = ActionKind::kOpen;
      open.behavior = EditingName();
      // The list holds a pointer to this function's local, which is good only because SceneText
      // finishes before the function returns.
      kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(i), &open);
      break;
    }
  }
  return SceneText(blocks, kept);
}

// Nodes, assignments and frame range come from the data as read; just the blocks and the actions
// are the caller's choice.
std::string LoadedScene::SceneText(const std::vector<SceneJson>& blocks,
                                   const std::vector<const SceneAction*>& kept) const {
  // Without this stop the emptied lists would be written as a scene with no nodes and no
  // assignments.
  if (readNodesForgotten_)
    throw std::logic_error("the scene's nodes as read were given back before its text was asked");
  SceneJson root;
  if (!data_.description.empty()) root["description"] = data_.description;
  root["frames"] = {{"start", data_.startFrame}, {"end", data_.endFrame}};
  SceneJson nodes = SceneJson::array();
  for (const SceneNodeData& n : data_.nodes) {
    SceneJson node;
    node["name"] = n.name;
    // Keys hold every part of the transform; the node's own parts only fill in missing ones.
    if (n.keys.empty()) {
      node["position"] = Vec3Json(n.position);
      node["rotation"] = Vec3Json(n.rotation);
      node["scale"] = Vec3Json(n.scale);
    } else {
      SceneJson keys = SceneJson::array();
      for (const TransformKey& k : n.keys) {
        SceneJson key;
        key["frame"] = FrameJson(k.frame);
        key["position"] = Vec3Json(k.position);
        key["rotation"] = Vec3Json(k.rotation);
        key["scale"] = Vec3Json(k.scale);
        keys.push_back(key);
      }
      node["keys"] = keys;
    }
    if (n.isAgent) {
      node["agent"] = {{"speedLimit", n.agent.speedLimit},
                       {"accelLimit", n.agent.accelLimit},
                       {"velocity", Vec3Json(n.agent.velocity)}};
    }
    nodes.push_back(node);
  }
  root["nodes"] = nodes;
  SceneJson behaviors = SceneJson::array();
  for (size_t i = 0; i < data_.behaviors.size(); ++i) {
    SceneJson b;
    b["class"] = data_.behaviors[i].className;
    b["name"] = data_.behaviors[i].name;
    // A behavior beyond the end of the given blocks still gets an entry, with an empty list.
    b["blocks"] = i < blocks.size() ? blocks[i] : SceneJson::array();
    behaviors.push_back(b);
  }
  root["behaviors"] = behaviors;
  SceneJson assign = SceneJson::array();
  for (const SceneAssignment& a : data_.assign)
    assign.push_back({{"agent", a.agent}, {"behavior", a.behavior}, {"weight", a.weight}});
  root["assign"] = assign;
  SceneJson actions = SceneJson::array();
  for (const SceneAction* action : kept) {
    const SceneAction& a = *action;
    SceneJson j;
    j["frame"] = a.frame;
    j["do"] = ActionKindName(a.kind);
    switch (a.kind) {
      case ActionKind::kOpen:
        j["behavior"] = a.behavior;
        break;
      case ActionKind::kPick:
        j["control"] = a.control;
        j["node"] = a.node;
        break;
      case ActionKind::kSelectByName:
        j["control"] = a.control;
        // A cancelled selection is written without its names, so the two keys do not occur
        // together.
        if (a.cancel)
          j["cancel"] = true;
        else
          j["names"] = a.names;
        break;
      case ActionKind::kPress:
        j["control"] = a.control;
        break;
      case ActionKind::kSpinner:
        j["control"] = a.control;
        j["value"] = a.value;
        break;
      case ActionKind::kCheck:
        j["control"] = a.control;
        j["on"] = a.on;
        break;
      case ActionKind::kColor:
        j["control"] = a.control;
        j["value"] = Vec3Json(a.colour);
        break;
      case ActionKind::kDelete:
        j["node"] = a.node;
        break;
      // Kinds without details of their own, such as undo and redo, are complete with "frame" and
      // "do".
      default:
        break;
    }
    actions.push_back(j);
  }
  root["actions"] = actions;
  return PrettyJson(root) + "\n";
}

namespace {

// Gives the one-line form, calling itself for nested values. Pretty measures this text to decide
// whether a value fits on a line.
std::string Inline(const SceneJson& v) {
  if (v.is_object()) {
    if (v.empty()) return "{}";
    std::string out = "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
      // Dumping the key as a JSON value adds its quotes and escapes.
      out += SceneJson(it.key()).dump() + ": " + Inline(it.value());
    }
    return out + "}";
  }
  if (v.is_array()) {
    if (v.empty()) return "[]";
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ", ";
      out += Inline(v[i]);
    }
    return out + "]";
  }
  if (v.is_number_float()) {
    // Whole numbers without the ".0": they read back to the same float.
    const float f = v.get<float>();
    // So 2.0 becomes "2" and 0.5 goes to dump(). Negative zero is kept out because the integer
    // cast would lose its sign, and the size bound keeps infinities and huge values away from the
    // cast.
    if (f == std::floor(f) && std::fabs(f) < 1e7f && !(f == 0.0f && std::signbit(f)))
      return std::to_string(static_cast<long long>(f));
  }
  return v.dump();
}

// Appends to `out` at the current position; the caller has already written the padding and key.
// Each level flattens its whole subtree again, so deep nesting costs repeated work.
void Pretty(const SceneJson& v, int indent, std::string& out) {
  constexpr size_t kLine = 100;
  const std::string flat = Inline(v);
  // The limit counts the indent and the value, not the key or comma beside it: 97 characters fit
  // at indent 2 (99) but are broken up at indent 4 (101). Plain values are written whole at any
  // length.
  if ((!v.is_object() && !v.is_array()) || flat.size() + indent <= kLine) {
    out += flat;
    return;
  }
  const std::string pad(indent + 2, ' ');
  if (v.is_object()) {
    out += "{\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ",\n";
      first = false;
      out += pad + SceneJson(it.key()).dump() + ": ";
      Pretty(it.value(), indent + 2, out);
    }
    out += "\n" + std::string(indent, ' ') + "}";
    return;
  }
  out += "[\n";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ",\n";
    out += pad;
    Pretty(v[i], indent + 2, out);
  }
  out += "\n" + std::string(indent, ' ') + "]";
}

}  // namespace

// The result has no final newline; SceneText adds its own.
std::string PrettyJson(const SceneJson& value) {
  std::string out;
  Pretty(value, 0, out);
  return out;
}

}  // namespace hostsim
