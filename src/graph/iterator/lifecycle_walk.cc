/*
 * Replays time-ordered messages as chains of live state, mixing in expired copies and periodic
 * snapshots. One call of `next` runs `step`, which answers stored refusals first, then chooses
 * between the peeked message, the first scheduled expiry and the next grid instant. A message is
 * joined to its chain by cross identity or alternate id, settled against the live message and kept
 * if still live; otherwise its chain is retired. The chain map, the expiry schedule and the two
 * alternate-id maps must change together, which `step_message` and `retire` see to.
 */
#include "graph/iterator/lifecycle_walk.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "fix/identity/typed_fact.h"
#include "fix/msg/facts.h"
#include "fix/msg/fold.h"
#include "fix/msg/rules.h"
#include "graph/facts.h"
#include "idmap/idmap.h"
#include "idmap/messages.h"
#include "state/state.h"

namespace tessmar::graph::iterator {

using fix::FixMsg;
using fix::OperationEventData;
using fix::enrich::WalkRecord;

namespace {

struct KeyHash {
  // Mixes both halves of the 128-bit key; a plain XOR of them would send every key with equal
  // halves to one hash.
  std::size_t operator()(ChainKey key) const {
    const auto high = static_cast<std::uint64_t>(key >> 64);
    const auto low = static_cast<std::uint64_t>(key);
    return std::hash<std::uint64_t>()(high * 0x9E3779B97F4A7C15ULL ^ low);
  }
};

// The message as last settled for its chain, with the refusal it met, if one did. The arrival
// identity is kept apart because a repeat is recognised by it.
struct LiveChain {
  WalkRecord record;
  /// The `curruuid` the live message had when it arrived.
  fix::Uuid128 arrival = 0;
};

bool lanes_empty_of(const OperationEventData& facts) {
  return (!facts.bid || facts.bid->empty()) && (!facts.ask || facts.ask->empty());
}

// The execution default of a message that opens or leaves its chain.
void date_execution(FixMsg& message) {
  OperationEventData& facts = *message.event;
  if (facts.execunix || facts.prevuuid || !fix::msg::is_actual_execution(message)) return;
  facts.execunix = facts.currunix;
}

std::optional<std::int64_t> advance(std::optional<std::int64_t> at, std::int64_t width) {
  if (!at || width <= 0) return std::nullopt;
  // Tested before adding, since signed overflow is undefined; an empty answer means the grid ends
  // here.
  if (*at > std::numeric_limits<std::int64_t>::max() - width) return std::nullopt;
  return *at + width;
}

}  // namespace

// A state code counts as live when its first two characters are digits below 80: "79" passes, "80"
// and an empty code do not. An expiry equal to the message's own instant already ends it.
bool is_live(const FixMsg& message) {
  const OperationEventData& facts = *message.event;
  const std::string_view state = facts.state.view();
  if (state.size() < 2 || state[0] < '0' || state[0] > '9' || state[1] < '0' || state[1] > '9') return false;
  if ((state[0] - '0') * 10 + (state[1] - '0') >= 80) return false;
  return !facts.exprtime || *facts.exprtime > facts.currunix;
}

// Grid instants are multiples of the width. With width 10, 25 leaves 5 and moves to 30, and 30
// stays; -25 leaves -5, made 5, and moves to -20.
std::optional<std::int64_t> grid_at_or_after(std::int64_t instant, std::int64_t width) {
  if (width <= 0) return std::nullopt;
  std::int64_t rest = instant % width;
  if (rest < 0) rest += width;
  if (rest == 0) return instant;
  const std::int64_t step = width - rest;
  if (instant > std::numeric_limits<std::int64_t>::max() - step) return std::nullopt;
  return instant + step;
}

// A repeat takes the place of the live message instead of following it: it copies the predecessor
// and the sequence number, so the chain does not advance.
FixMsg absorb_observation(FixMsg arriving, const FixMsg& live) {
  OperationEventData& m = *arriving.event;
  const OperationEventData& l = *live.event;
  if (!l.crosscode.empty() && l.crosscode.view() != m.crosscode.view()) m.set_crosscode(l.crosscode);
  m.refresh_cross_identity();
  m.prevuuid = l.prevuuid;
  m.prevunix = l.prevunix;
  m.seqnum = l.seqnum;
  fix::identity::derive_clock_uuids(m);
  m.snapunix = l.snapunix;
  fix::msg::fold_instants(arriving, live);
  fix::msg::inherit_from_predecessor(arriving, live);
  // The side is borrowed from the live message only when neither lane has content.
  const bool lanes_empty = lanes_empty_of(m);
  if (!m.prevpx) m.prevpx = l.prevpx;
  if (!m.prevqty) m.prevqty = l.prevqty;
  facts::fill_missing(m, l, lanes_empty);
  fix::idmap::inherit_into_message(arriving, live);
  // What the chain gave the message stays through the settle.
  arriving.carried_facts = true;
  arriving.derive_identities();
  return arriving;
}

struct LifecycleWalk::State {
  Source source;
  std::int64_t width = 0;
  std::deque<Error> refusals;
  bool started = false;
  bool ended = false;
  std::optional<FixMsg> peeked;
  std::unordered_map<ChainKey, LiveChain, KeyHash> chains;
  // Ordered by expiry instant, then chain, so the first entry is the next to expire and the last
  // one bounds the snapshots once the input has ended.
  std::set<std::pair<std::int64_t, ChainKey>> schedule;
  // Field name, then value, to the chain that registered the pair last.
  std::unordered_map<std::string, std::unordered_map<std::string, ChainKey>> altid_index;
  // The reverse of the index: the pairs a chain owns, so retiring it need not search the whole
  // index.
  std::unordered_map<ChainKey, std::vector<std::pair<std::string, std::string>>, KeyHash> altid_owners;
  std::optional<std::int64_t> next_grid;
  std::optional<std::int64_t> snapshot_at;
  std::vector<ChainKey> snapshot_keys;
  std::size_t snapshot_cursor = 0;
  // The instant whose last message was just handled; consumed by the next turn of `step`.
  std::optional<std::int64_t> trigger;
  std::optional<std::int64_t> clock;

  void pull() {
    peeked.reset();
    if (source) peeked = source();
  }

  void see(std::int64_t instant) { clock = clock ? std::max(*clock, instant) : instant; }

  // The refusal replaces the message in the answer, but the chain keeps both, so a snapshot or a
  // repeat answers the refusal again.
  static Result<FixMsg> answer(WalkRecord record) {
    if (record.refusal) return Error(err::InvalidRecord{"fix.lifecycle", std::move(*record.refusal)});
    return std::move(record.message);
  }

  void start_snapshot(std::int64_t at) {
    snapshot_at = at;
    snapshot_keys.clear();
    snapshot_keys.reserve(chains.size());
    // The map has no dependable order, so the keys are sorted to make snapshots repeatable.
    for (const auto& [key, chain] : chains) snapshot_keys.push_back(key);
    std::sort(snapshot_keys.begin(), snapshot_keys.end());
    snapshot_cursor = 0;
    next_grid = advance(at, width);
  }

  std::optional<WalkRecord> retire(ChainKey key) {
    const auto found = chains.find(key);
    if (found == chains.end()) return std::nullopt;
    WalkRecord record = std::move(found->second.record);
    chains.erase(found);
    if (const auto& expiry = record.message.event->exprtime) schedule.erase({*expiry, key});
    if (const auto owned = altid_owners.find(key); owned != altid_owners.end()) {
      for (const auto& [name, value] : owned->second) {
        const auto field = altid_index.find(name);
        if (field == altid_index.end()) continue;
        const auto entry = field->second.find(value);
        if (entry != field->second.end() && entry->second == key) field->second.erase(entry);
        if (field->second.empty()) altid_index.erase(field);
      }
      altid_owners.erase(owned);
    }
    return record;
  }

  // The expired copy of a chain's live message at `at`; none for a stale entry.
  std::optional<Result<FixMsg>> expire(std::int64_t at, ChainKey key) {
    // Erased before the check, so that a stale entry cannot be picked again on the next turn.
    schedule.erase({at, key});
    const auto found = chains.find(key);
    if (found == chains.end() || found->second.record.message.event->exprtime != at) return std::nullopt;
    WalkRecord live = *retire(key);
    see(at);
    FixMsg expired = live.message.writable_copy();
    OperationEventData& facts = *expired.event;
    facts.currunix = at;
    fix::identity::derive_clock_uuids(facts);
    auto expired_state = ::tessmar::state::parse_state("expired");
    facts.state = expired_state.ok() ? expired_state.value() : SmallString(fix::enrich::kExpiredState);
    facts.execunix.reset();
    facts.recdunix.reset();
    facts.snapunix.reset();
    // The mask must not go on claiming the two clocks as stated once they have been cleared.
    expired.stated_mask &= static_cast<std::uint16_t>(~(fix::stated::kExecunix | fix::stated::kRecdunix));
    expired.carried_facts = true;
    expired.derive_identities();
    // A copy is set aside because the settle consumes the expired message and may answer nothing.
    WalkRecord fallback{expired.writable_copy(), live.refusal};
    std::optional<WalkRecord> settled =
        fix::enrich::state_after_live(WalkRecord{std::move(expired), live.refusal}, live.message);
    return answer(settled ? std::move(*settled) : std::move(fallback));
  }

  std::optional<ChainKey> chain_of(const FixMsg& message) const {
    // Cross identity wins; otherwise the first alternate id known to the index decides.
    if (chains.contains(message.event->crossuuid)) return message.event->crossuuid;
    for (const SmallString& entry : message.event->altids) {
      const auto [name, value] = idmap::split_entry(entry);
      const auto field = altid_index.find(std::string(name));
      if (field == altid_index.end()) continue;
      const auto hit = field->second.find(std::string(value));
      if (hit == field->second.end()) continue;
      if (chains.contains(hit->second)) return hit->second;
      return std::nullopt;
    }
    return std::nullopt;
  }

  void register_altids(const FixMsg& message, ChainKey key) {
    for (const SmallString& entry : message.event->altids) {
      const auto [name_view, value_view] = idmap::split_entry(entry);
      std::string name(name_view);
      std::string value(value_view);
      auto& values = altid_index[name];
      const auto [slot, fresh] = values.try_emplace(value, key);
      if (!fresh) {
        if (slot->second == key) continue;
        // The pair moves to the newest chain and leaves the former owner's list, so the list and
        // the index stay in agreement.
        auto& previous = altid_owners[slot->second];
        const auto gone = std::find(previous.begin(), previous.end(), std::make_pair(name, value));
        if (gone != previous.end()) previous.erase(gone);
        slot->second = key;
      }
      altid_owners[key].emplace_back(std::move(name), std::move(value));
    }
  }

  Result<FixMsg> step_message() {
    FixMsg arriving = std::move(*peeked);
    const std::int64_t instant = arriving.event->currunix;
    see(instant);
    // The next message is peeked first, as it tells whether this one closes its instant; a
    // snapshot on that instant must wait for the last of them.
    pull();
    if (!peeked || peeked->event->currunix != instant) trigger = instant;

    // Read before the message is moved or settled, since a repeat is matched on the identity it
    // arrived with.
    const fix::Uuid128 arrival = arriving.event->curruuid;
    const std::optional<ChainKey> found = chain_of(arriving);
    WalkRecord next{FixMsg(arriving.registry), std::nullopt};
    if (found) {
      const LiveChain& chain = chains.at(*found);
      const FixMsg& live = chain.record.message;
      if (chain.arrival == arrival) {
        next = WalkRecord{absorb_observation(std::move(arriving), live), chain.record.refusal};
      } else if (live.event->currunix <= instant) {
        std::optional<WalkRecord> settled =
            fix::enrich::state_after_live(WalkRecord{arriving.writable_copy(), std::nullopt}, live);
        next = settled ? std::move(*settled) : WalkRecord{std::move(arriving), std::nullopt};
      } else {
        // Older than the live message: answered with the execution default alone, leaving the
        // chain untouched.
        date_execution(arriving);
        return std::move(arriving);
      }
    } else {
      date_execution(arriving);
      next = WalkRecord{std::move(arriving), std::nullopt};
    }

    // A message found through an alternate id stays under the chain's key even when its own cross
    // identity differs.
    const ChainKey key = found && chains.contains(*found) ? *found : next.message.event->crossuuid;
    if (const auto chain = chains.find(key); chain != chains.end()) {
      if (const auto& expiry = chain->second.record.message.event->exprtime) schedule.erase({*expiry, key});
    }
    if (!is_live(next.message)) {
      retire(key);
      return answer(std::move(next));
    }
    register_altids(next.message, key);
    chains.insert_or_assign(key, LiveChain{WalkRecord{next.message.writable_copy(), next.refusal}, arrival});
    if (const auto& expiry = next.message.event->exprtime) schedule.emplace(*expiry, key);
    return answer(std::move(next));
  }

  std::optional<Result<FixMsg>> step() {
    if (!refusals.empty()) {
      Error first = std::move(refusals.front());
      refusals.pop_front();
      return Result<FixMsg>(std::move(first));
    }
    if (ended) return std::nullopt;
    if (!started) {
      started = true;
      pull();
      if (peeked) next_grid = grid_at_or_after(peeked->event->currunix, width);
    }
    for (;;) {
      if (snapshot_at) {
        // One copy is answered per call and the cursor carries on at the next. A key may be gone
        // by then, as `retire_chain` can run between calls.
        while (snapshot_cursor < snapshot_keys.size()) {
          const ChainKey key = snapshot_keys[snapshot_cursor++];
          const auto chain = chains.find(key);
          if (chain == chains.end()) continue;
          FixMsg copy = chain->second.record.message.writable_copy();
          copy.event->snapunix = *snapshot_at;
          return answer(WalkRecord{std::move(copy), chain->second.record.refusal});
        }
        snapshot_at.reset();
        snapshot_keys.clear();
      }
      if (const std::optional<std::int64_t> fired = std::exchange(trigger, std::nullopt)) {
        if (next_grid && *next_grid == *fired) {
          start_snapshot(*fired);
          continue;
        }
      }
      // Nothing would be copied while no chain is live, so the grid jumps ahead: with width 10, a
      // next message at 57 gives 60.
      if (chains.empty()) {
        next_grid = peeked ? grid_at_or_after(peeked->event->currunix, width) : std::nullopt;
      }
      const std::optional<std::pair<std::int64_t, ChainKey>> expiry =
          schedule.empty() ? std::nullopt : std::optional(*schedule.begin());
      const std::optional<std::int64_t> grid = next_grid;
      enum class Next { Message, Expiry, Snapshot, End } choice;
      if (peeked) {
        const std::int64_t m = peeked->event->currunix;
        // On a tie the expiry goes before the message, and both go before the snapshot. With width
        // 10, a message at 10 expiring at 25 and another at 30 give message 10, snapshots 10 and
        // 20, expiry 25, message 30, then snapshot 30 if that message is live.
        if (expiry && expiry->first <= m) {
          choice = grid && *grid < m && *grid < expiry->first ? Next::Snapshot : Next::Expiry;
        } else {
          choice = grid && *grid < m ? Next::Snapshot : Next::Message;
        }
      } else {
        // After the last message the grid runs up to the last expiry, or without one to the latest
        // instant met, so chains that never expire do not yield endless snapshots.
        const std::optional<std::int64_t> horizon =
            schedule.empty() ? clock : std::optional<std::int64_t>(schedule.rbegin()->first);
        if (expiry) {
          choice = grid && *grid <= *horizon && *grid < expiry->first ? Next::Snapshot : Next::Expiry;
        } else {
          choice = grid && horizon && *grid <= *horizon ? Next::Snapshot : Next::End;
        }
      }
      switch (choice) {
        case Next::Snapshot:
          start_snapshot(*grid);
          continue;
        case Next::Expiry:
          if (auto expired = expire(expiry->first, expiry->second)) return expired;
          continue;
        case Next::Message:
          return step_message();
        case Next::End:
          ended = true;
          return std::nullopt;
      }
    }
  }
};

LifecycleWalk::LifecycleWalk(Source source, std::int64_t snapshot_ns, std::deque<Error> refusals)
    : state_(std::make_unique<State>()) {
  state_->source = std::move(source);
  state_->width = snapshot_ns;
  state_->refusals = std::move(refusals);
}

LifecycleWalk LifecycleWalk::over(std::vector<FixMsg> messages, std::int64_t snapshot_ns, std::deque<Error> refusals) {
  auto held = std::make_shared<std::vector<FixMsg>>(std::move(messages));
  auto at = std::make_shared<std::size_t>(0);
  // The vector and the position are shared, so copies of the source advance together; after the
  // clear, later calls still answer nothing.
  Source source = [held, at]() -> std::optional<FixMsg> {
    if (*at >= held->size()) {
      held->clear();
      return std::nullopt;
    }
    return std::move((*held)[(*at)++]);
  };
  return LifecycleWalk(std::move(source), snapshot_ns, std::move(refusals));
}

// Defaulted here, where `State` is complete, as destroying the owned state requires.
LifecycleWalk::LifecycleWalk(LifecycleWalk&&) noexcept = default;
LifecycleWalk& LifecycleWalk::operator=(LifecycleWalk&&) noexcept = default;
LifecycleWalk::~LifecycleWalk() = default;

std::optional<Result<FixMsg>> LifecycleWalk::next() { return state_->step(); }

// Removes the chain with its expiry and alternate ids and hands back its record, without an answer
// from `next`; none when the key has no live chain.
std::optional<WalkRecord> LifecycleWalk::retire_chain(ChainKey key) { return state_->retire(key); }

}  // namespace tessmar::graph::iterator
