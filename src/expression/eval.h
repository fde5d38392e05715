// Row evaluation: the reference meaning of every kind of bound node, answered
// for one row of scalars; the ordering of two values under a data type; the
// built-in functions per row. The vectorised tier falls back to it for the
// kinds it runs per row and answers its constants through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "expression/bound.h"
#include "scalar/scalar.h"

namespace arrow {
class Schema;
}  // namespace arrow

namespace tessmar {
class Field;
enum class TimeUnit : std::uint8_t;
}  // namespace tessmar

namespace tessmar::expression::eval {

/// The values of one row, one per column of the bound root, in schema order;
/// none when there is no row (constants).
using Row = std::optional<std::span<const Scalar>>;

/// The ordering of two values under a data type.
enum class Ordering : std::uint8_t { Less, Equal, Greater, Incomparable };

/// A node's answer: lent from a literal node or the row, or owned.
class Answer {
 public:
  Answer() = default;
  static Answer lent(const Scalar& value) {
    Answer a;
    a.lent_ = &value;
    return a;
  }
  static Answer owned(Scalar value) {
    Answer a;
    a.owned_.emplace(std::move(value));
    return a;
  }
  const Scalar& get() const { return lent_ != nullptr ? *lent_ : owned_ ? *owned_ : null_value(); }
  const Scalar* operator->() const { return &get(); }
  const Scalar& operator*() const { return get(); }
  /// The value as one of the caller's own.
  Scalar take() && { return lent_ != nullptr ? *lent_ : owned_ ? std::move(*owned_) : Scalar(); }

 private:
  static const Scalar& null_value() {
    static const Scalar null;
    return null;
  }
  // A lent answer holds no value of its own, so lending costs no value
  // construction or release.
  const Scalar* lent_ = nullptr;
  std::optional<Scalar> owned_;
};

/// The invalid record kind at "$" with the reason "expected " + what.
Error expected_error(std::string_view what);
/// Nothing when `passed`; else the invalid record kind at "$" with "expected
/// {what}, got {type name of value}".
Status expect_kind(bool passed, const Scalar& value, std::string_view what);

/// The answer of a node for a row. Recursive; the first failure ends it.
[[nodiscard]] Result<Scalar> evaluate_node(const BoundNode& node, Row row);
/// As `evaluate_node`, lending the value of a literal or column node.
[[nodiscard]] Result<Answer> evaluate_operand(const BoundNode& node, Row row);

/// One plain path step (field, index, key, range, or an unbound where) on a
/// value of `field`.
[[nodiscard]] Result<Scalar> apply_step(const FieldSegment& step, const Field& field, const Scalar& value);
/// A bound where step: the elements of a serie value whose row, read under
/// the element struct, the predicate answers true for, in order.
[[nodiscard]] Result<Scalar> keep_elements(const Field& element, const BoundNode& predicate, const Scalar& value);
/// The child of a value by name, ignoring ASCII case; null when there is none.
Scalar child_by_name(const Field& field, const Scalar& value, std::string_view name);

/// For each child of a struct field, in order, the position of the first
/// schema column named so ignoring ASCII case, or none; empty for a field
/// that is not a struct.
std::vector<std::optional<std::size_t>> column_map(const Field& root, const ::arrow::Schema& schema);

/// The ordering of left against right under the data type (dictionaries and
/// run-end encodings looked through); never fails.
Ordering compare_scalars(const DataType& dtype, const Scalar& left, const Scalar& right);
/// A comparison for one row: a boolean, or null (operators 0 to 5 over a null
/// or unorderable side); "is [not] distinct from" never answers null.
Scalar compare_op(const DataType& dtype, const Scalar& left, Comparison op, const Scalar& right);
/// `left op right` in the domain the promoted data type chooses; null when
/// either side is null.
[[nodiscard]] Result<Scalar> arithmetic(const DataType& promoted, const Scalar& left, ArithmeticOp op,
                                        const Scalar& right);

/// A function call for one row, its arguments already answered.
[[nodiscard]] Result<Scalar> call_function(const FunctionRef& function, std::span<const BoundNode> arguments,
                                           std::span<const Scalar> values, const DataType& output);
/// The text of a value: a version's canonical text, else `Scalar::as_text`.
std::optional<std::string> text_of(const Scalar& value);
/// The temporal value of a data type for a count of a unit.
[[nodiscard]] Result<Scalar> temporal_from_count(const DataType& dtype, std::int64_t count, TimeUnit unit);
/// SQL like over characters: "%" any run, "_" one character, the escape
/// character making the next one literal; `case_insensitive` lowers both.
bool like_match(std::string_view text, std::string_view pattern, std::optional<char32_t> escape,
                bool case_insensitive);

}  // namespace tessmar::expression::eval
