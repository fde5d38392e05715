// The ordered metadata map of a field: canonical key text to value text,
// shared between copies of a field and copied before a write while shared.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace arrow {
class KeyValueMetadata;
}  // namespace arrow

namespace tessmar {

class HashSink;

/// One metadata entry as a caller gives it: key text and value text.
using MetadataEntry = std::pair<std::string_view, std::string_view>;

namespace metadata {

/// The canonical form of key text: a namespace part that reads as a scheme is
/// spelled as its upper-case metadata name ("http" and "https" both "HTTP"),
/// and HTTP property names are lower-cased. Bare keys stay as written.
std::string parse_property_key(std::string_view key);

/// Validates one entry by the rules of its key and answers the canonical key
/// with the value to store, or the error of the first rule broken.
Result<std::pair<std::string, std::string>> validate_entry(std::string key, std::string value);

}  // namespace metadata

/// Arrow field metadata being built: keys and values in order, as Arrow's map holds them.
struct ArrowMetadataEntries {
  std::vector<std::string> keys;
  std::vector<std::string> values;
};

/// A shared handle to an ordered map of canonical keys (unsigned byte order) to values.
class FieldMetadata {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  /// The outcome of a write: whether the map changed, and the value it held before
  /// (or, when nothing changed, the offered value handed back).
  struct Insertion {
    bool changed = false;
    std::optional<std::string> value;
  };

  /// A reference to the one process-wide empty map.
  FieldMetadata();
  static FieldMetadata empty() { return FieldMetadata(); }
  /// The shared map; an empty map becomes the one shared empty instance.
  static FieldMetadata into_shared(Map map);
  /// A new validated map from entries taken in order; a key that repeats after
  /// its canonical spelling fails with `DuplicateMetadataKey`.
  static Result<FieldMetadata> from_entries(std::span<const MetadataEntry> entries);
  /// The map of at most one entry.
  static Result<FieldMetadata> from_entry(std::optional<MetadataEntry> entry);

  const Map& entries() const { return *map_; }
  std::size_t size() const { return map_->size(); }
  bool empty_map() const { return map_->empty(); }
  /// Whether both handles hold the same block.
  bool same_block(const FieldMetadata& other) const { return map_ == other.map_; }

  /// The value under a key, looked up in its canonical form.
  std::optional<std::string_view> get_by_key(std::string_view key) const;

  /// Puts a canonical key without validation; an equal stored value changes nothing.
  Insertion insert(std::string key, std::string value);
  /// Validates the entry first; the map is untouched on error.
  Result<Insertion> insert_validated(std::string key, std::string value);
  /// Inserts every entry of another map unless all are already present with
  /// equal values; answers whether the map changed. Never removes an entry.
  bool merge_entries(const FieldMetadata& incoming);
  /// Removes a key; an emptied map becomes the shared empty instance.
  std::optional<std::string> remove(std::string_view key);

  /// Every entry as Arrow metadata, keys and values unchanged; the entries are
  /// taken over when this handle holds the map alone.
  ArrowMetadataEntries into_arrow_metadata() &&;
  /// The validated map of an Arrow field's metadata (null: none).
  static Result<FieldMetadata> from_arrow_metadata(const arrow::KeyValueMetadata* metadata);

  friend bool operator==(const FieldMetadata& a, const FieldMetadata& b);
  /// Entries walked in key order, key then value; a prefix first.
  static int compare(const FieldMetadata& a, const FieldMetadata& b);
  /// The entry count as 8 bytes, then each key and value as texts.
  void hash(HashSink& sink) const;

 private:
  explicit FieldMetadata(std::shared_ptr<Map> map) : map_(std::move(map)) {}
  /// Makes this handle the only owner of its map, copying it when shared.
  Map& make_own();

  std::shared_ptr<Map> map_;
};

}  // namespace tessmar
