// The event facts of a message: the small readers that turn single values
// into facts, the actual-execution test, the lift of the facts and the
// identity settle's pieces.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fix/msg/message.h"
#include "scalar/scalar.h"
#include "string/small_string.h"

namespace tessmar {
class Xxh3;
}

namespace tessmar::fix::msg {

/// The text a tag's value carries, trimmed; none when absent, null, not text
/// or blank.
std::optional<std::string> text_of_tag(const FixMsg& message, std::uint32_t tag);
/// A text value trimmed (none when blank), an integer that fits 64 signed
/// bits in decimal; none for anything else.
std::optional<SmallString> value_text(const Scalar& value);
/// The text of an optional value, trimmed and ASCII upper-cased; none when
/// absent, null, not text or blank.
std::optional<std::string> upper_text(const std::optional<Scalar>& value);

enum class Verdict : std::uint8_t { NoOpinion, Tradable, Untradable };
/// The verdict of an integer status code; a text is never read.
Verdict tradable_verdict(const FixMsg& message, std::uint32_t tag, std::span<const std::int64_t> tradable,
                         std::span<const std::int64_t> untradable);
/// A temporal value in nanoseconds, or a text the `execunix` column types.
std::optional<std::int64_t> instant_of_value(const FixMsg& message, const std::optional<Scalar>& value);
/// The first ExecutionTime occurrence's instant.
std::optional<std::int64_t> execution_instant_of_group(const ScalarList& occurrences, std::size_t timestamp_at,
                                                       std::size_t type_at, const FixMsg& message);
/// Folds a CFI candidate into the code so far.
void refine_cfi(std::optional<SmallString>& code, std::optional<std::string> candidate);
/// CFICode(461) and the "detailedcficode" column with PutOrCall(201) applied.
std::optional<SmallString> cfi_code_of_message(const FixMsg& message);
/// The TimeInForce code of a text: a known code, a known name, or a custom
/// ASCII code of 1 to 8 bytes.
std::optional<SmallString> tif_code(std::string_view text);
/// The lane, or none when all six fields are absent.
std::optional<QuoteLane> lane_if_stated(const QuoteLane& lane);
/// Field by field, the preferred lane's value first.
QuoteLane merge_lanes(const QuoteLane& a, const QuoteLane& b, bool prefer_b);
/// For each occurrence of the message's repeating group of that name, the
/// text of each named member in the order named (none where an occurrence
/// leaves it out): `value_text`, or with `as_stated` a text value exactly as
/// stated. No rows when the message has no such group or its entries lack a
/// member.
std::vector<std::vector<std::optional<SmallString>>> occurrence_member_texts(
    const FixMsg& message, std::string_view group, std::initializer_list<std::string_view> members,
    bool as_stated = false);
/// A MIC: four uppercase ASCII letters or digits; none otherwise.
std::optional<SmallString> mic_of_text(std::string text);
/// Adds a (source, identifier) pair a message states; an unknown source is
/// dropped silently.
void add_stated_security_id(SecurityIds& ids, std::vector<Anomaly>& anomalies, std::string_view field,
                            const std::optional<SmallString>& source, const std::optional<SmallString>& id);

/// Whether the message reports an execution that really took place.
bool is_actual_execution(const FixMsg& message);
/// Derives the market-side event facts from what the message states.
void lift_event_facts(FixMsg& message);
/// The facts the identity settle derives before the identities: the event
/// facts lifted, the identity maps from the fields and the parties, the
/// national identifiers a valid ISIN implies, and the facts and lane of a
/// one-sided quote. A row that states its identities is settled with this
/// alone, so it holds the facts a message rebuilt from its content holds.
void derive_facts(FixMsg& message);

/// Feeds `state`, `seqnum` and `prevuuid` of the event facts.
void feed_chain_facts(Xxh3& digest, const OperationEventData& event);
/// Feeds one level of wire entries in name order (equal names in place),
/// header, trailer and system tags skipped with everything under them.
void feed_entries(Xxh3& digest, std::span<const entry::WireEntry> entries);
/// Feeds one entry: its name, its value or 0x00, its fed children's count
/// and the children.
void feed_entry(Xxh3& digest, const entry::WireEntry& entry);
/// The content digest of a message.
std::uint64_t currhashcode_of(const FixMsg& message);
/// `MsgType:msgsessionid:msgctxid:MsgSeqNum`, or cleared when one is missing.
void settle_session_event_id(const FixHeader& header, FixCapture& capture);

}  // namespace tessmar::fix::msg
