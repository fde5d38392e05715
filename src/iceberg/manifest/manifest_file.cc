#include "iceberg/manifest/manifest_file.h"

#include <string>

#include "iceberg/manifest/values.h"

namespace tessmar::iceberg::manifest {
namespace {

std::string list_version_text(ManifestVersion version) { return std::to_string(static_cast<int>(version) + 1); }

Scalar row_optional_i64(const std::optional<std::int64_t>& value) { return value ? Scalar::i64(*value) : Scalar(); }

Result<Scalar> summaries_value(const std::vector<PartitionFieldSummary>& summaries) {
  if (summaries.empty()) return Scalar();
  ScalarList items;
  items.reserve(summaries.size());
  for (const PartitionFieldSummary& summary : summaries) {
    ScalarPairs pairs;
    pairs.reserve(4);
    pairs.emplace_back(Scalar::utf8("contains_null"), Scalar::boolean(summary.contains_null));
    pairs.emplace_back(Scalar::utf8("contains_nan"),
                       summary.contains_nan ? Scalar::boolean(*summary.contains_nan) : Scalar());
    pairs.emplace_back(Scalar::utf8("lower_bound"), bytes_value(summary.lower_bound));
    pairs.emplace_back(Scalar::utf8("upper_bound"), bytes_value(summary.upper_bound));
    TM_ASSIGN_OR_RETURN(Scalar item, Scalar::map_from_pairs(std::move(pairs)));
    items.push_back(std::move(item));
  }
  return Scalar::serie(std::move(items));
}

}  // namespace

std::string_view content_name(ManifestContent content) {
  return content == ManifestContent::Data ? "Data" : "Deletes";
}

Result<std::int64_t> required_count(std::optional<std::int64_t> count, std::string_view name, std::string_view path) {
  if (!count) return iceberg_error("expected required " + std::string(name) + " for manifest " + std::string(path) + ", got null");
  if (*count < 0) {
    return iceberg_error("expected non-negative " + std::string(name) + " for manifest " + std::string(path) +
                         ", got " + std::to_string(*count));
  }
  return *count;
}

Result<Scalar> encode_manifest_file(const ManifestFile& row, ManifestVersion version) {
  const bool v1 = version == ManifestVersion::V1;
  if (row.length < 0 || row.partition_spec_id < 0 || row.sequence_number < 0 || row.min_sequence_number < 0) {
    return iceberg_error("expected non-negative manifest length, spec id, and sequence numbers for " + row.path);
  }
  auto widen = [](const std::optional<std::int32_t>& v) {
    return v ? std::optional<std::int64_t>(*v) : std::optional<std::int64_t>();
  };
  const std::pair<std::string_view, std::optional<std::int64_t>> counts[] = {
      {"added_files_count", widen(row.added_files_count)},
      {"existing_files_count", widen(row.existing_files_count)},
      {"deleted_files_count", widen(row.deleted_files_count)},
      {"added_rows_count", row.added_rows_count},
      {"existing_rows_count", row.existing_rows_count},
      {"deleted_rows_count", row.deleted_rows_count},
  };
  for (const auto& [name, count] : counts) {
    if (count && *count < 0) {
      return iceberg_error("expected a non-negative " + std::string(name) + " for " + row.path + ", got " +
                           debug_optional(count));
    }
  }
  if (v1 && (row.content != ManifestContent::Data || row.sequence_number != 0 || row.min_sequence_number != 0)) {
    return iceberg_error("expected a v1 data manifest with zero sequence numbers, got " +
                         std::string(content_name(row.content)) + " with " + std::to_string(row.sequence_number) +
                         "/" + std::to_string(row.min_sequence_number));
  }
  if (row.first_row_id) {
    if (version != ManifestVersion::V3) {
      return iceberg_error("expected no first_row_id in an Iceberg v" + list_version_text(version) + " manifest list");
    }
    if (*row.first_row_id < 0) {
      return iceberg_error("expected a non-negative first_row_id, got " + debug_optional(row.first_row_id));
    }
  }
  if (!v1) {
    for (const auto& [name, count] : counts) {
      if (!count) {
        return iceberg_error("expected required " + std::string(name) + " in Iceberg v" + list_version_text(version) +
                             " manifest list, got null");
      }
    }
  }

  ScalarPairs pairs;
  pairs.reserve(16);
  auto put = [&pairs](std::string_view key, Scalar value) { pairs.emplace_back(Scalar::utf8(key), std::move(value)); };
  put("manifest_path", Scalar::utf8(row.path));
  put("manifest_length", Scalar::i64(row.length));
  put("partition_spec_id", Scalar::i64(row.partition_spec_id));
  if (!v1) {
    put("content", Scalar::i64(static_cast<std::int64_t>(row.content)));
    put("sequence_number", Scalar::i64(row.sequence_number));
    put("min_sequence_number", Scalar::i64(row.min_sequence_number));
  }
  put("added_snapshot_id", Scalar::i64(row.added_snapshot_id));
  put(v1 ? "added_data_files_count" : "added_files_count", row_optional_i64(counts[0].second));
  put(v1 ? "existing_data_files_count" : "existing_files_count", row_optional_i64(counts[1].second));
  put(v1 ? "deleted_data_files_count" : "deleted_files_count", row_optional_i64(counts[2].second));
  put("added_rows_count", row_optional_i64(row.added_rows_count));
  put("existing_rows_count", row_optional_i64(row.existing_rows_count));
  put("deleted_rows_count", row_optional_i64(row.deleted_rows_count));
  TM_ASSIGN_OR_RETURN(Scalar partitions, summaries_value(row.partitions));
  put("partitions", std::move(partitions));
  put("key_metadata", bytes_value(row.key_metadata));
  if (version == ManifestVersion::V3) put("first_row_id", row_optional_i64(row.first_row_id));
  return Scalar::map_from_pairs(std::move(pairs));
}

}  // namespace tessmar::iceberg::manifest
