// Predicates over a whole data type tree.
#pragma once

namespace tessmar {

class DataType;

/// Whether a byte data type (the six binary layouts, geometry, geography)
/// occurs at any depth: through serie items, struct children, union members,
/// dictionary values, map entries and run-end values.
bool holds_bytes(const DataType& dtype);

/// Whether a struct occurs at any depth, along the same children as `holds_bytes`.
bool holds_struct(const DataType& dtype);

}  // namespace tessmar
