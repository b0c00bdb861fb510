// Text the run's outputs write: numbers and strings as JSON, and text escaped
// for XML and HTML.
#include "json_text.h"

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

std::string EscapeMarkup(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace hostsim
