/*
 * Writes plans and expressions as text, compares them by value, and cuts a batch stream down to an
 * offset and a limit. Text is built top down: an expression asks its plan, the plan asks its write
 * section and targets, and these append quoted values and path segments to one string. Equality
 * takes the same path and looks through shared pointers at what they point to. A plan that amounts
 * to a lone select or where clause can be folded into that simpler expression, which uses the plan
 * up. The stream reader stands apart and keeps its own running counts between calls.
 */
#include "expression/plan.h"

#include <arrow/record_batch.h>

#include <algorithm>

#include "expression/display.h"
#include "ascii/ascii_case.h"
#include "expression/field_path.h"
#include "expression/parser.h"
#include "fs/location.h"
#include "text/text_sink.h"
#include "uri/uri.h"

namespace tessmar::expression {
namespace {

// Built on first use and kept for the life of the program; each default plan copies it as its
// filter, so a fresh plan keeps every row.
const Term& true_literal() {
  static const Term kTrue = Term::literal_bool(true);
  return kTrue;
}

void write_text_value(std::string_view value, std::string& out) {
  StringTextSink sink(out);
  (void)display::write_quoted_text(sink, value);
}

// " with (key = 'value', ...)" of pairs, keys by the name writer.
template <class Pairs>
void write_properties(const Pairs& pairs, std::string& out) {
  // No pairs means no text at all, since an empty " with ()" must not appear after a target or a
  // schema.
  if (pairs.begin() == pairs.end()) return;
  out += " with (";
  bool first = true;
  for (const auto& [key, value] : pairs) {
    if (!first) out += ", ";
    first = false;
    FieldPath::display(key, out);
    out += " = ";
    write_text_value(value, out);
  }
  out += ")";
}

// A catalog path's segment: bare when it is a bare name that no statement
// reads as a word of its own (a clause word, or the words a create or a
// write verb may take before its target), else double-quoted.
void write_segment(std::string_view part, std::string& out) {
  // The test ignores case, so a segment spelled "Table" counts as a word just as "table" does.
  const bool word = parser::is_clause_word(part) || ascii::equal_ignore_case(part, "table") ||
                    ascii::equal_ignore_case(part, "view") || ascii::equal_ignore_case(part, "into") ||
                    ascii::equal_ignore_case(part, "to");
  // The quoting below copies the part without escaping, so only a bare name may reach it.
  // Everything else, a reserved word that is not a bare name included, goes through the field path
  // writer.
  if (!word || !FieldPath::is_bare_name(part)) {
    FieldPath::display(part, out);
    return;
  }
  out += '"';
  out += part;
  out += '"';
}

// Equal pointers settle it at once, two nulls included. One null against a value is unequal, and
// two separate objects are compared by content, so sharing never changes the answer.
bool shared_equal(const auto& a, const auto& b) {
  if (a == b) return true;
  return a != nullptr && b != nullptr && *a == *b;
}

// Carries the rows still to skip and the rows still allowed across calls. With offset 5, limit 4
// and batches of 3, 4 and 10 rows, the first is dropped (2 left to skip), the second gives its
// last 2 rows, the third its first 2, and the next call ends the stream without pulling.
class OffsetLimitReader final : public ::arrow::RecordBatchReader {
 public:
  OffsetLimitReader(std::shared_ptr<::arrow::RecordBatchReader> reader, std::uint64_t offset,
                    std::optional<std::uint64_t> limit)
      : skip_(offset), left_(limit), reader_(std::move(reader)), schema_(reader_->schema()) {}

  std::shared_ptr<::arrow::Schema> schema() const override { return schema_; }

  ::arrow::Status ReadNext(std::shared_ptr<::arrow::RecordBatch>* out) override {
    // A null batch with an OK status is how a reader reports the end, so each early return below
    // relies on this reset.
    out->reset();
    // An absent limit compares unequal to zero, so an unlimited read keeps looping. A limit of 0
    // ends the stream before the wrapped reader is touched, even with rows still to skip.
    while (left_ != std::uint64_t{0}) {
      std::shared_ptr<::arrow::RecordBatch> batch;
      ARROW_RETURN_NOT_OK(reader_->ReadNext(&batch));
      if (batch == nullptr) return ::arrow::Status::OK();
      const auto rows = static_cast<std::uint64_t>(batch->num_rows());
      // A batch within the rows still to skip, an empty one included, is
      // dropped: the reader never hands out a batch without rows.
      if (rows <= skip_) {
        skip_ -= rows;
        continue;
      }
      // The check above leaves rows greater than skip_, so the subtraction cannot wrap. The limit
      // is not zero here either, so at least one row is taken.
      std::uint64_t take = rows - skip_;
      if (left_) take = std::min(take, *left_);
      // A batch used whole is passed on as it came; otherwise the slice shares its buffers and
      // copies no rows. Both casts fit, because the values are no larger than a row count that was
      // signed to begin with.
      if (skip_ > 0 || take < rows) {
        batch = batch->Slice(static_cast<std::int64_t>(skip_), static_cast<std::int64_t>(take));
      }
      skip_ = 0;
      if (left_) *left_ -= take;
      *out = std::move(batch);
      return ::arrow::Status::OK();
    }
    return ::arrow::Status::OK();
  }

  ::arrow::Status Close() override { return reader_->Close(); }

 private:
  std::uint64_t skip_;
  std::optional<std::uint64_t> left_;
  // Must stay declared before schema_: members are initialised in this order, and the schema is
  // asked of the reader held here after the argument has been moved from.
  std::shared_ptr<::arrow::RecordBatchReader> reader_;
  std::shared_ptr<::arrow::Schema> schema_;
};

}  // namespace

// Properties compare as an ordered list, so the same pairs in another order make a different
// target.
bool operator==(const Target& a, const Target& b) {
  return shared_equal(a.url, b.url) && a.parts == b.parts && a.properties == b.properties;
}

namespace {
// Leaves the properties out. A URL takes precedence: when one is set, the segments are not looked
// at.
std::string location_form(const Target& target) {
  std::string out;
  if (target.url != nullptr) {
    write_text_value(target.url->text(), out);
  } else {
    bool first = true;
    for (const std::string& part : target.parts) {
      if (!first) out += '.';
      first = false;
      write_segment(part, out);
    }
  }
  return out;
}
}  // namespace

// Masking runs over the finished text, so a quoted URL and a dotted path go through the same step.
std::string Target::location_text() const { return fs::location::mask_credentials(location_form(*this)); }

std::string Target::display() const {
  std::string out;
  if (url != nullptr) {
    write_text_value(url->text(), out);
  } else {
    bool first = true;
    for (const std::string& part : parts) {
      if (!first) out += '.';
      first = false;
      write_segment(part, out);
    }
  }
  write_properties(properties, out);
  return out;
}

std::string_view write_verb_text(WriteVerb verb) {
  // Without a default label the compiler can warn when a new verb is not handled here; the return
  // after the switch serves values outside the enumeration.
  switch (verb) {
    case WriteVerb::InsertInto: return "insert into";
    case WriteVerb::InsertOverwrite: return "insert overwrite";
    case WriteVerb::UpsertInto: return "upsert into";
    case WriteVerb::DeleteFrom: return "delete from";
  }
  return "insert into";
}

std::string Write::display() const {
  std::string out;
  if (target == nullptr) {
    out = write_verb_text(verb);
  } else {
    // A target follows the short verb, so an insert into t reads "insert t". The overwrite keeps
    // its second word, or it would read like a plain insert.
    switch (verb) {
      case WriteVerb::InsertInto: out = "insert"; break;
      case WriteVerb::InsertOverwrite: out = "insert overwrite"; break;
      case WriteVerb::UpsertInto: out = "upsert"; break;
      case WriteVerb::DeleteFrom: out = "delete"; break;
    }
    out += ' ';
    out += target->display();
  }
  // Keys are written for whichever verb holds them, not just for an upsert.
  if (!merge_by.empty()) out += " by (" + merge_by.display() + ")";
  return out;
}

bool operator==(const Write& a, const Write& b) {
  return a.verb == b.verb && shared_equal(a.target, b.target) && a.merge_by == b.merge_by;
}

std::string Ordering::display() const {
  std::string out = term.display();
  if (descending) out += " desc";
  if (nulls_first) out += " nulls first";
  return out;
}

Plan::Plan() : filter(true_literal()) {}

// The pointer is borrowed from the plan and lasts only while the plan keeps this source. Null
// means that the source is of another kind or absent.
const Target* Plan::from_target() const {
  const auto* target = std::get_if<std::shared_ptr<const Target>>(&from);
  return target != nullptr ? target->get() : nullptr;
}

const Plan* Plan::from_plan() const {
  const auto* plan = std::get_if<std::shared_ptr<const Plan>>(&from);
  return plan != nullptr ? plan->get() : nullptr;
}

// Wraps the term in a temporary Filter so that plans and where clauses share one test for a filter
// that keeps every row.
bool Plan::filter_is_always_true() const { return Filter{filter}.is_always_true(); }

Status Plan::check_terms() const {
  // Used for the schema, the write keys and the selector alike; it stops at the first projection
  // over budget and hands that failure back.
  const auto projections = [](const Selector& selector) -> Status {
    for (const Projection& projection : selector.projections()) TM_TRY(projection.term.check_budget());
    return ok_status();
  };
  // A nested source is walked in a loop, so a deep chain of sources needs no stack.
  for (const Plan* plan = this; plan != nullptr; plan = plan->from_plan()) {
    if (plan->schema) TM_TRY(projections(*plan->schema));
    if (plan->write != nullptr) TM_TRY(projections(plan->write->merge_by));
    TM_TRY(projections(plan->selector));
    TM_TRY(plan->filter.check_budget());
    for (const Ordering& ordering : plan->order_by) TM_TRY(ordering.term.check_budget());
  }
  return ok_status();
}

// Callable only on a plan being given up, as its parts are moved out. The select test comes first,
// so a plan with neither clause becomes `select *`. A plan with both a real select and a real
// filter fits neither form and stays a plan.
Expression Plan::into_expression() && {
  if (!has_create() && write == nullptr && std::holds_alternative<std::monostate>(from) && order_by.empty() && !limit &&
      !offset) {
    if (filter_is_always_true()) return Expression::select(std::move(selector));
    if (selector.is_all()) return Expression::where(Filter{std::move(filter)});
  }
  return Expression::plan(std::move(*this));
}

std::string Plan::display() const {
  std::string out;
  // Puts one space between sections and none before the first, so each section can be left out
  // without leaving a gap.
  const auto section = [&out](std::string_view text) {
    if (!out.empty()) out += ' ';
    out += text;
  };
  if (schema) {
    // The target is optional, giving "create t (...)" or "create (...)"; the root metadata follows
    // the columns as a property list.
    std::string create_text = "create";
    if (create != nullptr) create_text += " " + create->display();
    create_text += " (" + schema->display() + ")";
    write_properties(root_metadata.entries(), create_text);
    section(create_text);
  } else if (create != nullptr) {
    section("create " + create->display());
  }
  if (write != nullptr) section(write->display());
  // A bare `select *` is written only when no write, schema or filter is there to show. The empty
  // plan thus reads "select *" and one with just a limit of 5 reads "select * limit 5", while one
  // with just a filter starts at "where".
  if (!selector.is_all() || (write == nullptr && !schema && filter_is_always_true())) {
    section("select " + selector.display());
  }
  if (const Target* target = from_target()) {
    section("from " + target->display());
  } else if (const Plan* nested = from_plan()) {
    // The parentheses keep the nested plan's own where, order and limit apart from those of the
    // outer plan.
    section("from (" + nested->display() + ")");
  }
  if (!filter_is_always_true()) section("where " + filter.display());
  if (!order_by.empty()) {
    std::string orderings = "order by ";
    for (std::size_t i = 0; i < order_by.size(); ++i) {
      if (i > 0) orderings += ", ";
      orderings += order_by[i].display();
    }
    section(orderings);
  }
  if (limit) section("limit " + std::to_string(*limit));
  if (offset) section("offset " + std::to_string(*offset));
  return out;
}

bool operator==(const Plan& a, const Plan& b) {
  // The source is compared here by its kind alone. Comparing the variants directly would compare
  // pointer addresses, and equal targets held in separate objects would differ.
  if (!shared_equal(a.create, b.create) || a.schema != b.schema || !(a.root_metadata == b.root_metadata) ||
      !shared_equal(a.write, b.write) || !(a.selector == b.selector) || a.from.index() != b.from.index() ||
      !(a.filter == b.filter) || a.order_by != b.order_by || a.limit != b.limit || a.offset != b.offset) {
    return false;
  }
  // Equal indexes mean that b holds the same kind of source, so its accessor finds it; the
  // dereference counts on a held pointer not being null.
  if (const Target* target = a.from_target()) return *target == *b.from_target();
  if (const Plan* nested = a.from_plan()) return *nested == *b.from_plan();
  return true;
}

Expression Expression::select(Selector selector) { return Expression(std::move(selector)); }
Expression Expression::where(Filter filter) { return Expression(std::move(filter)); }
// The plan moves into a shared constant, so copies of the expression point to one plan instead of
// duplicating its sections.
Expression Expression::plan(Plan plan) { return Expression(std::make_shared<const Plan>(std::move(plan))); }
Expression Expression::sequence(std::vector<Expression> steps) {
  return Expression(std::make_shared<const std::vector<Expression>>(std::move(steps)));
}

std::string_view Expression::kind_name() const {
  // The kind is the index of the alternative held, so the order of the enumerators and of the
  // variant's types must change together.
  switch (kind()) {
    case Kind::Select: return "select";
    case Kind::Where: return "where";
    case Kind::Plan: return "plan";
    case Kind::Sequence: return "sequence";
  }
  return "select";
}

const Plan* Expression::plan() const {
  const auto* plan = std::get_if<std::shared_ptr<const Plan>>(&value_);
  return plan != nullptr ? plan->get() : nullptr;
}

// The span borrows from the shared vector, so it must not outlive the last expression that holds
// those steps.
std::span<const Expression> Expression::steps() const {
  const auto* steps = std::get_if<Steps>(&value_);
  return steps != nullptr ? std::span<const Expression>(**steps) : std::span<const Expression>();
}

std::string Expression::display() const {
  switch (kind()) {
    case Kind::Select: return "select " + selector()->display();
    case Kind::Where: return "where " + filter()->predicate.display();
    case Kind::Plan: return plan()->display();
    case Kind::Sequence: break;
  }
  // Only a sequence gets here. One without steps gives an empty text, and a sequence inside a
  // sequence is written flat, with nothing to mark where it begins or ends.
  std::string out;
  for (const Expression& step : steps()) {
    if (!out.empty()) out += "; ";
    out += step.display();
  }
  return out;
}

bool operator==(const Expression& a, const Expression& b) {
  // Once the kinds match, the accessors below are non-null on both sides. It also makes a select
  // expression differ from a plan holding just that select, unless the plan was folded by
  // into_expression first.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Expression::Kind::Select: return *a.selector() == *b.selector();
    case Expression::Kind::Where: return *a.filter() == *b.filter();
    case Expression::Kind::Plan: return *a.plan() == *b.plan();
    case Expression::Kind::Sequence: break;
  }
  // Steps are compared pairwise in order, and sequences of different length are unequal.
  return std::ranges::equal(a.steps(), b.steps());
}

// Goes by the kind alone: a plan is refused even if a select is its one section. The selector is
// returned as a copy, and the error quotes the whole expression.
Result<Selector> Selector::from_expression(const Expression& expression) {
  if (const Selector* selector = expression.selector()) return *selector;
  return Error(err::InvalidRecord{"$", "expected a `select` clause, got `" + expression.display() + "`"});
}

}  // namespace tessmar::expression

namespace tessmar {

Result<Filter> Filter::from_expression(const expression::Expression& expression) {
  if (const Filter* filter = expression.filter()) return *filter;
  return Error(err::InvalidRecord{"$", "expected a `where` clause, got `" + expression.display() + "`"});
}

}  // namespace tessmar

namespace tessmar::expression {

// The reader must not be null, since its schema is asked for during construction. It is wrapped
// even with offset 0 and no limit, and batches without rows are then still dropped.
std::shared_ptr<::arrow::RecordBatchReader> Plan::offset_limit_reader(std::shared_ptr<::arrow::RecordBatchReader> reader,
                                                                    std::uint64_t offset,
                                                                    std::optional<std::uint64_t> limit) {
  return std::make_shared<OffsetLimitReader>(std::move(reader), offset, limit);
}

}  // namespace tessmar::expression
