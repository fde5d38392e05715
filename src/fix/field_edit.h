// Writing and reading the FIX declarations of a definition: every "FIX:" key
// of a field's metadata with its writer, its check and its refusal. Each
// writer checks its whole input before it writes: a refusal leaves the field
// as it was, and an empty list removes its key.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace tessmar {
class Field;
class Term;
}  // namespace tessmar

namespace tessmar::fix {
class FixRegistry;
}

namespace tessmar::fix::field {

/// The expectation every refused tag text names.
inline constexpr std::string_view kTagExpectation = "a FIX tag, a decimal integer from 1 to 2147483647";

// ---- readers ----

/// The tag "FIX:tag" states, none when absent; a text that is no tag is the
/// invalid-metadata-value error of the key.
Result<std::optional<std::uint32_t>> stated_tag(const tessmar::Field& field);

/// The same for "FIX:counter".
Result<std::optional<std::uint32_t>> stated_counter(const tessmar::Field& field);

/// The field's identifier: its "FIX:tag" combined with its name by
/// `fix::field_id`; none when the field states no tag, the tag's
/// invalid-value error when the text is no tag.
Result<std::optional<std::uint32_t>> read_tag(const tessmar::Field& field);

/// A field's tag and counter tag; never fails. An empty metadata map answers
/// none and none at once; a definition the registry holds answers its
/// precomputed record; otherwise each key is parsed, a malformed text
/// reading as absent.
std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>> tag_and_counter(const FixRegistry& registry,
                                                                                      const tessmar::Field& field);

/// The tag a column or group field stands for: none for a field carrying
/// "FIX:alias"; else the registry's record, else its own "FIX:tag" (a
/// malformed one fails); else its name read as a tag; else the tag of the
/// definition its name reaches; else none.
Result<std::optional<std::uint32_t>> column_tag(const tessmar::Field& field, const FixRegistry& registry);

/// A column tagged 52 or 60 must be datetime64 with nanoseconds and UTC and
/// must not state a valid "FIX:counter"; else the invalid-record error at the
/// column's name. Every other tag passes.
Status check_clock_column(const tessmar::Field& column, std::uint32_t tag);

/// The positions, ascending, of the direct scalar members "FIX:identifiers"
/// names (each piece a member's name, alias, tag or alternate tag); empty when
/// the property is absent. Reads only.
Result<std::vector<std::size_t>> read_identifiers(const tessmar::Field& component);

/// The expression "FIX:derivation" states, parsed and within budget; none
/// when absent; a refusal is `derivation_error` with the failure's text.
Result<std::optional<Term>> derivation(const tessmar::Field& field);

// ---- writers ----

/// Writes a tag from 1 to 2147483647 as plain decimal into "FIX:tag"; any
/// other number is refused, named unquoted.
Status set_tag(tessmar::Field& field, std::int64_t tag);

/// The same for "FIX:counter".
Status set_counter(tessmar::Field& field, std::int64_t tag);

/// Writes "FIX:tags" as a compact JSON array; an empty list removes the key.
/// The first tag out of range is refused first, then the first repeated one
/// ("expected each tag once, got {} twice").
Status set_tags(tessmar::Field& field, std::span<const std::int32_t> tags);

/// Writes "FIX:names" as a compact JSON array of strings; an empty list
/// removes the key. Every name is non-empty without a quote, a backslash or a
/// control character, then appears once (ASCII case ignored).
Status set_names(tessmar::Field& field, std::span<const std::string> names);

/// Writes "FIX:nulls", the spellings joined by commas in the given order; an
/// empty list removes the key. A spelling holding a comma, then one equal to
/// an earlier one (ASCII case ignored), is refused.
Status set_nulls(tessmar::Field& field, std::span<const std::string> spellings);

/// Writes "FIX:branches": each dialect non-empty and without a comma (else
/// refused), lowercased, loosely deduplicated and sorted by its bytes; an
/// empty list removes the key.
Status set_branches(tessmar::Field& field, std::span<const std::string> dialects);

/// The positions, ascending, of the direct scalar members of a Struct
/// component the spellings name (a member's name or alternate name, loosely;
/// a tag spelling also its "FIX:tag" or "FIX:tags"): each spelling one
/// member, each member once; else the invalid-value error of
/// "FIX:identifiers" naming the position and the spelling.
Result<std::vector<std::size_t>> resolve_identifiers(const tessmar::Field& component,
                                                     std::span<const std::string> spellings);

/// The alternate names "FIX:names" holds as a plain compact JSON array; empty
/// when absent or when the text is of any other shape.
std::vector<std::string> plain_names(const tessmar::Field& field);

/// Stores a code-set name under "FIX:codeset" unchanged once it passes the
/// definition-name check (whose error is answered as it is); an empty name
/// removes the key.
Status set_codeset(tessmar::Field& field, std::string_view name);

/// Stores one of the 22 fixed message-category codes (exact spelling) under
/// "FIX:msgcat".
Status set_msgcat(tessmar::Field& field, std::string_view code);

/// Accepts a name a reference under the FIX property `key` can be stored
/// with: non-empty, only ASCII letters, digits, "_", "-" or ".", and neither
/// "." nor ".."; else the invalid-value error of that key.
Status check_catalog_name(std::string_view key, std::string_view name);

/// Stores a catalog name in ASCII lower case under the FIX property `key`
/// ("group", "component", "field"): non-empty, only ASCII letters, digits,
/// "_", "-" or ".", and neither "." nor "..".
Status set_catalog_name(tessmar::Field& field, std::string_view key, std::string_view name);

/// True removes "FIX:transient" (absence means transient); false stores "false".
Status set_transient(tessmar::Field& field, bool transient);

/// Joins the names of a Struct's direct children at the positions, in the
/// order given, into "FIX:identifiers"; an empty list removes the key. A
/// position outside the children is refused as a defect of the caller.
Status set_identifiers(tessmar::Field& field, std::span<const std::size_t> positions);

/// Stamps one dictionary: "FIX:branches" becomes the dialect in ASCII lower
/// case, whatever it held. An empty dialect or one holding a comma is refused.
Status add_branch(tessmar::Field& field, std::string_view dialect);

/// Adds one dictionary to "FIX:branches": nothing changes when a listed name
/// matches it loosely; otherwise the names, lowercased, loosely deduplicated
/// (the first spelling kept) and sorted by their bytes, joined by commas.
Status union_branch(tessmar::Field& field, std::string_view dialect);

/// The union of two "FIX:branches" texts by the same rules; empty when both
/// list nothing.
std::string union_branches(std::string_view first, std::string_view second);

/// Writes the literal key "FIX:alias": the field stands for the named one.
Status set_alias(tessmar::Field& field, std::string_view name);

/// Removes "FIX:derivation" and answers the expression it held (none when
/// none was stored); a text that does not parse is `derivation_error`, and
/// the removal stands.
Result<std::optional<Term>> take_derivation(tessmar::Field& field);

// ---- small helpers ----

/// The width of an instrument identifier by its source's name ("ISIN" 12,
/// "FIGI" 12, "CUSIP" 9, "VALOR" 9, "SEDOL" 7, "WKN" 6, "ISOCCY" 3,
/// "ISOCTRY" 2, compared exactly); 32 for any other.
std::size_t identifier_width(std::string_view source);

/// The definition with its description replaced (an empty text removes it);
/// a text the description rule refuses is the answer.
Result<tessmar::Field> with_description(tessmar::Field definition, std::string_view text);

}  // namespace tessmar::fix::field

namespace tessmar::fix::msgtype {

/// Stores a message code under "FIX:msgtype": non-empty, no character below
/// U+0020 nor from U+007F to U+009F; else the invalid-value error of
/// "FIX:msgtype".
Status set_msgtype(tessmar::Field& field, std::string_view code);

}  // namespace tessmar::fix::msgtype

namespace tessmar::fix::cfb {

/// Whether "FIX:branches" lists a dictionary matching the dialect loosely
/// (ASCII case, spaces, hyphens and underscores ignored); false when absent.
bool has_branch(const tessmar::Field& field, std::string_view dialect);

}  // namespace tessmar::fix::cfb
