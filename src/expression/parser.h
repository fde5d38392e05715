// The reader of expression text: one tokenizer, then recursive-descent rules
// over one token vector with one cursor. Every failure is the parse error of
// the subject "expression" at a byte offset; the first error ends the parse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "expression/term.h"
#include "int256/int256.h"
#include "string/small_string.h"

namespace tessmar {
class DataType;
class FieldMetadata;
}  // namespace tessmar

namespace tessmar::expression {
class Plan;
class Selector;
struct Projection;
struct Target;
}  // namespace tessmar::expression

namespace tessmar::expression::parser {

enum class TokenKind : std::uint8_t { Name, QuotedName, Number, Text, Operator };

/// One lexical unit: a name as written, a quoted body with doubled quotes
/// undone, a number as written, or an operator (a static text).
struct Token {
  TokenKind kind;
  SmallString text;
  std::size_t position;  ///< the first byte (an opening quote for quoted forms)
};

/// The 25 words an unquoted name can never be, in table order.
inline constexpr std::array<std::string_view, 25> kReservedWords = {
    "and",  "or",   "not",  "is",     "null", "true", "false", "in",   "between",  "like", "ilike",    "glob",   "escape",
    "case", "when", "then", "else",   "end",  "cast", "try_cast", "as", "distinct", "from", "select", "where",
};

/// The largest nesting depth a parse accepts.
inline constexpr std::uint32_t kMaxNesting = 32;

/// The tokens of one text with the cursor and the nesting counter.
struct TokenStream {
  std::vector<Token> tokens;
  std::string_view source;
  std::size_t cursor = 0;
  std::uint32_t depth = 0;

  bool at_end() const noexcept { return cursor >= tokens.size(); }
  /// The current token, or null at the end.
  const Token* current() const noexcept { return at_end() ? nullptr : &tokens[cursor]; }
  /// The token `ahead` places after the current one, or null.
  const Token* peek(std::size_t ahead) const noexcept {
    return cursor + ahead < tokens.size() ? &tokens[cursor + ahead] : nullptr;
  }
  /// The current token's position, or the source length at the end.
  std::size_t position() const noexcept { return at_end() ? source.size() : tokens[cursor].position; }
  /// Whether the current token is the operator `op`.
  bool at_operator(std::string_view op) const noexcept;
  /// Whether the current token is a `Name` equal to `word` ignoring ASCII case.
  bool at_word(std::string_view word) const noexcept;
};

/// The parse error of the subject "expression".
Error syntax_error(std::size_t position, std::string message);
/// The tokens of a text, or the error of its first bad character.
Result<TokenStream> tokenize(std::string_view source);
Status expect_end(const TokenStream& stream);
/// A `Name` that is not reserved, or any `QuotedName`; advances.
Result<SmallString> expect_name(TokenStream& stream);
Status expect_keyword(TokenStream& stream, std::string_view word);
Status expect_punctuation(TokenStream& stream, char character);
/// The phrase naming the current token in messages.
std::string describe_token(const TokenStream& stream);
bool is_reserved_word(std::string_view word);
SmallString ascii_lowercase(std::string_view text);
/// The parse error at `offset` whose message is the error's own rendering.
Error reraise_at(const Error& error, std::size_t offset);

/// Raises the nesting counter for one nested construct and lowers it again.
class NestingGuard {
 public:
  explicit NestingGuard(TokenStream& stream) : stream_(stream) {}
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  ~NestingGuard() {
    if (entered_) --stream_.depth;
  }
  /// One level deeper, or the nesting error at the current token.
  Status enter();

 private:
  TokenStream& stream_;
  bool entered_ = false;
};

// The term grammar.

/// A whole term (the `or` rung).
Result<Term> parse_term(TokenStream& stream);
/// A term read one level deeper.
Result<Term> parse_nested_term(TokenStream& stream);
/// The inside of "[" ... "]" (the caller takes both brackets).
Result<FieldSegment> parse_bracket_segment(TokenStream& stream);
/// An optional "-" and a whole number, or none with nothing consumed.
Result<std::optional<std::int64_t>> parse_position(TokenStream& stream);
/// The name after a ".": a name, a quoted name or a number, as written.
Result<SmallString> parse_segment_name(TokenStream& stream);

/// A datatype's text cut out of the source at the current token and read by
/// the datatype text parser; the cursor moves past it.
Result<DataType> parse_datatype(TokenStream& stream);

// The statement grammar.

/// The (key, value) pairs of "(k = v, ...)" as written, repeats kept.
using PropertyList = std::vector<std::pair<std::string, std::string>>;

/// One statement from the cursor on (no end-of-input or budget check).
Result<Plan> parse_statement(TokenStream& stream);
/// A quoted URL or a dotted catalog path, then its own "with (...)".
Result<Target> parse_target(TokenStream& stream);
/// One segment of a catalog path.
Result<std::string> parse_location_segment(TokenStream& stream);
/// The 17 words that end a write's optional target and never start a
/// location, ASCII case ignored.
bool is_clause_word(std::string_view word);
/// "(" key "=" value, ... ")".
Result<PropertyList> parse_properties(TokenStream& stream);
/// The pairs as field metadata: the last value of a repeated key, then every
/// entry checked in key order.
Result<FieldMetadata> metadata_from_properties(PropertyList properties);
/// `*`, `* exclude (names)` or projections separated by ",".
Result<Selector> parse_select_list(TokenStream& stream);
/// A term, then any of an alias, a datatype with its nullability, metadata.
Result<Projection> parse_projection(TokenStream& stream);

// Text helpers of the grammar.

/// "expected " + phrase + ", got " + the text in string-literal form.
Error expected_but_got(std::string_view phrase, std::string_view text, std::size_t offset);
/// "exactly 1 argument(s)", "1 to 3 arguments", "at least 2 argument(s)".
std::string arity_phrase(std::uint64_t low, std::optional<std::uint64_t> high);
/// An optionally signed run of decimal digits within 128 bits.
Result<__int128> parse_whole_number(std::string_view text, std::size_t offset);
std::optional<double> parse_float_text(std::string_view text);
/// The exact coefficient of a decimal text at a scale; none for a bad text,
/// an overflow or digits the scale would drop (there is no rounding).
std::optional<Int256> parse_decimal_text(std::string_view text, std::int8_t scale);
/// The bytes of hexadecimal pairs.
std::optional<std::string> parse_hex_bytes(std::string_view text);

}  // namespace tessmar::expression::parser
