// Partition placement of a write's rows: each batch cast to the table
// schema, its rows grouped by the exact values of their partition source
// columns (Arrow's grouper: byte-exact, a null equal to a null), the
// partition tuple computed once per distinct key, and the batch-local
// groups merged into the write's groups in order of first appearance.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/row/grouper.h>

#include <map>
#include <utility>

#include "cast/cast_options.h"
#include "error/arrow_status.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write.h"
#include "serie/arrow/conversion.h"
#include "serie/serie.h"
#include "serie/serie_reader.h"

namespace tessmar::iceberg {
namespace {

using Kind = PartitionTransform::Kind;

constexpr std::uint64_t kPartitionBatchRowLimit = 4294967295ULL;

Error layout_error(std::string message) { return Error(err::Codec{"iceberg", 0, std::move(message)}); }

// Tuples ordered value by value (nulls equal), for the maps of groups.
struct TupleLess {
  bool operator()(const ScalarList& a, const ScalarList& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::strong_ordering c = Scalar::compare(a[i], b[i]);
      if (c != 0) return c < 0;
    }
    return a.size() < b.size();
  }
};

// The column at the end of a source path, with the nulls of every struct
// on the way folded in.
Result<std::shared_ptr<arrow::Array>> path_column(const arrow::RecordBatch& batch,
                                                  const std::vector<std::string>& path) {
  if (path.empty()) return layout_error("expected a non-empty partition source path");
  std::shared_ptr<arrow::Array> column = batch.GetColumnByName(path.front());
  // GetColumnByName answers null for a repeated name too: look exactly.
  if (column == nullptr) {
    const arrow::Schema& schema = *batch.schema();
    for (int i = 0; i < schema.num_fields(); ++i) {
      if (schema.field(i)->name() == path.front()) {
        column = batch.column(i);
        break;
      }
    }
  }
  if (column == nullptr) return layout_error("expected a partition source column " + path.front() + " in the batch, got none");
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (column->type_id() != arrow::Type::STRUCT) {
      return layout_error("expected a struct on the partition source path before " + path[i] + ", got " +
                          column->type()->ToString());
    }
    const auto& parent = static_cast<const arrow::StructArray&>(*column);
    const auto& type = static_cast<const arrow::StructType&>(*parent.type());
    int index = -1;
    for (int c = 0; c < type.num_fields(); ++c) {
      if (type.field(c)->name() == path[i]) {
        index = c;
        break;
      }
    }
    if (index < 0) return layout_error("expected a nested partition source column " + path[i] + ", got none");
    auto child = parent.GetFlattenedField(index);
    if (!child.ok()) return arrow_status_error(child.status());
    column = std::move(*child);
  }
  return column;
}

// floor(a / b) for b > 0.
std::int64_t period_floor(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b) < 0) --q;
  return q;
}

std::int64_t timestamp_ticks_per_second(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1000;
    case arrow::TimeUnit::MICRO: return 1000000;
    case arrow::TimeUnit::NANO: return 1000000000;
  }
  return 1;
}

// The key column of one source column: timestamps under the calendar
// transforms as their hour or day number, so rows of one period share a key;
// dictionaries decoded and extension columns as their storage, which the
// grouper takes.
Result<std::shared_ptr<arrow::Array>> key_column(std::shared_ptr<arrow::Array> column, Kind kind) {
  if (column->type_id() == arrow::Type::EXTENSION) {
    column = static_cast<const arrow::ExtensionArray&>(*column).storage();
  }
  if (column->type_id() == arrow::Type::DICTIONARY) {
    const auto& type = static_cast<const arrow::DictionaryType&>(*column->type());
    auto decoded = arrow::compute::Cast(*column, type.value_type());
    if (!decoded.ok()) return arrow_status_error(decoded.status());
    column = std::move(*decoded);
  }
  const bool calendar = kind == Kind::Hour || kind == Kind::Day || kind == Kind::Month || kind == Kind::Year;
  if (!calendar || column->type_id() != arrow::Type::TIMESTAMP) return column;
  const auto& type = static_cast<const arrow::TimestampType&>(*column->type());
  const std::int64_t divisor = (kind == Kind::Hour ? 3600 : 86400) * timestamp_ticks_per_second(type.unit());
  const auto& values = static_cast<const arrow::TimestampArray&>(*column);
  arrow::Int64Builder builder;
  if (arrow::Status s = builder.Reserve(values.length()); !s.ok()) return arrow_status_error(s);
  for (std::int64_t i = 0; i < values.length(); ++i) {
    if (values.IsNull(i)) {
      builder.UnsafeAppendNull();
    } else {
      builder.UnsafeAppend(period_floor(values.Value(i), divisor));
    }
  }
  std::shared_ptr<arrow::Array> out;
  if (arrow::Status s = builder.Finish(&out); !s.ok()) return arrow_status_error(s);
  return out;
}

// The ascending row list of one batch-local group as a selection array.
Result<std::shared_ptr<arrow::Array>> selection_of(const std::vector<std::uint32_t>& rows) {
  arrow::UInt32Builder builder;
  if (arrow::Status s = builder.AppendValues(rows); !s.ok()) return arrow_status_error(s);
  std::shared_ptr<arrow::Array> out;
  if (arrow::Status s = builder.Finish(&out); !s.ok()) return arrow_status_error(s);
  return out;
}

struct LocalGroup {
  ScalarList tuple;
  std::vector<std::uint32_t> rows;
};

// The batch-local groups of one cast batch, in order of creation.
Result<std::vector<LocalGroup>> local_groups(const arrow::RecordBatch& batch,
                                             std::span<const partition::PartitionSourceColumn> columns) {
  const std::int64_t n = batch.num_rows();
  std::vector<arrow::Datum> keys;
  std::vector<arrow::TypeHolder> types;
  for (const partition::PartitionSourceColumn& column : columns) {
    if (column.plan.transform.kind == Kind::Void) continue;
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> found, path_column(batch, column.path));
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> key, key_column(std::move(found), column.plan.transform.kind));
    types.emplace_back(key->type());
    keys.emplace_back(std::move(key));
  }
  std::vector<LocalGroup> groups;
  if (keys.empty()) {
    // Every field void: one key for all rows.
    TM_ASSIGN_OR_RETURN(ScalarList tuple, partition::row_values(batch, columns, 0));
    LocalGroup all{std::move(tuple), {}};
    all.rows.resize(static_cast<std::size_t>(n));
    for (std::int64_t r = 0; r < n; ++r) all.rows[static_cast<std::size_t>(r)] = static_cast<std::uint32_t>(r);
    groups.push_back(std::move(all));
    return groups;
  }
  auto grouper = arrow::compute::Grouper::Make(types);
  if (!grouper.ok()) return arrow_status_error(grouper.status());
  arrow::compute::ExecBatch exec(std::move(keys), n);
  auto ids = (*grouper)->Consume(arrow::compute::ExecSpan(exec));
  if (!ids.ok()) return arrow_status_error(ids.status());
  const std::shared_ptr<arrow::Array> id_array = ids->make_array();
  const auto& id_values = static_cast<const arrow::UInt32Array&>(*id_array);
  // Grouper ids count up from 0 in order of first appearance; each maps to
  // the local group of its tuple (several keys may share one, as under bucket).
  std::vector<std::uint32_t> key_group;
  std::map<ScalarList, std::uint32_t, TupleLess> by_tuple;
  for (std::int64_t r = 0; r < n; ++r) {
    const std::uint32_t id = id_values.Value(r);
    if (id == key_group.size()) {
      TM_ASSIGN_OR_RETURN(ScalarList tuple, partition::row_values(batch, columns, static_cast<std::uint32_t>(r)));
      auto [it, fresh] = by_tuple.try_emplace(tuple, static_cast<std::uint32_t>(groups.size()));
      if (fresh) groups.push_back(LocalGroup{std::move(tuple), {}});
      key_group.push_back(it->second);
    }
    groups[key_group[id]].rows.push_back(static_cast<std::uint32_t>(r));
  }
  return groups;
}

}  // namespace

std::int64_t PartitionPiece::num_rows() const {
  if (selection) return (*selection)->length();
  return batch == nullptr ? 0 : batch->num_rows();
}

Result<std::shared_ptr<arrow::RecordBatch>> PartitionPiece::rows() const {
  if (!selection) return batch;
  auto taken = arrow::compute::Take(batch, *selection);
  if (!taken.ok()) return arrow_status_error(taken.status());
  return taken->record_batch();
}

namespace partition {

Result<std::vector<PartitionSourceColumn>> source_columns(const PartitionSpec& spec, const Field& schema,
                                                          const Field& partition_struct) {
  TM_TRY(place_row(spec));
  const std::span<const Field> children = partition_struct.dtype().children();
  if (children.size() != spec.fields().size()) {
    return layout_error("expected " + std::to_string(spec.fields().size()) + " partition fields for spec " +
                        std::to_string(spec.spec_id()) + ", got " + std::to_string(children.size()));
  }
  std::vector<PartitionSourceColumn> columns;
  columns.reserve(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    const PartitionField& field = spec.fields()[i];
    TM_ASSIGN_OR_RETURN(SourceColumn source, source_primitive(schema, field.source_id));
    TM_ASSIGN_OR_RETURN(DataType result, field.transform.result_type(source.field->dtype()));
    if (!(result == children[i].dtype())) {
      return layout_error("expected partition field " + field.name + " to have type " + result.display() + ", got " +
                          children[i].dtype().display());
    }
    TM_ASSIGN_OR_RETURN(PartitionColumnPlan plan, PartitionColumnPlan::of(field.transform, source.field->dtype()));
    columns.push_back(PartitionSourceColumn{*source.field, children[i], std::move(source.path), std::move(plan)});
  }
  return columns;
}

Result<ScalarList> row_values(const arrow::RecordBatch& batch, std::span<const PartitionSourceColumn> columns,
                              std::uint32_t row) {
  ScalarList tuple;
  tuple.reserve(columns.size());
  for (const PartitionSourceColumn& column : columns) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> found, path_column(batch, column.path));
    if (column.plan.transform.kind == Kind::Void || found->IsNull(row)) {
      tuple.emplace_back();
      continue;
    }
    auto field = std::make_shared<const Field>(Field(column.source).with_nullable(true));
    RecordResult<Serie> serie =
        Serie::from_array(field, found->Slice(row, 1), std::nullopt, serie::arrow::ConversionContext::as_is());
    if (!serie.ok()) return layout_error(serie.error().into_error().display());
    Result<Scalar> value = serie->get(0);
    if (!value.ok()) return layout_error(value.error().display());
    if (value->is_null()) {
      tuple.emplace_back();
    } else if (column.plan.transform.kind == Kind::Identity) {
      tuple.push_back(std::move(*value));
    } else {
      TM_ASSIGN_OR_RETURN(Scalar transformed, partition_value(column.plan, *value));
      tuple.push_back(std::move(transformed));
    }
  }
  return tuple;
}

Result<std::vector<PartitionGroup>> group_rows(std::shared_ptr<arrow::RecordBatchReader> batches, const Field& schema,
                                               const PartitionSpec& spec, const Field& partition_struct, bool safe) {
  TM_ASSIGN_OR_RETURN(std::vector<PartitionSourceColumn> columns, source_columns(spec, schema, partition_struct));
  CastOptions cast;
  cast.safe = safe;
  RecordResult<std::shared_ptr<arrow::RecordBatchReader>> reader = SerieReader::make(&schema, std::move(batches), cast);
  if (!reader.ok()) return reader.error().into_error();
  std::vector<PartitionGroup> groups;
  std::map<ScalarList, std::size_t, TupleLess> by_tuple;
  while (true) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (arrow::Status read = (*reader)->ReadNext(&batch); !read.ok()) return arrow_status_error(read);
    if (batch == nullptr) break;
    if (batch->num_rows() == 0) continue;
    if (columns.empty()) {
      if (groups.empty()) groups.emplace_back();
      groups.front().pieces.push_back(PartitionPiece{std::move(batch), std::nullopt});
      continue;
    }
    if (static_cast<std::uint64_t>(batch->num_rows()) > kPartitionBatchRowLimit) {
      return layout_error("expected at most " + std::to_string(kPartitionBatchRowLimit) + " rows in one partitioning batch, got " +
                          std::to_string(batch->num_rows()));
    }
    TM_ASSIGN_OR_RETURN(std::vector<LocalGroup> local, local_groups(*batch, columns));
    const bool whole = local.size() == 1;
    for (LocalGroup& group : local) {
      auto [it, fresh] = by_tuple.try_emplace(group.tuple, groups.size());
      if (fresh) groups.push_back(PartitionGroup{std::move(group.tuple), {}});
      PartitionPiece piece{batch, std::nullopt};
      if (!whole) {
        TM_ASSIGN_OR_RETURN(piece.selection, selection_of(group.rows));
      }
      groups[it->second].pieces.push_back(std::move(piece));
    }
  }
  return groups;
}

}  // namespace partition

Result<WriteLayout> Table::write_layout(std::shared_ptr<arrow::RecordBatchReader> batches, bool safe) const {
  TM_ASSIGN_OR_RETURN(const Field* schema, metadata_.current_schema());
  TM_ASSIGN_OR_RETURN(const PartitionSpec* spec, metadata_.default_partition_spec());
  TM_ASSIGN_OR_RETURN(const Field partition_struct, spec->partition_field(*schema));
  WriteLayout layout;
  TM_ASSIGN_OR_RETURN(layout.groups, partition::group_rows(std::move(batches), *schema, *spec, partition_struct, safe));
  return layout;
}

}  // namespace tessmar::iceberg
