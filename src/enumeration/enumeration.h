// Members of the enumerations that can be read by name, as (kind, member code)
// pairs: the values of enum scalars over a named vocabulary.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "error/error.h"

namespace tessmar::enumeration {

/// The enumerations whose members can be read by name.
enum class EnumKind : std::uint8_t {
  Codec = 0,
  DataTypeId = 1,
  DataTypeKind = 2,
  EdgeAlgorithm = 3,
  IOKind = 4,
  IOMode = 5,
  TimeUnit = 6,
  UnionMode = 7,
};

/// The kind names in code order ("Codec", "DataTypeId", ..., "UnionMode").
std::span<const std::string_view> enum_kind_names();
/// The key of the kind's vocabulary in the published listing ("codecs", ...).
std::string_view enum_kind_vocabulary(EnumKind kind);

/// One member of one enumeration. The member code is the member's position
/// in its vocabulary, except for data type identifiers: the identifier byte.
struct EnumMember {
  EnumKind kind;
  std::uint8_t member;

  /// The canonical spelling of the member.
  std::string_view spelling() const;
  friend bool operator==(const EnumMember&, const EnumMember&) = default;
};

/// Reads a member of the enumeration a kind name names (trimmed, compared
/// exactly) with that enumeration's own reader. Any failure is one `Parse`
/// error with target "enum scalar" that names both texts as given.
Result<EnumMember> enum_scalar_values(std::string_view kind_name, std::string_view member);

}  // namespace tessmar::enumeration
