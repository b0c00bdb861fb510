// Growable tables.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "tab.h"

namespace {

// Checks the growable table functions by their results, the header's capacity and the entries read
// back. The fixture owns one table through th, which starts null; calls that may create, move or
// free the block take the address of th, so it follows the block. Fill replaces the entries with
// known ints, and Content copies them out for comparison. Calls that size or fill a table return
// the resulting count, or -1 when they refuse.
std::vector<int> Content(TabHdr* th) {
  const int* e = static_cast<const int*>(TBEntries(th));
  return std::vector<int>(e, e + TBCount(th));
}

class TableTest : public ::testing::Test {
 protected:
  void TearDown() override { zfree(reinterpret_cast<void**>(&th)); }
  void Fill(std::vector<int> values) {
    ASSERT_EQ(TBCopy(&th, static_cast<int>(values.size()), values.data(), sizeof(int)),
              static_cast<int>(values.size()));
  }
  TabHdr* th = nullptr;
};

TEST_F(TableTest, NullTableIsEmpty) {
  EXPECT_EQ(TBCount(th), 0);
  EXPECT_EQ(TBEntries(th), nullptr);
  // Setting an empty count makes no block.
  EXPECT_EQ(TBSetCount(&th, 0, sizeof(int)), 0);
  EXPECT_EQ(th, nullptr);
  EXPECT_EQ(TBCopy(&th, 0, nullptr, sizeof(int)), 0);
  EXPECT_EQ(th, nullptr);
  Tab<int> tab;
  EXPECT_EQ(tab.Count(), 0);
}

TEST_F(TableTest, GrowsOneEntryAtATime) {
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(TBInsertAt(&th, TBCount(th), 1, &i, sizeof(int), 0), i + 1);
  }
  std::vector<int> content = Content(th);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(content[i], i);
  // Capacity is counted in entries, not bytes.
  EXPECT_GE(th->capacity, 1000);
}

TEST_F(TableTest, MakeSizeKeepsCountAndEntries) {
  Fill({1, 2, 3});
  EXPECT_EQ(TBMakeSize(&th, 100, sizeof(int)), 3);
  EXPECT_GE(th->capacity, 100);
  EXPECT_EQ(Content(th), (std::vector<int>{1, 2, 3}));
  int room = th->capacity;
  // Room for 1 is less than the 3 entries present: the call neither cuts the count nor gives room
  // back.
  EXPECT_EQ(TBMakeSize(&th, 1, sizeof(int)), 3);
  EXPECT_EQ(th->capacity, room);
}

TEST_F(TableTest, SetCountZeroFillsNewEntries) {
  Fill({7, 8, 9, 10, 11});
  EXPECT_EQ(TBSetCount(&th, 2, sizeof(int)), 2);
  // Slots 2 to 4 still held 9, 10 and 11 before the cut to 2, so growing has to clear reused slots
  // as well as fresh memory.
  EXPECT_EQ(TBSetCount(&th, 6, sizeof(int)), 6);
  EXPECT_EQ(Content(th), (std::vector<int>{7, 8, 0, 0, 0, 0}));
}

TEST_F(TableTest, InsertClampsIndex) {
  struct Case {
    const char* name;
    int at;
    std::vector<int> expected;
  } cases[] = {
      {"before the start", -5, {9, 9, 1, 2, 3}}, {"at the start", 0, {9, 9, 1, 2, 3}},
      {"in the middle", 1, {1, 9, 9, 2, 3}},     {"at the end", 3, {1, 2, 3, 9, 9}},
      {"past the end", 40, {1, 2, 3, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fill({1, 2, 3});
    int nines[] = {9, 9};
    // The index is clamped to 0 through the count: with 3 entries, -5 acts as 0 and 40 acts as 3.
    EXPECT_EQ(TBInsertAt(&th, c.at, 2, nines, sizeof(int), 4), 5);
    EXPECT_EQ(Content(th), c.expected);
  }
}

TEST_F(TableTest, InsertReservesExtraRoom) {
  int v = 1;
  TBInsertAt(&th, 0, 1, &v, sizeof(int), 10);
  // One entry plus 10 extra needs room for 11.
  EXPECT_GE(th->capacity, 11);
}

TEST_F(TableTest, CopyMakesExactlyTheEntries) {
  Fill({1, 2, 3, 4, 5, 6});
  int two[] = {40, 50};
  EXPECT_EQ(TBCopy(&th, 2, two, sizeof(int)), 2);
  EXPECT_EQ(Content(th), (std::vector<int>{40, 50}));
  EXPECT_EQ(TBCopy(&th, 0, nullptr, sizeof(int)), 0);
  EXPECT_EQ(TBCount(th), 0);
}

TEST_F(TableTest, EntriesTakenFromTheTableItself) {
  Fill({1, 2, 3, 4});
  ASSERT_EQ(TBMakeSize(&th, 4, sizeof(int)), 4);
  // The table must move to grow; the source lies inside it.
  int* own = static_cast<int*>(TBEntries(th));
  // Inserting at 0 also shifts the old entries up by 4, so the source has to survive both the move
  // and the shift.
  EXPECT_EQ(TBInsertAt(&th, 0, 4, own, sizeof(int), 0), 8);
  EXPECT_EQ(Content(th), (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 4}));
  // The insert may have moved the block, so the old pointer cannot be used again.
  own = static_cast<int*>(TBEntries(th));
  // The source is entries 2 to 4 and the target 0 to 2, so they overlap at entry 2.
  EXPECT_EQ(TBCopy(&th, 3, own + 2, sizeof(int)), 3);
  EXPECT_EQ(Content(th), (std::vector<int>{3, 4, 1}));
}

TEST_F(TableTest, RefusesBadSizesAndLeavesTheTable) {
  Fill({1, 2, 3});
  TabHdr* before = th;
  int room = th->capacity;
  // The only source is this one int, so the oversized requests must be refused before anything is
  // read from it.
  int v = 5;
  struct Case {
    const char* name;
    // The calls run while the array is initialized, in the order listed, all on the same table;
    // the loop only compares the stored results.
    int result;
  } cases[] = {
      {"negative count", TBSetCount(&th, -1, sizeof(int))},
      {"negative size", TBMakeSize(&th, -4, sizeof(int))},
      {"negative insert", TBInsertAt(&th, 0, -2, &v, sizeof(int), 0)},
      {"negative copy", TBCopy(&th, -3, &v, sizeof(int))},
      {"zero element size", TBSetCount(&th, 4, 0)},
      {"count times size overflows", TBSetCount(&th, INT_MAX / 2, 16)},
      {"room times size overflows", TBMakeSize(&th, INT_MAX, sizeof(int))},
      {"count plus insert overflows", TBInsertAt(&th, 0, INT_MAX, &v, 1, 0)},
      {"copy too large", TBCopy(&th, INT_MAX, &v, sizeof(int))},
      {"insert from nothing", TBInsertAt(&th, 0, 1, nullptr, sizeof(int), 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, -1);
  }
  EXPECT_EQ(th, before);
  EXPECT_EQ(th->capacity, room);
  EXPECT_EQ(Content(th), (std::vector<int>{1, 2, 3}));
}

TEST_F(TableTest, ZfreeFreesAndNulls) {
  Fill({1});
  zfree(reinterpret_cast<void**>(&th));
  EXPECT_EQ(th, nullptr);
  zfree(reinterpret_cast<void**>(&th));  // twice is harmless
  zfree(nullptr);
}

TEST(TypedTab, AppendInsertAndCount) {
  Tab<double> tab;
  double a[] = {1.5, 2.5};
  EXPECT_EQ(tab.Append(2, a), 2);
  double b = 0.5;
  EXPECT_EQ(tab.Insert(0, 1, &b), 3);
  EXPECT_EQ(tab.Count(), 3);
  EXPECT_EQ(tab[0], 0.5);
  EXPECT_EQ(tab[2], 2.5);
  EXPECT_EQ(tab.SetCount(1), 1);
  EXPECT_EQ(tab[0], 0.5);
}

}  // namespace
