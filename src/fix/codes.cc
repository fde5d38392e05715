#include "fix/codes.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "field/field.h"
#include "fix/field.h"
#include "log/log.h"
#include "string/loose.h"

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

struct MsgcatRow {
  std::string_view value;
  std::string_view name;
};

// Stable operation identifiers: UNKN, value 0, stands last.
constexpr std::array<MsgcatRow, 22> kMsgcat = {{
    {"1", "ACCT"},  {"2", "ALLO"},  {"3", "BOOK"},  {"4", "CERT"},  {"5", "COLL"},  {"6", "COMM"},
    {"7", "CONF"},  {"8", "EXEC"},  {"9", "MKST"},  {"10", "ORDR"}, {"11", "PAYM"}, {"12", "POSN"},
    {"13", "PRTY"}, {"14", "QUOT"}, {"15", "REGI"}, {"16", "RISK"}, {"17", "SECU"}, {"18", "SESS"},
    {"19", "SETL"}, {"20", "STRM"}, {"21", "TRAD"}, {"0", "UNKN"},
}};
static_assert(kMsgcat.size() == 22);

// A spelling equal to the code's value is matched exactly, any other loosely.
bool spelled(std::string_view value, std::string_view spelling, std::string_view text) {
  if (spelling == value) return text == spelling;
  return string::names_match_loosely(spelling, text);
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
  std::vector<FixCode> rows;
  rows.reserve(kMsgcat.size());
  for (const MsgcatRow& row : kMsgcat) rows.push_back(FixCode{std::string(row.value), std::string(row.name), {}, {}, {}});
  Result<std::string> text = write_codeset_document(rows);
  if (!text.ok()) {
    TM_LOG(Warn, "tessmar::fix::crated", "building FIX MsgCat code set: " + text.error().display());
    return nullptr;
  }
  return std::make_shared<const std::string>(std::move(text).value());
}

}  // namespace

Result<std::string> write_codeset_document(std::span<const FixCode> codes) {
  for (const FixCode& code : codes) {
    if (code.value.empty() || code.name.empty()) {
      return codes_error("expected every code to state a value and a name, got " + code.value + " and " + code.name);
    }
    // The reader takes values and names only as words: what it would refuse is never stored.
    if (!document::is_word(code.value)) return not_a_word("value");
    if (!document::is_word(code.name)) return not_a_word("name");
  }
  for (std::size_t later = 1; later < codes.size(); ++later) {
    const FixCode& l = codes[later];
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const FixCode& e = codes[earlier];
      if (spelled(e.value, e.name, l.name) || spelled(l.value, l.name, e.name)) {
        return codes_error("expected each name once, got " + l.name + " twice");
      }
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

FixCode own_code_entry(const CodeEntry& entry) {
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
    codes.push_back(own_code_entry(*entry));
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
  TM_ASSIGN_OR_RETURN(std::string merged, write_codeset_document(working));
  return std::optional<std::string>(std::move(merged));
}

const CodesetText& msgcat_document() {
  static const CodesetText document = build_msgcat();
  return document;
}

Status guard_msgcat_codeset(std::string_view key, std::optional<std::string_view> text) {
  if (!string::names_match_loosely(key, kMsgcatKey)) return ok_status();
  const CodesetText& canonical = msgcat_document();
  if (canonical == nullptr) return Error::absent("the intrinsic MsgCat code set", key);
  if (text && *text == *canonical) return ok_status();
  return msgcat_conflict(key);
}

Status check_msgcat_codes(std::string_view key, std::span<const FixCode> codes) {
  for (const FixCode& code : codes) {
    bool known = false;
    if (!code.group && !code.doc) {
      for (const MsgcatRow& row : kMsgcat) {
        if (row.value != code.value || !string::names_match_loosely(row.name, code.name)) continue;
        known = true;
        for (const std::string& alias : code.aliases) known = known && string::names_match_loosely(row.name, alias);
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

namespace tessmar::fix::msg {

bool is_msgcat(std::string_view code) {
  return std::any_of(codes::kMsgcat.begin(), codes::kMsgcat.end(),
                     [&](const codes::MsgcatRow& row) { return row.name == code; });
}

}  // namespace tessmar::fix::msg
