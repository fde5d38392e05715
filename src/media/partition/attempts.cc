#include "media/partition/attempts.h"

#include <mutex>
#include <thread>

namespace tessmar::media::partition {
namespace {

std::mutex& sleeper_lock() {
  static std::mutex lock;
  return lock;
}

Sleeper& installed_sleeper() {
  static Sleeper sleeper;
  return sleeper;
}

}  // namespace

void steady_sleep(std::chrono::milliseconds pause) {
  const auto deadline = std::chrono::steady_clock::now() + pause;
  // sleep_until on the steady clock resumes after a signal; the loop covers
  // an early return all the same.
  while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_until(deadline);
}

Sleeper pause_sleeper() {
  const std::lock_guard<std::mutex> held(sleeper_lock());
  if (installed_sleeper()) return installed_sleeper();
  return &steady_sleep;
}

void set_pause_sleeper(Sleeper sleeper) {
  const std::lock_guard<std::mutex> held(sleeper_lock());
  installed_sleeper() = std::move(sleeper);
}

}  // namespace tessmar::media::partition
