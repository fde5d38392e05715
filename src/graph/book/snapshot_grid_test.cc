/*
 * Checks the rounding function against a table, then drives grids through arming, advancing and
 * skipping, including near the 64-bit limit. The calls on one grid build on each other, so their
 * order matters. A grid without a width shows that an empty next point does not by itself mean the
 * grid has ended.
 */
#include "graph/book/snapshot_grid.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessmar::graph::book {
namespace {

constexpr std::int64_t kGridMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kGridMin = std::numeric_limits<std::int64_t>::min();

TEST(SnapshotGridTest, FirstPointAtOrAfter) {
  struct Case {
    std::int64_t instant, width;
    std::optional<std::int64_t> point;
  };
  // For width kGridMax, kGridMin leaves remainder -1, raised to kGridMax - 1, so the point is one
  // above kGridMin: -kGridMax.
  const Case cases[] = {
      {1'500'000, 1'000'000, 2'000'000},
      {2'000'000, 1'000'000, 2'000'000},
      {500'000, 1'000'000, 1'000'000},
      {-1, 10, 0},
      {-10, 10, -10},
      {-11, 10, -10},
      {0, 1, 0},
      {kGridMin, 10, kGridMin + 8},  // kGridMin = ...808, so kGridMin % 10 = -8
      {kGridMin, kGridMax, -kGridMax},
      {kGridMax, 1, kGridMax},
      {kGridMax - 5, 10, std::nullopt},  // the next multiple is past the range
      {kGridMax, kGridMax, kGridMax},
      {1, kGridMax, kGridMax},
      {kGridMax - 1, kGridMax, kGridMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_grid_point(c.instant, c.width), c.point) << c.instant << " width " << c.width;
  }
}

TEST(SnapshotGridTest, WalksPointsAndEndsOnOverflow) {
  SnapshotGrid grid(1'000'000);
  grid.arm(500'000);
  ASSERT_EQ(grid.next(), 1'000'000);
  grid.arm(7'000'000);  // armed already: nothing moves
  EXPECT_EQ(grid.next(), 1'000'000);
  EXPECT_TRUE(grid.before(3'500'000));
  EXPECT_FALSE(grid.due_at(3'500'000));
  grid.advance_from(1'000'000);
  EXPECT_EQ(grid.next(), 2'000'000);
  EXPECT_TRUE(grid.due_at(2'000'000));
  EXPECT_FALSE(grid.before(2'000'000));

  SnapshotGrid near_end(10);
  // kGridMax ends in 807, so this instant ends in 797 and rounds up to 800, the last multiple of
  // 10 in range.
  near_end.arm(kGridMax - 10);
  ASSERT_EQ(near_end.next(), kGridMax - 7);
  near_end.advance_from(kGridMax - 7);
  EXPECT_FALSE(near_end.next().has_value());
  EXPECT_TRUE(near_end.ended());
  // Once ended, no later instant re-arms it, not even an exact multiple.
  near_end.arm(kGridMax - 7);
  EXPECT_FALSE(near_end.next().has_value());

  SnapshotGrid first_overflows(10);
  // Ends in 802: the next multiple is 8 away with only 5 left, so arming alone ends the grid.
  first_overflows.arm(kGridMax - 5);
  EXPECT_FALSE(first_overflows.next().has_value());
  EXPECT_TRUE(first_overflows.ended());

  SnapshotGrid none;
  none.arm(0);
  EXPECT_FALSE(none.next().has_value());
  EXPECT_FALSE(none.ended());
}

TEST(SnapshotGridTest, SkipLandsOnFirstPointAtOrAfter) {
  SnapshotGrid grid(1);
  grid.arm(0);
  // Reached by one remainder, not by a trillion single steps.
  grid.skip_to(1'000'000'000'000);
  EXPECT_EQ(grid.next(), 1'000'000'000'000);

  SnapshotGrid coarse(1'000'000);
  coarse.arm(500'000);
  // Passes over 2'000'000 and 3'000'000 in one move.
  coarse.skip_to(3'500'000);
  EXPECT_EQ(coarse.next(), 4'000'000);
  coarse.skip_to(2'000'000);  // nothing owed before an earlier instant
  EXPECT_EQ(coarse.next(), 4'000'000);
}

}  // namespace
}  // namespace tessmar::graph::book
