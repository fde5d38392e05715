// The footer of a stored Parquet file, read from its tail through the
// handle's ranged reads: the one footer read behind row counts, statistics,
// root fields, the record media and the stored-record reader.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "coding/content_coding.h"
#include "error/error.h"
#include "error/record_result.h"

namespace arrow {
class Schema;
}  // namespace arrow

namespace parquet {
class FileMetaData;
}  // namespace parquet

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::parquet {

using Footer = std::shared_ptr<::parquet::FileMetaData>;

/// Refuses a content coding (with the Codec error of format "parquet" naming
/// it): Parquet compresses inside the file.
Status require_uncoded_handle(ContentCoding coding);

/// The decoded footer of a stored Parquet file, in exactly two ranged reads
/// (the eight-byte tail, then the footer it declares) and never more: a
/// coded handle, under eight bytes, a short read, a tail without "PAR1" or
/// a footer length past the bytes before the tail fail with their own texts
/// (Parquet errors boxed as record errors), as do the decoder's errors.
RecordResult<Footer> read_footer_record(const iobase::IOHandle& handle);
/// The same as a core error (Parquet failures of the Arrow kind).
Result<Footer> read_footer(const iobase::IOHandle& handle);

/// The footer a tail read at the end of a `size`-byte file holds: decoded
/// in place when the tail covers it, else read with one more ranged read.
/// None when the tail has no magic, declares a footer past the file, or
/// holds one that does not decode; only a failed read fails.
Result<std::optional<Footer>> footer_from_tail(const iobase::IOHandle& handle, std::uint64_t size,
                                               std::string_view tail);

/// Decodes `length` footer bytes with the library's decoder (Thrift limits
/// at their defaults).
RecordResult<Footer> decode_footer(const char* bytes, std::uint32_t length);

/// The codec error of format "parquet": how failures of the library reach
/// core callers.
Error parquet_codec_error(std::string message);

/// The Arrow schema a footer describes (the stored Arrow schema where the
/// writer kept one, variant columns marked as such); its failures are codec
/// errors of format "parquet".
Result<std::shared_ptr<arrow::Schema>> footer_schema(const ::parquet::FileMetaData& footer);

/// Runs a call into libparquet, whose failures are exceptions: each one
/// (a bad allocation too) comes back as the library's own error.
template <class F>
auto library_call(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ArrowRecordError::from_parquet(ParquetFailure::Library, "out of memory in the Parquet reader");
  } catch (const std::exception& e) {
    return ArrowRecordError::from_parquet(ParquetFailure::Library, e.what());
  }
}

}  // namespace tessmar::parquet
