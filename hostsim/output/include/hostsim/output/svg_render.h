// The top view (XY) of a run as an SVG picture: every node's path, the
// agents at regular frames, the helpers the behaviors drew at the frames
// whose helpers were recorded, a scale bar and a legend.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "hostsim/sim/simulation.h"

namespace hostsim {

// A few frames spread over [start, end] at which to record helpers: `count` of them, inside the
// range and away from its ends where it is long enough.
std::vector<int> ChooseHelperFrames(int start, int end, int count = 4);

// A name as the picture writes it (the caller escapes it for markup): cut to kPictureNameChars
// characters, and, when it holds characters beyond ASCII, isolated so that the direction
// controls (U+202E) or right-to-left letters it may hold change nothing of the text around it.
constexpr std::size_t kPictureNameChars = 32;
std::string PictureName(const std::string& name);

struct SvgOptions {
  std::string title;                 // the scene's name
  std::vector<std::string> summary;  // short lines on the outcome, shown in the legend; names
                                     // in them as PictureName gives them
  // Frames drawn, within the run's: the whole run by default.
  int firstFrame = std::numeric_limits<int>::min(), lastFrame = std::numeric_limits<int>::max();
  int width = 1400, height = 940;
};

std::string RenderTopView(const Simulation& sim, const SvgOptions& options);

}  // namespace hostsim
