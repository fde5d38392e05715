/*
 * Puts sort orders, partition specs and references into the official model's types and asks the
 * model whether it takes them. An order or spec becomes JSON text, the model parses that text, and
 * the unbound result is tried against the retained schemas in turn. A reference is validated and
 * copied member by member instead. The first item that fails ends a check with its error.
 */
#include "iceberg/metadata_binding.h"

#include <string>

#include "field/field.h"
#include "iceberg/schema_change.h"
#include "json/encode.h"
#include "text/display.h"

namespace tessmar::iceberg::metadata {
namespace {

constexpr std::size_t kComplaintBytes = 160;

Error binding_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

Error model_json_refusal(const official::ModelError& error) {
  return Error(err::Json{JsonError{error.display(), 0, 0}});
}

// Binds with the first retained schema that takes it; `what` opens the
// message when none does.
template <class Unbound>
Status bind_to_one(const Unbound& unbound, const std::vector<Field>& schemas, const std::string& what) {
  // Stands as the complaint when the schema list is empty, since the loop then never runs.
  std::string complaint = "no retained schemas";
  for (const Field& schema : schemas) {
    // A schema that has no model form ends the check with that error, even when a later schema
    // would have bound.
    TM_ASSIGN_OR_RETURN(official::Schema model, official_schema(schema));
    auto bound = unbound.bind(model);
    if (bound.ok()) return {};
    // Overwritten on each pass, so after two failures the message quotes the second schema's
    // complaint.
    complaint = bound.error().display();
  }
  return binding_error("expected " + what + " to bind to a retained schema, got " +
                       text::display::Bounded{complaint, kComplaintBytes}.str());
}

}  // namespace

Result<official::UnboundSortOrder> official_sort_order(const SortOrder& order) {
  TM_ASSIGN_OR_RETURN(Scalar value, sort_order_to_json(order));
  std::string text;
  TM_TRY(json::encode_to_vec(value, text));
  auto model = official::sort_order_from_json(text);
  if (!model.ok()) return model_json_refusal(model.error());
  return std::move(*model);
}

Status check_sort_orders(const std::vector<SortOrder>& orders, const std::vector<Field>& schemas) {
  for (const SortOrder& order : orders) {
    TM_TRY(check_sort_order(order));
    TM_ASSIGN_OR_RETURN(official::UnboundSortOrder model, official_sort_order(order));
    TM_TRY(bind_to_one(model, schemas, "sort order " + std::to_string(order.order_id)));
  }
  return {};
}

Status check_partition_specs(const std::vector<PartitionSpec>& specs, const std::vector<Field>& schemas) {
  for (const PartitionSpec& spec : specs) {
    TM_TRY(spec.validate());
    TM_ASSIGN_OR_RETURN(Scalar value, spec.to_json());
    std::string text;
    TM_TRY(json::encode_to_vec(value, text));
    auto model = official::partition_spec_from_json(text);
    if (!model.ok()) return model_json_refusal(model.error());
    TM_TRY(bind_to_one(*model, schemas, "partition spec " + std::to_string(spec.spec_id())));
  }
  return {};
}

Result<official::SnapshotReference> official_reference(const SnapshotRef& reference) {
  TM_TRY(reference.validate());
  official::SnapshotReference out;
  out.snapshot_id = reference.snapshot_id;
  out.branch = reference.is_branch();
  out.max_ref_age_ms = reference.max_ref_age_ms;
  // For a tag the two snapshot retention settings stay unset in the model's form; the reference
  // age above applies to both kinds.
  if (out.branch) {
    out.min_snapshots_to_keep = reference.min_snapshots_to_keep;
    out.max_snapshot_age_ms = reference.max_snapshot_age_ms;
  }
  return out;
}

}  // namespace tessmar::iceberg::metadata
