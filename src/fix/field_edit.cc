/*
 * Reads, checks and writes the FIX properties kept as text in a field's metadata, such as tags,
 * names, branches and identifiers. Setters that check their input do so before writing, so a
 * refused value leaves the field as it was, and several take an empty input as a request to remove
 * the property. Some readers return an error on malformed text, while plain_names and
 * tag_and_counter treat it as absent. Identifier spellings pass through resolve_identifiers to
 * positions, set_identifiers stores those as member names, and read_identifiers turns that text
 * back into positions.
 */
#include "fix/field_edit.h"

#include <algorithm>
#include <string>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "expression/term.h"
#include "field/field.h"
#include "fix/catalog.h"
#include "fix/document.h"
#include "fix/msgcat.h"
#include "fix/field.h"
#include "fix/idmap.h"
#include "fix/registry.h"
#include "metadata/metadata.h"
#include "string/loose.h"
#include "text/display.h"

namespace tessmar::fix::field {
namespace {

// Built once on first use and then shared by the functions of this namespace.
const MetadataNamespace& fix_space() {
  static const MetadataNamespace space(KnownScheme::Fix);
  return space;
}

// Folds only A to Z, whatever the locale: 'Q' becomes 'q', while digits and the bytes of multibyte
// UTF-8 characters pass unchanged.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool plain_name(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative, fall below
    // 0x20 and be refused as a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || c == '"' || c == '\\';
  });
}

// Keeps three outcomes apart: no property gives an empty optional, a valid tag gives its number,
// and text that does not parse is an error rather than a missing tag.
Result<std::optional<std::uint32_t>> read_tag_property(const tessmar::Field& field, std::string_view property) {
  const std::optional<std::string_view> text = field.metadata().get_property(fix_space(), property);
  if (!text) return std::optional<std::uint32_t>();
  const std::optional<std::int32_t> tag = catalog::parse_tag(*text);
  if (!tag) return invalid_value_error(fix_space(), property, kTagExpectation, *text);
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*tag));
}

// The members of "FIX:names", a JSON array of plain strings; none for any other text.
std::vector<std::string_view> plain_aliases(std::string_view document) {
  // The views point into document, so they last only as long as its text. For ["a","b"], at starts
  // at 1, the closing quote is found at 3, the comma at 4 moves at to 5, and the second name ends
  // at 7, leaving at on the bracket at 8.
  std::vector<std::string_view> names;
  if (document.size() < 2 || document.front() != '[' || document.back() != ']') return {};
  std::size_t at = 1;
  while (at + 1 < document.size()) {
    if (document[at] != '"') return {};
    const std::size_t end = document.find('"', at + 1);
    // The second test guarantees a character after the closing quote, which the reads of
    // document[at] below depend on.
    if (end == std::string_view::npos || end + 1 >= document.size()) return {};
    const std::string_view name = document.substr(at + 1, end - at - 1);
    // Escapes are not decoded, and an escaped quote would already have cut the name short, so one
    // backslash gives up the whole array.
    if (name.find('\\') != std::string_view::npos) return {};
    names.push_back(name);
    at = end + 1;
    if (document[at] == ',') ++at;
    else if (at + 1 != document.size()) return {};
  }
  return names;
}

bool scalar_member(const tessmar::Field& member) { return !member.dtype().is_nested(); }

// Whether "FIX:tags", a compact JSON array of tags, holds the tag.
Result<bool> alternate_holds(const tessmar::Field& member, std::uint32_t tag) {
  const auto document = member.metadata().get_property(fix_space(), "tags");
  if (!document) return false;
  const auto refused = [&] { return invalid_value_error(fix_space(), "tags", "an array of tags", *document); };
  if (document->size() < 2 || document->front() != '[' || document->back() != ']') return refused();
  // Strips the brackets; an empty array leaves no items and so holds no tag.
  std::string_view items = document->substr(1, document->size() - 2);
  bool held = false;
  while (!items.empty()) {
    const std::size_t comma = items.find(',');
    const auto item = catalog::parse_tag(items.substr(0, comma));
    if (!item) return refused();
    // The scan goes on after a hit so that a malformed later element is still refused: [7,x] is an
    // error even when tag 7 is sought.
    held = held || static_cast<std::uint32_t>(*item) == tag;
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
    // A trailing comma leaves nothing to parse; without this test the loop would end and accept
    // [7,].
    if (items.empty()) return refused();
  }
  return held;
}

}  // namespace

// Resolves each comma-separated spelling to the index of the one direct member it names, by name,
// alias, tag or alternate tag. No property means no identifiers and gives an empty list. The
// result is sorted by position, so the order in the text is not kept.
Result<std::vector<std::size_t>> read_identifiers(const tessmar::Field& component) {
  std::vector<std::size_t> positions;
  const auto text = component.metadata().get_property(fix_space(), "identifiers");
  if (!text) return positions;
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text->find(',', start);
    // For "A,B" the first comma is at 1, so piece is "A" and start becomes 2; the next search
    // finds no comma and takes "B" to the end. "A," leaves an empty second piece, which is refused
    // as identifiers[1].
    const std::string_view piece = text->substr(start, comma == std::string_view::npos ? text->npos : comma - start);
    const auto refused = [&](std::string_view reason) {
      return invalid_value_error(fix_space(), "identifiers",
                                 std::string(reason) + " at " + std::string(component.name()) +
                                     ".fix:identifiers[" + std::to_string(index) + "]",
                                 piece);
    };
    if (piece.empty()) return refused("a nonempty member spelling without a comma");
    // Tested once a piece is known, so the error can quote the spelling and its index.
    if (component.dtype().tag() != DataTypeTag::Struct) {
      return refused("a Struct component declaring its own scalar members");
    }
    // Numeric text may also be a member's name, so names are tried first and the tag only adds
    // matches.
    const std::optional<std::int32_t> piece_tag = catalog::parse_tag(piece);
    std::optional<std::size_t> matched;
    const auto members = component.dtype().children();
    for (std::size_t position = 0; position < members.size(); ++position) {
      const tessmar::Field& member = members[position];
      bool matches = string::names_match_loosely(member.name(), piece);
      if (!matches) {
        if (const auto names = member.metadata().get_property(fix_space(), "names")) {
          for (std::string_view alias : plain_aliases(*names)) matches = matches || string::names_match_loosely(alias, piece);
        }
      }
      if (piece_tag) {
        // Read even when the name already matched, so a malformed FIX:tag on a member reached here
        // fails the whole call. Alternate tags are parsed only when nothing else matched.
        TM_ASSIGN_OR_RETURN(const auto tag, stated_tag(member));
        if (!matches && tag == static_cast<std::uint32_t>(*piece_tag)) matches = true;
        if (!matches) {
          TM_ASSIGN_OR_RETURN(matches, alternate_holds(member, static_cast<std::uint32_t>(*piece_tag)));
        }
      }
      if (!matches) continue;
      // The scan does not stop at the first match, so a spelling that fits two members is refused
      // instead of silently taking the earlier one.
      if (matched) return refused("one unambiguous direct scalar member");
      if (!scalar_member(member)) return refused("a direct scalar member, not a nested member");
      // The comma separates identifiers in the stored text, so set_identifiers could not write a
      // member name containing one as a single piece.
      if (member.name().empty() || member.name().find(',') != std::string_view::npos) {
        return refused("a canonical member name without an empty element or comma");
      }
      matched = position;
    }
    if (!matched) return check_identifier_member(component, index, piece);
    // Two spellings may lead to one member, for example its name and its tag, so duplicates are
    // found by position, not by text.
    if (std::find(positions.begin(), positions.end(), *matched) != positions.end()) {
      return refused("each identifier member exactly once");
    }
    positions.push_back(*matched);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
    ++index;
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

Result<std::optional<std::uint32_t>> stated_tag(const tessmar::Field& field) { return read_tag_property(field, "tag"); }

Result<std::optional<std::uint32_t>> stated_counter(const tessmar::Field& field) {
  return read_tag_property(field, "counter");
}

// Unlike stated_tag, this passes the number and the field's name through field_id and returns the
// resulting id. A field with no tag gives an empty result before that step.
Result<std::optional<std::uint32_t>> read_tag(const tessmar::Field& field) {
  TM_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> tag, stated_tag(field));
  if (!tag) return std::optional<std::uint32_t>();
  TM_ASSIGN_OR_RETURN(const std::uint32_t id, field_id(*tag, field.name()));
  return std::optional<std::uint32_t>(id);
}

// When the registry has a record, both numbers come from it, even if one is empty; the metadata is
// not used to fill the gap. Without a record, both are read from the field's own properties.
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> tag_and_counter(const FixRegistry& registry,
                                                                                      const tessmar::Field& field) {
  if (field.metadata().empty_map()) return {};
  if (const std::optional<FixTagRecord> record = registry.record_of(field)) return {record->tag, record->counter};
  // Malformed text counts as absent, since the return type has no room for an error; stated_tag
  // and stated_counter report it instead.
  auto parsed = [&](std::string_view property) -> std::optional<std::uint32_t> {
    const std::optional<std::string_view> text = field.metadata().get_property(fix_space(), property);
    if (!text) return std::nullopt;
    const std::optional<std::int32_t> tag = catalog::parse_tag(*text);
    if (!tag) return std::nullopt;
    return static_cast<std::uint32_t>(*tag);
  };
  return {parsed("tag"), parsed("counter")};
}

// Finds a column's tag by trying the registry record, the column's own FIX:tag, a name that is
// itself a tag, and last the registry's definition of that name. A column named 454 with no
// metadata gets 454 without a definition lookup.
Result<std::optional<std::uint32_t>> column_tag(const tessmar::Field& field, const FixRegistry& registry) {
  if (!field.metadata().empty_map()) {
    // An alias column has no tag, even if its name parses as one, so this test must come before
    // the other sources.
    if (field.metadata().get_by_key("FIX:alias")) return std::optional<std::uint32_t>();
    if (const std::optional<FixTagRecord> record = registry.record_of(field); record && record->tag) {
      return record->tag;
    }
    // A malformed own tag ends the search with an error instead of falling back to the name.
    TM_ASSIGN_OR_RETURN(const std::optional<std::uint32_t> own, stated_tag(field));
    if (own) return own;
  }
  if (const std::optional<std::int32_t> named = catalog::parse_tag(field.name())) {
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*named));
  }
  // The last resort; if field_tag cannot give the definition's tag, the result is no tag, not an
  // error.
  if (const tessmar::Field* definition = registry.definition_by_name(field.name())) {
    if (const std::optional<FixTagRecord> record = registry.record_of(*definition)) return record->tag;
    const auto tag = fix::field_tag(*definition);
    if (tag.ok()) return std::optional<std::uint32_t>(tag->first);
  }
  return std::optional<std::uint32_t>();
}

// Only tags 52 and 60 are checked; a column with another tag passes at once. A clock must be
// DateTime64, in nanoseconds and in UTC, so a millisecond column in UTC is refused.
Status check_clock_column(const tessmar::Field& column, std::uint32_t tag) {
  if (tag != 52 && tag != 60) return ok_status();
  const DataType& dtype = column.dtype();
  if (dtype.tag() != DataTypeTag::DateTime64 || dtype.unit() != TimeUnit::Nanosecond || !dtype.timezone().is_utc()) {
    // Built on the first mismatch and then reused, as the expected type never changes.
    static const std::string clock = DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc())->display();
    return Error(err::InvalidRecord{std::string(column.name()),
                                    text::display::expected_got("the datatype " + clock + " of a FIX clock", dtype)});
  }
  // A counted clock would read as a repeating group; a malformed counter
  // counts nothing, so it does not make the column a group.
  if (const std::optional<std::string_view> counter = column.metadata().get_property(fix_space(), "counter");
      counter && catalog::parse_tag(*counter)) {
    return Error(err::InvalidRecord{
        std::string(column.name()),
        text::display::expected_got("a FIX clock without a FIX:counter", "FIX:counter=" + std::string(*counter))});
  }
  return ok_status();
}

// A missing property is an empty result, while text that cannot be parsed is an error. The field
// is only read here; take_derivation also removes the property.
Result<std::optional<Term>> derivation(const tessmar::Field& field) {
  const std::optional<std::string_view> text = field.metadata().get_property(fix_space(), "derivation");
  if (!text) return std::optional<Term>();
  // `Term::parse` checks the depth and node budget of what it read.
  Result<Term> term = Term::parse(*text);
  if (!term.ok()) return derivation_error(term.error().display());
  return std::optional<Term>(std::move(term).value());
}

namespace {

// Takes 64 bits so that a number too large for a tag is refused before any narrowing. 1 and
// kMaxTag are accepted, 0 and kMaxTag + 1 are not.
Status set_tag_property(tessmar::Field& field, std::string_view property, std::int64_t tag) {
  if (tag < 1 || tag > catalog::kMaxTag) {
    return metadata_value_error(metadata::property_key(fix_space(), property),
                                text::display::expected_got(kTagExpectation, std::to_string(tag)));
  }
  TM_TRY(field.set_property(fix_space(), property, std::to_string(tag)));
  return ok_status();
}

// Expects a dialect that good_dialect has refused: anything not empty is reported as containing a
// comma.
Error dialect_error(std::string_view dialect) {
  if (dialect.empty()) return metadata_value_error("FIX:branches", "expected a non-empty dialect, got \"\"");
  return metadata_value_error("FIX:branches", "expected a dialect without ',', got " + quoted_form(dialect));
}

// The comma joins dialects in FIX:branches, so one inside a dialect would be read back as two, and
// an empty dialect would be dropped by split_branches.
bool good_dialect(std::string_view dialect) { return !dialect.empty() && dialect.find(',') == std::string_view::npos; }

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

// The membership rules: pieces lowercased, loosely deduplicated keeping the
// first spelling, sorted by their bytes, joined by commas.
std::string join_branches(std::vector<std::string> pieces) {
  // Input order decides which of two matching spellings survives, so the sort must wait until
  // duplicates are gone. The callers lowercase the pieces before passing them.
  std::vector<std::string> kept;
  for (std::string& piece : pieces) {
    const bool listed = std::any_of(kept.begin(), kept.end(),
                                    [&](const std::string& held) { return string::names_match_loosely(held, piece); });
    if (!listed) kept.push_back(std::move(piece));
  }
  std::stable_sort(kept.begin(), kept.end());
  std::string out;
  for (const std::string& piece : kept) {
    if (!out.empty()) out += ',';
    out += piece;
  }
  return out;
}

// Appends to pieces, so several texts can be gathered in one list. Empty parts are skipped: "a,,B"
// adds "a", passes over the gap and adds "b".
void split_branches(std::string_view text, std::vector<std::string>& pieces) {
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    if (!piece.empty()) pieces.push_back(lower_ascii(piece));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

Status set_tag(tessmar::Field& field, std::int64_t tag) { return set_tag_property(field, "tag", tag); }

Status set_counter(tessmar::Field& field, std::int64_t tag) { return set_tag_property(field, "counter", tag); }

// An empty list removes the property. Otherwise the checks all run before the write, so an error
// leaves the old tags in place.
Status set_tags(tessmar::Field& field, std::span<const std::int32_t> tags) {
  if (tags.empty()) {
    field.remove_property(fix_space(), "tags");
    return ok_status();
  }
  for (std::int32_t tag : tags) {
    if (tag < 1) {
      return metadata_value_error("FIX:tags", text::display::expected_got(kTagExpectation, std::to_string(tag)));
    }
  }
  // Compares each tag with those before it: for 5, 7, 5 the match comes at i = 2, j = 0, and the
  // error names 5. The work grows with the square of the count.
  for (std::size_t i = 1; i < tags.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (tags[j] == tags[i]) {
        return metadata_value_error("FIX:tags", "expected each tag once, got " + std::to_string(tags[i]) + " twice");
      }
    }
  }
  TM_TRY(field.set_tags_property(fix_space(), json_tag_array(tags)));
  return ok_status();
}

Status set_names(tessmar::Field& field, std::span<const std::string> names) {
  if (names.empty()) {
    field.remove_property(fix_space(), "names");
    return ok_status();
  }
  for (const std::string& name : names) {
    // plain_aliases gives up on a backslash and ends a name at the first quote, so names holding
    // either could not be read back.
    if (!plain_name(name)) {
      return metadata_value_error(
          "FIX:names", "expected a non-empty name without a quote, a backslash or a control character, got " +
                           quoted_form(name));
    }
  }
  if (const std::optional<std::string_view> twice = first_repeated_name(names)) {
    return metadata_value_error("FIX:names", "expected each name once, got " + quoted_form(*twice) + " twice");
  }
  // Plain names need no escapes: the check above refused every byte JSON would escape.
  TM_TRY(field.set_property(fix_space(), "names", json_string_array(names)));
  return ok_status();
}

// Stores the spellings joined by commas in the order given, so NA and - become "NA,-". There is no
// escaping, which is why a comma inside a spelling is refused.
Status set_nulls(tessmar::Field& field, std::span<const std::string> spellings) {
  if (spellings.empty()) {
    field.remove_property(fix_space(), "nulls");
    return ok_status();
  }
  std::string joined;
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const std::string& spelling = spellings[i];
    if (spelling.find(',') != std::string::npos) {
      return metadata_value_error("FIX:nulls", "expected a spelling without ',', got " + quoted_form(spelling));
    }
    // Each pass looks only at the first i + 1 spellings, so a comma or a repeat is reported in
    // list order, whichever is met first.
    if (first_repeated_name(spellings.first(i + 1)) == std::optional<std::string_view>(spellings[i])) {
      return metadata_value_error("FIX:nulls", "expected each spelling once, got " + quoted_form(spelling) + " twice");
    }
    if (i > 0) joined += ',';
    joined += spelling;
  }
  TM_TRY(field.set_property(fix_space(), "nulls", joined));
  return ok_status();
}

// Replaces the whole list. Dialects are lowercased, merged when they match loosely and sorted, so
// Beta and ALPHA are stored as "alpha,beta". One bad dialect refuses the call before the field is
// touched.
Status set_branches(tessmar::Field& field, std::span<const std::string> dialects) {
  std::vector<std::string> pieces;
  pieces.reserve(dialects.size());
  for (const std::string& dialect : dialects) {
    if (!good_dialect(dialect)) return dialect_error(dialect);
    pieces.push_back(lower_ascii(dialect));
  }
  const std::string joined = join_branches(std::move(pieces));
  // Only an empty input list leads here, since good_dialect has refused empty pieces.
  if (joined.empty()) {
    field.remove_property(fix_space(), "branches");
    return ok_status();
  }
  TM_TRY(field.set_property(fix_space(), "branches", joined));
  return ok_status();
}

// Returns owned copies, so the names stay valid after the metadata changes. Malformed text or an
// empty name gives no names at all rather than a partial list.
std::vector<std::string> plain_names(const tessmar::Field& field) {
  std::vector<std::string> names;
  const std::optional<std::string_view> stored = field.metadata().get_property(fix_space(), "names");
  if (!stored) return names;
  Result<std::string_view> body = document::scan_plain_string_array(*stored, "FIX:names", "names");
  if (!body.ok()) return names;
  std::size_t cursor = 0;
  while (const std::optional<std::string_view> name = document::next_plain_string(*body, cursor)) {
    if (name->empty()) return {};
    names.emplace_back(*name);
  }
  return names;
}

// Does for a caller's spellings what read_identifiers does for stored text, with the same rules on
// ambiguity, nesting and repeats. The sorted positions can go straight to set_identifiers.
Result<std::vector<std::size_t>> resolve_identifiers(const tessmar::Field& component,
                                                     std::span<const std::string> spellings) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    const std::string& spelling = spellings[i];
    const auto refuse = [&](std::string_view word) {
      return metadata_value_error("FIX:identifiers", "expected " + std::string(word) + " at " +
                                                         std::string(component.name()) + ".fix:identifiers[" +
                                                         std::to_string(i) + "], got " + quoted_form(spelling));
    };
    if (spelling.empty() || spelling.find(',') != std::string::npos) {
      return refuse("a nonempty member spelling without a comma");
    }
    if (component.dtype().tag() != DataTypeTag::Struct) {
      return refuse("a Struct component declaring its own scalar members");
    }
    const std::optional<std::int32_t> tag = catalog::parse_tag(spelling);
    const std::span<const tessmar::Field> members = component.dtype().children();
    std::optional<std::size_t> found;
    for (std::size_t m = 0; m < members.size(); ++m) {
      const tessmar::Field& member = members[m];
      bool matches = string::names_match_loosely(member.name(), spelling);
      for (const std::string& name : plain_names(member)) matches = matches || string::names_match_loosely(name, spelling);
      if (tag) {
        // When the spelling is a tag, both reads happen for each member reached, so malformed tag
        // metadata fails the call even on a member that does not match.
        TM_ASSIGN_OR_RETURN(std::optional<std::uint32_t> own, stated_tag(member));
        TM_ASSIGN_OR_RETURN(std::vector<std::int32_t> alternates, document::read_tags(member));
        // Comparing optionals means a member without a tag never equals the wanted one.
        matches = matches || own == std::optional<std::uint32_t>(static_cast<std::uint32_t>(*tag)) ||
                  std::find(alternates.begin(), alternates.end(), *tag) != alternates.end();
      }
      if (!matches) continue;
      if (found) return refuse("one unambiguous direct scalar member");
      if (member.dtype().is_nested()) return refuse("a direct scalar member, not a nested member");
      if (member.name().empty() || member.name().find(',') != std::string_view::npos) {
        return refuse("a canonical member name without an empty element or comma");
      }
      found = m;
    }
    if (!found) return refuse("an existing direct scalar member");
    if (std::find(positions.begin(), positions.end(), *found) != positions.end()) {
      return refuse("each identifier member exactly once");
    }
    positions.push_back(*found);
  }
  std::sort(positions.begin(), positions.end());
  return positions;
}

// An empty name removes the codeset; any other must pass check_definition_name before it is
// stored.
Status set_codeset(tessmar::Field& field, std::string_view name) {
  if (name.empty()) {
    field.remove_property(fix_space(), "codeset");
    return ok_status();
  }
  TM_TRY(catalog::check_definition_name(name));
  TM_TRY(field.set_property(fix_space(), "codeset", name));
  return ok_status();
}

// Has no clearing form: an empty code must pass is_msgcat like any other.
Status set_msgcat(tessmar::Field& field, std::string_view code) {
  if (!msg::is_msgcat(code)) {
    return metadata_value_error("FIX:msgcat", "expected one fixed FIX message category, got " + quoted_form(code));
  }
  TM_TRY(field.set_property(fix_space(), "msgcat", code));
  return ok_status();
}

// Accepts ASCII letters, digits and three marks, so FIX-4.4 passes and a name with a space or
// slash does not. "." and ".." consist of allowed characters and so need their own refusal.
Status check_catalog_name(std::string_view key, std::string_view name) {
  const bool allowed = !name.empty() && name != "." && name != ".." &&
                       std::all_of(name.begin(), name.end(), [](char c) {
                         return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '_' || c == '-' || c == '.';
                       });
  if (!allowed) {
    return metadata_value_error(
        metadata::property_key(fix_space(), key),
        "expected a nonempty catalog name of ASCII letters, digits, underscore, hyphen or dot, got " +
            quoted_form(name));
  }
  return ok_status();
}

// Case is not kept: Foo-1 is checked as given and stored as foo-1.
Status set_catalog_name(tessmar::Field& field, std::string_view key, std::string_view name) {
  TM_TRY(check_catalog_name(key, name));
  TM_TRY(field.set_property(fix_space(), key, lower_ascii(name)));
  return ok_status();
}

Status set_transient(tessmar::Field& field, bool transient) {
  if (transient) {
    field.remove_property(fix_space(), "transient");
    return ok_status();
  }
  TM_TRY(field.set_property(fix_space(), "transient", "false"));
  return ok_status();
}

// Stores member names, not numbers: positions 0 and 2 of members A, B and C give "A,C".
// read_identifiers later finds the positions again by matching those names.
Status set_identifiers(tessmar::Field& field, std::span<const std::size_t> positions) {
  if (positions.empty()) {
    field.remove_property(fix_space(), "identifiers");
    return ok_status();
  }
  const bool members = field.dtype().tag() == DataTypeTag::Struct;
  // Zero for a type other than Struct, so the range test below refuses every position before
  // children() is indexed.
  const std::size_t count = members ? field.dtype().children().size() : 0;
  std::string text;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // Callers resolve spellings to positions first: a stray one is their defect.
    if (positions[i] >= count) return check_identifier_member(field, i, std::to_string(positions[i]));
    if (i > 0) text += ',';
    text += field.dtype().children()[positions[i]].name();
  }
  TM_TRY(field.set_property(fix_space(), "identifiers", text));
  return ok_status();
}

Status add_branch(tessmar::Field& field, std::string_view dialect) {
  if (!good_dialect(dialect)) return dialect_error(dialect);
  TM_TRY(field.set_property(fix_space(), "branches", lower_ascii(dialect)));
  return ok_status();
}

// Keeps the dialects already stored and adds one. A loosely matching entry ends the call at once
// and leaves the stored text as it is.
Status union_branch(tessmar::Field& field, std::string_view dialect) {
  if (cfb::has_branch(field, dialect)) return ok_status();
  if (!good_dialect(dialect)) return dialect_error(dialect);
  std::vector<std::string> pieces;
  if (const std::optional<std::string_view> stored = field.metadata().get_property(fix_space(), "branches")) {
    split_branches(*stored, pieces);
  }
  pieces.push_back(lower_ascii(dialect));
  const std::string joined = join_branches(std::move(pieces));
  if (joined.empty()) {
    field.remove_property(fix_space(), "branches");
    return ok_status();
  }
  TM_TRY(field.set_property(fix_space(), "branches", joined));
  return ok_status();
}

// Works on two texts without a field. "b,a" and "C" give "a,b,c"; where spellings match loosely,
// the one from first is kept.
std::string union_branches(std::string_view first, std::string_view second) {
  std::vector<std::string> pieces;
  split_branches(first, pieces);
  split_branches(second, pieces);
  return join_branches(std::move(pieces));
}

// column_tag looks for this key, so a column given an alias no longer resolves to a tag.
Status set_alias(tessmar::Field& field, std::string_view name) {
  TM_TRY(field.set_metadata_value("FIX:alias", name));
  return ok_status();
}

// The property is removed before its text is parsed, so it is gone from the field even when
// parsing returns an error. The removed text is held as an owned string, which the parser then
// reads.
Result<std::optional<Term>> take_derivation(tessmar::Field& field) {
  const std::optional<std::string> removed = field.remove_property(fix_space(), "derivation");
  if (!removed) return std::optional<Term>();
  Result<Term> term = Term::parse(*removed);
  if (!term.ok()) return derivation_error(term.error().display());
  return std::optional<Term>(std::move(term).value());
}

// Matches exactly, case included: ISIN gives 12, while isin or an unlisted source falls through to
// 32.
std::size_t identifier_width(std::string_view source) {
  static constexpr std::pair<std::string_view, std::size_t> kWidths[] = {
      {"ISIN", 12}, {"FIGI", 12}, {"CUSIP", 9}, {"VALOR", 9}, {"SEDOL", 7}, {"WKN", 6}, {"ISOCCY", 3}, {"ISOCTRY", 2},
  };
  for (const auto& [name, width] : kWidths) {
    if (name == source) return width;
  }
  return 32;
}

// Takes the field by value and returns the edited one, so a caller's own copy changes only if the
// result is assigned back. Empty text removes the description.
Result<tessmar::Field> with_description(tessmar::Field definition, std::string_view text) {
  if (text.empty()) {
    definition.remove_description();
    return definition;
  }
  TM_TRY(definition.set_description(text));
  return definition;
}

}  // namespace tessmar::fix::field

namespace tessmar::fix::msgtype {

Status set_msgtype(tessmar::Field& field, std::string_view code) {
  // Over UTF-8 bytes: below U+0020 and U+007F are single bytes, U+0080 to
  // U+009F are 0xC2 followed by 0x80 to 0x9F.
  bool printable = !code.empty();
  // Stops after the first refused character. The bytes 0xC2 0x85 are refused as a pair, while 0xC2
  // 0xA0 passes because 0xA0 lies above the range.
  for (std::size_t i = 0; i < code.size() && printable; ++i) {
    const auto byte = static_cast<unsigned char>(code[i]);
    if (byte < 0x20 || byte == 0x7F) printable = false;
    if (byte == 0xC2 && i + 1 < code.size()) {
      const auto next = static_cast<unsigned char>(code[i + 1]);
      if (next >= 0x80 && next <= 0x9F) printable = false;
    }
  }
  if (!printable) {
    return field::metadata_value_error("FIX:msgtype", "expected nonempty message-code text without control characters");
  }
  static const MetadataNamespace kFix(KnownScheme::Fix);
  TM_TRY(field.set_property(kFix, "msgtype", code));
  return ok_status();
}

}  // namespace tessmar::fix::msgtype

namespace tessmar::fix::cfb {

// Walks the stored list in place. For "alpha,beta" and the dialect beta, the first piece fails,
// the text shrinks to "beta" and that piece matches. A field without the property has no branch.
bool has_branch(const tessmar::Field& field, std::string_view dialect) {
  static const MetadataNamespace kFix(KnownScheme::Fix);
  const std::optional<std::string_view> stored = field.metadata().get_property(kFix, "branches");
  if (!stored) return false;
  std::string_view text = *stored;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    // Empty pieces are skipped, so a stray comma cannot count as a match.
    if (!piece.empty() && string::names_match_loosely(piece, dialect)) return true;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace tessmar::fix::cfb
