// The growable byte storage of a memory buffer. Bytes a write is about to
// cover are never zeroed first, and growth never copies a large store:
// small stores grow through `realloc`; from `BlockStorage::kMappedFrom` on a
// store is a mapping of whole huge pages, which the kernel moves to grow.
// Huge pages fault 512 times less often than plain ones on the first write,
// and keep the page walks of a large store's writes short. Readers may share
// the storage (`share`): shared storage is never written again, the next
// change moves the bytes to storage of their own first. Bytes made elsewhere
// may be adopted with their owner (`adopt`): they are held like shared
// storage, read in place and copied only by the next change.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "iobase/allocation.h"

namespace tessmar::holder {

/// Where a store's bytes live. Storage of fewer than `kMappedFrom` bytes
/// comes from `malloc`; larger storage is a mapping of whole huge pages. The
/// mapping one store gives back is kept for the next that grows out of small
/// storage (one for the process, of at most 32 MiB): its pages are in memory
/// already, where fresh ones fault and are cleared on the first write. A
/// store takes it only where it needs a 64th of it or more.
struct BlockStorage {
  static constexpr std::size_t kMappedFrom = std::size_t{2} << 20;
  /// Storage of at least `wanted` bytes in place of `data` (`allocated`
  /// bytes, null when none), holding its first `used` bytes, and its size in
  /// `grown`; `data` is given back. Null when none can be had, `data` kept.
  static char* grow(char* data, std::size_t allocated, std::size_t used, std::size_t wanted, std::size_t* grown);
  /// Gives back storage `grow` answered.
  static void release(char* data, std::size_t allocated);
};

class ByteStore {
 public:
  ByteStore() = default;
  explicit ByteStore(std::string_view bytes) {
    if (!bytes.empty() && !grow_to(bytes.size())) throw std::bad_alloc();
    if (!bytes.empty()) std::memcpy(data(), bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  ByteStore(const ByteStore& other) : ByteStore(other.view()) {}
  ByteStore(ByteStore&& other) noexcept
      : block_(std::move(other.block_)), size_(std::exchange(other.size_, 0)) {}
  ByteStore& operator=(ByteStore other) noexcept {
    std::swap(block_, other.block_);
    std::swap(size_, other.size_);
    return *this;
  }

  /// The bytes; writing through this pointer needs `try_own` first.
  char* data() { return block_ ? block_->data : nullptr; }
  const char* data() const { return block_ ? block_->data : nullptr; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return block_ ? block_->capacity : 0; }
  std::string_view view() const { return {data(), size_}; }

  /// An owner that keeps the bytes `view` answers now alive and unchanged
  /// while held (none when empty).
  std::shared_ptr<const void> share() const { return block_; }

  /// Makes the storage this store's alone, copying it when a reader holds
  /// it; the reason on failure, nothing changed.
  std::optional<std::string> try_own() {
    if (exclusive()) return std::nullopt;
    return move_to(capacity());
  }
  /// Room for `capacity` bytes in all; the reason on failure, nothing changed.
  std::optional<std::string> try_reserve(std::uint64_t capacity) {
    if (capacity <= this->capacity()) return try_own();
    if (std::optional<std::string> refused = refusal(capacity)) return refused;
    if (!exclusive()) return move_to(static_cast<std::size_t>(capacity));
    if (!grow_to(static_cast<std::size_t>(capacity))) return std::string(iobase::kAllocatorRefused);
    return std::nullopt;
  }
  /// Lengthens storage of this store's alone to `size` within its capacity,
  /// as `try_resize` does; false, nothing changed, where that needs more.
  bool extend_in_place(std::uint64_t size, std::uint64_t zero_to) {
    if (size > capacity() || !exclusive()) return false;
    if (zero_to > size_) std::memset(data() + size_, 0, static_cast<std::size_t>(zero_to - size_));
    size_ = static_cast<std::size_t>(size);
    return true;
  }
  /// Sets the length, with at least doubling growth; new bytes up to `zero_to`
  /// (at most the new length) read as zeros, the rest are the caller's to fill.
  std::optional<std::string> try_resize(std::uint64_t size, std::uint64_t zero_to) {
    const std::size_t held = capacity();
    if (size > held) {
      if (std::optional<std::string> refused = refusal(size)) return refused;
      const std::size_t doubled = held > SIZE_MAX / 2 ? SIZE_MAX : held * 2;
      const std::size_t wanted = std::max<std::size_t>(static_cast<std::size_t>(size), doubled);
      if (!exclusive()) {
        if (move_to(wanted).has_value() && move_to(static_cast<std::size_t>(size)).has_value()) {
          return std::string(iobase::kAllocatorRefused);
        }
      } else if (!grow_to(wanted) && !grow_to(static_cast<std::size_t>(size))) {
        return std::string(iobase::kAllocatorRefused);
      }
    } else if (std::optional<std::string> refused = try_own()) {
      return refused;
    }
    if (zero_to > size_) std::memset(data() + size_, 0, static_cast<std::size_t>(zero_to - size_));
    size_ = static_cast<std::size_t>(size);
    return std::nullopt;
  }
  /// Holds `bytes` in place of the content, kept alive by `owner`, which
  /// must keep them unchanged while held; nothing is copied. The reason on
  /// failure, nothing changed.
  std::optional<std::string> try_adopt(std::string_view bytes, std::shared_ptr<const void> owner) {
    if (bytes.empty()) {
      clear();
      return std::nullopt;
    }
    std::shared_ptr<Block> adopted;
    try {
      adopted = std::make_shared<Block>();
    } catch (const std::bad_alloc&) {
      return std::string(iobase::kAllocatorRefused);
    }
    // Never written through: a foreign block is never exclusive.
    adopted->data = const_cast<char*>(bytes.data());
    adopted->capacity = bytes.size();
    adopted->allocated = bytes.size();
    adopted->foreign = std::move(owner);
    block_ = std::move(adopted);
    size_ = bytes.size();
    return std::nullopt;
  }
  /// Empties the store; shared storage is left to its readers.
  void clear() {
    if (!exclusive()) block_.reset();
    size_ = 0;
  }
  /// Gives the storage back.
  void release() { *this = ByteStore(); }

 private:
  struct Block {
    char* data = nullptr;
    // The room the store answers: what it asked for, which the storage
    // (whole huge pages, or a kept mapping taken in) may exceed.
    std::size_t capacity = 0;
    std::size_t allocated = 0;
    Block() = default;
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block() {
      if (!foreign && data != nullptr) BlockStorage::release(data, allocated);
    }
    // The owner of adopted bytes; none for storage of this store's own.
    std::shared_ptr<const void> foreign;
  };

  static std::optional<std::string> refusal(std::uint64_t size) {
    if (size > iobase::kLargestAllocation) return std::string(iobase::kCapacityExceeded);
    if (size > iobase::kAddressSpaceLimit) return std::string(iobase::kAllocatorRefused);
    return std::nullopt;
  }
  // No reader holds the storage. A reader gives it up on any thread: the
  // fence orders its last reads before the writes that follow.
  bool exclusive() const {
    if (block_ && (block_.use_count() != 1 || block_->foreign)) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
  }
  // Grows storage of this store's alone, with no copy where it stays in
  // its kind of storage.
  bool grow_to(std::size_t capacity) {
    if (!block_) {
      Block* made = new (std::nothrow) Block();
      if (made == nullptr) return false;
      try {
        block_ = std::shared_ptr<Block>(made);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    if (capacity > block_->allocated) {
      std::size_t allocated = 0;
      char* grown = BlockStorage::grow(block_->data, block_->allocated, size_, capacity, &allocated);
      if (grown == nullptr) return false;
      block_->data = grown;
      block_->allocated = allocated;
    }
    block_->capacity = capacity;
    return true;
  }
  // Copies the bytes into fresh storage of `capacity` (at least the size);
  // the reason on failure, nothing changed.
  std::optional<std::string> move_to(std::size_t capacity) {
    ByteStore fresh;
    if (capacity > 0 && !fresh.grow_to(std::max(capacity, size_))) return std::string(iobase::kAllocatorRefused);
    if (size_ > 0) std::memcpy(fresh.data(), data(), size_);
    fresh.size_ = size_;
    *this = std::move(fresh);
    return std::nullopt;
  }

  std::shared_ptr<Block> block_;
  std::size_t size_ = 0;
};

}  // namespace tessmar::holder
