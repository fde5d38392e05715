/*
 * Decides which direction code a line's prose points to, using the rules stored on the registry's
 * field for tag 385 or, failing those, built-in ones. compile turns the rules into records,
 * resolves each record's code, checks its patterns and joins them into one program per code.
 * direction_of then runs those programs over the prose, while pin and code_of_word turn a word
 * into a code without any pattern. The code set has to be read before the records, since resolving
 * their codes draws on it.
 */
#include "fix/direction.h"

#include "fix/codes.h"
#include "fix/directions.h"
#include "fix/document.h"
#include "fix/registry.h"
#include "fix/registry_internal.h"
#include "log/log.h"
#include "unicode/unicode.h"

namespace tessmar::fix::direction {

DirectionRecord direction_record(std::string_view code, std::string_view patterns) {
  DirectionRecord record{std::string(code), {}};
  record.patterns.reserve(4);
  std::size_t cursor = 0;
  // next_quoted_item moves the cursor on and gives nothing at the first text it cannot read. The
  // patterns text "a" ,"b" therefore yields only a, because the space before the comma ends the
  // list.
  while (std::optional<std::string_view> item = document::next_quoted_item(patterns, cursor)) {
    // An item that does not decode keeps its raw text instead of being dropped, so "bad\q" stays
    // bad\q with its backslash.
    auto decoded = document::decode_string(*item, "fix directions", "patterns");
    record.patterns.push_back(decoded.ok() ? std::move(*decoded) : std::string(*item));
  }
  return record;
}

std::vector<DirectionRecord> read_direction_records(std::string_view text,
                                                    const std::function<void(const Error&)>& fault) {
  std::vector<DirectionRecord> records;
  document::ReaderState state{text};
  while (true) {
    Result<std::optional<document::DirectionEntry>> entry = document::parse_direction_patterns(state);
    if (!entry.ok()) {
      fault(entry.error());
      break;
    }
    if (!*entry) break;
    records.push_back(direction_record((*entry)->code, (*entry)->patterns));
  }
  return records;
}

const std::vector<DirectionRecord>& builtin_records() {
  // Each pattern demands a boundary on the left, so "Resending" does not count as sending. The
  // short words out and in are stricter: they need the start of the text or an opening bracket
  // before them, so "[in] " matches and "session IN: " does not.
  static const std::vector<DirectionRecord> records = {
      {"send",
       {R"((?i)(?:^|[\s\[(<])(?:sending|sent|send|outbound|outgoing)(?:[\s\])>:,]|$))",
        R"((?i)(?:^|[\[(])out(?:[\]):]|$))", R"((?i)(?:^|\s)request:)"}},
      {"receive",
       {R"((?i)(?:^|[\s\[(<])(?:receiving|received|receive|recv|inbound|incoming)(?:[\s\])>:,]|$))",
        R"((?i)(?:^|[\[(])in(?:[\]):]|$))", R"((?i)(?:^|\s)response:)"}},
  };
  return records;
}

}  // namespace tessmar::fix::direction

namespace tessmar::fix {
namespace {

constexpr std::string_view kLogTarget = "tessmar::fix::direction";
constexpr std::uint32_t kDirectionTag = 385;

bool same_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Logs a compile problem and keeps it for the caller.
void warn(std::vector<std::string>* warnings, std::string message) {
  TM_LOG(Warn, kLogTarget, message);
  if (warnings) warnings->push_back(std::move(message));
}

void warn_document(std::vector<std::string>* warnings, const Error& error) {
  warn(warnings, "tag " + std::to_string(kDirectionTag) + " FIX:directions: " + error.display());
}

Error document_error(std::string reason) { return Error(err::Parse{"fix directions", 0, std::move(reason)}); }

// The fallback field carries the tag but neither a code set nor stored rules, so compile then ends
// up with the built-in rules and the codes S and R.
tessmar::Field direction_field(const FixRegistry& registry) {
  if (const tessmar::Field* found = registry.field_by_tag(kDirectionTag)) return tessmar::Field(*found).with_nullable(false);
  FieldMetadata metadata;
  metadata.insert("FIX:tag", std::to_string(kDirectionTag));
  return tessmar::Field(SmallString("msgdirection"), DataType(DataTypeTag::Utf8String), false, std::move(metadata));
}

// One program answering whether any of the patterns matches.
Result<regex::ByteRegex> compile_set(const std::vector<std::string>& patterns) {
  // Each pattern gets its own group so that an inline flag ends with it: (?i)rx and tx become
  // (?:(?i)rx)|(?:tx), where tx stays case-sensitive.
  std::string joined;
  for (const std::string& pattern : patterns) {
    if (!joined.empty()) joined += '|';
    joined += "(?:";
    joined += pattern;
    joined += ')';
  }
  Result<regex::CompiledByteRegex> compiled = regex::compile_byte_regex(joined, "$");
  if (!compiled.ok()) {
    // The engine's own message, past the pattern the refusal quotes.
    std::string message = compiled.error().display();
    if (const auto* invalid = compiled.error().as<err::InvalidRecord>()) {
      const std::string prefix = "expected a valid byte regex, got " + quoted_form(joined) + ": ";
      message = invalid->reason.starts_with(prefix) ? invalid->reason.substr(prefix.size()) : invalid->reason;
    }
    return document_error(std::move(message));
  }
  return std::move(compiled->regex);
}

}  // namespace

FixDirections::FixDirections()
    : field_(SmallString("msgdirection"), DataType(DataTypeTag::Utf8String), false) {}

std::shared_ptr<const FixDirections> FixDirections::compile(const FixRegistry& registry,
                                                            std::vector<std::string>* warnings) {
  std::shared_ptr<FixDirections> out(new FixDirections());
  out->field_ = direction_field(registry);
  if (const auto name = out->field_.metadata().get_property(edit::fix_space(), "codeset")) {
    if (auto entry = registry.codeset_entry(*name)) {
      // The rules keep their own copy of the set, so code_of_word can resolve words later without
      // the registry.
      out->codeset_ = *entry->second;
      document::ReaderState state{*out->codeset_};
      while (true) {
        Result<std::optional<codes::CodeEntry>> code = codes::next_array_entry(state);
        // A fault in the set ends the list quietly: the codes read before it stay, and no warning
        // is made.
        if (!code.ok() || !*code) break;
        out->codes_.emplace_back((*code)->value);
      }
      // S and R stand unless the set resolves these names to values of its own.
      if (const auto send = codes::resolve_code(*out->codeset_, "Send")) out->send_ = std::string(*send);
      if (const auto receive = codes::resolve_code(*out->codeset_, "Receive")) out->receive_ = std::string(*receive);
    }
  }
  std::vector<direction::DirectionRecord> records;
  if (const auto document = out->field_.metadata().get_property(edit::fix_space(), "directions")) {
    // A stored document replaces the built-in rules even when none of its records can be read, in
    // which case no prose matches.
    records = direction::read_direction_records(*document, [&](const Error& e) { warn_document(warnings, e); });
  } else {
    records = direction::builtin_records();
  }
  for (direction::DirectionRecord& record : records) {
    // A record may name its code by word, so "send" becomes S here. The built-in records rely on
    // this to take on the set's own values.
    const std::optional<std::string> code = out->code_of_word(record.code);
    if (!code) {
      warn_document(warnings, document_error("expected a code of the set, one of " + out->listed_codes() + ", got " +
                                             quoted_form(record.code)));
      continue;
    }
    const bool repeated = std::any_of(out->entries_.begin(), out->entries_.end(),
                                      [&](const direction::DirectionRecord& held) { return held.code == *code; });
    if (repeated) {
      warn_document(warnings, document_error("expected each code once, got " + quoted_form(record.code) + " naming " +
                                             quoted_form(*code) + " twice"));
      continue;
    }
    std::vector<std::string> kept;
    for (std::string& pattern : record.patterns) {
      // Patterns are checked one at a time so that a bad one costs only itself and not its
      // neighbours.
      if (Status checked = directions::check_pattern(pattern); !checked.ok()) {
        warn_document(warnings, checked.error());
      } else {
        kept.push_back(std::move(pattern));
      }
    }
    // A record without a usable pattern is not entered, so its code stays free for a later record.
    if (kept.empty()) continue;
    Result<regex::ByteRegex> set = compile_set(kept);
    if (!set.ok()) {
      const auto* parse = set.error().as<err::Parse>();
      warn(warnings, "compiling the FIX direction patterns of " + *code + " as one set: " +
                         (parse ? parse->reason : set.error().display()));
      // The empty slot keeps sets_ in step with entries_, because direction_of uses one index for
      // both.
      out->sets_.emplace_back(std::nullopt);
    } else {
      out->sets_.emplace_back(std::move(*set));
    }
    out->entries_.push_back(direction::DirectionRecord{*code, std::move(kept)});
  }
  return out;
}

std::string FixDirections::listed_codes() const {
  if (codes_.empty()) return send_ + ", " + receive_;
  std::string listed;
  for (const std::string& code : codes_) {
    if (!listed.empty()) listed += ", ";
    listed += code;
  }
  return listed;
}

// The set is asked first and its answer wins; the send and receive words are tried only when it
// has none. Without a set, " RECEIVE " is trimmed, compared without case and gives R.
std::optional<std::string> FixDirections::code_of_word(std::string_view word) const {
  word = unicode::trim_white_space(word);
  if (word.empty()) return std::nullopt;
  if (codeset_) {
    if (const auto code = codes::resolve_code(*codeset_, word)) return std::string(*code);
  }
  if (same_ascii_folded(word, send_) || same_ascii_folded(word, "send")) return send_;
  if (same_ascii_folded(word, receive_) || same_ascii_folded(word, "receive")) return receive_;
  return std::nullopt;
}

std::optional<std::string_view> FixDirections::direction_of(std::string_view prose) const {
  const auto matches = [&](std::size_t i) { return sets_[i] && sets_[i]->is_match_at(prose); };
  // After the first hit the scan goes on only to look for a second: "Sending then received " hits
  // both built-in entries and so gives none. The returned view points into entries_ and must not
  // outlive this object.
  for (std::size_t i = 0; i < sets_.size(); ++i) {
    if (!matches(i)) continue;
    for (std::size_t j = i + 1; j < sets_.size(); ++j) {
      if (matches(j)) return std::nullopt;
    }
    return entries_[i].code;
  }
  return std::nullopt;
}

Result<std::optional<std::string>> FixDirections::pin(std::optional<std::string_view> text) const {
  // Blank text is sorted out first because code_of_word answers none for it as well as for an
  // unknown word, and only the latter is an error.
  if (!text || unicode::trim_white_space(*text).empty()) return std::optional<std::string>();
  if (std::optional<std::string> code = code_of_word(*text)) return code;
  return Error(err::Parse{"msgdirection", 0, "one of " + listed_codes()});
}

}  // namespace tessmar::fix
