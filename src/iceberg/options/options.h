// The explicit options of an Iceberg table and the retry settings of one
// commit: value records only; the readers that resolve them against a
// table's properties live beside them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "mime_type/mime_type.h"
#include "uri/uri.h"

namespace tessmar {
class HashSink;
}

namespace tessmar::iceberg {

struct TableMetadata;
struct CommitRetryPolicy;
struct IcebergOptions;

/// The explicit options of one call, when the caller has any.
using ExplicitOptions = std::optional<IcebergOptions>;

/// The resolved read settings of a table.
struct ReadOptions {
  /// At least 1.
  std::size_t parallelism = 1;
  std::uint64_t min_files = 2;
  std::uint64_t min_file_size = 65536;
};

/// Where a commit stages its files before uploading them: off, or a local
/// folder (a `file` URL).
struct WriteStaging {
  /// None means off.
  std::optional<Url> folder;

  friend bool operator==(const WriteStaging&, const WriteStaging&) = default;
};

/// The resolved settings of one table write (iceberg/table/write.h).
struct WriteOptions;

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

  /// "write.target-file-size-bytes": the explicit value, else the property
  /// (0 refused), else none.
  [[nodiscard]] static Result<std::optional<std::uint64_t>> target_file_size_bytes(const ExplicitOptions& options,
                                                                                   const TableMetadata& metadata);
  /// The four retry settings, each explicit, else from its property, else
  /// its default; the first malformed property stops the resolution.
  [[nodiscard]] static Result<CommitRetryPolicy> commit_retry_policy(const ExplicitOptions& options,
                                                                     const TableMetadata& metadata);
  /// The read settings: the parallelism (unset: the host's processors, at
  /// most 8), the minimum file count (2) and file size (65536).
  [[nodiscard]] static Result<ReadOptions> read_options(const ExplicitOptions& options,
                                                        const TableMetadata& metadata);
  /// The write settings: the read options, the write parallelism (unset:
  /// the read parallelism), the staging setting, the target file size
  /// (unset: 512 MiB) and the data type (unset: Parquet).
  [[nodiscard]] static Result<WriteOptions> write_options(const ExplicitOptions& options,
                                                          const TableMetadata& metadata);
  /// Stores off or a `file` folder as the explicit staging; anything else
  /// is refused and the stored value kept.
  [[nodiscard]] Status parse_write_staging(WriteStaging staging);
  /// Stores a Parquet, Avro, ORC or Puffin type as the explicit data type;
  /// anything else is refused and the stored value kept.
  [[nodiscard]] Status parse_data_mime_type(MimeType mime);

  /// The three options 0 is refused for.
  enum class Positive : std::uint8_t { TargetFileSize, ReadParallelism, WriteParallelism };
  /// Stores one of them; 0 is the invalid-metadata-value error of its
  /// property and the stored value is kept.
  [[nodiscard]] Status set_positive(Positive which, std::uint64_t value);

  /// Field by field in declared order, unset before set; off staging before
  /// any folder, folders by URL; data types by their texts' bytes.
  static std::strong_ordering compare(const IcebergOptions& a, const IcebergOptions& b);

  /// The stable feed: each option as an optional value in declared order;
  /// the staging as a choice (0 off, 1 a folder and its URL's feed), the
  /// data type as its text.
  void hash(HashSink& sink) const;
  std::uint64_t stable_hash() const;

  friend bool operator==(const IcebergOptions&, const IcebergOptions&) = default;
};

/// The retry settings of one commit, resolved once before its first attempt.
struct CommitRetryPolicy {
  std::uint64_t min_wait_ms = 100;
  std::uint64_t max_wait_ms = 60000;
  std::uint64_t total_timeout_ms = 1800000;
  std::uint32_t retries = 4;
};

namespace options {

/// One property found for an option: the key it stands under (the property
/// name, or the schema root's "ICEBERG:" key) and its value, borrowed from
/// the metadata.
struct PropertyValue {
  std::string key;
  std::string_view value;
};

/// The first table property named exactly `name`, else the current schema
/// root's "ICEBERG:{name}" entry, else none; a missing current schema fails
/// only when the table property is absent.
[[nodiscard]] Result<std::optional<PropertyValue>> lookup_property(const TableMetadata& metadata,
                                                                   std::string_view name);

// One reader per option: the explicit value when set (the property is then
// not read), else the parsed property, else none. A malformed property is
// the invalid-metadata-value error of the key it was found under.
[[nodiscard]] Result<std::optional<std::uint32_t>> commit_num_retries(const ExplicitOptions& options,
                                                                      const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<std::uint64_t>> commit_min_wait_ms(const ExplicitOptions& options,
                                                                      const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<std::uint64_t>> commit_max_wait_ms(const ExplicitOptions& options,
                                                                      const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<std::uint64_t>> commit_total_timeout_ms(const ExplicitOptions& options,
                                                                           const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<std::uint64_t>> read_parallelism(const ExplicitOptions& options,
                                                                    const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<std::uint64_t>> read_parallel_min_files(const ExplicitOptions& options,
                                                                           const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<std::uint64_t>> read_parallel_min_file_size(const ExplicitOptions& options,
                                                                               const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<std::uint64_t>> write_parallelism(const ExplicitOptions& options,
                                                                     const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<WriteStaging>> write_staging(const ExplicitOptions& options,
                                                                const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<std::uint32_t>> auto_compact_interval(const ExplicitOptions& options,
                                                                         const TableMetadata& metadata);
[[nodiscard]] Result<std::optional<MimeType>> write_format_default(const ExplicitOptions& options,
                                                                   const TableMetadata& metadata);

/// A staging text: trimmed, "off" in any letter case, else a URI or a local
/// path whose URL must be a `file` one.
[[nodiscard]] Result<WriteStaging> parse_staging(std::string_view text);

/// The read and write parallelism a table takes when none is set: the
/// host's processors, from 1 to 8.
std::uint64_t host_parallelism();

/// The twelve readers in their declared order, every value found and no
/// defaults; the first error stops.
[[nodiscard]] Result<IcebergOptions> resolve_all(const ExplicitOptions& options, const TableMetadata& metadata);

}  // namespace options

}  // namespace tessmar::iceberg
