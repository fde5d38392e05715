// Whether an Arrow data type holds, at any depth, a union of no members: such
// a union lays out no column.
#pragma once

namespace arrow {
class DataType;
}  // namespace arrow

namespace tessmar::arrow_records {

/// True when the type or a descendant (union members, struct fields, list
/// items, map entries, dictionary keys and values, run ends and values) is a
/// union without members. Allocates nothing and never fails.
bool holds_empty_union(const ::arrow::DataType& type);

}  // namespace tessmar::arrow_records
