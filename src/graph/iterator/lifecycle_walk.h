// The lazy lifecycle walk: each prepared message chained after the live
// message of its chain, merged with a second observation of itself, or
// answered as it came; expired copies when a live message's expiry passes,
// and snapshot copies of every live chain on an epoch-aligned grid.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "fix/enrich/lifecycle.h"
#include "fix/msg/message.h"

namespace tessmar::graph::iterator {

/// A chain's identity: the `crossuuid` of the message that opened it.
using ChainKey = fix::Uuid128;

/// Whether a message keeps its chain open: a state ranked below 80 and no
/// expiry at or before its own instant.
bool is_live(const fix::FixMsg& message);

/// The first point of a grid of width `width` (> 0) at or after `instant`;
/// none when it lies beyond the signed 64-bit range.
std::optional<std::int64_t> grid_at_or_after(std::int64_t instant, std::int64_t width);

/// The arriving message merged with the live message it observes again: the
/// live one's chain position, snapshot instant and cross code, the earlier
/// instants, the chain's lifetime and the market facts it lacks.
fix::FixMsg absorb_observation(fix::FixMsg arriving, const fix::FixMsg& live);

class LifecycleWalk {
 public:
  /// The next prepared message, or none at the end.
  using Source = std::function<std::optional<fix::FixMsg>()>;

  /// A walk over a source, with a snapshot width (0 or less: none) and the
  /// refusals met while preparing the input, answered first.
  LifecycleWalk(Source source, std::int64_t snapshot_ns, std::deque<Error> refusals = {});
  /// A walk over ready messages, in order.
  static LifecycleWalk over(std::vector<fix::FixMsg> messages, std::int64_t snapshot_ns,
                            std::deque<Error> refusals = {});

  LifecycleWalk(LifecycleWalk&&) noexcept;
  LifecycleWalk& operator=(LifecycleWalk&&) noexcept;
  ~LifecycleWalk();

  /// The next message or refusal; none at the end (and after it).
  std::optional<Result<fix::FixMsg>> next();

  /// Removes a chain with its expiry entry and the alternate identifiers it
  /// still owns; its live record, or none when no such chain is live.
  std::optional<fix::enrich::WalkRecord> retire_chain(ChainKey key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// One step of the walk.
inline std::optional<Result<fix::FixMsg>> lifecycle_next(LifecycleWalk& walk) { return walk.next(); }

}  // namespace tessmar::graph::iterator
