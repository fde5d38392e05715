/*
 * Checks the spelling of Python names and maps kind spellings to PythonKind values and back.
 * Module paths and qualified names share one walk over dot-separated segments, which tests them
 * with is_identifier; the two differ only in the key and wording of the refusal and in whether
 * "<locals>" may stand as a segment. No state is kept between calls.
 */
#include "metadata/validation/python_names.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "metadata/metadata.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar::py::field {
namespace {

// The order must match the PythonKind enumerators, because python_kind casts the index to the enum
// and python_kind_name indexes with it: "typed_dict" sits at 2, as does TypedDict.
constexpr std::string_view kKinds[] = {"field",   "dataclass", "typed_dict", "named_tuple",
                                       "enum",    "newtype",   "type_alias", "class"};

constexpr std::string_view kKeywords[] = {
    "False", "None",   "True",     "and",    "as",   "assert", "async",  "await",    "break",
    "class", "continue", "def",    "del",    "elif", "else",   "except", "finally",  "for",
    "from",  "global", "if",       "import", "in",   "is",     "lambda", "nonlocal", "not",
    "or",    "pass",   "raise",    "return", "try",  "while",  "with",   "yield",
};

constexpr std::size_t kQuotedBytes = 256;

bool is_identifier_char(char32_t c) {
  if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // Settles the rest of ASCII, such as "$" or "-", without a Unicode lookup.
  if (c < 0xAA || unicode::is_white_space(c)) return false;
  return unicode::is_alphabetic(c) || (c >= 0xB2 && unicode::is_numeric(c));
}

Status check_dotted(std::string_view key, std::string_view expected, std::string_view text, bool locals) {
  bool ok = !text.empty();
  for (std::string_view rest = text; ok;) {
    const auto dot = rest.find('.');
    const std::string_view segment = rest.substr(0, dot);
    ok = is_identifier(segment) || (locals && segment == "<locals>");
    // Must come before remove_prefix: npos + 1 wraps to 0, so a valid last segment would be
    // checked forever. An empty segment, as in "pkg..mod" or after a trailing dot, fails
    // is_identifier.
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (ok) return ok_status();
  return metadata::invalid_value_error(key, text::display::expected_got(expected, quoted_form_cut(text, kQuotedBytes)));
}

}  // namespace

Result<PythonKind> python_kind(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    if (kKinds[i] == text) return static_cast<PythonKind>(i);
  }
  return metadata::invalid_value_error(
      "PYTHON:kind", text::display::expected_got("one of " + text::display::joined(kKinds), quoted_form(text)));
}

std::string_view python_kind_name(PythonKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

Status check_module_path(std::string_view text) {
  return check_dotted("PYTHON:module", "a dotted Python module path", text, false);
}

Status check_qualname(std::string_view text) {
  return check_dotted("PYTHON:qualname", "a dotted Python qualified name", text, true);
}

bool is_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  if (std::find(std::begin(kKeywords), std::end(kKeywords), text) != std::end(kKeywords)) return false;
  for (std::size_t i = 0; i < text.size();) {
    auto decoded = unicode::decode_utf8(text.substr(i));
    // Bytes that do not decode refuse the whole text.
    if (!decoded || !is_identifier_char(decoded->code_point)) return false;
    i += decoded->length;
  }
  return true;
}

}  // namespace tessmar::py::field
