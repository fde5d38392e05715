#include "mime_type/line_class.h"

#include <variant>

#include "json/json.h"

namespace tessmar::mime_type {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_line_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && is_line_space(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_line_space(line.back())) line.remove_suffix(1);
  return line;
}

// The first stage reads a capture's name=value fields: numeric FIX tags and
// a msgtype field decide FIX, FIXUL, FIXML and ULLINK, and fields alone
// KEYVALUE. The field scanner finds none yet, so only the JSON test answers.
MimeType capture_class(std::string_view line) {
  if (std::holds_alternative<json::Node>(json::parse_document(line))) return KnownMime::Json;
  return KnownMime::OctetStream;
}

// The second stage: the shape of the trimmed line.
MimeType shape_class(std::string_view line, MimeType first) {
  const std::string_view t = trim_line(line);
  if (t.size() >= 2 && t.front() == '<' && (is_ascii_letter(t[1]) || t[1] == '!' || t[1] == '/' || t[1] == '?')) {
    return KnownMime::Xml;
  }
  if (!t.empty() && (t.front() == '[' || t.front() == '{') && (t.back() == ']' || t.back() == '}')) {
    return KnownMime::Json;
  }
  const std::size_t open = t.find('<');
  if (open != std::string_view::npos && t.substr(0, open).find('=') == std::string_view::npos && t.back() == '>' &&
      open + 1 < t.size() && is_ascii_letter(t[open + 1])) {
    return t.substr(open + 1).starts_with("FIXML") ? MimeType(KnownMime::Fixml) : MimeType(KnownMime::Xml);
  }
  return first;
}

}  // namespace

MimeType infer_text(std::string_view text) {
  const MimeType first = capture_class(text);
  if (!first.is(KnownMime::OctetStream) && !first.is(KnownMime::KeyValue)) return first;
  return shape_class(text, first);
}

}  // namespace tessmar::mime_type
