// The per-kind checks of a field's data type. They are narrower than the data
// type's own validation: a dictionary checks its key only, a map the shape of
// its entries only, a struct its children but not the uniqueness of their
// names. The walk keeps its own stack, so an arbitrarily deep tree that no
// bound has refused yet cannot exhaust the thread's stack.
#include <vector>

#include "datatype/datatype.h"
#include "datatype/temporal.h"
#include "default/schema_limits.h"
#include "field/field.h"

namespace tessmar {
namespace {

Status check_width(StaticText kind, std::uint32_t width) {
  if (width != 0) return ok_status();
  return Error(err::InvalidDataType{kind, "expected a width of at least one byte, got 0"});
}

// The rule of one node; the child fields it descends into go on the stack,
// last first, so they are examined in declaration order.
Status check_node(const DataType& t, std::vector<const Field*>& pending) {
  const DataTypeTag tag = t.tag();
  if (is_binary_tag(tag)) return has_width(tag) ? check_width("bytes", t.width()) : ok_status();
  if (is_string_tag(tag)) return has_width(tag) ? check_width("string", t.width()) : ok_status();
  if (is_decimal_tag(tag)) return check_precision_scale(tag, t.precision(), t.scale());
  if (temporal::unit_rule(tag) != nullptr) return temporal::check_type_unit(tag, t.unit());
  if (is_serie_tag(tag)) {
    if (tag == DataTypeTag::FixedSizeSerie) TM_TRY(DataType::check_fixed_size_serie_length(t.length()));
    pending.push_back(&t.item());
    return ok_status();
  }
  switch (tag) {
    case DataTypeTag::Struct: {
      const std::span<const Field> children = t.children();
      for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(&*it);
      return ok_status();
    }
    case DataTypeTag::Dictionary:
      return DataType::check_dictionary_key(t.dictionary().key);
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
      return DataType::check_map_entries(t.entries());
    case DataTypeTag::Union:
    case DataTypeTag::RunEndEncoded:
    case DataTypeTag::Geometry:
    case DataTypeTag::Geography:
      // The data type's own check, bounded by its schema limits walk.
      return t.validate();
    default:
      return ok_status();
  }
}

}  // namespace

Status Field::validate_datatype() const {
  std::vector<const Field*> pending;
  TM_TRY(check_node(dtype_, pending));
  while (!pending.empty()) {
    const Field* next = pending.back();
    pending.pop_back();
    TM_TRY(check_node(next->dtype(), pending));
  }
  return ok_status();
}

Status Field::validate_for_cast() const {
  TM_TRY(defaults::check_schema_limits(dtype_, "Field"));
  return validate_datatype();
}

Status Field::validate_children(std::span<const Field> children) {
  for (const Field& child : children) TM_TRY(child.validate_datatype());
  return ok_status();
}

}  // namespace tessmar
