// Identity maps: the small sorted maps of identifiers by which an event is
// known (`accountids`, `userids`, `altids`). Each entry is one immutable text
// holding its key and value; three entries live inside the map itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "securityid/small_vector.h"
#include "string/small_string.h"

namespace tessmar {
class DataType;
class Scalar;
}  // namespace tessmar

namespace tessmar::idmap {

/// The longest key and the longest value an entry holds.
inline constexpr std::size_t kKeyLimit = 32;
inline constexpr std::size_t kValueLimit = 64;

/// Why `check_ascii` refused a text.
struct AsciiTextFailure {
  enum class Kind : std::uint8_t { Empty, NonAscii, Control, TooLong };
  Kind kind = Kind::Empty;
  /// The offending byte (NonAscii, Control).
  unsigned char byte = 0;
  /// The byte's index in the trimmed text, or the trimmed length (TooLong).
  std::size_t at = 0;
  /// `""`, "a non-ASCII byte 0x{XX} at {i}", "a control byte 0x{XX} at {i}" or "{n} bytes".
  std::string display() const;
  friend bool operator==(const AsciiTextFailure&, const AsciiTextFailure&) = default;
};

/// A trimmed text or the reason it was refused.
struct AsciiChecked {
  std::string_view text;
  std::optional<AsciiTextFailure> failure;
  bool ok() const { return !failure; }
};

/// The text without leading and trailing ASCII white space (tab, line feed,
/// form feed, carriage return, space), when it is 1 to `limit` bytes of 0x20
/// to 0x7E. The byte scan runs before the length check. Borrows the text.
AsciiChecked check_ascii(std::string_view text, std::size_t limit);

/// A key buffer: normalised keys are written here, never allocated.
using KeyBuffer = std::array<char, kKeyLimit>;

/// `check_ascii` with limit 32, then a to z raised, written into the buffer;
/// the answer borrows the buffer.
AsciiChecked normalize_key(std::string_view key, KeyBuffer& buffer);

/// The trimmed value; none for a null spelling (empty, "n/a", "null",
/// "none", "[n/a]", ASCII case ignored). A value that is not 1 to 64
/// printable ASCII bytes is the invalid-record error at the key as given.
Result<std::optional<std::string_view>> check_value(std::string_view key, std::string_view value);

/// The entry text: the key length as one byte, the key, then the value.
/// Callers pass a normalised key and a checked value.
SmallString pack_entry(std::string_view key, std::string_view value);

/// The key and value of an entry, borrowed from it.
std::pair<std::string_view, std::string_view> split_entry(const SmallString& entry);

/// A sorted map of identifiers: keys in unsigned byte order, each once.
class IdMap {
 public:
  using Entries = SmallVector<SmallString, 3>;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  /// Whether the entries live inside the map (no heap array).
  bool is_inline() const { return entries_.is_inline(); }
  const SmallString* begin() const { return entries_.begin(); }
  const SmallString* end() const { return entries_.end(); }
  const SmallString& operator[](std::size_t at) const { return entries_[at]; }
  /// The key and value of the entry at a position.
  std::pair<std::string_view, std::string_view> at(std::size_t at) const { return split_entry(entries_[at]); }
  void clear() { entries_ = Entries(); }

  /// Puts an entry at a position; the caller keeps the order.
  void insert_entry(std::size_t at, SmallString entry) { entries_.insert(at, std::move(entry)); }
  /// Puts the entry of a packed text at a position, built in place where it can be.
  void insert_packed(std::size_t at, std::string_view text) { entries_.emplace(at, text); }
  void erase_entry(std::size_t at) { entries_.erase(at); }

  friend bool operator==(const IdMap& a, const IdMap& b) { return a.entries_ == b.entries_; }

 private:
  Entries entries_;
};

/// Where a normalised key is, or where it would go.
struct Found {
  bool found = false;
  std::size_t index = 0;
};

/// Binary search of a normalised key.
Found search(const IdMap& map, std::string_view key);

/// The value under a key (normalised first); none for a missing or invalid key.
std::optional<std::string_view> lookup(const IdMap& map, std::string_view key);

/// Adds the entry when the key is absent; whether it added. A null value
/// adds nothing; a held key keeps its value (the new one is not compared).
/// An invalid key or value is the invalid-record error at the key as given,
/// and the map is unchanged.
Result<bool> check_key(IdMap& map, std::string_view key, std::string_view value);

/// Takes the entry of a key out and answers its value; none (map unchanged)
/// for a missing or invalid key.
std::optional<std::string> remove_key(IdMap& map, std::string_view key);

/// Adds every entry of `other` whose key the map lacks (the map's own values
/// win), in one pass; whether any was added.
bool merge_missing(IdMap& map, const IdMap& other);

/// The column type: a sorted map of non-null utf8 `key` to non-null utf8
/// `value` under a non-null `entries` field.
DataType map_datatype();

/// The sorted-map scalar of the entries, keys and values as utf8 texts.
Scalar to_scalar(const IdMap& map);

}  // namespace tessmar::idmap
