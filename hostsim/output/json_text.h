// Numbers and strings written as JSON text by the run's outputs.
#pragma once

#include <string>

#include "host/geom.h"

namespace hostsim {

// The shortest text that reads back to the same float; null for what JSON cannot hold.
void AppendFloat(std::string& out, float v);
// A JSON string literal.
void AppendString(std::string& out, const std::string& s);
// [x,y,z], each as AppendFloat writes it.
void AppendPoint(std::string& out, const Point3& p);

}  // namespace hostsim
