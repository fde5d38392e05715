/*
 * Resolves the root field of a read before any row is decoded. A field declared in the options
 * ends the lookup at once; otherwise the encoding selects the source, and Arrow IPC and Parquet
 * both turn an Arrow schema into a root under the options' field name. A source that fails to read
 * passes its error straight up.
 */
#include "media/records/stored_root.h"

#include <arrow/type.h>

#include <memory>

#include "arrow/root_schema.h"
#include "error/arrow_record_error.h"
#include "field/field.h"
#include "iobase/io_handle.h"
#include "iobase/record_options.h"
#include "iomedia/leaf_records.h"
#include "media/records/avro_summary.h"
#include "media_type/media_type.h"
#include "parquet/footer.h"
#include "text/options.h"
#include "text/plan.h"

namespace tessmar::media::records {
namespace {

using iobase::RecordEncoding;

}  // namespace

Error missing_ipc_schema() {
  return error_from_arrow_record(
      ArrowRecordError(rec::Arrow{ArrowError{"Ipc error", "an IPC stream has no schema message"}}));
}

Result<Field> ipc_root_field(const iobase::IOHandle& handle, const iobase::RecordOptions& options) {
  // Repeats the check in `read_stored_root_field` because this function can also be called
  // directly.
  if (const std::shared_ptr<const Field> declared = options.field()) return *declared;
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Schema> schema, iomedia::read_ipc_container_schema(handle));
  // A null schema arrives with a successful read, so it needs its own error; a failed read has
  // already returned above.
  if (schema == nullptr) return missing_ipc_schema();
  return arrow_records::root_field_from_schema(options.field_name(), *schema);
}

Result<Field> read_stored_root_field(const iobase::IOHandle& handle, const iobase::RecordOptions& options) {
  if (const std::shared_ptr<const Field> declared = options.field()) return *declared;
  switch (options.encoding) {
    case RecordEncoding::Ipc: return ipc_root_field(handle, options);
    case RecordEncoding::Parquet: {
      TM_ASSIGN_OR_RETURN(const parquet::Footer footer, parquet::read_footer(handle));
      TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Schema> schema, parquet::footer_schema(*footer));
      return arrow_records::root_field_from_schema(options.field_name(), *schema);
    }
    case RecordEncoding::Avro: return read_avro_root_field(handle, options);
    case RecordEncoding::Text: break;
  }
  // Null text settings stand for the defaults, so a text root exists even when the options carry
  // none.
  if (options.text == nullptr) return text::source_root_field(text::TextOptions());
  return text::source_root_field(*options.text);
}

Result<iobase::RecordOptions> handle_record_options(const iobase::IOHandle& handle) {
  return iobase::RecordOptions::for_media_type(handle.media_type().base());
}

}  // namespace tessmar::media::records
