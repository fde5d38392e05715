// A memory pool for tests: counts what passes through it and fails the
// allocation of a chosen number, so callers can check their failure paths.
#pragma once

#include <arrow/memory_pool.h>
#include <arrow/status.h>

#include <cstdint>
#include <string>

#include "arrow/pool.h"

namespace tessmar {

/// Forwards to Arrow's system pool; counts allocations and bytes requested,
/// and fails `failures` allocations in a row from the one numbered `fail_at`
/// (1-based, 0 never).
class TestingPool final : public arrow::MemoryPool {
 public:
  std::int64_t fail_at = 0;
  std::int64_t failures = 1;
  std::int64_t calls = 0;
  std::int64_t requested = 0;

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (fails()) return arrow::Status::OutOfMemory("injected failure");
    requested += size;
    return base_->Allocate(size, alignment, out);
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment, uint8_t** ptr) override {
    if (fails()) return arrow::Status::OutOfMemory("injected failure");
    if (new_size > old_size) requested += new_size - old_size;
    return base_->Reallocate(old_size, new_size, alignment, ptr);
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override { base_->Free(buffer, size, alignment); }
  int64_t bytes_allocated() const override { return base_->bytes_allocated(); }
  int64_t total_bytes_allocated() const override { return base_->total_bytes_allocated(); }
  int64_t num_allocations() const override { return base_->num_allocations(); }
  std::string backend_name() const override { return "testing"; }

 private:
  bool fails() {
    ++calls;
    return fail_at != 0 && calls >= fail_at && calls < fail_at + failures;
  }

  arrow::MemoryPool* base_ = arrow::system_memory_pool();
};

}  // namespace tessmar
