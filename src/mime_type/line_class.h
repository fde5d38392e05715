// The classification of text by its lines (FIX, FIXML, key/value, JSON
// lines and the other line formats, else plain text).
#pragma once

#include <string_view>

#include "mime_type/mime_type.h"

namespace tessmar::mime_type {

/// What one captured line (any bytes) is: FIX, FIXUL, FIXML, ULLINK,
/// KEYVALUE, JSON, XML or application/octet-stream. The capture's fields are
/// read first (a line that parses as one JSON document is JSON); then, for
/// octet-stream and key/value answers, the trimmed line's shape: "<" and a
/// letter, "!", "/" or "?" first is XML; "[" or "{" first and "]" or "}"
/// last is JSON; a "<" with no "=" before it, a letter after it and ">" last
/// is FIXML when the tag starts "<FIXML", else XML. Never fails.
MimeType infer_text(std::string_view text);

}  // namespace tessmar::mime_type
