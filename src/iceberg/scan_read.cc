// One batch of a data file shaped as the scan reads it. Columns meet by
// Iceberg field id wherever the file records one, so a rename in the table
// keeps a column's stored values and a dropped column never comes back
// under a later column that reuses its name; names decide only for columns
// a file records without an id.
#include <arrow/api.h>

#include <string>
#include <utility>

#include "cast/plan.h"
#include "codec/decode_limits.h"
#include "error/arrow_record_error.h"
#include "expression/bound.h"
#include "field/field.h"
#include "iceberg/manifest/values.h"
#include "iceberg/scan.h"
#include "json/document.h"
#include "serie/serie.h"
#include "unicode/unicode.h"

namespace tessmar::iceberg::scan {
namespace {

constexpr std::string_view kFieldIdKey = "PARQUET:field_id";

// Missing metadata, a missing key and text that does not parse all end as no id, so callers fall
// back to matching by name instead of failing the read. Blanks are trimmed before parsing, so " 7
// " reads as 7.
std::optional<std::int32_t> arrow_field_id(const arrow::Field& field) {
  const std::shared_ptr<const arrow::KeyValueMetadata>& metadata = field.metadata();
  if (metadata == nullptr) return std::nullopt;
  const int at = metadata->FindKey(std::string(kFieldIdKey));
  if (at < 0) return std::nullopt;
  Result<std::int32_t> id = parse_parquet_field_id(unicode::trim_white_space(metadata->value(at)));
  if (!id.ok()) return std::nullopt;
  return *id;
}

// An id that cannot be read counts as none here too. Such a scan column can then only meet file
// columns that carry no id themselves.
std::optional<std::int32_t> scan_field_id(const Field& column) {
  Result<std::optional<std::int32_t>> id = column.parquet_field_id();
  return id.ok() ? *id : std::nullopt;
}

Error rebuild_error(const arrow::Status& status) { return manifest::iceberg_error(status.ToString()); }

// The row count comes from the old batch and not from the columns, so it survives when every
// column was dropped. Validate catches a column whose length or type disagrees with the new schema
// before the batch goes further.
Result<std::shared_ptr<arrow::RecordBatch>> rebuilt(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                    arrow::FieldVector fields, arrow::ArrayVector columns) {
  auto schema = arrow::schema(std::move(fields), batch->schema()->metadata());
  auto out = arrow::RecordBatch::Make(std::move(schema), batch->num_rows(), std::move(columns));
  if (arrow::Status status = out->Validate(); !status.ok()) return rebuild_error(status);
  return out;
}

// Builds a one-row serie from the fill value and repeats row 0 for the height of the batch, so a
// default of 5 over two rows gives [5,5].
Result<std::shared_ptr<arrow::Array>> fill_column(const MissingColumn& column, std::int64_t rows) {
  TM_ASSIGN_OR_RETURN(Serie one, Serie::from_value(*column.field, *column.fill));
  RecordResult<Serie> spread = one.repeat_row(0, static_cast<std::uint64_t>(rows));
  if (!spread.ok()) return error_from_arrow_record(spread.error());
  return spread->require_array();
}

// Compiles a plan only when the batch's schema differs from the one the held plan was made for.
// The target is not part of that comparison, so a plan and key pair must stay with one target;
// read_data_file keeps separate pairs for the scan schema and the projection.
Result<std::shared_ptr<arrow::RecordBatch>> cast_with(std::unique_ptr<ArrowCastPlan>& plan,
                                                      std::shared_ptr<arrow::Schema>& key, const Field& target,
                                                      std::shared_ptr<arrow::RecordBatch> batch) {
  // The true argument makes Equals compare metadata as well, so a batch that differs only in a
  // stored field id gets a plan of its own.
  if (plan == nullptr || key == nullptr || !key->Equals(*batch->schema(), true)) {
    RecordResult<ArrowCastPlan> compiled = ArrowCastPlan::compile_batch(batch->schema(), target, CastOptions{});
    if (!compiled.ok()) return error_from_arrow_record(compiled.error());
    // Plan and key change together and only after a successful compile. A failed compile leaves
    // the earlier pair intact and still matching.
    plan = std::make_unique<ArrowCastPlan>(std::move(compiled).value());
    key = batch->schema();
  }
  RecordResult<std::shared_ptr<arrow::RecordBatch>> cast = plan->cast_batch(std::move(batch));
  if (!cast.ok()) return error_from_arrow_record(cast.error());
  return std::move(cast).value();
}

}  // namespace

// These are defined here because cast/plan.h makes ArrowCastPlan a complete type, which a
// unique_ptr needs in order to destroy the plan it holds.
CastPlans::CastPlans() = default;
CastPlans::~CastPlans() = default;
CastPlans::CastPlans(CastPlans&&) noexcept = default;
CastPlans& CastPlans::operator=(CastPlans&&) noexcept = default;

std::optional<std::int32_t> stored_field_id(const arrow::Schema& schema, int column) {
  return arrow_field_id(*schema.field(column));
}

// Lists the scan columns that a file does not hold, each with the value its rows should show. It
// looks only at schemas, so one result serves every batch with the same file schema.
Result<std::vector<MissingColumn>> missing_columns(const Field& scan_schema, const arrow::Schema& file_schema) {
  std::vector<std::optional<std::int32_t>> file_ids;
  for (int i = 0; i < file_schema.num_fields(); ++i) file_ids.push_back(stored_field_id(file_schema, i));
  std::vector<MissingColumn> out;
  for (const Field& column : scan_schema.dtype().children()) {
    const std::optional<std::int32_t> id = scan_field_id(column);
    bool present = false;
    for (int i = 0; i < file_schema.num_fields() && !present; ++i) {
      // A file column that has an id is compared by id alone, even when the names agree. A stored
      // "old" with id 2 does not count as a table column "old" with id 4, which is therefore
      // reported missing.
      if (file_ids[static_cast<std::size_t>(i)]) {
        present = id && *file_ids[static_cast<std::size_t>(i)] == *id;
      } else {
        present = file_schema.field(i)->name() == column.name();
      }
    }
    if (present) continue;
    Scalar fill;
    // An absent or blank default leaves the fill as a default-made Scalar, which reads as null;
    // other text is parsed as JSON under the default decode limits, and a parse failure ends the
    // call.
    if (const std::optional<std::string_view> text = column.metadata().get_by_key("ICEBERG:initial-default");
        text && !unicode::trim_white_space(*text).empty()) {
      TM_ASSIGN_OR_RETURN(fill, json::decode_with_limits(*text, codec::DecodeLimits{}));
    }
    out.push_back({std::make_shared<const Field>(column), std::make_shared<const Scalar>(std::move(fill))});
  }
  return out;
}

// The schema and filters in the context are dereferenced unchecked and must be set, while a null
// projection means the full scan schema is returned. The plans should be kept between batches of
// one scan, since they spare compiling again.
Result<std::shared_ptr<arrow::RecordBatch>> read_data_file(const ReadContext& context, CastPlans& plans,
                                                           std::shared_ptr<arrow::RecordBatch> batch,
                                                           std::span<const MissingColumn> missing,
                                                           std::span<const std::size_t> residuals) {
  const Field& scan_schema = *context.schema;
  const std::span<const Field> scan_columns = scan_schema.dtype().children();
  std::vector<std::optional<std::int32_t>> scan_ids;
  for (const Field& column : scan_columns) scan_ids.push_back(scan_field_id(column));

  // Drop what the table no longer has, rename by id; unchanged batches pass.
  const std::shared_ptr<arrow::Schema>& schema = batch->schema();
  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  bool changed = false;
  for (int i = 0; i < batch->num_columns(); ++i) {
    std::shared_ptr<arrow::Field> field = schema->field(i);
    if (const std::optional<std::int32_t> id = arrow_field_id(*field)) {
      const Field* owner = nullptr;
      for (std::size_t c = 0; c < scan_columns.size() && owner == nullptr; ++c) {
        // The id from the file is set at this point, so a scan column without an id can never
        // match. The search stops at the first owner, which settles the name when two scan columns
        // share an id.
        if (scan_ids[c] == id) owner = &scan_columns[c];
      }
      if (owner == nullptr) {
        changed = true;
        continue;
      }
      if (owner->name() != field->name()) {
        field = field->WithName(std::string(owner->name()));
        changed = true;
      }
    }
    // Columns without an id arrive here under their stored names, even those the scan does not
    // want; the cast to the scan schema deals with them.
    fields.push_back(std::move(field));
    columns.push_back(batch->column(i));
  }
  // Names are compared after the renames above, so a column that is already in the batch is not
  // added a second time under the same name.
  for (const MissingColumn& column : missing) {
    bool held = false;
    for (const auto& field : fields) held = held || field->name() == column.field->name();
    if (held) continue;
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> filled, fill_column(column, batch->num_rows()));
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Field> arrow_field, Field(*column.field).to_arrow_field());
    fields.push_back(std::move(arrow_field));
    columns.push_back(std::move(filled));
    changed = true;
  }
  if (changed) {
    TM_ASSIGN_OR_RETURN(batch, rebuilt(batch, std::move(fields), std::move(columns)));
  }

  // The cast comes before the filters because they are bound to the scan schema, not to the file's
  // types: an int32 column in the file is already int64 when "id > 1" runs.
  TM_ASSIGN_OR_RETURN(batch, cast_with(plans.to_schema, plans.to_schema_key, scan_schema, std::move(batch)));
  const std::vector<Bound>& filters = *context.filters;
  for (const std::size_t at : residuals) {
    // Positions past the end of the filter list are skipped, so residuals {1, 9} over two filters
    // apply only the second one.
    if (at >= filters.size()) continue;
    RecordResult<std::shared_ptr<arrow::RecordBatch>> kept = filters[at].filter_batch(batch);
    if (!kept.ok()) return error_from_arrow_record(kept.error());
    batch = std::move(kept).value();
  }
  // Projecting last lets a filter read a column the caller did not ask for, such as filtering on
  // "id" while returning only "name".
  if (context.projection != nullptr) {
    TM_ASSIGN_OR_RETURN(batch, cast_with(plans.to_projection, plans.to_projection_key, *context.projection,
                                         std::move(batch)));
  }
  return batch;
}

}  // namespace tessmar::iceberg::scan
