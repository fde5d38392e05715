// The ordered metadata map of a field: canonical key text to value text,
// shared between copies of a field and copied before a write while shared.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
class NamespaceCursor;
class UriScheme;
namespace string {
class BorrowedOrOwned;
}  // namespace string

/// The namespace of a metadata key (uri/uri_scheme.h): the same values as the
/// scheme of a location.
using MetadataNamespace = UriScheme;

/// One metadata entry as a caller gives it: key text and value text.
using MetadataEntry = std::pair<std::string_view, std::string_view>;

namespace metadata {

/// The canonical form of some key text: the text itself, borrowed, when it is
/// already canonical, or a new text.
using CanonicalKey = string::BorrowedOrOwned;

/// The canonical form of key text: a namespace part that reads as a scheme is
/// spelled as its upper-case metadata name ("http" and "https" both "HTTP"),
/// and HTTP property names are lower-cased. Bare keys, property names outside
/// HTTP and namespace parts that are no scheme stay as written. Never fails.
CanonicalKey parse_property_key(std::string_view key);

/// The key of a property: the namespace's metadata name, ":" and the name as
/// given (HTTP names are expected in lower case already).
std::string property_key(const MetadataNamespace& space, std::string_view property);

/// For a key whose namespace part is "http" or "https" in any ASCII case: the
/// length of that part and the property name after the colon (maybe empty).
std::optional<std::pair<std::size_t, std::string_view>> split_http_key(std::string_view key);

/// For a key whose namespace part holds a lower-case ASCII letter and reads as
/// a scheme: the length of that part and the metadata name to put in its place.
std::optional<std::pair<std::size_t, std::string>> canonical_namespace(std::string_view key);

/// Refuses an empty text ("{label} must not be empty") or one holding a C0 or
/// C1 control character ("{label} must not contain control characters"), as an
/// `InvalidMetadataValue` for the key.
Status check_plain_text(std::string_view key, std::string_view label, std::string_view text);

/// The `InvalidMetadataValue` error of a key with a reason.
Error invalid_value_error(std::string_view key, std::string reason);

/// Validates one entry by the rules of its key and answers the canonical key
/// with the value to store, or the error of the first rule broken. The key is
/// made canonical inside its own buffer.
Result<std::pair<std::string, std::string>> validate_entry(std::string key, std::string value);

}  // namespace metadata

/// One property of a namespace: its name (the key after the namespace's colon) and value.
struct MetadataProperty {
  std::string_view name;
  std::string_view value;
};

/// One entry of a map: its key and value.
struct MetadataItem {
  std::string_view key;
  std::string_view value;
};

/// Arrow field metadata being built: keys and values in order, as Arrow's map holds them.
struct ArrowMetadataEntries {
  std::vector<std::string> keys;
  std::vector<std::string> values;
};

/// The order of metadata keys: unsigned bytes, a proper prefix first. Compares
/// eight bytes at a time: keys of one namespace share their first bytes.
struct MetadataKeyOrder {
  using is_transparent = void;
  static int compare(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
        if constexpr (std::endian::native == std::endian::little) {
          x = __builtin_bswap64(x);
          y = __builtin_bswap64(y);
        }
        return x < y ? -1 : 1;
      }
    }
    for (; i < n; ++i) {
      const auto p = static_cast<unsigned char>(a[i]);
      const auto q = static_cast<unsigned char>(b[i]);
      if (p != q) return p < q ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  }
  bool operator()(std::string_view a, std::string_view b) const noexcept { return compare(a, b) < 0; }
};

/// The stored entries of a metadata map: one contiguous run sorted by
/// `MetadataKeyOrder`, each key once. Small maps are searched by a scan that
/// compares lengths first, larger ones by bisection.
class MetadataEntries {
 public:
  using value_type = std::pair<std::string, std::string>;
  using const_iterator = std::vector<value_type>::const_iterator;

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  /// The entry under a key, or `end()`.
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  /// The first entry whose key is not before / is after the given key.
  const_iterator lower_bound(std::string_view key) const;
  const_iterator upper_bound(std::string_view key) const;

  friend bool operator==(const MetadataEntries&, const MetadataEntries&) = default;
  /// The same entries as a map being built, in the same order.
  friend bool operator==(const MetadataEntries& a, const std::map<std::string, std::string, MetadataKeyOrder>& b) {
    if (a.size() != b.size()) return false;
    auto y = b.begin();
    for (const auto& x : a.items_) {
      if (x.first != y->first || x.second != y->second) return false;
      ++y;
    }
    return true;
  }

 private:
  friend class FieldMetadata;
  std::vector<value_type> items_;
};

/// A shared handle to an ordered map of canonical keys (unsigned byte order) to values.
class FieldMetadata {
 public:
  /// A map being built; `into_shared` stores it.
  using Map = std::map<std::string, std::string, MetadataKeyOrder>;
  using Entries = MetadataEntries;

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
  /// A new validated map from owned (key, value) pairs taken in list order.
  static Result<FieldMetadata> from_pairs(std::vector<std::pair<std::string, std::string>> pairs);
  /// A new validated map from an ordered map taken whole, in key order.
  static Result<FieldMetadata> from_map(Map source);
  /// A new validated map from copies of an ordered map's entries in key order,
  /// leaving out "FIX:tag" when asked.
  static Result<FieldMetadata> from_map_entries(const Map& source, bool without_fix_tag = false);
  /// Every entry of a map validated again, in key order; the texts move when
  /// the handle held its map alone.
  static Result<FieldMetadata> revalidated(FieldMetadata source);
  /// Validates one entry into a map being built; a canonical key already
  /// there fails with `DuplicateMetadataKey`.
  static Status put_validated(Map& map, std::string key, std::string value);
  /// A new map of the first map's entries and the second's: under a key of
  /// both, the first map's value. Every entry is validated again, in key order.
  static Result<FieldMetadata> merge(const FieldMetadata& first, const FieldMetadata& second);

  const Entries& entries() const { return *map_; }
  std::size_t size() const { return map_->size(); }
  bool empty_map() const { return map_->empty(); }
  /// Whether both handles hold the same block.
  bool same_block(const FieldMetadata& other) const { return map_ == other.map_; }

  /// The value under a key, looked up in its canonical form.
  std::optional<std::string_view> get_by_key(std::string_view key) const;
  /// The value of a namespace's property. Known namespaces other than HTTP look
  /// the key up from a stack buffer (keys of up to 128 bytes); HTTP names are
  /// matched in any ASCII case.
  std::optional<std::string_view> get_property(const MetadataNamespace& space, std::string_view property) const;

  /// The next property of a cursor's namespace, or none once it is done.
  static std::optional<MetadataProperty> iter_prefix(NamespaceCursor& cursor);
  /// The first property of the namespace after the named one (in HTTP the name
  /// in any ASCII case), or its first property without a name: resumes a walk
  /// by the last name answered, even when that entry is gone.
  std::optional<MetadataProperty> property_after(const MetadataNamespace& space,
                                                 std::optional<std::string_view> property) const;
  /// The first entry whose key is after the canonical form of the given key,
  /// or the first entry without a key.
  std::optional<MetadataItem> entry_after(std::optional<std::string_view> key) const;
  /// Removes every property of a namespace (bare keys stay); answers whether
  /// any was there. Nothing is copied when none is.
  bool remove_namespace(const MetadataNamespace& space);

  /// Puts a canonical key without validation; an equal stored value changes nothing.
  Insertion insert(std::string key, std::string value);
  /// Validates the entry first; the map is untouched on error.
  Result<Insertion> insert_validated(std::string key, std::string value);
  /// `insert_validated`.
  Result<Insertion> set(std::string key, std::string value) {
    return insert_validated(std::move(key), std::move(value));
  }
  /// Writes every entry of another map, its values winning, unless all are
  /// already present with equal values; answers whether the map changed. The
  /// other map's entries are moved when its handle held it alone.
  bool update(FieldMetadata incoming);
  /// `update` with a shared copy of the other handle.
  bool merge_entries(const FieldMetadata& incoming) { return update(incoming); }
  /// Removes a key; an emptied map becomes the shared empty instance.
  std::optional<std::string> remove(std::string_view key);

  /// Every entry as Arrow metadata, keys and values unchanged; the entries are
  /// taken over when this handle holds the map alone.
  ArrowMetadataEntries into_arrow_metadata() &&;
  /// The validated map of an Arrow field's metadata (null: none). Entries are
  /// validated in the byte order of their keys, so the error reported never
  /// depends on the order Arrow holds them in.
  static Result<FieldMetadata> from_arrow_metadata(const arrow::KeyValueMetadata* metadata);

  friend bool operator==(const FieldMetadata& a, const FieldMetadata& b);
  /// Entries walked in key order, key then value; a prefix first.
  static int compare(const FieldMetadata& a, const FieldMetadata& b);
  /// The entry count as 8 bytes, then each key and value as texts.
  void hash(HashSink& sink) const;

 private:
  friend class NamespaceCursor;
  explicit FieldMetadata(std::shared_ptr<Entries> map) : map_(std::move(map)) {}
  /// Makes this handle the only owner of its map, copying it when shared.
  std::vector<Entries::value_type>& make_own();

  std::shared_ptr<Entries> map_;
};

/// A walk over the properties of one namespace of a map, in key order. The map
/// must neither change nor be dropped while the cursor lives.
class NamespaceCursor {
 public:
  NamespaceCursor(const FieldMetadata& metadata, const MetadataNamespace& space);

 private:
  friend class FieldMetadata;
  const MetadataEntries* map_;
  std::string prefix_;
  MetadataEntries::const_iterator next_;
  bool done_ = false;
};

}  // namespace tessmar
