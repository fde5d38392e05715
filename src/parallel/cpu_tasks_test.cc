#include "parallel/cpu_tasks.h"

#include <arrow/util/future.h>
#include <arrow/util/thread_pool.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "parallel/testing_capacity.h"

namespace tessmar::parallel {
namespace {

TEST(CpuTasksTest, EveryTaskRunsOnceAtAnyCapacity) {
  for (const int threads : {1, 2, 4, 16}) {
    const PoolCapacity capacity(threads);
    EXPECT_EQ(cpu_task_threads(), static_cast<std::size_t>(threads));
    for (const std::size_t count : {0, 1, 3, 200}) {
      std::vector<std::atomic<int>> runs(count);
      run_cpu_tasks(count, [&](std::size_t i) { runs[i].fetch_add(1); });
      for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " " << count << " " << i;
    }
  }
}

// The lowest failing task's exception, once every other task has run.
TEST(CpuTasksTest, RethrowsTheLowestTasksExceptionOnceAllEnded) {
  for (const int threads : {1, 4}) {
    const PoolCapacity capacity(threads);
    std::atomic<int> ran{0};
    try {
      run_cpu_tasks(64, [&](std::size_t i) {
        if (i == 41 || i == 7) throw std::runtime_error(std::to_string(i));
        ran.fetch_add(1);
      });
      ADD_FAILURE() << "no exception at " << threads;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "7") << threads;
    }
    EXPECT_EQ(ran.load(), 62) << threads;
  }
}

// Runs started from the pool's own threads, nested inside each other, with
// every pool thread taken: the callers do the work themselves, none waits
// for a task no thread has taken.
TEST(CpuTasksTest, RunsFromThePoolsOwnThreadsNeverWaitForIt) {
  const PoolCapacity capacity(2);
  std::atomic<int> leaves{0};
  std::vector<arrow::Future<>> outer;
  for (int k = 0; k < 6; ++k) {
    auto submitted = arrow::internal::GetCpuThreadPool()->Submit([&] {
      run_cpu_tasks(8, [&](std::size_t) { run_cpu_tasks(5, [&](std::size_t) { leaves.fetch_add(1); }); });
    });
    ASSERT_TRUE(submitted.ok());
    outer.push_back(std::move(*submitted));
  }
  for (auto& done : outer) ASSERT_TRUE(done.Wait(30.0));
  EXPECT_EQ(leaves.load(), 6 * 8 * 5);
}

}  // namespace
}  // namespace tessmar::parallel
