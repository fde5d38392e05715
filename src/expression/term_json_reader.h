// The one-pass reader of structural JSON documents: a cursor over the text
// with the count of arrays and objects open around it, the token readers and
// messages every document shares, and the reader of terms. Plan, selector and
// expression documents read through the same cursor, so terms nested in them
// count against the same nesting.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "expression/term.h"
#include "expression/term_json.h"

namespace tessmar::json {
class Node;
}  // namespace tessmar::json

namespace tessmar::term_json {

template <std::size_t N>
std::optional<std::size_t> find_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

/// A name between backquotes, as messages quote field and variant names.
std::string ticked(std::string_view name);
/// "unknown variant `x`, expected ..." naming every variant.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

class Reader {
 public:
  Reader(std::string_view text, std::size_t pos, std::uint32_t depth) : text_(text), pos_(pos), depth_(depth) {}

  std::size_t pos() const { return pos_; }
  std::string_view text() const { return text_; }
  std::uint32_t depth() const { return depth_; }

  Error fail(std::size_t at, std::string message) const;

  void ws();
  int peek();

  // What the value at `at` is, as "invalid type" messages name it.
  std::string found(std::size_t at);
  Error invalid_type(std::size_t at, std::string_view expected);

  // Enters the array or object whose bracket is next.
  Status open();
  void close();
  Status expect(char c);
  // After the last element of a fixed array: only its closing bracket.
  Status end_of_array();

  Result<std::string> string();

  // Skips one value whatever it holds, counting no nesting.
  Status skip();

  // A value read alone by a tree reader: its text, parsed and handed over,
  // with the reader's error positions moved to where the value stands; the
  // nesting left is the tree's limit.
  Status alone(const std::function<Status(const json::Node&, std::string_view)>& read);
  Error relocated(std::size_t start, const JsonError& inner) const;

  Result<TypedLiteral> literal();
  Result<DataType> datatype();

  Result<std::int64_t> integer(std::string_view expected);
  Result<std::optional<std::int64_t>> optional_integer();
  bool is_null();
  Result<bool> boolean();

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
          if (seen[*i]) return fail(key_at, "duplicate field " + ticked(key));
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
      if (required[i] && !seen[i]) return fail(pos_, "missing field " + ticked(keys[i]));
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
