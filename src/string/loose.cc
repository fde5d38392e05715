#include "string/loose.h"

#include <optional>

#include "ascii/ascii.h"
#include "unicode/unicode.h"

namespace tessmar::string {
namespace {

bool is_separator(char32_t c) { return c == ' ' || c == '-' || c == '_'; }

// The match of two names read as ASCII, decided in one pass; none when a
// non-ASCII byte is reached before the answer is known. Separators are
// ASCII and an ASCII character lowers to itself in both readings, so an
// answer given before any such byte is the Unicode reading's answer too.
std::optional<bool> ascii_match(std::string_view left, std::string_view right) {
  std::size_t i = 0, j = 0;
  for (;;) {
    while (i < left.size() && is_separator(static_cast<unsigned char>(left[i]))) ++i;
    while (j < right.size() && is_separator(static_cast<unsigned char>(right[j]))) ++j;
    if (j == right.size()) return i == left.size();
    if (i == left.size()) return false;
    const unsigned char a = static_cast<unsigned char>(left[i]);
    const unsigned char b = static_cast<unsigned char>(right[j]);
    if ((a | b) >= 0x80) return std::nullopt;
    if (ascii::to_lower(left[i]) != ascii::to_lower(right[j])) return false;
    ++i;
    ++j;
  }
}

}  // namespace

bool LooseChars::next(char32_t* out) {
  if (pending_ != 0) {
    *out = pending_;
    pending_ = 0;
    return true;
  }
  while (pos_ < text_.size()) {
    const auto decoded = unicode::decode_utf8(text_.substr(pos_));
    if (!decoded) {
      *out = kRawByte + static_cast<unsigned char>(text_[pos_]);
      ++pos_;
      return true;
    }
    pos_ += decoded->length;
    if (is_separator(decoded->code_point)) continue;
    const unicode::LowerCase lower = unicode::to_lower(decoded->code_point);
    if (lower.count == 2) pending_ = lower.chars[1];
    *out = lower.chars[0];
    return true;
  }
  return false;
}

std::string loose_name_key(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  // The ASCII lead, the whole of most names, lowers byte by byte: an ASCII
  // byte is a whole character and lowers the same in both readings.
  std::size_t at = 0;
  for (; at < text.size() && static_cast<unsigned char>(text[at]) < 0x80; ++at) {
    if (!is_separator(static_cast<unsigned char>(text[at]))) key.push_back(ascii::to_lower(text[at]));
  }
  if (at == text.size()) return key;
  LooseChars chars(text.substr(at));
  char32_t c;
  while (chars.next(&c)) {
    if (c >= LooseChars::kRawByte) {
      key.push_back(static_cast<char>(c - LooseChars::kRawByte));
    } else {
      unicode::append_utf8(key, c);
    }
  }
  return key;
}

bool names_match_loosely(std::string_view left, std::string_view right) {
  // Equal texts have equal keys; lookups mostly meet the name as it was filed.
  if (left == right) return true;
  if (const std::optional<bool> plain = ascii_match(left, right)) return *plain;
  LooseChars a(left), b(right);
  for (;;) {
    char32_t ca, cb;
    const bool more_a = a.next(&ca);
    const bool more_b = b.next(&cb);
    if (more_a != more_b) return false;
    if (!more_a) return true;
    if (ca != cb) return false;
  }
}

}  // namespace tessmar::string
