/*
 * Grows conversion output, first in memory the caller lends and, once that is too small, in a
 * malloc block that owned_ marks for freeing. reserve_more and grow choose a capacity, move_to
 * carries it out, and append writes at the tail and commits. Pointers from data() or tail() must
 * be fetched again after a call that can grow.
 */
#include "coding/byte_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace tessmar::coding {
namespace {

// The largest buffer a Python `bytes` or any pointer difference can span.
constexpr std::size_t kMaxCapacity = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());

}  // namespace

ByteBuffer::~ByteBuffer() {
  if (owned_) std::free(data_);
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      owned_(std::exchange(other.owned_, false)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    if (owned_) std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

// Both branches change the fields only after the allocation succeeds, so a throw leaves the
// written bytes and their owner as they were. A lent block is copied from, not freed.
void ByteBuffer::move_to(std::size_t capacity) {
  if (capacity > kMaxCapacity) throw std::bad_alloc();
  if (owned_) {
    // Large blocks grow in place or by remapping pages, not by copying.
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
  } else {
    auto* fresh = static_cast<char*>(std::malloc(capacity));
    if (fresh == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(fresh, data_, size_);
    data_ = fresh;
    owned_ = true;
  }
  capacity_ = capacity;
}

void ByteBuffer::reserve_more(std::size_t n) {
  if (n <= room()) return;
  // Comparing by subtraction keeps size_ + n from overflowing. With capacity 100 and 90 bytes
  // written, 20 more gives 200, while 150 more gives 240.
  if (n > kMaxCapacity - size_) throw std::bad_alloc();
  std::size_t want = size_ + n;
  // Grow geometrically so repeated small requests stay linear overall.
  if (capacity_ <= kMaxCapacity / 2 && want < 2 * capacity_) want = 2 * capacity_;
  move_to(want);
}

void ByteBuffer::grow() {
  constexpr std::size_t kFirst = 16 * 1024;
  if (capacity_ > kMaxCapacity / 2) {
    if (capacity_ == kMaxCapacity) throw std::bad_alloc();
    move_to(kMaxCapacity);
    return;
  }
  // Capacities below 8192 jump to 16384; from 8192 up they double.
  move_to(capacity_ < kFirst / 2 ? kFirst : 2 * capacity_);
}

void ByteBuffer::append(std::string_view bytes) {
  reserve_more(bytes.size());
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(tail(), bytes.data(), bytes.size());
  commit(bytes.size());
}

}  // namespace tessmar::coding
