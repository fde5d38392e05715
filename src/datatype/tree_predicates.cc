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
  // The type itself counts, not only what lies below it, and the first hit ends the walk.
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
      // Only the values are searched: the key type is how a dictionary refers to them, not
      // something its values carry.
      return occurs(dtype.dictionary().value, leaf);
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: {
      // The entries struct is the map's own layout, not a struct its values
      // carry: only the key and value types below it count.
      const DataType& entries = dtype.entries().dtype();
      // A map from utf8 to int32 therefore holds no struct, while one whose value type is a struct
      // does. If the entries are not a struct there is no layout level to step over, so they are
      // searched like any other child.
      if (entries.tag() != DataTypeTag::Struct) return occurs(entries, leaf);
      for (const Field& child : entries.children()) {
        if (occurs(child.dtype(), leaf)) return true;
      }
      return false;
    }
    case DataTypeTag::RunEndEncoded:
      // The run ends are left out for the same reason as a dictionary's keys.
      return occurs(dtype.run_end().values.dtype(), leaf);
    default:
      return false;
  }
}

}  // namespace

bool holds_bytes(const DataType& dtype) {
  // Geometry and geography are tested by name because the binary tag test does not cover them
  // here.
  return occurs(dtype, [](const DataType& t) {
    return is_binary_tag(t.tag()) || t.tag() == DataTypeTag::Geometry || t.tag() == DataTypeTag::Geography;
  });
}

bool holds_struct(const DataType& dtype) {
  return occurs(dtype, [](const DataType& t) { return t.tag() == DataTypeTag::Struct; });
}

bool is_flat_tree(const DataType& dtype) {
  const DataTypeTag t = dtype.tag();
  if (is_serie_tag(t)) return is_flat_tree(dtype.item().dtype());
  // This is a list of what is allowed: a tag not named here, maps included, falls to the default
  // and answers false. A new data type is thus refused until someone adds it.
  switch (t) {
    case DataTypeTag::Null:
    case DataTypeTag::Boolean:
    case DataTypeTag::Int8:
    case DataTypeTag::Int16:
    case DataTypeTag::Int32:
    case DataTypeTag::Int64:
    case DataTypeTag::UInt8:
    case DataTypeTag::UInt16:
    case DataTypeTag::UInt32:
    case DataTypeTag::UInt64:
    case DataTypeTag::Float16:
    case DataTypeTag::Float32:
    case DataTypeTag::Float64:
    case DataTypeTag::DateTime64:
    case DataTypeTag::Date32:
    case DataTypeTag::Duration64:
    case DataTypeTag::Interval:
    case DataTypeTag::Binary:
    case DataTypeTag::LargeBinary:
    case DataTypeTag::BinaryView:
    case DataTypeTag::FixedBinary:
    case DataTypeTag::Utf8String:
    case DataTypeTag::LargeUtf8String:
    case DataTypeTag::Utf8StringView:
    case DataTypeTag::Uuid:
      return true;
    case DataTypeTag::Struct:
      // A struct without children passes, as nothing in it fails.
      for (const Field& child : dtype.children()) {
        if (!is_flat_tree(child.dtype())) return false;
      }
      return true;
    case DataTypeTag::Union:
      for (const UnionMember& member : dtype.members()) {
        if (!is_flat_tree(member.field.dtype())) return false;
      }
      return true;
    case DataTypeTag::Dictionary:
      // Unlike the search in occurs(), this looks at both parts, because a key that is not flat is
      // enough to refuse the whole type.
      return is_flat_tree(dtype.dictionary().key) && is_flat_tree(dtype.dictionary().value);
    case DataTypeTag::RunEndEncoded:
      return is_flat_tree(dtype.run_end().run_ends.dtype()) && is_flat_tree(dtype.run_end().values.dtype());
    default:
      return false;
  }
}

bool nests_plainly(const DataType& dtype) {
  const DataTypeTag t = dtype.tag();
  if (is_serie_tag(t)) return nests_plainly(dtype.item().dtype());
  switch (t) {
    case DataTypeTag::Map:
    // The entries are normally a struct, so the key and the value are each tested through the
    // struct case below.
    case DataTypeTag::SortedMap: return nests_plainly(dtype.entries().dtype());
    case DataTypeTag::Union:
    case DataTypeTag::Dictionary:
    // These are refused even where is_flat_tree would accept them, so they must be caught before
    // the default hands over to it.
    case DataTypeTag::RunEndEncoded: return false;
    case DataTypeTag::Struct:
      for (const Field& child : dtype.children()) {
        if (!nests_plainly(child.dtype())) return false;
      }
      return true;
    // Every type that is_flat_tree would recurse into has been handled above, so this only asks
    // whether the leaf's tag is listed there.
    default: return is_flat_tree(dtype);
  }
}

}  // namespace tessmar
