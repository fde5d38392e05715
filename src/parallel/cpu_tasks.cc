#include "parallel/cpu_tasks.h"

#include <arrow/util/thread_pool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessmar::parallel {

namespace {

// How long the caller yields its core for helpers still in their last task
// before it sleeps: waking a sleeper costs as much as a short task.
constexpr std::chrono::microseconds kSpinBeforeSleep{200};

// What the caller and its helpers share. A helper the pool starts late finds
// every task claimed and leaves at once; it holds this state, never the
// caller's, so it may outlive the call.
struct TaskRun : std::enable_shared_from_this<TaskRun> {
  TaskRun(std::size_t count, const std::function<void(std::size_t)>* task, std::size_t helpers)
      : count(count), task(task), errors(count), helpers_left(static_cast<std::ptrdiff_t>(helpers)) {}

  // Handing a task to a sleeping pool thread costs the one who hands it
  // about as much as a short task, so the caller wakes one helper, and each
  // helper, as it starts, the next while tasks are left: the wakes run side
  // by side with the work instead of ahead of it on the caller.
  void wake_helper() {
    if (next.load(std::memory_order_relaxed) >= count) return;
    if (helpers_left.fetch_sub(1, std::memory_order_relaxed) <= 0) return;
    // A pool that refuses (shut down at exit) leaves the work to those running.
    static_cast<void>(arrow::internal::GetCpuThreadPool()->Spawn([run = shared_from_this()] {
      run->wake_helper();
      run->drain();
    }));
  }

  // Claims and runs tasks until none is left.
  void drain() {
    for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      // `task` and the caller's data it reaches stay alive while a claimed
      // task has not ended: the caller waits for exactly those.
      try {
        (*task)(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
      if (ended.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard<std::mutex> lock(mutex);
        if (sleeping) all_ended.notify_one();
      }
    }
  }

  void wait() {
    const auto until = std::chrono::steady_clock::now() + kSpinBeforeSleep;
    while (ended.load(std::memory_order_acquire) != count) {
      if (std::chrono::steady_clock::now() >= until) {
        std::unique_lock<std::mutex> lock(mutex);
        sleeping = true;
        all_ended.wait(lock, [&] { return ended.load(std::memory_order_acquire) == count; });
        return;
      }
      std::this_thread::yield();
    }
  }

  const std::size_t count;
  const std::function<void(std::size_t)>* const task;
  std::vector<std::exception_ptr> errors;  // slot i written by task i's thread only
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> ended{0};
  std::atomic<std::ptrdiff_t> helpers_left;
  std::mutex mutex;
  std::condition_variable all_ended;
  bool sleeping = false;  // guarded by mutex
};

}  // namespace

std::size_t cpu_task_threads() {
  // The caller counts as one of the pool's threads: a pool limited to one
  // thread (pyarrow's `set_cpu_count(1)`) keeps the work on the caller.
  return static_cast<std::size_t>(std::max(1, arrow::GetCpuThreadPoolCapacity()));
}

void run_cpu_tasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t helpers = std::min(count, cpu_task_threads()) - 1;
  auto run = std::make_shared<TaskRun>(count, &task, helpers);
  run->wake_helper();
  run->drain();
  run->wait();
  for (const std::exception_ptr& error : run->errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace tessmar::parallel
