#include "media/records/avro_summary.h"

#include <utility>

#include "avro/arrow.h"
#include "avro/batch.h"
#include "avro/container/source_header.h"
#include "iobase/io_handle.h"
#include "media_type/media_type.h"

namespace tessmar::media::records {
namespace {

using iobase::IOHandle;
using iobase::RecordOptions;
using Header = avro::container::AvroSourceHeader<IOHandle>;

Result<Header> read_header(const IOHandle& handle) {
  TM_TRY(avro::batch::require_no_outer_coding(handle.media_type()));
  return avro::container::read_header_from_source(handle);
}

Result<Field> root_of(const Header& header, const RecordOptions& options) {
  TM_ASSIGN_OR_RETURN(Field root, avro::arrow::record_root_field(header.schema, options.field_name()));
  return std::move(root).with_name(std::string_view(options.field_name()));
}

}  // namespace

Result<std::optional<AvroSummary>> read_avro_summary(const IOHandle& handle, const RecordOptions& options) {
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, handle.try_size());
  if (size == 0) return std::optional<AvroSummary>();
  TM_ASSIGN_OR_RETURN(Header header, read_header(handle));
  TM_ASSIGN_OR_RETURN(Field root, root_of(header, options));
  std::uint64_t rows = 0;
  for (;;) {
    TM_ASSIGN_OR_RETURN(const std::optional<std::uint64_t> count, avro::container::next_block(header));
    if (!count) break;
    if (*count > UINT64_MAX - rows) return Error(err::InvalidRecord{"$", "logical row count exceeds u64::MAX"});
    rows += *count;
  }
  return std::optional<AvroSummary>(AvroSummary{std::move(root), rows});
}

Result<Field> read_avro_root(const IOHandle& handle, const RecordOptions& options) {
  if (const std::shared_ptr<const Field> declared = options.field()) return *declared;
  TM_ASSIGN_OR_RETURN(const Header header, read_header(handle));
  return root_of(header, options);
}

}  // namespace tessmar::media::records
