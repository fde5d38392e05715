// The conversions between handle roles the bindings apply: the coding a
// conversion asks for, the roles a handle's name declares, and descending
// from a coding to the handle it codes.
#pragma once

#include <cstdint>

#include "coding/content_coding.h"
#include "holder/io_base.h"

namespace tessmar::py::iobase::handles {

using CoreHandle = ::tessmar::iobase::IOBase;

/// The handle behind a coding: a page cache stays outermost, emptied; a
/// coded handle comes back as it is (never decoded twice); plain text keeps
/// its options over the coded handle; any other kind is wrapped, deflate as
/// zlib, at `level` (0 to 9).
CoreHandle into_coded(CoreHandle handle, ContentCoding coding, std::uint8_t level);

/// The handle in the role its name declares, read from the path text alone
/// for the kinds not yet resolved (a local path, a path on a file system),
/// else from the handle's own media type: a coding for an outer gzip, zlib
/// or zstd encoding (Parquet under one stays plain), then the record medium
/// the base type names. Plain text and record media come back as they are.
CoreHandle into_declared_media(CoreHandle handle);

/// The handle a coded handle codes, its pending writes published first; the
/// publishing error leaves `coded` whole, its bytes still pending.
Result<CoreHandle> coded_inner(CoreHandle& coded);

}  // namespace tessmar::py::iobase::handles
