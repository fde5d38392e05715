/*
 * Rounds instants up to multiples of the width and steps between them, leaving the next point
 * empty once a sum overflows.
 */
#include "graph/book/snapshot_grid.h"

namespace tessmar::graph::book {

std::optional<std::int64_t> first_grid_point(std::int64_t instant, std::int64_t width) {
  if (width <= 0) return std::nullopt;
  // The remainder takes the dividend's sign: -11 % 10 is -1, raised to 9, giving -11 + 1 = -10.
  std::int64_t r = instant % width;
  if (r < 0) r += width;
  if (r == 0) return instant;
  std::int64_t point = 0;
  if (__builtin_add_overflow(instant, width - r, &point)) return std::nullopt;
  return point;
}

void SnapshotGrid::arm(std::int64_t instant) {
  if (next_ || ended_ || !width_) return;
  next_ = first_grid_point(instant, *width_);
  if (!next_) ended_ = true;
}

void SnapshotGrid::advance_from(std::int64_t taken) {
  next_.reset();
  if (!width_ || ended_) return;
  std::int64_t point = 0;
  if (__builtin_add_overflow(taken, *width_, &point)) {
    ended_ = true;
    return;
  }
  next_ = point;
}

void SnapshotGrid::skip_to(std::int64_t instant) {
  // Getting past this needs a next point, which is set only when a width is held.
  if (!before(instant)) return;
  next_ = first_grid_point(instant, *width_);
  if (!next_) ended_ = true;
}

}  // namespace tessmar::graph::book
