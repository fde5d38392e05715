// The thirteen charsets the system reads and writes: their names and aliases,
// byte-order marks, the encoder, and the error values every decoder shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"

namespace tessmar {

namespace charset {
struct SingleByteTable;
}  // namespace charset

/// One of the thirteen charsets, numbered in their fixed order.
class Charset {
 public:
  enum Code : std::uint8_t {
    Utf8 = 0,
    Utf16Le = 1,
    Utf16Be = 2,
    UsAscii = 3,
    Iso8859_1 = 4,
    Iso8859_2 = 5,
    Iso8859_15 = 6,
    Windows1250 = 7,
    Windows1251 = 8,
    Windows1252 = 9,
    Ibm437 = 10,
    Ibm850 = 11,
    Macintosh = 12,
  };
  /// Number of charsets.
  static constexpr std::size_t kCount = 13;

  constexpr Charset(Code code) : code_(code) {}  // NOLINT: a code is a charset
  constexpr Code code() const { return code_; }
  /// The charset of a number (0 to 12).
  static std::optional<Charset> from_code(std::uint8_t code);

  /// Reads a charset name: Unicode white space trimmed from both ends, then the
  /// canonical names and then the aliases, each without regard to ASCII case.
  static Result<Charset> parse(std::string_view name);

  /// The canonical name ("utf-8", "windows-1252", ...).
  StaticText name() const;
  /// The byte-order mark the charset is written with; empty when it has none.
  std::string_view bom() const;
  /// The charset a byte-order mark at the start of `data` names, with the mark's length.
  static std::optional<std::pair<Charset, std::size_t>> from_bom(std::string_view data);

  /// Whether the charset writes every character as one byte from a table (4 to 12).
  constexpr bool is_single_byte() const { return code_ >= Iso8859_1; }
  /// The table of a single-byte charset; null for the others.
  const charset::SingleByteTable* single_byte_table() const;

  /// The bytes UTF-8 text takes in this charset; does not check that every
  /// character can be written.
  std::uint64_t encoded_len(std::string_view text) const;
  /// The UTF-8 text written in this charset, without a byte-order mark.
  Result<std::string> encode(std::string_view text) const;
  /// As `encode`, but answers `text` itself, copying nothing, wherever the
  /// bytes would not change (utf-8 always; us-ascii and the single-byte
  /// charsets for ASCII text); otherwise the encoded bytes are put in `out`
  /// (replacing what it held) and the answer views them.
  Result<std::string_view> encode_view(std::string_view text, std::string& out) const;
  /// As `encode`, appending to `out`; on failure `out` is left as it was.
  Status encode_into(std::string_view text, std::string& out) const;

  /// The byte offset and code point of the first character of UTF-8 `text`
  /// this charset cannot write; nothing when it writes them all. Allocates nothing.
  std::optional<std::pair<std::uint64_t, char32_t>> first_unencodable(std::string_view text) const;
  /// `Codec` error: "expected a scalar this charset holds, got U+...." (at
  /// least four upper-case digits) at a byte offset.
  static Error unheld_scalar_error(StaticText charset, std::uint64_t position, char32_t c);

  /// `Codec` error: "expected a byte this charset assigns, got 0x.." at a byte offset.
  static Error unassigned_byte_error(StaticText charset, std::uint64_t position, std::uint8_t byte);
  /// `Codec` error: "expected a surrogate pair, got the lone unit 0x...." at a byte offset.
  static Error lone_surrogate_error(StaticText charset, std::uint64_t position, std::uint16_t unit);
  /// `Codec` error: "expected {what}, got the end of the input" at a byte offset.
  static Error truncated_error(StaticText charset, std::uint64_t position, StaticText what);

  friend constexpr bool operator==(Charset a, Charset b) { return a.code_ == b.code_; }

 private:
  Code code_;
};

}  // namespace tessmar
