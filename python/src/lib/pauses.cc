/*
 * Registers wait callbacks for worker-pool joins and retry pauses; each releases the interpreter
 * lock while waiting, but only if the calling thread holds it and the interpreter is not
 * finalizing.
 */
#include "lib/pauses.h"

#include <chrono>

#include "lib/gil.h"
#include "media/partition/attempts.h"
#include "parallel/worker_pool.h"

namespace tessmar::py {

void install_join_waiter() {
  parallel::set_join_waiter([](void (*wait)(void*), void* context) {
    ReleaseIf released(PyGILState_Check() != 0 && !interpreter_finalizing());
    wait(context);
  });
}

void install_pause_sleeper() {
  media::partition::set_pause_sleeper([](std::chrono::milliseconds pause) {
    ReleaseIf released(PyGILState_Check() != 0 && !interpreter_finalizing());
    media::partition::steady_sleep(pause);
  });
}

}  // namespace tessmar::py
