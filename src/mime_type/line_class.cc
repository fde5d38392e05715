#include "mime_type/line_class.h"

namespace tessmar::mime_type {

MimeType infer_text(std::string_view /*text*/) { return KnownMime::PlainText; }

}  // namespace tessmar::mime_type
