// The term grammar: a precedence ladder from `or` down to primaries and their
// path segments, over one token stream with one cursor.
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "ascii/ascii_case.h"
#include "datatype/datatype.h"
#include "datatype/datatype_id.h"
#include "datatype/temporal_text.h"
#include "decimal/decimal_value.h"
#include "default/canonicalize.h"
#include "expression/bind_internal.h"
#include "expression/parser.h"
#include "expression/user.h"
#include "parser/datatype_text.h"
#include "scalar/scalar.h"
#include "string/code_text.h"
#include "unicode/unicode.h"
#include "wire/literal.h"

namespace tessmar::expression::parser {
namespace {

// Turns tokens into a term by recursive descent, where each level reads its operands from the next
// tighter one: or, and, not, predicates, sums, products, signs, then an operand with its path
// segments. Bracketed constructs go back to the top through parse_nested_term, which counts depth
// with a guard. All levels share one cursor and stop at the first token they cannot use, leaving
// it to their caller. A few readers look ahead or try one meaning first, and they must restore the
// cursor before trying another.
Result<Term> parse_conjunction(TokenStream& s);
Result<Term> parse_negation(TokenStream& s);
Result<Term> parse_predicate(TokenStream& s);
Result<Term> parse_sum(TokenStream& s);
Result<Term> parse_product(TokenStream& s);
Result<Term> parse_unary(TokenStream& s);
Result<Term> parse_primary(TokenStream& s);

bool is_kind(const Token* token, TokenKind kind) { return token != nullptr && token->kind == kind; }
bool is_operator(const Token* token, std::string_view op) {
  return is_kind(token, TokenKind::Operator) && token->text.view() == op;
}
// A number token with a point or an exponent is a float, even when its value is whole, such as
// "1e3".
bool is_whole_number(const Token* token) {
  return is_kind(token, TokenKind::Number) && token->text.view().find_first_of(".eE") == std::string_view::npos;
}

std::string datatype_text(const DataType& dtype) {
  std::string out;
  dtype.fmt_display(out, false);
  return out;
}

// ---- Bracketed forms ------------------------------------------------------------

Result<DataType> parse_datatype_text(TokenStream& s) {
  // Finds where the datatype ends by matching brackets over tokens, then gives that slice of the
  // source to the datatype parser. On failure the cursor stays wherever it got to, so callers that
  // only try a datatype save it first.
  const Token* name = s.current();
  if (!is_kind(name, TokenKind::Name)) return syntax_error(s.position(), "expected a datatype, got " + describe_token(s));
  const std::size_t start = name->position;
  ++s.cursor;
  const bool angle = s.at_operator("<");
  if (angle || s.at_operator("(")) {
    // Only the outermost kind of bracket is counted. In "list<decimal(10, 2)>" the parentheses are
    // passed over as ordinary tokens, and their balance is left to the datatype parser.
    const std::string_view open = angle ? "<" : "(";
    const std::string_view close = angle ? ">" : ")";
    const std::size_t open_at = s.position();
    // The opening bracket is still the current token, so the first pass raises the depth to 1
    // before a closing bracket can lower it. For "list<list<int32>>" the depth runs 1, 2, 1, 0.
    std::size_t depth = 0;
    while (true) {
      const Token* token = s.current();
      if (token == nullptr) return syntax_error(open_at, "expected a closing " + quoted_form(close));
      ++s.cursor;
      if (token->kind != TokenKind::Operator) continue;
      const std::string_view op = token->text.view();
      if (op == open) {
        ++depth;
      } else if (op == close) {
        if (--depth == 0) break;
      } else if (angle && (op == ">=" || op == "<>" || op == "<=")) {
        return syntax_error(open_at, "expected a closing " + quoted_form(close));
      }
    }
  }
  const std::size_t end = s.position();
  // The slice runs up to the start of the next token, so it can end in white space that has to be
  // trimmed.
  const std::string_view text = unicode::trim_white_space(s.source.substr(start, end - start));
  Result<DataType> dtype = tessmar::parser::parse_datatype(text);
  if (!dtype.ok()) {
    // The datatype parser saw only the slice, so its error is placed at the start of the type in
    // the full text.
    if (const auto* parse = dtype.error().as<err::Parse>()) return syntax_error(start, parse->reason);
    return reraise_at(dtype.error(), start);
  }
  return std::move(*dtype);
}

Result<std::vector<Term>> parse_arguments(TokenStream& s) {
  TM_TRY(expect_punctuation(s, '('));
  std::vector<Term> arguments;
  // Testing for ")" first permits an empty list. After a comma a term is required, so a trailing
  // comma fails.
  if (!s.at_operator(")")) {
    while (true) {
      TM_ASSIGN_OR_RETURN(Term argument, parse_nested_term(s));
      arguments.push_back(std::move(argument));
      if (!s.at_operator(",")) break;
      ++s.cursor;
    }
  }
  TM_TRY(expect_punctuation(s, ')'));
  return arguments;
}

// The caller has consumed the word before the parenthesis. Both spellings share this shape, as in
// "cast(x as int32)", and differ only in the mode stored in the term.
Result<Term> parse_cast_arguments(TokenStream& s, bool safe) {
  TM_TRY(expect_punctuation(s, '('));
  TM_ASSIGN_OR_RETURN(Term value, parse_nested_term(s));
  TM_TRY(expect_keyword(s, "as"));
  TM_ASSIGN_OR_RETURN(DataType target, parse_datatype_text(s));
  TM_TRY(expect_punctuation(s, ')'));
  return Term::make(Term::Cast{std::move(value), std::move(target), safe ? CastMode::Safe : CastMode::Strict});
}

// Each value needs a name, as in "struct(1 as a, 2 as b)", and "struct()" gives a struct without
// fields.
Result<Term> parse_struct_fields(TokenStream& s) {
  TM_TRY(expect_punctuation(s, '('));
  std::vector<TermField> fields;
  if (!s.at_operator(")")) {
    while (true) {
      TM_ASSIGN_OR_RETURN(Term value, parse_nested_term(s));
      TM_TRY(expect_keyword(s, "as"));
      TM_ASSIGN_OR_RETURN(SmallString name, expect_name(s));
      fields.push_back({std::move(name), std::move(value)});
      if (!s.at_operator(",")) break;
      ++s.cursor;
    }
  }
  TM_TRY(expect_punctuation(s, ')'));
  return Term::make(Term::Struct{SharedArray<TermField>(std::move(fields))});
}

// ---- Typed literals ----------------------------------------------------------------

// The code kinds, and the identifiers read from their text as codes are.
bool is_code_tag(DataTypeTag tag) {
  return DataTypeId::of(tag).kind() == DataTypeKind::Code || tag == DataTypeTag::Uuid || tag == DataTypeTag::Version;
}

// The value a text spells for a data type's family, before the conversion
// to the data type itself.
Result<Scalar> first_value(const DataType& dtype, std::string_view t, std::size_t at) {
  // Picks a reader by the family of the tag and returns a wide value, leaving the exact type to
  // the conversion in parse_typed_literal: for "int8 '5'" this gives a 128-bit 5. The range tests
  // rely on the order of DataTypeTag, so a tag inserted into a range joins that family.
  const DataTypeTag tag = dtype.tag();
  if (tag == DataTypeTag::Null) return Scalar();
  if (tag == DataTypeTag::Boolean) {
    // The match is exact, so "TRUE" is refused inside a typed literal although the bare word is
    // accepted in any case.
    if (t == "true" || t == "false") return Scalar::boolean(t == "true");
    return expected_but_got("`true` or `false`", t, at);
  }
  if (tag >= DataTypeTag::Int8 && tag <= DataTypeTag::Int64) {
    TM_ASSIGN_OR_RETURN(const __int128 value, parse_whole_number(t, at));
    return Scalar::i128(value);
  }
  if (tag >= DataTypeTag::UInt8 && tag <= DataTypeTag::UInt64) {
    // One leading plus is dropped, and what remains must be digits only, so a minus sign or a
    // second plus fails.
    const std::string_view digits = !t.empty() && t.front() == '+' ? t.substr(1) : t;
    Magnitude256 magnitude{};
    const bool digits_only = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    // The digits are gathered in 256 bits, and the two upper words must be zero for the value to
    // fit in 128. For 18446744073709551616, which is 2 to the power 64, word 1 is 1 and word 0 is
    // 0, and the return below joins them.
    if (!digits_only || !Int256::accumulate_digits(magnitude, digits) || magnitude[2] != 0 || magnitude[3] != 0) {
      return expected_but_got("a whole number that is not negative", t, at);
    }
    return Scalar::u128((static_cast<unsigned __int128>(magnitude[1]) << 64) | magnitude[0]);
  }
  if (tag >= DataTypeTag::Float16 && tag <= DataTypeTag::Float64) {
    const std::optional<double> value = parse_float_text(t);
    if (!value) return expected_but_got("a floating-point number", t, at);
    // Every NaN is replaced by one fixed quiet bit pattern per width, so the bits of the literal
    // do not depend on how the text was read.
    const bool nan = std::isnan(*value);
    if (tag == DataTypeTag::Float16) return nan ? Scalar::f16_bits(0x7e00) : Scalar::f16(*value);
    if (tag == DataTypeTag::Float32) {
      return Scalar::f32(nan ? std::bit_cast<float>(std::uint32_t{0x7fc00000}) : static_cast<float>(*value));
    }
    return Scalar::f64(nan ? std::bit_cast<double>(std::uint64_t{0x7ff8000000000000}) : *value);
  }
  if (tag >= DataTypeTag::Decimal32 && tag <= DataTypeTag::Decimal256) {
    // Only the scale is passed, so the declared precision is not tested at this point. Types
    // narrower than 256 bits are carried as a 128-bit coefficient, and one that does not fit gets
    // the same message.
    const std::optional<Int256> coefficient = parse_decimal_text(t, dtype.scale());
    constexpr std::string_view kExact = "an exact decimal that fits the declared precision and scale";
    if (!coefficient) return expected_but_got(kExact, t, at);
    if (tag == DataTypeTag::Decimal256) return Scalar::d256(Decimal256{*coefficient, dtype.scale()});
    const std::optional<__int128> narrow = coefficient->to_i128();
    if (!narrow) return expected_but_got(kExact, t, at);
    return Scalar::d128(Decimal128{*narrow, dtype.scale()});
  }
  if (tag == DataTypeTag::DateTime64 || (tag >= DataTypeTag::Date32 && tag <= DataTypeTag::Duration64)) {
    TM_ASSIGN_OR_RETURN(const temporal::Value value, temporal::parse_text(dtype, t));
    return string::temporal_scalar(value);
  }
  // Locations, zones and media types are read from their own text.
  const bool text_form = tag == DataTypeTag::Url || tag == DataTypeTag::Urn || tag == DataTypeTag::Timezone ||
                         tag == DataTypeTag::MimeType || tag == DataTypeTag::MediaType;
  // The text goes on unchanged for these types, and checking that it is a valid code, location or
  // zone is left to the conversion.
  if (is_string_tag(tag) || is_code_tag(tag) || text_form) return Scalar::utf8(t);
  if (is_binary_tag(tag)) {
    // Two digits make one byte, so "ff00" gives two bytes.
    std::optional<std::string> bytes = parse_hex_bytes(t);
    if (!bytes) return expected_but_got("an even-length run of hex digits", t, at);
    return Scalar::bytes_of(ScalarKind::Binary, *bytes);
  }
  return syntax_error(at, "expected a datatype with a text literal form, got " + datatype_text(dtype) +
                              "; build a nested constant with [], {}, or struct()");
}

// A data type followed by a text or `null`; none (the cursor put back) when
// the tokens are not one.
Result<std::optional<Term>> parse_typed_literal(TokenStream& s, std::size_t at) {
  // Having no result means "not a typed literal" and is not a failure: the cursor is back where it
  // was and the caller tries another reading. Once a datatype is followed by a text, the choice is
  // settled, and a bad value is reported as an error.
  const std::size_t saved = s.cursor;
  Result<DataType> dtype = parse_datatype_text(s);
  if (!dtype.ok()) {
    s.cursor = saved;
    return std::optional<Term>();
  }
  // A typed null has no text to read, so it skips first_value and the conversion and is only
  // brought to the canonical form of its type.
  if (s.at_word("null")) {
    ++s.cursor;
    Result<Scalar> value = defaults::canonicalize_value(*dtype, Scalar());
    if (!value.ok()) return reraise_at(value.error(), at);
    return std::optional<Term>(Term::literal(TypedLiteral{std::move(*value), std::move(*dtype)}));
  }
  const Token* text = s.current();
  // The name was a valid datatype, but no literal follows. Putting the cursor back lets parse_word
  // read the same name as a column.
  if (!is_kind(text, TokenKind::Text)) {
    s.cursor = saved;
    return std::optional<Term>();
  }
  ++s.cursor;
  TM_ASSIGN_OR_RETURN(Scalar first, first_value(*dtype, text->text.view(), at));
  // The conversion a literal takes when it binds: an empty text stays the
  // empty text of a string layout that holds one.
  Result<Scalar> converted = expression::bind::convert_literal(*dtype, first);
  // From here on, failures are placed at the start of the literal and not at its text.
  if (!converted.ok()) return syntax_error(at, converted.error().display());
  Result<Scalar> value = defaults::canonicalize_value(*dtype, std::move(*converted));
  if (!value.ok()) return syntax_error(at, value.error().display());
  return std::optional<Term>(Term::literal(TypedLiteral{std::move(*value), std::move(*dtype)}));
}

// Starts after "case" and reads only the form with conditions: "case x when" fails because a
// "when" has to come first. Branches keep their written order, and without an "else" the last
// member stays empty.
Result<Term> parse_case(TokenStream& s) {
  const std::size_t first = s.position();
  std::vector<TermPair> branches;
  while (s.at_word("when")) {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term condition, parse_nested_term(s));
    TM_TRY(expect_keyword(s, "then"));
    TM_ASSIGN_OR_RETURN(Term result, parse_nested_term(s));
    branches.push_back({std::move(condition), std::move(result)});
  }
  if (branches.empty()) return syntax_error(first, "expected at least one `when` branch");
  std::optional<Term> otherwise;
  if (s.at_word("else")) {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term term, parse_nested_term(s));
    otherwise = std::move(term);
  }
  TM_TRY(expect_keyword(s, "end"));
  return Term::make(Term::Case{SharedArray<TermPair>(std::move(branches)), std::move(otherwise)});
}

// ---- The ladder -------------------------------------------------------------------

Result<Term> parse_conjunction(TokenStream& s) {
  TM_ASSIGN_OR_RETURN(Term first, parse_negation(s));
  // A single operand is returned as it is, so parentheses and precedence add no wrapper. Several
  // are collected into one flat term: "a and b and c" gives three operands and not nested pairs.
  if (!s.at_word("and")) return first;
  std::vector<Term> operands;
  operands.push_back(std::move(first));
  while (s.at_word("and")) {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term next, parse_negation(s));
    operands.push_back(std::move(next));
  }
  return Term::all(std::move(operands));
}

// Binds looser than predicates, so "not a = b" negates the whole comparison.
Result<Term> parse_negation(TokenStream& s) {
  if (!s.at_word("not")) return parse_predicate(s);
  ++s.cursor;
  // Each "not" is one level of recursion, so a long run of them has to be counted like nested
  // brackets.
  NestingGuard guard(s);
  TM_TRY(guard.enter());
  TM_ASSIGN_OR_RETURN(Term operand, parse_negation(s));
  // Two negations cancel: for "not not a" the inner call returns a Not, and the outer one gives
  // back its operand. The same holds when parentheses separate them, because they leave no node of
  // their own.
  if (const auto* inner = operand.get<Term::Not>()) return inner->operand;
  return Term::not_(std::move(operand));
}

std::optional<Comparison> comparison_of(const Token* token) {
  if (!is_kind(token, TokenKind::Operator)) return std::nullopt;
  static constexpr std::pair<std::string_view, Comparison> kOperators[] = {
      {"=", Comparison::Eq}, {"!=", Comparison::NotEq}, {"<>", Comparison::NotEq}, {"<", Comparison::Lt},
      {"<=", Comparison::LtEq}, {">", Comparison::Gt}, {">=", Comparison::GtEq},
  };
  for (const auto& [text, op] : kOperators) {
    if (token->text.view() == text) return op;
  }
  return std::nullopt;
}

Result<std::optional<char32_t>> parse_escape(TokenStream& s) {
  const std::size_t at = s.position();
  const Token* token = s.current();
  if (token == nullptr) return syntax_error(at, "expected a one-character escape");
  ++s.cursor;
  if (token->kind != TokenKind::Text) return syntax_error(at, "expected a one-character escape");
  const std::string_view text = token->text.view();
  const auto decoded = unicode::decode_utf8(text);
  // The first code point must cover the whole text. A single accented letter of two bytes passes,
  // while "!!" decodes one byte of two and is refused.
  if (!decoded || decoded->length != text.size()) {
    return syntax_error(at, "expected exactly one escape character, got " + quoted_form(text));
  }
  return std::optional<char32_t>(decoded->code_point);
}

// These are the words that may follow "not" after an operand. The list has to match the branches
// in parse_predicate, which rely on it.
bool is_predicate_word(const Token* token) {
  if (!is_kind(token, TokenKind::Name)) return false;
  for (std::string_view word : {"in", "between", "like", "ilike", "glob"}) {
    if (ascii::equal_ignore_case(token->text.view(), word)) return true;
  }
  return false;
}

// Reads one sum and at most one predicate on it. Comparisons do not chain: in "a = b = c" the
// second "=" is left at the cursor for the caller.
Result<Term> parse_predicate(TokenStream& s) {
  TM_ASSIGN_OR_RETURN(Term x, parse_sum(s));
  if (const std::optional<Comparison> op = comparison_of(s.current())) {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term right, parse_sum(s));
    return Term::compare(std::move(x), *op, std::move(right));
  }
  if (s.at_word("is")) {
    ++s.cursor;
    const bool negated = s.at_word("not");
    if (negated) ++s.cursor;
    if (s.at_word("null")) {
      ++s.cursor;
      return negated ? Term::is_not_null(std::move(x)) : Term::is_null(std::move(x));
    }
    TM_TRY(expect_keyword(s, "distinct"));
    TM_TRY(expect_keyword(s, "from"));
    TM_ASSIGN_OR_RETURN(Term right, parse_sum(s));
    // The "not" selects the opposite comparison directly and does not wrap the result in a
    // negation.
    return Term::compare(std::move(x), negated ? Comparison::IsNotDistinctFrom : Comparison::IsDistinctFrom,
                         std::move(right));
  }
  bool negated = false;
  // Looks one token ahead before taking "not", so a "not" with another meaning stays in place,
  // such as the one in "a int32 not null" in a select list.
  if (s.at_word("not") && is_predicate_word(s.peek(1))) {
    ++s.cursor;
    negated = true;
  }
  std::optional<Term> node;
  if (s.at_word("in")) {
    ++s.cursor;
    TM_TRY(expect_punctuation(s, '('));
    // «in ()» is the empty candidate list, which is also how one prints.
    std::vector<Term> candidates;
    if (!s.at_operator(")")) {
      while (true) {
        TM_ASSIGN_OR_RETURN(Term item, parse_nested_term(s));
        candidates.push_back(std::move(item));
        if (!s.at_operator(",")) break;
        ++s.cursor;
      }
    }
    TM_TRY(expect_punctuation(s, ')'));
    node = Term::in_list(std::move(x), std::move(candidates));
  } else if (s.at_word("between")) {
    ++s.cursor;
    // The bounds are read as sums, which stop at "and". In "x between 1 and 5 and y" the first
    // "and" therefore separates the bounds and the second is left for parse_conjunction.
    TM_ASSIGN_OR_RETURN(Term low, parse_sum(s));
    TM_TRY(expect_keyword(s, "and"));
    TM_ASSIGN_OR_RETURN(Term high, parse_sum(s));
    node = Term::between(std::move(x), std::move(low), std::move(high));
  } else if (s.at_word("like") || s.at_word("ilike")) {
    // Read before the cursor moves, since the word is what tells the two forms apart.
    const bool folded = s.at_word("ilike");
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term pattern, parse_sum(s));
    std::optional<char32_t> escape;
    if (s.at_word("escape")) {
      ++s.cursor;
      TM_ASSIGN_OR_RETURN(escape, parse_escape(s));
    }
    node = Term::make(Term::Like{std::move(x), std::move(pattern), escape, folded});
  } else if (s.at_word("glob")) {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term pattern, parse_sum(s));
    node = Term::glob(std::move(x), std::move(pattern));
  } else {
    // "not" was consumed only ahead of a word handled above, so negated is false here and nothing
    // is lost.
    return x;
  }
  return negated ? Term::not_(std::move(*node)) : std::move(*node);
}

Result<Term> parse_sum(TokenStream& s) {
  TM_ASSIGN_OR_RETURN(Term left, parse_product(s));
  while (s.at_operator("+") || s.at_operator("-")) {
    const ArithmeticOp op = s.at_operator("+") ? ArithmeticOp::Addition : ArithmeticOp::Subtraction;
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term right, parse_product(s));
    // Folding into the left side makes the operators left-associative: "10 - 3 - 2" becomes (10 -
    // 3) - 2, which is 5, and not 10 - (3 - 2).
    left = Term::arithmetic(std::move(left), op, std::move(right));
  }
  return left;
}

// Operands come from parse_unary, so "2 * -3" needs no parentheses and "-a * b" negates only a.
// The three operators have equal rank and group from the left.
Result<Term> parse_product(TokenStream& s) {
  TM_ASSIGN_OR_RETURN(Term left, parse_unary(s));
  while (true) {
    ArithmeticOp op;
    if (s.at_operator("*")) {
      op = ArithmeticOp::Multiplication;
    } else if (s.at_operator("/")) {
      op = ArithmeticOp::Division;
    } else if (s.at_operator("%")) {
      op = ArithmeticOp::Remainder;
    } else {
      return left;
    }
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term right, parse_unary(s));
    left = Term::arithmetic(std::move(left), op, std::move(right));
  }
}

// A plus sign has no effect and is skipped in a loop without recursion. A minus recurses, and so
// takes the guard. Path segments bind tighter than the sign, so "-a.b" negates the field b.
Result<Term> parse_unary(TokenStream& s) {
  while (s.at_operator("+")) ++s.cursor;
  if (!s.at_operator("-")) return parse_primary(s);
  ++s.cursor;
  NestingGuard guard(s);
  TM_TRY(guard.enter());
  TM_ASSIGN_OR_RETURN(Term operand, parse_unary(s));
  return Term::negate(std::move(operand));
}

Result<Term> number_literal(const Token& token) {
  const std::string_view text = token.text.view();
  if (text.find_first_of(".eE") != std::string_view::npos) {
    // A number token has no sign, so the only failure is a range one, which
    // reads as the signed infinity or zero.
    return Term::literal_inferred(Scalar::f64(parse_float_text(text).value_or(0.0)));
  }
  // The largest whole literal is 9223372036854775807. A larger one is an error and does not turn
  // into a float.
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return syntax_error(token.position, "expected a whole number that fits in 64 bits, got " + token.text.str());
  }
  return Term::literal_inferred(Scalar::i64(value));
}

Result<Term> parse_call(TokenStream& s, const Token& name) {
  // The functions of the grammar come first. A name that is not one of them may still be a
  // datatype with parameters, since "decimal(10, 2) '1.5'" begins just like a call.
  const std::optional<GrammarFunction> function = grammar_function::from_name(name.text.view());
  if (!function) {
    TM_ASSIGN_OR_RETURN(std::optional<Term> literal, parse_typed_literal(s, name.position));
    if (literal) return std::move(*literal);
    return syntax_error(name.position, "expected one of the functions " + std::string(grammar_function::names_text()) +
                                           ", got " + quoted_form(name.text.view()));
  }
  // Steps over the name only, because parse_arguments expects the opening parenthesis itself.
  ++s.cursor;
  TM_ASSIGN_OR_RETURN(std::vector<Term> arguments, parse_arguments(s));
  const GrammarArity arity = grammar_function::arity(*function);
  const std::size_t n = arguments.size();
  // An arity without a maximum accepts any number of arguments from the minimum upwards.
  if (n < arity.min || (arity.max && n > *arity.max)) {
    const std::optional<std::uint64_t> high = arity.max ? std::optional<std::uint64_t>(*arity.max) : std::nullopt;
    return syntax_error(name.position, "expected " + std::string(grammar_function::name(*function)) + " to take " +
                                           arity_phrase(arity.min, high) + ", got " + std::to_string(n) +
                                           " argument(s)");
  }
  return Term::function_call(FunctionRef::of(*function), std::move(arguments));
}

// The order of these tests decides what a bare word means: constants and special forms, then
// reserved words, calls, typed literals, and finally a column. Keywords are compared in lower
// case, but a column keeps the spelling it was written with.
Result<Term> parse_word(TokenStream& s, const Token& name) {
  const SmallString lower = ascii_lowercase(name.text.view());
  const std::string_view word = lower.view();
  if (word == "null") {
    ++s.cursor;
    return Term::literal_inferred(Scalar());
  }
  if (word == "true" || word == "false") {
    ++s.cursor;
    return Term::literal_bool(word == "true");
  }
  if (word == "case") {
    ++s.cursor;
    return parse_case(s);
  }
  if (word == "cast" || word == "try_cast") {
    ++s.cursor;
    return parse_cast_arguments(s, word == "try_cast");
  }
  const Token* next = s.peek(1);
  // Without a parenthesis after it, the word gets no special treatment and goes through the tests
  // below.
  if (word == "struct" && is_operator(next, "(")) {
    ++s.cursor;
    return parse_struct_fields(s);
  }
  // Quoting is the way round this: a quoted name goes straight from parse_operand to a column and
  // does not pass through here.
  if (is_reserved_word(name.text.view())) {
    return syntax_error(name.position,
                        "expected a value or a name, got the reserved word " + quoted_form(name.text.view()));
  }
  // Four tokens decide this: in "a.b(" the name, the dot, the second name and the parenthesis make
  // a user function call. Any other dotted name becomes a column, with the rest read as path
  // segments by parse_primary.
  if (is_operator(next, ".") && is_kind(s.peek(2), TokenKind::Name) && is_operator(s.peek(3), "(")) {
    Result<std::string> qualified = user::parse_function_name(name.text.view(), s.peek(2)->text.view());
    if (!qualified.ok()) return reraise_at(qualified.error(), name.position);
    // Skips the two names and the dot, which leaves the cursor on "(".
    s.cursor += 3;
    TM_ASSIGN_OR_RETURN(std::vector<Term> arguments, parse_arguments(s));
    return Term::function_call(FunctionRef::of_user(*qualified), std::move(arguments));
  }
  if (is_operator(next, "(")) return parse_call(s, name);
  // A following text or name may complete a typed literal, as in "int32 '5'" or "int32 null". A
  // name before "<" is not tried, so "a < b" stays a comparison.
  if (is_kind(next, TokenKind::Text) || is_kind(next, TokenKind::Name)) {
    TM_ASSIGN_OR_RETURN(std::optional<Term> literal, parse_typed_literal(s, name.position));
    if (literal) return std::move(*literal);
  }
  ++s.cursor;
  return Term::column(name.text.view());
}

// The opening bracket is already consumed. "[]" gives an empty serie.
Result<Term> parse_serie(TokenStream& s) {
  std::vector<Term> items;
  if (!s.at_operator("]")) {
    while (true) {
      TM_ASSIGN_OR_RETURN(Term item, parse_nested_term(s));
      items.push_back(std::move(item));
      if (!s.at_operator(",")) break;
      ++s.cursor;
    }
  }
  TM_TRY(expect_punctuation(s, ']'));
  return Term::make(Term::Serie{SharedArray<Term>(std::move(items))});
}

// Entries keep their written order, and a repeated key is neither merged nor refused here. Keys
// are full terms, so they may be computed.
Result<Term> parse_map(TokenStream& s) {
  std::vector<TermPair> entries;
  if (!s.at_operator("}")) {
    while (true) {
      TM_ASSIGN_OR_RETURN(Term key, parse_nested_term(s));
      TM_TRY(expect_punctuation(s, ':'));
      TM_ASSIGN_OR_RETURN(Term value, parse_nested_term(s));
      entries.push_back({std::move(key), std::move(value)});
      if (!s.at_operator(",")) break;
      ++s.cursor;
    }
  }
  TM_TRY(expect_punctuation(s, '}'));
  return Term::make(Term::Map{SharedArray<TermPair>(std::move(entries))});
}

Result<Term> parse_operand(TokenStream& s) {
  const Token* token = s.current();
  if (token == nullptr) return syntax_error(s.position(), "expected a value or a name, got " + describe_token(s));
  switch (token->kind) {
    case TokenKind::Text:
      ++s.cursor;
      return Term::literal_inferred(Scalar::utf8(token->text.view()));
    case TokenKind::Number:
      ++s.cursor;
      return number_literal(*token);
    case TokenKind::QuotedName:
      ++s.cursor;
      return Term::column(token->text.view());
    case TokenKind::Name:
      return parse_word(s, *token);
    // An operator may open a bracketed form or a parameter, so it alone leaves the switch and is
    // examined below.
    case TokenKind::Operator:
      break;
  }
  const std::string_view op = token->text.view();
  if (op == "(") {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term inner, parse_nested_term(s));
    TM_TRY(expect_punctuation(s, ')'));
    // Parentheses only steer the grouping. The inner term is returned without a node to mark them.
    return inner;
  }
  if (op == ":") {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(SmallString name, expect_name(s));
    return Term::parameter(name.view());
  }
  if (op == "[") {
    ++s.cursor;
    return parse_serie(s);
  }
  if (op == "{") {
    ++s.cursor;
    return parse_map(s);
  }
  return syntax_error(token->position, "expected a value or a name, got " + describe_token(s));
}

// Position decides what "[" means: at the start of an operand it opens a serie, and after one it
// opens a segment. Segments apply from left to right, so in "a.b[0]" the index applies to the
// field b.
Result<Term> parse_primary(TokenStream& s) {
  TM_ASSIGN_OR_RETURN(Term term, parse_operand(s));
  while (true) {
    if (s.at_operator(".")) {
      ++s.cursor;
      TM_ASSIGN_OR_RETURN(SmallString name, parse_segment_name(s));
      term = Term::child(std::move(term), name.view());
      continue;
    }
    if (!s.at_operator("[")) return term;
    // Saved before the segment is read, so that the error about a computed value can point at the
    // bracket.
    const std::size_t open = s.position();
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(FieldSegment segment, parse_bracket_segment(s));
    TM_TRY(expect_punctuation(s, ']'));
    // Positions and keys are allowed by this test on any term, but a predicate segment is accepted
    // only when the term so far is a path.
    if (segment.kind == FieldSegment::Kind::Where && term.get<Term::Path>() == nullptr) {
      return syntax_error(open,
                          "expected a column path before a predicate segment, got a computed value; a predicate "
                          "keeps the elements of the serie a column holds");
    }
    TM_ASSIGN_OR_RETURN(term, Term::path(std::move(term), std::move(segment)));
  }
}

}  // namespace

// Gives the statement grammar the same reader that casts and typed literals use, including the
// rule that a failure does not restore the cursor.
Result<DataType> parse_datatype(TokenStream& s) { return parse_datatype_text(s); }

Result<Term> parse_term(TokenStream& s) {
  // The loosest level: "a or b and c" gives an "or" of a and the conjunction of b and c. As with
  // "and", a chain becomes one flat term. This function takes no guard, so recursive uses go
  // through parse_nested_term.
  TM_ASSIGN_OR_RETURN(Term first, parse_conjunction(s));
  if (!s.at_word("or")) return first;
  std::vector<Term> operands;
  operands.push_back(std::move(first));
  while (s.at_word("or")) {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(Term next, parse_conjunction(s));
    operands.push_back(std::move(next));
  }
  return Term::any(std::move(operands));
}

Result<Term> parse_nested_term(TokenStream& s) {
  // The guard lives until the term is complete, so its level covers everything read inside it.
  NestingGuard guard(s);
  TM_TRY(guard.enter());
  return parse_term(s);
}

// Reads a whole number with an optional minus. When there is none, it returns no value and
// consumes nothing, which lets a range leave out either bound. A number that is present but too
// large is an error.
Result<std::optional<std::int64_t>> parse_position(TokenStream& s) {
  const bool negative = s.at_operator("-") && is_whole_number(s.peek(1));
  const Token* number = negative ? s.peek(1) : s.current();
  if (!is_whole_number(number)) return std::optional<std::int64_t>();
  const std::size_t at = s.position();
  const std::string_view text = number->text.view();
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return syntax_error(at, "expected a serie position that fits in 64 bits, got " + number->text.str());
  }
  s.cursor += negative ? 2 : 1;
  // The digits were read without their sign, so the value is at most the 64-bit maximum and
  // negating it cannot overflow.
  return std::optional<std::int64_t>(negative ? -value : value);
}

Result<FieldSegment> parse_bracket_segment(TokenStream& s) {
  // A colon in first place always opens a range, so "[:3]" has no start. A parameter there needs
  // parentheses, as in "[(:p)]", to be read as a term.
  if (s.at_operator(":")) {
    ++s.cursor;
    TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> end, parse_position(s));
    return FieldSegment::range(std::nullopt, end);
  }
  const std::size_t begin = s.cursor;
  TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> start, parse_position(s));
  if (start) {
    if (s.at_operator(":")) {
      ++s.cursor;
      TM_ASSIGN_OR_RETURN(std::optional<std::int64_t> end, parse_position(s));
      return FieldSegment::range(start, end);
    }
    if (s.at_operator("]")) return FieldSegment::index(*start);
    // The number was only the beginning of a longer term. For "[1 = id]" the position reader takes
    // 1, finds neither ":" nor "]", and the cursor goes back so that the whole comparison is read.
    s.cursor = begin;
  }
  const std::size_t at = s.position();
  TM_ASSIGN_OR_RETURN(Term term, parse_nested_term(s));
  const auto* literal = term.get<Term::Literal>();
  // Anything that is not a constant is taken as a predicate. Constants are sorted by value: a text
  // is a key, null and booleans are constant predicates, and others, such as 1.5, are refused.
  if (literal == nullptr) return FieldSegment::where(std::move(term));
  if (literal->value.value.as_text()) return FieldSegment::key(literal->value);
  if (literal->value.value.is_null() || literal->value.dtype == DataType(DataTypeTag::Boolean)) {
    return FieldSegment::where(std::move(term));
  }
  return syntax_error(at, "expected a whole serie position, a text key, or a predicate, got " +
                              literal->value.display());
}

// Reserved words are not checked, because a name after a dot cannot start a clause: "a.select"
// reads the field "select" without quotes.
Result<SmallString> parse_segment_name(TokenStream& s) {
  const Token* token = s.current();
  if (token != nullptr &&
      (token->kind == TokenKind::Name || token->kind == TokenKind::QuotedName || token->kind == TokenKind::Number)) {
    ++s.cursor;
    return token->text;
  }
  return syntax_error(s.position(), "expected a segment name, got " + describe_token(s));
}

}  // namespace tessmar::expression::parser

namespace tessmar {

Result<Term> Term::parse(std::string_view text) {
  TM_ASSIGN_OR_RETURN(expression::parser::TokenStream stream, expression::parser::tokenize(text));
  // Starting from the nested reader makes the outermost term count as one level of depth too.
  TM_ASSIGN_OR_RETURN(Term term, expression::parser::parse_nested_term(stream));
  TM_TRY(expression::parser::expect_end(stream));
  // The nesting guard works while parsing, whereas this check looks at the finished term, once no
  // tokens are left over.
  TM_TRY(term.check_budget());
  return term;
}

}  // namespace tessmar
