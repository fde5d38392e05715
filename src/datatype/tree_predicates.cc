// The depth of a data type is bounded by validation, so these recurse.
#include "datatype/tree_predicates.h"

#include "datatype/datatype.h"
#include "field/field.h"

namespace tessmar {
namespace {

// Whether `leaf` holds for the type or any type below it along the children a
// value of it carries.
template <class Leaf>
bool occurs(const DataType& dtype, Leaf leaf) {
  if (leaf(dtype)) return true;
  const DataTypeTag t = dtype.tag();
  if (is_serie_tag(t)) return occurs(dtype.item().dtype(), leaf);
  switch (t) {
    case DataTypeTag::Struct:
      for (const Field& child : dtype.children()) {
        if (occurs(child.dtype(), leaf)) return true;
      }
      return false;
    case DataTypeTag::Union:
      for (const UnionMember& member : dtype.members()) {
        if (occurs(member.field.dtype(), leaf)) return true;
      }
      return false;
    case DataTypeTag::Dictionary:
      return occurs(dtype.dictionary().value, leaf);
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
      return occurs(dtype.entries().dtype(), leaf);
    case DataTypeTag::RunEndEncoded:
      return occurs(dtype.run_end().values.dtype(), leaf);
    default:
      return false;
  }
}

}  // namespace

bool holds_bytes(const DataType& dtype) {
  return occurs(dtype, [](const DataType& t) {
    return is_binary_tag(t.tag()) || t.tag() == DataTypeTag::Geometry || t.tag() == DataTypeTag::Geography;
  });
}

bool holds_struct(const DataType& dtype) {
  return occurs(dtype, [](const DataType& t) { return t.tag() == DataTypeTag::Struct; });
}

}  // namespace tessmar
