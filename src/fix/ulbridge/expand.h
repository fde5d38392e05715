// Group occurrences of frames keyed by names: a pair Parties[0] whose value
// holds the occurrence's members as further name=value text becomes dotted
// path pairs (Parties[0].PartyID, Parties[0].PtysSubGrp[1].PartySubID ...).
// The dictionary's members of each group cut a member list written without
// separators and tell where a nested occurrence ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "field/field.h"
#include "fix/codec/pairs.h"
#include "text/bytes.h"

namespace tessmar::fix::codec {

/// Occurrences nest at most this many levels below a top-level occurrence.
inline constexpr std::size_t kMaxOccurrenceDepth = 64;

/// One segment of a nested value: a key=value pair (both trimmed) or the
/// placeholder of an empty segment.
struct SubPair {
  bool placeholder = false;
  text::TextRange key;
  text::TextRange value;
};

/// The members of the group a base names: the children of one occurrence's
/// struct; empty for anything but a group.
std::span<const tessmar::Field> group_members(const FixCodec& codec, std::string_view base);

/// The sub-pairs of a nested value, cut at the first of the nested
/// separators it holds, else by the members' names.
std::vector<SubPair> split_nested_value(const text::TextRange& value, std::span<const tessmar::Field> members);

/// Whether a bracketed key's base names a member group of these members.
bool is_member_key(const FixCodec& codec, std::span<const tessmar::Field> members, std::string_view key);

/// One past the last sub-pair from `first` that still belongs to the
/// occurrence of these members.
std::size_t occurrence_extent(const FixCodec& codec, std::span<const SubPair> sub, std::size_t first,
                              std::span<const tessmar::Field> members, bool placeholder_mode, std::size_t depth = 0);

/// Appends the path pairs of one occurrence below `prefix`.
void flatten_occurrence(const FixCodec& codec, const std::string& prefix, std::span<const SubPair> sub,
                        bool placeholder_mode, std::size_t depth, PathPairs& out);

/// The path pairs of a frame keyed by names: marked keys resolved, the
/// message type sniffed, bracketed occurrences expanded.
struct ExpandedPairs {
  PathPairs pairs;
  SniffedType sniffed;
};
ExpandedPairs expand_pairs(const FixCodec& codec, std::span<const RawPair> raw);

}  // namespace tessmar::fix::codec
