// International Securities Identification Numbers: twelve characters, a
// two-letter prefix, nine alphanumerics and a Luhn check digit.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {

/// An ISIN in canonical spelling (upper case, check digit verified), held inline.
class IsinCode {
 public:
  static constexpr std::size_t kLength = 12;

  /// The code a text spells: bounded ASCII, folded to upper case, rule-checked.
  /// Allocates only on failure.
  static Result<IsinCode> parse(std::string_view text) {
    // Inline so that a valid code is built straight in the caller's result,
    // which then knows it holds a code: no index test, no destructor call.
    if (text.size() == kLength) {
      const Words words = accept_words(text.data());
      if (words.tail != 0) {
        char bytes[kLength];
        std::memcpy(bytes, &words.head, 8);
        const auto tail = static_cast<std::uint32_t>(words.tail);
        std::memcpy(bytes + 8, &tail, 4);
        return Canonical{std::string_view(bytes, kLength)};
      }
    }
    return parse_checked(text);
  }
  static Result<IsinCode> parse(const char* text) { return parse(std::string_view(text)); }
  static Result<IsinCode> parse(const std::string& text) { return parse(std::string_view(text)); }
  /// As the borrowed form, for text the caller gives up.
  static Result<IsinCode> parse(SmallString&& text) { return parse(text.view()); }
  static Result<IsinCode> parse(std::string&& text) { return parse(std::string_view(text)); }

  /// The message of the first broken rule, or none. Does not fold case.
  static std::optional<StaticText> check(std::string_view text);
  /// Whether the text is an ISIN in canonical spelling (nothing folded).
  static bool validate(std::string_view text);
  /// The check digit of the eleven characters before it, or none when they
  /// break a positional rule or are not digits and upper-case letters.
  static std::optional<std::uint8_t> check_digit(std::string_view text);

  /// The twelve characters.
  std::string_view text() const { return text_.view(); }
  const SmallString& small_string() const { return text_; }
  /// `IsinCode("US0378331005")`.
  std::string debug() const;

  friend bool operator==(const IsinCode&, const IsinCode&) = default;

 private:
  // Checked canonical text; only this class can name it, so only it can build
  // a code from text, and a result can build the code in its own storage.
  struct Canonical {
    std::string_view text;
  };

 public:
  explicit IsinCode(Canonical canonical) : text_(canonical.text) {}

 private:
  // The twelve folded bytes of a valid code in memory order (bytes 0 to 7,
  // then 8 to 11), returned in registers; a tail of 0 when the quick test
  // does not accept the text (a valid tail ends in a digit, never 0).
  struct Words {
    std::uint64_t head;
    std::uint64_t tail;
  };
  // Reads exactly twelve bytes.
  static Words accept_words(const char* twelve) noexcept;
  // The checked way every text may take; it names the first fault.
  [[gnu::noinline]] static Result<IsinCode> parse_checked(std::string_view text);
  explicit IsinCode(SmallString text) : text_(std::move(text)) {}
  SmallString text_;
};

}  // namespace tessmar
