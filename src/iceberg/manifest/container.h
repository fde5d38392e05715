// The plumbing every manifest file passes through: the deterministic
// container writer with its one replacing write, the bounded whole read, and
// the resolution of a location recorded in table metadata below the table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "holder/io_base.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {
class Table;
}

namespace tessmar::iceberg::manifest {

/// The most bytes one container read takes.
inline constexpr std::uint64_t kMaxContainerBytes = 67108864;
/// The batch size of the container read.
inline constexpr std::uint64_t kContainerReadBatch = 65536;

/// Header pairs a writer stores after "avro.schema" and "avro.codec".
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

/// Parses the schema document under the metadata limits, encodes `records`
/// into one deterministic deflate container with `pairs` in their order, and
/// replaces the target's content with it in one write. Nothing is written
/// when an earlier step fails.
Status write_container(const Scalar& schema, const HeaderPairs& pairs, const ScalarList& records,
                       iobase::IOBase& target);

/// The whole content of the handle, read in batches and refused past
/// `kMaxContainerBytes` with the total read so far.
Result<std::string> read_container(const iobase::IOBase& handle);

/// The file handle of a location recorded in the table's metadata; a
/// location outside the table's is refused.
Result<iobase::IOBase> resolve_location(const Table& table, std::string_view location);

/// "expected a value addressable by usize, got 18446744073709551615 bytes".
Error size_not_addressable_error();

/// The value of the first "format-version" pair of decoded header metadata.
std::optional<std::string_view> find_format_version(const HeaderPairs& metadata);

}  // namespace tessmar::iceberg::manifest
