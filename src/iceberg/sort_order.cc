/*
 * Turns table sort orders into Scalar objects and back, and refuses the ones that break the rules.
 * Both directions go through SortOrder::check: from_json runs it after reading the whole object,
 * to_json before building anything, so neither hands out a result that fails it.
 * from_partition_spec derives an order from partition fields without running the check itself. The
 * first broken rule ends the work with an "iceberg" error, and calls share no state.
 */
#include "iceberg/sort_order.h"

#include <unordered_set>

#include "iceberg/snapshot.h"
#include "scalar/scalar.h"
#include "serie/scalar_iter.h"

namespace tessmar::iceberg {
namespace {

constexpr std::size_t kSortPreviewBytes = 64;

Error sort_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

// An absent member and one that is not text both come back as nullopt, so callers report the two
// cases with one message. The result is a view, which is why from_json copies it into the field's
// own strings.
std::optional<std::string_view> sort_text_member(const Scalar& object, std::string_view key) {
  const Scalar* value = object.lookup(key);
  if (value == nullptr || !Scalar::is_text_kind(value->kind())) return std::nullopt;
  return value->as_text();
}

}  // namespace

Status SortOrder::check() const {
  if (order_id < 0) return sort_error("expected a non-negative sort order id, got " + std::to_string(order_id));
  if (fields.empty()) {
    if (order_id != 0) {
      return sort_error("expected only sort order 0 to be unsorted, got empty order " + std::to_string(order_id));
    }
    return ok_status();
  }
  // Reached only with at least one field, so id 0 is refused here, while id 3 without fields has
  // already failed above. Together the two tests tie id 0 and the empty order to each other.
  if (order_id == 0) return sort_error("expected sort order 0 to be unsorted");
  // Stops at the first bad field. The transform is not looked at, and two fields with the same
  // source id pass.
  for (const SortField& field : fields) {
    if (field.source_id <= 0) {
      return sort_error("expected a positive sort source-id, got " + std::to_string(field.source_id));
    }
    if (field.direction != "asc" && field.direction != "desc") {
      return sort_error("expected a sort direction of asc or desc, got " + quoted_form_cut(field.direction, kSortPreviewBytes));
    }
    if (field.null_order != "nulls-first" && field.null_order != "nulls-last") {
      return sort_error("expected a null order of nulls-first or nulls-last, got " +
                           quoted_form_cut(field.null_order, kSortPreviewBytes));
    }
  }
  return ok_status();
}

Result<SortOrder> SortOrder::from_json(const Scalar& value) {
  SortOrder out;
  const std::optional<std::int64_t> id = snapshot::int64_of(value.lookup("order-id"));
  if (!id) return sort_error("expected a 64-bit integer sort order \"order-id\"");
  out.order_id = *id;
  const Scalar* fields = value.lookup("fields");
  if (fields == nullptr || !Scalar::is_sequence_kind(fields->kind())) {
    return sort_error("expected a sort field array on sort order " + std::to_string(*id));
  }
  ScalarIter items(*fields);
  for (std::size_t i = 0; const Scalar* item = items.next(); ++i) {
    const std::string where = " on sort order " + std::to_string(*id) + " field " + std::to_string(i);
    SortField field;
    const std::optional<std::int64_t> source = snapshot::int64_of(item->lookup("source-id"));
    // The range test must come before the narrowing cast, which would otherwise change the value:
    // 2147483648 is refused here. Zero and negative ids that fit 32 bits pass this point and are
    // refused by check with its own message.
    if (!source || *source < INT32_MIN || *source > INT32_MAX) {
      return sort_error("expected a 32-bit integer source-id" + where);
    }
    field.source_id = static_cast<std::int32_t>(*source);
    const std::optional<std::string_view> transform = sort_text_member(*item, "transform");
    if (!transform) return sort_error("expected a transform string" + where);
    const std::optional<std::string_view> direction = sort_text_member(*item, "direction");
    if (!direction) return sort_error("expected a direction string" + where);
    const std::optional<std::string_view> null_order = sort_text_member(*item, "null-order");
    // A missing direction or null order is an error, so the defaults of SortField never stand in
    // for a member the object lacks.
    if (!null_order) return sort_error("expected a null-order string" + where);
    TM_ASSIGN_OR_RETURN(field.transform, PartitionTransform::parse(*transform));
    field.direction = std::string(*direction);
    field.null_order = std::string(*null_order);
    out.fields.push_back(std::move(field));
  }
  TM_TRY(out.check());
  return out;
}

Result<Scalar> SortOrder::to_json(const SortOrder& order) {
  TM_TRY(order.check());
  ScalarList fields;
  fields.reserve(order.fields.size());
  for (const SortField& field : order.fields) {
    ScalarPairs members;
    members.reserve(4);
    members.emplace_back(Scalar::utf8("source-id"), Scalar::i64(field.source_id));
    members.emplace_back(Scalar::utf8("transform"), Scalar::utf8(partition::transform_text(field.transform)));
    members.emplace_back(Scalar::utf8("direction"), Scalar::utf8(field.direction));
    members.emplace_back(Scalar::utf8("null-order"), Scalar::utf8(field.null_order));
    TM_ASSIGN_OR_RETURN(Scalar object, Scalar::map_from_pairs(std::move(members)));
    fields.push_back(std::move(object));
  }
  ScalarPairs members;
  members.emplace_back(Scalar::utf8("order-id"), Scalar::i64(order.order_id));
  members.emplace_back(Scalar::utf8("fields"), Scalar::serie(std::move(fields)));
  return Scalar::map_from_pairs(std::move(members));
}

SortOrder SortOrder::from_partition_spec(const PartitionSpec& spec) {
  SortOrder out;
  std::unordered_set<std::int32_t> taken;
  for (const PartitionField& field : spec.fields()) {
    // Keeps the first field of each source column, in spec order: sources 3, 5, 3 give the keys 3,
    // 5. The partition field's own transform is not carried over.
    if (!taken.insert(field.source_id).second) continue;
    out.fields.push_back(SortField{PartitionTransform{}, "asc", "nulls-first", field.source_id});
  }
  // Keeps the rule check enforces, that id 0 goes with an empty order and only with it.
  out.order_id = out.fields.empty() ? 0 : 1;
  return out;
}

namespace metadata {

Status check_sort_order(const SortOrder& order) { return order.check(); }

Result<Scalar> sort_order_to_json(const SortOrder& order) { return SortOrder::to_json(order); }

}  // namespace metadata

}  // namespace tessmar::iceberg
