// Partition placement of a write's rows: each batch cast to the table
// schema, its rows grouped by the exact values of their partition source
// columns (Arrow's grouper: byte-exact, a null equal to a null), the
// partition tuple computed once per distinct key, and the batch-local
// groups merged into the write's groups in order of first appearance.
#include <arrow/api.h>
#include <arrow/compute/api.h>
#include <arrow/compute/row/grouper.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "arrow/pool.h"
#include "cast/cast_options.h"
#include "error/arrow_status.h"
#include "iceberg/official/transform.h"
#include "iceberg/table/table.h"
#include "iceberg/table/write.h"
#include "parallel/cpu_tasks.h"
#include "serie/arrow/conversion.h"
#include "serie/serie.h"
#include "serie/serie_reader.h"

namespace tessmar::iceberg {
namespace {

using Kind = PartitionTransform::Kind;

constexpr std::uint64_t kPartitionBatchRowLimit = 4294967295ULL;

Error layout_error(std::string message) { return Error(err::Codec{"iceberg", 0, std::move(message)}); }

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

// One pass over a column's valid slots into an Int32 or Int64 key column;
// `value(i, out)` answers false when a row's key cannot be computed, and the
// caller then keys on the column as it stands.
template <typename Builder, typename Fn>
Result<std::shared_ptr<arrow::Array>> mapped_keys(const arrow::Array& column, Fn&& value) {
  Builder builder;
  if (arrow::Status s = builder.Reserve(column.length()); !s.ok()) return arrow_status_error(s);
  for (std::int64_t i = 0; i < column.length(); ++i) {
    if (column.IsNull(i)) {
      builder.UnsafeAppendNull();
      continue;
    }
    typename Builder::value_type out{};
    if (!value(i, out)) return std::shared_ptr<arrow::Array>();
    builder.UnsafeAppend(out);
  }
  std::shared_ptr<arrow::Array> keys;
  if (arrow::Status s = builder.Finish(&keys); !s.ok()) return arrow_status_error(s);
  return keys;
}

// The bytes of a string or binary column's valid slot.
template <typename ArrayType>
std::string_view slot_bytes(const arrow::Array& column, std::int64_t i) {
  return static_cast<const ArrayType&>(column).GetView(i);
}

std::optional<std::string_view (*)(const arrow::Array&, std::int64_t)> bytes_reader(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::STRING: return &slot_bytes<arrow::StringArray>;
    case arrow::Type::LARGE_STRING: return &slot_bytes<arrow::LargeStringArray>;
    case arrow::Type::STRING_VIEW: return &slot_bytes<arrow::StringViewArray>;
    case arrow::Type::BINARY: return &slot_bytes<arrow::BinaryArray>;
    case arrow::Type::LARGE_BINARY: return &slot_bytes<arrow::LargeBinaryArray>;
    case arrow::Type::BINARY_VIEW: return &slot_bytes<arrow::BinaryViewArray>;
    default: return std::nullopt;
  }
}

std::int32_t hash_long(std::int64_t value) {
  char bytes[8];
  auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i, bits >>= 8) bytes[i] = static_cast<char>(bits & 0xFF);
  return official::murmur3_32(std::string_view(bytes, 8));
}

// The number a bucket hashes for an integer-like slot: ints and dates as
// themselves, times and timestamps as microseconds; none for other types.
std::optional<std::int64_t (*)(const arrow::Array&, std::int64_t)> hashed_long(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::INT32:
      return [](const arrow::Array& a, std::int64_t i) -> std::int64_t {
        return static_cast<const arrow::Int32Array&>(a).raw_values()[i];
      };
    case arrow::Type::DATE32:
      return [](const arrow::Array& a, std::int64_t i) -> std::int64_t {
        return static_cast<const arrow::Date32Array&>(a).raw_values()[i];
      };
    case arrow::Type::INT64:
      return [](const arrow::Array& a, std::int64_t i) -> std::int64_t {
        return static_cast<const arrow::Int64Array&>(a).raw_values()[i];
      };
    case arrow::Type::TIME64:
      if (static_cast<const arrow::Time64Type&>(type).unit() != arrow::TimeUnit::MICRO) return std::nullopt;
      return [](const arrow::Array& a, std::int64_t i) -> std::int64_t {
        return static_cast<const arrow::Time64Array&>(a).raw_values()[i];
      };
    case arrow::Type::TIMESTAMP:
      switch (static_cast<const arrow::TimestampType&>(type).unit()) {
        case arrow::TimeUnit::MICRO:
          return [](const arrow::Array& a, std::int64_t i) -> std::int64_t {
            return static_cast<const arrow::TimestampArray&>(a).raw_values()[i];
          };
        case arrow::TimeUnit::NANO:
          return [](const arrow::Array& a, std::int64_t i) -> std::int64_t {
            return period_floor(static_cast<const arrow::TimestampArray&>(a).raw_values()[i], 1000);
          };
        default: return std::nullopt;
      }
    default: return std::nullopt;
  }
}

// The first `width` code points of UTF-8 text.
std::string_view code_point_prefix(std::string_view text, std::uint32_t width) {
  std::size_t at = 0;
  for (std::uint32_t n = 0; n < width && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

Result<std::shared_ptr<arrow::Array>> bucket_keys(const arrow::Array& column, std::uint32_t count) {
  const auto bucket = [count](std::int32_t hash) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(hash) & 0x7FFFFFFFu) % count);
  };
  if (const auto read = hashed_long(*column.type())) {
    return mapped_keys<arrow::Int32Builder>(column, [&](std::int64_t i, std::int32_t& out) {
      out = bucket(hash_long((*read)(column, i)));
      return true;
    });
  }
  if (const auto read = bytes_reader(column.type_id())) {
    return mapped_keys<arrow::Int32Builder>(column, [&](std::int64_t i, std::int32_t& out) {
      out = bucket(official::murmur3_32((*read)(column, i)));
      return true;
    });
  }
  return std::shared_ptr<arrow::Array>();
}

Result<std::shared_ptr<arrow::Array>> truncate_keys(const arrow::Array& column, std::uint32_t width) {
  const auto floor_mod = [width](std::int64_t v) {
    const std::int64_t r = v % static_cast<std::int64_t>(width);
    return r < 0 ? r + static_cast<std::int64_t>(width) : r;
  };
  switch (column.type_id()) {
    case arrow::Type::INT32: {
      const std::int32_t* values = static_cast<const arrow::Int32Array&>(column).raw_values();
      // Kept as a long, so a value near the int minimum keys on its true
      // truncation and the range error comes from the per-key transform.
      return mapped_keys<arrow::Int64Builder>(column, [&](std::int64_t i, std::int64_t& out) {
        out = values[i] - floor_mod(values[i]);
        return true;
      });
    }
    case arrow::Type::INT64: {
      const std::int64_t* values = static_cast<const arrow::Int64Array&>(column).raw_values();
      return mapped_keys<arrow::Int64Builder>(column, [&](std::int64_t i, std::int64_t& out) {
        return !__builtin_sub_overflow(values[i], floor_mod(values[i]), &out);
      });
    }
    default: break;
  }
  const auto read = bytes_reader(column.type_id());
  if (!read) return std::shared_ptr<arrow::Array>();
  const bool text = column.type_id() == arrow::Type::STRING || column.type_id() == arrow::Type::LARGE_STRING ||
                    column.type_id() == arrow::Type::STRING_VIEW;
  arrow::BinaryViewBuilder builder;
  if (arrow::Status s = builder.Reserve(column.length()); !s.ok()) return arrow_status_error(s);
  for (std::int64_t i = 0; i < column.length(); ++i) {
    if (column.IsNull(i)) {
      builder.UnsafeAppendNull();
      continue;
    }
    const std::string_view bytes = (*read)(column, i);
    const std::string_view kept = text ? code_point_prefix(bytes, width) : bytes.substr(0, width);
    if (arrow::Status s = builder.Append(kept); !s.ok()) return arrow_status_error(s);
  }
  std::shared_ptr<arrow::Array> keys;
  if (arrow::Status s = builder.Finish(&keys); !s.ok()) return arrow_status_error(s);
  return keys;
}

// Timestamps under the calendar transforms as their hour or day number.
Result<std::shared_ptr<arrow::Array>> calendar_keys(const arrow::Array& column, Kind kind) {
  if (column.type_id() != arrow::Type::TIMESTAMP) return std::shared_ptr<arrow::Array>();
  const auto& type = static_cast<const arrow::TimestampType&>(*column.type());
  const std::int64_t divisor = (kind == Kind::Hour ? 3600 : 86400) * timestamp_ticks_per_second(type.unit());
  const std::int64_t* values = static_cast<const arrow::TimestampArray&>(column).raw_values();
  return mapped_keys<arrow::Int64Builder>(column, [&](std::int64_t i, std::int64_t& out) {
    out = period_floor(values[i], divisor);
    return true;
  });
}

// The key column of one source column: rows whose keys are equal share the
// transform's value, so the grouper's keys are few where the partition
// values are. Bucket and truncate over ints, dates, times, timestamps,
// strings and binaries are computed here in one pass, timestamps under the
// calendar transforms as their hour or day number; other columns key on
// their values (dictionaries decoded, extension columns as their storage),
// the transform then running once per distinct value.
Result<std::shared_ptr<arrow::Array>> key_column(std::shared_ptr<arrow::Array> column, const PartitionTransform& transform) {
  // An extension's storage need not spell the value the transform reads.
  const bool extension = column->type_id() == arrow::Type::EXTENSION;
  if (extension) {
    column = static_cast<const arrow::ExtensionArray&>(*column).storage();
  }
  if (column->type_id() == arrow::Type::DICTIONARY) {
    const auto& type = static_cast<const arrow::DictionaryType&>(*column->type());
    auto decoded = arrow::compute::Cast(*column, type.value_type());
    if (!decoded.ok()) return arrow_status_error(decoded.status());
    column = std::move(*decoded);
  }
  std::shared_ptr<arrow::Array> keys;
  switch (extension ? Kind::Identity : transform.kind) {
    case Kind::Bucket: {
      if (transform.parameter > 0) {
        TM_ASSIGN_OR_RETURN(keys, bucket_keys(*column, transform.parameter));
      }
      break;
    }
    case Kind::Truncate: {
      if (transform.parameter > 0) {
        TM_ASSIGN_OR_RETURN(keys, truncate_keys(*column, transform.parameter));
      }
      break;
    }
    case Kind::Hour:
    case Kind::Day:
    case Kind::Month:
    case Kind::Year: {
      TM_ASSIGN_OR_RETURN(keys, calendar_keys(*column, transform.kind));
      break;
    }
    default: break;
  }
  return keys != nullptr ? keys : column;
}

struct LocalGroup {
  ScalarList tuple;
  // The group's rows of the batch in ascending order; none when one group
  // holds them all.
  std::shared_ptr<arrow::Array> selection;
};

// The fewest rows a slice of a batch spans when its grouping is spread
// over threads: below it a thread's start costs more than its share saves.
constexpr std::int64_t kGroupingSliceRows = std::int64_t{1} << 18;

// The grouper's view of one slice of a batch: each row's key id, and per
// id the rows it holds and the slice row where it first appears.
struct SliceKeys {
  std::shared_ptr<arrow::Array> ids;
  std::vector<std::int64_t> counts;
  std::vector<std::int64_t> first;
  // Filled once the slices' keys are merged: the local group of each id.
  std::vector<std::uint32_t> key_group;
};

Result<SliceKeys> slice_keys(const arrow::RecordBatch& slice, std::span<const partition::PartitionSourceColumn> columns) {
  std::vector<arrow::Datum> keys;
  std::vector<arrow::TypeHolder> types;
  for (const partition::PartitionSourceColumn& column : columns) {
    if (column.plan.transform.kind == Kind::Void) continue;
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> found, path_column(slice, column.path));
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> key, key_column(std::move(found), column.plan.transform));
    types.emplace_back(key->type());
    keys.emplace_back(std::move(key));
  }
  auto grouper = arrow::compute::Grouper::Make(types);
  if (!grouper.ok()) return arrow_status_error(grouper.status());
  const std::int64_t n = slice.num_rows();
  arrow::compute::ExecBatch exec(std::move(keys), n);
  auto ids = (*grouper)->Consume(arrow::compute::ExecSpan(exec));
  if (!ids.ok()) return arrow_status_error(ids.status());
  SliceKeys out;
  out.ids = ids->make_array();
  const std::uint32_t* id_values = static_cast<const arrow::UInt32Array&>(*out.ids).raw_values();
  // Ids need not count up in order of first appearance (Arrow's grouper may
  // number a null key after later ones): each is bounded by the grouper's count.
  const std::size_t bound = static_cast<std::size_t>((*grouper)->num_groups());
  out.counts.assign(bound, 0);
  out.first.assign(bound, n);
  for (std::int64_t r = 0; r < n; ++r) {
    const std::uint32_t id = id_values[r];
    if (id >= bound) {
      return layout_error("expected a group id below " + std::to_string(bound) + ", got " + std::to_string(id));
    }
    if (out.counts[id]++ == 0) out.first[id] = r;
  }
  return out;
}

// The batch-local groups of one cast batch, in order of first appearance.
// A large batch is grouped slice by slice on several threads; the slices'
// keys are then merged in row order, so the groups, their tuples and their
// selections are those of one pass over the whole batch.
Result<std::vector<LocalGroup>> local_groups(const arrow::RecordBatch& batch,
                                             std::span<const partition::PartitionSourceColumn> columns) {
  const std::int64_t n = batch.num_rows();
  std::vector<LocalGroup> groups;
  const bool keyed = std::any_of(columns.begin(), columns.end(), [](const partition::PartitionSourceColumn& c) {
    return c.plan.transform.kind != Kind::Void;
  });
  if (!keyed) {
    // Every field void: one key for all rows.
    TM_ASSIGN_OR_RETURN(ScalarList tuple, partition::row_values(batch, columns, 0));
    groups.push_back(LocalGroup{std::move(tuple), nullptr});
    return groups;
  }
  const std::size_t slice_count =
      n >= 2 * kGroupingSliceRows
          ? std::max<std::size_t>(1, std::min<std::size_t>(parallel::cpu_task_threads(),
                                                           static_cast<std::size_t>(n / kGroupingSliceRows)))
          : 1;
  const auto slice_start = [&](std::size_t s) {
    return static_cast<std::int64_t>(static_cast<unsigned __int128>(n) * s / slice_count);
  };
  std::vector<std::optional<Result<SliceKeys>>> found(slice_count);
  parallel::run_cpu_tasks(slice_count, [&](std::size_t s) {
    const std::int64_t begin = slice_start(s);
    found[s] = slice_count == 1 ? slice_keys(batch, columns)
                                : slice_keys(*batch.Slice(begin, slice_start(s + 1) - begin), columns);
  });
  std::vector<SliceKeys> slices;
  slices.reserve(slice_count);
  for (std::optional<Result<SliceKeys>>& slice : found) {
    if (!slice->ok()) return slice->error();
    slices.push_back(std::move(*slice).value());
  }
  // Each id maps to the local group of its tuple (several keys may share
  // one, as under bucket); the tuple is computed at the id's first row, the
  // slices in row order and each slice's ids by their first rows.
  std::map<ScalarList, std::uint32_t, TupleLess> by_tuple;
  std::vector<std::int64_t> counts;
  // Where each slice's rows of a group start within the group's selection.
  std::vector<std::vector<std::int64_t>> starts(slice_count);
  for (std::size_t s = 0; s < slice_count; ++s) {
    SliceKeys& slice = slices[s];
    std::vector<std::uint32_t> order(slice.first.size());
    for (std::uint32_t id = 0; id < order.size(); ++id) order[id] = id;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return slice.first[a] < slice.first[b]; });
    slice.key_group.assign(order.size(), 0);
    for (const std::uint32_t id : order) {
      if (slice.counts[id] == 0) continue;
      const auto row = static_cast<std::uint32_t>(slice_start(s) + slice.first[id]);
      TM_ASSIGN_OR_RETURN(ScalarList tuple, partition::row_values(batch, columns, row));
      auto [it, fresh] = by_tuple.try_emplace(tuple, static_cast<std::uint32_t>(groups.size()));
      if (fresh) {
        groups.push_back(LocalGroup{std::move(tuple), nullptr});
        counts.push_back(0);
      }
      slice.key_group[id] = it->second;
    }
    starts[s] = counts;
    for (std::uint32_t id = 0; id < order.size(); ++id) counts[slice.key_group[id]] += slice.counts[id];
  }
  if (groups.size() == 1) return groups;
  // Counted first, each group's rows are written once into its own range
  // of one buffer of the batch's row count: no list grows, none is copied
  // into its array, and the pages are first touched by the threads that
  // fill them rather than one allocation per group on this thread.
  auto allocated = arrow::AllocateBuffer(n * static_cast<std::int64_t>(sizeof(std::uint32_t)), memory_pool());
  if (!allocated.ok()) return arrow_status_error(allocated.status());
  const std::shared_ptr<arrow::Buffer> buffer(std::move(*allocated));
  std::vector<std::uint32_t*> base(groups.size());
  std::int64_t placed = 0;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    base[g] = buffer->mutable_data_as<std::uint32_t>() + placed;
    constexpr auto kWidth = static_cast<std::int64_t>(sizeof(std::uint32_t));
    groups[g].selection =
        std::make_shared<arrow::UInt32Array>(counts[g], arrow::SliceBuffer(buffer, placed * kWidth, counts[g] * kWidth));
    placed += counts[g];
  }
  parallel::run_cpu_tasks(slice_count, [&](std::size_t s) {
    const SliceKeys& slice = slices[s];
    std::vector<std::uint32_t*> next(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      next[g] = base[g] + (g < starts[s].size() ? starts[s][g] : 0);
    }
    const std::uint32_t* ids = static_cast<const arrow::UInt32Array&>(*slice.ids).raw_values();
    const std::int64_t begin = slice_start(s);
    const std::int64_t rows = slice_start(s + 1) - begin;
    for (std::int64_t r = 0; r < rows; ++r) *next[slice.key_group[ids[r]]]++ = static_cast<std::uint32_t>(begin + r);
  });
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
  // A required column takes no null and no missing column: Iceberg readers
  // trust it to hold values, so none is made up for one.
  cast.nullability = CastNullability::Strict;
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
      if (!whole) piece.selection = std::move(group.selection);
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
