// A predicate answered straight over plain row values (whole numbers, reals,
// texts, booleans) where a row comes from outside one value at a time: no
// `Scalar` is made for a value, and the answer is the row evaluator's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessmar {
class Bound;
struct BoundNode;
}  // namespace tessmar

namespace tessmar::expression {

/// The family of values a column read by a `PlainRowPredicate` holds.
enum class PlainKind : std::uint8_t { Boolean, Integer, Real, Text };

/// One value of a row: null, or a value of one family. A text is lent.
/// Trivial, so that a row's values cost nothing until they are read.
struct PlainValue {
  PlainKind kind;
  bool null;
  bool boolean;
  std::int64_t integer;
  /// A real as the row evaluator orders it: the IEEE 754 total-order key of
  /// the value, every NaN made the quiet one first.
  std::int64_t real_key;
  std::string_view text;

  static PlainValue null_value() { return PlainValue{PlainKind::Boolean, true, false, 0, 0, {}}; }
  static PlainValue of_boolean(bool value);
  static PlainValue of_integer(std::int64_t value);
  static PlainValue of_real(double value);
  static PlainValue of_text(std::string_view value);
};

/// A boolean term over signed integer, float32/float64, UTF-8 text and
/// boolean columns: junctions, negation, the eight comparisons, in-lists,
/// between and null tests whose operands are those columns and literals.
/// Its answer for a row is the row evaluator's for the same values read as
/// `Scalar`s (an `i64`, an `f64`, a `string`, a `bool`). Immutable once made.
class PlainRowPredicate {
 public:
  /// A column the predicate reads: its position in the bound root and the
  /// family its values must be of.
  struct Column {
    std::size_t index = 0;
    PlainKind kind = PlainKind::Boolean;
  };

  /// The predicate of a bound boolean term whose every node it answers;
  /// none for any other term.
  static std::optional<PlainRowPredicate> compile(const Bound& bound);

  /// The columns read, each once, in ascending position.
  const std::vector<Column>& columns() const { return columns_; }

  /// The three-valued answer for one row; `values[i]` is the value of
  /// `columns()[i]`, null or of that column's family.
  std::optional<bool> answer(std::span<const PlainValue> values) const;

  struct Node;

  // Not copied: the text literals' nodes lend the bytes of `texts_`, which a
  // move keeps in place.
  PlainRowPredicate(const PlainRowPredicate&) = delete;
  PlainRowPredicate& operator=(const PlainRowPredicate&) = delete;
  PlainRowPredicate(PlainRowPredicate&&) noexcept = default;
  PlainRowPredicate& operator=(PlainRowPredicate&&) noexcept = default;

 private:
  PlainRowPredicate() = default;
  std::vector<Column> columns_;
  std::vector<Node> nodes_;
  std::vector<std::string> texts_;
  friend struct PlainRowCompiler;
};

/// One node of a compiled predicate, in a flat list: a node's operands are
/// the `count` nodes from `first`.
struct PlainRowPredicate::Node {
  enum class Op : std::uint8_t { And, Or, Not, Compare, In, Between, IsNull, IsNotNull, Column, Literal };
  Op op = Op::Literal;
  PlainKind kind = PlainKind::Boolean;
  std::uint8_t comparison = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  /// A column's place among `columns()`.
  std::uint32_t slot = 0;
  /// A literal's value; a text literal lends the bytes of `texts_[text]`.
  PlainValue literal = PlainValue::null_value();
  std::uint32_t text = 0;
};

}  // namespace tessmar::expression
