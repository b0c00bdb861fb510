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
};

class FrameBlocksRing : public testing::TestWithParam<RingCase> {};

TEST_P(FrameBlocksRing, WritesEveryFrameOnceInOrder) {
  const RingCase& c = GetParam();
  std::ostringstream out;
  hostsim::FrameBlocks blocks(out, c.threads);
  blocks.Start("head\n", 5, c.per, Rows, c.blockBytes);
  // Frames made final one at a time, as a run's steps make them.
  for (int f = 5; f <= 304; ++f) blocks.Ready(f);
  ASSERT_TRUE(blocks.Finish(304));
  EXPECT_EQ(out.str(), Expected(5, 304));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FrameBlocksRing,
                         testing::Values(RingCase{"size not known", 4, 1, 0},
                                         RingCase{"small blocks: twice the workers", 4, 3, 1024},
                                         RingCase{"a crowd's frames: two blocks in flight", 4, 1,
                                                  hostsim::FrameBlocks::kRingBytes},
                                         RingCase{"blocks larger than the ring", 3, 1,
                                                  hostsim::FrameBlocks::kRingBytes * 4},
                                         RingCase{"one worker", 1, 2,
                                                  hostsim::FrameBlocks::kRingBytes}),
                         [](const testing::TestParamInfo<RingCase>& info) {
                           std::string name;
                           for (const char* p = info.param.what; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

TEST(FrameBlocks, ATableEndedEarlyStopsAtItsLastFrame) {
  std::ostringstream out;
  hostsim::FrameBlocks blocks(out, 2);
  blocks.Start("head\n", 0, 4, Rows, hostsim::FrameBlocks::kRingBytes);
  for (int f = 0; f <= 9; ++f) blocks.Ready(f);
  ASSERT_TRUE(blocks.Finish(9));
  EXPECT_EQ(out.str(), Expected(0, 9));
}

}  // namespace
