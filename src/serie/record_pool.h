// The blocks the records of typed columns live in, reused per thread: a
// chunked import makes and frees one record a chunk, and the general heap
// answers a run of small blocks freed together slowly once larger requests
// have consolidated them.
#pragma once

#include <cstddef>
#include <new>

namespace tessmar::serie {

/// A block of at least `size` bytes, from this thread's kept blocks when one
/// of its size class is there, else from `operator new` (which may throw
/// `std::bad_alloc`).
void* take_record_block(std::size_t size);
/// Gives back a block `take_record_block(size)` answered, on any thread: kept
/// for reuse up to a bound per size class and thread, else deleted.
void give_record_block(void* block, std::size_t size) noexcept;

/// The allocator of shared records: single objects from the kept blocks,
/// arrays from `operator new`.
template <class T>
struct RecordAllocator {
  using value_type = T;

  RecordAllocator() = default;
  template <class U>
  RecordAllocator(const RecordAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n == 1) return static_cast<T*>(take_record_block(sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1) return give_record_block(p, sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  bool operator==(const RecordAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace tessmar::serie
