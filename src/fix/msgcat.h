// The fixed business categories of FIX message types: 22 four-letter codes
// with stable integer ids, and the category of a message-type code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessmar::fix {

class FixRegistry;

/// One business category: its code, its stable id and the id's decimal text.
struct MsgCatRow {
  std::string_view code;
  std::uint32_t id;
  std::string_view id_text;
};

/// The category table, indexed by id: "UNKN" is 0 and the others follow in
/// the alphabetical order of their codes. The ids never change.
struct MsgCat {
  static constexpr std::size_t kCount = 22;
  static constexpr std::uint32_t kUnknown = 0;
  static const std::array<MsgCatRow, kCount> kRows;

  /// The id of the row whose code equals the text byte for byte, or none.
  static std::optional<std::uint32_t> id_of(std::string_view text);
  /// The same lookup under its other name.
  static std::optional<std::uint32_t> from_code(std::string_view text) { return id_of(text); }
};

namespace msg {

/// Whether the text is exactly one of the 22 category codes.
bool is_msgcat(std::string_view text);

/// The built-in category code of a standard message-type code (case
/// sensitive, one or two bytes); none for every other code.
std::optional<std::string_view> builtin_msgcat(std::string_view msgtype);

/// The category id of a message-type code: the "FIX:msgcat" of the
/// definition the registry reaches by it, else the built-in table applied to
/// the code as given, else "UNKN" (0). Never fails.
std::uint32_t msgcat_of(const FixRegistry& registry, std::string_view msgtype);

}  // namespace msg
}  // namespace tessmar::fix
