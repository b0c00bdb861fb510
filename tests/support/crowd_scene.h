// A scene of many pursuers, for runs that must last or fill memory.
#pragma once

#include <string>

namespace test_support {

// `agents` pursuers in rows of `perRow`, 5 units apart, after a target keyed from the origin at
// frame 0 to (900, 0, 0) at `targetFrame`; the scene runs frames 0 to `endFrame`.
inline std::string PursuitCrowdScene(const std::string& name, int agents, int perRow,
                                     int targetFrame, int endFrame) {
  std::string nodes = R"({"name": "t", "keys": [{"frame": 0}, {"frame": )" +
                      std::to_string(targetFrame) + R"(, "position": [900, 0, 0]}]})";
  std::string assign;
  for (int i = 0; i < agents; ++i) {
    const std::string n = "p" + std::to_string(i);
    nodes += ", {\"name\": \"" + n + "\", \"position\": [" + std::to_string(i % perRow * 5) + ", " +
             std::to_string(i / perRow * 5 - 60) +
             ", 0], \"agent\": {\"speedLimit\": 1.5, \"accelLimit\": 0.1}}";
    assign += std::string(i ? ", " : "") + "{\"agent\": \"" + n + "\", \"behavior\": \"h\"}";
  }
  return R"({"name": ")" + name + R"(", "frames": {"start": 0, "end": )" +
         std::to_string(endFrame) + R"(}, "nodes": [)" + nodes +
         R"(], "behaviors": [{"class": "PursuitBehavior", "name": "h", "params": {"target": "t"}}],
            "assign": [)" +
         assign + "]}";
}

}  // namespace test_support
