/*
 * Decides which text is stored for a well-known metadata key. apply_value_rule compares the key
 * with a chain of names, passes the value to the matching parser or check and returns the text to
 * store or a refusal; the parsers can also be called on their own for a typed result. Field path
 * lists make a round trip: parse_field_paths decodes and checks the JSON, then encode_field_paths
 * checks the list again and writes it compactly.
 */
#include "metadata/validation/value_rules.h"

#include <unordered_set>

#include "expression/grammar_function.h"
#include "expression/transform.h"
#include "iceberg/scan.h"
#include "json/json.h"
#include "metadata/metadata.h"
#include "metadata/validation/python_names.h"
#include "string/string_enum.h"
#include "text/display.h"
#include "txhash/field.h"
#include "uri/uri.h"

namespace tessmar::metadata {
namespace {

constexpr std::string_view kPathsExpected = "a JSON array of unique non-empty field path strings";
constexpr std::size_t kQuotedBytes = 256;
constexpr std::size_t kTransformQuotedBytes = 64;

// A hostile value must not exhaust memory: one document, bounded on every axis.
constexpr json::Limits kPathLimits{128, 67108864, 1000000};

// Gives lists built in code the same item rules and messages that parse_field_paths gives JSON
// ones. The set holds views into the strings of paths, so the list must stay unchanged while the
// loop runs.
Status check_paths(std::string_view key, std::span<const std::string> paths) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (paths[i].empty()) {
      return invalid_value_error(key, "expected a non-empty field path string at index " + std::to_string(i));
    }
    if (!seen.insert(paths[i]).second) {
      return invalid_value_error(key, "expected each field path once, got " + quoted_form(paths[i]) + " twice");
    }
  }
  return check_wildcard_alone(key, paths);
}

}  // namespace

Result<bool> parse_bool(std::string_view key, std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return invalid_value_error(key, text::display::expected_got("true or false", quoted_form(value)));
}

Result<std::uint64_t> parse_content_length(std::string_view value) {
  const auto refuse = [] {
    return invalid_value_error("HTTP:content-length", "must be an unsigned 64-bit decimal integer");
  };
  if (value.empty()) return refuse();
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return refuse();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since n * 10 + digit would wrap silently. With n at
    // 1844674407370955161, digit 5 gives that same number as the bound and passes, reaching the
    // maximum 18446744073709551615; digit 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (n > (UINT64_MAX - digit) / 10) return refuse();
    n = n * 10 + digit;
  }
  return n;
}

Result<std::vector<std::string>> parse_field_paths(std::string_view key, std::string_view value) {
  auto decoded = json::parse(value, kPathLimits);
  if (auto* error = std::get_if<JsonError>(&decoded)) {
    return invalid_value_error(key, "expected " + std::string(kPathsExpected) + ", got invalid JSON: " +
                                        error->display());
  }
  const json::Value& document = std::get<json::Value>(decoded);
  // This pointer, and the views later put in seen, refer into decoded, which therefore has to live
  // until the function returns.
  const json::Array* items = document.as_array();
  if (items == nullptr) {
    return invalid_value_error(key, text::display::expected_got(kPathsExpected, quoted_form_cut(value, kQuotedBytes)));
  }
  std::vector<std::string> paths;
  paths.reserve(items->size());
  std::unordered_set<std::string_view> seen;
  seen.reserve(items->size());
  for (std::size_t i = 0; i < items->size(); ++i) {
    const std::string* path = (*items)[i].as_string();
    if (path == nullptr) {
      std::string shown;
      json::write_compact((*items)[i], shown);
      return invalid_value_error(key, "expected a field path string at index " + std::to_string(i) + ", got " + shown);
    }
    if (path->empty()) {
      return invalid_value_error(key, "expected a non-empty field path string at index " + std::to_string(i));
    }
    if (!seen.insert(*path).second) {
      return invalid_value_error(key, "expected each field path once, got " + quoted_form(*path) + " twice");
    }
    paths.push_back(*path);
  }
  // Runs after the loop, so item refusals come first: ["*","*"] is refused as a duplicate,
  // ["*","a"] here.
  TM_TRY(check_wildcard_alone(key, paths));
  return paths;
}

Status check_wildcard_alone(std::string_view key, std::span<const std::string> paths) {
  // An empty list and a lone "*" both pass here, so the loop only sees lists where a "*" has
  // company. For ["*","a","b"] the count reported is 3 - 1 = 2.
  if (paths.size() < 2) return ok_status();
  for (const std::string& path : paths) {
    if (path == "*") {
      return invalid_value_error(key, "expected " + quoted_form("*") + " alone, got it beside " +
                                          std::to_string(paths.size() - 1) + " named path(s)");
    }
  }
  return ok_status();
}

Result<std::string> encode_field_paths(std::string_view key, std::vector<std::string> paths) {
  // Has to come before the loop below, which moves the strings out of paths.
  TM_TRY(check_paths(key, paths));
  json::Array items;
  items.reserve(paths.size());
  for (std::string& path : paths) items.emplace_back(std::move(path));
  std::string out;
  json::write_compact(json::Value(std::move(items)), out);
  return out;
}

// The round trip drops spacing and keeps the order: [ "a", "b.c" ] becomes ["a","b.c"].
Result<std::string> canonical_field_paths(std::string_view key, std::string_view value) {
  TM_ASSIGN_OR_RETURN(std::vector<std::string> paths, parse_field_paths(key, value));
  return encode_field_paths(key, std::move(paths));
}

Result<GrammarFunction> parse_single_argument_transform(std::string_view key, std::string_view value) {
  const auto function = grammar_function::from_name(value);
  if (!function) {
    return invalid_value_error(key, text::display::expected_one_of(grammar_function::names(),
                                                                   quoted_form_cut(value, kTransformQuotedBytes)));
  }
  const GrammarArity arity = grammar_function::arity(*function);
  // One argument must lie between min and max. An absent max never equals 0, so a function without
  // an upper bound passes if its min is 0 or 1. A range of 2 to 3 is refused, and the message
  // repeats the name as the caller spelled it.
  if (arity.min >= 2 || arity.max == 0) {
    return invalid_value_error(key, "expected a transform of one argument, got " + std::string(value) + " taking " +
                                        std::to_string(arity.min) + " to " +
                                        (arity.max ? std::to_string(*arity.max) : std::string("any")));
  }
  return *function;
}

Result<std::string_view> canonical_digest_unit(std::string_view value) {
  TM_ASSIGN_OR_RETURN(TimeUnit unit, txhash::field::unit_of(value));
  return time_unit_text(unit);
}

Result<DigestAlgorithm> parse_digest_spec(std::string_view value) {
  auto algorithm = digest_algorithm::parse(value);
  if (!algorithm.ok()) return invalid_value_error("DIGEST:algorithm", algorithm.error().display());
  return *algorithm;
}

Result<std::string_view> canonical_digest_algorithm(std::string_view value) {
  TM_ASSIGN_OR_RETURN(DigestAlgorithm algorithm, parse_digest_spec(value));
  return digest_algorithm::name(algorithm);
}

Result<std::string_view> canonical_python_kind(std::string_view value) {
  TM_ASSIGN_OR_RETURN(py::field::PythonKind kind, py::field::python_kind(value));
  // The view refers to the static table of spellings, not to value, so it stays valid after value
  // is gone.
  return py::field::python_kind_name(kind);
}

Result<StringEnum> check_enum_document(std::string_view value) {
  auto read = StringEnum::from_json(value);
  if (!read.ok()) return invalid_value_error("FIELD:enum", read.error().display());
  return std::move(*read);
}

std::optional<Result<std::string>> apply_value_rule(std::string_view key, std::string&& value) {
  using Stored = Result<std::string>;
  // The check passed as the argument finishes before keep is entered, so it reads value before the
  // move. After a refusal value still holds its text.
  const auto keep = [&](Status status) -> Stored {
    if (!status.ok()) return status.error();
    return std::move(value);
  };
  // Copies the spelling, because the stored result must own its text.
  const auto text = [](Result<std::string_view> r) -> Stored {
    if (!r.ok()) return r.error();
    return std::string(*r);
  };
  if (key == "alias" || key == "comment" || key == "display" || key == "description") {
    return keep(check_plain_text(key, "value", value));
  }
  if (key == "FIELD:init" || key == "FIELD:partition") {
    auto flag = parse_bool(key, value);
    if (!flag.ok()) return Stored(flag.error());
    return Stored(std::string(*flag ? "true" : "false"));
  }
  if (key == "FIELD:enum") {
    auto read = check_enum_document(value);
    if (!read.ok()) return Stored(read.error());
    // Written from the parsed enum instead of the input text, so the input's spacing is not
    // stored.
    return Stored(read->to_json());
  }
  if (key == "DIGEST:role") {
    if (value == "holder") return Stored(std::move(value));
    return Stored(invalid_value_error(key, text::display::expected_got("holder", quoted_form(value))));
  }
  if (key == "DIGEST:time") return keep(txhash::field::check_time_path(value));
  if (key == "DIGEST:unit") return text(canonical_digest_unit(value));
  if (key == "DIGEST:algorithm") return text(canonical_digest_algorithm(value));
  if (key == "DIGEST:sources" || key == "PARTITION:sources" || key == "TRANSFORM:sources") {
    return canonical_field_paths(key, value);
  }
  if (key == "PARTITION:transform") return expression::transform::canonical_partition_transform(value);
  if (key == "TRANSFORM:function") return expression::transform::canonical_function_value(value);
  if (key == "TRANSFORM:expression") return expression::transform::canonical_expression_value(value);
  if (key == "PARQUET:field_id") {
    auto id = iceberg::scan::parse_parquet_field_id(value);
    if (!id.ok()) return Stored(id.error());
    // Printing the parsed number back removes a plus sign and leading zeros: "+007" is stored as
    // "7".
    return Stored(std::to_string(*id));
  }
  if (key == "PYTHON:kind") return text(canonical_python_kind(value));
  if (key == "PYTHON:module") return keep(py::field::check_module_path(value));
  if (key == "PYTHON:qualname") return keep(py::field::check_qualname(value));
  if (key == "location") {
    // Stored as the URL's own text, so every later read of it parses.
    auto url = Url::parse(value);
    if (!url.ok()) return Stored(invalid_value_error(key, url.error().display()));
    return Stored(url->text());
  }
  // Tells the caller that no rule matched, which is not a refusal. "HTTP:content-length" ends here
  // too, since parse_content_length is not among the calls above.
  return std::nullopt;
}

}  // namespace tessmar::metadata
