/*
 * Looks up character properties and case mappings by binary search in sorted tables, and scans
 * UTF-8 text with one strict decoder. The property tests share in_table, while the case mappings
 * answer ASCII directly and search their own tables for the rest. The trims and the validity scan
 * rely on decode_utf8, so they agree on what is well-formed. Text goes in as views and trimmed or
 * cut text comes back as views into the same bytes, so the caller must keep the buffer alive. The
 * append functions extend a string the caller owns.
 */
#include "unicode/unicode.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace tessmar::unicode {
namespace {

struct LowerEntry {
  char32_t code_point;
  char32_t first;
  char32_t second;  // 0 when the mapping is one character
};

// Entries are found by lower_bound on code_point, so their table must stay sorted by it. Used
// places come first, because to_upper stops counting at the first 0.
struct UpperEntry {
  char32_t code_point;
  char32_t chars[3];  // unused places 0
};

#include "unicode/unicode_tables.inc"

template <std::size_t N>
bool in_table(const CodeRange (&table)[N], char32_t c) {
  // Needs ranges that are sorted and disjoint: upper_bound finds the first range starting after c,
  // so only the range before it can hold c. With ranges 9-13 and 32-32, c = 14 lands on the
  // second, steps back to 9-13 and fails 14 <= 13.
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  // A character below the first range has no range before it, and stepping back would leave the
  // table.
  if (it == std::begin(table)) return false;
  --it;
  return c <= it->last;
}

}  // namespace

LowerCase to_lower(char32_t c) {
  if (c < 0x80) {
    return {{c >= 'A' && c <= 'Z' ? c + 0x20 : c, 0}, 1};
  }
  auto it = std::lower_bound(std::begin(kLowerMappings), std::end(kLowerMappings), c,
                             [](const LowerEntry& e, char32_t v) { return e.code_point < v; });
  // lower_bound stops at the first entry not below c, which may belong to a larger character, so
  // equality is tested too. A character without an entry maps to itself.
  if (it == std::end(kLowerMappings) || it->code_point != c) return {{c, 0}, 1};
  if (it->second == 0) return {{it->first, 0}, 1};
  return {{it->first, it->second}, 2};
}

UpperCase to_upper(char32_t c) {
  if (c < 0x80) {
    return {{c >= 'a' && c <= 'z' ? c - 0x20 : c, 0, 0}, 1};
  }
  auto it = std::lower_bound(std::begin(kUpperMappings), std::end(kUpperMappings), c,
                             [](const UpperEntry& e, char32_t v) { return e.code_point < v; });
  if (it == std::end(kUpperMappings) || it->code_point != c) return {{c, 0, 0}, 1};
  // The count starts at 1 and grows over non-zero places: U+00DF holds S, S, 0 and ends at 2.
  // Testing count < 3 first keeps a full entry from being read past its third place.
  UpperCase out{{it->chars[0], it->chars[1], it->chars[2]}, 1};
  while (out.count < 3 && out.chars[out.count] != 0) ++out.count;
  return out;
}

bool is_white_space(char32_t c) { return in_table(kWhiteSpace, c); }

bool is_decimal_digit(char32_t c) { return in_table(kDecimalDigit, c); }

bool is_alphabetic(char32_t c) { return in_table(kAlphabetic, c); }

std::span<const CodeRange> white_space_ranges() { return kWhiteSpace; }
std::span<const CodeRange> decimal_digit_ranges() { return kDecimalDigit; }
std::span<const CodeRange> alphabetic_ranges() { return kAlphabetic; }
std::span<const CodeRange> grapheme_extend_ranges() { return kGraphemeExtend; }

std::span<const SimpleLower> simple_lower_pairs() {
  // Built on the first call and never changed afterwards, so the returned span stays valid for
  // later callers.
  static const std::vector<SimpleLower> pairs = [] {
    std::vector<SimpleLower> out;
    for (const LowerEntry& e : kLowerMappings) {
      // Leaves out two-character mappings such as U+0130, which a single pair cannot express, and
      // characters that map to themselves. Table order carries over to the pairs.
      if (e.second == 0 && e.first != e.code_point) out.push_back({e.code_point, e.first});
    }
    return out;
  }();
  return pairs;
}

bool is_numeric(char32_t c) { return in_table(kNumeric, c); }

std::string_view prefix_on_boundary(std::string_view text, std::size_t max_bytes) {
  // Besides being the answer for short text, this return guarantees that text[cut] below is a real
  // byte.
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte left out; if it is a continuation byte, the cut splits a character
  // and moves back. For "a" followed by C3 A9 and a limit of 2, A9 moves the cut to 1 and the
  // result is "a".
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto c = static_cast<unsigned char>(text[start]);
    if (c < 0x80) {
      // ASCII White_Space: tab to carriage return, and the space.
      if (c != ' ' && (c < '\t' || c > '\r')) break;
      ++start;
      continue;
    }
    auto d = decode_utf8(text.substr(start));
    // Malformed bytes end the trim instead of being skipped, so they stay in the result.
    if (!d || !is_white_space(d->code_point)) break;
    start += d->length;
  }
  return text.substr(start);
}

std::string_view trim_white_space_end(std::string_view text) {
  // Step back to the start of each character (at most four bytes).
  std::size_t end = text.size();
  while (end > 0) {
    // An ASCII byte is a character of its own: ASCII White_Space is tab to
    // carriage return, and the space.
    if (const auto c = static_cast<unsigned char>(text[end - 1]); c < 0x80) {
      if (c != ' ' && (c < '\t' || c > '\r')) break;
      --end;
      continue;
    }
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    auto d = decode_utf8(text.substr(begin, end - begin));
    // The decoded character must fill the whole span stepped over. For C2 85 85 the step back
    // reaches C2, but decoding uses two of the three bytes, so the stray last byte stops the trim.
    if (!d || d->length != end - begin || !is_white_space(d->code_point)) break;
    end = begin;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  return trim_white_space_end(trim_white_space_start(text));
}

// The table lists the exceptions, so a code point in none of its ranges counts as printable.
bool is_printable(char32_t c) { return !in_table(kNonPrintable, c); }

bool is_grapheme_extend(char32_t c) { return in_table(kGraphemeExtend, c); }

std::optional<Decoded> decode_utf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only start overlong forms of ASCII, and F5 and above would exceed U+10FFFF, so
  // neither is accepted as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    // min is the smallest code point that needs this length; the final check uses it to refuse
    // overlong forms. C3 A9 gives 3 << 6 | 0x29 = U+00E9.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  // E0 80 80 decodes to 0, below 0x800, and is refused as overlong. F4 90 80 80 gives 0x110000,
  // past the last code point, and surrogates are not valid in UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, len};
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;  // start of the pending run of bytes kept as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Flushes the plain bytes before the escaped one and restarts the run after it. In a"b the
    // quote at 1 flushes "a" and sets plain to 2.
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    char short_escape = 0;
    switch (c) {
      case '"': short_escape = '"'; break;
      case '\\': short_escape = '\\'; break;
      case '\b': short_escape = 'b'; break;
      case '\t': short_escape = 't'; break;
      case '\n': short_escape = 'n'; break;
      case '\f': short_escape = 'f'; break;
      case '\r': short_escape = 'r'; break;
      default: break;
    }
    if (short_escape != 0) {
      const char escape[] = {'\\', short_escape};
      out.append(escape, sizeof escape);
    } else {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
  // Writes the run after the last escape, or the whole text when nothing was escaped.
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

// The caller must pass a Unicode scalar value, as the range is not checked here. U+00E9 becomes C3
// A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::optional<std::size_t> control_character_at(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return i;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return i;
    }
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view text) {
  // Most texts are ASCII: told by the high bits of all their words at once,
  // the last word overlapping the one before it.
  const std::size_t n = text.size();
  if (n >= 8) {
    const char* data = text.data();
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
      std::uint64_t w[4];
      __builtin_memcpy(w, data + i, 32);
      seen |= w[0] | w[1] | w[2] | w[3];
    }
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      __builtin_memcpy(&w, data + i, 8);
      seen |= w;
    }
    // Covers the bytes the loops left over; n >= 8 keeps the read inside the text. With n = 13 the
    // loop reads bytes 0 to 7 and this word bytes 5 to 12.
    std::uint64_t last;
    __builtin_memcpy(&last, data + n - 8, 8);
    // A set high bit only means the text is not pure ASCII, so the full scan below decides.
    if (((seen | last) & 0x8080808080808080ULL) == 0) return true;
  }
  return !first_invalid_utf8(text).has_value();
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case: skip eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      __builtin_memcpy(&word, text.data() + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The eight-byte skip can end exactly at the end of the text, where there is no byte left to
    // read.
    if (i >= text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    auto d = decode_utf8(text.substr(i));
    // The offset is that of the sequence's first byte: "a", C3, "b" gives 1, not 2.
    if (!d) return i;
    i += d->length;
  }
  return std::nullopt;
}


}  // namespace tessmar::unicode
