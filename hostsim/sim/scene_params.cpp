// Parameter values in a scene file: read from JSON into a block's saved
// form, and a block written back as JSON.
#include "scene_params.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "core.h"
#include "hostsim/core/core_host.h"
#include "hostsim/core/paramblock_host.h"

namespace hostsim {
namespace scene_text {

// Converts parameter values between scene JSON and the SavedParam form of a block. On the way in,
// ParamFromJson splits a table into entries and hands each to EntryFromJson, which checks one
// value against the parameter's type and range; KeysFromJson sends key values through the same
// check. The first bad value is reported through the shared Checker with its JSON location and
// ends the read with false, leaving what was already stored in the output. On the way out,
// BlockToJson walks what the block saves and EntryToJson writes each value. Nodes are written by
// name and found again by name, so the node lookup must be filled before reading.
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

std::string ParamLabel(const ParamDef& d) {
  std::string name = d.internalName ? d.internalName : "";
  return "parameter " + std::to_string(d.id) + (name.empty() ? "" : " " + name);
}

// The value of one parameter entry of base type `type` from JSON.
bool EntryFromJson(Checker& c, const SceneJson& v, const std::string& where, ParamType type,
                   const ParamDef& def, const NodeLookup& nodes, StoredValue& out) {
  // The base type comes separately from def because def.type may still carry TYPE_TAB when the
  // value is a table entry.
  out.type = type;
  switch (type) {
    case TYPE_FLOAT: {
      if (!c.Number(v, where, out.f)) return false;
      // Both ends of the range are allowed, and each entry of a table is held to the same range.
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
      // A boolean is kept in the integer member, where EntryToJson looks for it.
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
      // Null is a valid value meaning no node, also inside a table; an empty string is refused
      // below.
      if (v.is_null()) {
        out.node = nullptr;
        return true;
      }
      if (!v.is_string() || v.get<std::string>().empty())
        return c.Fail(where, "a node name or null", &v);
      const std::string name = v.get<std::string>();
      auto found = nodes.find(name);
      // A name that is absent and a name mapped to a null pointer both end in the same failure.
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
  // A table of floats is refused too: its type still has the TYPE_TAB bit and so differs from
  // TYPE_FLOAT.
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
      // Fractional frames are rounded to the nearest tick: at 160 ticks per frame, 2.5 becomes
      // 400. The product is taken in double because a float can't hold every whole number above
      // 16777216.
      fk.t = static_cast<TimeValue>(std::lround(static_cast<double>(f) * GetTicksPerFrame()));
    } else {
      if (!c.Int(*tick, Pointer(kw, "tick"), fk.t)) return false;
    }
    const SceneJson* value = nullptr;
    if (!c.Required(key, kw, "value", value, "a number")) return false;
    StoredValue sv;
    if (!EntryFromJson(c, *value, Pointer(kw, "value"), TYPE_FLOAT, def, nodes, sv)) return false;
    fk.v = sv.f;
    // Times are compared as ticks, so keys given by frame and by tick can be mixed. Two different
    // frames can still clash: at 160 ticks per frame, 1 and 1.001 both round to 160. Keys already
    // in the caller's vector count as earlier ones.
    if (!out.empty() && fk.t <= out.back().t)
      return c.Fail(kw, "a key later than the one before it");
    out.push_back(fk);
  }
  return true;
}

// A whole parameter's content: one value, or the entries of a table.
bool ParamFromJson(Checker& c, const SceneJson& v, const std::string& where, const ParamDef& def,
                   const NodeLookup& nodes, SavedParam& out) {
  out.id = def.id;
  out.type = def.type;
  if (def.type & TYPE_TAB) {
    // EntryFromJson switches on base types, so a type with the table bit left in would fall to its
    // default case and fail.
    const ParamType base = def.type & ~TYPE_TAB;
    if (!v.is_array())
      return c.Fail(where, "an array (" + ParamLabel(def) + " is a " + TypeName(def.type) + ")",
                    &v);
    // An empty array is accepted and gives a table without entries.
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
      // An empty reference becomes null, which EntryFromJson reads back as no node.
      return v.node ? SceneJson(v.node->NameOfNode()) : SceneJson(nullptr);
    default:
      return nullptr;
  }
}

SceneJson FrameJson(double frame) {
  // Whole frames are written without a decimal point, 12.0 as 12, while 12.5 stays a float. The
  // size limit keeps the cast within the integer's range, and infinity fails it.
  if (frame == std::floor(frame) && std::fabs(frame) < 1e9) return static_cast<std::int64_t>(frame);
  return static_cast<float>(frame);
}

SceneJson Vec3Json(const Point3& p) { return SceneJson::array({p.x, p.y, p.z}); }

SceneJson BlockToJson(HostParamBlock* block) {
  ParamBlockDesc2* desc = block->BlockDesc();
  SceneJson params = SceneJson::array();
  for (const SavedParam& p : block->Save()) {
    // Without a descriptor or a definition the name is written empty, and the id still identifies
    // the parameter.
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
      // The empty check must come first, since front() on an empty vector is undefined.
      entry["value"] =
          p.values.empty() ? SceneJson(nullptr) : EntryToJson(p.values.front(), p.type);
    }
    if (!p.keys.empty()) {
      SceneJson keys = SceneJson::array();
      for (const FloatKey& k : p.keys) {
        SceneJson key;
        // A key is written as a frame only when its time divides evenly, so no rounding creeps in:
        // at 160 ticks per frame, 480 becomes frame 3 and 500 stays a tick.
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
  // The single block is wrapped in an array, the shape a behavior's "blocks" field must have.
  return SceneJson::array({b});
}

}  // namespace scene_text
}  // namespace hostsim
