// Semi-structured values in the Parquet Variant binary encoding, version 1:
// the metadata (a key dictionary) and the value bytes, validated and decoded
// in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar {

/// The deepest value level a variant holds (levels 0 to 63).
inline constexpr std::uint32_t kVariantMaxDepth = 63;

/// The validated view of one metadata byte string; it borrows the bytes.
struct VariantMetadata {
  std::string_view bytes;
  /// The key bytes, all keys back to back.
  std::string_view keys;
  /// Position of the offset table in `bytes`.
  std::size_t table = 0;
  std::uint32_t width = 1;
  std::uint32_t size = 0;

  /// Offset `i` of the dictionary's offset table (i <= size).
  std::uint32_t offset(std::uint32_t i) const;
  /// The key of a field id; `position` is where the id sits in the value.
  Result<std::string_view> key(std::uint64_t id, std::uint64_t position) const;
};

/// The reading state over one value region.
struct VariantCursor {
  std::string_view bytes;
  const VariantMetadata* metadata = nullptr;
  std::size_t position = 0;

  std::size_t left() const { return bytes.size() - position; }
  /// The next `count` bytes; fails when the region holds fewer.
  Result<std::string_view> take(std::size_t count);
  /// A decimal scale byte, at most 38.
  Result<std::uint8_t> read_scale();
};

/// The validated value-offset table of one array or object.
struct ValueOffsets {
  std::string_view table;
  std::uint32_t width = 1;
  std::uint32_t count = 0;
  /// The final offset: the length of the element values.
  std::uint32_t total = 0;
  /// The element starts sorted, kept only when they are not increasing.
  std::vector<std::uint32_t> sorted;

  /// Reads and checks the table of `count` elements at the cursor.
  static Result<ValueOffsets> read(VariantCursor& cursor, std::uint32_t count, std::uint32_t width);
  std::uint32_t offset(std::uint32_t i) const;
  /// Start and end of element `i`'s segment within the element values.
  std::pair<std::uint32_t, std::uint32_t> segment(std::uint32_t i) const;
};

/// The object keys of a value tree, ordered by their bytes.
using VariantKeySet = std::set<std::string, std::less<>>;

/// A variant value: metadata and value bytes, shared and immutable.
class Variant {
 public:
  /// Copies both byte strings; checks the metadata and refuses an empty value.
  static Result<Variant> from_parts(std::string_view metadata, std::string_view value);
  /// The variant a value encodes into; a `variant` value shares its bytes.
  static Result<Variant> from_scalar(const Scalar& value);

  std::string_view metadata() const { return scalar_.as_variant()->first; }
  std::string_view value() const { return scalar_.as_variant()->second; }
  /// The `variant` scalar holding these bytes; it shares them.
  Scalar to_scalar() const { return scalar_; }
  /// The value tree this variant holds.
  Result<Scalar> decode() const { return decode_bytes(metadata(), value()); }
  /// "Variant { metadata: b\"..\", value: b\"..\" }", bytes escaped.
  std::string debug() const;

  /// Decodes metadata and value bytes, requiring the value to use every byte.
  static Result<Scalar> decode_bytes(std::string_view metadata, std::string_view value);
  /// Validates metadata bytes.
  static Result<VariantMetadata> decode_metadata(std::string_view metadata);
  /// Decodes the value at the cursor and leaves the cursor after it.
  static Result<Scalar> decode_value(VariantCursor& cursor, std::uint32_t depth);
  /// Decodes one element inside its segment [start, end) of the container's region.
  static Result<Scalar> decode_child(const VariantCursor& container, std::size_t start, std::size_t end,
                                     std::uint32_t depth, std::variant<std::uint32_t, std::string_view> name);
  /// Adds every object key of the tree at `depth` to `keys`: struct field
  /// names, map key texts and the keys of embedded variants.
  static Status collect_keys(const Scalar& value, std::uint32_t depth, VariantKeySet& keys);
  /// Appends the value bytes of `value` at `depth`, naming object fields by
  /// their index in the sorted `keys`.
  static Status write_value(const Scalar& value, const std::vector<std::string>& keys, std::uint32_t depth,
                            std::string& out);
  /// Appends an array of the values, each written one level below `depth`,
  /// naming object fields by their index in the sorted `keys`.
  static Status write_array(const ScalarList& values, const std::vector<std::string>& keys, std::uint32_t depth,
                            std::string& out);
  /// Fails, at position 0, when a length does not fit the encoding's 32 bits:
  /// "{what} past four gibibytes".
  static Status length_u32(std::uint64_t length, std::string_view what);
  /// Fails when the coefficient has more decimal digits than the limit.
  static Status check_decimal_digits(__int128 coefficient, std::uint32_t limit, std::string_view primitive,
                                     std::uint64_t position);

 private:
  // The bytes live in a `variant` scalar, so a variant and the scalars made
  // from it share one pair of buffers.
  explicit Variant(Scalar scalar) : scalar_(std::move(scalar)) {}
  Scalar scalar_;
};

}  // namespace tessmar
