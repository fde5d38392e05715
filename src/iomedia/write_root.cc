#include "iomedia/write_root.h"

#include <arrow/record_batch.h>

#include <span>
#include <string_view>

#include "arrow/root_schema.h"
#include "iobase/io_handle.h"
#include "media/records/stored_root.h"
#include "text/options.h"

namespace tessmar::iomedia {
namespace {

std::string_view root_name(const iobase::RecordOptions& options) {
  if (options.text) return options.text->name.view();
  return options.field_name();
}

bool nothing_there(const Error& error) {
  if (error.kind() == ErrorKind::Absent) return true;
  const err::Io* io = error.as<err::Io>();
  return io != nullptr && io->error.kind == IoKind::NotFound;
}

}  // namespace

Result<bool> stores_bytes(const iobase::IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, iobase::size_for_write(handle));
  if (size != 0) return true;
  char probe = 0;
  Result<std::size_t> got = handle.pread(0, std::span<char>(&probe, 1));
  if (!got.ok()) {
    if (nothing_there(got.error())) return false;
    return std::move(got).error();
  }
  return *got != 0;
}

Result<std::optional<Field>> stored_root_for_write(const iobase::IOHandle& handle,
                                                   const iobase::RecordOptions& options) {
  TM_ASSIGN_OR_RETURN(const bool stored, stores_bytes(handle));
  if (!stored || options.encoding == iobase::RecordEncoding::Text) return std::optional<Field>();
  // Fresh options of the write's encoding: only its root name carries over.
  iobase::RecordOptions probe = iobase::RecordOptions::of_encoding(options.encoding);
  probe.set_field_name(options.field_name());
  TM_ASSIGN_OR_RETURN(Field root, media::records::read_stored_root_field(handle, probe));
  return std::optional<Field>(std::move(root));
}

Result<Field> root_field_for_write(const iobase::IOHandle& handle, const iobase::RecordOptions& options,
                                   const arrow::RecordBatchReader& stream) {
  if (const std::shared_ptr<const Field> declared = options.field()) return *declared;
  TM_ASSIGN_OR_RETURN(std::optional<Field> stored, stored_root_for_write(handle, options));
  if (stored) return std::move(*stored);
  return arrow_records::root_field_from_schema(root_name(options), *stream.schema());
}

}  // namespace tessmar::iomedia
