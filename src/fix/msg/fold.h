// Folding observations of one session event: the survivor absorbs what
// another observation states and it lacks, keeping its own statements and
// recording where the capture facts disagree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "error/error.h"
#include "fix/msg/message.h"
#include "string/small_string.h"

namespace tessmar::fix::msg {

/// Folds `other` into `survivor` in place; `other` is only read. Folding the
/// same observation twice changes nothing the second time.
void fold_observation(FixMsg& survivor, const FixMsg& other);

/// The execution and recording instants across two observations; whether
/// the message changed.
bool fold_instants(FixMsg& message, const FixMsg& other);

/// Takes the other's non-empty cross code when it differs, then refreshes the
/// cross identity; whether anything changed.
bool adopt_crosscode(OperationEventData& event, const OperationEventData& other);

/// Currency, ticker, security identifiers, CFI code, MIC and unit (and the
/// side when asked) from another message where this one states none; no
/// settle.
bool fold_instrument_facts(FixMsg& message, const FixMsg& other, bool fold_side);

/// Writes an identity map back into the message's fields: keys it drops are
/// nulled, new or changed ones written as text.
Status apply_id_map(FixMsg& message, std::uint8_t map, const IdMap& ids);

/// Earlier creation, later expiry, the more advanced state; sets the
/// carried-facts flag when the expiry or the state changed.
bool fold_clocks_and_state(FixMsg& survivor, const FixMsg& other);

/// The two CFI codes merged attribute by attribute.
std::optional<SmallString> fold_cficode(const std::optional<SmallString>& survivor,
                                        const std::optional<SmallString>& other);
/// The survivor's MIC when present, else the other's.
std::optional<SmallString> fold_miccode(const std::optional<SmallString>& survivor,
                                        const std::optional<SmallString>& other);
/// The lanes merged field by field, the survivor's preferred; none when
/// neither states one.
std::optional<QuoteLane> fold_lane(const QuoteLane* survivor, const QuoteLane* other);

}  // namespace tessmar::fix::msg
