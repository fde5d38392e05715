/*
 * Reads a write target from a parsed JSON tree and writes one back as compact text. The whole-text
 * entry point parses first and hands the root node to the node reader, which finds the location
 * and properties in either the object or the array form and then passes them to one helper each.
 * The helpers fill a shared `Target` step by step; the first failure returns through the status
 * macros, so a half-filled target never reaches the caller.
 */
#include "expression/target_json.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>
#include <variant>

#include "json/json.h"
#include "json/tree_reader.h"
#include "uri/json_document.h"
#include "uri/uri.h"

namespace tessmar::expression {
namespace {

// Listed in the order in which the error messages name them.
constexpr std::array<std::string_view, 2> kLocationKeys = {"url", "parts"};

Result<std::string> text_at(const json::Node& node, const json::TreeReader& reader) {
  const std::string* text = node.as_string();
  // A null pointer means the node is not a string; numbers and booleans are refused, not
  // converted.
  if (text == nullptr) return reader.invalid_type(node, "a string");
  return *text;
}

Status read_location(const json::Node& node, const json::TreeReader& reader, Target& target) {
  const json::Members* members = node.as_members();
  if (members == nullptr) return reader.invalid_type(node, "enum Location");
  // This check makes `front()` below valid: an empty object is refused here, as is one that gives
  // both forms.
  if (members->size() != 1) {
    return reader.fail(node, "expected exactly one of " + json::expected_names(kLocationKeys));
  }
  const auto& [key, value] = members->front();
  if (key == "url") {
    TM_ASSIGN_OR_RETURN(Uri uri, uri::uri_from_json_node(value, reader));
    Result<Url> url = Url::from_uri(std::move(uri));
    // A well-formed URI document can still fail to become a `Url`; that error is tied to the `url`
    // value, not to the enclosing object.
    if (!url.ok()) return reader.core(value, url.error());
    target.url = std::make_shared<const Url>(std::move(*url));
    return ok_status();
  }
  if (key != "parts") {
    return reader.fail(value, "unknown variant " + json::ticked(key) + ", expected " +
                                  json::expected_names(kLocationKeys));
  }
  const json::Items* items = value.as_items();
  if (items == nullptr) return reader.invalid_type(value, "a sequence");
  if (items->empty()) return reader.fail(value, "expected at least one segment in `parts`");
  for (const json::Node& item : *items) {
    TM_ASSIGN_OR_RETURN(std::string part, text_at(item, reader));
    target.parts.push_back(std::move(part));
  }
  return ok_status();
}

Status read_properties(const json::Node& node, const json::TreeReader& reader, Target& target) {
  const json::Items* items = node.as_items();
  if (items == nullptr) return reader.invalid_type(node, "a sequence");
  for (const json::Node& item : *items) {
    const json::Items* pair = item.as_items();
    if (pair == nullptr) return reader.invalid_type(item, "a tuple of 2 elements");
    if (pair->size() != 2) return reader.invalid_length(item, pair->size(), "a tuple of 2 elements");
    TM_ASSIGN_OR_RETURN(std::string key, text_at((*pair)[0], reader));
    TM_ASSIGN_OR_RETURN(std::string value, text_at((*pair)[1], reader));
    // Keys are compared exactly, so `k` and `K` may both appear. The scan covers the pairs kept so
    // far, and document order is preserved.
    const bool repeated = std::any_of(target.properties.begin(), target.properties.end(),
                                      [&](const auto& kept) { return kept.first == key; });
    // The check must come before the key is moved into the list, since the message still needs it.
    if (repeated) return reader.fail((*pair)[0], "duplicate property key " + json::ticked(key));
    target.properties.emplace_back(std::move(key), std::move(value));
  }
  return ok_status();
}

}  // namespace

Result<Target> target_from_json_node(const json::Node& node, const json::TreeReader& reader) {
  // The guard lives until this function returns, so it also covers the location and properties
  // reads below.
  json::TreeReader::Nesting nesting(reader);
  if (nesting.too_deep()) return reader.fail(node, "recursion limit exceeded");
  const json::Node* location = nullptr;
  const json::Node* properties = nullptr;
  if (const json::Members* members = node.as_members()) {
    for (const auto& [key, value] : *members) {
      // The slots hold pointers into the tree, so nothing is decoded until all keys have been seen
      // and `properties` may come before `location`.
      const json::Node** slot = key == "location" ? &location : key == "properties" ? &properties : nullptr;
      if (slot == nullptr) continue;
      // A filled slot means the key came twice. Checking here keeps the rule even for trees parsed
      // without duplicate rejection.
      if (*slot != nullptr) return reader.fail(value, "duplicate field " + json::ticked(key));
      *slot = &value;
    }
    if (location == nullptr) return reader.fail(node, "missing field `location`");
  } else if (const json::Items* items = node.as_items()) {
    // One element gives only the location, two add the properties; zero or three are refused.
    if (items->empty() || items->size() > 2) {
      return reader.invalid_length(node, items->size(), "struct Target with 2 elements");
    }
    location = &(*items)[0];
    if (items->size() == 2) properties = &(*items)[1];
  } else {
    return reader.invalid_type(node, "struct Target");
  }
  Target target;
  // The location is read first whatever the document order, so when both parts are bad its error
  // is the one reported.
  TM_TRY(read_location(*location, reader, target));
  if (properties != nullptr) TM_TRY(read_properties(*properties, reader, target));
  return target;
}

Result<Target> target_from_json(std::string_view text) {
  json::Limits limits;
  // Makes the parser refuse repeated keys at every level, including keys that the target reader
  // would skip as unknown.
  limits.reject_duplicate_keys = true;
  auto parsed = json::parse_document(text, limits);
  if (auto* error = std::get_if<JsonError>(&parsed)) return Error(err::Json{std::move(*error)});
  const json::TreeReader reader(text);
  return target_from_json_node(std::get<json::Node>(parsed), reader);
}

std::string target_into_json(const Target& target) {
  std::string out = "{\"location\":{";
  // A set `url` decides the form; `parts` is then not written even if it has entries.
  if (target.url != nullptr) {
    out += "\"url\":";
    out += target.url->uri().into_json();
  } else {
    out += "\"parts\":[";
    for (std::size_t i = 0; i < target.parts.size(); ++i) {
      if (i > 0) out += ',';
      json::write_string(target.parts[i], out);
    }
    out += ']';
  }
  out += '}';
  // An empty list and an absent one give the same text, so reading `"properties":[]` and writing
  // it again drops the key.
  if (!target.properties.empty()) {
    out += ",\"properties\":[";
    for (std::size_t i = 0; i < target.properties.size(); ++i) {
      if (i > 0) out += ',';
      out += '[';
      json::write_string(target.properties[i].first, out);
      out += ',';
      json::write_string(target.properties[i].second, out);
      out += ']';
    }
    out += ']';
  }
  out += '}';
  return out;
}

}  // namespace tessmar::expression
