// The tokens of data type text, the cursor that the grammar and the
// parameter readers walk them with, and the error form that points into the
// text with an excerpt around the place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {
class DataType;
}  // namespace tessmar

namespace tessmar::parser {

/// What a token is.
enum class TokenKind : std::uint8_t { Word, Quoted, Integer, Punct };

/// One token and the byte span of the source text it came from.
struct Token {
  TokenKind kind = TokenKind::Word;
  /// A word as written; a quoted value after escape processing.
  SmallString text;
  /// The value of an integer token.
  std::int64_t integer = 0;
  /// The character of a punctuation token.
  char punct = 0;
  /// The first byte (the opening quote of a quoted value).
  std::size_t start = 0;
  /// Just after the last byte (after the closing quote of a quoted value).
  std::size_t end = 0;

  bool is_punct(char c) const { return kind == TokenKind::Punct && punct == c; }
};

/// The tokens of a whole text, or the `Parse` error of target "datatype" at
/// the first malformed quoted value or integer.
Result<std::vector<Token>> tokenize(std::string_view text);

/// The `Parse` error of target "datatype" at a position (limited to the text's
/// length) whose reason is the message, "; near " and the quoted excerpt from
/// 16 bytes before to 24 bytes after the position, widened to whole characters.
Error error_near(std::string_view text, std::size_t position, std::string_view message);

/// `error_near` at a position whose message is the display text of another
/// error, which is dropped.
Error error_near_from(const Error& error, std::string_view text, std::size_t position);

/// The source offset of a byte offset into a quoted token's unescaped text:
/// every escape sequence and doubled quote counts at its source length.
std::size_t quoted_source_position(std::string_view text, const Token& token, std::size_t unescaped_offset);

/// The token list of one text and the cursor over it.
class Parser {
 public:
  Parser(std::string_view text, std::vector<Token> tokens) : text_(text), tokens_(std::move(tokens)) {}
  /// The parser at the first token of a text.
  static Result<Parser> over(std::string_view text);

  std::string_view text() const { return text_; }
  const std::vector<Token>& tokens() const { return tokens_; }
  /// The index of the next unread token.
  std::size_t cursor() const { return cursor_; }
  void set_cursor(std::size_t cursor) { cursor_ = cursor; }
  bool at_end() const { return cursor_ >= tokens_.size(); }
  /// The next token, or null at the end.
  const Token* peek() const { return at_end() ? nullptr : &tokens_[cursor_]; }
  /// The start of the next token, or the text's length at the end.
  std::size_t position() const { return at_end() ? text_.size() : tokens_[cursor_].start; }
  /// `error_near` at the cursor's position.
  Error error_at_cursor(std::string_view message) const { return error_near(text_, position(), message); }

  /// Consumes the next token and returns its text: a word or a quoted value as
  /// it reads, an integer in decimal. Words and integers joined by ':' without
  /// blanks read as one (an authority code such as EPSG:4326). A punctuation
  /// token or the end fails near it with "expected " and the description.
  Result<std::string> expect_word(std::string_view description);
  /// Consumes the next token when it is the character, else fails near it
  /// with "expected " and the character.
  Status expect_punct(char c);
  /// The optional parameter list after `geometry` or `geography` (the flag):
  /// a CRS and, for a geography, an edge algorithm, between "(" ")", "<" ">",
  /// "[" "]" or "{" "}"; without a list, or with an empty one, the defaults.
  Result<DataType> geospatial_parameters(bool geography);

 private:
  std::string_view text_;
  std::vector<Token> tokens_;
  std::size_t cursor_ = 0;
};

}  // namespace tessmar::parser
