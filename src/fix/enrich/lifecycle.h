// Chaining messages into lifecycles: the observation order, the merge of two
// observations of one session event, and the restatement of a message as the
// event after the live message of its chain.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "error/error.h"
#include "fix/msg/message.h"

namespace tessmar::fix::enrich {

/// What the lazy walk holds for one message: the message and the display
/// text of the first failure met while stating it (never replaced once set).
struct WalkRecord {
  FixMsg message;
  std::optional<std::string> refusal;
};

/// The tags by which two observations are compared and by which a merged
/// observation is completed, in completion order.
inline constexpr std::array<std::uint32_t, 24> kStatementTags{6,   11,  14,  17,  31,  32,  37,  38,
                                                              41,  44,  53,  117, 131, 151, 188, 189,
                                                              190, 191, 194, 195, 198, 262, 1003, 58};

/// The state of an expired event.
inline constexpr std::string_view kExpiredState = "95EXPIRED";

/// Whether observation `a` ranks below `b`: a missing `recdunix` below a
/// present one, then by `recdunix`, then (both missing or equal) by
/// `currunix`.
bool ranks_below(const FixMsg& a, const FixMsg& b);

/// An expiry event the walk made: the expired state, no `recdunix`, and an
/// `exprtime` equal to its `currunix`.
bool is_expiry_event(const FixMsg& message);

/// Whether `other` is another observation of `message`'s session event: both
/// captures state the same `msgsesseventid` and `message` is no expiry event.
bool is_same_observation(const FixMsg& message, const FixMsg& other);

/// Whether the two messages' values of a tag differ (one absent, or both
/// present and not equal).
bool tag_differs(const FixMsg& a, const FixMsg& b, std::uint32_t tag);

/// Merges another observation's event facts into `base`: the cross code it
/// lacks, the union of `srcuuids`, the higher `seqnum`, the chain's clocks
/// and state, the other's predecessor and `snapunix` where it has none, and
/// the market facts it lacks; its own `recdunix` and `execunix` stay.
void merge_event_facts(FixMsg& base, const FixMsg& other);

/// `base` with `other` merged in: the other's content member by member
/// (what the base states stays, a null takes the other's value, group
/// occurrences merge slot by slot and member by member, what the base lacks
/// is added), then the statement tags it leaves null, settled, then the
/// facts. Content the two cannot share is the error.
Result<FixMsg> merge_observation(FixMsg base, const FixMsg& other);

/// The two observations merged onto the higher in observation order (on an
/// equal rank, `message`).
Result<FixMsg> merge_observations(FixMsg message, const FixMsg& other);

/// `message` restated as the successor of `live`; none when it does not
/// follow it (the same event, or an earlier instant) or nothing changed.
std::optional<FixMsg> follow_live(FixMsg message, const FixMsg& live);

/// The incoming record stated after the live message of its chain: merged
/// when it observes the same session event, else adjusted to the order it
/// follows (parent order, client order) and followed; none when nothing
/// needs restating.
std::optional<WalkRecord> state_after_live(WalkRecord record, const FixMsg& live);

}  // namespace tessmar::fix::enrich
