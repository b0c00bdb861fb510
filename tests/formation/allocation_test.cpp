// Drawing the formation allocates nothing: the shape lives in fixed module
// tables. Counted through the process's operator new, which the plug-in's
// allocations reach as well.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "formation_fixture.h"
#include "hostsim/viewport_recorder.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* Allocate(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return std::malloc(n ? n : 1);
}

}  // namespace

// Kept out of line so that the compiler does not pair the free() inside with
// the new-expression of a caller.
void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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

  allocations = 0;
  counting = true;
  const int drawn = behavior->DrawHelpers(kFrame, &view);
  behavior->GetHelpersBox(kFrame, 0, box);
  counting = false;

  EXPECT_EQ(drawn, 1);
  EXPECT_EQ(view.ops.size(), 2u + 3u * followers.size());
  EXPECT_FALSE(box.IsEmpty());
  EXPECT_EQ(allocations.load(), 0);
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
