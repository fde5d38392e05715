// Paths into a value of a field and the root check of record operations: the
// first form of the canonical-value services, extended by the value model.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "scalar/scalar.h"
#include "string/small_string.h"
#include "value/failure.h"

namespace tessmar {

class DataType;
class Field;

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

/// Checks a value against a data type at a nesting depth; the first problem.
std::optional<ValueIssue> validate_for_datatype(const DataType& dtype, const Scalar& value, std::uint32_t depth);

/// Checks one value for a field at a depth: the nesting limit, nullability,
/// then the data type.
std::optional<ValueIssue> validate_field_value(const Field& field, const Scalar& value, std::uint32_t depth);

/// Whether the value is null for the data type (dictionaries and run-end
/// encodings answer for their values).
bool is_null_for(const DataType& dtype, const Scalar& value);

/// The canonicalization pass for a value that passed validation.
Result<CanonicalOutcome> canonicalize_validated(const DataType& dtype, const Scalar& value);

/// The coefficient of an integer or decimal value brought exactly to the scale;
/// nothing when that needs rounding, overflows 256 bits, or the value is neither.
std::optional<Int256> decimal_coefficient(const Scalar& value, std::int8_t scale);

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

/// An issue with no steps carrying an error's reason (an `InvalidRecord`'s
/// reason, any other error's display text).
ValueIssue issue_reason(const Error& error);

/// The reason a failed text conversion reports.
std::string iso_text_error(const Error& error);

/// The `InvalidRecord` error of an issue, its path written after "$".
Error issue_error(const ValueIssue& issue);

/// `InvalidRecord` at "$": "validated {keyword} value could not be canonicalized".
Error not_canonicalizable(const DataType& dtype);

}  // namespace value::canonical
}  // namespace tessmar
