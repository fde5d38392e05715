// The one buffer kind the core grows in place: allocated from `memory_pool()`
// by the core itself, so no outside holder (an import, a pyarrow buffer) can
// see it change. Every other buffer is copied before it is written.
#pragma once

#include <arrow/buffer.h>

#include <cstdint>
#include <memory>

namespace tessmar {

/// A resizable buffer of the core's own, growing its capacity geometrically.
/// Sizes past int64 and failed allocations throw `std::bad_alloc`.
class GrowableBuffer final : public arrow::ResizableBuffer {
 public:
  ~GrowableBuffer() override;
  GrowableBuffer(const GrowableBuffer&) = delete;
  GrowableBuffer& operator=(const GrowableBuffer&) = delete;

  /// An empty buffer with room for at least capacity bytes.
  static std::shared_ptr<GrowableBuffer> with_capacity(std::int64_t capacity);
  /// A buffer of size bytes (contents unset) with room for at least capacity bytes.
  static std::shared_ptr<GrowableBuffer> with_size(std::int64_t size, std::int64_t capacity);
  /// A zeroed bitmap of bits bits.
  static std::shared_ptr<GrowableBuffer> with_bits(std::uint64_t bits);

  /// Makes room for at least capacity bytes, keeping the contents; grows to at
  /// least twice the old capacity so that appends stay amortised, or to the
  /// room asked for alone when the pool cannot give the grown size.
  void reserve_bytes(std::int64_t capacity);
  /// Sets the size, reserving first; the bytes past the old size are unset.
  void resize_bytes(std::int64_t size);

  arrow::Status Resize(const int64_t new_size, bool shrink_to_fit = true) override;
  arrow::Status Reserve(const int64_t new_capacity) override;

  /// The buffer as one of the core's own that it may write in place: of this
  /// kind, mutable, parentless, held by the caller's one reference alone.
  static GrowableBuffer* sole(const std::shared_ptr<arrow::Buffer>& buffer);

 private:
  GrowableBuffer();
  // Moves the contents into target bytes; false, with the buffer unchanged, when the pool refuses.
  bool grow_to(std::int64_t target);

  // The pool that allocated the bytes frees them, whatever `memory_pool()` answers by then.
  arrow::MemoryPool* pool_;
  std::uint8_t* bytes_ = nullptr;
};

/// Bytes needed for bits bits; throws `std::bad_alloc` past int64.
std::int64_t bitmap_bytes(std::uint64_t bits);

}  // namespace tessmar
