// For tests: Arrow's CPU pool held at a chosen capacity, so a test runs the
// side-by-side roads at a known width, or the serial road at one thread.
#pragma once

#include <arrow/util/thread_pool.h>

namespace tessmar::parallel {

/// Holds Arrow's CPU pool at `threads` while it lives, then restores it.
class PoolCapacity {
 public:
  explicit PoolCapacity(int threads) : previous_(arrow::GetCpuThreadPoolCapacity()) {
    static_cast<void>(arrow::SetCpuThreadPoolCapacity(threads));
  }
  ~PoolCapacity() { static_cast<void>(arrow::SetCpuThreadPoolCapacity(previous_)); }
  PoolCapacity(const PoolCapacity&) = delete;
  PoolCapacity& operator=(const PoolCapacity&) = delete;

 private:
  int previous_;
};

}  // namespace tessmar::parallel
