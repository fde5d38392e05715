/*
 * Reads a ZIdudi XML document in one forward pass into a `CfbDictionary`, then reworks what was
 * gathered once the whole document is known. `read_dictionary` hands each known section to its own
 * reader, which consumes events up to the section's closing tag. Section order matters: a map
 * resolves only against vocabulary already read, and a message type mapping only against types
 * already registered. Broken or unclosed XML ends the read with an error, whereas an entry that
 * merely makes no sense is logged as a warning and passed over. The final pass renames clashing
 * fields, merges the message types into tag 35 and then adds the collected spellings as aliases.
 */
#include "fix/cfb/dictionary.h"

#include "fix/cfb/cfb_internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "fix/field_edit.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"
#include "log/log.h"
#include "string/loose.h"
#include "text/display.h"
#include "unicode/unicode.h"

namespace tessmar::fix::cfb {

using xml::Event;
using xml::EventKind;

using internal::first_word;
using internal::iequals_ascii;
using internal::lower_ascii;

namespace {

// The limit in bytes on document text quoted in an error, shared by `tail_of`, `quoted_excerpt`
// and `plain_excerpt`.
constexpr std::size_t kExcerptBytes = 64;

// The eight ZIdudi types in their documented order.
constexpr std::array<std::string_view, 8> kTypes = {"string",  "char",     "integer",       "float",
                                                    "boolean", "utc-date", "utc-timestamp", "utc-time-only"};

// The argument is a position in `kTypes`, so the two must be changed together. Both date types
// become nanosecond UTC datetimes, and the default branch serves position 7, "utc-time-only".
DataType datatype_of(std::size_t type) {
  switch (type) {
    case 0:
    case 1: return DataType(DataTypeTag::Utf8String);
    case 2: return DataType(DataTypeTag::Int32);
    case 3: return DataType(DataTypeTag::Float32);
    case 4: return DataType(DataTypeTag::Boolean);
    case 5:
    case 6: return DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc());
    default: return DataType::with_unit(DataTypeTag::Time64, TimeUnit::Nanosecond);
  }
}

// Built from the table, so the message lists exactly the types the reader accepts.
std::string types_expectation() {
  std::string out = "one of the eight ZIdudi types (";
  for (std::size_t i = 0; i < kTypes.size(); ++i) {
    if (i > 0) out += ", ";
    out += kTypes[i];
  }
  return out + ")";
}

std::string_view trim(std::string_view text) { return unicode::trim_white_space(text); }

// The bytes as UTF-8, each broken sequence read as U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (auto d = unicode::decode_utf8(bytes.substr(at))) {
      out.append(bytes.substr(at, d->length));
      at += d->length;
    } else {
      out += "\xEF\xBF\xBD";
      // A failed decode moves on by a single byte, so valid text right after a stray byte is kept,
      // and the loop still advances.
      ++at;
    }
  }
  return out;
}

// The last 64 bytes before the reader's position: at position 1000 that is bytes 936 to 999, and
// near the start it is whatever there is. The cut may fall inside a character, which is why the
// slice goes through `lossy_utf8`.
std::string tail_of(const CfbDictionary& d) {
  const std::size_t end = std::min<std::size_t>(d.reader.position(), d.source.size());
  const std::size_t start = end > kExcerptBytes ? end - kExcerptBytes : 0;
  return quoted_excerpt(lossy_utf8(d.source.substr(start, end - start)));
}

std::string element_excerpt(std::string_view raw_tag) {
  return quoted_excerpt("<" + std::string(raw_tag) + ">");
}

// The result borrows from the field's own display text or name. Copy it before changing either, as
// `rename_shared_names` does.
std::string_view label_of(const tessmar::Field& field) {
  if (auto display = field.metadata().get_by_key("display")) return trim(*display);
  return trim(field.name());
}

// Whether a code answers to a value: its own value byte for byte (wire values
// are case-sensitive: B and b are two FIX message types), then its aliases,
// each byte for byte where it equals the code's own name, else loosely.
bool code_answers_value(const FixCode& code, std::string_view value) {
  if (code.value == value) return true;
  return std::any_of(code.aliases.begin(), code.aliases.end(), [&](std::string_view alias) {
    return alias == code.name ? alias == value : string::names_match_loosely(alias, value);
  });
}

// The first attribute of each local name, found in one pass over the start
// tag and decoded in the order the names are given, as `attribute` asked
// name by name would answer them.
template <std::size_t N>
Status attributes_of(CfbDictionary& d, std::string_view raw, const std::array<std::string_view, N>& locals,
                     std::array<std::optional<std::string>, N>& out) {
  // Holds raw views until the scan is over. `missing` counts the names still wanted, so the scan
  // stops as soon as each has been found.
  std::array<std::optional<std::string_view>, N> found;
  std::size_t missing = N;
  xml::Attributes attributes(raw);
  while (missing > 0) {
    const std::optional<xml::Attribute> a = attributes.next();
    if (!a) break;
    const std::string_view local = xml::local_part(a->name);
    for (std::size_t i = 0; i < N; ++i) {
      // A slot already filled is not overwritten, so the first of two attributes with the same
      // local name wins even when their prefixes differ.
      if (!found[i] && local == locals[i]) {
        found[i] = a->raw_value;
        --missing;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!found[i]) continue;
    auto decoded = xml::unescape(*found[i]);
    if (!decoded.ok()) return malformed_error(d, decoded.error().message);
    out[i] = std::move(*decoded);
  }
  return ok_status();
}


// ---- vocabulary ----

void read_vocabulary_tag(CfbDictionary& d, std::string_view raw, std::optional<std::string> description,
                         std::optional<std::string> name, std::optional<std::string> alt,
                         std::optional<std::string> type) {
  // The reader has already moved past the tag, or past the closing tag when the element has
  // content, so warnings point to the end of the entry.
  const std::uint64_t at = d.reader.position();
  if (!name) {
    log_warning(element_error(at, "a vocabulary-tag naming its tag", "one without", raw));
    return;
  }
  // Signed and zero numbers pass this check. They are indexed like the rest, but only a positive
  // number is set as the field's tag further down.
  const std::optional<std::int32_t> tag = parse_decimal_tag(*name);
  if (!tag) {
    log_warning(element_error(at, "a decimal tag", quoted_excerpt(*name), raw));
    return;
  }
  // An absent type reads as text, but one that is present must match a table entry byte for byte.
  const std::string type_text = type ? *type : std::string("string");
  const auto found = std::find(kTypes.begin(), kTypes.end(), type_text);
  if (found == kTypes.end()) {
    log_warning(element_error(at, types_expectation(), quoted_excerpt(type_text), raw));
    return;
  }
  const std::string tag_text = "tag " + std::to_string(*tag);
  // The field name is the lowercased `alt`, or the lowercased `name` without one. With name "11"
  // and alt "ClOrdID" the field is "clordid", and the original spelling survives as its display
  // text.
  tessmar::Field field(SmallString(lower_ascii(alt ? *alt : *name)), datatype_of(static_cast<std::size_t>(found - kTypes.begin())),
                       true);
  if (alt && *alt != lower_ascii(*alt)) {
    if (Status s = field.set_display(*alt); !s.ok()) {
      log_warning(context_error(at, tag_text + " spelling " + quoted_excerpt(*alt), s.error()));
      return;
    }
  }
  if (*tag > 0) {
    if (Status s = field::set_tag(field, *tag); !s.ok()) {
      log_warning(context_error(at, tag_text, s.error()));
      return;
    }
  }
  if (d.dialect) {
    if (Status s = field::add_branch(field, *d.dialect); !s.ok()) {
      log_warning(context_error(at, tag_text, s.error()));
      return;
    }
  }
  // A refused description costs only the description. The refusals above return early and drop the
  // whole entry.
  if (description) {
    if (auto s = field.set_description(*description); !s.ok())
      log_warning(context_error(at, tag_text + " description " + quoted_excerpt(*description), s.error()));
  }
  // Taken before the push, so it is the position of the new entry. When a tag is declared twice
  // both entries stay in the vocabulary, and the index points to the later one.
  d.tag_index[*tag] = d.vocabulary.size();
  d.vocabulary.push_back(CfbVocabularyTag{std::move(field), {}, at, *tag});
}

struct VocabularyAttributes {
  std::optional<std::string> name, alt, type;
};

// The values come back in the order of `kLocals`, so the moves below must follow that order.
Result<VocabularyAttributes> vocabulary_attributes(CfbDictionary& d, std::string_view raw) {
  static constexpr std::array<std::string_view, 3> kLocals = {"name", "alt", "type"};
  std::array<std::optional<std::string>, 3> values;
  TM_TRY(attributes_of(d, raw, kLocals, values));
  VocabularyAttributes a;
  a.name = std::move(values[0]);
  a.alt = std::move(values[1]);
  a.type = std::move(values[2]);
  return a;
}

Status read_vocabulary_content(CfbDictionary& d, std::string_view raw) {
  TM_ASSIGN_OR_RETURN(VocabularyAttributes attrs, vocabulary_attributes(d, raw));
  // The reader counts an element as open from its start event and has already dropped it when its
  // end event arrives. The closing tag of this element is therefore the end event after which the
  // depth is one less than `base`. The other section readers use the same test.
  const std::size_t base = d.reader.depth();
  std::string buffer;
  std::size_t collecting = 0;  // the depth of the description being collected, 0 when none
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    switch (e.kind) {
      case EventKind::Eof: return unclosed_error(d, "vocabulary-tag");
      case EventKind::Start:
        // Only a direct child starts collecting. Text of elements nested inside the description is
        // still gathered, since collecting lasts until the description itself closes. The space
        // keeps two descriptions apart: "a" and "b" give "a b".
        if (collecting == 0 && d.reader.depth() == base + 1 && e.local_name() == "description") {
          buffer += ' ';
          collecting = d.reader.depth();
        }
        break;
      case EventKind::End:
        if (collecting != 0 && d.reader.depth() + 1 == collecting) collecting = 0;
        if (d.reader.depth() + 1 == base) {
          // The buffer can hold nothing but separators, for instance from an empty description;
          // that counts as no description.
          std::string text = collapse_whitespace(buffer);
          std::optional<std::string> description;
          if (!text.empty()) description = std::move(text);
          read_vocabulary_tag(d, raw, std::move(description), std::move(attrs.name), std::move(attrs.alt),
                              std::move(attrs.type));
          return ok_status();
        }
        break;
      case EventKind::Text:
        if (collecting != 0) buffer += e.raw;
        break;
      case EventKind::CData:
        if (collecting != 0) buffer += lossy_utf8(e.raw);
        break;
      case EventKind::Reference:
        // References arrive as events of their own, separate from the text around them, and are
        // decoded here. One outside a description is passed over without being looked up.
        if (collecting != 0) {
          std::optional<std::string> decoded = xml::decode_reference(e.name);
          if (!decoded) return malformed_error(d, "unknown reference `&" + std::string(e.name) + ";`");
          buffer += *decoded;
        }
        break;
      case EventKind::Empty: break;
    }
  }
}

Status read_vocabulary(CfbDictionary& d) {
  const std::size_t base = d.reader.depth();
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, "vocabulary");
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) return ok_status();
    // Other elements are stepped over, not skipped as a whole, so a vocabulary-tag nested inside
    // one is still read.
    if (e.local_name() != "vocabulary-tag") continue;
    if (e.kind == EventKind::Empty) {
      TM_ASSIGN_OR_RETURN(VocabularyAttributes attrs, vocabulary_attributes(d, e.raw));
      read_vocabulary_tag(d, e.raw, std::nullopt, std::move(attrs.name), std::move(attrs.alt), std::move(attrs.type));
    } else if (e.kind == EventKind::Start) {
      TM_TRY(read_vocabulary_content(d, e.raw));
    }
  }
}

// ---- maps ----

// The entry a map belongs to and whether the exact pass found it. Labels and
// names change only in the final pass, after every map, so the indexes are
// extended by the entries read since the last map.
std::optional<std::pair<std::size_t, bool>> resolve_map(CfbDictionary& d, std::string_view name) {
  // `labelled_count` is the first entry not yet indexed, so each entry is indexed once however
  // many maps follow. The indexes store positions, which stay valid as the vocabulary grows.
  for (; d.labelled_count < d.vocabulary.size(); ++d.labelled_count) {
    const tessmar::Field& field = d.vocabulary[d.labelled_count].field;
    d.label_index[std::string(label_of(field))].push_back(d.labelled_count);
    d.loose_index[string::loose_name_key(field.name())].push_back(d.labelled_count);
  }
  // The last entry carrying the key, unless an entry of another tag carries it too.
  auto unique_last = [&](const std::vector<std::size_t>& positions) -> std::optional<std::size_t> {
    // A key exists only once a position has been pushed under it, so the list is not empty. Two
    // entries of tag 54 give the later one; entries of tags 54 and 20 give none.
    const std::size_t last = positions.back();
    for (std::size_t at : positions)
      if (d.vocabulary[at].tag != d.vocabulary[last].tag) return std::nullopt;
    return last;
  };
  const std::string_view wanted = trim(name);
  // A label shared by different tags does not end the search: the loose pass over field names
  // still gets its turn.
  if (auto exact = d.label_index.find(std::string(wanted)); exact != d.label_index.end()) {
    if (std::optional<std::size_t> at = unique_last(exact->second)) return std::make_pair(*at, true);
  }
  if (auto loose = d.loose_index.find(string::loose_name_key(wanted)); loose != d.loose_index.end()) {
    if (std::optional<std::size_t> at = unique_last(loose->second)) return std::make_pair(*at, false);
  }
  return std::nullopt;
}

// `exact` decides which side is the wire value. For a map found by label, key "BUY" and value "1"
// make code 1 named BUY. For one found loosely the sides are swapped, so key "1" and value "BUY"
// make that same code.
Status read_map_entry(CfbDictionary& d, std::string_view raw, bool exact, std::vector<FixCode>& codes) {
  static constexpr std::array<std::string_view, 2> kLocals = {"key", "value"};
  std::array<std::optional<std::string>, 2> values;
  TM_TRY(attributes_of(d, raw, kLocals, values));
  std::string key = values[0] ? std::move(*values[0]) : std::string();
  std::string value = values[1] ? std::move(*values[1]) : std::string();
  if (key.empty() || value.empty()) return ok_status();
  std::string& v = exact ? value : key;
  std::string& n = exact ? key : value;
  // The first entry for a value wins, including a value that an earlier code already answers
  // through an alias.
  for (const FixCode& code : codes)
    if (code_answers_value(code, v)) return ok_status();
  // A second value under a known name becomes an alias: after "1" named BUY, "B" named BUY is
  // added to code 1 instead of making a new code.
  for (FixCode& code : codes) {
    if (code.name == n) {
      code.aliases.push_back(std::move(v));
      return ok_status();
    }
  }
  codes.push_back(FixCode{std::move(v), std::move(n), std::nullopt, {}, std::nullopt});
  return ok_status();
}

Status read_map(CfbDictionary& d, std::string_view raw) {
  TM_ASSIGN_OR_RETURN(std::optional<std::string> name, attribute(d, raw, "name"));
  // A map without a name or without a match is still read to its end, so the reader is left behind
  // its closing tag and malformed entries are still reported.
  std::optional<std::pair<std::size_t, bool>> resolved;
  if (name) resolved = resolve_map(d, *name);
  const std::size_t base = d.reader.depth();
  std::vector<FixCode> codes;
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, "map");
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) break;
    if ((e.kind == EventKind::Start || e.kind == EventKind::Empty) && e.local_name() == "entry") {
      TM_TRY(read_map_entry(d, e.raw, resolved && resolved->second, codes));
      // Consumes the entry's content, so an entry nested inside it is not taken for another of
      // this map's.
      if (e.kind == EventKind::Start) TM_TRY(skip_element(d, "entry"));
    }
  }
  if (!resolved || codes.empty()) return ok_status();
  CfbVocabularyTag& entry = d.vocabulary[resolved->first];
  // Built before the vocabulary is touched: a refused map leaves the codes of an earlier map in
  // place. An accepted one replaces them entirely.
  Result<std::string> checked = codes::build_codeset(codes);
  if (!checked.ok()) {
    log_warning(context_error(d.reader.position(), "map " + quoted_excerpt(*name) + " on tag " + std::to_string(entry.tag),
                              checked.error()));
    return ok_status();
  }
  entry.codes = std::move(codes);
  entry.codeset_document = std::move(*checked);
  return ok_status();
}

Status read_maps(CfbDictionary& d) {
  const std::size_t base = d.reader.depth();
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, "maps");
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) return ok_status();
    if (e.kind == EventKind::Start && e.local_name() == "map") TM_TRY(read_map(d, e.raw));
  }
}

// ---- message types ----

void add_message_type_spelling(CfbDictionary& d, std::size_t record, std::string_view text) {
  // The first record to claim a loose key keeps it, and later claims are dropped without a
  // warning. Text equal to the record's own name is neither stored nor claimed.
  text = trim(text);
  if (text.empty() || text == d.message_types[record].name) return;
  std::string key = string::loose_name_key(text);
  if (d.message_type_spellings.contains(key)) return;
  d.message_types[record].aliases.emplace_back(text);
  d.message_type_spellings.emplace(std::move(key), record);
}

Status read_message_types(CfbDictionary& d, std::string_view section) {
  const std::size_t base = d.reader.depth();
  // The listing has `message-type` children and declares types. The two mapping sections have
  // `entry` children and only add spellings to types already declared.
  const bool listing = section == "message-types";
  const std::string_view child = listing ? "message-type" : "entry";
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, section);
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) return ok_status();
    if ((e.kind != EventKind::Start && e.kind != EventKind::Empty) || e.local_name() != child) continue;
    TM_ASSIGN_OR_RETURN(std::optional<std::string> value, attribute(d, e.raw, "value"));
    if (value && !trim(*value).empty()) {
      if (listing) {
        TM_ASSIGN_OR_RETURN(std::optional<std::string> description, attribute(d, e.raw, "description"));
        register_message_type(d, *value, description ? std::optional<std::string_view>(*description) : std::nullopt);
      } else {
        const std::string_view trimmed = trim(*value);
        // The first word is the code and the whole text is a spelling: "D NewOrderSingle" looks up
        // D and offers the full text as an alias, followed by the entry's key.
        auto found = d.message_type_index.find(std::string(first_word(trimmed)));
        if (found == d.message_type_index.end()) {
          log_warning(element_error(d.reader.position(), "a message type this file's listing declares",
                                    quoted_excerpt(trimmed), e.raw));
        } else {
          const std::size_t record = found->second;
          add_message_type_spelling(d, record, trimmed);
          TM_ASSIGN_OR_RETURN(std::optional<std::string> key, attribute(d, e.raw, "key"));
          if (key) add_message_type_spelling(d, record, *key);
        }
      }
    }
    if (e.kind == EventKind::Start) TM_TRY(skip_element(d, child));
  }
}

// ---- tag normalizations ----

std::optional<std::int32_t> dollar_reference(std::string_view text) {
  text = trim(text);
  // The shortest accepted form is a dollar sign and one digit: "$55" gives 55, while "$" alone
  // gives none.
  if (text.size() < 2 || text[0] != '$') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the value stays far below the 64-bit limit however long the
    // text is.
    if (value > 2147483647u) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

// Keeps a normalization only when it is a plain renaming: one expression of the form "$55", no
// condition, and a tag name that is not blank. Anything else is read to its end and leaves no
// trace.
Status read_tag_normalization(CfbDictionary& d, std::string_view raw) {
  TM_ASSIGN_OR_RETURN(std::optional<std::string> tag_name, attribute(d, raw, "tag-name"));
  const std::size_t base = d.reader.depth();
  bool conditional = false;
  int expressions = 0;
  std::optional<std::int32_t> referenced;
  // Depths of the open mapping-expression elements.
  std::vector<std::size_t> expression_parents;
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, "tag-normalization");
    if (e.kind == EventKind::End) {
      // The end event has already lowered the depth, so adding one gives the depth at which the
      // closing element was opened.
      if (!expression_parents.empty() && expression_parents.back() == d.reader.depth() + 1)
        expression_parents.pop_back();
      if (d.reader.depth() + 1 == base) break;
      continue;
    }
    if (e.kind != EventKind::Start && e.kind != EventKind::Empty) continue;
    const std::string_view local = e.local_name();
    if (local == "mapping-condition" && e.kind == EventKind::Start) conditional = true;
    // An empty element does not raise the reader's depth, so one is added to compare it with
    // elements that have content.
    const std::size_t own_depth = e.kind == EventKind::Start ? d.reader.depth() : d.reader.depth() + 1;
    if (local == "expression" && !expression_parents.empty() && expression_parents.back() + 1 == own_depth) {
      // Further expressions are only counted. A second one is enough for the check after the loop
      // to reject the normalization, so its value need not be read.
      if (++expressions == 1) {
        TM_ASSIGN_OR_RETURN(std::optional<std::string> value, attribute(d, e.raw, "value"));
        if (value) referenced = dollar_reference(*value);
      }
    }
    if (local == "mapping-expression" && e.kind == EventKind::Start) expression_parents.push_back(d.reader.depth());
  }
  if (expressions != 1 || !referenced || conditional || !tag_name) return ok_status();
  const std::string_view text = trim(*tag_name);
  if (text.empty()) return ok_status();
  // Held back until the whole document is read, because whether a spelling is free depends on the
  // final names of all fields.
  d.spellings.push_back(CfbSpelling{std::string(text), d.reader.position(), *referenced});
  return ok_status();
}

Status read_normalization_binding(CfbDictionary& d) {
  const std::size_t base = d.reader.depth();
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, "normalization-binding");
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) return ok_status();
    if (e.kind == EventKind::Start && e.local_name() == "tag-normalization") TM_TRY(read_tag_normalization(d, e.raw));
  }
}

// ---- the final pass ----

void rename_shared_names(CfbDictionary& d) {
  // Folded name digest -> the distinct tags carrying it.
  std::unordered_map<std::uint64_t, std::vector<std::int32_t>> carriers;
  // The digest of each tag number written as text, mapped to the tags it belongs to. It reveals a
  // field whose name reads as the number of a different tag.
  std::unordered_map<std::uint64_t, std::unordered_set<std::int32_t>> tag_texts;
  for (const CfbVocabularyTag& entry : d.vocabulary) {
    auto& tags = carriers[registry::folded_name_hash(entry.field.name(), registry::kNameSeed)];
    if (std::find(tags.begin(), tags.end(), entry.tag) == tags.end()) tags.push_back(entry.tag);
    tag_texts[registry::folded_name_hash(std::to_string(entry.tag), registry::kNameSeed)].insert(entry.tag);
  }
  for (CfbVocabularyTag& entry : d.vocabulary) {
    const std::uint64_t hash = registry::folded_name_hash(entry.field.name(), registry::kNameSeed);
    const std::vector<std::int32_t>& tags = carriers[hash];
    // Two reasons to rename: another tag carries the same folded name, or the name is another
    // tag's number, such as a field of tag 11 named "55" when tag 55 exists. Both tables were
    // filled before any renaming, so all carriers of a shared name are renamed, not just the later
    // ones.
    bool rename = tags.size() >= 2;
    if (auto texts = tag_texts.find(hash); texts != tag_texts.end())
      for (std::int32_t other : texts->second)
        if (other != entry.tag) rename = true;
    if (!rename) continue;
    // Copied as a string because `label_of` borrows from the display text and name that are about
    // to change.
    const std::string label(label_of(entry.field));
    const std::string number = std::to_string(entry.tag);
    if (label != number) {
      if (Status s = entry.field.set_display(label); !s.ok())
        log_warning(context_error(entry.position, "tag " + number + " spelling " + quoted_excerpt(label), s.error()));
    }
    // The number is the new name and the old label lives on as display text. If tags 11 and 37 are
    // both named "orderid", they become "11" and "37", each displayed as "orderid".
    entry.field.set_name(SmallString(number));
    // With exactly two carriers each field records the other's tag, so 11 lists 37 and 37 lists
    // 11. With three or more there is no single counterpart and no link is made.
    if (tags.size() == 2) {
      const std::int32_t other = tags[0] == entry.tag ? tags[1] : tags[0];
      const std::int32_t list[] = {other};
      if (Status s = field::set_tags(entry.field, list); !s.ok())
        log_warning(context_error(entry.position, "tag " + number + " beside tag " + std::to_string(other), s.error()));
    }
  }
}

void merge_message_types(CfbDictionary& d) {
  if (d.message_types.empty()) return;
  // Without a vocabulary entry for tag 35 there is nowhere to put the codes, and the message types
  // stay where they are.
  auto found = d.tag_index.find(35);
  if (found == d.tag_index.end()) return;
  CfbVocabularyTag& entry = d.vocabulary[found->second];
  // The entry is emptied here and filled again only when the combined set builds.
  std::vector<FixCode> merged = std::move(entry.codes);
  entry.codes.clear();
  entry.codeset_document.clear();
  // Limits the comparison to codes that came from a map. The records are not compared with each
  // other, as they are already unique by code.
  const std::size_t existing = merged.size();
  for (FixCode& record : d.message_types) {
    // Codes from a map take precedence: if the map already names value "D", the listed type D is
    // dropped, and its aliases and description go with it.
    bool dropped = false;
    for (std::size_t i = 0; i < existing && !dropped; ++i)
      dropped = merged[i].name == record.name || code_answers_value(merged[i], record.value);
    if (!dropped) merged.push_back(std::move(record));
  }
  d.message_types.clear();
  Result<std::string> checked = codes::build_codeset(merged);
  if (!checked.ok()) {
    log_warning(context_error(entry.position, "the message types tag 35 carries", checked.error()));
    return;
  }
  entry.codes = std::move(merged);
  entry.codeset_document = std::move(*checked);
}

void apply_spellings(CfbDictionary& d) {
  // Folded form -> the tag claiming it, or -1 when two tags do.
  std::unordered_map<std::uint64_t, std::int64_t> claims;
  // The first claim is kept, and a claim by a different tag turns it into -1 for good, so a
  // contested form is not given to either tag.
  auto claim = [&](std::string_view text, std::int32_t tag) {
    auto [at, added] = claims.emplace(registry::folded_name_hash(text, registry::kNameSeed), tag);
    if (!added && at->second != tag) at->second = -1;
  };
  // Names, labels and existing aliases claim their forms before any spelling is tried. This has to
  // come after the renaming, since the claims must reflect the final field names.
  for (const CfbVocabularyTag& entry : d.vocabulary) {
    claim(entry.field.name(), entry.tag);
    claim(label_of(entry.field), entry.tag);
    for (const std::string& name : registry::read_alias_names(entry.field)) claim(name, entry.tag);
  }
  for (const CfbSpelling& s : d.spellings) {
    auto index = d.tag_index.find(s.tag);
    if (index == d.tag_index.end() || s.text.find(',') != std::string::npos) continue;
    const std::uint64_t hash = registry::folded_name_hash(s.text, registry::kNameSeed);
    // Passes over a form held by another tag or contested by two. A form held by this same tag
    // goes on to the next check, which ignores only ASCII case.
    if (auto held = claims.find(hash); held != claims.end() && held->second != s.tag) continue;
    CfbVocabularyTag& entry = d.vocabulary[index->second];
    std::vector<std::string> names = registry::read_alias_names(entry.field);
    if (iequals_ascii(s.text, entry.field.name()) || iequals_ascii(s.text, label_of(entry.field)) ||
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return iequals_ascii(n, s.text); }))
      continue;
    // `set_names` is given the existing aliases together with the new one, not the new one alone.
    names.push_back(s.text);
    if (Status st = field::set_names(entry.field, names); !st.ok()) {
      log_warning(context_error(s.position, "tag " + std::to_string(s.tag) + " spelled " + quoted_excerpt(s.text),
                                st.error()));
      continue;
    }
    // Claimed at once, so when two tags want the same free form, the spelling that comes first in
    // the document gets it.
    claims[hash] = s.tag;
  }
  d.spellings.clear();
}

}  // namespace

// The reader and `source` start from the same bytes; `tail_of` relies on this when it cuts an
// excerpt from `source` at the reader's position.
CfbDictionary::CfbDictionary(std::string_view bytes, std::optional<std::string> dialect_name)
    : reader(bytes), source(bytes), dialect(std::move(dialect_name)) {}

// Turns each run of white space and control characters into one space and leaves none at either
// end: " a \t b " gives "a b". Bytes that do not decode are not separators and are copied
// unchanged.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  bool pending = false;
  std::size_t at = 0;
  while (at < text.size()) {
    auto d = unicode::decode_utf8(text.substr(at));
    const std::size_t length = d ? d->length : 1;
    const char32_t c = d ? d->code_point : 0xFFFD;
    const bool separator = unicode::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (separator) {
      // Only notes that a space is due. It is written when more text follows, so trailing
      // separators vanish, and the test for empty output removes leading ones.
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

std::string quoted_excerpt(std::string_view text) { return quoted_form_cut(text, kExcerptBytes); }

std::string plain_excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  // Cuts on a character boundary, so fewer than 64 bytes may remain before the ellipsis.
  return std::string(unicode::prefix_on_boundary(text, kExcerptBytes)) + "\u2026";
}

Error cfb_error(std::uint64_t position, std::string reason) { return err::Parse{"cfb", position, std::move(reason)}; }

Error element_error(std::uint64_t position, std::string_view what, std::string_view got, std::string_view raw_tag) {
  return cfb_error(position, text::display::expected_got(what, std::string(got) + " in " + element_excerpt(raw_tag)));
}

Error context_error(std::uint64_t position, std::string_view context, const Error& inner) {
  return cfb_error(position, std::string(context) + ": " + inner.display());
}

void log_warning(const Error& error) { TM_LOG(Warn, kLogTarget, error.display()); }

// An absent attribute is a successful empty optional; only one that cannot be read is an error.
Result<std::optional<std::string>> attribute(CfbDictionary& d, std::string_view raw_tag, std::string_view local) {
  auto value = xml::attribute(raw_tag, local);
  if (!value.ok()) return malformed_error(d, value.error().message);
  return std::move(*value);
}

Error malformed_error(const CfbDictionary& d, std::string_view message) {
  return cfb_error(d.reader.position(),
                   text::display::expected_got("a well-formed ZIdudi", plain_excerpt(message) + ", reading " + tail_of(d)));
}

Error unclosed_error(const CfbDictionary& d, std::string_view name) {
  return cfb_error(d.reader.position(), text::display::expected_got("a closed <" + std::string(name) + ">",
                                                                    "the end of the document, reading " + tail_of(d)));
}

// Turns the reader's own failure into a "cfb" error with position and excerpt, so callers need
// only pass it on.
Result<Event> next_event(CfbDictionary& d) {
  xml::PullResult got = d.reader.next();
  if (!got.ok()) return malformed_error(d, got.error());
  return *got;
}

// Call it right after the element's start event, while its depth is current. Because it goes by
// depth, nested elements of the same name do not end it early; `local` serves only the error text.
Status skip_element(CfbDictionary& d, std::string_view local) {
  const std::size_t base = d.reader.depth();
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) return unclosed_error(d, local);
    if (e.kind == EventKind::End && d.reader.depth() + 1 == base) return ok_status();
  }
}

// Returns the record for the first word of the text, creating it when the code is new. The text
// must not be blank, or the code would be empty. A repeated code keeps its first description and
// takes a later one only if it had none.
std::size_t register_message_type(CfbDictionary& d, std::string_view text,
                                  std::optional<std::string_view> description) {
  const std::string_view trimmed = trim(text);
  const std::string code(first_word(trimmed));
  std::optional<std::string> doc;
  if (description) {
    std::string collapsed = collapse_whitespace(*description);
    if (!collapsed.empty()) doc = std::move(collapsed);
  }
  std::size_t record;
  if (auto found = d.message_type_index.find(code); found != d.message_type_index.end()) {
    record = found->second;
    if (!d.message_types[record].doc) d.message_types[record].doc = std::move(doc);
  } else {
    record = d.message_types.size();
    d.message_types.push_back(FixCode{code, code, std::nullopt, {}, std::move(doc)});
    d.message_type_index.emplace(code, record);
  }
  add_message_type_spelling(d, record, trimmed);
  return record;
}

std::optional<std::int32_t> parse_decimal_tag(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Lets 2147483648 through because it is the magnitude of the smallest 32-bit number. The range
    // check after the sign is applied then accepts "-2147483648" and refuses "2147483648".
    if (value > 2147483648LL) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

Status read_dictionary(CfbDictionary& d) {
  for (;;) {
    TM_ASSIGN_OR_RETURN(Event e, next_event(d));
    if (e.kind == EventKind::Eof) {
      // The input ran out with elements still open; the error names the innermost one.
      if (d.reader.depth() > 0) return unclosed_error(d, xml::local_part(d.reader.innermost()));
      break;
    }
    if (e.kind != EventKind::Start) continue;
    const std::string_view local = e.local_name();
    // The wrapper is entered, not skipped, so its children reach this same dispatch as sections.
    if (local == "cplugin-configuration") continue;
    if (local == "vocabulary") {
      TM_TRY(read_vocabulary(d));
    } else if (local == "maps") {
      TM_TRY(read_maps(d));
    } else if (local == "message-types" || local == "inbound-message-type-mappings" ||
               local == "outbound-message-type-mappings") {
      TM_TRY(read_message_types(d, local));
    } else if (local == "normalization-binding") {
      TM_TRY(read_normalization_binding(d));
    } else if (local == "grammar-binding") {
      TM_TRY(read_grammar_binding(d, e.raw));
    } else {
      // Skipped as a whole, so a known section name inside an unknown element is not read as a
      // section.
      TM_TRY(skip_element(d, local));
    }
  }
  // Renaming comes before the spellings because `apply_spellings` checks them against the names
  // and display texts that the renaming leaves behind.
  rename_shared_names(d);
  merge_message_types(d);
  apply_spellings(d);
  return ok_status();
}

}  // namespace tessmar::fix::cfb
