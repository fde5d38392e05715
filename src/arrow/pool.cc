#include "arrow/pool.h"

#include <arrow/memory_pool.h>

#include <atomic>

namespace tessmar {

namespace {
std::atomic<arrow::MemoryPool*> g_override{nullptr};
}  // namespace

arrow::MemoryPool* memory_pool() {
  if (arrow::MemoryPool* chosen = g_override.load(std::memory_order_acquire)) return chosen;
  static arrow::MemoryPool* const pool = [] {
    arrow::MemoryPool* mimalloc = nullptr;
    if (arrow::mimalloc_memory_pool(&mimalloc).ok() && mimalloc != nullptr) return mimalloc;
    return arrow::default_memory_pool();
  }();
  return pool;
}

ScopedMemoryPool::ScopedMemoryPool(arrow::MemoryPool* pool)
    : previous_(g_override.exchange(pool, std::memory_order_acq_rel)) {}

ScopedMemoryPool::~ScopedMemoryPool() { g_override.store(previous_, std::memory_order_release); }

}  // namespace tessmar
