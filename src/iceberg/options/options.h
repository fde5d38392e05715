// The explicit options of an Iceberg table and the retry settings of one
// commit: value records only; the readers that resolve them against a
// table's properties live beside them.
#pragma once

#include <cstdint>
#include <optional>

#include "mime_type/mime_type.h"
#include "uri/uri.h"

namespace tessmar::iceberg {

/// Where a commit stages its files before uploading them: off, or a local
/// folder (a `file` URL).
struct WriteStaging {
  /// None means off.
  std::optional<Url> folder;
};

/// The twelve explicit table options, in their declared order; each records
/// only what a caller set.
struct IcebergOptions {
  std::optional<std::uint32_t> commit_retries;
  std::optional<std::uint64_t> commit_min_backoff_ms;
  std::optional<std::uint64_t> commit_max_backoff_ms;
  std::optional<std::uint64_t> commit_total_timeout_ms;
  std::optional<std::uint64_t> target_file_size;
  std::optional<std::uint64_t> read_parallelism;
  std::optional<std::uint64_t> read_parallel_min_files;
  std::optional<std::uint64_t> read_parallel_min_file_size;
  std::optional<std::uint64_t> write_parallelism;
  std::optional<WriteStaging> write_staging;
  std::optional<std::uint32_t> compact_after_commits;
  std::optional<MimeType> data_mime_type;
};

/// The retry settings of one commit, resolved once before its first attempt.
struct CommitRetryPolicy {
  std::uint64_t min_wait_ms = 100;
  std::uint64_t max_wait_ms = 60000;
  std::uint64_t total_timeout_ms = 1800000;
  std::uint32_t retries = 4;
};

}  // namespace tessmar::iceberg
