#include "arrow/pool.h"

#include <arrow/memory_pool.h>
#include <arrow/status.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessmar {

namespace {
std::atomic<arrow::MemoryPool*> g_override{nullptr};
thread_local bool t_retained = false;

arrow::MemoryPool* base_pool() {
  static arrow::MemoryPool* const pool = [] {
    arrow::MemoryPool* mimalloc = nullptr;
    if (arrow::mimalloc_memory_pool(&mimalloc).ok() && mimalloc != nullptr) return mimalloc;
    return arrow::default_memory_pool();
  }();
  return pool;
}

// Blocks below this size are left to the allocator, whose own caches serve
// them well; above it the allocator hands freed memory back to the system
// within milliseconds and every reuse faults the pages in again.
constexpr std::int64_t kRetainFrom = 64 * 1024;
// The most freed bytes kept at once; blocks freed beyond it go back.
constexpr std::int64_t kRetainLimit = std::int64_t{1024} << 20;

// The capacity a block of `size` bytes (at least kRetainFrom) is allocated
// with: `size` rounded up to one of eight steps per power of two, so blocks
// of nearby sizes share a class (at most 1/8 wasted) and a block grown
// within its class stays where it is.
std::int64_t size_class(std::int64_t size) {
  const auto bits = static_cast<std::uint64_t>(size);
  const int shift = std::bit_width(bits) - 4;
  const std::uint64_t step = std::uint64_t{1} << shift;
  return static_cast<std::int64_t>((bits + step - 1) & ~(step - 1));
}

// Forwards to the base pool; a block of at least kRetainFrom bytes with the
// default alignment is allocated with its class capacity and, while a
// scope lives, kept on free. An allocation takes the smallest kept block of
// its class up to twice its class: the encoders of one column need other
// sizes than those of the column before, and the freed blocks of one serve
// the next rather than each asking the system for fresh pages.
class RetainingPool final : public arrow::MemoryPool {
 public:
  explicit RetainingPool(arrow::MemoryPool* base) : base_(base) {}

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (!retained(size, alignment)) return base_->Allocate(size, alignment, out);
    const std::int64_t wanted = size_class(size);
    {
      std::lock_guard lock(mutex_);
      const auto kept = kept_.lower_bound(wanted);
      if (kept != kept_.end() && kept->first <= 2 * wanted) {
        const std::int64_t capacity = kept->first;
        *out = kept->second;
        kept_.erase(kept);
        kept_bytes_ -= capacity;
        capacities_[*out] = capacity;
        counted(capacity);
        return arrow::Status::OK();
      }
    }
    ARROW_RETURN_NOT_OK(base_->Allocate(wanted, alignment, out));
    std::lock_guard lock(mutex_);
    capacities_[*out] = wanted;
    counted(wanted);
    return arrow::Status::OK();
  }

  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    const bool was = retained(old_size, alignment);
    const bool will = retained(new_size, alignment);
    if (!was && !will) return base_->Reallocate(old_size, new_size, alignment, ptr);
    if (was && will) {
      // A block that holds the new size and is not more than twice its class
      // stays where it is.
      const std::int64_t wanted = size_class(new_size);
      std::lock_guard lock(mutex_);
      const std::int64_t capacity = capacity_locked(*ptr, old_size);
      if (wanted <= capacity && capacity <= 2 * wanted) return arrow::Status::OK();
    }
    uint8_t* moved = nullptr;
    ARROW_RETURN_NOT_OK(Allocate(new_size, alignment, &moved));
    std::memcpy(moved, *ptr, static_cast<std::size_t>(std::min(old_size, new_size)));
    Free(*ptr, old_size, alignment);
    *ptr = moved;
    return arrow::Status::OK();
  }

  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    if (!retained(size, alignment)) {
      base_->Free(buffer, size, alignment);
      return;
    }
    std::int64_t capacity = 0;
    {
      std::lock_guard lock(mutex_);
      capacity = capacity_locked(buffer, size);
      capacities_.erase(buffer);
      allocated_ -= capacity;
      if (scopes_ > 0 && kept_bytes_ + capacity <= kRetainLimit) {
        kept_.emplace(capacity, buffer);
        kept_bytes_ += capacity;
        return;
      }
    }
    base_->Free(buffer, capacity, alignment);
  }

  void ReleaseUnused() override { base_->ReleaseUnused(); }
  int64_t bytes_allocated() const override {
    std::lock_guard lock(mutex_);
    return allocated_;
  }
  int64_t max_memory() const override {
    std::lock_guard lock(mutex_);
    return max_;
  }
  int64_t total_bytes_allocated() const override {
    std::lock_guard lock(mutex_);
    return total_;
  }
  int64_t num_allocations() const override {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::string backend_name() const override { return base_->backend_name(); }

  void enter() {
    std::lock_guard lock(mutex_);
    ++scopes_;
  }

  // The last scope gone, the kept blocks go back to the base pool.
  void leave() {
    std::multimap<std::int64_t, uint8_t*> released;
    {
      std::lock_guard lock(mutex_);
      if (--scopes_ > 0) return;
      released.swap(kept_);
      kept_bytes_ = 0;
    }
    for (const auto& [capacity, block] : released) base_->Free(block, capacity, arrow::kDefaultBufferAlignment);
  }

 private:
  static bool retained(int64_t size, int64_t alignment) {
    return size >= kRetainFrom && alignment == arrow::kDefaultBufferAlignment;
  }

  // The capacity a block was handed out with; its size's class for a block
  // this pool did not record (none is expected).
  std::int64_t capacity_locked(uint8_t* block, std::int64_t size) const {
    const auto found = capacities_.find(block);
    return found != capacities_.end() ? found->second : size_class(size);
  }

  void counted(std::int64_t capacity) {
    allocated_ += capacity;
    total_ += capacity;
    ++count_;
    max_ = std::max(max_, allocated_);
  }

  arrow::MemoryPool* const base_;
  mutable std::mutex mutex_;
  // Kept blocks by capacity; blocks handed out with their capacities.
  std::multimap<std::int64_t, uint8_t*> kept_;
  std::unordered_map<uint8_t*, std::int64_t> capacities_;
  std::int64_t kept_bytes_ = 0;
  std::int64_t scopes_ = 0;
  std::int64_t allocated_ = 0;
  std::int64_t max_ = 0;
  std::int64_t total_ = 0;
  std::int64_t count_ = 0;
};

// Never destroyed: buffers allocated from it may outlive every scope, and
// static destruction must not free the pool under them.
RetainingPool& retaining_pool() {
  static RetainingPool* const pool = new RetainingPool(base_pool());
  return *pool;
}

}  // namespace

arrow::MemoryPool* memory_pool() {
  if (arrow::MemoryPool* chosen = g_override.load(std::memory_order_acquire)) return chosen;
  if (t_retained) return &retaining_pool();
  return base_pool();
}

RetainedMemoryScope::RetainedMemoryScope() : previous_(std::exchange(t_retained, true)) { retaining_pool().enter(); }

RetainedMemoryScope::~RetainedMemoryScope() {
  retaining_pool().leave();
  t_retained = previous_;
}

ScopedMemoryPool::ScopedMemoryPool(arrow::MemoryPool* pool)
    : previous_(g_override.exchange(pool, std::memory_order_acq_rel)) {}

ScopedMemoryPool::~ScopedMemoryPool() { g_override.store(previous_, std::memory_order_release); }

}  // namespace tessmar
