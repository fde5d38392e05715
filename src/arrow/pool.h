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

/// While one lives on a thread, `memory_pool()` answers there a pool that
/// keeps the large blocks freed to it (from any thread) and hands them out
/// again for allocations of their size class, until the last such scope of
/// the process ends and they go back to the allocator. Work that frees and
/// allocates blocks of the same sizes over and over (the partitions of one
/// write) keeps its pages mapped instead of faulting them in again. Scopes
/// nest; under a `ScopedMemoryPool` the override is answered as before.
class RetainedMemoryScope {
 public:
  RetainedMemoryScope();
  ~RetainedMemoryScope();
  RetainedMemoryScope(const RetainedMemoryScope&) = delete;
  RetainedMemoryScope& operator=(const RetainedMemoryScope&) = delete;

 private:
  bool previous_;
};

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
