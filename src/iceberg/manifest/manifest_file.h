// The rows of a manifest list: one manifest (`ManifestFile`) with its
// partition summaries, the rules a row meets under the list's format
// version, and its record value for the manifest-list schema.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "iceberg/manifest/entries.h"
#include "scalar/scalar.h"

namespace tessmar {
class HashSink;
}

namespace tessmar::iceberg::manifest {

/// What a manifest lists.
enum class ManifestContent : std::uint8_t { Data = 0, Deletes = 1 };
/// "Data" or "Deletes".
std::string_view content_name(ManifestContent content);

/// The summary of one partition field over a manifest's entries.
struct PartitionFieldSummary {
  bool contains_null = false;
  std::optional<bool> contains_nan;
  std::optional<std::string> lower_bound;
  std::optional<std::string> upper_bound;

  friend bool operator==(const PartitionFieldSummary&, const PartitionFieldSummary&) = default;
};

/// One manifest-list row.
struct ManifestFile {
  std::string path;
  std::int64_t length = 0;
  std::int32_t partition_spec_id = 0;
  ManifestContent content = ManifestContent::Data;
  std::int64_t sequence_number = 0;
  std::int64_t min_sequence_number = 0;
  std::int64_t added_snapshot_id = 0;
  std::optional<std::int32_t> added_files_count;
  std::optional<std::int32_t> existing_files_count;
  std::optional<std::int32_t> deleted_files_count;
  std::optional<std::int64_t> added_rows_count;
  std::optional<std::int64_t> existing_rows_count;
  std::optional<std::int64_t> deleted_rows_count;
  std::vector<PartitionFieldSummary> partitions;
  std::optional<std::string> key_metadata;
  std::optional<std::int64_t> first_row_id;

  bool is_data() const { return content == ManifestContent::Data; }

  /// The stable feed, fields in declaration order: the path as text, the
  /// content as 8 bytes, the optional counts with their presence words, each
  /// partition summary (contains-null as one byte, contains-NaN optional as
  /// one byte, the bounds optional with their lengths), the key metadata
  /// optional with its length.
  void hash(HashSink& sink) const;
  std::uint64_t stable_hash() const;
  /// Field by field in declaration order: texts and bytes byte-wise (a
  /// prefix first), absent before present, summaries pairwise then by count.
  static std::strong_ordering compare(const ManifestFile& a, const ManifestFile& b);

  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

/// The record value of one row for the manifest-list schema of `version`,
/// or the first rule the row breaks.
Result<Scalar> encode_manifest_file(const ManifestFile& row, ManifestVersion version);

/// A present, non-negative count: "expected required {name} for manifest
/// {path}, got null" or "expected non-negative {name} for manifest {path},
/// got {count}".
Result<std::int64_t> required_count(std::optional<std::int64_t> count, std::string_view name, std::string_view path);

}  // namespace tessmar::iceberg::manifest
