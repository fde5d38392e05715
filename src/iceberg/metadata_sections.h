// The small sections of a table-metadata document: the snapshot and metadata
// logs, the statistics and encryption-key arrays kept as they stand, the
// lookup of a snapshot object by id and the clock that stamps new metadata.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg {

struct SnapshotLogEntry {
  std::int64_t timestamp_ms = 0;
  std::int64_t snapshot_id = 0;
  friend bool operator==(const SnapshotLogEntry&, const SnapshotLogEntry&) = default;
};

struct MetadataLogEntry {
  std::int64_t timestamp_ms = 0;
  std::string metadata_file;
  friend bool operator==(const MetadataLogEntry&, const MetadataLogEntry&) = default;
};

namespace metadata {

/// The entries of "snapshot-log" in order; an element without two integers
/// that fit 64 bits is passed over, and anything but an array reads as empty.
std::vector<SnapshotLogEntry> read_snapshot_log(const Scalar& document);
/// The same over "metadata-log" with a text "metadata-file".
std::vector<MetadataLogEntry> read_metadata_log(const Scalar& document);
/// Copies of the elements of the array under `key`; empty for anything else.
ScalarList read_raw_section(const Scalar& document, std::string_view key);
/// Refuses a text "key-id" met twice in "encryption-keys".
Status check_encryption_key_ids(const Scalar& document);
/// The first object whose "snapshot-id" is `snapshot_id`, or null.
const Scalar* find_snapshot(std::span<const Scalar> snapshots, std::int64_t snapshot_id);
/// The wall clock in milliseconds since the Unix epoch, never negative.
std::int64_t now_ms();
/// A source of milliseconds since the Unix epoch: the wall clock, or a fixed
/// reading in tests. A change of the metadata reads it at most once.
using Clock = std::function<std::int64_t()>;

}  // namespace metadata

}  // namespace tessmar::iceberg
