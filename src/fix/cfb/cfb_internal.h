// Text helpers the ZIdudi reader, the grammar reader and the fold share.
#pragma once

#include <string>
#include <string_view>

#include "unicode/unicode.h"

namespace tessmar::fix::cfb::internal {

inline char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_char(c);
  return out;
}

inline bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  return true;
}

/// The first white-space-separated word of the trimmed text.
inline std::string_view first_word(std::string_view text) {
  text = unicode::trim_white_space(text);
  std::size_t i = 0;
  while (i < text.size()) {
    auto d = unicode::decode_utf8(text.substr(i));
    if (d && unicode::is_white_space(d->code_point)) break;
    i += d ? d->length : 1;
  }
  return text.substr(0, i);
}

}  // namespace tessmar::fix::cfb::internal
