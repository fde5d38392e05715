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

/// Whether every leaf of the data type is one whose null rows hide no value
/// that needs care: null, boolean, the integer and float types, datetime64,
/// date32, duration64, interval, binary, large_binary, binary_view,
/// fixed_binary, utf8, large_utf8, utf8_view and uuid; the sequences by their
/// item, struct and union by every child, dictionary by key and value,
/// run-end by run ends and values. False for every other type.
bool is_flat_tree(const DataType& dtype);

/// Whether an Arrow array of the type's own projection can be adopted as it
/// is: sequences by their item, maps by their entries, structs by every
/// child, the leaves as `is_flat_tree` answers; false at any union,
/// dictionary or run-end type.
bool nests_plainly(const DataType& dtype);

}  // namespace tessmar
