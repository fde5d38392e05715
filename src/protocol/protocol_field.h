// The view of one field under one metadata namespace (its protocol), whose
// properties are read by their bare names.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "expression/grammar_function.h"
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

  /// The grammar function the "transform" property names (one argument only),
  /// or none when the property is absent.
  Result<std::optional<GrammarFunction>> transform_function() const;
  /// Appends the properties as one compact JSON object of quoted names and values, in key order.
  void write_properties(std::string& out) const;
  /// The properties as `write_properties` writes them.
  std::string fmt_display() const;
  /// ProtocolField("NAME"); the alternate form puts the name on its own
  /// line, indented by four spaces and followed by a comma.
  std::string fmt_debug(bool alternate) const;
  /// Whether both views hold the same properties (names and values); the
  /// namespaces themselves are not compared.
  static bool equals(const ProtocolField& a, const ProtocolField& b);

 private:
  MetadataNamespace space_;
  const Field* field_;
};

}  // namespace tessmar
