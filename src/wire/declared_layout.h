// Byte and string layouts declared by loose parts (a layout name, a charset, a
// maximum, a fixed width), resolved into exactly one layout and its width.
#pragma once

#include <cstdint>
#include <optional>

#include "charset/charset.h"
#include "error/error.h"

namespace tessmar {

/// A resolved layout: the byte (0..5) or string (0..17) layout code and its width.
struct ResolvedLayout {
  std::uint8_t code = 0;
  std::uint32_t width = 0;
  friend bool operator==(const ResolvedLayout&, const ResolvedLayout&) = default;
};

/// A byte layout as declared.
struct DeclaredBytes {
  std::uint8_t layout = 0;          ///< 0 binary ... 4 fixed_binary, 5 sized_binary
  std::uint32_t default_width = 0;  ///< what the layout name came with
  std::optional<std::uint32_t> max;
  std::optional<std::uint32_t> fixed;

  /// The one layout the parts name: "fixed" only on fixed_binary, where it is
  /// required and "max" refused; a "max" makes any other layout sized_binary.
  /// Failures are `InvalidRecord` at "$.max" or "$.fixed", or `InvalidDataType`
  /// "bytes" for a width of 0 on fixed_binary or sized_binary.
  Result<ResolvedLayout> resolve() const;
};

/// A string layout as declared.
struct DeclaredString {
  std::uint8_t layout = 0;  ///< 0 utf8 ... 17 sized_cp1252
  std::uint32_t default_width = 0;
  std::optional<Charset> charset;
  std::optional<std::uint32_t> max;
  std::optional<std::uint32_t> fixed;

  /// The charset first moves the layout into its family (utf-8, us-ascii or
  /// windows-1252; any other is `InvalidDataType` "string"); then the rules of
  /// `DeclaredBytes::resolve` with the fixed and sized layouts of that family.
  Result<ResolvedLayout> resolve() const;
};

}  // namespace tessmar
