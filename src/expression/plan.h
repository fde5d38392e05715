// The plan of one statement: what to create, what to write and how, which
// columns to publish, where the rows come from, which to keep, in which order
// and how many; the expression a text says (a select clause, a where clause,
// a plan or a sequence of them); and the offset-and-limit stage of a read.
// Plans are plain immutable values: their sections are shared by reference
// count between copies, the nested source boxed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.h"
#include "expression/filter.h"
#include "expression/selector.h"
#include "expression/term.h"
#include "metadata/metadata.h"

namespace arrow {
class Array;
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar {
class Url;
}  // namespace tessmar

namespace tessmar::iobase {
class IOBase;
class IOHandle;
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::expression {

/// Where a statement creates, writes or reads: a URL, or a dotted catalog
/// path of at least one segment, with ordered properties (keys unique).
struct Target {
  /// The location when it is a URL; null for a catalog path.
  std::shared_ptr<const Url> url;
  /// The catalog path's segments (at least one); empty for a URL.
  std::vector<std::string> parts;
  std::vector<std::pair<std::string, std::string>> properties;

  /// The target of a whole text.
  [[nodiscard]] static Result<Target> parse(std::string_view text);
  /// The canonical text: the location (a URL quoted, a path's segments
  /// joined by "."), then " with (key = 'value', ...)".
  std::string display() const;
  /// The canonical text of the location alone (no properties), with any
  /// credential it spells masked: the form messages name a target by.
  std::string location_text() const;

  /// The URL the target names; a catalog path has no base to resolve
  /// against here and is refused at "$.from".
  [[nodiscard]] Result<Url> resolve_url() const;
  /// The storage handle the target names, nothing read or written yet: a
  /// local path or zip member for `file`, an object-store folder for the
  /// store schemes (the location's query and the properties as untrusted
  /// store options), then the coding and media type the properties declare,
  /// in their order; every other scheme is refused.
  [[nodiscard]] Result<iobase::IOBase> open_handle() const;
  /// The handle's record options with the record settings of the
  /// properties applied: "safe", then the counts.
  [[nodiscard]] Result<iobase::RecordOptions> record_options(const iobase::IOHandle& handle) const;
  /// The unsigned count the first property named exactly `key` holds (none
  /// without one), refused at "$.with.<key>" as "expected <expectation>".
  [[nodiscard]] static Result<std::optional<std::uint64_t>> property_count(
      const std::vector<std::pair<std::string, std::string>>& properties, std::string_view key,
      std::string_view expectation);
  /// A read or write failure restated at "$." and the location text.
  Error wrap_error(const Error& error) const;

  friend bool operator==(const Target& a, const Target& b);
};

/// How a write section stores rows, in canonical order.
enum class WriteVerb : std::uint8_t { InsertInto, InsertOverwrite, UpsertInto, DeleteFrom };
/// "insert into", "insert overwrite", "upsert into" or "delete from".
std::string_view write_verb_text(WriteVerb verb);

/// One write section: the verb, the target (none: the handle the plan is
/// given to) and the keys an upsert matches stored rows on.
struct Write {
  WriteVerb verb = WriteVerb::InsertInto;
  std::shared_ptr<const Target> target;
  Selector merge_by;

  /// The canonical text: the verb alone without a target, else the short
  /// verb and the target; then " by (keys)".
  std::string display() const;
  /// The section with its keys replaced; verb and target stay.
  Write with_merge_by(Selector keys) const;
  friend bool operator==(const Write& a, const Write& b);
};

/// One sort key: nulls sort last unless `nulls_first`.
struct Ordering {
  Term term;
  bool descending = false;
  bool nulls_first = false;

  /// The term, " desc", " nulls first"; ascending and nulls last unwritten.
  std::string display() const;
  friend bool operator==(const Ordering&, const Ordering&) = default;
};

class Plan;

/// Where a plan's rows come from: nothing, a target or a nested plan.
using Source = std::variant<std::monostate, std::shared_ptr<const Target>, std::shared_ptr<const Plan>>;

/// The sections of one statement; a default plan is `Plan::empty()`.
class Plan {
 public:
  /// The target of a create section.
  std::shared_ptr<const Target> create;
  /// The declared columns; present exactly when the plan has a create section.
  std::optional<Selector> schema;
  /// The root metadata a create section declares.
  FieldMetadata root_metadata;
  std::shared_ptr<const Write> write;
  Selector selector;
  Source from;
  /// The predicate rows are kept by; the literal true keeps every row.
  Term filter;
  std::vector<Ordering> order_by;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;

  Plan();
  /// The plan with no section: `select *`, the filter true, nothing else.
  static Plan empty() { return Plan(); }

  bool has_create() const { return schema.has_value() || create != nullptr; }
  const Target* from_target() const;
  const Plan* from_plan() const;
  /// Whether the filter is the literal true or an `and` of no operands.
  bool filter_is_always_true() const;

  /// Every term against the budget: the schema's projections, the write
  /// keys, the selector's projections, the filter, the orderings, then a
  /// nested source; the first failure.
  [[nodiscard]] Status check_terms() const;

  /// The name of the root the plan declares or reads: the last part of a
  /// create target located by parts, else "row".
  std::string root_name() const;
  /// The struct root the create section declares without rows (named
  /// `root_name`, not nullable, with the root metadata); none without a
  /// create section; a column it cannot declare is refused.
  [[nodiscard]] Result<std::optional<Field>> declared_root() const;
  /// The data type the plan publishes from an input data type: with a create
  /// section, the root it declares against the input; else the where clause
  /// checked against the input and the select clause's answer.
  [[nodiscard]] Result<DataType> output_datatype(const DataType& input) const;
  /// The root the plan publishes: with a create section the declared root
  /// (named `root_name`, not nullable, with the root metadata); else the
  /// given root with `output_datatype` as its data type.
  [[nodiscard]] Result<Field> apply_field(const Field& root) const;
  /// The plan a struct root is: a create section declaring it (no target
  /// for a root named exactly "row"), the root's metadata, nothing else.
  static Plan from_field(const Field& root);
  /// The plan with its create target and schema replaced.
  Plan with_create(std::shared_ptr<const Target> target, Selector declared) const;
  /// The plan matching stored rows on these keys: an upsert section keeping
  /// the previous target; with no key an upsert section is removed and any
  /// other write section stays.
  Plan with_merge_by(Selector keys) const;
  /// Every section's terms simplified (a nested source plan too); targets,
  /// verbs, orderings' directions, limit and offset kept.
  Plan simplify() const;
  /// The filter's parameters, then the selector's not yet listed.
  std::vector<std::string> parameters() const;
  /// The top-level columns the filter, selector, orderings and merge keys
  /// read, first seen first, each once ignoring ASCII case.
  std::vector<std::string> columns() const;
  /// The empty plan with that select section.
  static Plan from_selector(Selector selector);
  /// A plan holding copies of the select, where, order by, limit and offset
  /// sections alone.
  Plan read_sections() const;
  /// The one plan an expression stands for: a select or where expression on
  /// the empty plan, a plan itself, a sequence folded step by step (a select
  /// while the select is `*`, a where while both where and select are still
  /// open); a step that cannot fold is refused at "$.plan".
  [[nodiscard]] static Result<Plan> from_value(const Expression& expression);
  /// A plan value: a text read as an expression and its plan, null the
  /// empty plan; anything else refused at "$".
  [[nodiscard]] static Result<Plan> from_dynamic_value(const Scalar& value);

  /// One whole statement, then every term's budget.
  [[nodiscard]] static Result<Plan> parse(std::string_view text);
  /// The simplest expression saying the same: without create, write,
  /// source, ordering, limit and offset, a select expression (the filter
  /// always true) or a where expression (`select *`); else the plan.
  Expression into_expression() &&;

  /// The canonical text, which `parse` reads back equal.
  std::string display() const;

  /// The compact structural JSON document: the sections in their fixed
  /// order, empty ones left out (the empty plan is "{}"). A declared data
  /// type that does not validate fails the whole document.
  [[nodiscard]] Result<std::string> to_json() const;
  /// One plan from its document (object or array form), read in one pass,
  /// then `check_terms`; nothing is kept of a failed read.
  [[nodiscard]] static Result<Plan> from_json(std::string_view text);

  friend bool operator==(const Plan& a, const Plan& b);

  /// The plan over a batch stream: the read sections (none under a
  /// "delete from" write), then the create and write sections. Nothing is
  /// pulled here unless the plan orders its rows.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> apply_reader(
      std::shared_ptr<::arrow::RecordBatchReader> reader) const;
  /// The where and select in the order their columns decide, the order by
  /// before the select when its keys read only input columns, else after
  /// it, then the offset and limit; the first failure is answered.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> apply_read_sections(
      std::shared_ptr<::arrow::RecordBatchReader> reader) const;
  /// The whole stream drained into one batch, sorted stably by the order-by
  /// keys (each bound against the stream's root), as a stream of that batch.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> apply_order_by(
      std::shared_ptr<::arrow::RecordBatchReader> reader) const;
  /// The create and write sections over a stream. With no target to write:
  /// the stream conformed to the declared columns (typed by the stream where
  /// a column declares no data type). With one (the write section's, else
  /// the create section's): the whole stream written by verb, answering the
  /// empty stream under the root written.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> apply_write(
      std::shared_ptr<::arrow::RecordBatchReader> reader) const;
  /// The plan run from its own source: none is an empty stream (under the
  /// declared root when there is one), a nested plan runs first, a target
  /// is read with the where, select and limit pushed into the read; then
  /// the sections over that stream, the write last. A write answers the
  /// empty stream under the root written.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> execute() const;
  /// `offset_limit_reader`, or `reader` itself with nothing to skip and no limit.
  static std::shared_ptr<::arrow::RecordBatchReader> apply_limit_offset(
      std::shared_ptr<::arrow::RecordBatchReader> reader, std::uint64_t offset, std::optional<std::uint64_t> limit);

  /// A reader over `reader` that drops its first `offset` rows, then hands
  /// out at most `limit` rows (none: every row left), cutting the batches it
  /// straddles; a batch with no row left is never handed out. Its schema is
  /// the wrapped reader's, taken once here. Once the limit is spent no
  /// further batch is pulled; an error of the wrapped reader is passed on as
  /// it comes.
  static std::shared_ptr<::arrow::RecordBatchReader> offset_limit_reader(std::shared_ptr<::arrow::RecordBatchReader> reader,
                                                                       std::uint64_t offset,
                                                                       std::optional<std::uint64_t> limit);
};

/// What one text says: a select clause, a where clause, a plan or a
/// sequence of those applied in order.
class Expression {
 public:
  enum class Kind : std::uint8_t { Select, Where, Plan, Sequence };

  static Expression select(Selector selector);
  static Expression where(Filter filter);
  static Expression plan(Plan plan);
  /// The steps in order (two or more when read from text).
  static Expression sequence(std::vector<Expression> steps);

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  /// "select", "where", "plan" or "sequence".
  std::string_view kind_name() const;
  const Selector* selector() const { return std::get_if<Selector>(&value_); }
  const Filter* filter() const { return std::get_if<Filter>(&value_); }
  const Plan* plan() const;
  /// A sequence's steps; empty for any other kind.
  std::span<const Expression> steps() const;

  /// One statement or several separated by ";" (one trailing ";" allowed),
  /// each checked against the budget and collapsed by `into_expression`.
  [[nodiscard]] static Result<Expression> parse(std::string_view text);
  /// An expression value: a text parsed, null `select *`, a boolean its
  /// where clause, a sequence of steps (one step is that step itself);
  /// anything else refused at "$".
  [[nodiscard]] static Result<Expression> from_value(const Scalar& value);
  /// "where " term, "select " clause, the plan's text, or the steps joined by "; ".
  std::string display() const;
  /// Every term against the budget: a select's projections, a where's term,
  /// a plan's `check_terms`, a sequence's steps in order; the first failure.
  [[nodiscard]] Status check_budget() const;
  /// The compact structural JSON document: {"selector": ...}, {"filter":
  /// term}, {"plan": ...} or {"sequence": [steps]}.
  [[nodiscard]] Result<std::string> to_json() const;
  /// One expression from its document, read in one pass, then `check_budget`.
  [[nodiscard]] static Result<Expression> from_json(std::string_view text);
  /// The data type the expression publishes from an input data type; a
  /// sequence passes it through each step in order.
  [[nodiscard]] Result<DataType> output_datatype(const DataType& input) const;
  /// The root it publishes: a plan's `apply_field`; else the root with
  /// `output_datatype` as its data type.
  [[nodiscard]] Result<Field> apply_field(const Field& root) const;
  /// This expression with every clause simplified: the selector, the where
  /// term, the plan section by section, or each step in order.
  Expression simplify() const;

  /// The expression over a batch stream, lazily: a select clause's
  /// `Selector::apply_reader`, a where clause's `Filter::apply_reader`, a
  /// plan's `Plan::apply_reader`, a sequence each step in order over the
  /// reader the step before answered (no step: `reader` itself); the first
  /// failure is answered.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> apply_reader(
      std::shared_ptr<::arrow::RecordBatchReader> reader) const;
  /// `apply_reader` over one batch, collected into one batch.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatch>> apply_batch(
      std::shared_ptr<::arrow::RecordBatch> batch) const;
  /// The expression over a struct array: a select clause's
  /// `Selector::apply_array`, a where clause's `Filter::apply_array`; a plan
  /// or sequence runs over the array's fields as one batch and answers the
  /// struct array of the result (no null rows). A non-struct array is
  /// refused with "expected a struct array to run a plan over, got {type}".
  [[nodiscard]] Result<std::shared_ptr<::arrow::Array>> apply_array(const std::shared_ptr<::arrow::Array>& array) const;
  /// The expression over native records, lazily: a select clause's
  /// `Selector::apply_records`, a where clause's `Filter::apply_records`
  /// (bound against the declared root or the one the first record infers);
  /// a plan or a sequence turns the records into a batch stream under that
  /// root, applies itself to it and reads the rows it publishes back.
  [[nodiscard]] Result<RecordRows> apply_records(std::optional<Field> root,
                                                 std::unique_ptr<RecordIterator> records) const;

  friend bool operator==(const Expression& a, const Expression& b);

 private:
  using Steps = std::shared_ptr<const std::vector<Expression>>;
  explicit Expression(std::variant<Selector, Filter, std::shared_ptr<const Plan>, Steps> value)
      : value_(std::move(value)) {}
  std::variant<Selector, Filter, std::shared_ptr<const Plan>, Steps> value_;
};

/// Whether a where clause runs after the select clause of the same read
/// rather than before it: never for an always-true where or a bare `*`;
/// else the first column the where reads (`Term::columns`, in order) that
/// names no input column but one of the names the select publishes decides
/// (ASCII case ignored). Columns found in neither are passed over.
bool where_runs_after_select(const Term& where, const Selector& select, const ::arrow::Schema& input);

/// The where and select of a read over a batch stream, lazily, in the order
/// `where_runs_after_select` decides against the reader's schema; the first
/// failure is answered.
[[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatchReader>> apply_where_select(
    const Term& where, const Selector& select, std::shared_ptr<::arrow::RecordBatchReader> reader);

}  // namespace tessmar::expression
