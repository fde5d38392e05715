#include "fs/uri_scheme.h"

#include <string>

namespace tessmar::fs::uri {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

Result<UriScheme> parse_scheme(std::string_view text) {
  if (text.empty() || !is_letter(text[0])) {
    return Error(err::Parse{"scheme", 0, "expected an ASCII letter to start the scheme"});
  }
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') continue;
    // Quote the whole character, not a lone byte of it.
    std::size_t length = 1;
    while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80) {
      ++length;
    }
    return Error(err::Parse{"scheme", i,
                            "expected an ASCII letter, digit, \"+\", \"-\" or \".\", got " +
                                quoted_form(text.substr(i, length))});
  }
  return UriScheme::from_name(text);
}

}  // namespace tessmar::fs::uri
