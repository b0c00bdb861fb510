// The table of positions: per frame and node, as CSV.
#include "hostsim/output/csv.h"

#include <algorithm>
#include <string>
#include <vector>

#include "hostsim/output/json_text.h"

namespace hostsim {

void WriteCsv(const Simulation& sim, std::ostream& out) {
  WriteCsv(sim, out, sim.StartFrame(), sim.EndFrame());
}

void WriteCsv(const Simulation& sim, std::ostream& out, int first, int last) {
  out << "frame,node,x,y,z,vx,vy,vz,speed\n";
  std::vector<std::string> names;
  for (const NodeTrack& track : sim.Tracks()) {
    std::string n = track.name;
    if (n.find_first_of(",\"\n") != std::string::npos) {
      std::string q = "\"";
      for (char ch : n) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      n = q + "\"";
    }
    names.push_back(n);
  }
  std::string line;
  last = std::min(last, sim.StartFrame() + sim.StepsDone() - 1);
  for (int f = std::max(first, sim.StartFrame()); f <= last; ++f) {
    for (size_t k = 0; k < sim.Tracks().size(); ++k) {
      const NodeTrack& track = sim.Tracks()[k];
      if (f > track.lastFrame) continue;
      line.clear();
      line += std::to_string(f);
      line += ',';
      line += names[k];
      const Point3 p = sim.TrackPosition(track, f);
      for (int c = 0; c < 3; ++c) {
        line += ',';
        AppendFloat(line, p[c]);
      }
      if (track.agent >= 0) {
        const Point3 v = sim.AgentVelocity(track.agent, f);
        for (int c = 0; c < 3; ++c) {
          line += ',';
          AppendFloat(line, v[c]);
        }
        line += ',';
        AppendFloat(line, Length(v));
      } else {
        line += ",,,,";
      }
      line += '\n';
      out << line;
    }
  }
}

}  // namespace hostsim
