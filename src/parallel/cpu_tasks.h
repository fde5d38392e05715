// Short, independent pieces of one call spread over Arrow's CPU thread pool
// (the pool pyarrow's own compute runs on), the calling thread taking its
// share, so no thread of ours is ever started.
#pragma once

#include <cstddef>
#include <functional>

namespace tessmar::parallel {

/// How many threads `run_cpu_tasks` may run at once, the calling thread
/// among them: the capacity of Arrow's CPU pool, at least 1.
std::size_t cpu_task_threads();

/// Runs `task(0)` ... `task(count - 1)`, each exactly once, on the calling
/// thread and up to `cpu_task_threads() - 1` threads of Arrow's CPU pool,
/// and returns once every one has ended. The caller claims tasks as the
/// pool's threads do, and never waits for a task that no thread has taken:
/// a busy pool (or a call from one of its own threads) leaves the work to the
/// caller instead of blocking it. Tasks write only what is theirs alone; an
/// exception from one is rethrown here (the first by index) once all ended.
void run_cpu_tasks(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace tessmar::parallel
