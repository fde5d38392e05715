// Reading a URI scheme from text.
#pragma once

#include <string_view>

#include "error/error.h"
#include "uri/uri_scheme.h"

namespace tessmar::fs::uri {

/// The scheme a text names, known schemes matched ignoring ASCII case, any
/// other text a custom scheme in lower case. The text must start with an ASCII
/// letter and hold only letters, digits, "+", "-" and "."; otherwise a `Parse`
/// error of target "scheme" at the offending byte.
Result<UriScheme> parse_scheme(std::string_view text);

/// Whether `parse_scheme` would read the text, without building the scheme.
bool is_scheme_text(std::string_view text);

}  // namespace tessmar::fs::uri
