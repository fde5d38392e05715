// The classification of text by its lines (FIX, FIXML, key/value, JSON
// lines and the other line formats, else plain text).
#pragma once

#include <string_view>

#include "mime_type/mime_type.h"

namespace tessmar::mime_type {

/// What a text's lines classify as. Line formats are not told apart yet:
/// every text answers plain text. Never fails.
MimeType infer_text(std::string_view text);

}  // namespace tessmar::mime_type
