/*
 * Moves Iceberg manifests between records and Avro object containers. Writing parses the schema
 * under fixed limits, encodes the whole container in memory and only then touches the target, so a
 * schema or encoding error leaves it unwritten. Reading collects a handle's stream into one string
 * under a size cap, and small helpers resolve locations and search header pairs.
 */
#include "iceberg/manifest/container.h"

#include <limits>

#include "avro/container/encode.h"
#include "avro/schema.h"
#include "codec/decode_limits.h"
#include "iceberg/manifest/values.h"
#include "iceberg/table/table.h"
#include "iobase/io_handle.h"
#include "iobase/stream.h"

namespace tessmar::iceberg::manifest {
namespace {

constexpr codec::DecodeLimits kManifestContainerLimits{128, 67108864, 1000000, 1024};

}  // namespace

Status write_container(const Scalar& schema, const HeaderPairs& pairs, const ScalarList& records,
                       iobase::IOBase& target) {
  TM_ASSIGN_OR_RETURN(const avro::AvroSchema parsed, avro::AvroSchema::parse(schema, kManifestContainerLimits));
  TM_ASSIGN_OR_RETURN(std::string bytes, avro::container::encode_container(parsed, records, pairs));
  return target.write_bytes(bytes);
}

Result<std::string> read_container(const iobase::IOBase& handle) {
  TM_ASSIGN_OR_RETURN(iobase::ByteStream stream, handle.pstream_bytes(0, kContainerReadBatch));
  std::string out;
  for (;;) {
    TM_ASSIGN_OR_RETURN(std::optional<std::string> batch, stream.next_batch());
    if (!batch) break;
    const std::uint64_t total = out.size() + batch->size();
    // The sum is tested before the batch is appended, so the collected text never grows past the
    // cap; a total exactly at the cap is accepted.
    if (total > kMaxContainerBytes) {
      return iceberg_error("expected an Iceberg object container of at most " + std::to_string(kMaxContainerBytes) +
                           " bytes, got " + std::to_string(total));
    }
    if (out.empty()) {
      out = std::move(*batch);
    } else {
      out.append(*batch);
    }
  }
  return out;
}

Result<iobase::IOBase> resolve_location(const Table& table, std::string_view location) {
  return table.resolve_path(location);
}

Error size_not_addressable_error() { return iobase::unaddressable(std::numeric_limits<std::uint64_t>::max()); }

// The first matching pair wins when the key is repeated. The answer is a view, so it must not
// outlive the text it points to.
std::optional<std::string_view> find_format_version(const HeaderPairs& metadata) {
  for (const auto& [key, value] : metadata) {
    if (key == "format-version") return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace tessmar::iceberg::manifest
