// Loose name matching: names compare equal after Unicode lower-casing and
// dropping every space, hyphen and underscore ("Time In Force" is
// "time_in_force" is "timeinforce").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessmar::string {

/// The characters of a text's loose key, produced one at a time.
class LooseChars {
 public:
  explicit LooseChars(std::string_view text) : text_(text) {}

  /// The next character of the key, or false at its end. A byte that is not
  /// part of well-formed UTF-8 comes out as `kRawByte` plus its value.
  bool next(char32_t* out);

  /// Where bytes that are not UTF-8 are numbered: past every code point.
  static constexpr char32_t kRawByte = 0x110000;

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char32_t pending_ = 0;  // the second character of a two-character lower case
};

/// The loose key of a name as a new text. Never fails.
std::string loose_name_key(std::string_view text);

/// Whether two names have equal loose keys, without building either key.
bool names_match_loosely(std::string_view left, std::string_view right);

}  // namespace tessmar::string
