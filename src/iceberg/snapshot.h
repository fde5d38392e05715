// Iceberg snapshots and snapshot references: the records of one committed
// table state and of a branch or tag naming it, their object forms in a
// table-metadata document, and the typed member readers both share.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace tessmar {
class HashSink;
class Scalar;
}

namespace tessmar::iceberg {

/// An Iceberg table format version; the enumerators are the numbers the
/// documents write.
enum class FormatVersion : std::uint8_t { V1 = 1, V2 = 2, V3 = 3 };

/// 1, 2 or 3.
constexpr int version_number(FormatVersion version) { return static_cast<int>(version); }

/// The (key, value) texts of a snapshot summary, in the order read.
using SummaryPairs = std::vector<std::pair<std::string, std::string>>;

/// One snapshot of a table.
struct Snapshot {
  std::int64_t snapshot_id = 0;
  std::optional<std::int64_t> parent_snapshot_id;
  /// Absent in format 1, present and not negative from format 2 on.
  std::optional<std::int64_t> sequence_number;
  std::int64_t timestamp_ms = 0;
  /// The empty text when the snapshot lists its manifests directly.
  std::string manifest_list;
  /// The direct manifests of a format-1 snapshot; an empty list is a list.
  std::optional<std::vector<std::string>> manifests;
  SummaryPairs summary;
  std::optional<std::int32_t> schema_id;
  /// "key-id" (format 3).
  std::optional<std::string> encryption_key_id;
  /// The row range of a format-3 snapshot: both or neither.
  std::optional<std::int64_t> first_row_id;
  std::optional<std::int64_t> added_rows;

  /// Reads one snapshot object; no format-version rule.
  static Result<Snapshot> from_json(const Scalar& value);
  /// `from_json`, then `validate_version`, answering only the first fault:
  /// the texts are checked but not copied.
  static Status check_json(const Scalar& value, FormatVersion format_version);
  /// The rules of a table's format version.
  Status validate_version(FormatVersion format_version) const;
  /// The snapshot object for a format version, after `validate_version`;
  /// members in the document's order, a repeated summary key refused.
  static Result<Scalar> to_json(const Snapshot& snapshot, FormatVersion format_version);

  /// The first "operation" of the summary; "append" without one.
  std::string_view operation() const;

  /// Every field equal, the summary compared as a set of pairs.
  static bool same_content(const Snapshot& a, const Snapshot& b);

  /// The stable feed, fields in declaration order; the summary as a text map
  /// (sorted by key, so the order it was read in plays no part).
  void hash(HashSink& sink) const;
  std::uint64_t stable_hash() const;
  /// Field by field in declaration order (absent before present, texts
  /// byte-wise, lists element-wise then by length), the summary as its
  /// key-sorted pairs; equal exactly when `same_content` holds.
  static std::strong_ordering compare(const Snapshot& a, const Snapshot& b);

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

/// A branch or a tag.
struct SnapshotRef {
  std::int64_t snapshot_id = 0;
  /// "branch" or "tag", as read.
  std::string type;
  std::optional<std::int32_t> min_snapshots_to_keep;
  std::optional<std::int64_t> max_snapshot_age_ms;
  std::optional<std::int64_t> max_ref_age_ms;

  /// Reads one reference object and checks it.
  static Result<SnapshotRef> from_json(const Scalar& value);
  /// A known type; the branch-only settings on a branch; settings positive.
  Status validate() const;
  /// Fails unless the reference is a branch; `field` names the setting.
  Status require_branch(std::string_view field) const;
  /// The reference object: "snapshot-id", "type", then the settings that are set.
  static Result<Scalar> to_json(const SnapshotRef& reference);

  bool is_branch() const { return type == "branch"; }

  friend bool operator==(const SnapshotRef&, const SnapshotRef&) = default;
};

namespace snapshot {

/// An optional integer member within 64 signed bits; missing or null is none.
/// `context` names the object kind in the message ("snapshot").
Result<std::optional<std::int64_t>> optional_i64(const Scalar& object, std::string_view key, std::string_view context);
/// As `optional_i64`, then within 32 signed bits.
Result<std::optional<std::int32_t>> optional_i32(const Scalar& object, std::string_view key, std::string_view context);
/// An optional text member of a snapshot; missing or null is none.
Result<std::optional<std::string>> optional_text(const Scalar& object, std::string_view key);

/// The "summary" of a snapshot object as text pairs: a record in its field
/// order, a map in its stored order with keys unique; missing or null is empty.
Result<SummaryPairs> read_summary(const Scalar& object, std::int64_t snapshot_id);
/// The elements of a "manifests" array as texts, in order.
Result<std::vector<std::string>> manifest_paths(const Scalar& array, std::int64_t snapshot_id);

/// An integer of any width whose value fits 64 signed bits.
std::optional<std::int64_t> int64_of(const Scalar* value);

}  // namespace snapshot

}  // namespace tessmar::iceberg
