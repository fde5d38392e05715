// The walks the FIX capture decoder makes over a captured line's entries:
// the entries whose values are not null spellings, as ranges of the line or
// as key texts with a loose-name hash. With the small text helpers they use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/bytes.h"

namespace tessmar::fix::codec {

/// One entry of a captured line as the capture decoder holds it: its key and
/// value ranges and whether the key was written with a leading '#' (the key
/// range excludes it).
struct CapturedEntry {
  text::TextRange key;
  text::TextRange value;
  bool hash_mark = false;
};
using CapturedEntries = std::vector<CapturedEntry>;

/// The first '[' and the next ']' after it, when the text between is a
/// decimal number (an optional '+', then digits, fitting 64 bits): the
/// offset of the '[' and the number.
std::optional<std::pair<std::size_t, std::uint64_t>> bracketed_span(std::string_view text);

}  // namespace tessmar::fix::codec

namespace tessmar::mime_type::line {

/// The text without leading and trailing tab, line feed, form feed, carriage
/// return and space.
std::string_view trim_ascii_whitespace(std::string_view text);

}  // namespace tessmar::mime_type::line

namespace tessmar::text {

/// FNV-1a over the bytes with ' ', '-' and '_' skipped and A-Z folded to
/// a-z: "Msg Type", "msg_type" and "MSG-TYPE" hash alike.
std::uint64_t loose_name_hash(std::string_view name);

/// The hash a key is looked up by: of its part before a "[n]" index, else of
/// the whole key ("PartyID[2]" as "PartyID", "PartyID[x]" whole).
std::uint64_t entry_name_hash(std::string_view key);

struct EntryRanges {
  TextRange key;
  TextRange value;
};

/// The entries whose value, trimmed of ASCII white space, is none of the
/// null spellings (ASCII case folded); a marked key widened over its '#'
/// when the byte before it is in the page.
[[nodiscard]] Result<std::vector<EntryRanges>> entry_ranges(const fix::codec::CapturedEntries& entries,
                                                            std::span<const std::string> null_spellings);

struct NamedEntry {
  std::string_view key;
  std::uint64_t name_hash = 0;
  std::string_view value;
};

/// The same entries less the marked ones, each as its key text, the key's
/// `entry_name_hash` and its value bytes.
std::vector<NamedEntry> named_entries(const fix::codec::CapturedEntries& entries,
                                      std::span<const std::string> null_spellings);

}  // namespace tessmar::text
