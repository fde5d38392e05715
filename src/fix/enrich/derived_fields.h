// The working state of one message's derivations and the typed reads the
// direct pass makes of it: a tag's value is the first derived entry of that
// tag, else what the message states; a null value counts as absent.
#pragma once

#include <array>
#include <cstdint>
#include <forward_list>
#include <utility>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fix/enrich/standard_tables.h"
#include "fix/market/decimal.h"
#include "fix/msg/message.h"
#include "scalar/scalar.h"

namespace tessmar::fix::enrich {

/// One derived value: a tag and a value that is never null.
struct DerivedEntry {
  std::uint32_t tag = 0;
  Scalar value;
};

/// What the direct pass has read of the message: each standard tag's value
/// and the alternative identifiers, read once per message (the message does
/// not change while its derivations are computed).
struct MessageReads {
  /// Where each standard tag's value lives once read: in the row itself or
  /// in `held`; nullptr for none.
  std::array<const Scalar*, kStandardFields.size()> found{};
  /// Values read out of the typed holders or by a read of their own.
  std::array<std::optional<Scalar>, kStandardFields.size()> held;
  std::uint64_t read = 0;  ///< bit i: found[i] holds the read of kStandardFields[i]
  /// Bit i: the message states no value of kStandardFields[i]; bit
  /// `kAltIdsBit`: it holds no `secaltids` element.
  std::uint64_t absent = 0;
  /// Bit i: no child of the row answers to kStandardFields[i], by a pair of
  /// its tag or by its definition's name.
  std::uint64_t no_child = 0;
  static_assert(kStandardFields.size() < 64);
  /// The row's tag index was walked once for the standard tags.
  bool walked = false;
  /// Reads of tags outside the standard fields (a list keeps them in place).
  std::forward_list<std::pair<std::uint32_t, std::optional<Scalar>>> others;
  /// Bit (name hash % 64) of each child name of the message's row, once
  /// `names_read`: a tag the row lacks is told absent without a scan.
  std::uint64_t child_names = 0;
  bool names_read = false;
  /// The message's registry derives exactly the standard set, so that its
  /// definitions of the standard tags bear the standard names and kinds.
  bool standard_dictionary = false;
  bool alt_ids_read = false;
  const tessmar::Field* alt_ids_group = nullptr;
  std::optional<Scalar> alt_ids;
};

/// The bit of `MessageReads::absent` that tells the `secaltids` group absent.
inline constexpr std::uint64_t kAltIdsBit = std::uint64_t{1} << kStandardFields.size();

/// The values derived so far for one borrowed message.
struct DerivedFields {
  const FixMsg& message;
  std::vector<DerivedEntry>& entries;
  mutable MessageReads reads = {};
  /// The value of a tag: the first entry of that tag, else the message's own;
  /// none when neither states a non-null value.
  std::optional<Scalar> value_of(std::uint32_t tag) const;
  /// The same in place: the value stays valid while the state lives and no
  /// entry is appended; nullptr for none.
  const Scalar* find(std::uint32_t tag) const;
  /// Whether an entry of the tag exists.
  bool derived(std::uint32_t tag) const;
  /// The message's own non-null value of a tag (standard tags are read once).
  std::optional<Scalar> stated(std::uint32_t tag) const;
  /// Whether the message states a non-null value of the tag.
  bool is_stated(std::uint32_t tag) const;
  /// What the message is known not to state (`MessageReads::absent`), the
  /// row's tags walked once first; entries are not counted.
  std::uint64_t known_absent() const;
};

/// Room the list reserves at its first growth: a message derives a few
/// values, and so little room comes from the allocator's per-thread cache.
inline constexpr std::size_t kDerivedReserve = 8;

/// Appends (tag, value) after shaping the value for the registry's field of
/// the tag: an exact decimal at scale 18 for a decimal128(38, 18) field, then
/// the field's canonical form. No value, a null one, a tag without a field or
/// a value the field refuses appends nothing. Answers whether it appended.
bool push_derived(DerivedFields& fields, std::uint32_t tag, std::optional<Scalar> value);

/// The tag's value as an exact decimal (`market::decimal_of`).
std::optional<market::Decimal18> decimal_of_tag(const DerivedFields& fields, std::uint32_t tag);

/// The tag's value as a decimal128(38, 9) coefficient: decimals brought there
/// exactly, integers scaled, floats scaled by 1e9 with saturation (NaN is 0);
/// none for other kinds and beyond 38 digits.
std::optional<__int128> decimal38_9_of_tag(const DerivedFields& fields, std::uint32_t tag);

/// The tag's text, none when absent or not a text.
std::optional<std::string> text_of_tag(const DerivedFields& fields, std::uint32_t tag);

/// Whether the tag's text equals one of the texts byte for byte.
bool text_in(const DerivedFields& fields, std::uint32_t tag, std::initializer_list<std::string_view> texts);

/// 'C' when PutOrCall(201) is the integer 1, 'P' for 0, 'X' otherwise.
char put_or_call_letter(const DerivedFields& fields);

/// The SecurityAltID of the first `secaltids` element whose
/// SecurityAltIDSource is exactly `source`; none when none matches.
std::optional<Scalar> first_alt_id(const FixMsg& message, std::string_view source);

/// `first_alt_id` of source "4" when it is a valid ISIN.
std::optional<std::string> isin_from_alt_ids(const FixMsg& message);
/// The same over the state's message, its group read once.
std::optional<Scalar> first_alt_id(const DerivedFields& fields, std::string_view source);
std::optional<std::string> isin_from_alt_ids(const DerivedFields& fields);

/// Checked exact arithmetic of two tags' decimals; none when either is
/// absent or the result passes 38 digits.
std::optional<market::Decimal18> sum_of(const DerivedFields& fields, std::uint32_t a, std::uint32_t b);
std::optional<market::Decimal18> difference_of(const DerivedFields& fields, std::uint32_t a, std::uint32_t b);
/// The product of the two tags read at scale 9, a scale-18 count.
std::optional<market::Decimal18> product_at_scale_9(const DerivedFields& fields, std::uint32_t a, std::uint32_t b);

/// Checked exact arithmetic; none beyond 10^38 - 1 units.
std::optional<market::Decimal18> checked_sum(market::Decimal18 a, market::Decimal18 b);
std::optional<market::Decimal18> checked_product_int(market::Decimal18 a, __int128 factor);

/// Case-insensitive tests of a text: its first one or two characters (ASCII
/// prefixes), equality with one of the texts, and "O_F%" (first 'o', third
/// 'f'). ASCII text folds its ASCII letters; other text is compared as the
/// expression language compares it: lower-cased by the full Unicode mapping
/// for the prefix tests (as `ilike` does), upper-cased for the equality (as
/// `upper(x) in (...)` does).
bool text_starts_with_ignore_case(std::string_view text, std::string_view prefix);
bool text_is_any_ignore_case(std::string_view text, std::span<const std::string_view> texts);
bool text_is_o_any_f_ignore_case(std::string_view text);

/// A decimal128(38, 18) scalar of the count.
Scalar decimal18_scalar(market::Decimal18 value);

}  // namespace tessmar::fix::enrich
