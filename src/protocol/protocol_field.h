// The view of one field under one metadata namespace (its protocol), whose
// properties are read by their bare names.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "metadata/metadata.h"
#include "uri/uri_scheme.h"

namespace tessmar {

class Field;

/// A field seen under one namespace. The viewed field must outlive the view.
class ProtocolField {
 public:
  ProtocolField(MetadataNamespace space, const Field& field) : space_(std::move(space)), field_(&field) {}

  /// The namespace the view reads.
  const MetadataNamespace& protocol() const { return space_; }
  /// The viewed field.
  const Field& field() const { return *field_; }
  /// The viewed field's metadata.
  const FieldMetadata& metadata() const;

  /// The value of a property of the view's namespace.
  std::optional<std::string_view> get(std::string_view property) const;
  /// The namespace's "comment", else the field's bare "comment".
  std::optional<std::string_view> comment() const;
  /// The namespace's "display", else the field's bare "display".
  std::optional<std::string_view> display() const;
  /// A walk over the namespace's properties in key order.
  NamespaceCursor properties() const { return NamespaceCursor(metadata(), space_); }
  /// How many properties the namespace holds.
  std::size_t size() const;

 private:
  MetadataNamespace space_;
  const Field* field_;
};

}  // namespace tessmar
