#include "fix/codes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

#include "field/field.h"
#include "fix/field.h"
#include "fix/msgcat.h"
#include "fix/registry.h"
#include "fix/registry_internal.h"
#include "fix/wire_text.h"
#include "scalar/scalar.h"
#include "log/log.h"
#include "string/loose.h"
#include "unicode/unicode.h"

namespace tessmar::fix::codes {
namespace {

using document::DeclaredMember;
using document::ValueShape;

constexpr DeclaredMember kMembers[] = {
    {"value", ValueShape::Word, true},
    {"name", ValueShape::Word, true},
    {"group", ValueShape::RawString, false},
    {"aliases", ValueShape::StringArray, false},
    {"doc", ValueShape::RawString, false},
};

// A spelling equal to the code's value is matched exactly, any other loosely.
bool spelled(std::string_view value, std::string_view spelling, std::string_view text) {
  if (spelling == value) return text == spelling;
  return string::names_match_loosely(spelling, text);
}

// A spelling's loose key held on the stack when it is short ASCII, so that a
// walk over a set compares each name without folding the spelling again.
class LooseSpelling {
 public:
  explicit LooseSpelling(std::string_view text) : text_(text) {
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) return;
      if (c == ' ' || c == '-' || c == '_') continue;
      if (size_ == key_.size()) return;
      key_[size_++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    ascii_ = true;
  }

  std::string_view text() const { return text_; }

  bool matches(std::string_view name) const {
    if (!ascii_) return string::names_match_loosely(name, text_);
    std::size_t at = 0;
    for (char c : name) {
      if (static_cast<unsigned char>(c) >= 0x80) return string::names_match_loosely(name, text_);
      if (c == ' ' || c == '-' || c == '_') continue;
      const char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (at == size_ || key_[at] != folded) return false;
      ++at;
    }
    return at == size_;
  }

 private:
  std::string_view text_;
  std::array<char, 64> key_{};
  std::size_t size_ = 0;
  bool ascii_ = false;
};

// `spelled` with the spelling folded once.
bool spelled_by(std::string_view value, std::string_view spelling, const LooseSpelling& text) {
  if (spelling == value) return text.text() == spelling;
  return text.matches(spelling);
}

bool entry_answers(const CodeEntry& entry, const LooseSpelling& spelling) {
  if (spelled_by(entry.value, entry.name, spelling)) return true;
  if (!entry.aliases) return false;
  std::size_t cursor = 0;
  while (std::optional<std::string_view> alias = document::next_quoted_item(*entry.aliases, cursor)) {
    if (spelled_by(entry.value, *alias, spelling)) return true;
  }
  return false;
}

bool answered(const std::vector<FixCode>& codes, std::size_t end, std::string_view text) {
  for (std::size_t i = 0; i < end; ++i) {
    if (names_code(codes[i], text)) return true;
  }
  return false;
}

Error codes_error(std::string message) { return document::invalid_value_error_for_key(document::kCodesTarget, std::move(message)); }

Error not_a_word(std::string_view key) {
  return codes_error(document::fault_message({document::Fault::NotAWord, key, 0, 0}));
}

Error msgcat_conflict(std::string_view key) {
  return Error::conflict("the fixed MsgCat operation identifiers", "a changed or removed MsgCat code set", key);
}

std::string decoded_or_raw(std::string_view raw, std::string_view member) {
  if (raw.find('\\') == std::string_view::npos) return std::string(raw);
  Result<std::string> text = document::decode_string(raw, "fix codes", member);
  return text.ok() ? std::move(text).value() : std::string(raw);
}

CodesetText build_msgcat() {
  // The code set lists the categories by id with UNKN, id 0, last.
  std::vector<FixCode> rows;
  rows.reserve(MsgCat::kCount);
  for (std::size_t id = 1; id <= MsgCat::kCount; ++id) {
    const MsgCatRow& row = MsgCat::kRows[id % MsgCat::kCount];
    rows.push_back(FixCode{std::string(row.id_text), std::string(row.code), {}, {}, {}});
  }
  Result<std::string> text = build_codeset(rows);
  if (!text.ok()) {
    TM_LOG(Warn, "tessmar::fix::crated", "building FIX MsgCat code set: " + text.error().display());
    return nullptr;
  }
  return std::make_shared<const std::string>(std::move(text).value());
}

// The entry at `at` (its opening brace) when it stands in the canonical form
// the writer produces; `at` moves past its closing brace. None for anything
// else, the scanner then decides.
std::optional<std::string_view> quick_string(std::string_view text, std::size_t& at, bool word) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const std::size_t start = at + 1;
  if (word) {
    // Words are short and hold no escape: one pass finds the quote and checks the bytes.
    for (std::size_t i = start; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '"') {
        if (i == start) return std::nullopt;
        at = i + 1;
        return text.substr(start, i - start);
      }
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }
  std::size_t close = start;
  while (true) {
    const void* quote = std::memchr(text.data() + close, '"', text.size() - close);
    if (quote == nullptr) return std::nullopt;
    close = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    // A quote after an odd run of backslashes is escaped.
    std::size_t slashes = 0;
    while (close - slashes > start && text[close - slashes - 1] == '\\') ++slashes;
    if (slashes % 2 == 0) break;
    ++close;
  }
  at = close + 1;
  return text.substr(start, close - start);
}

bool quick_key(std::string_view text, std::size_t& at, std::string_view key) {
  // `"key":` with the quotes and colon around the key.
  if (text.size() - at < key.size() + 3 || text[at] != '"' || text[at + 1 + key.size()] != '"' ||
      text[at + 2 + key.size()] != ':') {
    return false;
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (text[at + 1 + i] != key[i]) return false;
  }
  at += key.size() + 3;
  return true;
}

std::optional<CodeEntry> canonical_entry(std::string_view text, std::size_t& at) {
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  CodeEntry entry;
  if (!quick_key(text, at, "value")) return std::nullopt;
  const auto value = quick_string(text, at, true);
  if (!value || value->empty() || at >= text.size() || text[at++] != ',') return std::nullopt;
  if (!quick_key(text, at, "name")) return std::nullopt;
  const auto name = quick_string(text, at, true);
  if (!name || name->empty()) return std::nullopt;
  entry.value = *value;
  entry.name = *name;
  const auto member = [&](std::string_view key) {
    if (at + 1 >= text.size() || text[at] != ',') return false;
    std::size_t probe = at + 1;
    if (!quick_key(text, probe, key)) return false;
    at = probe;
    return true;
  };
  if (member("group")) {
    entry.group = quick_string(text, at, false);
    if (!entry.group) return std::nullopt;
  }
  if (member("aliases")) {
    if (at >= text.size() || text[at] != '[') return std::nullopt;
    const std::size_t open = ++at;
    if (at < text.size() && text[at] == ']') return std::nullopt;  // an empty list is never written
    while (true) {
      if (!quick_string(text, at, false)) return std::nullopt;
      if (at >= text.size()) return std::nullopt;
      if (text[at] == ']') break;
      if (text[at++] != ',') return std::nullopt;
    }
    entry.aliases = text.substr(open, at - open);
    ++at;
  }
  if (member("doc")) {
    entry.doc = quick_string(text, at, false);
    if (!entry.doc) return std::nullopt;
  }
  if (at >= text.size() || text[at] != '}') return std::nullopt;
  ++at;
  return entry;
}

}  // namespace

Result<std::string> build_codeset(std::span<const FixCode> codes) {
  for (const FixCode& code : codes) {
    if (code.value.empty() || code.name.empty()) {
      return codes_error("expected every code to state a value and a name, got " + code.value + " and " + code.name);
    }
    // The reader takes values and names only as words: what it would refuse is never stored.
    if (!document::is_word(code.value)) return not_a_word("value");
    if (!document::is_word(code.name)) return not_a_word("name");
    // A document is JSON, so UTF-8: a text read leniently from bytes that are
    // not is refused here rather than written back in another form.
    const auto utf8 = [&](std::string_view member, std::string_view text) -> Status {
      if (!unicode::first_invalid_utf8(text)) return ok_status();
      return codes_error("expected UTF-8 text in the " + std::string(member) + " of code " + code.value);
    };
    TM_TRY(utf8("value", code.value));
    TM_TRY(utf8("name", code.name));
    if (code.group) TM_TRY(utf8("group", *code.group));
    for (const std::string& alias : code.aliases) TM_TRY(utf8("aliases", alias));
    if (code.doc) TM_TRY(utf8("doc", *code.doc));
  }
  // Two names clash only when their loose keys agree (equal names too), so
  // a longer set meets each code only with the earlier codes under its own
  // key; the first later code that clashes is the one named either way.
  const auto twice = [](const FixCode& e, const FixCode& l) {
    return spelled(e.value, e.name, l.name) || spelled(l.value, l.name, e.name);
  };
  constexpr std::size_t kPairwiseCodes = 16;
  if (codes.size() <= kPairwiseCodes) {
    for (std::size_t later = 1; later < codes.size(); ++later) {
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        if (twice(codes[earlier], codes[later])) {
          return codes_error("expected each name once, got " + codes[later].name + " twice");
        }
      }
    }
  } else {
    std::unordered_map<std::string, std::vector<std::size_t>> by_key;
    by_key.reserve(codes.size());
    for (std::size_t later = 0; later < codes.size(); ++later) {
      std::vector<std::size_t>& earlier = by_key[string::loose_name_key(codes[later].name)];
      for (std::size_t at : earlier) {
        if (twice(codes[at], codes[later])) {
          return codes_error("expected each name once, got " + codes[later].name + " twice");
        }
      }
      earlier.push_back(later);
    }
  }
  std::string out = "[";
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const FixCode& code = codes[i];
    if (i > 0) out += ',';
    out += "{\"value\":";
    field::push_json_string(out, code.value);
    out += ",\"name\":";
    field::push_json_string(out, code.name);
    if (code.group) {
      out += ",\"group\":";
      field::push_json_string(out, *code.group);
    }
    if (!code.aliases.empty()) {
      out += ',';
      document::push_string_array_entry(out, "aliases", code.aliases);
    }
    if (code.doc) {
      out += ",\"doc\":";
      field::push_json_string(out, *code.doc);
    }
    out += '}';
  }
  out += ']';
  return out;
}

Result<CodeEntry> read_code_entry(document::ReaderState& state) {
  std::array<std::optional<std::string_view>, 5> values;
  TM_TRY(document::read_entry(state, kMembers, values, document::kCodesTarget));
  return CodeEntry{*values[0], *values[1], values[2], values[3], values[4]};
}

Result<std::optional<CodeEntry>> next_array_entry(document::ReaderState& state) {
  TM_ASSIGN_OR_RETURN(const bool entry, document::next_entry_start(state, document::kCodesTarget));
  if (!entry) return std::optional<CodeEntry>();
  TM_ASSIGN_OR_RETURN(CodeEntry code, read_code_entry(state));
  return std::optional<CodeEntry>(code);
}

FixCode code_from_entry(const CodeEntry& entry) {
  FixCode code{std::string(entry.value), std::string(entry.name), {}, {}, {}};
  if (entry.group) code.group = decoded_or_raw(*entry.group, "group");
  if (entry.aliases) {
    std::size_t cursor = 0;
    while (std::optional<std::string_view> alias = document::next_quoted_item(*entry.aliases, cursor)) {
      code.aliases.push_back(decoded_or_raw(*alias, "aliases"));
    }
  }
  if (entry.doc) code.doc = decoded_or_raw(*entry.doc, "doc");
  return code;
}

Result<std::vector<FixCode>> read_codeset(std::string_view text) {
  document::ReaderState state{text};
  std::vector<FixCode> codes;
  while (true) {
    TM_ASSIGN_OR_RETURN(const std::optional<CodeEntry> entry, next_array_entry(state));
    if (!entry) return codes;
    codes.push_back(code_from_entry(*entry));
  }
}

std::optional<CodeEntry> code_by_value(std::string_view text, std::string_view value) {
  constexpr std::string_view kOpen = "{\"value\":\"";
  if (value.size() + 11 <= 64) {
    // The bytes that open an entry of that value cannot stand inside a string:
    // quotes within strings are escaped.
    std::array<char, 64> needle;
    std::memcpy(needle.data(), kOpen.data(), kOpen.size());
    std::memcpy(needle.data() + kOpen.size(), value.data(), value.size());
    needle[kOpen.size() + value.size()] = '"';
    const std::size_t at = text.find(std::string_view(needle.data(), kOpen.size() + value.size() + 1));
    if (at == std::string_view::npos) return std::nullopt;
    document::ReaderState state{text, at, true};
    Result<CodeEntry> entry = read_code_entry(state);
    if (!entry.ok()) return std::nullopt;
    return *entry;
  }
  document::ReaderState state{text};
  while (true) {
    Result<std::optional<CodeEntry>> entry = next_array_entry(state);
    if (!entry.ok() || !*entry) return std::nullopt;
    if ((*entry)->value == value) return **entry;
  }
}

bool names_code(const FixCode& code, std::string_view text) {
  if (spelled(code.value, code.name, text)) return true;
  for (const std::string& alias : code.aliases) {
    if (spelled(code.value, alias, text)) return true;
  }
  return false;
}

bool code_answers(const CodeEntry& entry, std::string_view spelling) {
  return entry_answers(entry, LooseSpelling(spelling));
}

std::optional<std::string_view> resolve_code(std::string_view text, std::string_view spelling) {
  if (const std::optional<CodeEntry> hit = code_by_value(text, spelling)) return hit->value;
  // One walk gathers both the name-and-alias answer and the note answer; a
  // second value for either makes that answer none.
  struct Answer {
    std::optional<std::string_view> value;
    bool split = false;
    void offer(std::string_view v) {
      if (!value) value = v;
      else if (*value != v) split = true;
    }
    std::optional<std::string_view> get() const { return split ? std::nullopt : value; }
  };
  Answer named;
  Answer noted;
  const LooseSpelling loose(spelling);
  const auto visit = [&](const CodeEntry& entry) {
    if (entry_answers(entry, loose)) named.offer(entry.value);
    if (!entry.doc) return;
    // Only a doc with a parenthesis and escapes is decoded: the others are read in place.
    std::string decoded;
    std::string_view doc = *entry.doc;
    if (doc.find('(') == std::string_view::npos) return;
    if (doc.find('\\') != std::string_view::npos) {
      decoded = decoded_or_raw(doc, "doc");
      doc = decoded;
    }
    const std::size_t open = doc.find('(');
    const std::size_t close = open == std::string_view::npos ? std::string_view::npos : doc.find(')', open + 1);
    if (close == std::string_view::npos) return;
    std::string_view note = doc.substr(open + 1, close - open - 1);
    while (!note.empty() && std::isspace(static_cast<unsigned char>(note.front()))) note.remove_prefix(1);
    while (!note.empty() && std::isspace(static_cast<unsigned char>(note.back()))) note.remove_suffix(1);
    const bool number = std::all_of(note.begin(), note.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!note.empty() && !number && loose.matches(note)) noted.offer(entry.value);
  };
  // Canonical entries are read by the quick reader; the scanner takes over
  // where the scanner would stand after the last entry read (the start when
  // none was), so a malformed tail ends the walk exactly as it would.
  bool done = false;
  document::ReaderState state{text};
  if (text.size() >= 2 && text[0] == '[' && text[1] == '{') {
    std::size_t at = 1;
    while (true) {
      std::size_t cursor = at;
      const std::optional<CodeEntry> entry = canonical_entry(text, cursor);
      if (!entry) break;
      visit(*entry);
      state = document::ReaderState{text, cursor, true};
      if (cursor + 1 == text.size() && text[cursor] == ']') {
        done = true;
        break;
      }
      if (cursor + 1 >= text.size() || text[cursor] != ',' || text[cursor + 1] != '{') break;
      at = cursor + 1;
    }
  }
  while (!done) {
    Result<std::optional<CodeEntry>> next = next_array_entry(state);
    if (!next.ok() || !*next) break;
    visit(**next);
  }
  if (const auto value = named.get()) return value;
  return noted.get();
}

namespace {

// Resolving a spelling walks its codeset document, and a stream of frames
// states the same few spellings of the same few fields again and again: each
// thread keeps the answers it found, by document and spelling. An entry holds
// its document, so that no other document can take its address; the memo is
// dropped whole when it grows past its bound.
constexpr std::size_t kMemoSpellings = 16384;
constexpr std::size_t kMemoSpellingBytes = 64;

struct SpellingHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

struct DocumentAnswers {
  CodesetText document;
  // The answer's offset and length in the document; none for no answer.
  std::unordered_map<std::string, std::optional<std::pair<std::size_t, std::size_t>>, SpellingHash, std::equal_to<>>
      answers;
};

struct ResolveMemo {
  std::unordered_map<const std::string*, DocumentAnswers> documents;
  std::size_t spellings = 0;
};

std::optional<std::string_view> memo_resolve_code(const CodesetText& document, std::string_view spelling) {
  if (spelling.size() > kMemoSpellingBytes) return resolve_code(*document, spelling);
  thread_local ResolveMemo memo;
  const std::string_view text = *document;
  auto held = memo.documents.find(document.get());
  if (held != memo.documents.end()) {
    const auto found = held->second.answers.find(spelling);
    if (found != held->second.answers.end()) {
      if (!found->second) return std::nullopt;
      return text.substr(found->second->first, found->second->second);
    }
  }
  const std::optional<std::string_view> answer = resolve_code(text, spelling);
  std::optional<std::pair<std::size_t, std::size_t>> kept;
  if (answer) {
    // Only an answer read in place is kept: the memo stores it as a slice.
    if (answer->data() < text.data() || answer->data() + answer->size() > text.data() + text.size()) return answer;
    kept = std::pair<std::size_t, std::size_t>(static_cast<std::size_t>(answer->data() - text.data()), answer->size());
  }
  if (memo.spellings >= kMemoSpellings) {
    memo.documents.clear();
    memo.spellings = 0;
    held = memo.documents.end();
  }
  if (held == memo.documents.end()) held = memo.documents.emplace(document.get(), DocumentAnswers{document, {}}).first;
  held->second.answers.emplace(std::string(spelling), kept);
  ++memo.spellings;
  return answer;
}

}  // namespace

Result<Scalar> field_codeset(const FixRegistry& registry, const tessmar::Field& field, std::string_view text) {
  std::optional<std::string_view> document;
  std::optional<std::string_view> resolved;
  CodesetText held;
  if (const auto name = field.metadata().get_property(edit::fix_space(), "codeset")) {
    if (auto entry = registry.codeset_entry(*name)) {
      held = std::move(entry->second);
      if (held != nullptr) {
        document = *held;
        resolved = memo_resolve_code(held, text);
      }
    }
  }
  return build::parse_wire_text(field, document, text, resolved);
}

std::string default_codeset_name(const tessmar::Field& field) {
  return string::loose_name_key(field.name()) + "codeset";
}

Result<std::optional<std::string>> merge_codeset_documents(const std::string* stored, std::string_view incoming) {
  std::vector<FixCode> working;
  if (stored != nullptr) {
    TM_ASSIGN_OR_RETURN(working, read_codeset(*stored));
  }
  TM_ASSIGN_OR_RETURN(const std::vector<FixCode> arriving, read_codeset(incoming));
  for (const FixCode& c : arriving) {
    std::vector<std::string_view> spellings{c.name};
    for (const std::string& alias : c.aliases) spellings.push_back(alias);
    std::size_t twin = working.size();
    for (std::size_t i = 0; i < working.size(); ++i) {
      if (working[i].value == c.value) {
        twin = i;
        break;
      }
    }
    if (twin < working.size()) {
      // A stored twin that carries its value as a placeholder name takes the arriving name.
      if (c.name != c.value && working[twin].name == working[twin].value && !answered(working, twin, c.name)) {
        working[twin].name = c.name;
      }
      for (std::string_view spelling : spellings) {
        if (!answered(working, working.size(), spelling)) working[twin].aliases.emplace_back(spelling);
      }
      continue;
    }
    if (answered(working, working.size(), c.name)) continue;
    working.push_back(FixCode{c.value, c.name, c.group, {}, c.doc});
    for (std::string_view spelling : spellings) {
      if (!answered(working, working.size(), spelling)) working.back().aliases.emplace_back(spelling);
    }
  }
  if (working.empty()) return std::optional<std::string>();
  TM_ASSIGN_OR_RETURN(std::string merged, build_codeset(working));
  return std::optional<std::string>(std::move(merged));
}

const CodesetText& intrinsic_msgcat_codeset() {
  static const CodesetText document = build_msgcat();
  return document;
}

Status guard_msgcat_codeset(std::string_view key, std::optional<std::string_view> text) {
  if (!string::names_match_loosely(key, kMsgcatKey)) return ok_status();
  const CodesetText& canonical = intrinsic_msgcat_codeset();
  if (canonical == nullptr) return Error::absent("the intrinsic MsgCat code set", key);
  if (text && *text == *canonical) return ok_status();
  return msgcat_conflict(key);
}

Status check_msgcat_codes(std::string_view key, std::span<const FixCode> codes) {
  for (const FixCode& code : codes) {
    bool known = false;
    if (!code.group && !code.doc) {
      for (const MsgCatRow& row : MsgCat::kRows) {
        if (row.id_text != code.value || !string::names_match_loosely(row.code, code.name)) continue;
        known = true;
        for (const std::string& alias : code.aliases) known = known && string::names_match_loosely(row.code, alias);
        break;
      }
    }
    if (!known) return msgcat_conflict(key);
  }
  return ok_status();
}

Error codeset_read_error(std::string_view key, std::string_view definition_name) {
  std::string subject(key);
  subject += " on ";
  subject += definition_name;
  return Error::conflict("a FIX code set no field reads by", "one a field names", subject);
}

}  // namespace tessmar::fix::codes
