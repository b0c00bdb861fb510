// Parameter values in a scene file: read from JSON into a block's saved
// form, and a block written back as JSON.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "hostsim/core/paramblock_host.h"
#include "scene_check.h"

namespace hostsim {
namespace scene_text {

using NodeLookup = std::unordered_map<std::string, HostNode*>;

// "float", "table of nodes", ...: a parameter type as messages name it.
std::string TypeName(ParamType type);
// "parameter ID NAME".
std::string ParamLabel(const ParamDef& d);
// Keys of an animatable float: [{"frame": F or "tick": T, "value": V}, ...], at rising times.
bool KeysFromJson(Checker& c, const SceneJson& v, const std::string& where, const ParamDef& def,
                  const NodeLookup& nodes, std::vector<FloatKey>& out);
// A whole parameter's content: one value, or the entries of a table.
bool ParamFromJson(Checker& c, const SceneJson& v, const std::string& where, const ParamDef& def,
                   const NodeLookup& nodes, SavedParam& out);
SceneJson FrameJson(double frame);
SceneJson Vec3Json(const Point3& p);
// A block in the saved form.
SceneJson BlockToJson(HostParamBlock* block);

}  // namespace scene_text
}  // namespace hostsim
