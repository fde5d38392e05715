// Record terminators: the bytes that end each record of plain-text media,
// spelled by users as text with backslash escapes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar::text {

/// A non-empty, immutable byte sequence shared by every options copy that holds it.
using RecordTerminator = std::shared_ptr<const std::string>;

/// The terminator a text spells: characters stand for their UTF-8 bytes;
/// \n, \r, \t, \0, \\ and \xNN (two hexadecimal digits) for one byte each.
/// An empty text or another escape is refused (`InvalidRecord` at "$.linesep").
[[nodiscard]] Result<RecordTerminator> parse_record_terminator(std::string_view text);

}  // namespace tessmar::text
