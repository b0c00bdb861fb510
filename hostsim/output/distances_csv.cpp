// The per-frame table of distances to place and to target, as CSV.
#include "hostsim/output/distances_csv.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hostsim/output/csv.h"
#include "hostsim/output/frame_blocks.h"
#include "json_text.h"

namespace hostsim {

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
  if (last < first) return;

  // A crowd's table runs to hundreds of megabytes: blocks of frames are formatted on a few
  // threads at once, and written in order as they are done.
  const std::size_t perFrame = series.size() * 40 + 1;
  auto format = [&](int from, int to, std::string& block) {
    // Not thread_local: a thread's first use of one with a destructor allocates, and glibc
    // aborts when that finds no memory.
    std::vector<float> row(series.size());
    for (int f = from; f <= to; ++f) {
      const std::string frame = std::to_string(f);
      distances.ReadDistances(f, 0, static_cast<int>(row.size()), row.data());
      for (size_t s = 0; s < series.size(); ++s) {
        block += frame;
        block += prefix[s];
        // Empty where nothing was measured, and where the distance overflowed: a CSV field has
        // no word for infinity that every reader takes.
        const float d = row[s];
        if (std::isfinite(d)) AppendFloat(block, d);
        block += '\n';
      }
    }
  };
  FrameBlocks blocks(out, FrameBlocks::DefaultThreads());
  const int per = FrameBlocks::FramesPerBlock(perFrame);
  blocks.Start(std::string(), first, per, format, perFrame * per);
  blocks.Finish(last);
}

}  // namespace hostsim
