// Checking the JSON of a scene file: the text of its messages.
#include "hostsim/sim/scene_check.h"

#include <cmath>
#include <cstdio>

namespace hostsim {
namespace scene_text {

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

std::string Pointer(const std::string& base, size_t index) {
  return base + "/" + std::to_string(index);
}

std::string Quote(const std::string& s) { return SceneJson(s).dump(); }

// A float as a person writes it: the fewest decimals that read back to it.
std::string Short(float v) {
  char buf[64];
  if (std::fabs(v) >= 1e-4f && std::fabs(v) < 1e9f) {
    for (int digits = 0; digits <= 12; ++digits) {
      std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(v));
      if (std::strtof(buf, nullptr) == v) return buf;
    }
  }
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) return buf;
  }
  return buf;
}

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

const ActionName kActions[11] = {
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

}  // namespace scene_text
}  // namespace hostsim
