#include "parser/tokens.h"

#include <algorithm>
#include <limits>
#include <string>

#include "ascii/ascii_case.h"
#include "datatype/timezone.h"
#include "string/loose.h"
#include "unicode/unicode.h"

namespace tessmar::parser {
namespace {

bool is_punct(char32_t c) {
  return c < 0x80 && std::string_view("!(),:;<=>?[]{}").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_quote(char32_t c) { return c == '"' || c == '\'' || c == '`'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The character at a position. A byte that starts no well-formed sequence is
// one character of its own that reads as U+FFFD, so every text tokenizes and
// a stray 0x85 or 0xA0 byte is part of a word, not the space U+0085 or U+00A0.
unicode::Decoded char_at(std::string_view text, std::size_t i) {
  if (auto d = unicode::decode_utf8(text.substr(i))) return *d;
  return {0xFFFD, 1};
}

// What a byte is to the tokenizer. ASCII bytes are classified by one table
// look-up; a byte from 0x80 on starts a character that must be decoded.
// `Keyed` is a word byte that the loose key changes (a capital, '-', '_').
enum class ByteClass : std::uint8_t { Word, Keyed, Space, Punct, Quote, NonAscii };

struct ByteClasses {
  ByteClass of[256];

  ByteClasses() {
    for (int b = 0; b < 256; ++b) {
      const auto c = static_cast<char32_t>(b);
      of[b] = b >= 0x80                     ? ByteClass::NonAscii
              : unicode::is_white_space(c) ? ByteClass::Space
              : is_punct(c)                ? ByteClass::Punct
              : is_quote(c)                ? ByteClass::Quote
              : (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ? ByteClass::Keyed
                                           : ByteClass::Word;
    }
  }
  ByteClass operator[](char b) const { return of[static_cast<unsigned char>(b)]; }
};

// Built from the Unicode tables on first use, so the two never disagree.
const ByteClasses& byte_classes() {
  static const ByteClasses classes;
  return classes;
}

// Room for the loose key of a word: on the stack unless the word is long.
struct KeyBuffer {
  char bytes[64];
  std::string long_key;
};

// The loose key of an ASCII word (lower case, without '-' and '_'), written
// into the buffer.
std::string_view ascii_loose_key(std::string_view word, KeyBuffer& buffer) {
  char* out = buffer.bytes;
  if (word.size() > sizeof buffer.bytes) {
    buffer.long_key.resize(word.size());
    out = buffer.long_key.data();
  }
  std::size_t n = 0;
  for (char c : word) {
    if (c != '-' && c != '_') out[n++] = ascii::to_lower(c);
  }
  return std::string_view(out, n);
}

std::optional<char32_t> hex_value(std::string_view digits) {
  char32_t value = 0;
  for (char c : digits) {
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<char32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<char32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<char32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// One step inside a quoted value: what it stands for and how many source
// bytes it takes. `error` is set instead for a malformed escape.
struct QuotedStep {
  std::size_t source_length = 0;
  std::string unescaped;
  bool closes = false;
  std::optional<Error> error;
};

QuotedStep quoted_step(std::string_view text, std::size_t j, char32_t quote) {
  QuotedStep step;
  const unicode::Decoded c = char_at(text, j);
  if (c.code_point == quote) {
    if (j + 1 < text.size() && static_cast<char32_t>(text[j + 1]) == quote) {
      step.source_length = 2;
      step.unescaped.push_back(static_cast<char>(quote));
    } else {
      step.source_length = 1;
      step.closes = true;
    }
    return step;
  }
  if (c.code_point != '\\') {
    step.source_length = c.length;
    step.unescaped.assign(text.substr(j, c.length));
    return step;
  }
  const std::size_t after = j + 1;
  if (after >= text.size()) {
    step.error = error_near(text, text.size(), "unterminated escape sequence");
    return step;
  }
  const unicode::Decoded e = char_at(text, after);
  step.source_length = 1 + e.length;
  switch (e.code_point) {
    case '"': case '\'': case '\\': case '`': step.unescaped.push_back(static_cast<char>(e.code_point)); break;
    case 'b': step.unescaped.push_back('\b'); break;
    case 'f': step.unescaped.push_back('\f'); break;
    case 'n': step.unescaped.push_back('\n'); break;
    case 'r': step.unescaped.push_back('\r'); break;
    case 't': step.unescaped.push_back('\t'); break;
    case 'u': {
      const std::size_t digits = after + 1;
      // The four bytes end inside a character when the last is not ASCII and
      // the byte after it continues that character; a stray continuation byte
      // after four ASCII digits is a character of its own.
      if (digits + 4 > text.size() ||
          (digits + 4 < text.size() && static_cast<unsigned char>(text[digits + 3]) >= 0x80 &&
           is_continuation(text[digits + 4]))) {
        step.error = error_near(text, after, "incomplete Unicode escape");
        return step;
      }
      const auto value = hex_value(text.substr(digits, 4));
      if (!value) {
        step.error = error_near(text, after, "invalid Unicode escape");
      } else if (*value >= 0xD800 && *value <= 0xDFFF) {
        step.error = error_near(text, after, "invalid Unicode scalar");
      } else {
        unicode::append_utf8(step.unescaped, *value);
        step.source_length = 6;
      }
      return step;
    }
    default:
      step.error = error_near(text, after, "unsupported escape \\" + std::string(text.substr(after, e.length)));
  }
  return step;
}

// Each reader appends its token in place: a token built aside and moved in
// costs as much as the rest of its reading.

Status read_quoted(std::string_view text, std::size_t start, std::vector<Token>& tokens) {
  const char32_t quote = static_cast<unsigned char>(text[start]);
  std::size_t j = start + 1;
  const char stops[] = {static_cast<char>(quote), '\\'};
  // A value without escapes or doubled quotes, the usual case, is the slice
  // up to its closing quote.
  if (const std::size_t stop = text.find_first_of(std::string_view(stops, 2), j);
      stop != std::string_view::npos && text[stop] != '\\' &&
      (stop + 1 == text.size() || text[stop + 1] != text[stop])) {
    tokens.emplace_back(TokenKind::Quoted, TokenText(text.substr(j, stop - j)), start, stop + 1);
    return ok_status();
  }
  std::string value;
  for (;;) {
    // Runs of plain bytes are copied whole: a quoted data type inside quoted
    // data types is scanned once per level, so this scan must stay cheap.
    const std::size_t stop = std::min(text.find_first_of(std::string_view(stops, 2), j), text.size());
    value.append(text.substr(j, stop - j));
    j = stop;
    if (j >= text.size()) return error_near(text, start, "unterminated quoted value");
    QuotedStep step = quoted_step(text, j, quote);
    if (step.error) return *std::move(step.error);
    j += step.source_length;
    if (step.closes) break;
    value += step.unescaped;
  }
  tokens.emplace_back(TokenKind::Quoted, TokenText(std::move(value)), start, j);
  return ok_status();
}

Status read_integer(std::string_view text, std::size_t start, std::vector<Token>& tokens) {
  std::size_t j = start;
  const bool negative = text[j] == '-';
  if (text[j] == '+' || text[j] == '-') ++j;
  // Accumulated toward the sign's side, so the most negative value reads too.
  std::int64_t value = 0;
  bool overflow = false;
  for (; j < text.size() && is_digit(text[j]); ++j) {
    const int digit = text[j] - '0';
    if (__builtin_mul_overflow(value, 10, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
      overflow = true;
    }
  }
  if (overflow) return error_near(text, start, "integer parameter is outside the i64 range");
  tokens.emplace_back(TokenKind::Integer, start, j).integer = value;
  return ok_status();
}

// Answers the end of the word.
std::size_t read_word(std::string_view text, std::size_t start, const ByteClasses& classes,
                      std::vector<Token>& tokens) {
  std::size_t j = start;
  bool ascii = true;
  bool own_key = true;
  while (j < text.size()) {
    const ByteClass c = classes[text[j]];
    if (c == ByteClass::Word) {
      ++j;
      continue;
    }
    if (c == ByteClass::Keyed) {
      own_key = false;
      ++j;
      continue;
    }
    if (c != ByteClass::NonAscii) break;
    const unicode::Decoded d = char_at(text, j);
    if (unicode::is_white_space(d.code_point)) break;
    ascii = false;
    j += d.length;
  }
  const std::string_view word = text.substr(start, j - start);
  if (!ascii) {
    const std::string key = string::loose_name_key(word);
    if (key == word) {
      tokens.emplace_back(TokenKind::Word, TokenText(word), start, j);
    } else {
      tokens.emplace_back(TokenKind::Word, TokenText(word), key, start, j);
    }
  } else if (own_key) {
    tokens.emplace_back(TokenKind::Word, TokenText(word), start, j);
  } else {
    KeyBuffer buffer;
    tokens.emplace_back(TokenKind::Word, TokenText(word), ascii_loose_key(word, buffer), start, j);
  }
  return j;
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view text) {
  const ByteClasses& classes = byte_classes();
  std::vector<Token> tokens;
  // Type texts run about one token to every three bytes (a name, a colon,
  // a keyword and a separator to a dozen); a denser text grows the list. The
  // cap keeps a long quoted value from reserving much it will not use.
  tokens.reserve(std::min<std::size_t>(text.size() / 3 + 8, 256));
  std::size_t i = 0;
  while (i < text.size()) {
    switch (classes[text[i]]) {
      case ByteClass::Space:
        ++i;
        continue;
      case ByteClass::Punct:
        tokens.emplace_back(TokenKind::Punct, i, i + 1).punct = text[i];
        ++i;
        continue;
      case ByteClass::Quote:
        TM_TRY(read_quoted(text, i, tokens));
        i = tokens.back().end;
        continue;
      case ByteClass::NonAscii:
        if (const unicode::Decoded c = char_at(text, i); unicode::is_white_space(c.code_point)) {
          i += c.length;
          continue;
        }
        break;
      case ByteClass::Word:
      case ByteClass::Keyed:
        if (is_digit(text[i]) ||
            ((text[i] == '+' || text[i] == '-') && i + 1 < text.size() && is_digit(text[i + 1]))) {
          TM_TRY(read_integer(text, i, tokens));
          i = tokens.back().end;
          continue;
        }
        break;
    }
    i = read_word(text, i, classes, tokens);
  }
  return tokens;
}

std::optional<SmallString> whole_word_key(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // A leading digit, or a sign before one, starts an integer instead.
  if (is_digit(text[0]) || ((text[0] == '+' || text[0] == '-') && text.size() > 1 && is_digit(text[1]))) {
    return std::nullopt;
  }
  const ByteClasses& classes = byte_classes();
  for (char c : text) {
    if (classes[c] != ByteClass::Word && classes[c] != ByteClass::Keyed) return std::nullopt;
  }
  KeyBuffer buffer;
  return SmallString(ascii_loose_key(text, buffer));
}

Error error_near(std::string_view text, std::size_t position, std::string_view message) {
  const std::size_t p = std::min(position, text.size());
  std::size_t begin = p < 16 ? 0 : p - 16;
  while (begin > 0 && is_continuation(text[begin])) --begin;
  std::size_t end = std::min(text.size(), p + 24);
  while (end < text.size() && is_continuation(text[end])) ++end;
  std::string reason(message);
  reason += "; near ";
  reason += quoted_form(text.substr(begin, end - begin));
  return Error(err::Parse{"datatype", p, std::move(reason)});
}

Error error_near_from(const Error& error, std::string_view text, std::size_t position) {
  return error_near(text, position, error.display());
}

std::size_t quoted_source_position(std::string_view text, const Token& token, std::size_t unescaped_offset) {
  const char32_t quote = static_cast<unsigned char>(text[token.start]);
  std::size_t source = token.start + 1;
  std::size_t unescaped = 0;
  // A token came out of `tokenize`, so its escapes are well-formed; an offset
  // inside what one escape stands for maps to the escape's start.
  while (source + 1 < token.end) {
    const QuotedStep step = quoted_step(text, source, quote);
    if (step.error || step.closes || unescaped + step.unescaped.size() > unescaped_offset) break;
    unescaped += step.unescaped.size();
    source += step.source_length;
  }
  return source;
}

Result<std::string> Parser::expect_joined_text(std::string_view description) {
  const Token* token = peek();
  if (token == nullptr || token->kind == TokenKind::Punct) {
    return error_at_cursor("expected " + std::string(description));
  }
  const std::size_t first = cursor_;
  if (token->kind == TokenKind::Quoted) {
    cursor_ = first + 1;
    return token->text.str();
  }
  const auto adjacent = [&](std::size_t index) {
    return index < tokens_.size() && tokens_[index].start == tokens_[index - 1].end;
  };
  std::size_t last = first;
  for (;;) {
    std::size_t next = last + 1;
    while (adjacent(next) && tokens_[next].is_punct(':')) ++next;
    const bool glued = next > last + 1 && adjacent(next) &&
                       (tokens_[next].kind == TokenKind::Word || tokens_[next].kind == TokenKind::Integer);
    if (!glued) break;
    last = next;
  }
  cursor_ = last + 1;
  if (last != first) return std::string(text_.substr(token->start, tokens_[last].end - token->start));
  if (token->kind == TokenKind::Integer) return std::to_string(token->integer);
  return token->text.str();
}

Status Parser::expect_punct(char c) {
  const Token* token = peek();
  if (token == nullptr || !token->is_punct(c)) return error_at_cursor(std::string("expected '") + c + "'");
  ++cursor_;
  return ok_status();
}

bool is_closing_punct(char c) { return std::string_view("),;>]}").find(c) != std::string_view::npos; }

char closing_partner(char opening) {
  switch (opening) {
    case '(': return ')';
    case '<': return '>';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
  }
}

Error Parser::nesting_error() const {
  return error_at_cursor("datatype nesting exceeds the limit of " + std::to_string(kTypeTextDepthLimit));
}

bool Parser::key_matches_loosely(std::string_view key, std::string_view word) {
  return key == string::loose_name_key(word);
}

Status Parser::expect_word(std::string_view word) {
  if (!at_word(word)) return error_at_cursor("expected " + quoted_form(word));
  ++cursor_;
  return ok_status();
}

bool Parser::eat_key(std::string_view word) {
  if (!at_word(word) || cursor_ + 1 >= tokens_.size()) return false;
  const Token& after = tokens_[cursor_ + 1];
  if (!after.is_punct(':') && !after.is_punct('=')) return false;
  cursor_ += 2;
  return true;
}

char Parser::peek_open() const {
  const Token* token = peek();
  return token != nullptr && token->kind == TokenKind::Punct ? closing_partner(token->punct) : 0;
}

char Parser::open_bracket() {
  const char closing = peek_open();
  if (closing != 0) ++cursor_;
  return closing;
}

char Parser::peek_argument_open() const {
  const char closing = peek_open();
  if (closing == ']' && cursor_ + 1 < tokens_.size() && tokens_[cursor_ + 1].is_punct(']')) return 0;
  return closing;
}

bool Parser::eat_separator() {
  const Token* token = peek();
  if (token == nullptr || !(token->is_punct(',') || token->is_punct(';'))) return false;
  ++cursor_;
  return true;
}

Result<SmallString> Parser::expect_text(std::string_view label) {
  const Token* token = peek();
  if (token == nullptr || token->kind == TokenKind::Punct) return error_at_cursor("expected " + std::string(label));
  ++cursor_;
  if (token->kind == TokenKind::Integer) return SmallString(std::to_string(token->integer));
  return SmallString(token->text.view());
}

namespace {

// A decimal integer with an optional sign, within i64.
std::optional<std::int64_t> decimal_integer(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    const int digit = text[i] - '0';
    if (__builtin_mul_overflow(value, 10, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))) {
      return std::nullopt;
    }
  }
  return value;
}

}  // namespace

Result<std::int64_t> Parser::expect_integer(std::string_view label) {
  const Token* token = peek();
  if (token == nullptr) return error_at_cursor("expected " + std::string(label));
  std::optional<std::int64_t> value;
  if (token->kind == TokenKind::Integer) {
    value = token->integer;
  } else if (token->kind != TokenKind::Punct) {
    value = decimal_integer(token->text.view());
  }
  if (!value) return error_at_cursor("expected integer " + std::string(label));
  ++cursor_;
  return *value;
}

Result<bool> Parser::expect_bool(std::string_view label) {
  const Token* token = peek();
  if (token == nullptr) return error_at_cursor("expected " + std::string(label));
  std::optional<bool> value;
  if (token->kind == TokenKind::Integer) {
    if (token->integer == 0 || token->integer == 1) value = token->integer == 1;
  } else if (token->kind != TokenKind::Punct) {
    const std::string_view text = token->text.view();
    if (text == "1" || ascii::equal_ignore_case(text, "true")) value = true;
    if (text == "0" || ascii::equal_ignore_case(text, "false")) value = false;
  }
  if (!value) return error_at_cursor("expected " + std::string(label) + " boolean");
  ++cursor_;
  return *value;
}

Result<MetadataPairs> Parser::metadata_object() {
  const char closing = peek_open();
  if (closing != '}') {
    if (closing != 0) ++cursor_;
    return error_at_cursor("expected metadata object");
  }
  ++cursor_;
  MetadataPairs pairs;
  if (const Token* t = peek(); t != nullptr && t->is_punct('}')) {
    ++cursor_;
    return pairs;
  }
  for (;;) {
    TM_ASSIGN_OR_RETURN(SmallString key, expect_text("metadata key"));
    const Token* t = peek();
    if (t == nullptr || !(t->is_punct(':') || t->is_punct('='))) {
      return error_at_cursor("expected ':' after metadata key");
    }
    ++cursor_;
    TM_ASSIGN_OR_RETURN(SmallString value, expect_text("metadata value"));
    pairs.emplace_back(std::move(key), std::move(value));
    if (eat_separator()) {
      if (const Token* n = peek(); n != nullptr && n->is_punct('}')) {
        ++cursor_;
        return pairs;
      }
      continue;
    }
    if (const Token* n = peek(); n != nullptr && n->is_punct('}')) {
      ++cursor_;
      return pairs;
    }
    return error_at_cursor("expected ',' between metadata entries");
  }
}

Result<Timezone> Parser::timezone_argument() {
  const std::size_t at = position();
  // A word or quoted name is read where it lies, without a copy.
  if (const Token* token = peek();
      token != nullptr && (token->kind == TokenKind::Word || token->kind == TokenKind::Quoted)) {
    ++cursor_;
    Result<Timezone> zone = Timezone::parse(token->text.view());
    if (!zone.ok()) return error_near_from(zone.error(), text_, at);
    return zone;
  }
  TM_ASSIGN_OR_RETURN(SmallString name, expect_text("timezone"));
  Result<Timezone> zone = Timezone::parse(name.view());
  if (!zone.ok()) return error_near_from(zone.error(), text_, at);
  return zone;
}

Result<Parser> Parser::over(std::string_view text) {
  TM_ASSIGN_OR_RETURN(std::vector<Token> tokens, tokenize(text));
  return Parser(text, std::move(tokens));
}

}  // namespace tessmar::parser
