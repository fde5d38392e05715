// The one retry policy of partitioned writes: a step that may fail for a
// passing reason (a listing, a leaf overwrite or merge) gets three tries,
// with pauses of 20 ms and then 80 ms between them, and the caller sees the
// first success or the last try's error. Every error is retried alike.
#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "error/error.h"

namespace tessmar::media::partition {

/// Blocks the calling thread for the pause; never fails.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

/// The tries a bounded step gets, and the pause after the first failure
/// (each later pause is four times the one before).
inline constexpr int kMaxAttempts = 3;
inline constexpr std::chrono::milliseconds kFirstPause{20};

/// Sleeps for the whole pause on the steady clock: a wake-up by a signal
/// sleeps again for what remains, and a change of the wall clock plays no part.
void steady_sleep(std::chrono::milliseconds pause);

/// The sleeper partitioned writes pause with unless one is handed in:
/// `steady_sleep`, or the one `set_pause_sleeper` installed. The bindings
/// install one that lets go of the interpreter while it waits.
Sleeper pause_sleeper();
/// Replaces the sleeper `pause_sleeper` answers (none restores `steady_sleep`).
/// Meant for start-up, before any write runs.
void set_pause_sleeper(Sleeper sleeper);

/// Runs `step` (a callable answering `Result<T>` or `Status`) up to three
/// times on this thread, pausing between failures; the first success, or
/// the error of the third failed try.
template <class Step>
auto with_attempts(Step&& step, const Sleeper& sleep) -> decltype(step()) {
  std::chrono::milliseconds pause = kFirstPause;
  for (int attempt = 1;; ++attempt) {
    auto outcome = step();
    if (outcome.ok() || attempt == kMaxAttempts) return outcome;
    sleep(pause);
    pause *= 4;
  }
}

template <class Step>
auto with_attempts(Step&& step) -> decltype(step()) {
  return with_attempts(std::forward<Step>(step), pause_sleeper());
}

}  // namespace tessmar::media::partition
