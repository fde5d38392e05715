// A term bound against one struct root: the tree of typed nodes everything
// that answers an expression works from. Binding resolves names to column
// positions, types every node with its output field, makes every implicit
// conversion an explicit cast and folds constants, once per schema; nothing
// is looked up or decided when the tree is answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "error/record_result.h"
#include "expression/term.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace arrow {
class Array;
class BooleanArray;
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar {

namespace cast {
class CastPlanSlot;
}  // namespace cast

struct BoundStep;
class Bounds;
enum class Certainty : std::uint8_t;

/// One node of a bound tree: its output field, its kind with the kind's
/// payload, and the cost that orders the operands of and/or. Operands are
/// owned; copies of a cast node share its cast slot.
///
/// Operand layout by kind (`operands`):
/// - not, is_null, is_not_null, like, glob, negate, cast: [operand]
/// - compare, arithmetic: [left, right]
/// - in: [needle, list...]
/// - between: [value, low, high]
/// - and, or, struct (members), serie (items), function (arguments): in order
/// - case: [when 0, then 0, when 1, then 1, ..., else when `has_else`]
/// - map: [key 0, value 0, key 1, value 1, ...]
/// - path: [base column]; its steps in `steps`
/// - literal, column: none
struct BoundNode {
  /// The 21 kinds, numbered 0 to 20 in this order.
  enum class Kind : std::uint8_t {
    Literal, Column, Path, And, Or, Not, Compare, In, Between, IsNull, IsNotNull, Like, Glob, Arithmetic,
    Negate, Function, Cast, Case, Struct, Serie, Map,
  };

  /// The output field; a column node's is the schema column's own field.
  Field field = Field(SmallString(), DataType(), true);
  Kind kind = Kind::Literal;
  /// The estimate of the work answering the node takes.
  std::uint32_t cost = 0;
  /// The operator or flag byte: a compare's `Comparison`, an arithmetic's
  /// `ArithmeticOp`, like's case-insensitive flag (1 for ilike), cast's try
  /// flag (1 for try_cast); 0 elsewhere.
  std::uint8_t flag = 0;
  /// like's escape character.
  std::optional<char32_t> escape;
  /// The operands in the layout above.
  std::vector<BoundNode> operands;
  /// A path's steps, applied in order.
  std::vector<BoundStep> steps;
  /// A literal's value, converted to the field's data type.
  Scalar value;
  /// A column's position among the schema's children.
  std::uint64_t index = 0;
  /// A like or glob pattern as written (escapes kept).
  std::string pattern;
  /// A function node's function.
  std::optional<FunctionRef> function;
  /// Whether a case node ends with an else.
  bool has_else = false;
  /// A cast node's one-slot cache of the compiled cast, filled by the
  /// vectorised tier; shared by copies of the node.
  std::shared_ptr<cast::CastPlanSlot> cast_slot;

  // Named views of the operand layout.
  const BoundNode& operand() const { return operands[0]; }
  const BoundNode& left() const { return operands[0]; }
  const BoundNode& right() const { return operands[1]; }
  const BoundNode& base() const { return operands[0]; }
  /// An in node's listed values.
  std::span<const BoundNode> list() const { return std::span<const BoundNode>(operands).subspan(1); }
  /// The number of (when, then) branches of a case, or of map entries.
  std::size_t pair_count() const { return (operands.size() - (has_else ? 1 : 0)) / 2; }
  /// A case branch's when or a map entry's key.
  const BoundNode& pair_first(std::size_t i) const { return operands[2 * i]; }
  /// A case branch's then or a map entry's value.
  const BoundNode& pair_second(std::size_t i) const { return operands[2 * i + 1]; }
  /// A case node's else, or null.
  const BoundNode* otherwise() const { return has_else ? &operands.back() : nullptr; }
  /// A compare node's operator.
  Comparison comparison() const { return static_cast<Comparison>(flag); }
  /// An arithmetic node's operator.
  ArithmeticOp arithmetic_op() const { return static_cast<ArithmeticOp>(flag); }
  /// Whether a cast node is a try_cast.
  bool is_try() const { return flag != 0; }
  /// Whether a like node is the case-insensitive ilike.
  bool case_insensitive() const { return flag != 0; }

  // Builders of the nodes the resolution pass and folding make.

  /// A literal node: the value already of the field's data type, cost 0.
  static BoundNode literal(Field field, Scalar value);
  /// A column node: the schema column's field and position, cost 1024.
  static BoundNode column(Field field, std::uint64_t index);
  /// A cast node over `operand` with a new empty cast slot, cost the operand's plus 1.
  static BoundNode cast(Field field, BoundNode operand, bool try_cast);

  /// The resolution pass: `term` bound against the struct `root`, brought to
  /// `expected` when given. The first failure in source order is answered and
  /// nothing partly built is kept.
  [[nodiscard]] static Result<BoundNode> resolve(const Term& term, const Field& root,
                                                 const std::optional<DataType>& expected);
  /// The node brought to `expected`: unchanged when none is given or the
  /// types are equal, a literal converted, anything else wrapped in an
  /// implicit cast.
  [[nodiscard]] static Result<BoundNode> coerce_to(BoundNode node, const std::optional<DataType>& expected);
  /// A node whose operands are all literals evaluated once into a literal
  /// node; a failed evaluation keeps the node as it was. Never fails.
  static BoundNode fold_constants(BoundNode node);
  /// The term the node stands for, with the schema's spellings, implicit
  /// casts, folded values and operand order binding produced. Never fails.
  Term to_term() const;
};

/// One step of a bound path: the field the path reaches after it, and the
/// step as written, except that a where step's predicate is held bound
/// (against the element struct) in `predicate` and not in `step`.
struct BoundStep {
  Field field;
  /// The step; a where step keeps its kind with no term predicate.
  FieldSegment step;
  /// A where step's bound predicate.
  std::optional<BoundNode> predicate;

  /// The path step the bound step stands for.
  FieldSegment to_step() const;
};

/// A term resolved once against one struct root, ready to answer. Immutable
/// once built (each cast node's cast slot excepted).
class Bound {
 public:
  Bound(Field schema, BoundNode root, Term term)
      : schema_(std::move(schema)), root_(std::move(root)), term_(std::move(term)) {}

  /// The struct root the term was bound against.
  const Field& schema() const { return schema_; }
  /// The root of the bound tree.
  const BoundNode& root() const { return root_; }
  /// The output field of the whole term.
  const Field& field() const { return root_.field; }
  /// The term as it stands after substitution, folding and ordering.
  const Term& term() const { return term_; }
  /// Whether the term answers a boolean (or the null type).
  bool is_predicate() const;
  /// Whether answering the term reads row data.
  bool reads_rows() const;
  /// The schema column positions the tree reads, ascending, each once.
  std::vector<std::uint64_t> column_indices() const { return column_indices(root_); }
  /// The names of those columns, in index order.
  std::vector<std::string> columns() const;
  /// The predicate split at its top-level `and` along the schema's partition
  /// columns: (the conjuncts whose every column is a direct child marked
  /// "FIELD:partition", those reading no column included; the rest), each
  /// side the conjunction of its conjuncts in order in their bound form, the
  /// literal true when empty. Never fails.
  std::pair<Term, Term> partition_split() const;
  /// The tree of the bound term for people: the term tree's shapes over the
  /// bound kinds, each node's label followed by " : ", its output data type,
  /// "null" or "not null" and " [cost N]". A column is "column {name} #{i}"
  /// ("?" for a position the schema lacks); like and glob carry their
  /// pattern in the label and the value as their one child.
  text::display::Tree explain_tree() const;

  /// The answer for one row: `row` is a serie value holding one value per
  /// column of the schema, in schema order.
  [[nodiscard]] Result<Scalar> eval(const Scalar& row) const;
  /// Accepts exactly as many row values as the root has columns.
  [[nodiscard]] static Status check_row_width(std::size_t values, const Field& root);
  /// The number of columns a root field declares: its children for a struct
  /// or union, 1 for a serie or map, 2 for run-end encoded, else 0.
  static std::size_t root_column_count(const Field& root);

  /// The schema column positions the column nodes under `node` name, a path
  /// counting its base only (where predicates read element fields, not
  /// columns), ascending and without duplicates.
  static std::vector<std::uint64_t> column_indices(const BoundNode& node);

  // Statistics (expression/statistics.h).

  /// What a container's statistics alone settle about the predicate: every
  /// row matches, no row does, or unknown. Never fails.
  Certainty statistics_certainty(const Bounds& bounds) const;
  /// False exactly when no row of the container can match: it records no
  /// row, or its statistics prove that none matches.
  bool statistics_prune(const Bounds& bounds) const;

  // The vectorised tier (expression/arrow.h).

  /// The answer for every row of the batch: one value per row.
  [[nodiscard]] RecordResult<std::shared_ptr<arrow::Array>> evaluate_batch(
      const std::shared_ptr<arrow::RecordBatch>& batch) const;
  /// The rows a predicate answers true for, as a mask without nulls (an
  /// unknown answer is not selected); a term that is no predicate fails.
  [[nodiscard]] RecordResult<std::shared_ptr<arrow::BooleanArray>> filter_mask(
      const std::shared_ptr<arrow::RecordBatch>& batch) const;
  /// The batch's rows the predicate answers true for; the batch itself when
  /// every row is kept.
  [[nodiscard]] RecordResult<std::shared_ptr<arrow::RecordBatch>> filter_batch(
      const std::shared_ptr<arrow::RecordBatch>& batch) const;
  /// A reader answering each batch of `reader` filtered, in the stream's
  /// order (a batch losing every row is delivered empty): the first when it
  /// is pulled, the rest from a window pulled ahead and filtered on Arrow's
  /// CPU pool while it has threads to spare; `reader` itself when the
  /// predicate folded to the literal true. Never fails. Without `ahead`,
  /// every batch is filtered when it is pulled and nothing is pulled ahead.
  static std::shared_ptr<arrow::RecordBatchReader> filter_reader(Bound bound,
                                                                 std::shared_ptr<arrow::RecordBatchReader> reader,
                                                                 bool ahead = true);

 private:
  // `filter_mask` of a large batch over row slices side by side, or none.
  std::optional<std::shared_ptr<arrow::BooleanArray>> mask_side_by_side(
      const std::shared_ptr<arrow::RecordBatch>& batch) const;
  // `filter_mask` of a predicate over the batch whole.
  RecordResult<std::shared_ptr<arrow::BooleanArray>> mask_of(const std::shared_ptr<arrow::RecordBatch>& batch) const;

  Field schema_;
  BoundNode root_;
  Term term_;
};

namespace expression::bind {

/// The row evaluator binding folds constants with: answers a node whose
/// operands are all literals, with no row; a failure keeps the node unfolded.
[[nodiscard]] Result<Scalar> evaluate_constant(const BoundNode& node);

}  // namespace expression::bind

}  // namespace tessmar
