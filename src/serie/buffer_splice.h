// The splice of a byte buffer in two steps, for the fixed-width values,
// views, offsets and value bytes of the flat layouts.
#pragma once

#include <cstdint>
#include <memory>

namespace arrow {
class Buffer;
}  // namespace arrow

namespace tessmar::serie {

/// Replaces bytes start to end - 1 of a window of old_size bytes by n new
/// bytes. The constructor makes every allocation (room in an own buffer, or a
/// new buffer already holding the kept bytes); `gap` and `finish` write without
/// allocating, so a column can prepare all its buffers before it changes any.
class ByteSplice {
 public:
  /// `reuse`: the caller holds the buffer's one holder exclusively, so an own
  /// buffer whose window starts at byte 0 may grow in place. Throws `std::bad_alloc`.
  ByteSplice(const std::shared_ptr<::arrow::Buffer>& old, std::uint64_t old_offset, std::uint64_t old_size,
             std::uint64_t start, std::uint64_t end, std::uint64_t n, bool reuse);
  ByteSplice(const ByteSplice&) = delete;
  ByteSplice& operator=(const ByteSplice&) = delete;

  /// The byte count after the splice.
  std::uint64_t new_size() const { return new_size_; }
  /// Whether the old buffer is written in place.
  bool in_place() const { return in_place_; }
  /// The n bytes to fill, at byte start of the result; the kept suffix has
  /// already moved behind them.
  std::uint8_t* gap();
  /// The spliced buffer (its window starts at byte 0). Call once, after the gap is filled.
  std::shared_ptr<::arrow::Buffer> finish();
  /// Fills the gap from bytes and finishes.
  std::shared_ptr<::arrow::Buffer> commit(const std::uint8_t* bytes);

 private:
  std::shared_ptr<::arrow::Buffer> target_;
  std::uint64_t start_;
  std::uint64_t end_;
  std::uint64_t n_;
  std::uint64_t old_size_;
  std::uint64_t new_size_;
  bool in_place_ = false;
  bool moved_ = false;
};

}  // namespace tessmar::serie
