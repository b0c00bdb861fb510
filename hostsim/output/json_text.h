// Text the run's outputs write: numbers and strings as JSON, and text escaped
// for XML and HTML.
#pragma once

#include <string>

#include "geom.h"

namespace hostsim {

// The shortest text that reads back to the same float; null for what JSON cannot hold.
void AppendFloat(std::string& out, float v);
// A JSON string literal.
void AppendString(std::string& out, const std::string& s);
// [x,y,z], each as AppendFloat writes it.
void AppendPoint(std::string& out, const Point3& p);
// `s` with &, <, > and " written as entities, for SVG and HTML text and attributes.
std::string EscapeMarkup(const std::string& s);

}  // namespace hostsim
