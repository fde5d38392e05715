#include "isin_code/isin_code.h"

#include <array>
#include <bit>
#include <cstring>

#include "ascii/fixed_code.h"

namespace tessmar {
namespace {

constexpr StaticText kKind = "isin";

// What one character adds to the Luhn sum over the digit string it spells,
// by whether its rightmost digit is doubled, and whether it flips the doubling
// of the next character to its left (a letter spells two digits, so it does
// not). This walks the characters without writing the digit string out.
// Bytes that are neither digits nor upper-case letters are marked invalid.
struct LuhnStep {
  std::uint8_t sum[2];
  std::uint8_t flip;
  std::uint8_t invalid;
};

constexpr unsigned luhn_double(unsigned d) { return d < 5 ? 2 * d : 2 * d - 9; }

constexpr auto kLuhnSteps = [] {
  std::array<LuhnStep, 256> steps{};
  for (unsigned c = 0; c < 256; ++c) {
    const int v = ascii::check_value(static_cast<char>(c));
    if (v < 0) {
      steps[c] = {{0, 0}, 0, 1};
      continue;
    }
    const unsigned u = static_cast<unsigned>(v);
    if (u < 10) {
      steps[c] = {{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(luhn_double(u))}, 1, 0};
    } else {
      const unsigned tens = u / 10, ones = u % 10;
      steps[c] = {{static_cast<std::uint8_t>(ones + luhn_double(tens)),
                   static_cast<std::uint8_t>(luhn_double(ones) + tens)},
                  0, 0};
    }
  }
  return steps;
}();

// Whether a character's rightmost digit is doubled depends on how many
// one-digit characters (digits) stand to its right; a suffix parity of the
// digit mask (bit i for character i) answers it for all eleven at once, so
// the sums are independent of each other.
unsigned luhn_sum(const char* chars, unsigned digits) {
  unsigned parity = digits;  // bit i: parity of the digit bits at i and above
  parity ^= parity >> 1;
  parity ^= parity >> 2;
  parity ^= parity >> 4;
  parity ^= parity >> 8;
  const unsigned doubled = ~(parity >> 1);  // bit i: an even count right of i
  unsigned sum = 0;
  for (unsigned i = 0; i < 11; ++i) {
    sum += kLuhnSteps[static_cast<unsigned char>(chars[i])].sum[(doubled >> i) & 1u];
  }
  return (10 - sum % 10) % 10;
}

// The check digit of eleven characters, or 10 when one is neither a digit nor
// an upper-case letter.
unsigned luhn_digit(const char* chars) {
  unsigned digits = 0;
  unsigned invalid = 0;
  for (unsigned i = 0; i < 11; ++i) {
    const LuhnStep& step = kLuhnSteps[static_cast<unsigned char>(chars[i])];
    digits |= static_cast<unsigned>(step.flip) << i;
    invalid |= step.invalid;
  }
  return invalid != 0 ? 10u : luhn_sum(chars, digits);
}

// One bit per byte (bit i for byte i) from a mask of high bits.
unsigned byte_bits(std::uint64_t high_bits) {
  return static_cast<unsigned>(((high_bits >> 7) * 0x0102040810204080ULL) >> 56);
}

}  // namespace

// The common case, a valid ISIN of exactly twelve ASCII bytes, tested eight
// bytes at a time. Anything it does not accept goes the checked way, which
// names the fault; so it only ever answers yes for what that way accepts.
IsinCode::Words IsinCode::accept_words(const char* twelve) noexcept {
  constexpr Words kRefused{0, 0};
  if constexpr (std::endian::native != std::endian::little) {
    return kRefused;
  } else {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, twelve, 8);
    std::memcpy(&tail, twelve + 8, 4);
    if (((head | tail) & ascii::swar::kHigh) != 0) return kRefused;
    const std::uint64_t head_lower = ascii::swar::in_range(head, 'a', 'z');
    const std::uint64_t tail_lower = ascii::swar::in_range(tail, 'a', 'z');
    head -= head_lower >> 2;
    tail -= tail_lower >> 2;
    const std::uint64_t head_upper = ascii::swar::in_range(head, 'A', 'Z');
    const std::uint64_t head_body = head_upper | ascii::swar::in_range(head, '0', '9');
    const std::uint64_t tail_digit = ascii::swar::in_range(tail, '0', '9');
    const std::uint64_t tail_body = tail_digit | ascii::swar::in_range(tail, 'A', 'Z');
    // Byte i of a word is bits 8i to 8i + 7: prefix in bytes 0 and 1, body in
    // 2 to 10, the check digit in byte 3 of the tail.
    if ((head_upper & 0x8080u) != 0x8080u) return kRefused;
    if ((head_body & 0x8080808080800000ULL) != 0x8080808080800000ULL) return kRefused;
    if ((tail_body & 0x808080u) != 0x808080u || (tail_digit & 0x80000000u) == 0) return kRefused;
    char out[kLength];
    std::memcpy(out, &head, 8);
    std::memcpy(out + 8, &tail, 4);
    const unsigned closing = static_cast<unsigned>(out[11] - '0');
    const Words accepted{head, tail};
    const std::uint64_t head_digit = ascii::swar::in_range(head, '0', '9');
    if ((head_digit & 0x8080808080800000ULL) != 0x8080808080800000ULL || (tail_digit & 0x808080u) != 0x808080u) {
      // Letters in the body: every byte is already known to be a digit or an
      // upper-case letter, and the digit masks give the doubling pattern.
      const unsigned digits = byte_bits(head_digit) | ((byte_bits(tail_digit) & 0x7u) << 8);
      return closing == luhn_sum(out, digits) ? accepted : kRefused;
    }
    // Nine digits after the prefix, the usual shape: positions 2, 4, ..., 10
    // are doubled, 3, 5, 7, 9 are not, and after nine digits the prefix
    // letters' rightmost digits are not doubled. Byte sums stay below 256.
    const std::uint64_t head_values = head - ascii::swar::kOnes * '0';
    const std::uint64_t tail_values = (tail - ascii::swar::kOnes * '0') & 0xFFFFFFu;
    const std::uint64_t doubled = (head_values & 0x00FF00FF00FF0000ULL) | ((tail_values & 0xFF00FFu) << 8);
    const std::uint64_t single = (head_values & 0xFF00FF00FF000000ULL) | (tail_values & 0xFF00u);
    const auto byte_sum = [](std::uint64_t w) { return static_cast<unsigned>((w * ascii::swar::kOnes) >> 56); };
    const unsigned fives = byte_sum(((doubled + ascii::swar::kOnes * 0x7Bu) & ascii::swar::kHigh) >> 7);
    const unsigned sum = kLuhnSteps[static_cast<unsigned char>(out[0])].sum[0] +
                         kLuhnSteps[static_cast<unsigned char>(out[1])].sum[0] + 2 * byte_sum(doubled) -
                         9 * fives + byte_sum(single);
    // The closing digit completes the sum to a multiple of ten.
    return (sum + closing) % 10 == 0 ? accepted : kRefused;
  }
}

std::optional<std::uint8_t> IsinCode::check_digit(std::string_view text) {
  if (text.size() != 11 || !ascii::is_upper(text[0]) || !ascii::is_upper(text[1])) return std::nullopt;
  const unsigned digit = luhn_digit(text.data());
  if (digit == 10) return std::nullopt;
  return static_cast<std::uint8_t>(digit);
}

std::optional<StaticText> IsinCode::check(std::string_view text) {
  if (text.size() != kLength) return StaticText("expected twelve characters");
  if (!ascii::is_upper(text[0]) || !ascii::is_upper(text[1])) return StaticText("expected a two-letter prefix");
  bool alnum = true;
  for (std::size_t i = 2; i < 11; ++i) alnum &= ascii::is_alnum(text[i]);
  if (!alnum) return StaticText("expected nine alphanumerics after the prefix");
  if (!ascii::is_digit(text[11])) return StaticText("expected a closing check digit");
  const auto digit = check_digit(text.substr(0, 11));
  if (!digit || text[11] != '0' + *digit) return StaticText("the check digit does not close the number");
  return std::nullopt;
}

bool IsinCode::validate(std::string_view text) {
  if (text.size() != kLength) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z')) return false;
  }
  return !check(text).has_value();
}

Result<IsinCode> IsinCode::parse_checked(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const auto folded, ascii::fold_code<kLength>(text));
  if (auto reason = check(folded.view())) return ascii::code_rule_error(kKind, *reason, folded.given);
  return IsinCode(SmallString(folded.view()));
}

Result<IsinCode> IsinCode::parse(SmallString&& text) {
  const SmallString owned = std::move(text);
  return parse(owned.view());
}

Result<IsinCode> IsinCode::parse(std::string&& text) {
  const std::string owned = std::move(text);
  return parse(std::string_view(owned));
}

std::string IsinCode::debug() const { return "IsinCode(" + quoted_form(text()) + ")"; }

}  // namespace tessmar
