/*
 * Checks direction records and writes them as one JSON document on a field, and reads such a
 * document back strictly. set_directions runs every check and builds the whole text before it
 * touches the field, so a refused list leaves the old rules in place. The strict reader gives up
 * at the first fault, unlike direction_record and read_direction_records, which keep what they
 * can.
 */
#include "fix/directions.h"

#include "fix/document.h"
#include "fix/field.h"
#include "fix/registry_internal.h"
#include "regex/matcher.h"
#include "string/loose.h"
#include "unicode/unicode.h"

namespace tessmar::fix::directions {
namespace {

Error refusal(std::string reason) { return Error(err::Parse{"fix directions", 0, std::move(reason)}); }

// The writer puts a code between quotes without escaping it, so characters that would break the
// JSON string have to be refused here.
bool is_code_word(std::string_view code) {
  if (code.empty()) return false;
  for (const char c : code) {
    // The cast matters where char is signed: bytes of 128 and above, as in UTF-8 text, would be
    // negative and wrongly fall below 32.
    if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

Status check_pattern(std::string_view pattern) {
  if (pattern.empty()) return refusal("expected every pattern to hold a byte regex, got an empty one");
  Result<regex::CompiledByteRegex> compiled = regex::compile_byte_regex(pattern, "$");
  if (!compiled.ok()) {
    const auto* invalid = compiled.error().as<err::InvalidRecord>();
    return refusal(invalid ? invalid->reason : compiled.error().display());
  }
  return ok_status();
}

Status set_directions(tessmar::Field& field, std::span<const direction::DirectionRecord> records) {
  if (records.empty()) {
    field.remove_property(edit::fix_space(), "directions");
    return ok_status();
  }
  // Each code is compared with all earlier ones, trimmed and by loose name, so "S" and " S" clash.
  // This pass covers the whole list first, so a repeated code is reported ahead of a bad pattern.
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view code = unicode::trim_white_space(records[i].code);
    for (std::size_t j = 0; j < i; ++j) {
      const std::string_view earlier = unicode::trim_white_space(records[j].code);
      if (string::names_match_loosely(code, earlier)) {
        return refusal("expected each code once, got " + quoted_form(records[i].code) + " naming " +
                       quoted_form(earlier) + " twice");
      }
    }
  }
  std::string document = "[";
  for (const direction::DirectionRecord& record : records) {
    if (!is_code_word(record.code)) {
      return refusal("expected " + quoted_form("code") +
                     " to hold a non-empty word without quote, backslash or control character, got " +
                     quoted_form(record.code));
    }
    if (record.patterns.empty()) {
      return refusal("expected every entry to state at least one pattern, " + quoted_form(record.code) +
                     " states none");
    }
    for (const std::string& pattern : record.patterns) TM_TRY(check_pattern(pattern));
    // A length above 1 means that a record already follows the opening bracket, so a comma is due.
    if (document.size() > 1) document += ',';
    document += R"({"code":")";
    document += record.code;
    document += R"(","patterns":[)";
    for (std::size_t i = 0; i < record.patterns.size(); ++i) {
      if (i > 0) document += ',';
      field::push_json_string(document, record.patterns[i]);
    }
    document += "]}";
  }
  document += ']';
  TM_TRY(field.set_property(edit::fix_space(), "directions", document));
  return ok_status();
}

Result<std::vector<direction::DirectionRecord>> parse_directions(std::string_view document) {
  std::vector<direction::DirectionRecord> records;
  document::ReaderState state{document};
  while (true) {
    TM_ASSIGN_OR_RETURN(std::optional<document::DirectionEntry> entry, document::parse_direction_patterns(state));
    if (!entry) return records;
    direction::DirectionRecord record{std::string(entry->code), {}};
    std::size_t cursor = 0;
    while (std::optional<std::string_view> item = document::next_quoted_item(entry->patterns, cursor)) {
      // A failed decode returns from the function at once and drops the records gathered so far.
      TM_ASSIGN_OR_RETURN(std::string pattern, document::decode_string(*item, "fix directions", "patterns"));
      record.patterns.push_back(std::move(pattern));
    }
    records.push_back(std::move(record));
  }
}

Result<std::vector<direction::DirectionRecord>> read_directions(const tessmar::Field& field) {
  const std::optional<std::string_view> stored = field.metadata().get_property(edit::fix_space(), "directions");
  if (!stored) return std::vector<direction::DirectionRecord>();
  return parse_directions(*stored);
}

}  // namespace tessmar::fix::directions
