// Security identifier sources (the FIX SecurityIDSource vocabulary and custom
// names) and security identifiers: one short text holding source and value.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "string/small_string.h"

namespace tessmar {

/// The source of a security identifier: one of 33 built-in names or a custom
/// name of 1 to 32 printable ASCII bytes with its letters in upper case.
class SecurityIdSource {
 public:
  /// The numbers of the built-in sources the identifier rules name.
  enum Number : std::uint8_t {
    kCusip = 1, kSedol = 2, kIsin = 4, kIsoCcy = 6, kIsoCtry = 7, kBloomberg = 10, kWkn = 11,
    kValor = 13, kFigi = 27,
  };
  /// The most bytes of a custom source name.
  static constexpr std::size_t kMaxName = 32;

  /// A row of the built-in table: its name and its one-character FIX code.
  struct Builtin {
    std::string_view name;
    char fix_code;
  };
  /// The 33 built-in sources; row i has the number i + 1.
  static std::span<const Builtin> builtins();
  /// The built-in source of a number from 1 to 33.
  static SecurityIdSource builtin(std::uint8_t number);

  /// A source from its FIX code, its name or an alias, else a custom source.
  /// `InvalidRecord` at the given text for an empty, non-printable, too long or
  /// ticker name.
  static Result<SecurityIdSource> parse(std::string_view text);
  /// The built-in source of a folded name or alias, or none.
  static std::optional<SecurityIdSource> lookup_alias(std::string_view folded);
  /// The built-in source a column or field name stands for ("isin_code",
  /// "Security ISIN", "cusip number"), or none.
  static std::optional<SecurityIdSource> from_field_name(std::string_view name);

  /// The canonical name.
  std::string_view name() const { return name_.view(); }
  /// The built-in number when the name is a built-in name, byte for byte.
  std::optional<std::uint8_t> number() const;

  friend bool operator==(const SecurityIdSource&, const SecurityIdSource&) = default;

 private:
  friend class SecurityId;
  explicit SecurityIdSource(SmallString name) : name_(std::move(name)) {}
  SmallString name_;
};

/// One identifier: the source (a built-in number, or 127, the name's length and
/// the name) followed by the checked value. Inline up to 23 bytes.
class SecurityId {
 public:
  /// The first byte of an identifier under a custom source.
  static constexpr unsigned char kCustomMark = 127;
  /// The longest identifier: 2 + 32 bytes of custom name + 32 of value.
  static constexpr std::size_t kMaxBytes = 66;

  /// The identifier of a value under a source: the value trimmed, checked by
  /// the source's rules and, for the check-digit sources, stored as the parsed
  /// code (upper case, without NUL padding); WKN is raised to upper case.
  static Result<SecurityId> make(const SecurityIdSource& source, std::string_view value);
  /// The value rules of a source over a trimmed value.
  static Status check_value(const SecurityIdSource& source, std::string_view trimmed);
  /// None when every byte is 0x20 to 0x7E; else the detail of the first other byte.
  static std::optional<std::string> check_printable(std::string_view text);

  /// The value part, borrowed.
  std::string_view value() const {
    const std::string_view b = bytes();
    if (static_cast<unsigned char>(b[0]) == kCustomMark) return b.substr(2 + static_cast<unsigned char>(b[1]));
    return b.substr(1);
  }
  /// The source; built-in names are constant text.
  SecurityIdSource source() const;
  /// The source's name, borrowed: the key identifiers are ordered by.
  std::string_view source_key() const;
  /// The stored bytes.
  std::string_view bytes() const { return bytes_.view(); }

  friend bool operator==(const SecurityId&, const SecurityId&) = default;

 private:
  explicit SecurityId(SmallString bytes) : bytes_(std::move(bytes)) {}
  SmallString bytes_;
};

namespace securityid {

/// One key of the source name table: a folded spelling (a source name in
/// lower case, or an alias) and the built-in source it names (1 = CUSIP, in
/// wire-value order).
struct SourceAlias {
  std::string key;
  std::uint8_t number = 0;
};

/// The name table: every lower-cased source name and every alias, sorted by
/// key in byte order, each key once. Built on first use, then shared.
const std::vector<SourceAlias>& source_aliases();

}  // namespace securityid

}  // namespace tessmar
