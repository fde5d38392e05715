// Row evaluation: every kind of bound node answered for one row of scalars.
// Answers are three-valued (null is unknown); a failure ends the whole tree.
// Literal and column operands are lent, so a comparison of a column with a
// constant copies nothing.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <arrow/type.h>

#include "ascii/ascii_case.h"
#include "default/canonicalize.h"
#include "expression/eval.h"
#include "expression/field_path.h"
#include "expression/typing.h"
#include "field/field.h"
#include "unicode/unicode.h"
#include "uri/pattern.h"
#include "wire/literal.h"

namespace tessmar {
namespace eval_file {
namespace {

using expression::eval::Answer;
using expression::eval::Row;


// Unknown wins over the value, so a caller passes the answer that holds when no operand was
// unknown.
Scalar null_or(bool unknown, bool value) { return unknown ? Scalar() : Scalar::boolean(value); }

// Kleene and of two boolean-or-null answers.
Scalar kleene_and(const Scalar& a, const Scalar& b) {
  const auto x = a.as_bool();
  const auto y = b.as_bool();
  // A false side decides even when the other is null: false and null is false, while true and null
  // falls to the next line and is null. Testing for null first would lose that.
  if ((x && !*x) || (y && !*y)) return Scalar::boolean(false);
  if (!x || !y) return Scalar();
  return Scalar::boolean(true);
}

Result<Scalar> evaluate_where(const BoundStep& step, const Field& input, const Scalar& current) {
  const DataType& type = expression::typing::value_type(input.dtype());
  // The type is read with dictionary and run-end encodings looked through, so an encoded serie
  // passes this test too.
  if (!is_serie_tag(type.tag())) return expression::eval::expected_error("a serie of structs to keep elements of");
  return expression::eval::keep_elements(type.item(), *step.predicate, current);
}

Result<Scalar> evaluate_path(const BoundNode& node, Row row) {
  TM_ASSIGN_OR_RETURN(Answer base, expression::eval::evaluate_operand(node.base(), row));
  // Each step overwrites the current value, so the path needs one of its own; a base lent from a
  // literal or the row is copied here and stays untouched.
  Scalar current = std::move(base).take();
  const Field* input = &node.base().field;
  for (const BoundStep& step : node.steps) {
    // Checked before each step, so a null serie in front of a where step answers null instead of
    // reaching the type check in evaluate_where.
    if (current.is_null()) return Scalar();
    // A where step that carries a bound predicate runs it directly. Without one, apply_step has to
    // bind the predicate of the segment itself on every evaluation.
    if (step.step.kind == FieldSegment::Kind::Where && step.predicate) {
      TM_ASSIGN_OR_RETURN(current, evaluate_where(step, *input, current));
    } else {
      TM_ASSIGN_OR_RETURN(current, expression::eval::apply_step(step.step, *input, current));
    }
    // The input field trails the value by one step: the next step must read the value under the
    // field this step produced, because child names of positional structs come from the field
    // alone.
    input = &step.field;
  }
  return current;
}

Result<Scalar> evaluate_in(const BoundNode& node, Row row) {
  TM_ASSIGN_OR_RETURN(Answer needle, expression::eval::evaluate_operand(node.operands[0], row));
  // A null needle answers null before any member is evaluated, so a member that would fail is not
  // reached, and an empty list gives null as well.
  if (needle->is_null()) return Scalar();
  const DataType& dtype = node.operands[0].field.dtype();
  bool unknown = false;
  // A match ends the search at once, while a null member is only remembered: 3 in (1, null, 3) is
  // true, 2 in (1, null) is null and 2 in (1, 3) is false. Members are compared under the needle's
  // type.
  for (const BoundNode& member : node.list()) {
    TM_ASSIGN_OR_RETURN(Answer value, expression::eval::evaluate_operand(member, row));
    if (value->is_null()) {
      unknown = true;
      continue;
    }
    const auto order = expression::eval::compare_scalars(dtype, *needle, *value);
    if (order == expression::eval::Ordering::Equal) return Scalar::boolean(true);
    // A member that cannot be ordered against the needle might have matched, so it counts like a
    // null one.
    if (order == expression::eval::Ordering::Incomparable) unknown = true;
  }
  return null_or(unknown, false);
}

Result<Scalar> evaluate_function(const BoundNode& node, Row row) {
  // Calls of up to four arguments hold them in place.
  std::array<Scalar, 4> fixed;
  std::vector<Scalar> spilled;
  const std::size_t n = node.operands.size();
  Scalar* values = fixed.data();
  // The pointer is taken after the resize, which is what allocates the buffer; no later step may
  // grow the vector while the pointer is in use.
  if (n > fixed.size()) {
    spilled.resize(n);
    values = spilled.data();
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Arguments are answered in order and nulls are passed on, not short-cut here; the first
    // failure ends the call before the function runs.
    TM_ASSIGN_OR_RETURN(values[i], expression::eval::evaluate_node(node.operands[i], row));
  }
  return expression::eval::call_function(*node.function, node.operands, std::span<const Scalar>(values, n),
                                         node.field.dtype());
}

// Serves struct and serie nodes alike: the result is positional and carries no child names. That
// is why child_by_name finds a struct child in such a list through the field's type.
Result<Scalar> collect(const std::vector<BoundNode>& items, Row row) {
  ScalarList values;
  values.reserve(items.size());
  for (const BoundNode& item : items) {
    TM_ASSIGN_OR_RETURN(Scalar value, expression::eval::evaluate_node(item, row));
    values.push_back(std::move(value));
  }
  return Scalar::serie_of_items(std::move(values));
}

// The characters of a text; a byte that does not start well-formed UTF-8
// stands for itself, shifted out of the code point range so it equals only
// the same byte.
std::u32string characters(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    if (auto d = unicode::decode_utf8(text)) {
      out.push_back(d->code_point);
      text.remove_prefix(d->length);
    } else {
      // The cast to unsigned char matters: where char is signed, byte 0x80 would be -128 and give
      // 0x10FF80, inside the code point range, instead of 0x110080.
      out.push_back(0x110000 + static_cast<unsigned char>(text[0]));
      // Dropping a single byte guarantees progress and lets decoding resume at the very next byte.
      text.remove_prefix(1);
    }
  }
  return out;
}

// One character can lower to several, so the result may be longer than the text; the reserve is
// only a first guess.
std::u32string lowered(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Values from 0x110000 up are the shifted bytes made by characters, not code points, and must
    // stay as they are to equal the same byte in a pattern.
    if (c >= 0x110000) {
      out.push_back(c);
      continue;
    }
    const unicode::LowerCase l = unicode::to_lower(c);
    for (std::size_t i = 0; i < l.count; ++i) out.push_back(l.chars[i]);
  }
  return out;
}

char32_t lower_pattern_char(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 0x20;
  if (c >= 0xC0 && c < 0x110000) return unicode::to_lower(c).chars[0];
  return c;
}

// The pattern is decoded into elements before matching, so an escaped "%" is a Literal and cannot
// be mistaken for a wildcard. The character is compared for Literal elements only.
struct PatternElement {
  enum class Kind : std::uint8_t { Literal, AnyRun, One };
  Kind kind;
  char32_t c;
};

}  // namespace
}  // namespace eval_file

namespace expression::eval {

// A lent answer points into the node or the row, so both must outlive it. Only kinds other than
// literal and column go on to evaluate_node, which keeps the mutual recursion from looping on a
// column.
Result<Answer> evaluate_operand(const BoundNode& node, Row row) {
  if (node.kind == BoundNode::Kind::Literal) return Answer::lent(node.value);
  if (node.kind == BoundNode::Kind::Column) {
    if (!row) return expected_error("a row to read a column from");
    // The index is checked against this row's width, so a short row is a failure and not a read
    // past its end.
    if (node.index >= row->size()) return expected_error("a row with every bound column");
    return Answer::lent((*row)[node.index]);
  }
  TM_ASSIGN_OR_RETURN(Scalar value, evaluate_node(node, row));
  return Answer::owned(std::move(value));
}

Result<Scalar> evaluate_node(const BoundNode& node, Row row) {
  using namespace eval_file;
  using Kind = BoundNode::Kind;
  switch (node.kind) {
    case Kind::Literal:
      return node.value;
    case Kind::Column: {
      // Goes through evaluate_operand to share its row checks, then copies the lent value, since
      // this method hands out values the caller owns.
      TM_ASSIGN_OR_RETURN(Answer value, evaluate_operand(node, row));
      return std::move(value).take();
    }
    case Kind::Path:
      return evaluate_path(node, row);
    case Kind::And:
    case Kind::Or: {
      // and stops at the first false, or at the first true; anything that is
      // not a boolean counts as unknown.
      const bool stop_at = node.kind == Kind::Or;
      bool unknown = false;
      for (const BoundNode& operand : node.operands) {
        TM_ASSIGN_OR_RETURN(Answer value, evaluate_operand(operand, row));
        const auto b = value->as_bool();
        if (!b) {
          unknown = true;
        } else if (*b == stop_at) {
          return Scalar::boolean(stop_at);
        }
      }
      // With no deciding operand the answer is the opposite value, or null if any operand was
      // unknown. An and without operands is therefore true, an or without operands false.
      return null_or(unknown, !stop_at);
    }
    case Kind::Not: {
      TM_ASSIGN_OR_RETURN(Answer value, evaluate_operand(node.operand(), row));
      const auto b = value->as_bool();
      return b ? Scalar::boolean(!*b) : Scalar();
    }
    case Kind::Compare: {
      TM_ASSIGN_OR_RETURN(Answer left, evaluate_operand(node.left(), row));
      TM_ASSIGN_OR_RETURN(Answer right, evaluate_operand(node.right(), row));
      // Both sides are compared under the left operand's type, so binding must have brought the
      // right one to it.
      return compare_op(node.left().field.dtype(), *left, node.comparison(), *right);
    }
    case Kind::In:
      return evaluate_in(node, row);
    case Kind::Between: {
      TM_ASSIGN_OR_RETURN(Answer value, evaluate_operand(node.operands[0], row));
      TM_ASSIGN_OR_RETURN(Answer low, evaluate_operand(node.operands[1], row));
      TM_ASSIGN_OR_RETURN(Answer high, evaluate_operand(node.operands[2], row));
      const DataType& dtype = node.operands[0].field.dtype();
      // Each operand is evaluated once and the bounds are inclusive. The and is three-valued: 5
      // between null and 3 is false, because the upper bound already fails, while 2 between null
      // and 3 is null.
      return kleene_and(compare_op(dtype, *value, Comparison::GtEq, *low),
                        compare_op(dtype, *value, Comparison::LtEq, *high));
    }
    case Kind::IsNull:
    case Kind::IsNotNull: {
      TM_ASSIGN_OR_RETURN(Answer value, evaluate_operand(node.operand(), row));
      // Compares two booleans, so one line serves both kinds: a null value gives true == true for
      // the first and true == false for the second. The answer is never null.
      return Scalar::boolean(value->is_null() == (node.kind == Kind::IsNull));
    }
    case Kind::Like:
    case Kind::Glob: {
      TM_ASSIGN_OR_RETURN(Answer value, evaluate_operand(node.operand(), row));
      const std::optional<std::string> text = text_of(*value);
      if (!text) return Scalar();
      if (node.kind == Kind::Glob) return Scalar::boolean(uri::pattern::glob_match(*text, node.pattern));
      return Scalar::boolean(like_match(*text, node.pattern, node.escape, node.case_insensitive()));
    }
    case Kind::Arithmetic: {
      TM_ASSIGN_OR_RETURN(Answer left, evaluate_operand(node.left(), row));
      TM_ASSIGN_OR_RETURN(Answer right, evaluate_operand(node.right(), row));
      // The domain comes from the node's own type, not from that of either operand.
      return arithmetic(node.field.dtype(), *left, node.arithmetic_op(), *right);
    }
    case Kind::Negate: {
      TM_ASSIGN_OR_RETURN(Answer value, evaluate_operand(node.operand(), row));
      return Scalar::neg(*value);
    }
    case Kind::Function:
      return evaluate_function(node, row);
    case Kind::Cast: {
      TM_ASSIGN_OR_RETURN(Answer value, evaluate_operand(node.operand(), row));
      // A text value into a text type keeps its empty text, as the cast of a
      // column does: only literals read the empty text as null.
      if (is_string_tag(node.operand().field.dtype().tag()) && is_string_tag(node.field.dtype().tag()) &&
          Scalar::is_text_kind(value->kind()) && value->as_text() && value->as_text()->empty()) {
        // When the target type does not accept the empty text, the failure is dropped and the
        // general cast below decides.
        if (Result<Scalar> empty = defaults::canonicalize_value(node.field.dtype(), *value); empty.ok()) return empty;
      }
      return wire::scalar_for_datatype(node.field.dtype(), *value, node.is_try());
    }
    case Kind::Case: {
      for (std::size_t i = 0; i < node.pair_count(); ++i) {
        TM_ASSIGN_OR_RETURN(Answer when, evaluate_operand(node.pair_first(i), row));
        // Only a true condition takes its branch; false, null and non-boolean answers move on to
        // the next pair. Results of branches not taken are never evaluated, so they cannot fail
        // the row.
        if (when->as_bool() == std::optional<bool>(true)) return evaluate_node(node.pair_second(i), row);
      }
      if (const BoundNode* otherwise = node.otherwise()) return evaluate_node(*otherwise, row);
      return Scalar();
    }
    case Kind::Struct:
    case Kind::Serie:
      return collect(node.operands, row);
    case Kind::Map: {
      // Pairs keep the order of the node, and null or repeated keys are handed on as they are.
      ScalarPairs pairs;
      pairs.reserve(node.pair_count());
      for (std::size_t i = 0; i < node.pair_count(); ++i) {
        TM_ASSIGN_OR_RETURN(Scalar key, evaluate_node(node.pair_first(i), row));
        TM_ASSIGN_OR_RETURN(Scalar value, evaluate_node(node.pair_second(i), row));
        pairs.emplace_back(std::move(key), std::move(value));
      }
      return Scalar::map_from_pairs(std::move(pairs));
    }
  }
  return Scalar();
}

// The value's shape picks the lookup: map entries by key text, named fields by name, and a plain
// list by the position the name has among the field's struct children. The first match wins when
// names repeat.
Scalar child_by_name(const Field& field, const Scalar& value, std::string_view name) {
  if (const ScalarPairs* entries = value.entries()) {
    for (const auto& [key, v] : *entries) {
      // Keys without a text are passed over.
      if (auto text = key.as_text(); text && ascii::equal_ignore_case(*text, name)) return v;
    }
    return Scalar();
  }
  if (const ScalarFields* fields = value.fields()) {
    for (const auto& [n, v] : *fields) {
      if (ascii::equal_ignore_case(n.view(), name)) return v;
    }
    return Scalar();
  }
  if (const ScalarList* items = value.items()) {
    const DataType& type = typing::value_type(field.dtype());
    if (type.tag() != DataTypeTag::Struct) return Scalar();
    const auto children = type.children();
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (ascii::equal_ignore_case(children[i].name(), name)) {
        // Under a struct of a and b, the name "B" finds position 1 and returns the second item; a
        // list too short to have that position gives null.
        return i < items->size() ? (*items)[i] : Scalar();
      }
    }
  }
  return Scalar();
}

Result<Scalar> apply_step(const FieldSegment& step, const Field& field, const Scalar& value) {
  if (value.is_null()) return Scalar();
  switch (step.kind) {
    case FieldSegment::Kind::Field:
      return child_by_name(field, value, step.name.view());
    case FieldSegment::Kind::Index: {
      const ScalarList* items = value.items();
      if (items == nullptr) return Scalar();
      const auto n = static_cast<std::int64_t>(items->size());
      std::int64_t at = step.position;
      // Negative positions count from the end: with 3 items, -1 becomes 2, while -4 becomes -1 and
      // answers null below.
      if (at < 0) at += n;
      if (at < 0 || at >= n) return Scalar();
      return (*items)[static_cast<std::size_t>(at)];
    }
    case FieldSegment::Kind::Key: {
      const Scalar& key = step.literal.value;
      if (const ScalarPairs* entries = value.entries()) {
        for (const auto& [k, v] : *entries) {
          // A null key finds only a null entry key. Other keys are compared under the literal's
          // type, and an incomparable pair is no match.
          if (key.is_null() ? k.is_null()
                            : !k.is_null() && compare_scalars(step.literal.dtype, k, key) == Ordering::Equal) {
            return v;
          }
        }
        return Scalar();
      }
      // On a value that is not a map, a text key acts as a child name; any other key answers null.
      if (auto text = key.as_text()) return child_by_name(field, value, *text);
      return Scalar();
    }
    case FieldSegment::Kind::Range: {
      const ScalarList* items = value.items();
      if (items == nullptr) return Scalar();
      const auto n = static_cast<std::int64_t>(items->size());
      // Bounds outside the list are pulled to its ends instead of failing: with 5 items, -2
      // becomes 3, -9 becomes 0 and 8 becomes 5.
      auto clamp = [n](std::int64_t b) {
        if (b < 0) b += n;
        return b < 0 ? std::int64_t{0} : (b > n ? n : b);
      };
      const std::int64_t start = step.start ? clamp(*step.start) : 0;
      const std::int64_t end = step.end ? clamp(*step.end) : n;
      ScalarList kept;
      // Start at or past end leaves the list empty; the test also keeps assign from being given a
      // reversed range.
      if (end > start) kept.assign(items->begin() + start, items->begin() + end);
      return Scalar::sequence(value.kind(), std::move(kept));
    }
    case FieldSegment::Kind::Where: {
      if (!step.predicate) return Scalar();
      TM_ASSIGN_OR_RETURN(const Field* element, FieldPath::check_keep_predicate(field));
      // The order matters: the element field is needed to bind, and the bound field to check for a
      // boolean. The bound predicate must stay alive until keep_elements returns, since only its
      // root is lent.
      TM_ASSIGN_OR_RETURN(Bound bound, step.predicate->bind(*element));
      TM_TRY(FieldPath::require_boolean_predicate(bound.field(), *step.predicate));
      return keep_elements(*element, bound.root(), value);
    }
  }
  return Scalar();
}

Result<Scalar> keep_elements(const Field& element, const BoundNode& predicate, const Scalar& value) {
  const ScalarList* items = value.items();
  if (items == nullptr) return Scalar();
  const std::size_t width = Bound::root_column_count(element);
  const DataType& element_type = typing::value_type(element.dtype());
  ScalarList kept;
  ScalarList row;
  for (const Scalar& item : *items) {
    // Null elements are dropped without asking the predicate, so not even an "is null" predicate
    // can keep them.
    if (item.is_null()) continue;
    row.clear();
    if (const ScalarList* values = item.items()) {
      row.assign(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(std::min(width, values->size())));
      // Resizing pads with nulls: for a width of 3, [1, 2] is read as [1, 2, null], and the
      // minimum above cuts [1, 2, 3, 4] to [1, 2, 3].
      row.resize(width);
    } else if (Scalar::is_mapping_kind(item.kind())) {
      if (element_type.tag() == DataTypeTag::Struct) {
        // Values are laid out in the order of the struct's children, which is the order a bound
        // column's index refers to; a missing child becomes null.
        for (const Field& child : element_type.children()) row.push_back(child_by_name(element, item, child.name()));
      }
    } else {
      // An element that is neither a list nor a mapping has no columns to offer and is left out,
      // not reported as a failure.
      continue;
    }
    TM_ASSIGN_OR_RETURN(Scalar answer, evaluate_node(predicate, std::span<const Scalar>(row)));
    // False and null both drop the element. The original item is kept, not the padded row.
    if (answer.as_bool() == std::optional<bool>(true)) kept.push_back(item);
  }
  return Scalar::serie_of_items(std::move(kept));
}

std::vector<std::optional<std::size_t>> column_map(const Field& root, const arrow::Schema& schema) {
  std::vector<std::optional<std::size_t>> out;
  // A root that is not a struct gives an empty vector, which differs from a struct whose children
  // are all missing: that one has an entry of none per child.
  if (root.dtype().tag() != DataTypeTag::Struct) return out;
  const auto children = root.dtype().children();
  out.reserve(children.size());
  for (const Field& child : children) {
    std::optional<std::size_t> found;
    for (int i = 0; i < schema.num_fields(); ++i) {
      if (ascii::equal_ignore_case(schema.field(i)->name(), child.name())) {
        found = static_cast<std::size_t>(i);
        break;
      }
    }
    out.push_back(found);
  }
  return out;
}

bool like_match(std::string_view text, std::string_view pattern, std::optional<char32_t> escape,
                bool case_insensitive) {
  using namespace eval_file;
  std::u32string t = characters(text);
  if (case_insensitive) t = lowered(t);
  std::vector<PatternElement> p;
  const std::u32string pc = characters(pattern);
  p.reserve(pc.size());
  for (std::size_t i = 0; i < pc.size(); ++i) {
    char32_t c = pc[i];
    // The escape is tested before the wildcards and before lowering. With "!" as escape, "a!%b"
    // becomes the three literals a, % and b.
    if (escape && c == *escape) {
      if (++i == pc.size()) break;  // a trailing escape character is dropped
      c = pc[i];
      p.push_back({PatternElement::Kind::Literal, case_insensitive ? lower_pattern_char(c) : c});
      continue;
    }
    if (c == '%') {
      p.push_back({PatternElement::Kind::AnyRun, c});
    } else if (c == '_') {
      p.push_back({PatternElement::Kind::One, c});
    } else {
      p.push_back({PatternElement::Kind::Literal, case_insensitive ? lower_pattern_char(c) : c});
    }
  }
  // One backtracking point: the latest any-run wildcard takes one more
  // character whenever what follows it fails to match.
  std::size_t ti = 0, pi = 0;
  std::optional<std::size_t> star_p;
  std::size_t star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi].kind == PatternElement::Kind::AnyRun) {
      star_p = pi++;
      star_t = ti;
    } else if (pi < p.size() &&
               (p[pi].kind == PatternElement::Kind::One || p[pi].c == t[ti])) {
      ++ti;
      ++pi;
    } else if (star_p) {
      pi = *star_p + 1;
      ti = ++star_t;
    } else {
      // With no run seen so far there is nothing to widen, so the first mismatch is final.
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == PatternElement::Kind::AnyRun) ++pi;
  // Once the text is used up, only any-run elements may be left over: "a" matches "a%" but not
  // "a_".
  return pi == p.size();
}

}  // namespace expression::eval

// Counts the columns a row must have for this root, taking the type as declared, without looking
// through encodings. A type with no child columns counts 0, and a run-end encoded one counts its
// run ends and its values.
std::size_t Bound::root_column_count(const Field& root) {
  const DataType& type = root.dtype();
  const DataTypeTag tag = type.tag();
  if (tag == DataTypeTag::Struct) return type.children().size();
  if (tag == DataTypeTag::Union) return type.members().size();
  if (is_serie_tag(tag) || tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap) return 1;
  if (tag == DataTypeTag::RunEndEncoded) return 2;
  return 0;
}

// The width must match exactly; unlike the elements in keep_elements, a row here is neither cut
// nor padded.
Status Bound::check_row_width(std::size_t values, const Field& root) {
  const std::size_t columns = root_column_count(root);
  if (values == columns) return ok_status();
  return Error(err::InvalidRecord{std::string(root.name()), "expected " + std::to_string(columns) +
                                                                " column values, got " + std::to_string(values)});
}

Result<Scalar> Bound::eval(const Scalar& row) const {
  const ScalarList* values = row.items();
  if (values == nullptr) {
    return Error(err::InvalidRecord{std::string(schema_.name()),
                                    "expected an ordered sequence of " + std::to_string(root_column_count(schema_)) +
                                        " column values, got " + std::string(row.type_name())});
  }
  // Checked before evaluation, so a wrong width is reported under the root's name even when the
  // expression reads no column.
  TM_TRY(check_row_width(values->size(), schema_));
  return expression::eval::evaluate_node(root_, std::span<const Scalar>(*values));
}

}  // namespace tessmar
