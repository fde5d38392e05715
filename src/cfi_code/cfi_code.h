// CFI codes (ISO 10962): a category, a group and four attribute letters, with
// the built-in classification table.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {

/// A group of a category: its letter, name and the letters each of the four
/// attribute positions allows besides `X` (empty: only `X`).
struct CfiGroup {
  char letter;
  std::string_view name;
  std::array<std::string_view, 4> attributes;
};

/// A category: its letter, name and groups in table order.
struct CfiCategory {
  char letter;
  std::string_view name;
  std::span<const CfiGroup> groups;
};

/// A text read against the table: the entries it names and its four attribute
/// letters as written (`X` stays `X`).
struct CfiClassification {
  const CfiCategory* category;
  const CfiGroup* group;
  std::array<char, 4> attributes;
};

/// A CFI code's text, held inline.
class CfiCode {
 public:
  /// The 14 categories of the table in letter order.
  static std::span<const CfiCategory> categories();
  /// The category of a letter, or none (G, N, P, Q, X and non-letters).
  static const CfiCategory* category(char letter);

  /// The classification of a six-letter text, or none. Nothing is folded.
  static std::optional<CfiClassification> classify(std::string_view text);
  /// Two classified codes of one category and group combined: per position,
  /// a letter beats `X` and two different letters give `X`; else none.
  static std::optional<CfiCode> merge(std::string_view a, std::string_view b);
  /// A code holding any ASCII text of at most six bytes (not classified).
  static Result<CfiCode> from_text(const SmallString& text);

  std::string_view text() const { return text_.view(); }
  const SmallString& small_string() const { return text_; }
  /// `CfiCode("ESVUFR")`.
  std::string debug() const;

  friend bool operator==(const CfiCode&, const CfiCode&) = default;

 private:
  explicit CfiCode(SmallString text) : text_(std::move(text)) {}
  SmallString text_;
};

}  // namespace tessmar
