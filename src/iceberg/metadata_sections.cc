/*
 * Reads single sections out of a parsed table-metadata document, and adds a uniqueness check on
 * encryption key ids, a snapshot lookup and a millisecond clock. The two log readers and the
 * raw-section reader share one array lookup, which treats a missing or non-array member as empty.
 * Log entries without usable fields are dropped silently; only the key check reports an error.
 * Results are new values, except that the snapshot lookup returns a pointer into the caller's
 * span, valid only as long as those elements are.
 */
#include "iceberg/metadata_sections.h"

#include <chrono>
#include <unordered_set>

#include "iceberg/snapshot.h"
#include "serie/scalar_iter.h"

namespace tessmar::iceberg::metadata {
namespace {

constexpr std::size_t kKeyIdPreviewBytes = 64;

// The elements of an array member as the JSON codec holds them; none for
// anything else (a sequence backed by a column included).
const ScalarList* array_member(const Scalar& document, std::string_view key) {
  const Scalar* value = document.lookup(key);
  if (value == nullptr || !Scalar::is_sequence_kind(value->kind())) return nullptr;
  return value->items();
}

}  // namespace

std::vector<SnapshotLogEntry> read_snapshot_log(const Scalar& document) {
  std::vector<SnapshotLogEntry> out;
  const ScalarList* items = array_member(document, "snapshot-log");
  if (items == nullptr) return out;
  out.reserve(items->size());
  for (const Scalar& item : *items) {
    const std::optional<std::int64_t> timestamp = snapshot::int64_of(item.lookup("timestamp-ms"));
    const std::optional<std::int64_t> id = snapshot::int64_of(item.lookup("snapshot-id"));
    // Both numbers are needed, so an entry lacking either is left out and the result can be
    // shorter than the array; the others keep their order.
    if (timestamp && id) out.push_back(SnapshotLogEntry{*timestamp, *id});
  }
  return out;
}

std::vector<MetadataLogEntry> read_metadata_log(const Scalar& document) {
  std::vector<MetadataLogEntry> out;
  const ScalarList* items = array_member(document, "metadata-log");
  if (items == nullptr) return out;
  out.reserve(items->size());
  for (const Scalar& item : *items) {
    const std::optional<std::int64_t> timestamp = snapshot::int64_of(item.lookup("timestamp-ms"));
    const Scalar* file = item.lookup("metadata-file");
    if (timestamp && file != nullptr && Scalar::is_text_kind(file->kind())) {
      out.push_back(MetadataLogEntry{*timestamp, std::string(*file->as_text())});
    }
  }
  return out;
}

ScalarList read_raw_section(const Scalar& document, std::string_view key) {
  const ScalarList* items = array_member(document, key);
  return items == nullptr ? ScalarList{} : *items;
}

Status check_encryption_key_ids(const Scalar& document) {
  const Scalar* keys = document.lookup("encryption-keys");
  if (keys == nullptr || !Scalar::is_sequence_kind(keys->kind())) return ok_status();
  std::unordered_set<std::string> seen;
  // Goes through ScalarIter instead of array_member, so a sequence backed by a column is checked
  // too and not taken for an absent one.
  ScalarIter items(*keys);
  while (const Scalar* item = items.next()) {
    const Scalar* id = item->lookup("key-id");
    if (id == nullptr || !Scalar::is_text_kind(id->kind())) continue;
    // emplace reports false for an id already in the set: with k1, k2, k1 the third entry ends the
    // check with the error.
    if (!seen.emplace(*id->as_text()).second) {
      return Error(err::Codec{"iceberg", 0,
                              "expected unique key-id values in encryption-keys, got " +
                                  quoted_form_cut(*id->as_text(), kKeyIdPreviewBytes) + " more than once"});
    }
  }
  return ok_status();
}

const Scalar* find_snapshot(std::span<const Scalar> snapshots, std::int64_t snapshot_id) {
  for (const Scalar& object : snapshots) {
    const std::optional<std::int64_t> id = snapshot::int64_of(object.lookup("snapshot-id"));
    if (id && *id == snapshot_id) return &object;
  }
  return nullptr;
}

std::int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A system clock set before 1970 gives a negative count, which is raised to 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace tessmar::iceberg::metadata
