#include "iceberg/rows_argument.h"

#include <arrow/record_batch.h>

#include <optional>
#include <utility>

#include "iceberg/raisers.h"
#include "iceberg/table_metadata.h"
#include "iobase/iobase.h"
#include "iobase/record_options.h"
#include "lib/rows.h"
#include "mime_type/mime_type.h"
#include "serie/batch_source.h"

namespace tessmar::py::iceberg {

std::shared_ptr<arrow::RecordBatchReader> rows_argument(PyObject* value,
                                                        const ::tessmar::iceberg::TableMetadata* table) {
  Result<MimeType> mime = MimeType::parse("application/vnd.apache.parquet");
  if (!mime.ok()) return raise_as_value_error(mime.error()), nullptr;
  Result<::tessmar::iobase::RecordOptions> options = ::tessmar::iobase::RecordOptions::for_media_type(*mime);
  if (!options.ok()) return raise_as_value_error(options.error()), nullptr;
  // A batch source carries its own schema, with or without rows: only rows
  // given as records take the table's.
  std::shared_ptr<arrow::RecordBatchReader> source;
  if (!serie::batch_reader_from_python(value, &source)) return nullptr;
  if (source != nullptr) return source;
  if (table != nullptr) {
    // A missing schema is no failure here: the write compares schemas later.
    Result<const Field*> schema = table->schema_by_id(table->current_schema_id);
    if (schema.ok()) {
      const Py_ssize_t length = PyObject_Length(value);
      if (length < 0) {
        PyErr_Clear();
      } else if (length == 0) {
        options->set_declared_field(**schema);
        return ::tessmar::py::iobase::records_reader_from_python(value, *options);
      }
    }
  }
  // The write casts the rows to the table schema itself, so the rows are
  // read as they come rather than under the declared root.
  lib::RecordOptions conversion = lib::RecordOptions::Defaults();
  conversion.batch_rows = options->write_batch_row_size();
  return lib::rows_reader_from_python(value, conversion);
}

}  // namespace tessmar::py::iceberg
