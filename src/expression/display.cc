/*
 * Writes literals and expression terms as expression text. A typed literal takes the shortest
 * spelling its type and value allow, then a type name with quoted text, then a cast around a
 * nested value; nested values recurse through the element writer back into the literal writer. A
 * term tree is walked with an explicit stack: each node is split into texts and child terms, and a
 * child gets parentheses when its binding level is below the context its parent gave it. The level
 * table, the contexts in the piece lister and the left-edge check for parameters have to agree
 * with one another.
 */
#include "expression/display.h"

#include <cmath>
#include <limits>

#include "datatype/datatype.h"
#include "datatype/datatype_id.h"
#include "datatype/time_unit.h"
#include "expression/field_path.h"
#include "expression/term.h"
#include "field/field.h"
#include "json/encode.h"
#include "media/inference.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"
#include "text/text_sink.h"

namespace tessmar {
namespace {

std::string datatype_text(const DataType& dtype) {
  std::string out;
  dtype.fmt_display(out, false);
  return out;
}

std::string name_text(std::string_view name) {
  std::string out;
  FieldPath::display(name, out);
  return out;
}

// Only the single quote is changed, by doubling it: it's becomes 'it''s'. Every other byte,
// backslashes and newlines included, passes through as it is.
std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Compares the whole data type with one built from the bare tag, not just the two tags.
bool is_tag(const DataType& dtype, DataTypeTag tag) { return dtype == DataType(tag); }

// A duration counted in days has no text of its own ("PT…S" is a clock's),
// so it is written in ISO 8601 days, which a duration literal reads back as
// long as the days fit 64-bit seconds.
std::optional<std::string> day_duration_text(const Scalar& value) {
  if (value.kind() != ScalarKind::Duration32 && value.kind() != ScalarKind::Duration64) return std::nullopt;
  const auto [count, unit] = *value.as_temporal();
  // Integer division gives 106751991167300 days. The bound also makes the negation below valid,
  // since the least 64-bit value has no positive counterpart and is turned away first.
  constexpr std::int64_t kMaxDays = std::numeric_limits<std::int64_t>::max() / 86'400;
  if (unit != TimeUnit::Day || count < -kMaxDays || count > kMaxDays) return std::nullopt;
  // The sign goes before the P, so -3 days is written -P3D.
  return std::string(count < 0 ? "-P" : "P") + std::to_string(count < 0 ? -count : count) + "D";
}

// Step 8 of the literal text: a nested value under a cast to its data type.
Status write_cast_literal(TextSink& sink, const TypedLiteral& literal) {
  TM_TRY(sink.write("cast("));
  const ScalarFields* fields = literal.value.fields();
  // A struct takes its field names from the data type's children, matched to the values by
  // position, whereas write_nested_value would use the names stored in the value. Pairing stops at
  // the shorter of the two lists.
  if (fields != nullptr && literal.dtype.tag() == DataTypeTag::Struct) {
    const std::span<const Field> children = literal.dtype.children();
    TM_TRY(sink.write("struct("));
    const std::size_t count = std::min(children.size(), fields->size());
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) TM_TRY(sink.write(", "));
      TM_TRY(expression::display::write_element_value(sink, (*fields)[i].second));
      TM_TRY(sink.write(" as " + name_text(children[i].name())));
    }
    TM_TRY(sink.write(")"));
  } else {
    TM_TRY(expression::display::write_nested_value(sink, literal.value));
  }
  return sink.write(" as " + datatype_text(literal.dtype) + ")");
}

// ---- Terms ----------------------------------------------------------------------

constexpr std::uint8_t kNeverParenthesised = 7;

// Binding strength, with larger numbers binding tighter. write_display wraps a term whose level is
// below its context: under a multiplication, which asks 5 of its left side, an addition at 4 comes
// out as (a + b) * c.
std::uint8_t level_of(const Term& term) {
  switch (term.kind()) {
    case Term::Kind::Or: return 0;
    case Term::Kind::And: return 1;
    case Term::Kind::Not: return 2;
    case Term::Kind::Compare:
    case Term::Kind::In:
    case Term::Kind::Between:
    case Term::Kind::IsNull:
    case Term::Kind::IsNotNull:
    case Term::Kind::Like:
    case Term::Kind::Glob: return 3;
    case Term::Kind::Arithmetic: {
      const ArithmeticOp op = term.get<Term::Arithmetic>()->op;
      return op == ArithmeticOp::Addition || op == ArithmeticOp::Subtraction ? 4 : 5;
    }
    case Term::Kind::Negate: return 6;
    default: return kNeverParenthesised;
  }
}

// The enumerator's value is the index, so the table must keep the order in which Comparison
// declares its operators; a new operator needs its text at the matching place.
std::string_view comparison_text(Comparison op) {
  static constexpr std::string_view kTexts[] = {"=",  "<>", "<", "<=", ">", ">=", "is distinct from",
                                                "is not distinct from"};
  return kTexts[static_cast<std::size_t>(op)];
}

// Indexed by enumerator value too, so the order has to match ArithmeticOp.
std::string_view arithmetic_text(ArithmeticOp op) {
  static constexpr std::string_view kTexts[] = {"+", "-", "*", "/", "%"};
  return kTexts[static_cast<std::size_t>(op)];
}

// One pending piece of output: a text, or a term in a context.
struct Piece {
  // Null marks a text piece. Otherwise it points into the tree being written, which must stay
  // alive and unchanged until the writing ends.
  const Term* term;
  std::string text;
  // The lowest level the term may have and still go without parentheses; 0 accepts every term.
  // Text pieces ignore it.
  std::uint8_t context;
};

// Lists a node's pieces in writing order; the writer pushes them reversed,
// so deep trees cost heap, not stack.
class Pieces {
 public:
  explicit Pieces(std::vector<Piece>& out) : out_(out) {}
  void text(std::string text) { out_.push_back({nullptr, std::move(text), 0}); }
  void term(const Term& term, std::uint8_t context) { out_.push_back({&term, {}, context}); }
  // Gives every term the same context and puts the separator between neighbours only, so an empty
  // array adds nothing.
  void joined(const SharedArray<Term>& terms, std::uint8_t context, std::string_view separator) {
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (i > 0) text(std::string(separator));
      term(terms[i], context);
    }
  }

 private:
  std::vector<Piece>& out_;
};

// Whether a negation's operand would begin with "-", which would make "--",
// the start of a comment.
bool starts_with_minus(const Term& operand) {
  // Arithmetic and predicates need no case here: their levels are below the 6 that a negation asks
  // for, so they open with a parenthesis. A literal has to be rendered to know, as -5 starts with
  // the sign while a typed text starts with its type.
  if (operand.kind() == Term::Kind::Negate) return true;
  if (const auto* literal = operand.get<Term::Literal>()) {
    const std::string text = literal->value.display();
    return !text.empty() && text.front() == '-';
  }
  return false;
}

// Whether a term's text begins with ":", a parameter at its left edge. In
// brackets that would read as a range, so such a predicate is written in
// parentheses.
bool starts_with_parameter(const Term& term) {
  // Follows the leftmost child down without recursion. Each context set here must equal the one
  // list_pieces passes for that child, or the answer would differ from the text written. For
  // example, :p = 1 reaches the parameter and gives true, but in (:a or :b) and c the left operand
  // has level 0 against context 2, so the text opens with a parenthesis and the answer is false.
  const Term* at = &term;
  while (true) {
    const Term* left = nullptr;
    std::uint8_t context = 4;
    switch (at->kind()) {
      case Term::Kind::Parameter: return true;
      case Term::Kind::Compare: left = &at->get<Term::Compare>()->left; break;
      case Term::Kind::In: left = &at->get<Term::In>()->value; break;
      case Term::Kind::Between: left = &at->get<Term::Between>()->value; break;
      case Term::Kind::IsNull: left = &at->get<Term::IsNull>()->operand; break;
      case Term::Kind::IsNotNull: left = &at->get<Term::IsNotNull>()->operand; break;
      case Term::Kind::Like: left = &at->get<Term::Like>()->value; break;
      case Term::Kind::Glob: left = &at->get<Term::Glob>()->value; break;
      case Term::Kind::Arithmetic:
        left = &at->get<Term::Arithmetic>()->left;
        context = level_of(*at);
        break;
      case Term::Kind::And:
        // With no operands the node is written as the word true, so there is no left edge to
        // follow.
        if (at->get<Term::And>()->operands.empty()) return false;
        left = &at->get<Term::And>()->operands[0];
        context = 2;
        break;
      case Term::Kind::Or:
        if (at->get<Term::Or>()->operands.empty()) return false;
        left = &at->get<Term::Or>()->operands[0];
        context = 1;
        break;
      default: return false;
    }
    if (level_of(*left) < context) return false;  // written in parentheses
    at = left;
  }
}

// Appends one node's own texts and its direct children, leaving the children unexpanded for
// write_display to handle later. Contexts are 0 where commas, keywords or brackets already delimit
// the child, and higher where an operator stands beside it.
void list_pieces(const Term& term, Pieces& out) {
  switch (term.kind()) {
    case Term::Kind::Literal:
      return out.text(term.get<Term::Literal>()->value.display());
    case Term::Kind::Path: {
      const auto& segments = term.get<Term::Path>()->segments;
      for (std::size_t i = 0; i < segments.size(); ++i) {
        const FieldSegment& segment = segments[i];
        if (segment.kind == FieldSegment::Kind::Where) {
          const bool wrapped = segment.predicate && starts_with_parameter(*segment.predicate);
          out.text(wrapped ? "[(" : "[");
          // The predicate is queued as a term, so one nested inside another is expanded by the
          // same stack. A segment without a predicate is written as [].
          if (segment.predicate) out.term(*segment.predicate, 0);
          out.text(wrapped ? ")]" : "]");
          continue;
        }
        std::string step;
        FieldPath::write_step(segment, i == 0, step);
        out.text(std::move(step));
      }
      return;
    }
    case Term::Kind::Parameter:
      return out.text(":" + name_text(term.get<Term::Parameter>()->name.view()));
    case Term::Kind::And: {
      const auto& operands = term.get<Term::And>()->operands;
      // An empty conjunction holds and an empty disjunction does not, so these words keep the
      // meaning where there is nothing to join.
      if (operands.empty()) return out.text("true");
      // Context 2 is one above this node's own level, so a conjunction nested in another keeps its
      // grouping: a and (b and c). The disjunction below does the same with 1.
      return out.joined(operands, 2, " and ");
    }
    case Term::Kind::Or: {
      const auto& operands = term.get<Term::Or>()->operands;
      if (operands.empty()) return out.text("false");
      return out.joined(operands, 1, " or ");
    }
    case Term::Kind::Not:
      out.text("not ");
      // Comparisons and further negations stay bare, as in not not a = b, while and/or operands
      // are wrapped.
      return out.term(term.get<Term::Not>()->operand, 2);
    case Term::Kind::Compare: {
      const auto* k = term.get<Term::Compare>();
      // Predicates sit at level 3, so a predicate used as an operand of another is wrapped, as in
      // (a = b) = c.
      out.term(k->left, 4);
      out.text(" " + std::string(comparison_text(k->op)) + " ");
      return out.term(k->right, 4);
    }
    case Term::Kind::In: {
      const auto* k = term.get<Term::In>();
      out.term(k->value, 4);
      out.text(" in (");
      out.joined(k->candidates, 0, ", ");
      return out.text(")");
    }
    case Term::Kind::Between: {
      const auto* k = term.get<Term::Between>();
      out.term(k->value, 4);
      out.text(" between ");
      // Context 4 also wraps a conjunction used as a bound, so the and between the two bounds
      // cannot be confused with a logical one.
      out.term(k->low, 4);
      out.text(" and ");
      return out.term(k->high, 4);
    }
    case Term::Kind::IsNull:
      out.term(term.get<Term::IsNull>()->operand, 4);
      return out.text(" is null");
    case Term::Kind::IsNotNull:
      out.term(term.get<Term::IsNotNull>()->operand, 4);
      return out.text(" is not null");
    case Term::Kind::Like: {
      const auto* k = term.get<Term::Like>();
      out.term(k->value, 4);
      out.text(k->case_insensitive ? " ilike " : " like ");
      out.term(k->pattern, 4);
      if (k->escape) {
        std::string escape;
        // The escape is held as one code point and is encoded before quoting; a single quote
        // therefore comes out as four quotes in a row.
        unicode::append_utf8(escape, *k->escape);
        out.text(" escape " + quoted(escape));
      }
      return;
    }
    case Term::Kind::Glob: {
      const auto* k = term.get<Term::Glob>();
      out.term(k->value, 4);
      out.text(" glob ");
      return out.term(k->pattern, 4);
    }
    case Term::Kind::Arithmetic: {
      const auto* k = term.get<Term::Arithmetic>();
      const std::uint8_t level = level_of(term);
      out.term(k->left, level);
      out.text(" " + std::string(arithmetic_text(k->op)) + " ");
      // The right side asks for one level more because equal levels group to the left: (a - b) - c
      // prints as a - b - c, but a - (b - c) keeps its parentheses, since 4 is below 5.
      return out.term(k->right, static_cast<std::uint8_t>(level + 1));
    }
    case Term::Kind::Negate: {
      const Term& operand = term.get<Term::Negate>()->operand;
      // A space keeps "--" out; parentheses would cost the reader a level
      // of nesting for each sign, so a chain read at the limit would print
      // a text past it.
      out.text(starts_with_minus(operand) ? "- " : "-");
      return out.term(operand, 6);
    }
    case Term::Kind::Function: {
      const auto* k = term.get<Term::Function>();
      out.text(std::string(k->function.name()) + "(");
      out.joined(k->arguments, 0, ", ");
      return out.text(")");
    }
    case Term::Kind::Cast: {
      const auto* k = term.get<Term::Cast>();
      out.text(k->mode == CastMode::Safe ? "try_cast(" : "cast(");
      out.term(k->value, 0);
      return out.text(" as " + datatype_text(k->target) + ")");
    }
    case Term::Kind::Case: {
      const auto* k = term.get<Term::Case>();
      out.text("case");
      for (const TermPair& branch : k->branches) {
        out.text(" when ");
        out.term(branch.first, 0);
        out.text(" then ");
        out.term(branch.second, 0);
      }
      if (k->otherwise) {
        out.text(" else ");
        out.term(*k->otherwise, 0);
      }
      return out.text(" end");
    }
    case Term::Kind::Struct: {
      const auto& fields = term.get<Term::Struct>()->fields;
      out.text("struct(");
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out.text(", ");
        out.term(fields[i].value, 0);
        out.text(" as " + name_text(fields[i].name.view()));
      }
      return out.text(")");
    }
    case Term::Kind::Serie:
      out.text("[");
      out.joined(term.get<Term::Serie>()->items, 0, ", ");
      return out.text("]");
    case Term::Kind::Map: {
      const auto& entries = term.get<Term::Map>()->entries;
      out.text("{");
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out.text(", ");
        out.term(entries[i].first, 0);
        out.text(": ");
        out.term(entries[i].second, 0);
      }
      return out.text("}");
    }
  }
}

}  // namespace

namespace expression::display {

Status write_quoted_text(TextSink& sink, std::string_view text) { return sink.write(quoted(text)); }

std::string_view comparison_text(Comparison op) { return tessmar::comparison_text(op); }
std::string_view arithmetic_text(ArithmeticOp op) { return tessmar::arithmetic_text(op); }

std::string float_text(double value) {
  // The special values come first, so only finite, nonzero numbers reach the digit writer.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Both zeros compare equal to 0, so the sign bit is what keeps -0.0 apart from 0.0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  std::string out;
  json::write_shortest_digits(value, -4, false, out);
  return out;
}

// Writes lists, maps and structs without a type around them, naming struct fields from the value
// itself. A value that is none of these becomes null.
Status write_nested_value(TextSink& sink, const Scalar& value) {
  if (const ScalarList* items = value.items()) {
    TM_TRY(sink.write("["));
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i > 0) TM_TRY(sink.write(", "));
      TM_TRY(write_element_value(sink, (*items)[i]));
    }
    return sink.write("]");
  }
  if (const ScalarPairs* entries = value.entries()) {
    TM_TRY(sink.write("{"));
    for (std::size_t i = 0; i < entries->size(); ++i) {
      if (i > 0) TM_TRY(sink.write(", "));
      TM_TRY(write_element_value(sink, (*entries)[i].first));
      TM_TRY(sink.write(": "));
      TM_TRY(write_element_value(sink, (*entries)[i].second));
    }
    return sink.write("}");
  }
  if (const ScalarFields* fields = value.fields()) {
    TM_TRY(sink.write("struct("));
    for (std::size_t i = 0; i < fields->size(); ++i) {
      if (i > 0) TM_TRY(sink.write(", "));
      TM_TRY(write_element_value(sink, (*fields)[i].second));
      TM_TRY(sink.write(" as " + name_text((*fields)[i].first.view())));
    }
    return sink.write(")");
  }
  return sink.write("null");
}

// A nested element goes straight back to write_nested_value and gets no cast of its own. A plain
// one has its type inferred from the value and is then written as a typed literal; if inference
// fails, null is written.
Status write_element_value(TextSink& sink, const Scalar& value) {
  if (value.items() != nullptr || value.entries() != nullptr || value.fields() != nullptr) {
    return write_nested_value(sink, value);
  }
  Result<std::pair<DataType, Scalar>> typed = media::inference::infer_typed_value(value);
  if (!typed.ok()) return sink.write("null");
  return TypedLiteral{std::move(typed->second), std::move(typed->first)}.display(sink);
}

}  // namespace expression::display

// Tries the spellings from barest to most explicit, and the order matters: a bare form is used
// only when both data type and stored value fit it, and whatever does not fit falls through to the
// next step.
Status TypedLiteral::display(TextSink& sink) const {
  const DataType& d = dtype;
  const Scalar& v = value;
  if (is_tag(d, DataTypeTag::Utf8String)) {
    if (std::optional<std::string_view> text = v.as_text()) return sink.write(quoted(*text));
  }
  if (is_tag(d, DataTypeTag::Null) && v.is_null()) return sink.write("null");
  if (is_tag(d, DataTypeTag::Boolean)) {
    if (std::optional<bool> b = v.as_bool()) return sink.write(*b ? "true" : "false");
  }
  if (is_tag(d, DataTypeTag::Int64) && v.kind() == ScalarKind::I64) {
    const std::int64_t n = *v.as_i64();
    // The grammar reads the digits before the sign, so the least value
    // stays a typed text that reads back.
    if (n == std::numeric_limits<std::int64_t>::min()) return sink.write("int64 '" + std::to_string(n) + "'");
    return sink.write(std::to_string(n));
  }
  // Infinities and NaN are held back here and reach the quoted form further down, behind their
  // type's text.
  if (is_tag(d, DataTypeTag::Float64) && v.kind() == ScalarKind::F64 && std::isfinite(*v.as_f64())) {
    return sink.write(expression::display::float_text(*v.as_f64()));
  }
  // Bare null was taken above by the Null type, so a null of another type keeps its type in the
  // text.
  if (v.is_null()) return sink.write(datatype_text(d) + " null");
  if (!d.is_nested()) {
    std::optional<std::string> text;
    // Covers non-finite floats and doubles stored under a type other than Float64. Day durations
    // are tried before the general text form.
    if (v.kind() == ScalarKind::F64) {
      text = expression::display::float_text(*v.as_f64());
    } else if (std::optional<std::string> days = day_duration_text(v)) {
      text = std::move(days);
    } else if (std::optional<SmallString> form = Scalar::text_form(false, v)) {
      text = form->str();
    }
    if (text) return sink.write(datatype_text(d) + " " + quoted(*text));
  }
  // Reached by nested types, and by other values for which no text was found.
  return write_cast_literal(sink, *this);
}

std::string TypedLiteral::display() const {
  std::string out;
  StringTextSink sink(out);
  (void)display(sink);
  return out;
}

Status Term::write_display(TextSink& sink) const {
  // The root starts in context 0, so the outermost term is never wrapped.
  std::vector<Piece> stack{{this, {}, 0}};
  std::vector<Piece> pieces;
  while (!stack.empty()) {
    Piece piece = std::move(stack.back());
    stack.pop_back();
    if (piece.term == nullptr) {
      TM_TRY(sink.write(piece.text));
      continue;
    }
    const Term& term = *piece.term;
    // The term goes back with context 0 so that its second visit expands it instead of wrapping it
    // again. The stack pops last in, first out, hence the closing parenthesis is pushed first.
    if (level_of(term) < piece.context) {
      stack.push_back({nullptr, ")", 0});
      stack.push_back({&term, {}, 0});
      stack.push_back({nullptr, "(", 0});
      continue;
    }
    pieces.clear();
    Pieces list(pieces);
    list_pieces(term, list);
    // Pushing back to front makes the first piece pop first, and a child's whole text is written
    // before the sibling that follows it.
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) stack.push_back(std::move(*it));
  }
  return ok_status();
}

std::string Term::display() const {
  std::string out;
  StringTextSink sink(out);
  (void)write_display(sink);
  return out;
}

// Picks a short name for the term: the alias unchanged, else the name or text key that ends a
// path, so a path a.b gives b. These are returned raw, without the quoting or escaping of display
// text. A path ending in another kind of segment, or in a key that is not text, uses the full
// display.
std::string Term::to_text(std::optional<std::string_view> alias) const {
  if (alias) return std::string(*alias);
  if (const auto* path = get<Term::Path>(); path != nullptr && !path->segments.empty()) {
    const FieldSegment& last = path->segments.back();
    if (last.kind == FieldSegment::Kind::Field) return last.name.str();
    if (last.kind == FieldSegment::Kind::Key) {
      if (const std::optional<std::string_view> key = last.literal.value.as_text()) return std::string(*key);
    }
  }
  return display();
}

}  // namespace tessmar
