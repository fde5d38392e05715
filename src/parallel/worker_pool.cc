#include "parallel/worker_pool.h"

#include <arrow/util/thread_pool.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <system_error>

namespace tessmar::parallel {

namespace {

std::mutex g_failure_mutex;
std::string g_failure;  // guarded by g_failure_mutex

std::string injected_failure() {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  return g_failure;
}

std::atomic<JoinWaiter> g_join_waiter{nullptr};

void shut_down_pool(void* pool) {
  // Not waiting: queued tasks are dropped, running ones finish, every
  // thread is joined before this returns.
  static_cast<void>(static_cast<arrow::internal::ThreadPool*>(pool)->Shutdown(false));
}

}  // namespace

void set_join_waiter(JoinWaiter waiter) { g_join_waiter.store(waiter); }

struct WorkerPool::Impl {
  std::shared_ptr<arrow::internal::ThreadPool> pool;
  bool stopped = false;
};

std::unique_ptr<WorkerPool> WorkerPool::start(std::size_t threads) {
  if (threads == 0) threads = 1;
  if (std::string reason = injected_failure(); !reason.empty()) throw SpawnFailure(reason);
  if (threads > static_cast<std::size_t>(INT32_MAX)) throw SpawnFailure("too many threads asked for");
  arrow::Result<std::shared_ptr<arrow::internal::ThreadPool>> made =
      arrow::internal::ThreadPool::Make(static_cast<int>(threads));
  if (!made.ok()) throw SpawnFailure(made.status().message());
  auto impl = std::make_unique<Impl>();
  impl->pool = std::move(made).ValueOrDie();
  // The pool starts a thread for each task it cannot hand to an idle one, so
  // `threads` tasks that wait for each other start every thread now, before
  // the first chunk, and the caller returns only once all of them run.
  auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(threads) + 1);
  std::size_t submitted = 0;
  try {
    for (; submitted < threads; ++submitted) {
      arrow::Status queued = impl->pool->Spawn([started] { started->arrive_and_wait(); });
      if (!queued.ok()) throw SpawnFailure(queued.message());
    }
  } catch (const std::system_error& e) {
    // Arrow's pool keeps a slot for the thread it failed to start and would
    // wait for it forever on shutdown: release the waiting threads and keep
    // the pool alive for the rest of the process rather than hang.
    started->count_down(static_cast<std::ptrdiff_t>(threads - submitted) + 1);
    new std::shared_ptr<arrow::internal::ThreadPool>(std::move(impl->pool));  // NOLINT: deliberately kept
    throw SpawnFailure(e.what());
  } catch (const SpawnFailure&) {
    started->count_down(static_cast<std::ptrdiff_t>(threads - submitted) + 1);
    static_cast<void>(impl->pool->Shutdown(false));
    throw;
  }
  started->arrive_and_wait();
  return std::unique_ptr<WorkerPool>(new WorkerPool(std::move(impl)));
}

WorkerPool::WorkerPool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

void WorkerPool::submit(std::function<void()> task) {
  if (impl_->stopped) throw WorkerLost();
  arrow::Status queued = impl_->pool->Spawn(std::move(task));
  if (!queued.ok()) throw WorkerLost();
}

void WorkerPool::stop() noexcept {
  if (impl_ == nullptr || impl_->stopped) return;
  impl_->stopped = true;
  if (const JoinWaiter waiter = g_join_waiter.load()) {
    waiter(shut_down_pool, impl_->pool.get());
  } else {
    shut_down_pool(impl_->pool.get());
  }
  impl_->pool.reset();
}

WorkerPool::~WorkerPool() { stop(); }

arrow::internal::Executor* WorkerPool::executor() const { return impl_->pool.get(); }

ScopedRun run_scoped(std::size_t threads, const std::function<void(std::size_t)>& body) {
  ScopedRun run;
  if (threads == 0) return run;
  std::unique_ptr<WorkerPool> pool;
  try {
    pool = WorkerPool::start(threads);
  } catch (const SpawnFailure& e) {
    run.spawn_failure = e.what();
    return run;
  }
  std::atomic<bool> panicked{false};
  std::latch done(static_cast<std::ptrdiff_t>(threads));
  std::size_t submitted = 0;
  try {
    for (; submitted < threads; ++submitted) {
      pool->submit([&, submitted] {
        try {
          body(submitted);
        } catch (...) {
          panicked.store(true);
        }
        done.count_down();
      });
    }
  } catch (...) {
    // A pool that took fewer tasks than it has threads: the missing ones
    // count as panicked bodies, the others still run to their end.
    panicked.store(true);
    done.count_down(static_cast<std::ptrdiff_t>(threads - submitted));
  }
  done.wait();
  pool->stop();
  run.panicked = panicked.load();
  return run;
}

namespace testing {
void fail_thread_starts(std::string reason) {
  std::lock_guard<std::mutex> lock(g_failure_mutex);
  g_failure = std::move(reason);
}
}  // namespace testing

}  // namespace tessmar::parallel
