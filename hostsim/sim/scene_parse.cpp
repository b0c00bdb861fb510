// Reading a scene file: the JSON checked field by field into the scene's data.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core.h"
#include "hostsim/sim/scene_file.h"
#include "scene_check.h"

namespace hostsim {

using namespace scene_text;

namespace {

std::string Stem(const std::string& file) {
  size_t slash = file.find_last_of("/\\");
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base.empty() ? "scene" : base;
}

bool ParseKey(Checker& c, const SceneJson& v, const std::string& where, const SceneNodeData& node,
              TransformKey& key) {
  if (!c.Object(v, where, {"frame", "position", "rotation", "scale"})) return false;
  const SceneJson* frame = nullptr;
  if (!c.Required(v, where, "frame", frame, "a frame")) return false;
  float f = 0.0f;
  if (!c.Number(*frame, Pointer(where, "frame"), f)) return false;
  if (std::fabs(f) > kMaxAbsFrame)
    return c.Fail(Pointer(where, "frame"), "a frame from -10000000 to 10000000", frame);
  key.frame = f;
  key.position = node.position;
  key.rotation = node.rotation;
  key.scale = node.scale;
  if (auto* p = Checker::Field(v, "position");
      p && !c.Vec3(*p, Pointer(where, "position"), key.position))
    return false;
  if (auto* p = Checker::Field(v, "rotation");
      p && !c.Vec3(*p, Pointer(where, "rotation"), key.rotation))
    return false;
  if (auto* p = Checker::Field(v, "scale"); p && !c.Vec3(*p, Pointer(where, "scale"), key.scale))
    return false;
  return true;
}

bool ParseNode(Checker& c, const SceneJson& v, const std::string& where, SceneNodeData& node) {
  if (!c.Object(v, where, {"name", "position", "rotation", "scale", "keys", "agent"})) return false;
  const SceneJson* name = nullptr;
  if (!c.Required(v, where, "name", name, "a node name")) return false;
  if (!c.Name(*name, Pointer(where, "name"), node.name)) return false;
  if (auto* p = Checker::Field(v, "position");
      p && !c.Vec3(*p, Pointer(where, "position"), node.position))
    return false;
  if (auto* p = Checker::Field(v, "rotation");
      p && !c.Vec3(*p, Pointer(where, "rotation"), node.rotation))
    return false;
  if (auto* p = Checker::Field(v, "scale"); p && !c.Vec3(*p, Pointer(where, "scale"), node.scale))
    return false;
  if (auto* keys = Checker::Field(v, "keys")) {
    const std::string kw = Pointer(where, "keys");
    if (!c.Array(*keys, kw)) return false;
    for (size_t k = 0; k < keys->size(); ++k) {
      TransformKey key;
      if (!ParseKey(c, (*keys)[k], Pointer(kw, k), node, key)) return false;
      if (!node.keys.empty() && !(key.frame > node.keys.back().frame)) {
        // Frames as a person writes them: a whole frame without a decimal point.
        return c.Fail(Pointer(Pointer(kw, k), "frame"),
                      "keys at rising frames: a frame after the previous key's (" +
                          Short(static_cast<float>(node.keys.back().frame)) + "), got " +
                          Short(static_cast<float>(key.frame)));
      }
      node.keys.push_back(key);
    }
  }
  if (auto* agent = Checker::Field(v, "agent")) {
    const std::string aw = Pointer(where, "agent");
    if (!c.Object(*agent, aw, {"speedLimit", "accelLimit", "velocity"})) return false;
    node.isAgent = true;
    const SceneJson* sl = nullptr;
    const SceneJson* al = nullptr;
    if (!c.Required(*agent, aw, "speedLimit", sl, "a positive number (units per frame)"))
      return false;
    if (!c.Number(*sl, Pointer(aw, "speedLimit"), node.agent.speedLimit)) return false;
    if (!(node.agent.speedLimit > 0.0f))
      return c.Fail(Pointer(aw, "speedLimit"), "a positive number (units per frame)", sl);
    if (!c.Required(*agent, aw, "accelLimit", al,
                    "a number of 0 or more (units per frame per frame)"))
      return false;
    if (!c.Number(*al, Pointer(aw, "accelLimit"), node.agent.accelLimit)) return false;
    if (node.agent.accelLimit < 0.0f)
      return c.Fail(Pointer(aw, "accelLimit"), "a number of 0 or more (units per frame per frame)",
                    al);
    if (auto* vel = Checker::Field(*agent, "velocity")) {
      if (!c.Vec3(*vel, Pointer(aw, "velocity"), node.agent.velocity)) return false;
      if (Length(node.agent.velocity) > node.agent.speedLimit) {
        const Point3& v = node.agent.velocity;
        return c.Fail(Pointer(aw, "velocity"),
                      "a starting velocity no faster than the speed limit (" +
                          Short(node.agent.speedLimit) + "), got [" + Short(v.x) + ", " +
                          Short(v.y) + ", " + Short(v.z) + "], of length " + Short(Length(v)));
      }
    }
  }
  return true;
}

using NodeIndex = std::unordered_map<std::string, size_t>;

// The kind an action's "do" names.
bool ParseActionKind(Checker& c, const SceneJson& v, const std::string& where, ActionKind& kind) {
  const SceneJson* name = nullptr;
  std::vector<std::string> kinds;
  for (const ActionName& n : kActions) kinds.push_back(n.name);
  if (!c.Required(v, where, "do", name, "an action: one of " + JoinNames(kinds))) return false;
  bool found = false;
  for (const ActionName& n : kActions) {
    if (name->is_string() && name->get<std::string>() == n.name) {
      kind = n.kind;
      found = true;
    }
  }
  if (!found) return c.Fail(Pointer(where, "do"), "an action: one of " + JoinNames(kinds), name);
  return true;
}

// The fields an action of this kind takes, and none else.
bool CheckActionFields(Checker& c, const SceneJson& v, const std::string& where, ActionKind kind) {
  switch (kind) {
    case ActionKind::kOpen:
      return c.Object(v, where, {"frame", "do", "behavior"});
    case ActionKind::kClose:
    case ActionKind::kUndo:
    case ActionKind::kRedo:
      return c.Object(v, where, {"frame", "do"});
    case ActionKind::kPick:
      return c.Object(v, where, {"frame", "do", "control", "node"});
    case ActionKind::kSelectByName:
      return c.Object(v, where, {"frame", "do", "control", "names", "cancel"});
    case ActionKind::kPress:
      return c.Object(v, where, {"frame", "do", "control"});
    case ActionKind::kSpinner:
    case ActionKind::kColor:
      return c.Object(v, where, {"frame", "do", "control", "value"});
    case ActionKind::kCheck:
      return c.Object(v, where, {"frame", "do", "control", "on"});
    case ActionKind::kDelete:
      return c.Object(v, where, {"frame", "do", "node"});
  }
  return true;
}

// The fields of one action that are read after its kind and frame.
struct ActionFields {
  Checker& c;
  const SceneJson& v;
  const std::string& where;
  const NodeIndex& nodes;
  SceneAction& a;

  // A node of the scene by the name in `key`.
  bool NodeName(const char* key, std::string& out) {
    const SceneJson* n = nullptr;
    if (!c.Required(v, where, key, n, "a node name")) return false;
    if (!c.Name(*n, Pointer(where, key), out)) return false;
    if (nodes.count(out)) return true;
    return c.Fail(Pointer(where, key), "the name of a node of the scene", n);
  }

  // The control number; when it is missing, `fallback` unless one is required.
  bool Control(bool required, int fallback) {
    const SceneJson* n = Checker::Field(v, "control");
    if (!n) {
      if (required)
        return c.Fail(Pointer(where, "control"), "a control number (the field is missing)");
      a.control = fallback;
      return true;
    }
    if (!c.Int(*n, Pointer(where, "control"), a.control)) return false;
    if (a.control <= 0) return c.Fail(Pointer(where, "control"), "a positive control number", n);
    return true;
  }

  // The names to choose, or "cancel": true.
  bool Choice() {
    const SceneJson* names = Checker::Field(v, "names");
    const SceneJson* cancel = Checker::Field(v, "cancel");
    if (names && cancel)
      return c.Fail(Pointer(where, "cancel"), "either \"names\" or \"cancel\", not both");
    if (!names && !cancel)
      return c.Fail(Pointer(where, "names"),
                    "the names to choose, or \"cancel\": true (the field is missing)");
    if (cancel) {
      if (!c.Bool(*cancel, Pointer(where, "cancel"), a.cancel)) return false;
      if (!a.cancel) return c.Fail(Pointer(where, "cancel"), "true", cancel);
      return true;
    }
    const std::string nw = Pointer(where, "names");
    if (!c.Array(*names, nw)) return false;
    for (size_t k = 0; k < names->size(); ++k) {
      std::string name;
      if (!c.Name((*names)[k], Pointer(nw, k), name)) return false;
      if (!nodes.count(name))
        return c.Fail(Pointer(nw, k), "the name of a node of the scene", &(*names)[k]);
      a.names.push_back(name);
    }
    return true;
  }
};

// What an action of its kind acts on and with.
// Whether a behavior of the scene, as read so far, has the name.
bool NamesBehavior(const SceneData& scene, const std::string& name) {
  return std::any_of(scene.behaviors.begin(), scene.behaviors.end(),
                     [&](const SceneBehavior& s) { return s.name == name; });
}

bool ParseActionContent(ActionFields f, const SceneData& scene) {
  Checker& c = f.c;
  const SceneJson& v = f.v;
  const std::string& where = f.where;
  SceneAction& a = f.a;
  switch (a.kind) {
    case ActionKind::kOpen: {
      const SceneJson* b = nullptr;
      if (!c.Required(v, where, "behavior", b, "a behavior name")) return false;
      if (!c.Name(*b, Pointer(where, "behavior"), a.behavior)) return false;
      if (!NamesBehavior(scene, a.behavior))
        return c.Fail(Pointer(where, "behavior"), "the name of a behavior of the scene", b);
      return true;
    }
    case ActionKind::kPick:
      return f.Control(true, 0) && f.NodeName("node", a.node);
    case ActionKind::kSelectByName:
      return f.Control(false, kDefaultSelectByNameControl) && f.Choice();
    case ActionKind::kPress:
      return f.Control(true, 0);
    case ActionKind::kSpinner: {
      if (!f.Control(true, 0)) return false;
      const SceneJson* value = nullptr;
      if (!c.Required(v, where, "value", value, "a number")) return false;
      return c.Number(*value, Pointer(where, "value"), a.value);
    }
    case ActionKind::kCheck: {
      if (!f.Control(true, 0)) return false;
      const SceneJson* on = nullptr;
      if (!c.Required(v, where, "on", on, "true or false")) return false;
      return c.Bool(*on, Pointer(where, "on"), a.on);
    }
    case ActionKind::kColor: {
      if (!f.Control(true, 0)) return false;
      const SceneJson* value = nullptr;
      if (!c.Required(v, where, "value", value, "a colour")) return false;
      return c.Colour(*value, Pointer(where, "value"), a.colour);
    }
    case ActionKind::kDelete:
      return f.NodeName("node", a.node);
    case ActionKind::kClose:
    case ActionKind::kUndo:
    case ActionKind::kRedo:
      return true;
  }
  return true;
}

bool ParseAction(Checker& c, const SceneJson& v, const std::string& where, const SceneData& scene,
                 const NodeIndex& nodes, SceneAction& a) {
  if (!v.is_object()) return c.Fail(where, "an object", &v);
  if (!ParseActionKind(c, v, where, a.kind) || !CheckActionFields(c, v, where, a.kind))
    return false;
  const SceneJson* frame = nullptr;
  if (!c.Required(v, where, "frame", frame, "a frame")) return false;
  if (!c.Int(*frame, Pointer(where, "frame"), a.frame)) return false;
  if (a.frame < scene.startFrame || a.frame > scene.endFrame)
    return c.Fail(Pointer(where, "frame"),
                  "a frame of the scene, from " + std::to_string(scene.startFrame) + " to " +
                      std::to_string(scene.endFrame),
                  frame);
  return ParseActionContent(ActionFields{c, v, where, nodes, a}, scene);
}

// Line and column of a byte offset, both from 1.
std::pair<size_t, size_t> LineColumn(const std::string& text, size_t byte) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < byte && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// Where the parser gave up on a number that no float holds: nlohmann reports
// that with no place in the text, unlike a syntax error, so a second pass
// over the events finds it.
class NumberOverflowPlace : public nlohmann::json_sax<SceneJson> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception&) override {
    start = position >= token.size() ? position - token.size() : 0;
    return false;
  }
  size_t start = 0;  // byte offset of the number's first character
};

// The first key that an object of the text gives twice, with its JSON location: the parser
// keeps only one of the two values, so the other would be lost without a word. A pass of its
// own over the text, in step with the parser's events and keeping nothing but the open objects'
// keys, so that reading stays linear in the text (the library's callback parser looks over the
// whole enclosing array at every object's end).
class DuplicateKeys : public nlohmann::json_sax<SceneJson> {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    stack_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    Level& level = stack_.back();
    level.key = name;
    if (!level.keys.insert(level.key).second && twice.empty()) {
      twice = level.key;
      for (size_t i = 0; i + 1 < stack_.size(); ++i)
        where = stack_[i].array ? Pointer(where, stack_[i].index) : Pointer(where, stack_[i].key);
      where = Pointer(where, twice);
    }
    return true;
  }
  bool end_object() override { return End(); }
  bool start_array(std::size_t) override {
    stack_.emplace_back();
    stack_.back().array = true;
    return true;
  }
  bool end_array() override { return End(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
  std::string twice, where;  // the key given twice and where; empty: none

 private:
  struct Level {
    bool array = false;
    size_t index = 0;
    std::string key;
    std::unordered_set<std::string> keys;
  };
  // A value ends: the next one of an array has the next index.
  bool Value() {
    if (!stack_.empty() && stack_.back().array) ++stack_.back().index;
    return true;
  }
  bool End() {
    stack_.pop_back();
    return Value();
  }
  std::vector<Level> stack_;
};

// A name that can stand in a file, a CSV row or a line of text: no control characters.
bool HasControlCharacter(const std::string& name) {
  for (unsigned char ch : name) {
    if (ch < 0x20 || ch == 0x7f) return true;
  }
  return false;
}

// What the phases of reading share: the one message of the first failure, the document, the
// scene's data as far as it is read, and its nodes by name.
struct SceneParse {
  SceneParse(const std::string& sceneFile, SceneData& data)
      : file(sceneFile), c(sceneFile), out(data) {}
  const std::string& file;
  Checker c;
  SceneJson root;
  SceneData& out;
  NodeIndex nodeIndex;
};

// The text as JSON: an object of the known fields, each key once.
bool ReadJson(SceneParse& p, const std::string& text) {
  Checker& c = p.c;
  DuplicateKeys duplicates;
  try {
    p.root = SceneJson::parse(text);
    // The same text again, for keys given twice; it parsed, so this pass cannot fail.
    SceneJson::sax_parse(text, &duplicates);
  } catch (const SceneJson::parse_error& e) {
    std::string what = e.what();
    // nlohmann's text: "[json.exception.parse_error.101] parse error at line L, column C: DETAIL".
    size_t colon = what.find(": ", what.find("column"));
    std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
    auto [line, column] = LineColumn(text, e.byte == 0 ? 0 : e.byte - 1);
    return c.Fail("line " + std::to_string(line) + ", column " + std::to_string(column),
                  "JSON (" + detail + ")");
  } catch (const SceneJson::out_of_range& e) {
    // A number beyond the range of a float ("1e39"): the only other way the parser refuses text.
    NumberOverflowPlace place;
    SceneJson::sax_parse(text, &place);
    std::string what = e.what();
    size_t bracket = what.find("] ");
    std::string detail = bracket == std::string::npos ? what : what.substr(bracket + 2);
    auto [line, column] = LineColumn(text, place.start);
    return c.Fail("line " + std::to_string(line) + ", column " + std::to_string(column),
                  "a number that a single-precision float holds (" + detail + ")");
  }
  if (!duplicates.twice.empty()) {
    SceneJson got = duplicates.twice;
    return c.Fail(duplicates.where, "each field once, not two values for the same key", &got);
  }
  return c.Object(p.root, "",
                  {"name", "description", "frames", "nodes", "behaviors", "assign", "actions"});
}

// The name (the file's stem unless given), the description and the frames.
bool ParseHeader(SceneParse& p) {
  Checker& c = p.c;
  SceneData& out = p.out;
  out.name = Stem(p.file);
  if (auto* name = Checker::Field(p.root, "name")) {
    if (!c.Name(*name, "/name", out.name)) return false;
    if (out.name.find_first_of("/\\") != std::string::npos || out.name == "." || out.name == ".." ||
        HasControlCharacter(out.name))
      return c.Fail("/name", "a name that can name files (no slashes, no control characters)",
                    name);
  }
  if (auto* d = Checker::Field(p.root, "description")) {
    if (!c.String(*d, "/description", out.description)) return false;
  }
  if (auto* frames = Checker::Field(p.root, "frames")) {
    if (!c.Object(*frames, "/frames", {"start", "end"})) return false;
    const SceneJson* s = nullptr;
    const SceneJson* e = nullptr;
    if (!c.Required(*frames, "/frames", "start", s, "the first frame")) return false;
    if (!c.Required(*frames, "/frames", "end", e, "the last frame")) return false;
    if (!c.Int(*s, "/frames/start", out.startFrame) || !c.Int(*e, "/frames/end", out.endFrame))
      return false;
    if (std::abs(out.startFrame) > kMaxAbsFrame)
      return c.Fail("/frames/start", "a frame from -10000000 to 10000000", s);
    if (std::abs(out.endFrame) > kMaxAbsFrame)
      return c.Fail("/frames/end", "a frame from -10000000 to 10000000", e);
    if (out.endFrame < out.startFrame)
      return c.Fail("/frames/end",
                    "a frame not before the start (" + std::to_string(out.startFrame) + ")", e);
  }
  return true;
}

// The nodes, each by a name no other has, and no more of them over the frames than a run keeps.
bool ParseNodes(SceneParse& p) {
  Checker& c = p.c;
  SceneData& out = p.out;
  if (auto* nodes = Checker::Field(p.root, "nodes")) {
    if (!c.Array(*nodes, "/nodes")) return false;
    p.nodeIndex.reserve(nodes->size());
    out.nodes.reserve(nodes->size());
    for (size_t i = 0; i < nodes->size(); ++i) {
      SceneNodeData node;
      const std::string where = Pointer("/nodes", i);
      if (!ParseNode(c, (*nodes)[i], where, node)) return false;
      if (HasControlCharacter(node.name))
        return c.Fail(Pointer(where, "name"), "a name without control characters",
                      &(*nodes)[i]["name"]);
      if (!p.nodeIndex.emplace(node.name, out.nodes.size()).second) {
        SceneJson got = node.name;
        return c.Fail(Pointer(where, "name"), "a name no other node has", &got);
      }
      out.nodes.push_back(std::move(node));
    }
  }
  // Every node is recorded, and written, once a frame: agents and plain nodes alike.
  const std::int64_t nodeCount = static_cast<std::int64_t>(out.nodes.size());
  const std::int64_t frameCount = static_cast<std::int64_t>(out.endFrame) - out.startFrame + 1;
  if (nodeCount * frameCount > kMaxNodeFrames) {
    SceneJson got = nodeCount * frameCount;
    return c.Fail("/frames",
                  "at most " + std::to_string(kMaxNodeFrames) + " node frames (nodes times frames)",
                  &got);
  }
  return true;
}

// The behaviors, each with its class, a name no other has, and its parameters by name or its
// blocks in the saved form (read when the behavior is made).
bool ParseBehaviors(SceneParse& p) {
  Checker& c = p.c;
  SceneData& out = p.out;
  auto* behaviors = Checker::Field(p.root, "behaviors");
  if (!behaviors) return true;
  if (!c.Array(*behaviors, "/behaviors")) return false;
  for (size_t i = 0; i < behaviors->size(); ++i) {
    const SceneJson& v = (*behaviors)[i];
    const std::string where = Pointer("/behaviors", i);
    if (!c.Object(v, where, {"class", "name", "params", "blocks"})) return false;
    SceneBehavior b;
    b.where = where;
    const SceneJson* cls = nullptr;
    const SceneJson* name = nullptr;
    if (!c.Required(v, where, "class", cls, "a behavior class by internal name")) return false;
    if (!c.Name(*cls, Pointer(where, "class"), b.className)) return false;
    if (!c.Required(v, where, "name", name, "a behavior name")) return false;
    if (!c.Name(*name, Pointer(where, "name"), b.name)) return false;
    if (NamesBehavior(out, b.name))
      return c.Fail(Pointer(where, "name"), "a name no other behavior has", name);
    const SceneJson* params = Checker::Field(v, "params");
    const SceneJson* blocks = Checker::Field(v, "blocks");
    if (params && blocks)
      return c.Fail(Pointer(where, "blocks"), "either \"params\" or \"blocks\", not both");
    if (params) {
      if (!params->is_object()) return c.Fail(Pointer(where, "params"), "an object", params);
      b.params = *params;
    }
    if (blocks) {
      if (!c.Array(*blocks, Pointer(where, "blocks"))) return false;
      b.blocks = *blocks;
    }
    out.behaviors.push_back(std::move(b));
  }
  return true;
}

// The assignments: an agent node, a behavior of the scene, a weight; each pair once.
bool ParseAssignments(SceneParse& p) {
  Checker& c = p.c;
  SceneData& out = p.out;
  auto* assign = Checker::Field(p.root, "assign");
  if (!assign) return true;
  if (!c.Array(*assign, "/assign")) return false;
  std::unordered_set<std::string> assigned;
  for (size_t i = 0; i < assign->size(); ++i) {
    const SceneJson& v = (*assign)[i];
    const std::string where = Pointer("/assign", i);
    if (!c.Object(v, where, {"agent", "behavior", "weight"})) return false;
    SceneAssignment a;
    a.where = where;
    const SceneJson* agent = nullptr;
    const SceneJson* behavior = nullptr;
    if (!c.Required(v, where, "agent", agent, "an agent's node name")) return false;
    if (!c.Name(*agent, Pointer(where, "agent"), a.agent)) return false;
    auto node = p.nodeIndex.find(a.agent);
    if (node == p.nodeIndex.end() || !out.nodes[node->second].isAgent)
      return c.Fail(Pointer(where, "agent"),
                    "the name of an agent node (a node with an \"agent\" part)", agent);
    if (!c.Required(v, where, "behavior", behavior, "a behavior name")) return false;
    if (!c.Name(*behavior, Pointer(where, "behavior"), a.behavior)) return false;
    if (!NamesBehavior(out, a.behavior))
      return c.Fail(Pointer(where, "behavior"), "the name of a behavior of the scene", behavior);
    if (auto* w = Checker::Field(v, "weight")) {
      if (!c.Number(*w, Pointer(where, "weight"), a.weight)) return false;
      if (a.weight < 0.0f) return c.Fail(Pointer(where, "weight"), "a weight of 0 or more", w);
    }
    if (!assigned.insert(a.agent + '\n' + a.behavior).second)
      return c.Fail(where, "an agent and behavior not assigned before (\"" + a.agent +
                               "\" already uses \"" + a.behavior + "\")");
    out.assign.push_back(std::move(a));
  }
  return true;
}

// The actions, in the order of their frames (those of one frame as listed).
bool ParseActions(SceneParse& p) {
  SceneData& out = p.out;
  auto* actions = Checker::Field(p.root, "actions");
  if (!actions) return true;
  if (!p.c.Array(*actions, "/actions")) return false;
  for (size_t i = 0; i < actions->size(); ++i) {
    SceneAction a;
    a.where = Pointer("/actions", i);
    if (!ParseAction(p.c, (*actions)[i], a.where, out, p.nodeIndex, a)) return false;
    out.actions.push_back(std::move(a));
  }
  std::stable_sort(out.actions.begin(), out.actions.end(),
                   [](const SceneAction& a, const SceneAction& b) { return a.frame < b.frame; });
  return true;
}

}  // namespace

bool ParseScene(const std::string& file, const std::string& text, SceneData& out,
                std::string& error) {
  out = SceneData{};
  SceneParse p(file, out);
  if (ReadJson(p, text) && ParseHeader(p) && ParseNodes(p) && ParseBehaviors(p) &&
      ParseAssignments(p) && ParseActions(p))
    return true;
  // The one place a failed phase becomes the message.
  error = p.c.Error();
  return false;
}

}  // namespace hostsim
