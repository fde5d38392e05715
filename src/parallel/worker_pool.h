// The worker threads of one ordered map: a fixed set of operating-system
// threads owned by that map alone, started together and joined together.
// Arrow's thread pool stays out of this header.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace arrow::internal {
class Executor;
}  // namespace arrow::internal

namespace tessmar::parallel {

/// Raised on the pulling thread when a worker thread cannot be started.
class SpawnFailure : public std::runtime_error {
 public:
  explicit SpawnFailure(const std::string& reason) : std::runtime_error("failed to spawn thread: " + reason) {}
};

/// Raised on the pulling thread when an answer is due from a worker that
/// will never give it (its earlier chunk failed, or it was stopped).
class WorkerLost : public std::runtime_error {
 public:
  WorkerLost() : std::runtime_error("a worker thread ended without answering its chunk") {}
};

/// A fixed set of worker threads taking tasks in submission order.
class WorkerPool {
 public:
  /// Starts exactly `threads` (at least 1) worker threads and returns once
  /// every one of them runs; `SpawnFailure` when one cannot be started, with
  /// those already started stopped.
  static std::unique_ptr<WorkerPool> start(std::size_t threads);

  /// Queues a task; `WorkerLost` once the pool is stopped.
  void submit(std::function<void()> task);
  /// Drops the queued tasks, lets running ones finish and joins every thread.
  /// Idempotent.
  void stop() noexcept;
  /// The pool as an Arrow executor, for library calls that fan out on one;
  /// valid until `stop`.
  arrow::internal::Executor* executor() const;
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  struct Impl;

 private:
  explicit WorkerPool(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// How a scoped run ended: every body returned, some body threw (a
/// panicked thread), or a thread could not be started.
struct ScopedRun {
  bool panicked = false;
  /// "failed to spawn thread: " and the system's reason.
  std::optional<std::string> spawn_failure;
  bool ok() const { return !panicked && !spawn_failure; }
};

/// Runs `body(0)` ... `body(threads - 1)` on `threads` threads of a pool of
/// its own and returns once every one has ended and the pool is joined. A
/// body that throws ends only its own thread; no exception leaves the call.
ScopedRun run_scoped(std::size_t threads, const std::function<void(std::size_t)>& body);

/// Runs `wait(context)`, the wait of a pool's `stop` for its threads. The
/// bindings put their interpreter lock down around it, so that a worker
/// calling back into them can finish and be joined.
using JoinWaiter = void (*)(void (*wait)(void*), void* context);
/// Installs the waiter every later `stop` runs its wait in; null waits as is.
void set_join_waiter(JoinWaiter waiter);

namespace testing {
/// While set, starting a pool fails as if the system refused a thread, with
/// this reason; empty restores normal starts. For tests only.
void fail_thread_starts(std::string reason);
}  // namespace testing

}  // namespace tessmar::parallel
