/*
 * Holds one process-wide hook, empty at start, that commit steps call.
 */
#include "iobase/write_moments.h"

#include <atomic>

namespace tessmar::iobase {
namespace {

std::atomic<WriteMomentHook> installed{nullptr};

}  // namespace

void set_write_moment_hook(WriteMomentHook hook) { installed.store(hook, std::memory_order_release); }

void reach_write_moment(WriteMoment moment) {
  // Loaded once, so a concurrent removal cannot null the pointer between test and call.
  if (const WriteMomentHook hook = installed.load(std::memory_order_acquire)) hook(moment);
}

}  // namespace tessmar::iobase
