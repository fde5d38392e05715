/*
 * Merges a further observation of an event into the message that survives, leaving the other
 * message as it is. Simple facts are filled only where the survivor has none, while instants take
 * the earlier value, the sequence number the larger one, and CFI codes are merged. Every change is
 * noted, and the identities are derived once after the facts are in place. The other's reading
 * anomalies and the capture facts follow, so conflicts between the two observations end up on the
 * survivor's list.
 */
#include "fix/msg/fold.h"

#include <algorithm>

#include "cfi_code/cfi_code.h"
#include "fix/identity/typed_fact.h"
#include "fix/idmap.h"
#include "fix/msg/facts.h"
#include "fix/msg/rules.h"
#include "graph/facts.h"

namespace tessmar::fix::msg {

namespace {

// Returns true only when the slot was really filled, so callers can gather the results into a
// change flag. A value already present is kept even if the other one differs.
template <class T>
bool fill_absent(std::optional<T>& slot, const std::optional<T>& other) {
  if (slot || !other) return false;
  slot = other;
  return true;
}

// A recorded execution instant is used as it is. Without one, the current clock stands in only for
// an actual execution with no predecessor; a message that has a prevuuid offers nothing.
std::optional<std::int64_t> execution_candidate(const FixMsg& message) {
  if (message.event->execunix) return message.event->execunix;
  if (!message.event->prevuuid && is_actual_execution(message)) return message.event->currunix;
  return std::nullopt;
}

// An absent side does not count as early: none and 5 give 5, 7 and 5 give 5, and two absent values
// give none.
std::optional<std::int64_t> earlier_instant(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

// Inserts an anomaly at the mark unless the reading anomalies hold it.
void insert_at_mark(FixMsg& message, const Anomaly& anomaly) {
  // The mark is capped at the list's size, so the iterators below stay in range. Only entries
  // before it are searched; an equal anomaly after the mark does not stop the insertion.
  const auto mark = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(message.anomaly_mark, message.anomalies.size()));
  if (std::find(message.anomalies.begin(), message.anomalies.begin() + mark, anomaly) != message.anomalies.begin() + mark) {
    return;
  }
  // With the mark at 2 in a list of five, the new entry lands at index 2 and the mark becomes 3.
  // It thus joins the reading anomalies, in order of arrival, ahead of the later ones.
  message.anomalies.insert(message.anomalies.begin() + mark, anomaly);
  message.anomaly_mark = static_cast<std::uint64_t>(mark) + 1;
}

// The other observation is the earlier one by (recdunix, currunix).
bool other_is_earlier(const FixMsg& survivor, const FixMsg& other) {
  const auto& s = *survivor.event;
  const auto& o = *other.event;
  // An absent recdunix sorts before a present one. If both are equal or both absent, currunix
  // decides, and a full tie leaves the survivor as the earlier one.
  if (o.recdunix != s.recdunix) {
    if (!o.recdunix) return true;
    if (!s.recdunix) return false;
    return *o.recdunix < *s.recdunix;
  }
  return o.currunix < s.currunix;
}

// The earlier observation's value wins, and the later one only fills a gap. If the survivor states
// A and an earlier other states B, the slot becomes B and the anomaly reads that A is stated where
// an earlier observation states B.
void fold_capture_fact(FixMsg& survivor, std::optional<SmallString>& slot, const std::optional<SmallString>& theirs,
                       bool other_earlier, std::string_view name) {
  const std::optional<SmallString>& earlier_value = other_earlier ? theirs : slot;
  const std::optional<SmallString>& later_value = other_earlier ? slot : theirs;
  if (earlier_value && later_value && *earlier_value != *later_value) {
    insert_at_mark(survivor, {SmallString(name), SmallString("states " + std::string(later_value->view()) +
                                                             " where an earlier observation states " +
                                                             std::string(earlier_value->view()))});
  }
  std::optional<SmallString> kept = earlier_value ? earlier_value : later_value;
  slot = std::move(kept);
}

// These numbers must agree with idmap::IdMapKind, because apply_id_map casts the same number to
// that type to find a key's tag.
IdMap& id_map_of(OperationEventData& event, std::uint8_t map) {
  return map == 0 ? event.accountids : map == 1 ? event.userids : event.altids;
}

}  // namespace

bool fold_clocks_and_state(FixMsg& survivor, const FixMsg& other) { return inherit_from_predecessor(survivor, other); }

std::optional<SmallString> fold_cficode(const std::optional<SmallString>& survivor,
                                        const std::optional<SmallString>& other) {
  if (survivor && other) return merge_cficode(*survivor, other->view());
  return survivor ? survivor : other;
}

std::optional<SmallString> fold_miccode(const std::optional<SmallString>& survivor,
                                        const std::optional<SmallString>& other) {
  return survivor ? survivor : other;
}

std::optional<QuoteLane> fold_lane(const QuoteLane* survivor, const QuoteLane* other) {
  const std::optional<QuoteLane> merged = merge_optional_lanes(survivor, other, false);
  // A merged lane with all fields absent is turned into none, so callers do not store an empty
  // lane.
  return merged ? lane_if_stated(*merged) : std::nullopt;
}

// A code stated by the other message replaces the one held, unlike in fold_observation, which
// takes it only when the survivor has none. The refresh stands left of the "or", so it runs even
// when the code has already changed.
bool adopt_crosscode(OperationEventData& event, const OperationEventData& other) {
  bool changed = false;
  if (!other.crosscode.empty() && other.crosscode.view() != event.crosscode.view()) {
    event.set_crosscode(other.crosscode);
    changed = true;
  }
  return event.refresh_cross_identity() || changed;
}

// The survivor's own clock can become its execution instant here, even if the other message offers
// none. Each instant that is stored also sets its bit in stated_mask, so value and mask have to
// change together.
bool fold_instants(FixMsg& message, const FixMsg& other) {
  bool changed = false;
  const auto exec = earlier_instant(execution_candidate(message), execution_candidate(other));
  if (exec && exec != message.event->execunix) {
    message.event->execunix = exec;
    message.stated_mask |= stated::kExecunix;
    changed = true;
  }
  const auto recd = earlier_instant(message.event->recdunix, other.event->recdunix);
  if (recd && recd != message.event->recdunix) {
    message.event->recdunix = recd;
    message.stated_mask |= stated::kRecdunix;
    changed = true;
  }
  return changed;
}

bool fold_instrument_facts(FixMsg& message, const FixMsg& other, bool fold_side) {
  // Must be read before the fill; afterwards a market just taken over could not be told from one
  // the message already had.
  const bool had_mic = message.event->miccode.has_value();
  const bool changed = graph::facts::fill_missing(*message.event, *other.event, fold_side);
  if (!had_mic && message.event->miccode) message.stated_mask |= stated::kMiccode;
  if (changed) message.carried_facts = true;
  return changed;
}

// Writes the tags behind one identifier map so that the message states what `ids` holds, and stops
// at the first write that fails. The event's map is not assigned here; fold_observation does that
// after success.
Status apply_id_map(FixMsg& message, std::uint8_t map, const IdMap& ids) {
  const auto kind = static_cast<idmap::IdMapKind>(map);
  // A copy, so both loops and the views into its entries stay valid whatever set_by_tag does to
  // the event's map.
  const auto current = id_map_of(*message.event, map);
  for (const SmallString& entry : current) {
    const auto [key, value] = idmap::split_entry(entry);
    if (idmap::search(ids, key).found) continue;
    auto tag = message.idmap_key_tag(kind, key);
    if (!tag.ok()) continue;
    // A null value clears the tag of a key the target map no longer has. A key without a tag is
    // skipped here, whereas in the second loop it ends the call with an error.
    TM_TRY(message.set_by_tag(tag.value(), Scalar()));
  }
  for (const SmallString& entry : ids) {
    const auto [key, value] = idmap::split_entry(entry);
    const std::optional<std::string_view> held = idmap::lookup(current, key);
    if (held && *held == value) continue;
    TM_ASSIGN_OR_RETURN(const std::uint32_t tag, message.idmap_key_tag(kind, key));
    TM_TRY(message.set_by_tag(tag, Scalar::utf8(value)));
  }
  return Status();
}

// Two flags are kept: `carried` for facts taken from the other message, which also marks the
// survivor, and `changed` for the rest. Either one leads to a new settle at the end.
void fold_observation(FixMsg& survivor, const FixMsg& other) {
  OperationEventData& s = *survivor.event;
  const OperationEventData& o = *other.event;
  bool changed = false;
  bool carried = false;

  if (s.crosscode.empty() && !o.crosscode.empty()) {
    s.set_crosscode(o.crosscode);
    changed = true;
  }
  changed = s.refresh_cross_identity() || changed;
  if (auto merged = union_uuids(s.srcuuids, o.srcuuids)) {
    s.srcuuids = std::move(*merged);
    changed = true;
  }
  changed = fold_instants(survivor, other) || changed;
  if (o.seqnum > s.seqnum) {
    s.seqnum = o.seqnum;
    // The sequence number is part of the clock UUID, so a larger number needs a new UUID.
    identity::derive_clock_uuids(s);
    changed = true;
  }
  changed = fold_clocks_and_state(survivor, other) || changed;
  // The predecessor's UUID and instant move as a pair. If neither side has a UUID but the instants
  // differ, the other's instant is taken and counts as a change, not as a carried fact.
  if (!s.prevuuid && (o.prevuuid || s.prevunix != o.prevunix)) {
    s.prevuuid = o.prevuuid;
    s.prevunix = o.prevunix;
    carried = carried || o.prevuuid.has_value();
    changed = true;
  }
  // The fill has to stand left of the "or" in these lines; with `carried` first, a true flag would
  // skip the call and lose the fact.
  carried = fill_absent(s.snapunix, o.snapunix) || carried;
  for (auto slot : {&OperationEventData::lastpx, &OperationEventData::lastqty, &OperationEventData::avgpx,
                    &OperationEventData::cumqty, &OperationEventData::leavesqty, &OperationEventData::prevpx,
                    &OperationEventData::prevqty, &OperationEventData::spotrate, &OperationEventData::forwardpoints}) {
    carried = fill_absent(s.*slot, o.*slot) || carried;
  }
  // XXX stands for no currency and 0 for no side, so these two are tested by value where other
  // facts are tested for presence.
  if (s.currency.view() == "XXX" && o.currency.view() != "XXX") {
    s.currency = o.currency;
    carried = true;
  }
  if (s.side == 0 && o.side != 0) {
    s.side = o.side;
    carried = true;
  }
  if (!s.ticker && o.ticker) {
    s.set_ticker(o.ticker);
    carried = true;
  }
  for (const SecurityId& id : o.securityids) carried = s.securityids.insert(id) || carried;
  if (auto cfi = fold_cficode(s.cficode, o.cficode); cfi != s.cficode) {
    s.set_cficode(std::move(cfi));
    carried = true;
  }
  if (auto mic = fold_miccode(s.miccode, o.miccode); mic != s.miccode) {
    s.miccode = std::move(mic);
    if (s.miccode) {
      survivor.stated_mask |= stated::kMiccode;
    } else {
      survivor.stated_mask &= static_cast<std::uint16_t>(~stated::kMiccode);
    }
    carried = true;
  }
  for (const auto& [key, value] : other.metadata) {
    if (survivor.metadata.try_emplace(key, value).second) changed = true;
  }
  carried = fill_absent(s.marketoperationid, o.marketoperationid) || carried;
  carried = fill_absent(s.tif, o.tif) || carried;
  carried = fill_absent(s.tradable, o.tradable) || carried;
  for (std::uint8_t map = 0; map < 3; ++map) {
    const auto& theirs = id_map_of(const_cast<OperationEventData&>(o), map);
    if (theirs.empty()) continue;
    // The union is built on a copy. If its tags cannot be written, the event's map is not replaced
    // by identifiers the message does not state.
    auto extended = id_map_of(*survivor.event, map);
    if (!idmap::merge_missing(extended, theirs)) continue;
    if (apply_id_map(survivor, map, extended).ok()) {
      id_map_of(*survivor.event, map) = std::move(extended);
      carried = true;
    }
  }
  // The event is looked up again after the tag writes above, instead of going on with the
  // reference bound at the start.
  OperationEventData& folded = *survivor.event;
  if (auto bid = fold_lane(folded.bid.get(), o.bid.get()); bid != (folded.bid ? std::optional(*folded.bid) : std::nullopt)) {
    folded.set_bid_lane(std::move(bid));
    carried = true;
  }
  if (auto ask = fold_lane(folded.ask.get(), o.ask.get()); ask != (folded.ask ? std::optional(*folded.ask) : std::nullopt)) {
    folded.set_ask_lane(std::move(ask));
    carried = true;
  }
  if (carried) survivor.carried_facts = true;
  if (changed || carried) survivor.derive_identities();

  const auto their_mark = std::min<std::uint64_t>(other.anomaly_mark, other.anomalies.size());
  for (std::uint64_t at = 0; at < their_mark; ++at) insert_at_mark(survivor, other.anomalies[at]);

  const bool other_earlier = other_is_earlier(survivor, other);
  fold_capture_fact(survivor, survivor.capture->msgoriginator, other.capture->msgoriginator, other_earlier,
                    "msgoriginator");
  fold_capture_fact(survivor, survivor.capture->conversationid, other.capture->conversationid, other_earlier,
                    "conversationid");
}

}  // namespace tessmar::fix::msg
