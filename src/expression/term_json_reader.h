// The one-pass reader of structural JSON documents: a cursor over the text
// with the count of arrays and objects open around it, the token readers and
// messages every document shares, and the reader of terms. Plan, selector and
// expression documents read through the same cursor, so terms nested in them
// count against the same nesting.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "error/error.h"
#include "expression/term.h"
#include "expression/term_json.h"
#include "json/json.h"
#include "json/scan.h"
#include "json/skip.h"
#include "json/tree_reader.h"
#include "unicode/unicode.h"
#include "wire/datatype_json.h"
#include "wire/datatype_wire.h"
#include "wire/structural_literal.h"

namespace tessmar::term_json {

template <std::size_t N>
std::optional<std::size_t> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

/// "unknown variant `x`, expected ..." naming every variant.
template <std::size_t N>
std::string unknown_variant(std::string_view name, const std::array<std::string_view, N>& names) {
  return "unknown variant " + json::ticked(name) + ", expected " + json::expected_names(names);
}

struct TextSource {
  std::string_view text;
  std::size_t at;
  int fetch() { return at < text.size() ? static_cast<unsigned char>(text[at++]) : json::skip::kEnd; }
};

class Reader {
 public:
  Reader(std::string_view text, std::size_t pos, std::uint32_t depth) : text_(text), pos_(pos), depth_(depth) {}

  std::size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }
  std::uint32_t depth() const { return depth_; }

  Error fail(std::size_t at, std::string message) const {
    return Error(err::Json{json::error_at(text_, at, std::move(message))});
  }

  void ws() {
    while (pos_ < text_.size() && json::scan::is_whitespace(text_[pos_])) ++pos_;
  }
  int peek() {
    ws();
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }

  // What the value at `at` is, as "invalid type" messages name it.
  std::string found(std::size_t at) {
    if (at >= text_.size()) return "end of input";
    const char c = text_[at];
    if (c == '{') return "map";
    if (c == '[') return "sequence";
    if (c == '"') {
      std::size_t save = pos_;
      pos_ = at;
      Result<std::string> s = string();
      pos_ = save;
      return s.ok() ? "string \"" + *s + "\"" : "string";
    }
    if (text_.substr(at, 4) == "null") return "null";
    if (text_.substr(at, 4) == "true") return "boolean `true`";
    if (text_.substr(at, 5) == "false") return "boolean `false`";
    if (c == '-' || json::scan::is_digit(c)) {
      const json::scan::NumberToken t = json::scan::number_token(text_, at);
      const std::string_view token = text_.substr(at, t.end - at);
      return (t.fractional ? "floating point `" : "integer `") + std::string(token) + "`";
    }
    return "value";
  }
  Error invalid_type(std::size_t at, std::string_view expected) {
    if (at >= text_.size()) return fail(at, "EOF while parsing a value");
    const char c = text_[at];
    const bool value_start = c == '{' || c == '[' || c == '"' || c == '-' || json::scan::is_digit(c) ||
                             text_.substr(at, 4) == "null" || text_.substr(at, 4) == "true" ||
                             text_.substr(at, 5) == "false";
    if (!value_start) return fail(at, "expected value");
    return fail(at, "invalid type: " + found(at) + ", expected " + std::string(expected));
  }

  // Enters the array or object whose bracket is next.
  Status open() {
    if (depth_ + 1 > term_json::kMaxNesting) return fail(pos_, "recursion limit exceeded");
    ++depth_;
    ++pos_;
    return ok_status();
  }
  void close() {
    --depth_;
    ++pos_;
  }
  Status expect(char c) {
    if (peek() == c) {
      ++pos_;
      return ok_status();
    }
    if (pos_ >= text_.size()) return fail(pos_, "EOF while parsing a value");
    if (c == ':') return fail(pos_, "expected `:`");
    return fail(pos_, std::string("expected `") + c + "`");
  }
  // After the last element of a fixed array: only its closing bracket.
  Status end_of_array() {
    const int c = peek();
    if (c == ']') {
      close();
      return ok_status();
    }
    if (c == ',') return fail(pos_, "trailing characters");
    return expect(']');
  }

  Result<std::string> string() {
    if (peek() != '"') return invalid_type(pos_, "a string");
    std::string out;
    ++pos_;
    for (;;) {
      if (pos_ >= text_.size()) return fail(pos_, "EOF while parsing a string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        return fail(pos_, "control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        ++pos_;
        continue;
      }
      if (pos_ + 1 >= text_.size()) return fail(pos_, "EOF while parsing a string");
      const char letter = text_[pos_ + 1];
      if (letter == 'u') {
        std::uint32_t unit = 0;
        if (pos_ + 6 > text_.size() || !json::scan::hex4(text_.substr(pos_ + 2, 4), &unit)) {
          return fail(pos_, "invalid escape");
        }
        pos_ += 6;
        if (unit >= 0xD800 && unit < 0xDC00) {
          std::uint32_t low = 0;
          if (pos_ + 6 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u' ||
              !json::scan::hex4(text_.substr(pos_ + 2, 4), &low) || low < 0xDC00 || low > 0xDFFF) {
            return fail(pos_, "lone leading surrogate in hex escape");
          }
          pos_ += 6;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          return fail(pos_, "lone trailing surrogate in hex escape");
        }
        unicode::append_utf8(out, static_cast<char32_t>(unit));
        continue;
      }
      const char byte = json::scan::escaped_byte(letter);
      if (byte == 0) return fail(pos_ + 1, "invalid escape");
      out += byte;
      pos_ += 2;
    }
  }

  // Skips one value whatever it holds, counting no nesting.
  Status skip() {
    ws();
    TextSource source{text_, pos_};
    json::skip::Cursor<TextSource> cursor(source);
    const json::skip::Outcome outcome = json::skip::skip_value(cursor);
    const std::size_t reached = pos_ + cursor.offset();
    if (!outcome.ok()) return fail(reached, outcome.message != nullptr ? outcome.message : "unreadable value");
    pos_ = reached;
    return ok_status();
  }

  // A value read alone by a tree reader: its text, parsed and handed over,
  // with the reader's error positions moved to where the value stands.
  template <class Read>
  auto alone(Read&& read) -> decltype(read(std::declval<const json::Node&>(), std::string_view())) {
    ws();
    const std::size_t start = pos_;
    TM_TRY(skip());
    const std::string_view piece = text_.substr(start, pos_ - start);
    json::Limits limits;
    limits.max_depth = term_json::kMaxNesting - depth_;
    auto tree = json::parse_document(piece, limits);
    if (auto* e = std::get_if<JsonError>(&tree)) return relocated(start, *e);
    auto result = read(std::get<json::Node>(tree), piece);
    if (!result.ok()) {
      if (const auto* e = std::get_if<err::Json>(&result.error().payload())) return relocated(start, e->error);
    }
    return result;
  }
  Error relocated(std::size_t start, const JsonError& inner) const {
    if (inner.line == 0) return Error(err::Json{inner});
    JsonError base = json::error_at(text_, start, {});
    JsonError out{inner.message, base.line + inner.line - 1, inner.column};
    if (inner.line == 1) out.column = base.column + inner.column - 1;
    return Error(err::Json{std::move(out)});
  }

  Result<TypedLiteral> literal() {
    TM_ASSIGN_OR_RETURN(wire::StructuralLiteral read, alone([](const json::Node& node, std::string_view piece) {
                          return wire::typed_scalar_from_json(node, piece);
                        }));
    return TypedLiteral{std::move(read.value), std::move(read.dtype)};
  }
  Result<DataType> datatype() {
    return alone([](const json::Node& node, std::string_view piece) { return DataTypeWire::deserialize(node, piece); });
  }

  Result<std::int64_t> integer(std::string_view expected) {
    const int c = peek();
    const std::size_t at = pos_;
    if (c == '-' || (c >= '0' && c <= '9')) {
      const json::scan::NumberToken t = json::scan::number_token(text_, at);
      if (t.fault == json::scan::NumberFault::None && !t.fractional) {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(text_.data() + at, text_.data() + t.end, v);
        if (ec == std::errc() && end == text_.data() + t.end) {
          pos_ = t.end;
          return v;
        }
        return fail(at, "invalid value: integer `" + std::string(text_.substr(at, t.end - at)) + "`, expected " +
                            std::string(expected));
      }
    }
    return invalid_type(at, expected);
  }
  Result<std::optional<std::int64_t>> optional_integer() {
    if (is_null()) return std::optional<std::int64_t>();
    TM_ASSIGN_OR_RETURN(std::int64_t v, integer("i64"));
    return std::optional<std::int64_t>(v);
  }
  bool is_null() {
    if (peek() == 'n' && text_.substr(pos_, 4) == "null") {
      pos_ += 4;
      return true;
    }
    return false;
  }
  Result<bool> boolean() {
    peek();
    if (text_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return true;
    }
    if (text_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return false;
    }
    return invalid_type(pos_, "a boolean");
  }

  // A spelling as a string, or as an object of that one key holding null.
  // `user` answers the user function's name when that key is met.
  template <std::size_t N>
  Result<std::size_t> spelling(const std::array<std::string_view, N>& names, std::string_view expected,
                               std::optional<std::string>* user = nullptr) {
    const int c = peek();
    const std::size_t at = pos_;
    auto unknown = [&](std::string_view name) {
      if (user == nullptr) return fail(at, unknown_variant(name, names));
      std::array<std::string_view, N + 1> all{};
      std::copy(names.begin(), names.end(), all.begin());
      all[N] = "user";
      return fail(at, unknown_variant(name, all));
    };
    if (c == '"') {
      TM_ASSIGN_OR_RETURN(std::string name, string());
      if (auto i = find_name(names, name)) return *i;
      if (user != nullptr && name == "user") return fail(at, "invalid type: unit variant, expected newtype variant");
      return unknown(name);
    }
    if (c != '{') return invalid_type(at, expected);
    TM_TRY(open());
    const std::size_t key_at = (ws(), pos_);
    TM_ASSIGN_OR_RETURN(std::string name, string());
    TM_TRY(expect(':'));
    std::size_t index = N;
    if (auto i = find_name(names, name)) {
      if (!is_null()) return invalid_type(pos_, "unit variant");
      index = *i;
    } else if (user != nullptr && name == "user") {
      TM_ASSIGN_OR_RETURN(std::string qualified, string());
      user->emplace(std::move(qualified));
    } else {
      if (user == nullptr) return fail(key_at, unknown_variant(name, names));
      std::array<std::string_view, N + 1> all{};
      std::copy(names.begin(), names.end(), all.begin());
      all[N] = "user";
      return fail(key_at, unknown_variant(name, all));
    }
    if (peek() != '}') return fail(pos_, "expected `}`");
    close();
    return index;
  }

  // A fixed array of `count` elements, each read by `element(i)`.
  template <class Element>
  Status tuple(std::string_view expected, std::size_t count, Element&& element) {
    const std::size_t at = (ws(), pos_);
    if (peek() != '[') return invalid_type(at, expected);
    TM_TRY(open());
    for (std::size_t i = 0; i < count; ++i) {
      if (peek() == ']') {
        // Variants name their element count; a pair's expectation says it already.
        std::string expectation(expected);
        if (expectation.find(" variant ") != std::string::npos) {
          expectation += " with " + std::to_string(count) + " elements";
        }
        return fail(pos_, "invalid length " + std::to_string(i) + ", expected " + expectation);
      }
      if (i > 0) TM_TRY(expect(','));
      TM_TRY(element(i));
    }
    return end_of_array();
  }

  // A named content: an object of these keys in any order (others skipped),
  // or an array of the values in key order.
  template <std::size_t N, class Field>
  Status named(std::string_view expected, const std::array<std::string_view, N>& keys,
               const std::array<bool, N>& required, Field&& field) {
    const std::size_t at = (ws(), pos_);
    const int c = peek();
    if (c == '[') return tuple(expected, N, field);
    if (c != '{') return invalid_type(at, expected);
    TM_TRY(open());
    std::array<bool, N> seen{};
    if (peek() == '}') {
      // An empty object: only the missing keys to report.
    } else {
      for (;;) {
        const std::size_t key_at = (ws(), pos_);
        TM_ASSIGN_OR_RETURN(std::string key, string());
        TM_TRY(expect(':'));
        if (auto i = find_name(keys, key)) {
          if (seen[*i]) return fail(key_at, "duplicate field " + json::ticked(key));
          seen[*i] = true;
          TM_TRY(field(*i));
        } else {
          TM_TRY(skip());
        }
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        break;
      }
    }
    if (peek() != '}') return expect('}');
    for (std::size_t i = 0; i < N; ++i) {
      if (required[i] && !seen[i]) return fail(pos_, "missing field " + json::ticked(keys[i]));
    }
    close();
    return ok_status();
  }

  // A sequence of any length, each element read by `element`.
  template <class Element>
  Status sequence(std::string_view expected, Element&& element) {
    const std::size_t at = (ws(), pos_);
    if (peek() != '[') return invalid_type(at, expected);
    TM_TRY(open());
    if (peek() == ']') {
      close();
      return ok_status();
    }
    for (;;) {
      TM_TRY(element());
      const int c = peek();
      if (c == ',') {
        ++pos_;
        continue;
      }
      if (c == ']') {
        close();
        return ok_status();
      }
      return expect(']');
    }
  }

  // Terms and their parts.
  Result<SharedArray<Term>> terms();
  Result<SharedArray<TermPair>> term_pairs();
  Result<FieldSegment> segment();
  Result<Term> term();
  Result<Term> content(Term::Kind kind);
  static const std::array<std::string_view, 19>& grammar_names();
  static std::optional<char32_t> single_character(std::string_view text);

 protected:
  std::string_view text_;
  std::size_t pos_;
  std::uint32_t depth_;
};

}  // namespace tessmar::term_json
