// Numbers and strings written as JSON text by the run's outputs.
#include "hostsim/output/json_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace hostsim {

void AppendFloat(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendString(std::string& out, const std::string& s) { out += nlohmann::json(s).dump(); }

void AppendPoint(std::string& out, const Point3& p) {
  out += '[';
  AppendFloat(out, p.x);
  out += ',';
  AppendFloat(out, p.y);
  out += ',';
  AppendFloat(out, p.z);
  out += ']';
}

}  // namespace hostsim
