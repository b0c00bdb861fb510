// The trace: one JSON object a line for every tracking update and steering call.
#include "hostsim/output/trace.h"

#include <string>

#include "json_text.h"

namespace hostsim {

// Builds the whole record in line_, which AfterSteering also uses, so the two must not run at the
// same time on one writer. The index behavior goes unchecked into sim.Behaviors() and must be in
// range.
void TraceWriter::AfterTracking(const Simulation& sim, int frame, int behavior) {
  const SimBehavior& b = sim.Behaviors()[behavior];
  const TrackingSnapshot s = ReadTracking(b.behavior);
  // Node lookups take ticks, not frames, so the node and its matrix below are both read at this
  // one time.
  const TimeValue t = frame * GetTicksPerFrame();
  std::string& o = line_;
  o.clear();
  o += "{\"frame\":";
  o += std::to_string(frame);
  o += ",\"behavior\":";
  AppendString(o, b.name);
  o += ",\"trackPos\":";
  AppendPoint(o, s.trackPos);
  o += ",\"trackDir\":";
  AppendPoint(o, s.trackDir);
  o += ",\"trackSpeed\":";
  AppendFloat(o, s.trackSpeed);
  o += ",\"trackTime\":";
  // A record that was never tracked has no time to show.
  if (s.trackTime == TIME_NegInfinity)
    o += "null";
  else
    o += std::to_string(s.trackTime);
  // With no followed node the "transform" key is left out altogether, unlike trackTime, which
  // stays as null.
  if (SceneNode* node = FollowedNode(b, t)) {
    const Matrix3 m = sim.TransformAt(node, t);
    o += ",\"transform\":[";
    // A Matrix3 has four rows: three for the axes, then the translation.
    for (int r = 0; r < 4; ++r) {
      if (r) o += ',';
      AppendPoint(o, m.GetRow(r));
    }
    o += ']';
  }
  o += "}\n";
  out_ << o;
}

void TraceWriter::AfterSteering(const Simulation& sim, const SteeringCall& c) {
  std::string& o = line_;
  o.clear();
  o += "{\"frame\":";
  o += std::to_string(c.frame);
  o += ",\"tick\":";
  o += std::to_string(c.tick);
  o += ",\"agent\":";
  AppendString(o, sim.AgentName(c.agent));
  o += ",\"behavior\":";
  AppendString(o, sim.Behaviors()[c.behavior].name);
  o += ",\"weight\":";
  AppendFloat(o, c.weight);
  o += ",\"display\":";
  o += std::to_string(c.display);
  o += ",\"result\":";
  o += std::to_string(c.result);
  o += ",\"inputs\":{\"position\":";
  AppendPoint(o, c.inputs.position);
  o += ",\"velocity\":";
  AppendPoint(o, c.inputs.velocity);
  o += ",\"speed\":";
  AppendFloat(o, c.inputs.speed);
  o += ",\"speedLimit\":";
  AppendFloat(o, c.inputs.speedLimit);
  o += ",\"accelLimit\":";
  AppendFloat(o, c.inputs.accelLimit);
  o += "},\"request\":{";
  bool first = true;
  // Which request fields appear depends on the result, so the comma goes before each name except
  // the first one written.
  auto field = [&](const char* name) {
    if (!first) o += ',';
    first = false;
    o += '"';
    o += name;
    o += "\":";
  };
  // The bits are tested independently: force and speed together give "force", "speed" and
  // "goalSpeed", while none of the three leaves an empty request object.
  if (c.result & STEER_FORCE) {
    field("force");
    AppendPoint(o, c.request.force);
  }
  if (c.result & STEER_GOAL) {
    field("goal");
    AppendPoint(o, c.request.goal);
  }
  if (c.result & STEER_SPEED) {
    field("speed");
    AppendFloat(o, c.request.speed);
    field("goalSpeed");
    AppendFloat(o, c.request.goalSpeed);
  }
  // Closes the request, then the record.
  o += "}}\n";
  out_ << o;
}

}  // namespace hostsim
