// Paths into a value of a field and the root check of record operations: the
// first form of the canonical-value services, extended by the value model.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "scalar/scalar.h"
#include "string/small_string.h"
#include "value/failure.h"

namespace tessmar {

class DataType;
class Field;
class Int256;
struct FieldSegment;
struct UnionMember;

namespace expression {
class BoundSelector;
}  // namespace expression

namespace value::canonical {

/// Appends the text of every segment, root first: ".name" (or "[\"name\"]" for
/// names that are not plain identifiers of at most 32 bytes), "[3]", "[]",
/// ".entries", "<union:2>", ".dictionary_value", ".run_ends", ".run_end_values".
/// The root writes nothing.
void write_value_path(std::span<const PathSegment> path, std::string& out);

/// Succeeds for a field whose data type parameters and metadata entries are
/// valid and whose data type is a struct; otherwise the first of those errors,
/// or `InvalidRecord` at "$" with "expected a struct root, got field {quoted
/// name} of {datatype}".
Status require_struct_root(const Field& field);

/// The deepest a value may nest below the value handed to an entry point.
inline constexpr std::uint32_t kMaxValueDepth = 64;

/// The result of canonicalizing one value: nothing when the value already is
/// canonical (the caller keeps its own and nothing is copied), else the new value.
struct CanonicalOutcome {
  std::optional<Scalar> value;
  bool is_unchanged() const { return !value.has_value(); }
  static CanonicalOutcome unchanged() { return {}; }
  static CanonicalOutcome changed(Scalar v) { return {std::optional<Scalar>(std::move(v))}; }
};

/// The canonical form of the value for the data type, through the validation
/// pass; failures are `InvalidRecord` with a path starting at "$".
Result<Scalar> canonical_for_datatype(const DataType& dtype, Scalar value);

/// The canonical value for a field: `defaults::canonicalize_value` on its data
/// type (a null stays null under a `variant` field), a failure getting the
/// field's name step; then a value null for a non-nullable field fails with
/// "non-nullable field received null" at that step.
Result<Scalar> canonical_for_field(const Field& field, Scalar value);

/// Checks a value against a data type at a nesting depth; the first problem,
/// with no steps of its own. Text that spells a value of the target is checked
/// as that value; a temporal or decimal value of a related kind is checked as
/// its count or coefficient restated exactly in the target's unit or scale
/// (an inexact restatement leaves the value as it is). Nothing is built.
std::optional<ValueIssue> check_datatype(const DataType& dtype, const Scalar& value, std::uint32_t depth);

/// Checks one value for a field at a depth: the nesting limit, nullability,
/// then the data type.
std::optional<ValueIssue> check_field(const Field& field, const Scalar& value, std::uint32_t depth);

/// `check_field` with the field's name in front of a failure's steps.
std::optional<ValueIssue> check_field_named(const Field& field, const Scalar& value, std::uint32_t depth);

/// An integer of any width with low <= value <= high, else "expected
/// {expected}, got {kind}" (the number itself is never named).
std::optional<ValueIssue> check_signed_range(const Scalar& value, __int128 low, __int128 high,
                                             std::string_view expected);
/// An integer of any width with 0 <= value <= max, else as `check_signed_range`.
std::optional<ValueIssue> check_unsigned_max(const Scalar& value, unsigned __int128 max, std::string_view expected);
/// None when the flag is set, else "expected boolean, got {kind}".
std::optional<ValueIssue> check_boolean(bool is_boolean, const Scalar& value);
/// "expected {expected}, got {kind}".
ValueIssue kind_mismatch(std::string_view expected, const Scalar& value);
/// An interval of the layout, a month count for year_month, or a sequence of
/// the layout's integer components (two of 32 bits for day_time; two of 32 and
/// one of 64 bits for month_day_nano).
std::optional<ValueIssue> check_interval(const Scalar& value, TimeUnit layout);
/// An integer count of whole days in milliseconds within signed 64 bits.
std::optional<ValueIssue> check_date64(const Scalar& value);

/// The first name of a record's members, in their name order, that no field
/// declares; none when every name is declared.
std::optional<std::string_view> first_unknown_name(std::span<const Field> fields, const ScalarFields& named);

/// Whether the value is null for the data type (dictionaries and run-end
/// encodings answer for their values).
bool is_null_for(const DataType& dtype, const Scalar& value);

/// The canonicalization pass for a value that passed validation.
Result<CanonicalOutcome> canonicalize_validated(const DataType& dtype, const Scalar& value);

/// The coefficient of an integer or decimal value brought exactly to the scale;
/// nothing when that needs rounding, overflows 256 bits, or the value is neither.
/// Integers are read as signed 128-bit numbers: a u128 of 2^127 or more has none.
std::optional<Int256> decimal_coefficient(const Scalar& value, std::int8_t scale);
/// The same for a decimal256, which holds every u128 as well.
std::optional<Int256> decimal256_coefficient(const Scalar& value, std::int8_t scale);

/// Whether both are decimals of the same kind with equal coefficient and scale.
bool decimal_equal(const Scalar& a, const Scalar& b);

/// The first map key that repeats an earlier one ("map keys collide") or, for a
/// sorted map, that falls below the key before it ("map keys are not sorted"):
/// its index and the reason.
std::optional<std::pair<std::size_t, std::string>> check_map_keys(const ScalarPairs& entries, bool sorted);

/// Whether both are the same temporal kind with equal count, unit and zone, or
/// intervals with equal parts and layout.
bool temporal_equal(const Scalar& a, const Scalar& b);

/// The interval of a layout from an interval of that layout, a month count
/// (year_month) or a sequence of two or three integers.
Result<CanonicalOutcome> canonical_interval(TimeUnit layout, const Scalar& value);

/// Validates a row (a record or one value per child field) against a struct
/// root field; failures name the root first ("$.row.qty").
Status canonical_struct(const Field& root, const Scalar& value);

/// The canonical row of a validated row: a `serie` of one value per child
/// field; an ordered row in which nothing changed is returned as it is.
Result<Scalar> canonical_row_values(const Field& root, const Scalar& value);

/// The `InvalidRecord` error of an issue under a root field's name step.
Error struct_record_error(std::string_view root_name, const ValueIssue& issue);

/// Fails for a nullable field, then as `require_struct_root` for a field that
/// is not a struct.
Status require_non_null_struct_root(const Field& field);

/// A canonical row (one value per input column) projected by a bound
/// selector into its canonical output row: a copy of the row when the
/// selector publishes every input column unchanged or has no output term;
/// otherwise each output column answered on the row, brought to its field's
/// data type (`wire::scalar_for_datatype`) and refused when null for a
/// column declared not nullable.
Result<Scalar> project_row(const expression::BoundSelector& selector, const Scalar& row);

/// An issue with no steps carrying an error's reason (an `InvalidRecord`'s
/// reason, any other error's display text).
ValueIssue issue_reason(const Error& error);

/// The reason a failed text conversion reports.
std::string iso_text_error(const Error& error);

/// The `InvalidRecord` error of an issue, its path written after "$".
Error issue_error(const ValueIssue& issue);

/// `InvalidRecord` at "$": "validated {keyword} value could not be canonicalized".
Error validated_error(const DataType& dtype);

/// The failure as an `InvalidRecord` under the steps: "$", the steps in order,
/// then the old path after its "$" (a path without one is appended whole).
/// An `InvalidRecord` keeps its reason; any other error gives its display
/// text. Locating again puts the new steps in front.
Error locate_error(const Error& error, std::initializer_list<PathSegment> segments);

/// A field path step as a value path step: a name, and a position of 0 or
/// more, keep their own forms; any other step is written as the path syntax
/// prints it.
PathSegment path_segment_of(const FieldSegment& segment);

/// The located reason with a name step in front of its steps.
ValueIssue prefix_name(ValueIssue reason, std::string_view name);

/// The type id of a union row's first item: an integer of any of the ten
/// integer kinds whose value lies in -128..127; nothing otherwise.
std::optional<std::int8_t> union_type_id(const Scalar& element);

/// The field of the first member declaring the type id, or null.
const Field* union_member(std::span<const UnionMember> members, std::int8_t type_id);

/// The located reason with up to two steps in front, stopping at the first
/// absent one.
ValueIssue prefix_segments(ValueIssue reason, const std::optional<PathSegment>& first,
                           const std::optional<PathSegment>& second = std::nullopt);

/// "expected {keyword}, got {kind}: {failure}" with no steps, for a value that
/// failed its conversion; the failure itself is not kept.
ValueIssue kind_mismatch(const DataType& dtype, const Scalar& offered, const Error& failure);

/// One column value of a row made canonical for the child's data type; no
/// value gives no value. A failure is located under the child's name, then
/// under the row index ("$[row].name...").
Result<std::optional<Scalar>> canonical_row_child(const Field& child, std::size_t row, std::optional<Scalar> value);

/// The values of a typed record, filled field by field in schema order: a
/// field with a value at its position takes that value made canonical for the
/// field; a field past the end takes `canonical_for_field` of null. Nothing
/// when any field fails, or when more values than fields are given.
std::optional<ScalarList> fill_record_fields(std::span<const Field> fields, ScalarList values);

/// An integer of any width as a signed 32-bit integer; a value out of that
/// range, or not an integer, fails with `InvalidRecord` at "$" and the reason.
Result<std::int32_t> narrow_i32(const Scalar& value, std::string_view reason);

/// A sequence or map value under the kind its target data type gives it, and
/// whether it changed.
struct KindedValue {
  Scalar value;
  bool changed;
};

/// A sequence value takes the kind of its target sequence data type (`serie`
/// for any other target), a map value `sorted_map` for a sorted map target and
/// `map` otherwise (keys keep their order: a sorted target's order is checked
/// by validation first); other values keep theirs. `changed` is the given
/// flag or whether the kind now differs from `before`.
KindedValue with_target_kind(const DataType& target, ScalarKind before, Scalar value, bool changed);

/// The readers of the identities a message gathers: the identifier text when
/// the text is a valid ISIN, a valid FIGI, or a checked Bloomberg code;
/// nothing on any failure.
std::optional<std::string> lenient_isin(std::string_view text);
std::optional<std::string> lenient_figi(std::string_view text);
std::optional<std::string> lenient_bloomberg(std::string_view text);

}  // namespace value::canonical
}  // namespace tessmar
