// The per-frame table of distances to place and to target, as CSV.
#include "hostsim/output/distances_csv.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hostsim/output/json_text.h"

namespace hostsim {

namespace {

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string q = "\"";
  for (char ch : text) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
  return q + "\"";
}

}  // namespace

void WriteDistancesCsv(const Simulation& sim, const ReportCollector& distances, int first, int last,
                       std::ostream& out) {
  out << "frame,agent,behavior,kind,distance\n";
  const std::vector<DistanceSeries>& series = distances.Series();
  std::vector<std::string> prefix;  // ",agent,behavior,kind," of each pair
  for (const DistanceSeries& s : series) {
    prefix.push_back("," + CsvField(sim.AgentName(s.agent)) + "," +
                     CsvField(sim.Behaviors()[s.behavior].name) +
                     (s.kind == DistanceSeries::kPlace ? ",place," : ",target,"));
  }
  first = std::max(first, distances.FirstMeasured());
  last = std::min(last, distances.LastMeasured());
  std::string line;
  for (int f = first; f <= last; ++f) {
    for (size_t s = 0; s < series.size(); ++s) {
      line = std::to_string(f);
      line += prefix[s];
      const float d = distances.Distance(f, static_cast<int>(s));
      if (!std::isnan(d)) AppendFloat(line, d);
      line += '\n';
      out << line;
    }
  }
}

}  // namespace hostsim
