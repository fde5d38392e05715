// The Python class a field's values stand for, as its three "PYTHON:" metadata
// entries declare it: module, qualified name and kind.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "metadata/validation/python_names.h"

namespace tessmar {

class Field;

/// An immutable, validated declaration of a Python class: where it is declared
/// and which form it takes. Equality and order: module, then qualified name
/// (both byte-wise), then the kind's position in the kind list.
class PythonMetadata {
 public:
  using Kind = py::field::PythonKind;

  /// Checks the kind, then the module path, then the qualified name; the
  /// first failure is the invalid-metadata-value error of its key.
  static Result<PythonMetadata> make(std::string_view module, std::string_view qualname, std::string_view kind);

  const std::string& module() const { return module_; }
  const std::string& qualname() const { return qualname_; }
  Kind kind() const { return kind_; }
  std::string_view kind_name() const { return py::field::python_kind_name(kind_); }
  /// The last segment of the qualified name.
  std::string_view class_name() const;
  /// "module.qualname".
  std::string import_path() const;
  /// False when a segment of the qualified name is "<locals>": no import reaches the class.
  bool is_importable() const;
  /// True for fields, dataclasses and typed dicts, built by keyword.
  bool is_keyword_constructed() const;
  /// The three metadata entries, in the order kind, module, qualname.
  std::array<std::pair<std::string_view, std::string_view>, 3> properties() const;
  /// XXH3-64 (seed 0) of "kind:module.qualname".
  std::uint64_t stable_hash() const;

  friend bool operator==(const PythonMetadata&, const PythonMetadata&) = default;
  friend std::strong_ordering operator<=>(const PythonMetadata& a, const PythonMetadata& b);

  /// The declaration a field's metadata holds: none without a kind entry or
  /// without a module or qualname entry; a kind that is none of the eight
  /// spellings fails. The stored module and qualname are not checked again.
  static Result<std::optional<PythonMetadata>> from_field(const Field& field);
  /// Writes the three entries through the field's validated metadata setter.
  static Status write_to_field(Field& field, const PythonMetadata& declaration);
  /// Removes the three entries whatever they hold; answers the declaration
  /// read before, none when there was none or it could not be read.
  static std::optional<PythonMetadata> remove_from_field(Field& field);

 private:
  PythonMetadata(std::string module, std::string qualname, Kind kind)
      : module_(std::move(module)), qualname_(std::move(qualname)), kind_(kind) {}

  std::string module_;
  std::string qualname_;
  Kind kind_ = Kind::Class;
};

}  // namespace tessmar
