/*
 * Expands pairs whose key carries an index, such as A[0], and whose value itself holds key=value
 * text, into flat pairs with paths such as A[0].x. expand_pairs first settles marked keys and
 * drops some pairs, then sniffs the message type on those that stay, and only then cuts the nested
 * values. split_nested_value makes the sub-pairs, flatten_occurrence walks them recursively, and
 * occurrence_extent tells it how many following sub-pairs an inner occurrence takes. Group members
 * from the registry guide the cutting and the extent, unless empty segments, kept as placeholders,
 * mark the ends.
 */
#include "fix/ulbridge/expand.h"

#include <algorithm>
#include <array>

#include "fix/catalog.h"
#include "fix/registry.h"
#include "string/loose.h"
#include "unicode/unicode.h"

namespace tessmar::fix::codec {

namespace {

// The order matters: split_nested_value cuts on the first entry found anywhere in the value and
// ignores the rest, so a later separator stays inside the segments as plain text.
constexpr std::array<std::string_view, 4> kNestedSeparators = {"\x04\x03", "\x01", "\xE2\x80\xA2\xE2\x80\xA2",
                                                               "\xE2\x96\xAF\xE2\x96\xAF"};

bool nested_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
char fold_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool passed_over(char c) { return c == ' ' || c == '-' || c == '_'; }

bool holds_equals(const text::TextRange& value) { return value.bytes().find('=') != std::string_view::npos; }

// The range trimmed of ASCII white space, inside the same page.
text::TextRange trimmed_subrange(const text::TextRange& whole, std::size_t start, std::size_t end) {
  const std::string_view bytes = whole.bytes();
  while (start < end && nested_blank(bytes[start])) ++start;
  while (end > start && nested_blank(bytes[end - 1])) --end;
  auto part = whole.subrange(start, end);
  // A failed subrange becomes an empty range. split_nested_value skips a sub-pair with an empty
  // key but keeps one with an empty value.
  return part.ok() ? std::move(part).value() : text::TextRange();
}

// Gives nullopt when the metadata key is absent. Two empty optionals compare equal, so callers
// check that their own tag is set before comparing; otherwise members without a tag would match
// keys without one.
std::optional<std::int32_t> metadata_tag(const tessmar::Field& field, std::string_view key) {
  const auto stated = field.metadata().get_by_key(key);
  if (!stated) return std::nullopt;
  return catalog::parse_tag(*stated);
}

// member_at compares byte by byte and folds only A to Z, so member_segments leaves out names with
// bytes of 0x80 and above.
bool plain_ascii(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// How many name bytes a member name matches at `at`, and where its '=' is.
std::optional<std::pair<std::size_t, std::size_t>> member_at(std::string_view value, std::size_t at,
                                                             std::string_view name) {
  // Counts only the name characters that had to match; spaces, hyphens and underscores are passed
  // over on both sides. With the name PartyID, the text "party_id =" gives 7 matched and the
  // position of '='.
  std::size_t matched = 0;
  std::size_t pos = at;
  for (const char c : name) {
    if (passed_over(c)) continue;
    if (pos >= value.size() || fold_lower(value[pos]) != fold_lower(c)) return std::nullopt;
    ++pos;
    ++matched;
    while (pos < value.size() && passed_over(value[pos])) ++pos;
  }
  // A name made only of passed-over characters matches nothing and must not count as a hit.
  if (matched == 0 || pos >= value.size() || value[pos] != '=') return std::nullopt;
  return std::pair{matched, pos};
}

// The segments [start, end) of a value without a nested separator, cut
// before each member name followed by '='.
std::vector<std::pair<std::size_t, std::size_t>> member_segments(std::string_view value,
                                                                 std::span<const tessmar::Field> members) {
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  // The value must contain '='. Scanning starts after the first one, so the text before it stays
  // the first key even if it names no member. With members PartyID and PartyRole, "PartyID=AB
  // PartyRole=1" is cut at 11, giving [0, 11) and [11, 22); the space left at 10 is trimmed later.
  const std::size_t first_equals = value.find('=');
  std::size_t open = 0;
  std::size_t at = first_equals + 1;
  while (at < value.size()) {
    std::size_t best = 0;
    std::size_t best_equals = 0;
    for (const tessmar::Field& member : members) {
      const std::string_view name = member.name();
      if (!plain_ascii(name)) continue;
      // Several members can match at one position; the longest wins, and on a tie the later one.
      if (const auto match = member_at(value, at, name); match && match->first >= best) {
        best = match->first;
        best_equals = match->second;
      }
    }
    if (best == 0) {
      ++at;
      continue;
    }
    segments.emplace_back(open, at);
    open = at;
    at = best_equals + 1;
  }
  segments.emplace_back(open, value.size());
  return segments;
}

// Builds "base[index]", or "prefix.base[index]" under an outer occurrence. The 24 spare bytes
// cover the dot, both brackets and the 20 digits of the largest index.
std::string occurrence_path(std::string_view prefix, std::string_view base, std::uint64_t index) {
  std::string path;
  path.reserve(prefix.size() + base.size() + 24);
  if (!prefix.empty()) {
    path.append(prefix);
    path.push_back('.');
  }
  path.append(base);
  path.push_back('[');
  path.append(std::to_string(index));
  path.push_back(']');
  return path;
}

// Whether a sub-pair's key names one of the members: by name, or by tag.
bool names_member(std::span<const tessmar::Field> members, std::string_view raw_key) {
  if (!unicode::is_valid_utf8(raw_key)) return false;
  const std::string_view key = unicode::trim_white_space(raw_key);
  const auto tag = catalog::parse_tag(key);
  for (const tessmar::Field& member : members) {
    if (string::names_match_loosely(member.name(), key)) return true;
    if (tag && metadata_tag(member, "FIX:tag") == tag) return true;
  }
  return false;
}

}  // namespace

// Gives the fields of one group entry: the struct inside a series, or the struct under "value" in
// a map. Without a registry, a definition or such a struct the span is empty. The span owns
// nothing, so the definition must outlive it.
std::span<const tessmar::Field> group_members(const FixCodec& codec, std::string_view base) {
  if (!codec.registry) return {};
  const tessmar::Field* definition = codec.registry->resolve_wire_key(base);
  if (definition == nullptr) return {};
  const DataType& type = definition->dtype();
  switch (type.tag()) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::SerieView:
    case DataTypeTag::LargeSerieView: {
      const DataType& item = type.item().dtype();
      return item.tag() == DataTypeTag::Struct ? item.children() : std::span<const tessmar::Field>();
    }
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: {
      const DataType& entries = type.entries().dtype();
      for (const tessmar::Field& child : entries.children()) {
        if (child.name() == "value" && child.dtype().tag() == DataTypeTag::Struct) return child.dtype().children();
      }
      return {};
    }
    default:
      return {};
  }
}

// Cuts by separator if one occurs, else before member names, else not at all. An empty segment
// becomes a placeholder, while one without '=' is dropped, even if it holds only blanks. For
// example, a=1, two \x01 separators and b=2 give a pair, a placeholder and a pair.
std::vector<SubPair> split_nested_value(const text::TextRange& value, std::span<const tessmar::Field> members) {
  const std::string_view bytes = value.bytes();
  std::vector<std::pair<std::size_t, std::size_t>> segments;
  bool cut = false;
  for (const std::string_view separator : kNestedSeparators) {
    if (bytes.find(separator) == std::string_view::npos) continue;
    std::size_t start = 0;
    for (;;) {
      const std::size_t found = bytes.find(separator, start);
      if (found == std::string_view::npos) break;
      segments.emplace_back(start, found);
      start = found + separator.size();
    }
    segments.emplace_back(start, bytes.size());
    cut = true;
    break;
  }
  if (!cut) {
    if (bytes.find('=') != std::string_view::npos && !members.empty()) {
      segments = member_segments(bytes, members);
    } else {
      segments.emplace_back(0, bytes.size());
    }
  }
  std::vector<SubPair> out;
  out.reserve(segments.size());
  for (const auto& [start, end] : segments) {
    if (start == end) {
      out.push_back(SubPair{true, {}, {}});
      continue;
    }
    const std::size_t equals = bytes.find('=', start);
    // The search runs to the end of the whole value, so an '=' at or past the segment's end
    // belongs to a later segment.
    if (equals == std::string_view::npos || equals >= end) continue;
    text::TextRange key = trimmed_subrange(value, start, equals);
    if (key.empty()) continue;
    out.push_back(SubPair{false, std::move(key), trimmed_subrange(value, equals + 1, end)});
  }
  return out;
}

// Besides the name, a key matches through its definition's counter tag, which may equal a member's
// own tag or its counter. This covers groups that a member stands for by its counter.
bool is_member_key(const FixCodec& codec, std::span<const tessmar::Field> members, std::string_view key) {
  if (!codec.registry) return false;
  const tessmar::Field* definition = codec.registry->resolve_wire_key(key);
  if (definition == nullptr) return false;
  const auto counter = metadata_tag(*definition, "FIX:counter");
  for (const tessmar::Field& member : members) {
    if (string::names_match_loosely(member.name(), definition->name())) return true;
    if (counter && (metadata_tag(member, "FIX:tag") == counter || metadata_tag(member, "FIX:counter") == counter)) {
      return true;
    }
  }
  return false;
}

// Returns the index just past the sub-pairs that belong to the occurrence, counting from first. A
// closing placeholder is not included; the caller steps over it.
std::size_t occurrence_extent(const FixCodec& codec, std::span<const SubPair> sub, std::size_t first,
                              std::span<const tessmar::Field> members, bool placeholder_mode, std::size_t depth) {
  std::size_t at = first;
  if (placeholder_mode) {
    // Inner occurrences still open. For x, B[0] with a nested value, y, placeholder, z,
    // placeholder, the first placeholder closes B[0] and the result is 5.
    std::size_t open = 0;
    for (; at < sub.size(); ++at) {
      if (sub[at].placeholder) {
        if (open == 0) return at;
        --open;
      } else if (bracketed_span(sub[at].key.bytes()) && holds_equals(sub[at].value)) {
        ++open;
      }
    }
    return sub.size();
  }
  while (at < sub.size()) {
    const SubPair& pair = sub[at];
    if (pair.placeholder) return at;
    const std::string_view key = pair.key.bytes();
    if (!unicode::is_valid_utf8(key)) return at;
    if (const auto span = bracketed_span(key); span && holds_equals(pair.value)) {
      const std::string_view base = key.substr(0, span->first);
      if (!is_member_key(codec, members, base)) return at;
      // At the depth limit the inner header is passed over without recursion, and what follows it
      // is tested against the current members.
      if (depth + 1 >= kMaxOccurrenceDepth) {
        ++at;
        continue;
      }
      // The recursion starts at at + 1 and never returns less, so the loop always moves forward.
      at = occurrence_extent(codec, sub, at + 1, group_members(codec, base), false, depth + 1);
      continue;
    }
    if (!names_member(members, key)) return at;
    ++at;
  }
  return at;
}

void flatten_occurrence(const FixCodec& codec, const std::string& prefix, std::span<const SubPair> sub,
                        bool placeholder_mode, std::size_t depth, PathPairs& out) {
  for (std::size_t at = 0; at < sub.size();) {
    const SubPair& pair = sub[at];
    if (pair.placeholder) {
      ++at;
      continue;
    }
    const std::string_view key = pair.key.bytes();
    const auto span = bracketed_span(key);
    // At the depth limit an indexed pair falls through and is written as a plain pair with its
    // value uncut.
    if (span && holds_equals(pair.value) && depth < kMaxOccurrenceDepth) {
      const std::string_view base = key.substr(0, span->first);
      const std::span<const tessmar::Field> members = group_members(codec, base);
      const std::size_t end = occurrence_extent(codec, sub, at + 1, members, placeholder_mode, depth);
      // An inner occurrence is made of the pairs inside its header's own value followed by the
      // sibling pairs up to end.
      std::vector<SubPair> nested = split_nested_value(pair.value, members);
      nested.insert(nested.end(), sub.begin() + static_cast<std::ptrdiff_t>(at + 1),
                    sub.begin() + static_cast<std::ptrdiff_t>(end));
      flatten_occurrence(codec, occurrence_path(prefix, base, span->second), nested, placeholder_mode, depth + 1, out);
      at = end;
      if (placeholder_mode && at < sub.size() && sub[at].placeholder) ++at;
      continue;
    }
    std::string path;
    path.reserve(prefix.size() + 1 + key.size());
    // The prefix comes from occurrence_path and is never empty, so the dot needs no check.
    path.append(prefix);
    path.push_back('.');
    path.append(key);
    out.push_owned(std::move(path), pair.value.bytes(), kMarkComposed);
    ++at;
  }
}

ExpandedPairs expand_pairs(const FixCodec& codec, std::span<const RawPair> raw) {
  ExpandedPairs out;
  PathPairs& pairs = out.pairs;
  if (!raw.empty()) pairs.page = raw.front().key.page();
  std::vector<ResolvedKey> resolved;
  if (std::any_of(raw.begin(), raw.end(), [](const RawPair& p) { return p.marked; })) {
    resolved = resolve_marked_keys(codec, raw, pairs.anomalies);
  } else {
    resolved.resize(raw.size());
  }

  // The pairs that stay, for the sniff, with their resolved keys.
  struct Kept {
    std::string_view key;
    const RawPair* pair;
    bool composed;
  };
  std::vector<Kept> kept;
  kept.reserve(raw.size());
  std::vector<FramePair> sniffable;
  sniffable.reserve(raw.size());
  for (std::size_t at = 0; at < raw.size(); ++at) {
    if (resolved[at].kind == ResolvedKey::Kind::Drop) continue;
    const bool composed = resolved[at].kind == ResolvedKey::Kind::Renumber;
    // The view points at the string stored in pairs.owned, so later additions there must not move
    // it.
    const std::string_view key = composed ? std::string_view(pairs.owned.emplace_back(std::move(resolved[at].key)))
                                          : raw[at].key.bytes();
    kept.push_back({key, &raw[at], composed});
    sniffable.push_back({key, raw[at].value.bytes(), kMarkAsWritten, !composed});
  }
  out.sniffed = sniff_msgtype(codec, sniffable);

  pairs.pairs.reserve(kept.size());
  for (const Kept& item : kept) {
    const auto span = bracketed_span(item.key);
    if (span && holds_equals(item.pair->value)) {
      const std::string_view base = item.key.substr(0, span->first);
      const std::span<const tessmar::Field> members = group_members(codec, base);
      const std::vector<SubPair> sub = split_nested_value(item.pair->value, members);
      bool placeholder_mode = false;
      // The last sub-pair is left out, because a value that merely ends in a separator also yields
      // a placeholder there.
      for (std::size_t at = 0; at + 1 < sub.size() && !placeholder_mode; ++at) placeholder_mode = sub[at].placeholder;
      const std::size_t before = pairs.pairs.size();
      flatten_occurrence(codec, occurrence_path({}, base, span->second), sub, placeholder_mode, 0, pairs);
      // Marks only the first pair written for a top-level occurrence; one that yields no pairs
      // leaves nothing to mark.
      if (pairs.pairs.size() > before) pairs.pairs[before].arrival_mark = kMarkOccurrenceStart;
      continue;
    }
    pairs.pairs.push_back({item.key, item.pair->value.bytes(), item.composed ? kMarkComposed : kMarkAsWritten,
                           !item.composed});
  }
  return out;
}

}  // namespace tessmar::fix::codec
