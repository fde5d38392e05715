// Helpers the registry's editing files share; no other module includes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"
#include "fix/catalog.h"
#include "metadata/metadata.h"
#include "uri/uri_scheme.h"

namespace tessmar::fix::edit {

inline constexpr std::string_view kLogTarget = "tessmar::fix::registry";
inline constexpr std::uint32_t kFirstDerived = 100000;
inline constexpr std::uint32_t kDerivedCount = 1000000;

/// The FIX metadata namespace.
inline const MetadataNamespace& fix_space() {
  static const MetadataNamespace space(KnownScheme::Fix);
  return space;
}

/// A definition's identity: the address of its shared metadata block.
inline std::uintptr_t identity(const tessmar::Field& field) {
  return reinterpret_cast<std::uintptr_t>(&field.metadata().entries());
}

/// The system's own tags, 65000 to 65099.
inline bool own_tag(std::uint32_t tag) { return catalog::is_system_tag(tag); }
/// The derived tags of named definitions, 100000 to 1099999.
inline bool derived_tag(std::uint32_t tag) { return tag >= kFirstDerived && tag < kFirstDerived + kDerivedCount; }

/// A Map or a sorted Map.
inline bool map_shaped(const DataType& dtype) {
  return dtype.tag() == DataTypeTag::Map || dtype.tag() == DataTypeTag::SortedMap;
}

inline Error record_error(std::string_view path, std::string reason) {
  return err::InvalidRecord{std::string(path), std::move(reason)};
}

}  // namespace tessmar::fix::edit
