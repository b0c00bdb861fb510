// Scene files: reading and checking the JSON, making the scene live, doing
// its actions, and writing it back in the saved form.
#include "hostsim/sim/scene_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "host/core.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/panel_host.h"
#include "hostsim/core/paramblock_host.h"
#include "hostsim/core/undo_stack.h"

namespace hostsim {

namespace {

// Frames times agents that a run may record: its record grows by 36 bytes for each.
constexpr std::int64_t kMaxAgentFrames = 100'000'000;
// Ticks are 32-bit: frames stay well inside them.
constexpr int kMaxAbsFrame = 10'000'000;
// Stands in when a "selectByName" action leaves out "control". SavedText writes the resolved
// number, so a saved file names the control outright and no longer depends on this default.
constexpr int kDefaultSelectByNameControl = 1003;

// Escapes the key in one pass over its characters, as JSON Pointer asks: "~" becomes "~0" and "/"
// becomes "~1". Pointer("/params", "a/b~c") gives "/params/a~1b~0c", so a slash inside a key can't
// be taken for a step down. Replacing in two passes could escape a "~" that the first pass had
// just added.
std::string Pointer(const std::string& base, const std::string& key) {
  std::string escaped;
  for (char c : key) {
    if (c == '~')
      escaped += "~0";
    else if (c == '/')
      escaped += "~1";
    else
      escaped += c;
  }
  return base + "/" + escaped;
}

// Digits need no escaping. A plain 0, as in Pointer(bw, 0), picks this overload because an integer
// conversion ranks above building a string.
std::string Pointer(const std::string& base, size_t index) {
  return base + "/" + std::to_string(index);
}

// Dumping through JSON adds the quotes and escapes inner quotes and control characters, so odd
// names stay readable within one line of a message.
std::string Quote(const std::string& s) { return SceneJson(s).dump(); }

// A float as a person writes it: the fewest decimals that read back to it.
std::string Short(float v) {
  char buf[64];
  // Middle-sized values get plain decimals. 0.1f fails to read back from "0", then matches at
  // "0.1", while 10 matches at once with no decimals. Twelve decimals are enough even at the low
  // end: 0.000123456789 already shows nine significant digits, and nine identify a float.
  if (std::fabs(v) >= 1e-4f && std::fabs(v) < 1e9f) {
    for (int digits = 0; digits <= 12; ++digits) {
      std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(v));
      if (std::strtof(buf, nullptr) == v) return buf;
    }
  }
  // Zero, very small and very large values come here and may use an exponent: 0 gives "0" and 1e-5
  // gives "1e-05". Nine significant digits tell any two finite floats apart, so the loop returns
  // for each finite value; a NaN equals nothing and leaves with the last text tried.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) return buf;
  }
  return buf;
}

// Containers are named by kind, since their full text could swamp the message. Other values are
// dumped as JSON, so strings keep their quotes and the text "5" can be told from the number 5.
std::string Describe(const SceneJson& v) {
  switch (v.type()) {
    case SceneJson::value_t::object:
      return "an object";
    case SceneJson::value_t::array:
      return "an array";
    case SceneJson::value_t::null:
      return "null";
    case SceneJson::value_t::discarded:
      return "nothing";
    default: {
      std::string text = v.dump();
      // 37 bytes and the three dots make 40, so a shortened value is never longer than the longest
      // one shown whole.
      if (text.size() > 40) text = text.substr(0, 37) + "...";
      return text;
    }
  }
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// Checks JSON values, keeping the first failure as the one message.
class Checker {
 public:
  explicit Checker(std::string file) : file_(std::move(file)) {}

  // Returns false whether or not it stored the message, so a check can end with "return
  // Fail(...)". Later failures leave the first message alone. An empty location is the document's
  // root and is shown as "/": a root that is a list gives "FILE: /: expected an object, got an
  // array".
  bool Fail(const std::string& where, const std::string& expected, const SceneJson* got = nullptr) {
    if (!error_.empty()) return false;
    error_ = file_ + ": " + (where.empty() ? "/" : where) + ": expected " + expected;
    if (got) error_ += ", got " + Describe(*got);
    return false;
  }
  const std::string& Error() const { return error_; }

  // Refuses fields outside the known list, so a misspelt optional field is an error and not
  // silently ignored. It doesn't notice missing fields; Required does that. A field that a reader
  // learns to accept must be added to the list passed here too.
  bool Object(const SceneJson& v, const std::string& where,
              std::initializer_list<const char*> known) {
    if (!v.is_object()) return Fail(where, "an object", &v);
    for (auto it = v.begin(); it != v.end(); ++it) {
      bool ok = false;
      for (const char* k : known) ok = ok || it.key() == k;
      if (ok) continue;
      std::vector<std::string> names(known.begin(), known.end());
      // Wrapping the key as a JSON value lets Describe show it in quotes, like any other string.
      SceneJson key = it.key();
      return Fail(Pointer(where, it.key()), "one of the fields " + JoinNames(names), &key);
    }
    return true;
  }

  bool Array(const SceneJson& v, const std::string& where) {
    return v.is_array() ? true : Fail(where, "an array", &v);
  }

  // Takes integers as well as decimals, so 3 and 3.0 both pass. The finite test comes after the
  // conversion to float, because the conversion itself can overflow. The out value may already be
  // overwritten when this fails, so callers must stop on false.
  bool Number(const SceneJson& v, const std::string& where, float& out) {
    if (!v.is_number()) return Fail(where, "a number", &v);
    out = v.get<float>();
    if (!std::isfinite(out)) return Fail(where, "a finite number", &v);
    return true;
  }

  // Goes by how the number is written: 3 is an integer, but 3.0 is parsed as a float and refused.
  bool Integer(const SceneJson& v, const std::string& where, std::int64_t& out) {
    if (v.is_number_integer()) {
      out = v.get<std::int64_t>();
      return true;
    }
    if (v.is_number_unsigned()) return Fail(where, "an integer in range", &v);
    return Fail(where, "an integer", &v);
  }

  // Reads through 64 bits first, so a number such as 3000000000 gets a range message and isn't cut
  // down to some other int.
  bool Int(const SceneJson& v, const std::string& where, int& out) {
    std::int64_t i = 0;
    if (!Integer(v, where, i)) return false;
    if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
      return Fail(where, "an integer in range", &v);
    out = static_cast<int>(i);
    return true;
  }

  bool String(const SceneJson& v, const std::string& where, std::string& out) {
    if (!v.is_string()) return Fail(where, "a string", &v);
    out = v.get<std::string>();
    return true;
  }

  // Names serve as lookup keys between the parts of a scene, so an empty one is refused here,
  // before it can be stored.
  bool Name(const SceneJson& v, const std::string& where, std::string& out) {
    if (!v.is_string() || v.get<std::string>().empty()) return Fail(where, "a non-empty name", &v);
    out = v.get<std::string>();
    return true;
  }

  bool Bool(const SceneJson& v, const std::string& where, bool& out) {
    if (!v.is_boolean()) return Fail(where, "true or false", &v);
    out = v.get<bool>();
    return true;
  }

  // The components are written one at a time, so a failure at index 1 leaves index 0 already
  // changed. The element's index joins the location, as in "/nodes/0/position/1", to point at the
  // exact number.
  bool Vec3(const SceneJson& v, const std::string& where, Point3& out) {
    if (!v.is_array() || v.size() != 3) return Fail(where, "an array of three numbers", &v);
    for (int k = 0; k < 3; ++k) {
      if (!Number(v[k], Pointer(where, k), out[k])) return false;
    }
    return true;
  }

  bool Colour(const SceneJson& v, const std::string& where, Point3& out) {
    if (!v.is_array() || v.size() != 3)
      return Fail(where, "a colour: three numbers from 0 to 1 (red, green, blue)", &v);
    for (int k = 0; k < 3; ++k) {
      if (!Number(v[k], Pointer(where, k), out[k])) return false;
      // Both ends are allowed. Number has already turned away values that aren't finite, so these
      // two comparisons settle the range.
      if (out[k] < 0.0f || out[k] > 1.0f)
        return Fail(Pointer(where, k), "a number from 0 to 1", &v[k]);
    }
    return true;
  }

  // The field `key` of an object, or null when absent.
  static const SceneJson* Field(const SceneJson& object, const char* key) {
    // A field whose value is JSON null still counts as present and gives a pointer to that null.
    // The pointer aims into the object passed in, so it holds only while that JSON lives and isn't
    // changed.
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }

  // On failure the out pointer is null and the location names the absent field, for example
  // "/nodes/0/name". There is no "got" part because there is no value to show. The kind of value
  // isn't checked here; callers follow with Number, Name and the like.
  bool Required(const SceneJson& object, const std::string& where, const char* key,
                const SceneJson*& out, const std::string& what) {
    out = Field(object, key);
    if (!out) return Fail(Pointer(where, key), what + " (the field is missing)");
    return true;
  }

 private:
  std::string file_;
  std::string error_;
};

// Gives the default scene name from the path. "dir/walk.v2.json" gives "walk.v2", because just the
// last extension goes. A leading dot isn't an extension, so ".json" stays whole, and a path that
// ends in a slash gives "scene". Both slash styles count as separators.
std::string Stem(const std::string& file) {
  size_t slash = file.find_last_of("/\\");
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
  return base.empty() ? "scene" : base;
}

struct ActionName {
  ActionKind kind;
  const char* name;
};

// One table for both directions: ParseAction turns "do" into a kind with it, and ActionKindName
// turns the kind back into text for messages and SavedText. A new kind needs a row here, a case in
// both switches of ParseAction, one in DoAction, and one in SavedText if it has fields of its own.
constexpr ActionName kActions[] = {
    {ActionKind::kOpen, "open"},     {ActionKind::kClose, "close"},
    {ActionKind::kPick, "pick"},     {ActionKind::kSelectByName, "selectByName"},
    {ActionKind::kPress, "press"},   {ActionKind::kSpinner, "spinner"},
    {ActionKind::kCheck, "check"},   {ActionKind::kColor, "color"},
    {ActionKind::kUndo, "undo"},     {ActionKind::kRedo, "redo"},
    {ActionKind::kDelete, "delete"},
};

const char* ActionKindName(ActionKind kind) {
  for (const ActionName& a : kActions) {
    if (a.kind == kind) return a.name;
  }
  return "?";
}

// Reads one transform key. Its frame goes through Number and may be fractional, unlike the frame
// of an action, which must be an integer.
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
  // Parts that the key leaves out come from the node itself. With a node at [1,2,3], a key giving
  // just "rotation" still holds position [1,2,3]. This is why ParseNode reads the node's own parts
  // before its keys.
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
  // Must stay below the position, rotation and scale reads above, because ParseKey copies those
  // values into each key as defaults.
  if (auto* keys = Checker::Field(v, "keys")) {
    const std::string kw = Pointer(where, "keys");
    if (!c.Array(*keys, kw)) return false;
    for (size_t k = 0; k < keys->size(); ++k) {
      TransformKey key;
      if (!ParseKey(c, (*keys)[k], Pointer(kw, k), node, key)) return false;
      // Frames must rise strictly. Keys at 0, 10 and 10 fail at "/keys/2/frame" under the node, so
      // no two keys of a node share a time and their order needs no sorting later.
      if (!node.keys.empty() && !(key.frame > node.keys.back().frame)) {
        SceneJson got = key.frame;
        return c.Fail(Pointer(Pointer(kw, k), "frame"),
                      "a frame after the previous key's (" +
                          Short(static_cast<float>(node.keys.back().frame)) + ")",
                      &got);
      }
      node.keys.push_back(key);
    }
  }
  // Having an "agent" object at all makes the node an agent; "assign" accepts no other nodes. Both
  // limits must be given. The speed limit must be above zero, while an acceleration limit of zero
  // is allowed.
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
      // Compares the length of the vector, not its parts. With a limit of 5, a velocity of [3,4,0]
      // has length 5 and passes, and [3,4,1], about 5.1, is refused.
      if (Length(node.agent.velocity) > node.agent.speedLimit)
        return c.Fail(Pointer(aw, "velocity"),
                      "a starting velocity no faster than the speed limit (" +
                          Short(node.agent.speedLimit) + ")",
                      vel);
    }
  }
  return true;
}

using NodeIndex = std::unordered_map<std::string, size_t>;

// Finds the kind first, then checks the allowed fields, the frame and the kind's own values. It
// looks things up in the scene's frame range and behaviors and in the node index, so ParseScene
// must have filled those before it reads actions.
bool ParseAction(Checker& c, const SceneJson& v, const std::string& where, const SceneData& scene,
                 const NodeIndex& nodes, SceneAction& a) {
  // Checked by hand because the list of allowed fields isn't known until "do" has been read, while
  // looking up "do" needs an object.
  if (!v.is_object()) return c.Fail(where, "an object", &v);
  const SceneJson* kind = nullptr;
  std::vector<std::string> kinds;
  for (const ActionName& n : kActions) kinds.push_back(n.name);
  if (!c.Required(v, where, "do", kind, "an action: one of " + JoinNames(kinds))) return false;
  bool found = false;
  for (const ActionName& n : kActions) {
    if (kind->is_string() && kind->get<std::string>() == n.name) {
      a.kind = n.kind;
      found = true;
    }
  }
  if (!found) return c.Fail(Pointer(where, "do"), "an action: one of " + JoinNames(kinds), kind);

  // Each kind allows its own fields, so a field that belongs to another kind is an error: "node"
  // on a "press" is refused, though "pick" takes it.
  switch (a.kind) {
    case ActionKind::kOpen:
      if (!c.Object(v, where, {"frame", "do", "behavior"})) return false;
      break;
    case ActionKind::kClose:
    case ActionKind::kUndo:
    case ActionKind::kRedo:
      if (!c.Object(v, where, {"frame", "do"})) return false;
      break;
    case ActionKind::kPick:
      if (!c.Object(v, where, {"frame", "do", "control", "node"})) return false;
      break;
    case ActionKind::kSelectByName:
      if (!c.Object(v, where, {"frame", "do", "control", "names", "cancel"})) return false;
      break;
    case ActionKind::kPress:
      if (!c.Object(v, where, {"frame", "do", "control"})) return false;
      break;
    case ActionKind::kSpinner:
    case ActionKind::kColor:
      if (!c.Object(v, where, {"frame", "do", "control", "value"})) return false;
      break;
    case ActionKind::kCheck:
      if (!c.Object(v, where, {"frame", "do", "control", "on"})) return false;
      break;
    case ActionKind::kDelete:
      if (!c.Object(v, where, {"frame", "do", "node"})) return false;
      break;
  }

  const SceneJson* frame = nullptr;
  if (!c.Required(v, where, "frame", frame, "a frame")) return false;
  if (!c.Int(*frame, Pointer(where, "frame"), a.frame)) return false;
  // Both ends belong to the scene: with frames 0 to 100, actions at 0 and at 100 are accepted and
  // one at 101 is not.
  if (a.frame < scene.startFrame || a.frame > scene.endFrame)
    return c.Fail(Pointer(where, "frame"),
                  "a frame of the scene, from " + std::to_string(scene.startFrame) + " to " +
                      std::to_string(scene.endFrame),
                  frame);

  // Checks the name against the nodes listed in the file. A node can still be deleted by an
  // earlier action, so DoAction looks it up again when the action is done.
  auto nodeName = [&](const char* key, std::string& out) {
    const SceneJson* n = nullptr;
    if (!c.Required(v, where, key, n, "a node name")) return false;
    if (!c.Name(*n, Pointer(where, key), out)) return false;
    if (nodes.count(out)) return true;
    return c.Fail(Pointer(where, key), "the name of a node of the scene", n);
  };
  // The fallback counts only when the number isn't required; callers that require it pass 0, which
  // is never stored. Zero and negative numbers in the file are refused.
  auto control = [&](bool required, int fallback) {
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
  };

  switch (a.kind) {
    case ActionKind::kOpen: {
      const SceneJson* b = nullptr;
      if (!c.Required(v, where, "behavior", b, "a behavior name")) return false;
      if (!c.Name(*b, Pointer(where, "behavior"), a.behavior)) return false;
      bool known = false;
      for (const SceneBehavior& s : scene.behaviors) known = known || s.name == a.behavior;
      if (!known)
        return c.Fail(Pointer(where, "behavior"), "the name of a behavior of the scene", b);
      break;
    }
    case ActionKind::kPick:
      if (!control(true, 0) || !nodeName("node", a.node)) return false;
      break;
    case ActionKind::kSelectByName: {
      if (!control(false, kDefaultSelectByNameControl)) return false;
      const SceneJson* names = Checker::Field(v, "names");
      const SceneJson* cancel = Checker::Field(v, "cancel");
      // Exactly one of the two must be given. "cancel" must then be true: with false, the action
      // would say neither what to choose nor that the choice is called off.
      if (names && cancel)
        return c.Fail(Pointer(where, "cancel"), "either \"names\" or \"cancel\", not both");
      if (!names && !cancel)
        return c.Fail(Pointer(where, "names"),
                      "the names to choose, or \"cancel\": true (the field is missing)");
      if (cancel) {
        if (!c.Bool(*cancel, Pointer(where, "cancel"), a.cancel)) return false;
        if (!a.cancel) return c.Fail(Pointer(where, "cancel"), "true", cancel);
        break;
      }
      const std::string nw = Pointer(where, "names");
      if (!c.Array(*names, nw)) return false;
      // An empty list passes and leaves no names, which is not the same as cancelling: DoAction
      // queues it as a choice of nothing.
      for (size_t k = 0; k < names->size(); ++k) {
        std::string name;
        if (!c.Name((*names)[k], Pointer(nw, k), name)) return false;
        if (!nodes.count(name))
          return c.Fail(Pointer(nw, k), "the name of a node of the scene", &(*names)[k]);
        a.names.push_back(name);
      }
      break;
    }
    case ActionKind::kPress:
      if (!control(true, 0)) return false;
      break;
    case ActionKind::kSpinner: {
      if (!control(true, 0)) return false;
      const SceneJson* value = nullptr;
      if (!c.Required(v, where, "value", value, "a number")) return false;
      if (!c.Number(*value, Pointer(where, "value"), a.value)) return false;
      break;
    }
    case ActionKind::kCheck: {
      if (!control(true, 0)) return false;
      const SceneJson* on = nullptr;
      if (!c.Required(v, where, "on", on, "true or false")) return false;
      if (!c.Bool(*on, Pointer(where, "on"), a.on)) return false;
      break;
    }
    case ActionKind::kColor: {
      if (!control(true, 0)) return false;
      const SceneJson* value = nullptr;
      if (!c.Required(v, where, "value", value, "a colour")) return false;
      if (!c.Colour(*value, Pointer(where, "value"), a.colour)) return false;
      break;
    }
    case ActionKind::kDelete:
      if (!nodeName("node", a.node)) return false;
      break;
    case ActionKind::kClose:
    case ActionKind::kUndo:
    case ActionKind::kRedo:
      break;
  }
  return true;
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
  // The values themselves don't matter in this pass. Returning true from each event keeps the
  // parser going until it meets the number it can't hold and calls parse_error.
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
    // The parser reports how far it has read, which is the end of the number, so the token's
    // length is taken off: position 12 with the token "1e39" gives 8. The test keeps the unsigned
    // subtraction from wrapping below zero. Returning false ends the pass.
    start = position >= token.size() ? position - token.size() : 0;
    return false;
  }
  size_t start = 0;  // byte offset of the number's first character
};

}  // namespace

// Reads the sections in the order they depend on each other: frames, nodes, behaviors,
// assignments, actions. The order of the fields in the file doesn't matter. Nothing live is
// touched, and the contents of "params" and "blocks" wait for Load. On false, error holds one
// message and out may be partly filled.
bool ParseScene(const std::string& file, const std::string& text, SceneData& out,
                std::string& error) {
  out = SceneData{};
  Checker c(file);
  SceneJson root;
  try {
    root = SceneJson::parse(text);
  } catch (const SceneJson::parse_error& e) {
    std::string what = e.what();
    // nlohmann's text: "[json.exception.parse_error.101] parse error at line L, column C: DETAIL".
    size_t colon = what.find(": ", what.find("column"));
    // Keeps the part after the parser's own position, since the message gives line and column
    // itself. If the text doesn't have the expected shape, both searches end at npos and the whole
    // text is used.
    std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
    // The parser counts bytes from 1 and LineColumn takes an offset from 0, hence the subtraction;
    // a count of 0 is left as it is so that it can't wrap.
    auto [line, column] = LineColumn(text, e.byte == 0 ? 0 : e.byte - 1);
    error = file + ": line " + std::to_string(line) + ", column " + std::to_string(column) +
            ": expected JSON (" + detail + ")";
    return false;
  } catch (const SceneJson::out_of_range& e) {
    // A number beyond the range of a float ("1e39"): the only other way the parser refuses text.
    NumberOverflowPlace place;
    // The result is not needed: this pass is run for the offset it leaves in place.start.
    SceneJson::sax_parse(text, &place);
    std::string what = e.what();
    size_t bracket = what.find("] ");
    std::string detail = bracket == std::string::npos ? what : what.substr(bracket + 2);
    auto [line, column] = LineColumn(text, place.start);
    error = file + ": line " + std::to_string(line) + ", column " + std::to_string(column) +
            ": expected a number that a single-precision float holds (" + detail + ")";
    return false;
  }

  // All top-level fields are optional, so "{}" is a valid scene. It gets its name from the file
  // and everything else from the defaults of SceneData.
  if (!c.Object(root, "",
                {"name", "description", "frames", "nodes", "behaviors", "assign", "actions"})) {
    error = c.Error();
    return false;
  }
  // Copies the checker's message out and gives false. In "return c.Fail(...), fail()" the comma
  // operator runs the check's Fail first, so its message is in place when this copies it.
  auto fail = [&]() {
    error = c.Error();
    return false;
  };

  out.name = Stem(file);
  if (auto* name = Checker::Field(root, "name")) {
    if (!c.Name(*name, "/name", out.name)) return fail();
    // The name must work as a single part of a path, so slashes of either kind are refused, and so
    // are "." and "..", which mean directories.
    if (out.name.find_first_of("/\\") != std::string::npos || out.name == "." || out.name == "..")
      return c.Fail("/name", "a name that can name files (no slashes)", name), fail();
  }
  if (auto* d = Checker::Field(root, "description")) {
    if (!c.String(*d, "/description", out.description)) return fail();
  }
  if (auto* frames = Checker::Field(root, "frames")) {
    if (!c.Object(*frames, "/frames", {"start", "end"})) return fail();
    const SceneJson* s = nullptr;
    const SceneJson* e = nullptr;
    if (!c.Required(*frames, "/frames", "start", s, "the first frame")) return fail();
    if (!c.Required(*frames, "/frames", "end", e, "the last frame")) return fail();
    if (!c.Int(*s, "/frames/start", out.startFrame) || !c.Int(*e, "/frames/end", out.endFrame))
      return fail();
    if (std::abs(out.startFrame) > kMaxAbsFrame)
      return c.Fail("/frames/start", "a frame from -10000000 to 10000000", s), fail();
    if (std::abs(out.endFrame) > kMaxAbsFrame)
      return c.Fail("/frames/end", "a frame from -10000000 to 10000000", e), fail();
    // An end equal to the start is allowed and makes a scene of one frame.
    if (out.endFrame < out.startFrame)
      return c.Fail("/frames/end",
                    "a frame not before the start (" + std::to_string(out.startFrame) + ")", e),
             fail();
  }

  NodeIndex nodeIndex;
  if (auto* nodes = Checker::Field(root, "nodes")) {
    if (!c.Array(*nodes, "/nodes")) return fail();
    for (size_t i = 0; i < nodes->size(); ++i) {
      SceneNodeData node;
      const std::string where = Pointer("/nodes", i);
      if (!ParseNode(c, (*nodes)[i], where, node)) return fail();
      // The index stored is the place the node is about to take in out.nodes, so this must run
      // before the push_back below. The emplace fails when the name is already there, which is how
      // duplicates are caught.
      if (!nodeIndex.emplace(node.name, out.nodes.size()).second) {
        SceneJson got = node.name;
        return c.Fail(Pointer(where, "name"), "a name no other node has", &got), fail();
      }
      out.nodes.push_back(std::move(node));
    }
  }
  std::int64_t agents = 0;
  for (const SceneNodeData& n : out.nodes) agents += n.isAgent ? 1 : 0;
  // Both ends count, so 0 to 100 is 101 frames. The cast comes first so that the sums are done in
  // 64 bits. With 1000 agents, frames 0 to 100000 come to 100001000 agent frames, just over the
  // limit, and are refused.
  const std::int64_t frameCount = static_cast<std::int64_t>(out.endFrame) - out.startFrame + 1;
  if (agents * frameCount > kMaxAgentFrames) {
    SceneJson got = agents * frameCount;
    return c.Fail(
               "/frames",
               "at most " + std::to_string(kMaxAgentFrames) + " agent frames (agents times frames)",
               &got),
           fail();
  }

  if (auto* behaviors = Checker::Field(root, "behaviors")) {
    if (!c.Array(*behaviors, "/behaviors")) return fail();
    for (size_t i = 0; i < behaviors->size(); ++i) {
      const SceneJson& v = (*behaviors)[i];
      const std::string where = Pointer("/behaviors", i);
      if (!c.Object(v, where, {"class", "name", "params", "blocks"})) return fail();
      SceneBehavior b;
      // The location is kept with the behavior so that Load, which no longer has the document, can
      // still point its messages at the right entry.
      b.where = where;
      const SceneJson* cls = nullptr;
      const SceneJson* name = nullptr;
      if (!c.Required(v, where, "class", cls, "a behavior class by internal name")) return fail();
      if (!c.Name(*cls, Pointer(where, "class"), b.className)) return fail();
      if (!c.Required(v, where, "name", name, "a behavior name")) return fail();
      if (!c.Name(*name, Pointer(where, "name"), b.name)) return fail();
      for (const SceneBehavior& other : out.behaviors) {
        if (other.name == b.name)
          return c.Fail(Pointer(where, "name"), "a name no other behavior has", name), fail();
      }
      // Two ways to give parameters: "params" goes by internal name and suits files written by
      // hand, and "blocks" is the form BlockToJson writes, by ID. Just the outer shape is checked
      // here, because the parameters of a class aren't known until Load has its plug-in.
      const SceneJson* params = Checker::Field(v, "params");
      const SceneJson* blocks = Checker::Field(v, "blocks");
      if (params && blocks)
        return c.Fail(Pointer(where, "blocks"), "either \"params\" or \"blocks\", not both"),
               fail();
      if (params) {
        if (!params->is_object())
          return c.Fail(Pointer(where, "params"), "an object", params), fail();
        b.params = *params;
      }
      if (blocks) {
        if (!c.Array(*blocks, Pointer(where, "blocks"))) return fail();
        b.blocks = *blocks;
      }
      out.behaviors.push_back(std::move(b));
    }
  }

  std::unordered_set<std::string> assigned;
  if (auto* assign = Checker::Field(root, "assign")) {
    if (!c.Array(*assign, "/assign")) return fail();
    for (size_t i = 0; i < assign->size(); ++i) {
      const SceneJson& v = (*assign)[i];
      const std::string where = Pointer("/assign", i);
      if (!c.Object(v, where, {"agent", "behavior", "weight"})) return fail();
      SceneAssignment a;
      a.where = where;
      const SceneJson* agent = nullptr;
      const SceneJson* behavior = nullptr;
      if (!c.Required(v, where, "agent", agent, "an agent's node name")) return fail();
      if (!c.Name(*agent, Pointer(where, "agent"), a.agent)) return fail();
      auto node = nodeIndex.find(a.agent);
      // Being a known node isn't enough; it must have an "agent" part, since AgentSetups passes
      // over the others and would drop the assignment without a word.
      if (node == nodeIndex.end() || !out.nodes[node->second].isAgent)
        return c.Fail(Pointer(where, "agent"),
                      "the name of an agent node (a node with an \"agent\" part)", agent),
               fail();
      if (!c.Required(v, where, "behavior", behavior, "a behavior name")) return fail();
      if (!c.Name(*behavior, Pointer(where, "behavior"), a.behavior)) return fail();
      bool known = false;
      for (const SceneBehavior& s : out.behaviors) known = known || s.name == a.behavior;
      if (!known)
        return c.Fail(Pointer(where, "behavior"), "the name of a behavior of the scene", behavior),
               fail();
      if (auto* w = Checker::Field(v, "weight")) {
        if (!c.Number(*w, Pointer(where, "weight"), a.weight)) return fail();
        if (a.weight < 0.0f)
          return c.Fail(Pointer(where, "weight"), "a weight of 0 or more", w), fail();
      }
      // The newline keeps the two names apart in the joined key: "ab" with "c" and "a" with "bc"
      // would otherwise both read "abc". Each pair may be listed once, while an agent may use
      // several behaviors and a behavior may serve several agents.
      if (!assigned.insert(a.agent + '\n' + a.behavior).second)
        return c.Fail(where, "an agent and behavior not assigned before (\"" + a.agent +
                                 "\" already uses \"" + a.behavior + "\")"),
               fail();
      out.assign.push_back(std::move(a));
    }
  }

  if (auto* actions = Checker::Field(root, "actions")) {
    if (!c.Array(*actions, "/actions")) return fail();
    for (size_t i = 0; i < actions->size(); ++i) {
      SceneAction a;
      a.where = Pointer("/actions", i);
      if (!ParseAction(c, (*actions)[i], a.where, out, nodeIndex, a)) return fail();
      out.actions.push_back(std::move(a));
    }
    // DoActionsUpTo walks this list from front to back and stops at the first later frame, so it
    // must be in frame order. The stable sort keeps the file's order within a frame: an "open"
    // listed before a "press" at frame 5 still runs first. Each action's location keeps its index
    // from the file.
    std::stable_sort(out.actions.begin(), out.actions.end(),
                     [](const SceneAction& a, const SceneAction& b) { return a.frame < b.frame; });
  }
  return true;
}

// ---------------------------------------------------------------- parameters

namespace {

// The table mark is a bit on top of the base type, so it is masked off to find the name and then
// put back in words, as in "table of floats". An unknown type shows its number.
std::string TypeName(ParamType type) {
  const bool table = (type & TYPE_TAB) != 0;
  std::string base;
  switch (type & ~TYPE_TAB) {
    case TYPE_FLOAT:
      base = "float";
      break;
    case TYPE_INT:
      base = "integer";
      break;
    case TYPE_RGBA:
      base = "colour";
      break;
    case TYPE_POINT3:
      base = "point";
      break;
    case TYPE_BOOL:
      base = "boolean";
      break;
    case TYPE_STRING:
      base = "string";
      break;
    case TYPE_INODE:
      base = "node";
      break;
    default:
      base = "type " + std::to_string(type & ~TYPE_TAB);
      break;
  }
  return table ? "table of " + base + "s" : base;
}

// Gives "parameter 3 speed" for ID 3 with the internal name "speed", and just "parameter 3" when
// there is no name.
std::string ParamLabel(const ParamDef& d) {
  std::string name = d.internalName ? d.internalName : "";
  return "parameter " + std::to_string(d.id) + (name.empty() ? "" : " " + name);
}

// The value of one parameter entry of base type `type` from JSON.
using NodeLookup = std::unordered_map<std::string, HostNode*>;

// The type is passed apart from the definition because a table's entries are read with the table
// bit removed, while the range still comes from the table's definition and applies to each entry.
// Which member of the stored value is filled depends on the type; booleans go into the integer as
// 0 or 1.
bool EntryFromJson(Checker& c, const SceneJson& v, const std::string& where, ParamType type,
                   const ParamDef& def, const NodeLookup& nodes, StoredValue& out) {
  out.type = type;
  switch (type) {
    case TYPE_FLOAT: {
      if (!c.Number(v, where, out.f)) return false;
      if (def.hasRange && (out.f < def.rangeLow || out.f > def.rangeHigh))
        return c.Fail(where, "a number from " + Short(def.rangeLow) + " to " + Short(def.rangeHigh),
                      &v);
      return true;
    }
    case TYPE_INT: {
      if (!c.Int(v, where, out.i)) return false;
      if (def.hasRange && (out.i < def.rangeLow || out.i > def.rangeHigh))
        return c.Fail(where,
                      "an integer from " + Short(def.rangeLow) + " to " + Short(def.rangeHigh), &v);
      return true;
    }
    case TYPE_BOOL: {
      bool on = false;
      if (!c.Bool(v, where, on)) return false;
      out.i = on ? 1 : 0;
      return true;
    }
    case TYPE_RGBA:
      return c.Colour(v, where, out.p);
    case TYPE_POINT3:
      return c.Vec3(v, where, out.p);
    case TYPE_STRING:
      return c.String(v, where, out.s);
    case TYPE_INODE: {
      // JSON null means no node and is accepted. A name must match a node that Load has just made,
      // so nodes have to exist before parameters are read.
      if (v.is_null()) {
        out.node = nullptr;
        return true;
      }
      if (!v.is_string() || v.get<std::string>().empty())
        return c.Fail(where, "a node name or null", &v);
      const std::string name = v.get<std::string>();
      auto found = nodes.find(name);
      out.node = found == nodes.end() ? nullptr : found->second;
      if (!out.node) return c.Fail(where, "the name of a node of the scene", &v);
      return true;
    }
    default:
      return c.Fail(where,
                    "a parameter of a type the scene files know (" + TypeName(type) + " is not)");
  }
}

// Keys of an animatable float: [{"frame": F or "tick": T, "value": V}, ...], at rising times.
bool KeysFromJson(Checker& c, const SceneJson& v, const std::string& where, const ParamDef& def,
                  const NodeLookup& nodes, std::vector<FloatKey>& out) {
  // Both tests are needed. A table of floats has the table bit set, so its type differs from
  // TYPE_FLOAT and it takes no keys even when it is flagged as animatable.
  if (!(def.flags & P_ANIMATABLE) || def.type != TYPE_FLOAT)
    return c.Fail(where, "no keys: " + ParamLabel(def) + " is not an animatable float");
  if (!c.Array(v, where)) return false;
  for (size_t k = 0; k < v.size(); ++k) {
    const std::string kw = Pointer(where, k);
    const SceneJson& key = v[k];
    if (!c.Object(key, kw, {"frame", "tick", "value"})) return false;
    const SceneJson* frame = Checker::Field(key, "frame");
    const SceneJson* tick = Checker::Field(key, "tick");
    if (frame && tick) return c.Fail(Pointer(kw, "tick"), "either \"frame\" or \"tick\", not both");
    if (!frame && !tick)
      return c.Fail(Pointer(kw, "frame"), "a frame or a tick (the field is missing)");
    FloatKey fk{};
    if (frame) {
      float f = 0.0f;
      if (!c.Number(*frame, Pointer(kw, "frame"), f)) return false;
      if (std::fabs(f) > kMaxAbsFrame)
        return c.Fail(Pointer(kw, "frame"), "a frame from -10000000 to 10000000", frame);
      // Fractional frames are allowed and go to the nearest tick: at 160 ticks a frame, 2.5
      // becomes tick 400. Times that must be exact can be given as "tick", which isn't rounded.
      fk.t = static_cast<TimeValue>(std::lround(static_cast<double>(f) * GetTicksPerFrame()));
    } else {
      if (!c.Int(*tick, Pointer(kw, "tick"), fk.t)) return false;
    }
    const SceneJson* value = nullptr;
    if (!c.Required(key, kw, "value", value, "a number")) return false;
    StoredValue sv;
    // Goes through the same reader as a plain value, so each key's value must lie in the
    // parameter's range too.
    if (!EntryFromJson(c, *value, Pointer(kw, "value"), TYPE_FLOAT, def, nodes, sv)) return false;
    fk.v = sv.f;
    // Compared in ticks, after rounding. At 160 ticks a frame, frames 1 and 1.001 both become tick
    // 160, so the second is refused although its frame number is higher.
    if (!out.empty() && fk.t <= out.back().t)
      return c.Fail(kw, "a key later than the one before it");
    out.push_back(fk);
  }
  return true;
}

// A whole parameter's content: one value, or the entries of a table.
bool ParamFromJson(Checker& c, const SceneJson& v, const std::string& where, const ParamDef& def,
                   const NodeLookup& nodes, SavedParam& out) {
  // A single value is stored as a list of one, so tables and plain parameters share one form. An
  // empty array is a valid table with no entries.
  out.id = def.id;
  out.type = def.type;
  if (def.type & TYPE_TAB) {
    const ParamType base = def.type & ~TYPE_TAB;
    if (!v.is_array())
      return c.Fail(where, "an array (" + ParamLabel(def) + " is a " + TypeName(def.type) + ")",
                    &v);
    for (size_t k = 0; k < v.size(); ++k) {
      StoredValue e;
      if (!EntryFromJson(c, v[k], Pointer(where, k), base, def, nodes, e)) return false;
      out.values.push_back(e);
    }
    return true;
  }
  StoredValue e;
  if (!EntryFromJson(c, v, where, def.type, def, nodes, e)) return false;
  out.values.push_back(e);
  return true;
}

// The reverse of EntryFromJson, and the two must agree on each type's form for a saved file to
// read back. A node is written by name and a missing node as null; a type unknown here also
// becomes null.
SceneJson EntryToJson(const StoredValue& v, ParamType type) {
  switch (type) {
    case TYPE_FLOAT:
      return v.f;
    case TYPE_INT:
      return v.i;
    case TYPE_BOOL:
      return v.i != 0;
    case TYPE_RGBA:
    case TYPE_POINT3:
      return SceneJson::array({v.p.x, v.p.y, v.p.z});
    case TYPE_STRING:
      return v.s;
    case TYPE_INODE:
      return v.node ? SceneJson(v.node->NameOfNode()) : SceneJson(nullptr);
    default:
      return nullptr;
  }
}

// A whole frame is written as an integer, so 10.0 becomes 10, and 2.5 stays a decimal.
SceneJson FrameJson(double frame) {
  if (frame == std::floor(frame) && std::fabs(frame) < 1e9) return static_cast<std::int64_t>(frame);
  return static_cast<float>(frame);
}

SceneJson Vec3Json(const Point3& p) { return SceneJson::array({p.x, p.y, p.z}); }

// Writes the block as it stands, in the form that Load reads from "blocks". The name and type code
// go in beside each ID so that Load can tell when the plug-in's parameters no longer match the
// file. The result is an array of one block, which is the size Load insists on.
SceneJson BlockToJson(HostParamBlock* block) {
  ParamBlockDesc2* desc = block->BlockDesc();
  SceneJson params = SceneJson::array();
  for (const SavedParam& p : block->Save()) {
    const ParamDef* def = desc ? desc->ParamByID(p.id) : nullptr;
    SceneJson entry;
    entry["id"] = p.id;
    entry["name"] = def && def->internalName ? def->internalName : "";
    entry["type"] = p.type;
    if (p.type & TYPE_TAB) {
      SceneJson list = SceneJson::array();
      for (const StoredValue& v : p.values) list.push_back(EntryToJson(v, p.type & ~TYPE_TAB));
      entry["value"] = list;
    } else {
      entry["value"] =
          p.values.empty() ? SceneJson(nullptr) : EntryToJson(p.values.front(), p.type);
    }
    if (!p.keys.empty()) {
      SceneJson keys = SceneJson::array();
      for (const FloatKey& k : p.keys) {
        SceneJson key;
        // A key on a whole frame is written as a frame for easy reading. Any other is written as
        // its tick, so that reading it back involves no rounding and gives the same time.
        if (k.t % GetTicksPerFrame() == 0)
          key["frame"] = k.t / GetTicksPerFrame();
        else
          key["tick"] = k.t;
        key["value"] = k.v;
        keys.push_back(key);
      }
      entry["keys"] = keys;
    }
    params.push_back(entry);
  }
  SceneJson b;
  b["id"] = block->BlockID();
  b["params"] = params;
  return SceneJson::array({b});
}

}  // namespace

// ---------------------------------------------------------------- the live scene

LoadedScene::~LoadedScene() { Unload(); }

// Puts a message in the same form as the checker's but keeps no state: each call replaces the
// error text. It serves failures of the live scene, where there is often no JSON value to show.
bool LoadedScene::Fail(const std::string& where, const std::string& expected,
                       std::string& error) const {
  error = file_ + ": " + (where.empty() ? "/" : where) + ": expected " + expected;
  return false;
}

// The order matters. The panel closes while the behavior it edits still exists, and the behaviors
// are destroyed before the plug-ins whose classes made them are unloaded. The class table holds
// pointers taken from those plug-ins, so it is emptied with them. Calling this twice does no harm,
// and Load relies on that.
void LoadedScene::Unload() {
  ClosePanel();
  ClearUndo();
  for (SimBehavior& b : behaviors_) {
    if (b.behavior) b.behavior->DestroySelf();
    b.behavior = nullptr;
  }
  behaviors_.clear();
  // The current scene is shared, so it is cleared only if this object put something into it.
  // Destroying a LoadedScene that never loaded leaves the scene as it was.
  if (loaded_ || !nodes_.empty()) Scene::Current().Clear();
  nodes_.clear();
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it) UnloadPlugin(*it);
  plugins_.clear();
  classes_.clear();
  savedBlocks_.clear();
  nextAction_ = 0;
  notes_.clear();
  editing_ = nullptr;
  loaded_ = false;
}

// Checks the text first, then makes nodes, then behaviors, whose parameters may name those nodes.
// A failure part-way leaves what was made so far in the members; the next Load or the destructor
// takes it down through Unload, so callers have nothing to clean up.
bool LoadedScene::Load(const std::string& file, const std::string& text, std::string& error,
                       const std::string& pluginFolder) {
  Unload();
  file_ = file;
  if (!ParseScene(file, text, data_, error)) return false;
  Scene::Current().Clear();
  ClearUndo();
  // Set before anything is made, so that Unload also clears the shared scene after a load that
  // failed half-way.
  loaded_ = true;
  Checker c(file);
  const TimeValue t0 = data_.startFrame * GetTicksPerFrame();

  // Plug-ins: every one in the folder, for the behavior classes they offer.
  std::vector<std::string> failures;
  // A scene without behaviors needs no classes, so the plug-in folder isn't even searched.
  if (!data_.behaviors.empty()) {
    const std::string folder = pluginFolder.empty() ? DefaultPluginFolder() : pluginFolder;
    for (const std::string& path : FindPlugins(folder)) {
      Plugin plugin;
      std::string why;
      if (!LoadPlugin(path, plugin, why)) {
        // One plug-in that won't load doesn't stop the scene, which may not need it. The reason is
        // kept and added to the message if a behavior's class then can't be found.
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
    // A node has either one fixed transform or keys. The keys are complete by now, since ParseKey
    // filled their missing parts from the node's own values.
    if (n.keys.empty())
      node->SetTransform(ComposeTransform(n.position, n.rotation, n.scale));
    else
      node->SetKeys(n.keys);
    // Puts the agent in its starting state. The position is read back from the node at the first
    // frame, so a keyed agent starts where its keys place it then. This has to follow the
    // transform or keys being set above.
    if (StandInAgent* agent = node->Agent()) {
      agent->speedLimit = n.agent.speedLimit;
      agent->accelLimit = n.agent.accelLimit;
      agent->velocity = n.agent.velocity;
      agent->speed = Length(n.agent.velocity);
      agent->position = node->NodeWorldTransform(t0).GetTrans();
    }
    // Kept in step with data_.nodes, one entry for each node in the same order, because
    // AgentSetups pairs the two by index. A deleted node therefore becomes null and isn't removed
    // from the list.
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
      // An object of the wrong kind is destroyed at once, as it never reaches behaviors_ and
      // Unload wouldn't see it.
      if (made) made->DestroySelf();
      return Fail(Pointer(s.where, "class"), "a class whose objects can be made", error);
    }
    SimBehavior b;
    b.behavior = static_cast<BaseBehavior*>(made);
    b.name = s.name;
    b.className = s.className;
    // Stored before its parameters are read, so that Unload destroys the behavior even when a
    // later check fails.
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
          // Internal names may be shared or missing. This gathers the names that belong to one
          // parameter alone, to offer in the message. With parameters a, b and b it lists just a.
          if (same == 1 && !name.empty()) unique.push_back(name);
          if (name == it.key()) {
            def = d;
            ++matches;
          }
        }
        // No match means an unknown name, and more than one means the name can't tell which
        // parameter is meant. In the second case the message also gives the count; such parameters
        // can still be set by ID through "blocks".
        if (matches != 1) {
          SceneJson got = it.key();
          c.Fail(where,
                 "a parameter of " + s.className + " by a name only it has (" + JoinNames(unique) +
                     ")" +
                     (matches > 1 ? "; " + std::to_string(matches) + " parameters share this name"
                                  : ""),
                 &got);
          error = c.Error();
          return false;
        }
        SavedParam p;
        const SceneJson& v = it.value();
        // A float may be given as a number or as an object holding "keys". Other types with an
        // object go on to ParamFromJson, which refuses it with a message for their own type.
        if (def->type == TYPE_FLOAT && v.is_object()) {
          // The comma expression copies the message into error and then returns false; the same
          // form is used for the checks below.
          if (!c.Object(v, where, {"keys"})) return error = c.Error(), false;
          const SceneJson* keys = Checker::Field(v, "keys");
          if (!keys)
            return c.Fail(Pointer(where, "keys"), "keys (the field is missing)"), error = c.Error(),
                                                                                  false;
          if (!KeysFromJson(c, *keys, Pointer(where, "keys"), *def, byName, p.keys))
            return error = c.Error(), false;
          // An empty list is refused here because the first key supplies the plain value below. In
          // the saved form the value is a field of its own, so an empty list passes there.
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
      // The saved form goes by ID, so it can also reach parameters whose names are shared or
      // empty. IDs, names and type codes are compared with what the plug-in declares now, so
      // values saved for a different set of parameters are refused and not put into the wrong
      // ones.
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
        // The range is tested before the cast, because a number outside it would change in the
        // cast and could land on the ID of some other parameter.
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
        // The name is optional, but when given it must match the declared one exactly. A parameter
        // without a name expects "", which is what BlockToJson writes.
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
        // Keys come in addition to the value here, not in place of it as they do under "params".
        if (auto* keys = Checker::Field(pj, "keys")) {
          if (!KeysFromJson(c, *keys, Pointer(pw, "keys"), *def, byName, p.keys))
            return error = c.Error(), false;
        }
        params.push_back(std::move(p));
      }
    }
    std::string why;
    // Parameters are handed over in one call, once all of them have been read. With none given,
    // the block isn't touched and keeps the values it was made with.
    if (!params.empty() && !block->Load(params, why))
      return Fail(s.where, "parameters the block takes (" + why + ")", error);
    b.behavior->SetName(s.name.c_str());
    // Taken now, before any action can work the panel, so that SavedText writes the parameters the
    // scene starts with and not the ones a run has edited. One entry is added for each behavior,
    // in the same order as data_.behaviors.
    savedBlocks_.push_back(BlockToJson(block));
  }
  return true;
}

std::vector<SimAgentSetup> LoadedScene::AgentSetups() const {
  std::vector<SimAgentSetup> out;
  std::unordered_map<std::string, size_t> behaviorOf;
  // Assignments refer to behaviors by number. These indexes also fit behaviors_, because Load
  // fills it in the same order.
  for (size_t b = 0; b < data_.behaviors.size(); ++b) behaviorOf[data_.behaviors[b].name] = b;
  std::unordered_map<std::string, std::vector<SimAssignment>> uses;
  for (const SceneAssignment& as : data_.assign)
    uses[as.agent].push_back(SimAssignment{static_cast<int>(behaviorOf[as.behavior]), as.weight});
  for (size_t i = 0; i < data_.nodes.size(); ++i) {
    const SceneNodeData& n = data_.nodes[i];
    // Skips plain nodes and agents whose node a "delete" action has already removed, which leaves
    // a null in nodes_.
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

// ---------------------------------------------------------------- actions

void LoadedScene::ClosePanel() {
  if (!editing_) return;
  BaseBehavior* b = editing_;
  // Cleared before the call, so that if ending the edit leads back here, the second call finds no
  // open panel and returns.
  editing_ = nullptr;
  b->EndEditParams(GetCOREInterface(), 0, nullptr);
}

// Does the actions due by this frame that haven't been done yet. The position moves on before each
// one is tried, so an action runs at most once, even if it fails. A call for frame 10 after one
// for frame 5 does just the actions at 6 to 10. It stops at the first failure.
bool LoadedScene::DoActionsUpTo(int frame, Simulation* sim, std::string& error) {
  while (nextAction_ < data_.actions.size() && data_.actions[nextAction_].frame <= frame) {
    const SceneAction& a = data_.actions[nextAction_++];
    // An action before the run's first frame is done at that frame.
    SceneAction at = a;
    at.frame = frame;
    if (!DoAction(at, sim, error)) return false;
  }
  return true;
}

bool LoadedScene::DoAction(const SceneAction& a, Simulation* sim, std::string& error) {
  const TimeValue t = a.frame * GetTicksPerFrame();
  // The host's time is set before anything is done, so the action and whatever it sets off see the
  // frame it belongs to.
  SetCoreTime(t);
  const std::string what = std::string("\"") + ActionKindName(a.kind) + "\"";

  // Looks the node up afresh by name, because pointers from Load may be gone. ParseAction has
  // already checked that the file lists the name, so a miss here is reported as a deletion.
  auto findNode = [&](const std::string& name, HostNode*& out) {
    out = Scene::Current().Find(name);
    if (out) return true;
    return Fail(Pointer(a.where, "node"),
                "a node still in the scene at frame " + std::to_string(a.frame) + " (\"" + name +
                    "\" was deleted)",
                error);
  };

  // Opening, closing, undo, redo and delete don't work a control, so they finish in this switch.
  // The other kinds fall through to the part that needs an open panel.
  switch (a.kind) {
    case ActionKind::kOpen: {
      BaseBehavior* behavior = nullptr;
      for (const SimBehavior& b : behaviors_) {
        if (b.name == a.behavior) behavior = b.behavior;
      }
      if (!behavior) return Fail(Pointer(a.where, "behavior"), "a behavior of the scene", error);
      // At most one panel is open at a time, so opening a second behavior ends the first one's
      // edit.
      ClosePanel();
      behavior->BeginEditParams(GetCOREInterface(), 0, nullptr);
      // Success is judged by whether a panel now exists. The behavior is recorded as being edited
      // only after that, so a failed "open" leaves no panel for later actions to work.
      if (!HeadlessPanel::Current())
        return Fail(Pointer(a.where, "behavior"),
                    "a behavior whose panel opens (see the host's messages)", error);
      editing_ = behavior;
      HeadlessPanel::Current()->SetTime(t);
      return true;
    }
    case ActionKind::kClose:
      if (!editing_)
        return Fail(a.where, "an open panel to close (an \"open\" action before it)", error);
      ClosePanel();
      return true;
    case ActionKind::kUndo:
      if (!Undo())
        return Fail(a.where, "an undo step to undo at frame " + std::to_string(a.frame), error);
      return true;
    case ActionKind::kRedo:
      if (!Redo())
        return Fail(a.where, "an undone step to redo at frame " + std::to_string(a.frame), error);
      return true;
    case ActionKind::kDelete: {
      HostNode* node = nullptr;
      if (!findNode(a.node, node)) return false;
      // The simulation, if there is one, lets go of the node first, and then this object's own
      // pointer is cleared. The node is deleted last, so neither is left holding a pointer to it.
      if (sim) sim->ForgetNode(node);
      for (HostNode*& n : nodes_) {
        if (n == node) n = nullptr;
      }
      Scene::Current().DeleteNode(node);
      return true;
    }
    default:
      break;
  }

  // The rest work the open panel.
  HeadlessPanel* panel = editing_ ? HeadlessPanel::Current() : nullptr;
  if (!panel)
    return Fail(a.where, "an open panel for " + what + " (an \"open\" action before it)", error);
  panel->SetTime(t);
  // With the control known to exist, a refusal from a press, spinner, check box or colour further
  // down can be reported as a control of the wrong kind.
  if (!panel->HasControl(a.control)) {
    SceneJson got = a.control;
    std::string name;
    for (const SimBehavior& b : behaviors_) {
      if (b.behavior == editing_) name = b.name;
    }
    error = file_ + ": " + Pointer(a.where, "control") + ": expected a control of the panel of \"" +
            name + "\", got " + got.dump();
    return false;
  }
  switch (a.kind) {
    case ActionKind::kPick: {
      HostNode* node = nullptr;
      if (!findNode(a.node, node)) return false;
      // A panel may turn a node down, and that isn't an error of the file. It is recorded as a
      // note and the run goes on.
      if (!panel->Pick(a.control, node))
        notes_.push_back(file_ + ": " + a.where + ": the panel did not take \"" + a.node +
                         "\" on control " + std::to_string(a.control));
      return true;
    }
    case ActionKind::kSelectByName:
      // The choice must be queued before the press, so that it is waiting when the button asks for
      // names. A null choice stands for cancelling, and an empty list for choosing nothing.
      if (a.cancel)
        QueuePickByNameChoice(std::nullopt);
      else
        QueuePickByNameChoice(a.names);
      if (!panel->Press(a.control))
        return Fail(Pointer(a.where, "control"), "a push button", error);
      return true;
    case ActionKind::kPress:
      if (!panel->Press(a.control))
        return Fail(Pointer(a.where, "control"), "a push button", error);
      return true;
    case ActionKind::kSpinner:
      if (!panel->SetSpinner(a.control, a.value))
        return Fail(Pointer(a.where, "control"), "a spinner or its edit box", error);
      return true;
    case ActionKind::kCheck:
      if (!panel->SetCheck(a.control, a.on))
        return Fail(Pointer(a.where, "control"), "a check box", error);
      return true;
    case ActionKind::kColor:
      if (!panel->SetColor(a.control, a.colour))
        return Fail(Pointer(a.where, "control"), "a colour swatch", error);
      return true;
    default:
      return true;
  }
}

// ---------------------------------------------------------------- the saved form

std::string LoadedScene::SavedText() const {
  // Builds the text from the checked data and the blocks kept by Load, not from the live scene, so
  // deletions and edits made during a run don't show. Defaults are written out in full. The
  // scene's name is not written, so reading the text back takes it from the file name.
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
    // The kept blocks match the behaviors by index. If loading stopped before this one, an empty
    // list is written in its place.
    b["blocks"] = i < savedBlocks_.size() ? savedBlocks_[i] : SceneJson::array();
    behaviors.push_back(b);
  }
  root["behaviors"] = behaviors;
  SceneJson assign = SceneJson::array();
  for (const SceneAssignment& a : data_.assign)
    assign.push_back({{"agent", a.agent}, {"behavior", a.behavior}, {"weight", a.weight}});
  root["assign"] = assign;
  SceneJson actions = SceneJson::array();
  // Actions come out in frame order, as ParseScene sorted them, which may differ from the order in
  // the file that was read. Kinds without fields of their own, such as "undo", need just the frame
  // and the name.
  for (const SceneAction& a : data_.actions) {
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
      default:
        break;
    }
    actions.push_back(j);
  }
  root["actions"] = actions;
  return PrettyJson(root) + "\n";
}

namespace {

// Writes a value on one line, going down into objects and arrays. Pretty uses it both to measure a
// value and to print it when it fits. Keys go through a JSON dump so that quotes in them are
// escaped.
std::string Inline(const SceneJson& v) {
  if (v.is_object()) {
    if (v.empty()) return "{}";
    std::string out = "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out += ", ";
      first = false;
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
    // 5.0 is written as "5", while 2.5 and values of ten million or more go to the normal dump.
    // Negative zero is kept out because "0" would lose its sign.
    if (f == std::floor(f) && std::fabs(f) < 1e7f && !(f == 0.0f && std::signbit(f)))
      return std::to_string(static_cast<long long>(f));
  }
  return v.dump();
}

void Pretty(const SceneJson& v, int indent, std::string& out) {
  constexpr size_t kLine = 100;
  const std::string flat = Inline(v);
  // A container goes on one line when its text and the indent fit in 100 columns: at indent 2, 98
  // characters fit and 99 are split. The key in front and the comma behind aren't counted. Single
  // values can't be split, so they are written whole at any length.
  if ((!v.is_object() && !v.is_array()) || flat.size() + indent <= kLine) {
    out += flat;
    return;
  }
  // A container that is too long gets one entry on each line, two columns further in, and each
  // entry is measured again on its own. A long list of nodes is split while a short position
  // inside it stays on one line.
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

// Starts at the left edge and ends without a newline; SavedText adds the one that closes the file.
std::string PrettyJson(const SceneJson& value) {
  std::string out;
  Pretty(value, 0, out);
  return out;
}

}  // namespace hostsim
