// Helpers of the YAML writer shared by its files; no other module includes this.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "error/error.h"
#include "yaml/yaml.h"

namespace tessmar::yaml {

/// The longest key written without "? ": readers refuse implicit keys of
/// more than 1024 characters, and a character takes at least one byte.
inline constexpr std::size_t kImplicitKeyLimit = 1000;

/// Appends a float as YAML reads one back: always with a point ("1.0",
/// "1.0e+16"), ".inf", "-.inf" and ".nan".
void append_float(std::string& out, double value, bool single);
/// Appends the double-quoted form of a text.
void append_double_quoted(std::string_view text, std::string& out);
/// Appends a text plainly when `is_plain_scalar` allows it, else double-quoted.
void append_text(std::string_view text, std::string& out);
/// Appends the inline form of a value found inside `depth` collections.
Status append_inline(const Scalar& value, std::string& out, std::size_t depth);
/// The block layout nesting by `step` spaces a level ("-" and "?" padded to
/// it), for a value inside `depth` collections.
Status write_block_stepped(codec::ByteSink& sink, const Scalar& value, std::size_t indent, BlockContext context,
                           std::size_t step, std::size_t depth);

}  // namespace tessmar::yaml
