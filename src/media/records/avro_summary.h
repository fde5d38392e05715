// What a stored Avro container holds, read from its header and block frames
// without decoding a row: the root field of its writer schema and its
// logical rows. The one summary behind the Avro medium's counts and fields.
#pragma once

#include <cstdint>
#include <optional>

#include "error/error.h"
#include "field/field.h"
#include "iobase/record_options.h"

namespace tessmar::iobase {
class IOHandle;
}  // namespace tessmar::iobase

namespace tessmar::media::records {

/// The root field of a container's writer schema and its logical rows.
struct AvroSummary {
  Field root;
  std::uint64_t rows = 0;
};

/// The summary of the container a handle stores: none when the fallible
/// size is 0 (whatever its media type says), else the outer coding refused,
/// the header's writer schema as the root under the options' root name, and
/// the block row counts summed (payloads skipped, each frame checked against
/// the bytes left); a sum past u64 fails at "$".
Result<std::optional<AvroSummary>> read_avro_summary(const iobase::IOHandle& handle,
                                                     const iobase::RecordOptions& options);

/// The root field of the container's writer schema under the options' root
/// name, from the header alone: the declared root when the options carry
/// one, with nothing read.
Result<Field> read_avro_root(const iobase::IOHandle& handle, const iobase::RecordOptions& options);

}  // namespace tessmar::media::records
