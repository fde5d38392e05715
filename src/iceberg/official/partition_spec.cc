/*
 * Turns unbound partition specs and sort orders into bound ones by checking their fields against a
 * schema. Both binds send each source through one shared lookup, which yields the column's
 * primitive type or a refusal; the partition side then derives the result type from it and settles
 * the field ids. The first failing field ends the bind, so a caller gets a whole result or an
 * error.
 */
#include "iceberg/official/partition_spec.h"

#include <algorithm>
#include <set>

namespace tessmar::iceberg::official {
namespace {

constexpr std::int32_t kFirstPartitionFieldId = 1000;

// The primitive type of a schema field a transform reads, or the refusal.
ModelResult<IcebergPrimitive> source_of(const Schema& schema, std::int32_t source_id, const Transform& transform,
                                            std::string_view what) {
  // The lookup reaches nested fields too, so a source may sit inside a struct or be a list's
  // element.
  const std::optional<NestedField> field = schema.field_by_id(source_id);
  if (!field) {
    return data_invalid("cannot find source column " + std::to_string(source_id) + " for " + std::string(what));
  }
  const auto* primitive = std::get_if<IcebergPrimitive>(&field->type->node);
  if (primitive == nullptr) {
    return data_invalid("expected a primitive source column for " + std::string(what) + ", got " +
                        field->type->text() + " of field " + std::to_string(source_id));
  }
  if (!transform.accepts(*primitive)) {
    return data_invalid("transform " + transform.text() + " cannot be applied to type " + Type{*primitive}.text() +
                        " of field " + std::to_string(source_id));
  }
  return *primitive;
}

}  // namespace

StructType PartitionSpec::partition_type() const {
  StructType out;
  out.fields.reserve(fields.size());
  for (const PartitionField& field : fields) {
    NestedField member;
    member.id = field.field_id;
    member.name = field.name;
    member.required = false;
    member.type = std::make_shared<const Type>(Type{field.result_type});
    out.fields.push_back(std::move(member));
  }
  return out;
}

ModelResult<PartitionSpec> UnboundPartitionSpec::bind(const Schema& schema) const {
  PartitionSpec spec;
  spec.spec_id = spec_id.value_or(0);
  // One below the first id, so that the first field without an id gets 999 + 1 = 1000.
  std::int32_t last_id = kFirstPartitionFieldId - 1;
  std::set<std::int32_t> ids;
  std::set<std::string> names;
  for (const UnboundPartitionField& field : fields) {
    const std::string what = "partition field \"" + field.name + "\"";
    if (field.name.empty()) return data_invalid("expected a non-empty partition field name");
    TM_ASSIGN_OR_RETURN(IcebergPrimitive source, source_of(schema, field.source_id, field.transform, what));
    TM_ASSIGN_OR_RETURN(IcebergPrimitive result, field.transform.result_type(source));
    std::int32_t id = 0;
    if (field.field_id) {
      id = *field.field_id;
    } else if (last_id == INT32_MAX) {
      return data_invalid("no partition field id is left for " + what);
    } else {
      id = last_id + 1;
    }
    // Taking the maximum keeps a low explicit id from pulling the counter down: after 1005 the
    // next free id is 1006, but after a leading 5 it is still 1000. A later explicit id may still
    // equal one assigned earlier, which the set below catches.
    last_id = std::max(last_id, id);
    if (!ids.insert(id).second) return data_invalid("partition field id " + std::to_string(id) + " is used twice");
    if (!names.insert(field.name).second) return data_invalid(what + " is named twice");
    spec.fields.push_back(PartitionField{field.source_id, id, field.name, field.transform, result});
  }
  return spec;
}

ModelResult<SortOrder> UnboundSortOrder::bind(const Schema& schema) const {
  SortOrder order;
  // The default id agrees with both checks below, so only an explicit id can fail them.
  order.order_id = order_id.value_or(fields.empty() ? 0 : 1);
  if (order.order_id == 0 && !fields.empty()) return data_invalid("sort order 0 is the unsorted order and has no fields");
  if (order.order_id != 0 && fields.empty()) {
    return data_invalid("sort order " + std::to_string(order.order_id) + " has no fields; only order 0 is unsorted");
  }
  for (const SortField& field : fields) {
    // Only the check matters here; the bound order keeps the field as given.
    TM_ASSIGN_OR_RETURN(IcebergPrimitive source,
                        source_of(schema, field.source_id, field.transform, "sort field " + field.transform.text()));
    (void)source;
    order.fields.push_back(field);
  }
  return order;
}

}  // namespace tessmar::iceberg::official
