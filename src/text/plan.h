// The columns of a text read, settled from the options alone before anything
// is read: the sixteen event columns every line derives, the line's
// classification when asked for, the body, the
// dropped byte count under a retained limit, one per row-header capture,
// then the user's renames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "error/error.h"
#include "field/field.h"
#include "string/small_string.h"

namespace tessmar::text {

struct TextOptions;

/// One column of a text read.
struct SourceColumn {
  enum class Kind : std::uint8_t { Event, MimeType, Body, DroppedByteSize, Capture };
  Kind kind = Kind::Body;
  /// The event column's number (0 to 15), or the capture's position in the
  /// capture list (counting captures that give no column).
  std::uint32_t number = 0;
  std::string name;
  DataType dtype;
  bool nullable = true;
  std::optional<std::string> title;
  std::string description;

  /// The field of the column: its name, type and nullability, the title as
  /// "display" and the description as "description" metadata.
  [[nodiscard]] Result<Field> field() const;
};

/// The columns, in order; refuses a retained limit of 0 without a row header,
/// a rename key that names no column and two columns of one name.
[[nodiscard]] Result<std::vector<SourceColumn>> source_field(const TextOptions& options);

/// The non-null struct root of those columns, named after the options' `name`.
[[nodiscard]] Result<Field> source_root_field(const TextOptions& options);

/// The non-null struct root of the given columns, in order, named `name`.
[[nodiscard]] Result<Field> root_from_columns(std::span<const SourceColumn> columns, const SmallString& name);

}  // namespace tessmar::text
