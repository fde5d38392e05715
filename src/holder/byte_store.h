// The growable byte storage of a memory buffer. Growth goes through
// `realloc`, so a large buffer grows in place (the allocator remaps its
// pages) instead of being copied into fresh pages at every doubling, and
// bytes a write is about to cover are never zeroed first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "iobase/allocation.h"

namespace tessmar::holder {

class ByteStore {
 public:
  ByteStore() = default;
  explicit ByteStore(std::string_view bytes) {
    if (!bytes.empty() && !grow_to(bytes.size())) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  ByteStore(const ByteStore& other) : ByteStore(other.view()) {}
  ByteStore(ByteStore&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ByteStore& operator=(ByteStore other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  ~ByteStore() { std::free(data_); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::string_view view() const { return {data_, size_}; }

  /// Room for `capacity` bytes in all; the reason on failure, nothing changed.
  std::optional<std::string> try_reserve(std::uint64_t capacity) {
    if (capacity <= capacity_) return std::nullopt;
    if (std::optional<std::string> refused = refusal(capacity)) return refused;
    if (!grow_to(static_cast<std::size_t>(capacity))) return std::string(iobase::kAllocatorRefused);
    return std::nullopt;
  }
  /// Sets the length, with at least doubling growth; new bytes up to `zero_to`
  /// (at most the new length) read as zeros, the rest are the caller's to fill.
  std::optional<std::string> try_resize(std::uint64_t size, std::uint64_t zero_to) {
    if (size > capacity_) {
      if (std::optional<std::string> refused = refusal(size)) return refused;
      const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
      if (!grow_to(std::max<std::size_t>(static_cast<std::size_t>(size), doubled)) &&
          !grow_to(static_cast<std::size_t>(size))) {
        return std::string(iobase::kAllocatorRefused);
      }
    }
    if (zero_to > size_) std::memset(data_ + size_, 0, static_cast<std::size_t>(zero_to - size_));
    size_ = static_cast<std::size_t>(size);
    return std::nullopt;
  }
  void clear() { size_ = 0; }
  /// Gives the storage back.
  void release() { *this = ByteStore(); }

 private:
  static std::optional<std::string> refusal(std::uint64_t size) {
    if (size > iobase::kLargestAllocation) return std::string(iobase::kCapacityExceeded);
    if (size > iobase::kAddressSpaceLimit) return std::string(iobase::kAllocatorRefused);
    return std::nullopt;
  }
  bool grow_to(std::size_t capacity) {
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tessmar::holder
