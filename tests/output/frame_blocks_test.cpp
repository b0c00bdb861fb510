// A table written in blocks while the run goes on: every frame's rows once, in order, whatever
// the size of the ring the blocks go round in and however the frames come.
#include "hostsim/output/frame_blocks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

namespace {

// The rows of frames `from` to `to`, one a frame.
void Rows(int from, int to, std::string& out) {
  for (int f = from; f <= to; ++f) out += "frame " + std::to_string(f) + "\n";
}

std::string Expected(int first, int last) {
  std::string text = "head\n";
  Rows(first, last, text);
  return text;
}

struct RingCase {
  const char* what;
  int threads, per;
  std::size_t blockBytes;
  int first = 5, last = 304;
  bool allAtOnce = false;  // the frames made final in one go, not one at a time
};

class FrameBlocksRing : public testing::TestWithParam<RingCase> {};

TEST_P(FrameBlocksRing, WritesEveryFrameOnceInOrder) {
  const RingCase& c = GetParam();
  std::ostringstream out;
  hostsim::FrameBlocks blocks(out, c.threads);
  blocks.Start("head\n", c.first, c.per, Rows, c.blockBytes);
  // Frames made final one at a time, as a run's steps make them, or all at once.
  for (int f = c.allAtOnce ? c.last : c.first; f <= c.last; ++f) blocks.Ready(f);
  ASSERT_TRUE(blocks.Finish(c.last));
  EXPECT_EQ(out.str(), Expected(c.first, c.last));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FrameBlocksRing,
    testing::Values(
        RingCase{"size not known", 4, 1, 0},
        RingCase{"small blocks: twice the workers", 4, 3, 1024},
        RingCase{"a crowd's frames: two blocks in flight", 4, 1, hostsim::FrameBlocks::kRingBytes},
        RingCase{"blocks larger than the ring", 3, 1, hostsim::FrameBlocks::kRingBytes * 4},
        RingCase{"one worker", 1, 2, hostsim::FrameBlocks::kRingBytes},
        RingCase{"a last block cut short", 2, 4, hostsim::FrameBlocks::kRingBytes, 0, 9},
        RingCase{"every frame final at once", 4, 1, hostsim::FrameBlocks::kRingBytes, 5, 304,
                 true}),
    [](const testing::TestParamInfo<RingCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
