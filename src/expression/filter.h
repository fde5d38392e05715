// The `where` clause: one predicate term that keeps the rows it answers true for.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "datatype/datatype.h"
#include "error/error.h"
#include "expression/term.h"

namespace arrow {
class Array;
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar {

class Field;
namespace expression {
class Expression;
class RecordIterator;
struct RecordRows;
}  // namespace expression

/// A filter: its predicate term.
struct Filter {
  Term predicate;

  /// The filter of the literal true, which keeps every row.
  static Filter always_true() { return {Term::literal_bool(true)}; }
  /// The filter of the literal false, which keeps none.
  static Filter always_false() { return {Term::literal_bool(false)}; }
  /// The predicate a where value stands for: a text parsed, null the literal
  /// true, a boolean its literal, a sequence the conjunction of the literal
  /// true and each element read alike; anything else refused at "$".
  static Result<Term> from_value(const Scalar& value);
  /// The literal true, or an `and` of no operands.
  bool is_always_true() const;
  /// The literal false, or an `or` of no operands.
  bool is_always_false() const;
  /// Reads a predicate, with or without a leading `where`, then checks the budget.
  static Result<Filter> parse(std::string_view text);
  /// The filter of a where expression; any other is refused at "$".
  static Result<Filter> from_expression(const expression::Expression& expression);
  /// Succeeds when a bound filter's output is null or boolean.
  static Status require_boolean(const Field& output);
  /// The field a where term answers against a struct root: the budget, the
  /// term's typing, then `require_boolean`.
  [[nodiscard]] static Result<Field> output_field(const Term& term, const Field& root);
  /// The input data type unchanged, once the term answers a predicate
  /// against a non-nullable root "row" of it: a filter keeps every column.
  [[nodiscard]] static Result<DataType> output_datatype(const Term& term, const DataType& input);

  /// The rows of a struct array the filter keeps, in order. The caller's
  /// array comes back itself when the filter is always true (whatever the
  /// array's type) or every row is kept. A null row of the array is never
  /// kept and its children are never read as a record. Any other array is
  /// refused with "expected a struct array to filter, got {arrow type}"; the
  /// term is bound against the array's fields as the root "row" before any
  /// row is read.
  [[nodiscard]] Result<std::shared_ptr<arrow::Array>> apply_array(const std::shared_ptr<arrow::Array>& array) const;
  /// The records the filter keeps, as canonical rows, pulled lazily: the
  /// predicate is bound against the declared root (or the one the first
  /// record infers, `expression::infer_records_schema`) and must answer a
  /// boolean before any record is read; a record is kept only when the
  /// answer is true. A record that does not fit the root, or fails to
  /// answer, is an error item and the iteration goes on.
  [[nodiscard]] Result<expression::RecordRows> apply_records(std::optional<Field> root,
                                                             std::unique_ptr<expression::RecordIterator> records) const;
  /// A reader keeping, batch by batch as the consumer pulls, the rows of
  /// `reader` the predicate answers true for; a batch losing every row is
  /// delivered empty. An always-true filter answers `reader` itself without
  /// asking for its schema. The predicate is bound (no parameters) against
  /// the reader's schema as the root "row" and must answer a boolean: those
  /// failures are answered here; a failure evaluating a batch is the failure
  /// of the pull that meets it.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatchReader>> apply_reader(
      std::shared_ptr<arrow::RecordBatchReader> reader) const;
  /// The rows of one batch the filter keeps (the batch itself when it keeps
  /// every row); binding as `apply_reader`.
  [[nodiscard]] Result<std::shared_ptr<arrow::RecordBatch>> apply_batch(
      std::shared_ptr<arrow::RecordBatch> batch) const;

  friend bool operator==(const Filter& a, const Filter& b) { return a.predicate == b.predicate; }
};

}  // namespace tessmar
