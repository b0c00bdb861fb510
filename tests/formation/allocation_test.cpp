// Drawing the formation allocates nothing: the shape lives in fixed module
// tables. Counted through the process's operator new, which the plug-in's
// allocations reach as well.
#include <dlfcn.h>

#include "formation_fixture.h"
#include "hostsim/core/viewport_recorder.h"

#define HOSTSIM_DEFINE_ALLOCATION_COUNTER
#include "hostsim/validate/alloc.h"

namespace formation_test {
namespace {

using AllocationTest = FormationTest;

TEST_F(AllocationTest, DrawingAndMeasuringAllocateNothing) {
  hostsim::HostNode* leader = Plain("Leader", At(P(1, 2, 3), P(10, 20, 30)));
  std::vector<SceneNode*> followers;
  std::vector<Matrix3> offsets;
  for (int i = 0; i < 8; ++i) {
    followers.push_back(Agent("F" + std::to_string(i)));
    offsets.push_back(TransMatrix(P(static_cast<float>(i), 0, 0)));
  }
  SetLeader(leader);
  SetFollowers(followers);
  SetOffsets(offsets);

  hostsim::RecordingViewport view;
  // The first draw builds the shape and gives the recorder its room.
  ASSERT_EQ(behavior->DrawHelpers(0, &view), 1);
  view.Clear();
  Box3 box;

  hostsim::validate::AllocationCounter& counter = hostsim::validate::Allocations();
  counter.count = 0;
  counter.enabled = true;
  const int drawn = behavior->DrawHelpers(kFrame, &view);
  behavior->GetHelpersBox(kFrame, 0, box);
  counter.enabled = false;

  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(view.ops.size(), 2u + 3u * followers.size());
  EXPECT_FALSE(box.IsEmpty());
  EXPECT_EQ(counter.count, 0);
}

// The plug-in's operator new resolves, like every module's, to the first
// definition in the process's global scope: these counting ones.
TEST(AllocationCounter, ReachesTheModules) {
  using Plain = void* (*)(std::size_t);
  using NoThrow = void* (*)(std::size_t, const std::nothrow_t&) noexcept;
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "_Znwm"),
            reinterpret_cast<void*>(static_cast<Plain>(&operator new)));
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "_ZnwmRKSt9nothrow_t"),
            reinterpret_cast<void*>(static_cast<NoThrow>(&operator new)));
}

}  // namespace
}  // namespace formation_test
