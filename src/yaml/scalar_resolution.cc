/*
 * Turns the text of one YAML scalar into a decoded node, or into a codec error at the offset the
 * caller passes in. resolve_scalar picks the route: a core tag goes to core_scalar whatever the
 * style, other non-plain text is kept as a string, and plain text, the merge key aside, is trimmed
 * and tried as null, boolean, integer and float before it falls back to a string. parse_int and
 * parse_float can answer with a node, none or an error, and none is what lets the plain route go
 * on to the next reading. No state is kept between calls.
 */
#include "yaml/scalar_resolution.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "ascii/ascii_case.h"
#include "codec/base64.h"
#include "unicode/unicode.h"

namespace tessmar::yaml {
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;
using codec::DecodedNode;

Error resolution_error(std::uint64_t offset, std::string reason) {
  return Error(err::Codec{"yaml", offset, std::move(reason)});
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a non-digit and also for a digit too large for the base, so '8' fails in base 8 and
// 'a' fails in base 10.
int base_digit(char c, unsigned base) {
  int d = -1;
  if (is_decimal(c)) {
    d = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    d = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    d = c - 'A' + 10;
  }
  return d >= 0 && static_cast<unsigned>(d) < base ? d : -1;
}

// Digits, each underscore between two digits of the base, the first a
// digit: what both the prefixed and the decimal forms ask of their body.
bool digits_well_formed(std::string_view body, unsigned base) {
  if (body.empty() || base_digit(body.front(), base) < 0 || base_digit(body.back(), base) < 0) return false;
  // Both ends are known to be digits, so i - 1 and i + 1 stay inside the body. In "1__0" the first
  // underscore is followed by another, and the body is refused.
  for (std::size_t i = 1; i + 1 < body.size(); ++i) {
    if (body[i] == '_') {
      if (base_digit(body[i - 1], base) < 0 || base_digit(body[i + 1], base) < 0) return false;
    } else if (base_digit(body[i], base) < 0) {
      return false;
    }
  }
  return true;
}

// The magnitude of well-formed digits, or none past 128 bits.
std::optional<UInt128> magnitude_of(std::string_view body, unsigned base) {
  const UInt128 max = ~static_cast<UInt128>(0);
  UInt128 value = 0;
  for (char c : body) {
    if (c == '_') continue;
    const auto d = static_cast<unsigned>(base_digit(c, base));
    // Tested before multiplying, because unsigned arithmetic would wrap silently. If the maximum
    // were 255 in base 10, a value of 25 could still take the digit 5, as (255 - 5) / 10 is 25,
    // but not 6, as 249 / 10 is 24.
    if (value > (max - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

bool same_word(std::string_view text, std::string_view lower) { return ascii::equal_ignore_case(text, lower); }

// The text is not trimmed, so " 12" tagged int is an error although the same text plain and
// untagged is 12. Where a parser answers none, an error is returned, since the tag leaves no other
// type to fall back to.
Result<DecodedNode> core_scalar(std::string_view text, std::string_view suffix, std::uint64_t offset) {
  if (suffix == "str" || suffix == "timestamp") return DecodedNode(std::string(text));
  if (suffix == "null") return DecodedNode(DecodedNode::Null{});
  if (suffix == "bool") {
    const std::optional<bool> flag = parse_bool(text);
    if (!flag) return resolution_error(offset, "invalid YAML boolean");
    return DecodedNode(*flag);
  }
  if (suffix == "int") {
    TM_ASSIGN_OR_RETURN(std::optional<DecodedNode> number, parse_int(text, offset));
    if (!number) return resolution_error(offset, "invalid YAML integer");
    return std::move(*number);
  }
  if (suffix == "float") {
    TM_ASSIGN_OR_RETURN(std::optional<DecodedNode> number, parse_float(text, offset));
    if (!number) return resolution_error(offset, "invalid YAML float");
    return std::move(*number);
  }
  if (suffix == "binary") {
    std::string symbols;
    symbols.reserve(text.size());
    for (char c : text) {
      // Base64 in a block scalar is broken up by line ends, so these five characters are dropped
      // first. Other stray characters, such as '*', are left for the decoder to refuse.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') symbols.push_back(c);
    }
    DecodedNode::Bytes bytes;
    if (!codec::base64_decode_to(symbols, bytes.bytes)) return resolution_error(offset, "invalid YAML binary scalar");
    return DecodedNode(std::move(bytes));
  }
  return resolution_error(offset, "unsupported YAML core scalar tag");
}

}  // namespace

ScalarTag ScalarTag::of_full_tag(const char* tag) {
  if (tag == nullptr) return none();
  const std::string_view full(tag);
  // The suffix is a view into the caller's tag, not a copy, so that string must outlive the
  // returned ScalarTag.
  if (full.starts_with(kCoreTagPrefix)) return core(full.substr(kCoreTagPrefix.size()));
  return non_core();
}

std::optional<bool> parse_bool(std::string_view text) {
  if (same_word(text, "true") || same_word(text, "yes") || same_word(text, "on")) return true;
  if (same_word(text, "false") || same_word(text, "no") || same_word(text, "off")) return false;
  return std::nullopt;
}

Result<std::optional<DecodedNode>> parse_int(std::string_view text, std::uint64_t offset) {
  if (text.empty()) return std::optional<DecodedNode>();
  std::string_view body = text;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  unsigned base = 10;
  if (body.size() >= 2 && body[0] == '0') {
    const char p = body[1];
    // A leading zero without one of these letters stays decimal, so "007" is 7.
    base = p == 'x' || p == 'X' ? 16 : p == 'o' || p == 'O' ? 8 : p == 'b' || p == 'B' ? 2 : 10;
  }
  if (base != 10) {
    body.remove_prefix(2);
    // A base prefix commits the text to being an integer, so "0xZZ" is an error. Malformed decimal
    // text such as "12abc" answers none instead, which leaves the caller free to try other
    // readings.
    if (!digits_well_formed(body, base)) return resolution_error(offset, "invalid YAML integer");
  } else if (!digits_well_formed(body, 10)) {
    return std::optional<DecodedNode>();
  }
  const std::optional<UInt128> magnitude = magnitude_of(body, base);
  if (!negative) {
    if (!magnitude) return resolution_error(offset, "YAML integer is outside the unsigned 128-bit range");
    if (*magnitude <= std::numeric_limits<std::uint64_t>::max()) {
      return std::optional<DecodedNode>(DecodedNode(static_cast<std::uint64_t>(*magnitude)));
    }
    return std::optional<DecodedNode>(DecodedNode(*magnitude));
  }
  const UInt128 two_63 = static_cast<UInt128>(1) << 63;
  const UInt128 two_127 = static_cast<UInt128>(1) << 127;
  if (!magnitude || *magnitude > two_127) {
    return resolution_error(offset, "YAML integer is outside the signed 128-bit range");
  }
  if (*magnitude <= two_63) {
    // 2^63 itself negates to the least i64; going through the unsigned
    // negation keeps that well defined.
    return std::optional<DecodedNode>(
        DecodedNode(static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(*magnitude))));
  }
  // Unsigned subtraction wraps modulo 2^128, so a magnitude of 2^127 becomes the least i128
  // without signed overflow.
  return std::optional<DecodedNode>(DecodedNode(static_cast<Int128>(0 - *magnitude)));
}

Result<std::optional<DecodedNode>> parse_float(std::string_view text, std::uint64_t offset) {
  const double inf = std::numeric_limits<double>::infinity();
  if (text.size() == 5 && (text[0] == '+' || text[0] == '-')) {
    if (same_word(text.substr(1), ".inf")) return std::optional<DecodedNode>(DecodedNode(text[0] == '-' ? -inf : inf));
    if (same_word(text.substr(1), ".nan")) {
      return std::optional<DecodedNode>(DecodedNode(std::numeric_limits<double>::quiet_NaN()));
    }
  }
  if (text.size() == 4) {
    if (same_word(text, ".inf")) return std::optional<DecodedNode>(DecodedNode(inf));
    if (same_word(text, ".nan")) return std::optional<DecodedNode>(DecodedNode(std::numeric_limits<double>::quiet_NaN()));
  }
  bool underscore = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && c != 'e' && c != 'E') return std::optional<DecodedNode>();
    if (c == '_') {
      // The neighbours must be decimal digits, so "1.5_0" is 1.5 while "1._5" and "1_e5" are not
      // floats.
      if (i == 0 || i + 1 == text.size() || !is_decimal(text[i - 1]) || !is_decimal(text[i + 1])) {
        return std::optional<DecodedNode>();
      }
      underscore = true;
    }
  }
  std::string without;
  std::string_view number = text;
  if (underscore) {
    without.reserve(text.size());
    for (char c : text) {
      if (c != '_') without.push_back(c);
    }
    number = without;
  }
  // [-+]? (digits? '.' digits? | digits) ([eE] [-+]? digits)?, with a digit
  // on at least one side of the point.
  std::string_view body = number;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    // from_chars does not accept a leading plus, so the sign is taken off here and applied to the
    // finished value.
    body.remove_prefix(1);
  }
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && is_decimal(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_decimal(body[i])) ++i, ++digits;
  }
  // The count covers both sides of the point, so ".5" and "1." pass and "." does not.
  if (digits == 0) return std::optional<DecodedNode>();
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < body.size() && is_decimal(body[i])) ++i, ++exponent;
    if (exponent == 0) return std::optional<DecodedNode>();
  }
  if (i != body.size()) return std::optional<DecodedNode>();
  double value = 0;
  const auto parsed = std::from_chars(body.data(), body.data() + body.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow and overflow alike; only an overflow is
    // refused, an underflow reads as the nearest value strtod gives.
    value = std::strtod(std::string(body).c_str(), nullptr);
    // The sign is already off, so "-1e999" is caught here as well, while "1e-400" comes back as 0
    // and is kept.
    if (std::isinf(value)) return resolution_error(offset, "YAML float is outside the finite f64 range");
  } else if (parsed.ec != std::errc() || parsed.ptr != body.data() + body.size()) {
    return std::optional<DecodedNode>();
  }
  return std::optional<DecodedNode>(DecodedNode(negative ? -value : value));
}

Result<DecodedNode> resolve_scalar(std::string_view text, ScalarStyle style, ScalarTag tag, std::uint64_t offset) {
  if (tag.kind == ScalarTag::Kind::Core) return core_scalar(text, tag.suffix, offset);
  if (style != ScalarStyle::Plain) return DecodedNode(std::string(text));
  // Compared before trimming, so "<<" after a no-break space ends up as a string.
  if (tag.kind == ScalarTag::Kind::None && text == "<<") return DecodedNode(DecodedNode::MergeKey{});
  const std::string_view t = unicode::trim_white_space(text);
  if (t.empty()) return DecodedNode(DecodedNode::Null{});
  // "true" is the only four-letter word parse_bool knows, so these two comparisons cover that
  // length.
  if (t.size() == 4) {
    if (same_word(t, "true")) return DecodedNode(true);
    if (same_word(t, "null")) return DecodedNode(DecodedNode::Null{});
  } else {
    if (t == "~") return DecodedNode(DecodedNode::Null{});
    if (const std::optional<bool> flag = parse_bool(t)) return DecodedNode(*flag);
  }
  TM_ASSIGN_OR_RETURN(std::optional<DecodedNode> integer, parse_int(t, offset));
  if (integer) return std::move(*integer);
  // Without a point or an exponent letter, parse_float could accept only digits that parse_int has
  // already taken.
  if (t.find_first_of(".eE") != std::string_view::npos) {
    TM_ASSIGN_OR_RETURN(std::optional<DecodedNode> number, parse_float(t, offset));
    if (number) return std::move(*number);
  }
  return DecodedNode(std::string(t));
}

bool plain_resolves_to_same_text(std::string_view text) {
  Result<DecodedNode> node = resolve_scalar(text, ScalarStyle::Plain, ScalarTag::none(), 0);
  if (!node.ok()) return false;
  const std::string* resolved = std::get_if<std::string>(&node->repr);
  // Compared with the untrimmed input, so " a", which resolves to "a", answers false.
  return resolved != nullptr && *resolved == text;
}

}  // namespace tessmar::yaml
