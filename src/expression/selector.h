// The select clause of the expression language: `*`, `* exclude (...)`, or
// a list of projections, each a term with an optional alias, declared data
// type, nullability and field metadata. The merge keys of record options, the
// schema of a create section and the select section of a plan are selectors.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "expression/term.h"
#include "metadata/metadata.h"

namespace arrow {
class Array;
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar {
class Bound;
class Field;
class HashSink;
namespace cast {
class CastPlanSlot;
}  // namespace cast
}  // namespace tessmar

namespace tessmar::expression {

class Expression;
class RecordIterator;
struct RecordRows;

/// One published column: the term computing it, the name it is given, and
/// what it is declared to be (data type, nullability, metadata), each unset
/// when the term's own typing stands.
struct Projection {
  Term term;
  std::optional<std::string> alias;
  std::optional<DataType> dtype;
  std::optional<bool> nullable;
  FieldMetadata metadata;

  /// The bare column of a name: no alias, nothing declared.
  static Projection of_column(std::string_view name);
  /// A term under an alias, nothing declared.
  static Projection aliased(Term term, std::string_view alias);
  /// A term with nothing declared.
  static Projection of_term(Term term);

  /// The column name when the term is a path of one field step.
  std::optional<std::string_view> column_name() const;
  /// Whether the term is a bare column and nothing but an alias is set.
  bool is_plain_column() const;
  /// The column name of a bare column, else the term's canonical text.
  std::string to_text() const;
  /// The published name: the alias; else a path's last field step or text
  /// key; else the canonical text of the term.
  std::string published_name() const;
  /// `published_name`.
  std::string name() const { return published_name(); }
  /// The projection's canonical text: the term, " as " alias, the data type,
  /// " not null" or " null", " with (...)" of the metadata in key order.
  std::string display() const;

  /// One projection from its text, then its term's budget.
  [[nodiscard]] static Result<Projection> parse(std::string_view text);
  /// A projection value: a text parsed, or a (term, alias) pair of two
  /// elements whose second carries text; anything else refused at "$".
  [[nodiscard]] static Result<Projection> from_value(const Scalar& value);
  /// The term simplified; an alias equal (exactly) to the bare column it
  /// then names is dropped; the declarations stay.
  Projection simplify() const;
  /// The column the projection publishes from a struct root: the term's
  /// output field (budget first) under the published name, then the
  /// declared data type, nullability and metadata applied.
  [[nodiscard]] Result<Field> output_field(const Field& root) const;
  /// The projection a column declares: its `TRANSFORM:` term aliased to the
  /// column's name, typed like the column, the declaration keys removed from
  /// its metadata; else (no declaration, a partition column, a declaration
  /// that does not read, the column itself) the column's bare projection.
  static Projection from_field(const Field& field);

  friend bool operator==(const Projection& a, const Projection& b);
};

class BoundSelector;

/// A select clause: projections and excluded names, both shared between
/// copies; both empty is `*`.
class Selector {
 public:
  /// `*`: every column.
  Selector() = default;
  /// The plain columns in order, none aliased.
  Selector(std::initializer_list<std::string_view> columns);  // NOLINT: keys are written as lists
  /// The projections in order (empty: `*`).
  explicit Selector(std::vector<Projection> projections, std::vector<std::string> excluded = {});

  /// The clause a text spells, "select" first or not, then every term's budget.
  [[nodiscard]] static Result<Selector> parse(std::string_view text);
  /// The selector of a select expression; any other is refused at "$".
  [[nodiscard]] static Result<Selector> from_expression(const Expression& expression);
  /// A select value: a text parsed, null `*`, a sequence of projections
  /// (`Projection::from_value`), a mapping or struct of aliases to terms
  /// (`Term::from_value`), an empty one `*`; anything else refused at "$".
  [[nodiscard]] static Result<Selector> from_value(const Scalar& value);
  /// The structural JSON document: "projections" and "exclude", each only
  /// when not empty; then every term's budget.
  [[nodiscard]] static Result<Selector> from_json(std::string_view text);
  /// The compact structural JSON document `from_json` reads back equal.
  [[nodiscard]] Result<std::string> to_json() const;
  /// The selector a field declares: one `Projection::from_field` per child
  /// of a struct, else the one projection of the field itself. Never fails.
  static Selector from_field(const Field& root);

  /// The projections in order; none for `*`.
  std::span<const Projection> projections() const;
  /// The names `* exclude (...)` leaves out.
  std::span<const std::string> excluded() const;
  /// Whether the clause names no projection (`*`, with exclusions or not).
  bool empty() const { return projections().empty(); }
  std::size_t size() const { return projections().size(); }

  /// The projections whose bare column equals none of `names` (ASCII case
  /// ignored, aliases not consulted; computed projections stay), in order,
  /// and no exclusions; the same shared projections when none is left out.
  Selector without_columns(std::span<const std::string> names) const;

  /// The clause's text, which `parse` reads back equal: "*",
  /// "* exclude (a, b)" or the projections joined by ", ".
  std::string display() const;
  /// Whether the clause is `*` with nothing excluded.
  bool is_all() const { return empty() && excluded().empty(); }

  /// Each parameter the projections use, first seen first, compared exactly.
  std::vector<std::string> parameters() const;
  /// The top-level columns the projections read, first seen first, each once
  /// ignoring ASCII case (the first spelling kept).
  std::vector<std::string> columns() const;
  /// Each projection simplified, in order; the exclusions shared.
  Selector simplify() const;
  /// The projections followed by one more, and no exclusions.
  Selector with_projection(Projection projection) const;
  /// The projections the clause stands for against a root: its own, else
  /// one bare column per child of a struct root not excluded (ASCII case
  /// ignored); none for any other root.
  std::vector<Projection> expand(const Field& root) const;
  /// The struct data type the clause publishes from an input data type: the
  /// input itself for `*`, else one column per expanded projection (two of
  /// one name, ASCII case folded, refused).
  [[nodiscard]] Result<DataType> output_datatype(const DataType& input) const;
  /// The root with its data type replaced by `output_datatype`; name,
  /// nullability and metadata kept.
  [[nodiscard]] Result<Field> apply_field(const Field& root) const;
  /// The struct root the clause declares, named `name`, not nullable, no
  /// metadata. A bare column the root lacks (or any, without a root) needs a
  /// declared data type; every other column is typed against the root and,
  /// unless it is a root column published unchanged, records its term as its
  /// `TRANSFORM:` declaration. Two columns of one name are refused.
  [[nodiscard]] Result<Field> declared_field(const Field* root, std::string_view name) const;
  /// `declared_field` without a root.
  [[nodiscard]] Result<Field> declared_field(std::string_view name) const;
  /// The root unchanged for `*`; else the root with the data type of the
  /// field the clause declares against it (name, nullability, metadata kept).
  /// `Selector::from_field` of the answer is the clause again.
  [[nodiscard]] Result<Field> into_field(const Field& root) const;
  /// The stable feed: the projections (a plain column as its name and alias;
  /// any other as a marker and its canonical text), then the excluded names.
  void hash(HashSink& sink) const;

  /// The clause bound against a struct root: the output root
  /// (`apply_field`), one bound term per expanded projection (`Term::bind`
  /// with the parameters), one empty cast slot per column, and the identity
  /// flag. The first failure is answered and nothing is built.
  [[nodiscard]] Result<BoundSelector> bind(const Field& root,
                                           std::span<const Term::ParameterValue> parameters = {}) const;
  /// The records projected by the bound clause, pulled lazily, one output
  /// row per record (errors included), with the root it publishes. Binding
  /// against the declared root (or the one the first record infers,
  /// `infer_records_schema`) comes before any record is read.
  [[nodiscard]] Result<RecordRows> apply_records(std::optional<Field> root,
                                                 std::unique_ptr<RecordIterator> records) const;
  /// A reader publishing the clause's columns of every batch of `reader`
  /// when the consumer pulls it. `*` answers `reader` itself without asking
  /// for its schema; otherwise the clause is bound (no parameters) against
  /// the reader's schema as the root "row" and `BoundSelector::into_reader`
  /// answers. Binding failures are answered here, a failure shaping a batch
  /// at the pull that meets it.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> apply_reader(
      std::shared_ptr<::arrow::RecordBatchReader> reader) const;
  /// The clause's columns of one batch (`apply_reader` over that batch,
  /// collected): a batch of the output schema, as many rows as the input.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatch>> apply_batch(
      std::shared_ptr<::arrow::RecordBatch> batch) const;
  /// The clause over a struct array: `*` answers the array itself; else the
  /// columns of the array's fields as a batch, published and rebuilt into a
  /// struct array that keeps the input's null rows. Any other array is
  /// refused with "expected a struct array to select from, got {type}".
  [[nodiscard]] Result<std::shared_ptr<::arrow::Array>> apply_array(
      const std::shared_ptr<::arrow::Array>& array) const;

  friend bool operator==(const Selector& a, const Selector& b);

 private:
  std::shared_ptr<const std::vector<Projection>> projections_;
  std::shared_ptr<const std::vector<std::string>> excluded_;
};

/// Appends a name unless one equal to it ignoring ASCII case is listed.
void push_unique_name(std::vector<std::string>& names, std::string name);

/// A clause bound against one struct root: the root it reads, the root it
/// publishes (one child per output column, in order), one bound term and one
/// cast slot per output column, and whether publishing changes nothing.
/// Immutable once built apart from the cast slots, which copies share.
class BoundSelector {
 public:
  BoundSelector(Field schema, Field output, std::vector<Bound> projections, bool identity);

  /// The struct root the clause reads.
  const Field& schema() const { return *schema_; }
  /// The struct root the clause publishes.
  const Field& output() const { return *output_; }
  /// `output`.
  const Field& output_root() const { return *output_; }
  /// One bound term per output column, in output order.
  std::span<const Bound> projections() const;
  /// Whether there is no bound projection.
  bool is_all() const;
  /// Whether publishing hands every input column back unchanged, in order
  /// (or there is no bound projection).
  bool is_identity() const { return identity_ || is_all(); }
  /// The schema column output column `i` reads when its term is that bare
  /// column; none for any other term.
  std::optional<std::size_t> column_of(std::size_t i) const;
  /// The Arrow schema of `output`, computed once at binding; null when the
  /// output root is no tabular root.
  const std::shared_ptr<::arrow::Schema>& output_schema() const { return output_schema_; }
  /// The drawn tree for people: "select * (identity, skipped)" for a clause
  /// that publishes every input column unchanged; else "select" over one
  /// node per output column ("name : type null|not null") whose one child is
  /// the bound tree of the term computing it.
  std::string explain() const;

  /// The output batch: every output column evaluated over the batch, cast
  /// through its slot when its Arrow type differs from the column's, held to
  /// the column's nullability; the row count is the input's. `schema` is the
  /// output schema when the caller computed it once for a stream.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatch>> apply_batch(
      const std::shared_ptr<::arrow::RecordBatch>& batch,
      const std::shared_ptr<::arrow::Schema>& schema = nullptr) const;
  /// A reader publishing the output columns of each batch of `reader` as
  /// the consumer pulls it (`apply_batch`), answering the output schema
  /// before the first pull; `reader` itself when the clause is identity.
  /// The reader keeps its own copy of the clause. An output root that is no
  /// tabular root is refused here.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> into_reader(
      std::shared_ptr<::arrow::RecordBatchReader> reader) const;

 private:
  std::shared_ptr<const Field> schema_;
  std::shared_ptr<const Field> output_;
  std::shared_ptr<const std::vector<Bound>> projections_;
  std::shared_ptr<cast::CastPlanSlot[]> slots_;
  std::size_t slot_count_ = 0;
  std::shared_ptr<::arrow::Schema> output_schema_;
  bool identity_ = false;
};

/// Succeeds when the column is nullable or its array holds no null; else the
/// "expected a value for the required column" refusal at "$." + its name.
[[nodiscard]] Status require_column_values(const Field& column, bool has_null);

}  // namespace tessmar::expression
