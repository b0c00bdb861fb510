// The top view (XY) of a run as an SVG picture: every node's path, the
// agents at regular frames, the helpers the behaviors drew at the frames
// whose helpers were recorded, a scale bar and a legend.
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// A few frames spread over [start, end] at which to record helpers: `count` of them, inside the
// range and away from its ends where it is long enough.
std::vector<int> ChooseHelperFrames(int start, int end, int count = 4);

struct SvgOptions {
  std::string title;                 // the scene's name
  std::vector<std::string> summary;  // short lines on the outcome, shown in the legend
  // Frames drawn, within the run's: the whole run by default.
  int firstFrame = std::numeric_limits<int>::min(), lastFrame = std::numeric_limits<int>::max();
  int width = 1400, height = 940;
};

std::string RenderTopView(const Simulation& sim, const SvgOptions& options);

}  // namespace hostsim
