// The Avro object container file: its magic, the header map with the writer
// schema and the block codec, the sixteen-byte synchronization marker, and
// the faults every container reader reports in the same words.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "avro/schema.h"
#include "codec/decode_limits.h"
#include "error/error.h"

namespace tessmar::avro::datum {
struct DatumCursor;
}

namespace tessmar::avro::container {

/// The four bytes every container starts with: "Obj" and 1.
inline constexpr std::string_view kMagic{"Obj\x01", 4};
/// The size of a synchronization marker.
inline constexpr std::size_t kSyncSize = 16;
/// The fewest header entries any reader admits, whatever its node limit.
inline constexpr std::uint64_t kHeaderEntryFloor = 1'000'000;
/// The header keys a container reserves.
inline constexpr std::string_view kSchemaKey = "avro.schema";
inline constexpr std::string_view kCodecKey = "avro.codec";

using SyncMarker = std::array<char, kSyncSize>;

/// The block codec named by "avro.codec": exactly four.
class AvroCodec {
 public:
  enum Value : std::uint8_t { Null, Deflate, Snappy, Zstandard };
  constexpr AvroCodec(Value value = Null) : value_(value) {}  // NOLINT: the enum names a codec
  constexpr Value value() const { return value_; }
  constexpr bool operator==(const AvroCodec& other) const = default;

  /// The codec of an exact name; any other text is "expected an Avro block
  /// codec this build implements (null, deflate, snappy, zstandard), got {text}".
  static Result<AvroCodec> parse(std::string_view name);
  /// "null", "deflate", "snappy" or "zstandard".
  std::string_view name() const;

  /// Clears `out` and fills it with the decoded payload. Deflate and
  /// Zstandard stop one byte past `max_decoded`; a Snappy block is measured
  /// from its preamble before any output exists; null copies unbounded.
  Status decompress_block(std::string_view payload, std::uint64_t max_decoded, std::string& out) const;
  /// A fresh buffer decoded under `limits.max_input_bytes`.
  Result<std::string> decompress(std::string_view payload, const codec::DecodeLimits& limits) const;
  /// The payload of some datums at a level of the shared 0-9 scale (snappy
  /// ignores it): Snappy carries the big-endian CRC-32 of the datums after them.
  Result<std::string> compress_block(std::string_view datums, std::uint8_t level) const;

 private:
  Value value_;
};

/// The entries of a header map in file order, values as stored.
using HeaderEntries = std::vector<std::pair<std::string, std::string>>;

/// What the map parser yields.
struct RawAvroHeader {
  HeaderEntries entries;
  SyncMarker sync_marker{};
};

/// A decoded header.
struct AvroHeader {
  AvroSchema schema;
  SyncMarker sync_marker{};
  /// The user entries in file order, values as UTF-8 with U+FFFD for bad sequences.
  std::vector<std::pair<std::string, std::string>> metadata;
  AvroCodec codec;

  /// The value of the first entry whose key has exactly these bytes.
  static std::optional<std::string_view> get(const HeaderEntries& entries, std::string_view key);
};

/// Accepts exactly the four magic bytes.
Status check_magic(std::string_view bytes);
/// The header map and the marker after it, from the position after the magic.
Result<RawAvroHeader> parse_header(datum::DatumCursor& buffer, std::uint64_t max_entries);
/// Appends an entry whose key is new, or refuses the key with "expected
/// unique Avro header keys, got duplicate {key}" at `position`.
Status check_unique_header_key(HeaderEntries& entries, std::unordered_set<std::string>& seen, std::string key,
                               std::string value, std::uint64_t position);
/// The header from the position after the magic to the first block.
Result<AvroHeader> read_header(datum::DatumCursor& buffer, const codec::DecodeLimits& limits);
/// The schema, codec and user metadata of the entries of a parsed map.
Result<AvroHeader> decode_header_entries(const HeaderEntries& entries, const SyncMarker& marker,
                                         const codec::DecodeLimits& limits);
/// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_text(std::string_view bytes);

/// A fresh marker for a container about to be written.
SyncMarker new_sync_marker();
/// The marker a deterministic writer derives from its schema text and encoded
/// rows: the CRC-64-AVRO fingerprint of the text, then that of its eight
/// little-endian bytes followed by the rows.
SyncMarker derive_sync_marker(std::string_view schema_text, std::string_view rows);

/// "expected an Avro header carrying avro.schema" at 0.
Error header_missing_key_error();
/// "expected a non-negative Avro block count, got {count}".
Error block_count_error(std::uint64_t position, std::int64_t count);
/// "expected the header's synchronization marker after an Avro block".
Error sync_marker_error(std::uint64_t position);
/// Rows left undecoded in a block are a fault: "expected the block to end
/// after {rows} declared rows" unless `position` reached `block_end`.
Status check_block_end(std::uint64_t rows_declared, std::uint64_t block_end, std::uint64_t position);
/// A container fault with a reason.
Error container_error(std::uint64_t position, std::string reason);

}  // namespace tessmar::avro::container
