/*
 * Converts short ASCII values to integers and back, with the data type's width deciding how many
 * bytes take part. Both directions ask for that width first and send the text through the same
 * ASCII check, so they refuse the same bytes. The member iterator packs one value per call and
 * stops for good at the first failure.
 */
#include "ascii/packed.h"

#include <algorithm>

#include "ascii/ascii.h"
#include "string/string_enum.h"
#include "string/text_layout.h"
#include "text/display.h"

namespace tessmar::ascii {

std::string packed_decimal(Packed code) {
  // The loop below would leave zero as an empty string.
  if (code == 0) return "0";
  std::string digits;
  while (code != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(code % 10)));
    code /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

Result<std::uint32_t> packed_width(const DataType& datatype) {
  if (auto width = string::code_width(datatype.tag()); width && *width <= kMaxPackedWidth) return *width;
  if (datatype.tag() == DataTypeTag::FixedAsciiString && datatype.width() <= kMaxPackedWidth) {
    return datatype.width();
  }
  return Error(err::InvalidDataType{
      "ascii", text::display::expected_got(
                   "a fixed US-ASCII string of at most 16 bytes, or a registered code", datatype.display())});
}

Result<Packed> pack_value(const DataType& datatype, std::string_view value) {
  TM_ASSIGN_OR_RETURN(const std::uint32_t width, packed_width(datatype));
  TM_ASSIGN_OR_RETURN(const std::string_view text, check_ascii_text(value, width));
  Packed code = 0;
  // Runs over the width, not the text, so short text is padded on the right: "US" at width 3 goes
  // 0x55, 0x5553, 0x555300.
  for (std::uint32_t i = 0; i < width; ++i) {
    code = (code << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return code;
}

Result<std::string> value_from_packed(const DataType& datatype, Packed code) {
  TM_ASSIGN_OR_RETURN(const std::uint32_t width, packed_width(datatype));
  // The width test must come first, since shifting a 128-bit integer by 128 bits is undefined.
  if (width < kMaxPackedWidth && (code >> (8 * width)) != 0) {
    return text_error(width, "the integer " + packed_decimal(code) + ", which is wider than the width");
  }
  if (width == 0) {
    // A fixed string of no bytes holds no value, whatever the integer.
    return Error(err::InvalidDataType{"string", "expected a width of at least one byte, got 0"});
  }
  char bytes[kMaxPackedWidth];
  for (std::uint32_t i = 0; i < width; ++i) {
    bytes[i] = static_cast<char>(static_cast<unsigned char>(code >> (8 * (width - 1 - i))));
  }
  TM_ASSIGN_OR_RETURN(const std::string_view text, check_ascii_text(std::string_view(bytes, width), width));
  // The view points into the local buffer, so the text is copied out before returning.
  return std::string(text);
}

Result<std::string> value_from_signed_packed(const DataType& datatype, __int128 code) {
  const auto bits = static_cast<Packed>(code);
  if (code >= 0) return value_from_packed(datatype, bits);
  TM_ASSIGN_OR_RETURN(const std::uint32_t width, packed_width(datatype));
  if (width < kMaxPackedWidth) {
    // Negating the unsigned bits gives the magnitude even for the lowest value, where negating the
    // signed one would overflow.
    return text_error(width, "the integer -" + packed_decimal(-bits) + ", which is wider than the width");
  }
  // The sign bit makes the first byte 0x80 or more, so the ASCII check refuses it.
  return value_from_packed(datatype, bits);
}

// Keeps iterators into the enumeration's map and a pointer to the slot, so both must outlive this
// object.
PackedMembers::PackedMembers(const StringEnum& members, const DataType& datatype,
                             std::optional<Error>* error_slot)
    : datatype_(datatype), error_slot_(error_slot), it_(members.members().begin()),
      end_(members.members().end()) {}

bool PackedMembers::next(std::pair<std::string_view, Packed>* out) {
  if (it_ == end_) return false;
  auto packed = pack_value(datatype_, it_->second);
  if (!packed.ok()) {
    *error_slot_ = std::move(packed).error();
    // Jumping to the end makes later calls return false.
    it_ = end_;
    return false;
  }
  *out = {it_->first, *packed};
  ++it_;
  return true;
}

}  // namespace tessmar::ascii
