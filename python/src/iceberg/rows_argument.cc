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

namespace tessmar::py::iceberg {

std::shared_ptr<arrow::RecordBatchReader> rows_argument(PyObject* value,
                                                        const ::tessmar::iceberg::TableMetadata* table) {
  Result<MimeType> mime = MimeType::parse("application/vnd.apache.parquet");
  if (!mime.ok()) return raise_as_value_error(mime.error()), nullptr;
  Result<::tessmar::iobase::RecordOptions> options = ::tessmar::iobase::RecordOptions::for_media_type(*mime);
  if (!options.ok()) return raise_as_value_error(options.error()), nullptr;
  // Arrow data and frames carry their own schema, also when they hold no row:
  // only plain rows of length 0 take the table's schema.
  const bool carries_schema = PyObject_HasAttrString(value, "__arrow_c_stream__") ||
                              PyObject_HasAttrString(value, "__arrow_c_array__") ||
                              PyObject_HasAttrString(value, "__dataframe__");
  if (table != nullptr && !carries_schema) {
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
