// The records of a manifest: one data or delete file (`DataFile`) and the
// entry around it (`ManifestEntry`), the rules an entry meets under the
// manifest's format version, its record value for the entry schema, and the
// stable digest and total order of a data file.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "iceberg/statistics/metrics.h"
#include "mime_type/mime_type.h"
#include "scalar/scalar.h"

namespace tessmar {
class Field;
class HashSink;
}  // namespace tessmar

namespace tessmar::avro {
class AvroNode;
}
namespace tessmar::avro::datum {
struct DecodeContext;
}

namespace tessmar::iceberg::manifest {

/// The format version of a manifest or list as an index: 0 for v1, 1 for
/// v2, 2 for v3. Messages print the index plus one.
enum class ManifestVersion : std::uint8_t { V1 = 0, V2 = 1, V3 = 2 };

/// The index of a table format version 1 to 3; none for any other.
std::optional<ManifestVersion> manifest_version(std::uint32_t format_version);

/// The status of a manifest entry.
enum class EntryStatus : std::uint8_t { Existing = 0, Added = 1, Deleted = 2 };
/// "Existing", "Added" or "Deleted".
std::string_view status_name(EntryStatus status);

using CountPairs = std::vector<std::pair<std::int32_t, std::int64_t>>;
using BoundPairs = std::vector<std::pair<std::int32_t, std::string>>;

/// One data or delete file as a manifest lists it. The record count, the
/// six per-column statistics (kept in the order given) and the split
/// offsets are the measured metrics of the file.
struct DataFile {
  /// 0 rows of data, 1 position deletes, 2 equality deletes.
  std::uint32_t content = 0;
  std::string path;
  MimeType mime_type = KnownMime::Parquet;
  /// One value per partition field of the spec, in the spec's order.
  ScalarList partition;
  statistics::DataFileMetrics metrics;
  std::int64_t file_size_in_bytes = 0;
  std::optional<std::string> key_metadata;
  std::optional<std::vector<std::int32_t>> equality_ids;
  std::optional<std::int32_t> sort_order_id;
  std::optional<std::int64_t> first_row_id;
  std::optional<std::string> referenced_data_file;
  std::optional<std::int64_t> content_offset;
  std::optional<std::int64_t> content_size_in_bytes;

  /// The six id-keyed statistics, each sorted stably by field id (the stored
  /// order decides between equal ids); only references are sorted.
  struct CanonicalView {
    std::vector<const std::pair<std::int32_t, std::int64_t>*> column_sizes;
    std::vector<const std::pair<std::int32_t, std::int64_t>*> value_counts;
    std::vector<const std::pair<std::int32_t, std::int64_t>*> null_value_counts;
    std::vector<const std::pair<std::int32_t, std::int64_t>*> nan_value_counts;
    std::vector<const std::pair<std::int32_t, std::string>*> lower_bounds;
    std::vector<const std::pair<std::int32_t, std::string>*> upper_bounds;
  };
  CanonicalView canonical_view() const;
  /// The view the total order compares through: the canonical view.
  CanonicalView comparison_view() const { return canonical_view(); }

  /// The stable feed: every field in declaration order, the statistics in
  /// ascending field id, partition values by their scalar feed.
  void hash(HashSink& sink) const;
  /// Two count lists in ascending field id: ids, then counts, signed; a
  /// prefix is less.
  static std::strong_ordering compare_count_lists(
      const std::vector<const std::pair<std::int32_t, std::int64_t>*>& a,
      const std::vector<const std::pair<std::int32_t, std::int64_t>*>& b);
  /// The total order: fields in declaration order, statistics through the
  /// comparison view, absent optionals below present ones.
  static std::strong_ordering cmp(const DataFile& a, const DataFile& b);
};

/// One entry of a manifest.
struct ManifestEntry {
  EntryStatus status = EntryStatus::Added;
  std::optional<std::int64_t> snapshot_id;
  std::optional<std::int64_t> sequence_number;
  std::optional<std::int64_t> file_sequence_number;
  DataFile data_file;
};

/// The record value of one entry for the entry schema of `version` and the
/// manifest's partition struct field, or the first rule the entry breaks.
Result<Scalar> encode_entry(const ManifestEntry& entry, ManifestVersion version, const Field& partition);

/// The rules of `encode_entry` alone: the file-format name, or the first
/// rule the entry breaks.
Result<std::string_view> check_entry(const ManifestEntry& entry, ManifestVersion version, const Field& partition);

/// Appends the entry's datum for the entry schema of `version`, field by
/// field in the schema's order, with no record value in between;
/// `partition_record` is the parsed "r102" node of that schema. The same
/// checks as `encode_entry` come first and nothing is appended on failure.
/// A v1 entry must carry its (required) snapshot id.
Status append_entry_datum(const ManifestEntry& entry, ManifestVersion version, const Field& partition,
                          const avro::AvroNode& partition_record, const avro::datum::DecodeContext& context,
                          std::string& out);

/// "AVRO", "ORC", "PARQUET" or "PUFFIN" by the MIME type's extension.
Result<std::string_view> file_format_name(const MimeType& mime_type);
/// Whether the two essences are byte-equal.
bool same_mime_type(const MimeType& a, const MimeType& b);
/// An unsigned count as signed 64-bit: "expected {what} fitting i64, got {value}".
Result<std::int64_t> count_to_i64(std::uint64_t value, std::string_view what);

}  // namespace tessmar::iceberg::manifest
