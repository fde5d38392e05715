#include "fix/document.h"

#include <variant>

#include "json/json.h"

namespace tessmar::fix::document {

std::optional<std::string_view> next_quoted_item(std::string_view text, std::size_t& cursor) {
  std::size_t at = cursor;
  if (at > 0) {
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t open = at++;
  while (at < text.size()) {
    if (text[at] == '\\') {
      at += 2;
      continue;
    }
    if (text[at] == '"') {
      cursor = at + 1;
      return text.substr(open + 1, at - open - 1);
    }
    ++at;
  }
  return std::nullopt;
}

Result<std::string> decode_string(std::string_view content, std::string_view context, std::string_view path) {
  // One string: bounded by its own length, so the reader's limits never bind.
  std::string quoted;
  quoted.reserve(content.size() + 2);
  quoted += '"';
  quoted += content;
  quoted += '"';
  auto parsed = json::parse(quoted, json::Limits{1, quoted.size() + 1, 1});
  if (auto* value = std::get_if<json::Value>(&parsed)) {
    if (const std::string* text = value->as_string()) return *text;
  }
  return Error(err::Parse{"fix document", 0,
                          std::string(context) + " at " + std::string(path) + ": expected a JSON string"});
}

}  // namespace tessmar::fix::document
