// The records a market-data entry is read into: its texts by FIX tag, with
// the message-level values it inherits, its exact decimals and instants, and
// the key of the book it belongs to.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "datatype/time_unit.h"
#include "error/error.h"
#include "fix/entry/entries.h"
#include "fix/market/decimal.h"
#include "fix/msg/message.h"
#include "scalar/scalar.h"
#include "string/small_string.h"

namespace tessmar::fix::market {

/// The tags an entry's texts are kept for, in slot order.
inline constexpr std::array<std::uint32_t, 29> kEntryTextTags = {
    279, 269, 278, 280, 270, 271, 1026, 1027, 272, 273, 37,   55,   54,   290,  1023,
    1021, 1173, 1022, 1500, 1301, 1300, 262, 264, 83, 1180, 1181, 1182, 1183, 1350};

/// The slot of a tag in `kEntryTextTags`; none for any other tag.
std::optional<std::size_t> entry_text_slot(std::uint32_t tag);

/// Whether an entry inherits the slot's message-level text.
bool entry_text_inherited(std::size_t slot);

/// One text per tag of `kEntryTextTags`; a present slot is never empty.
struct EntryTexts {
  std::array<std::optional<SmallString>, kEntryTextTags.size()> slots;

  const std::optional<SmallString>& of_tag(std::uint32_t tag) const;
  std::optional<SmallString>& of_tag(std::uint32_t tag);
  friend bool operator==(const EntryTexts&, const EntryTexts&) = default;
};

/// One market-data entry.
struct MarketDataEntry {
  std::optional<Decimal18> mdentrypx, mdentrysize, mdentryspotrate, mdentryforwardpoints;
  /// Days since the Unix epoch.
  std::optional<std::int64_t> mdentrydate;
  /// Nanoseconds.
  std::optional<std::int64_t> mdentrytime;
  EntryTexts texts;
  /// The position in NoMDEntries(268), from 0.
  std::uint32_t index = 0;
  /// Only the one record of a snapshot without entries; its texts are the
  /// message-level ones.
  bool synthetic = false;
};

/// Fills every absent slot whose tag the node or a descendant states with a
/// non-empty text, depth first: the first text of a tag wins.
void fill_entry_texts(const entry::WireEntry& node, EntryTexts& texts);

/// Copies the inherited slots of the message-level texts into `texts`.
void inherit_message_texts(const EntryTexts& message, EntryTexts& texts);

/// Every slot the occurrence states replaces the entry's.
void overlay_entry_texts(EntryTexts& texts, const EntryTexts& occurrence);

/// The index path of the member carrying `tag`, depth first through nested
/// structs: its tag from the registry's own definitions, else from its tag
/// metadata; none when no member carries it.
std::optional<std::vector<std::size_t>> member_path_of_tag(const FixRegistry& registry,
                                                           std::span<const tessmar::Field> members,
                                                           std::uint32_t tag);

/// The member of a typed occurrence at an index path; none when an index is
/// past the end or a value on the way holds no run of members.
const Scalar* member_at_path(const Scalar& occurrence, std::span<const std::size_t> path);

/// What reading the entries resolves from a message's registry and root
/// alone (the tags of the root's children, and for the group's item the tags
/// of its members and the paths of the typed values), kept for the messages
/// that follow under the same registry state and root. A plan pins the root
/// it was resolved for and holds nothing of the registry but its generation.
/// Owned by one reader at a time.
class EntryReadPlans {
 public:
  struct Plan;
  EntryReadPlans();
  EntryReadPlans(EntryReadPlans&&) noexcept;
  EntryReadPlans& operator=(EntryReadPlans&&) noexcept;
  ~EntryReadPlans();

  /// The plan of the message's registry state and root, resolved on first use.
  Plan& plan_of(const FixMsg& message);

 private:
  std::vector<std::unique_ptr<Plan>> plans_;
};

/// The entries of a market-data message (W or X), in order: each
/// occurrence of NoMDEntries(268) with its texts, the message-level texts it
/// inherits and its typed decimals and instants; one synthetic record for a
/// snapshot without occurrences. Every refusal is an `InvalidRecord` error
/// and keeps nothing. With `plans`, what the message's shape resolves is
/// taken from (or kept in) them; the answer is the same.
Result<std::vector<MarketDataEntry>> read_market_data_entries(const FixMsg& message, EntryReadPlans* plans = nullptr);

/// The unit of a temporal count.
using TemporalUnit = TimeUnit;

/// "d", "s", "ms", "us" or "ns".
std::string_view temporal_unit_text(TemporalUnit unit);

/// A temporal value's count in `unit`, converted exactly; none for none or
/// null. Any other value, or one that is not a whole count of `unit` within
/// 64 bits, is an `InvalidRecord` refusal at `path`.
Result<std::optional<std::int64_t>> temporal_in_unit(const std::optional<Scalar>& value, TemporalUnit unit,
                                                     std::string_view path);

/// Appends "|" unless `key` is empty, then `name`, "=" and `value` with "%",
/// "=" and "|" written %25, %3D and %7C.
void append_key_segment(std::string& key, std::string_view name, std::string_view value);

/// The key of the book an entry belongs to: its Symbol (else `fallback`,
/// else "GLOBAL"), then each present book, feed, stream, market, request and
/// depth text.
std::string book_key(const EntryTexts& texts, const std::optional<SmallString>& fallback);

}  // namespace tessmar::fix::market
