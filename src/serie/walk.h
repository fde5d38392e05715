// Walks over loose document values (the trees JSON, YAML and TOML decode to),
// guided by the document alone. A document may nest as deep as its decoder
// allows, so each walk keeps its own stack instead of recursing.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "scalar/scalar.h"

namespace tessmar {

namespace serie {

/// The key texts of a mapping in pair order, keys that carry no text left
/// out; the member names of an object in name order; nothing for other values.
/// `Scalar::lookup` answers the member of each name.
std::vector<std::string_view> text_keys(const Scalar& value);

}  // namespace serie

namespace fix::document {

/// The kind of a FIX metadata document: 0 "FIX:directions", 1
/// "FIX:replacements", 2 "FIX:idmap", 3 "FIX:names", 4 "FIX:tags".
using MetadataDocumentKind = std::uint8_t;

/// The metadata keys of the five kinds, in kind order.
inline constexpr std::array<std::string_view, 5> kMetadataDocumentKeys = {
    "FIX:directions", "FIX:replacements", "FIX:idmap", "FIX:names", "FIX:tags"};

/// Converts one FIX metadata value between its compact JSON text and its
/// structured document; the registry has one implementation per direction.
class MetadataDocumentTransform {
 public:
  virtual ~MetadataDocumentTransform() = default;
  /// The converted value of a metadata value of that kind, or the registry's error.
  virtual Result<Scalar> transform(MetadataDocumentKind kind, const Scalar& value) const = 0;
};

/// The document with every FIX metadata value converted: arrays come back as
/// `serie`, objects and mappings as `map`s with string keys (pairs whose key
/// carries no text are dropped), and the entries of a member named "metadata"
/// that is itself an object or mapping under the five FIX keys go through the
/// transform (its other entries are copied, not walked). The first failure of
/// the transform or of a map construction is the answer.
Result<Scalar> map_metadata_documents(Scalar value, const MetadataDocumentTransform& transform);

}  // namespace fix::document

namespace value {

/// The sixteen bytes of every `uuid` item of an array, in item order; other
/// items (nulls among them) are passed over, and a value that is not an array
/// answers none.
std::vector<std::array<std::uint8_t, 16>> uuid_items(const Scalar& value);

}  // namespace value
}  // namespace tessmar
