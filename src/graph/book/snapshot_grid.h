// The epoch-aligned snapshot grid of a book iterator: every whole multiple
// of the width from the first event onward, in checked 64-bit arithmetic.
// An overflow ends the grid for good.
#pragma once

#include <cstdint>
#include <optional>

namespace tessmar::graph::book {

/// The first whole multiple of `width` (positive) at or after `instant`;
/// none when it does not fit in 64 signed bits.
std::optional<std::int64_t> first_grid_point(std::int64_t instant, std::int64_t width);

/// The grid state: its width and the next point not yet taken.
class SnapshotGrid {
 public:
  /// No grid when `width` is absent; otherwise it must be positive.
  explicit SnapshotGrid(std::optional<std::int64_t> width = std::nullopt) : width_(width) {}

  std::optional<std::int64_t> width() const { return width_; }
  /// The next grid point not yet taken.
  std::optional<std::int64_t> next() const { return next_; }
  /// Whether an overflow has ended the grid.
  bool ended() const { return ended_; }

  /// Sets the next point to the first one at or after `instant` when it is
  /// absent and the grid has neither ended nor lacks a width.
  void arm(std::int64_t instant);
  /// Whether the next point is before `instant` (a snapshot is owed first).
  bool before(std::int64_t instant) const { return next_ && *next_ < instant; }
  /// Whether the next point is `instant`.
  bool due_at(std::int64_t instant) const { return next_ && *next_ == instant; }
  /// Moves on from the point `taken` by one width; an overflow ends the grid.
  void advance_from(std::int64_t taken);
  /// Skips every point before `instant`, landing on the first at or after
  /// it: points that would have recorded nothing.
  void skip_to(std::int64_t instant);

 private:
  std::optional<std::int64_t> width_;
  std::optional<std::int64_t> next_;
  bool ended_ = false;
};

}  // namespace tessmar::graph::book
