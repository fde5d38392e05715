// The memory pool of every Arrow buffer the core builds.
#pragma once

namespace arrow {
class MemoryPool;
}  // namespace arrow

namespace tessmar {

/// Arrow's mimalloc pool (the allocator of the native code), or Arrow's
/// default pool when this Arrow build has no mimalloc. The extension never
/// overrides `operator new` or `malloc`: objects cross into libarrow, and
/// mixing allocators across that boundary would free memory in the wrong heap.
arrow::MemoryPool* memory_pool();

/// Routes `memory_pool()` to another pool while it lives (tests count or fail
/// allocations through it). Not for concurrent use with other overrides.
class ScopedMemoryPool {
 public:
  explicit ScopedMemoryPool(arrow::MemoryPool* pool);
  ~ScopedMemoryPool();
  ScopedMemoryPool(const ScopedMemoryPool&) = delete;
  ScopedMemoryPool& operator=(const ScopedMemoryPool&) = delete;

 private:
  arrow::MemoryPool* previous_;
};

}  // namespace tessmar
