#include "arrow/pool.h"

#include <arrow/memory_pool.h>

namespace tessmar {

arrow::MemoryPool* memory_pool() {
  static arrow::MemoryPool* const pool = [] {
    arrow::MemoryPool* mimalloc = nullptr;
    if (arrow::mimalloc_memory_pool(&mimalloc).ok() && mimalloc != nullptr) return mimalloc;
    return arrow::default_memory_pool();
  }();
  return pool;
}

}  // namespace tessmar
