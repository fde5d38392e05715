// Text layouts: the (layout index, width) pair a text or code type unifies as,
// and the merge of two such layouts into one text type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "datatype/datatype_id.h"
#include "error/error.h"

namespace tessmar {

class DataType;

namespace string {

/// A text layout: index 0 to 17 in text variant order (utf8, large_utf8,
/// utf8_view, large_utf8_view, fixed_utf8, sized_utf8, then the ascii and
/// cp1252 rows), with a width that counts only for fixed and sized layouts.
struct TextLayout {
  std::uint8_t index = 0;
  std::uint32_t width = 0;
  friend bool operator==(const TextLayout&, const TextLayout&) = default;
};

/// The layout index of sized ascii, which every code type unifies as.
inline constexpr std::uint8_t kSizedAsciiLayout = 11;

/// A registered code and its bound in bytes.
struct CodeBound {
  DataTypeTag tag;
  std::uint32_t bound;
};

/// The thirteen registered codes with their bounds, in identifier order: the
/// one table every code width is read from.
std::span<const CodeBound> code_bounds();

/// The width of a registered code type ("ccy" 3, "isin" 12, ...), or none.
std::optional<std::uint32_t> code_width(DataTypeTag tag);

/// The layout of a text type, or of a code type as sized ascii of its code width; none otherwise.
std::optional<TextLayout> text_layout(const DataType& dtype);

/// The text type of a layout; a fixed or sized layout of width 0 fails (label "string").
Result<DataType> text_type(TextLayout layout);

/// One text type holding both sides, each given with its layout. Under
/// `upscale` the result holds both (charsets meet at utf-8, widths at the
/// larger); otherwise it is the tightest naming both, and a lone code type is
/// kept unless the other side is a fixed or sized text narrower than the code.
Result<DataType> merge_text_layouts(const DataType& left, TextLayout left_layout,
                                    const DataType& right, TextLayout right_layout, bool upscale);

}  // namespace string
}  // namespace tessmar
