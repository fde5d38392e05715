// The dictionaries a FIX definition came from, as listed in "FIX:branches".
#pragma once

#include <string_view>

namespace tessmar {
class FieldMetadata;
}

namespace tessmar::fix::cfb {

/// Whether "FIX:branches" lists the dialect: the value split at commas,
/// empty pieces skipped, each compared loosely (ASCII case, spaces, hyphens
/// and underscores ignored). Absent answers false; never fails.
bool has_branch(const FieldMetadata& metadata, std::string_view dialect);

/// The same test under its other name.
inline bool field_branches(const FieldMetadata& metadata, std::string_view dialect) {
  return has_branch(metadata, dialect);
}

}  // namespace tessmar::fix::cfb
