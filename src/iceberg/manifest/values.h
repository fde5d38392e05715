// Small operations the manifest and manifest-list records share: record
// values for the Avro encoder, field-id list checks, content codes, the
// inheritance of snapshot ids and sequence numbers, count narrowing and the
// messages of decoding failures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::official {
class ModelError;
}

namespace tessmar::iceberg::manifest {

struct ManifestEntry;
struct ManifestFile;
struct PartitionFieldSummary;
enum class ManifestContent : std::uint8_t;

/// The codec error of the format "iceberg" at byte 0 every manifest check fails with.
Error iceberg_error(std::string reason);

/// A map of 2 to 4 pairs in the given order; a key equal (by the scalar
/// order) to an earlier one fails at its position with "mapping contains a
/// duplicate key".
Result<Scalar> map_from_pairs(ScalarPairs pairs);
/// Id-keyed counts as the array of {"key", "value"} records Iceberg writes
/// for maps whose keys are not strings, in source order.
Result<Scalar> count_pairs_value(const std::vector<std::pair<std::int32_t, std::int64_t>>& pairs);
/// Id-keyed byte strings in the same array form.
Result<Scalar> bytes_pairs_value(const std::vector<std::pair<std::int32_t, std::string>>& pairs);
/// The text as a string value, or `fallback` when absent.
Scalar optional_text_value(const std::optional<std::string>& text, Scalar fallback);
/// A bytes value holding a copy, or null when absent.
Scalar bytes_value(const std::optional<std::string>& bytes);
/// Refuses the first id that is not positive or repeats an earlier one:
/// "expected unique positive field ids in {list} for {path}, got {id}".
Status require_unique_field_ids(const std::vector<std::int32_t>& ids, std::string_view list, std::string_view path);
/// Data for 0, deletes for 1; any other code is refused.
Result<ManifestContent> manifest_content(std::int64_t code);
/// Fills an entry's absent snapshot id and sequence numbers from its
/// manifest by the inheritance rule; the snapshot id may already be filled
/// when the sequence numbers are refused.
Status inherit_sequence_numbers(ManifestEntry& entry, const ManifestFile& manifest);
/// A count that must fit 31 bits: "expected {name} fitting i32, got {count}".
Result<std::optional<std::int32_t>> optional_i32_count(std::optional<std::uint32_t> count, std::string_view name);
/// Whether a record's "name" member is a text equal to `name`.
bool has_named_field(const ScalarList& records, std::string_view name);
/// The Iceberg error carrying an error of the table-metadata model.
Error official_model_error(const official::ModelError& error);
/// The summaries of a manifest-list row; none gives an empty list.
std::vector<PartitionFieldSummary> partition_summaries(std::optional<std::vector<PartitionFieldSummary>> decoded);

/// "expected an Iceberg map {part} type": a map type without its key or value.
Error missing_map_type_error(std::string_view part);
/// "expected a value in {map}[{index}] of manifest entry {entry}".
Error missing_map_value_error(std::string_view map, std::uint64_t index, std::uint64_t entry);
/// "expected an integer count in {map}[{index}] of manifest entry {entry}".
Error map_count_error(std::string_view map, std::uint64_t index, std::uint64_t entry);
/// "expected a decimal scale fitting i8, got {scale}".
Error decimal_scale_i8_error(std::int64_t scale);
/// "expected a UTF-8 manifest-list format-version, got {reason}".
Error format_version_text_error(std::string_view reason);
/// "expected a non-negative Avro block count, got {count}".
Error negative_block_count_error(std::int64_t count);

/// An optional number in its debug form: Some(n) or None.
std::string debug_optional(std::optional<std::int64_t> value);

}  // namespace tessmar::iceberg::manifest
