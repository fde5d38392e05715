/*
 * Computes the bounding box and geometry types of WKB columns, either from Arrow arrays handed in
 * or by scanning a stored Parquet file. Both ways feed non-null values into a
 * `GeospatialStatistics`, which `finish` converts to the public result. A scan first picks one
 * root column by name and storage type, then reads batch after batch into the same running bounds.
 * Record-level errors keep their path and expected text, and the last function converts them to
 * the core error type for callers that use it.
 */
#include "parquet/geospatial.h"

#include <arrow/array.h>
#include <arrow/extension_type.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "error/arrow_record_error.h"
#include "iobase/io_handle.h"
#include "parquet/footer.h"
#include "parquet/stored_read.h"

namespace tessmar::parquet::geospatial {
namespace {

// Shared by the three binary layouts, which all offer `IsNull` and `GetView`. Nulls are skipped
// because their slots hold no meaningful bytes. The first failing update ends the loop, and
// whatever earlier rows added stays in `bounds`.
template <class Binary>
Status accumulate(const Binary& values, GeospatialStatistics& bounds) {
  const std::int64_t rows = values.length();
  for (std::int64_t row = 0; row < rows; ++row) {
    if (values.IsNull(row)) continue;
    TM_TRY(bounds.update(values.GetView(row)));
  }
  return ok_status();
}

// Looks through one extension layer, so a column counts by its physical storage whether or not an
// extension type wraps it.
const arrow::DataType& storage_of(const arrow::DataType& type) {
  if (type.id() == arrow::Type::EXTENSION) return *static_cast<const arrow::ExtensionType&>(type).storage_type();
  return type;
}

// Keep this list in step with the switch in `accumulate_wkb_array`: a type accepted here but not
// handled there would pass selection and then contribute nothing.
bool is_wkb_storage(const arrow::DataType& type) {
  const arrow::Type::type id = storage_of(type).id();
  return id == arrow::Type::BINARY || id == arrow::Type::LARGE_BINARY || id == arrow::Type::BINARY_VIEW;
}

// The one root column the scan decodes, or why the column is refused.
struct Selection {
  std::string column;
  // The selection callback can return only column indices, so the reason for a refusal is left
  // here for the caller to pick up after the read.
  std::optional<ArrowRecordError> refused;

  // Takes the first root field with the wanted name; nested fields are not searched. A refusal
  // returns an empty list, which selects no column, together with the error in `refused`.
  std::optional<std::vector<int>> operator()(const arrow::Schema& schema) {
    const std::string path = "$." + column;
    for (int index = 0; index < schema.num_fields(); ++index) {
      const arrow::Field& field = *schema.field(index);
      if (field.name() != column) continue;
      if (is_wkb_storage(*field.type())) return std::vector<int>{index};
      refused = invalid_value_text(path, "WKB binary storage", field.type()->ToString());
      return std::vector<int>{};
    }
    refused = invalid_value_text(path, "a stored geospatial column", "no column named " + column);
    return std::vector<int>{};
  }
};

}  // namespace

// Other storage types are ignored without an error and leave `bounds` unchanged, so a caller that
// must reject them has to check the type beforehand, as the scan does.
Status accumulate_wkb_array(const arrow::Array& array, GeospatialStatistics& bounds) {
  const arrow::Array* values = &array;
  if (array.type_id() == arrow::Type::EXTENSION) {
    values = static_cast<const arrow::ExtensionArray&>(array).storage().get();
  }
  switch (values->type_id()) {
    case arrow::Type::BINARY:
      return accumulate(static_cast<const arrow::BinaryArray&>(*values), bounds);
    case arrow::Type::LARGE_BINARY:
      return accumulate(static_cast<const arrow::LargeBinaryArray&>(*values), bounds);
    case arrow::Type::BINARY_VIEW:
      return accumulate(static_cast<const arrow::BinaryViewArray&>(*values), bounds);
    default:
      return ok_status();
  }
}

ParquetGeospatialStatistics finish(const GeospatialStatistics& bounds) {
  ParquetGeospatialStatistics out;
  // Without a box the output has none either, but the geometry types are still copied.
  if (const std::optional<wkb::BoundingBox>& box = bounds.box) {
    out.bounding_box = GeoBoundingBox{box->xmin, box->xmax, box->ymin, box->ymax,
                                      box->zmin, box->zmax, box->mmin, box->mmax};
  }
  out.geometry_types = bounds.types;
  return out;
}

std::optional<ParquetGeospatialStatistics> WkbStatisticsAccumulator::finish() {
  // Swapping in fresh bounds before the validity check means the next chunk starts empty even when
  // this one yields no statistics.
  const GeospatialStatistics chunk = std::exchange(bounds_, GeospatialStatistics());
  if (chunk.invalid) return std::nullopt;
  return geospatial::finish(chunk);
}

void install_statistics_factory() {
  static std::once_flag installed;
  std::call_once(installed, [] {});
}

ArrowRecordError invalid_value_text(std::string path, std::string expected, std::string found) {
  return rec::InvalidValue{std::move(path), std::move(expected), std::move(found)};
}

RecordResult<ParquetGeospatialStatistics> read_statistics(const iobase::IOHandle& handle, std::string_view column) {
  // Handles with a codec are refused before any size or footer is read, because the scan works on
  // the stored bytes directly.
  if (Status plain = require_uncoded_handle(handle.codec()); !plain.ok()) {
    return ArrowRecordError::from_core(std::move(plain).error());
  }
  Result<std::uint64_t> size = handle.try_size();
  if (!size.ok()) return ArrowRecordError::from_core(std::move(size).error());
  // Too short for a footer: the footer reader says so in its own words.
  if (*size < 8) {
    RecordResult<Footer> footer = read_footer_record(handle);
    if (!footer.ok()) return footer.error();
  }
  // The stored read fetches the footer, then only the chosen column's chunks.
  Selection selection{std::string(column), std::nullopt};
  StoredParquetRead read;
  // The callback holds `selection` by reference, so that object must outlive the read, and its
  // `refused` field can be inspected afterwards.
  read.columns = [&selection](const arrow::Schema& schema) { return selection(schema); };
  RecordResult<std::shared_ptr<arrow::RecordBatchReader>> batches = read_stored_parquet(handle, *size, read);
  // Checked before the read's own result, so that a missing or non-binary column is reported by
  // name whatever the read made of an empty selection.
  if (selection.refused) return *selection.refused;
  if (!batches.ok()) return batches.error();
  GeospatialStatistics bounds;
  return library_call([&]() -> RecordResult<ParquetGeospatialStatistics> {
    for (;;) {
      std::shared_ptr<arrow::RecordBatch> batch;
      if (const arrow::Status next = (*batches)->ReadNext(&batch); !next.ok()) {
        return ArrowRecordError::from_arrow_error(next);
      }
      // A null batch marks the end of the stream. A file without rows gets here at once and
      // returns statistics with nothing accumulated.
      if (batch == nullptr) return finish(bounds);
      if (batch->num_columns() == 0) continue;
      // Only one column was selected, so it is column 0 of the batch whatever its index in the
      // file.
      if (Status fed = accumulate_wkb_array(*batch->column(0), bounds); !fed.ok()) {
        return ArrowRecordError::from_core(std::move(fed).error());
      }
    }
  });
}

Result<ParquetGeospatialStatistics> read_column_statistics(const iobase::IOHandle& handle, std::string_view column) {
  RecordResult<ParquetGeospatialStatistics> statistics = read_statistics(handle, column);
  if (!statistics.ok()) return error_from_arrow_record(statistics.error());
  return std::move(statistics).value();
}

}  // namespace tessmar::parquet::geospatial
