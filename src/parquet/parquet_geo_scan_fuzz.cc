// The geometry column scan under outside bytes: the input is a stored
// Parquet file and every binary column of it is scanned as WKB. Never a
// crash; a bad value is the WKB reader's error, and asking again answers
// the same.
#include <arrow/type.h>

#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "parquet/footer.h"
#include "parquet/geospatial.h"
#include "scalar/scalar.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(parquet_geo_scan) {
  const holder::Buffer buffer(fuzz::as_text(data, size), MediaType::parse("application/vnd.apache.parquet").value());
  const Result<tessmar::parquet::Footer> footer = tessmar::parquet::read_footer(buffer);
  if (!footer.ok()) return 0;
  const Result<std::shared_ptr<arrow::Schema>> schema = tessmar::parquet::footer_schema(**footer);
  if (!schema.ok()) return 0;
  for (const std::shared_ptr<arrow::Field>& field : (*schema)->fields()) {
    const Result<tessmar::parquet::ParquetGeospatialStatistics> first =
        tessmar::parquet::geospatial::read_column_statistics(buffer, field->name());
    const Result<tessmar::parquet::ParquetGeospatialStatistics> again =
        tessmar::parquet::geospatial::read_column_statistics(buffer, field->name());
    TESSMAR_FUZZ_CHECK(first.ok() == again.ok());
    if (!first.ok()) continue;
    TESSMAR_FUZZ_CHECK(first->geometry_types == again->geometry_types);
    TESSMAR_FUZZ_CHECK(first->bounding_box.has_value() == again->bounding_box.has_value());
    TESSMAR_FUZZ_CHECK(tessmar::parquet::metadata::geospatial_record(*first).ok());
  }
  return 0;
}
