// The options every cast takes: `safe`, the nullability policy and the
// representation of same-width pairs.
#pragma once

#include <cstdint>
#include <string_view>

#include "error/error.h"

namespace tessmar {

/// The policy for a declared value the source cannot fill.
class CastNullability {
 public:
  enum Kind : std::uint8_t { Default = 0, Strict = 1 };
  constexpr CastNullability(Kind value = Default) : value_(value) {}  // NOLINT: an enumeration
  /// "default" or "strict", white space trimmed and ASCII case ignored; else
  /// `Parse` of "nullability": "expected one of default, strict, got {quoted text}".
  static Result<CastNullability> parse(std::string_view text);
  /// The canonical spelling.
  std::string_view name() const;
  constexpr operator Kind() const { return value_; }  // NOLINT: an enumeration

 private:
  Kind value_;
};

/// What a same-width pair carries: its value or its bit pattern.
class CastRepresentation {
 public:
  enum Kind : std::uint8_t { Value = 0, Bits = 1 };
  constexpr CastRepresentation(Kind value = Value) : value_(value) {}  // NOLINT: an enumeration
  /// "value" or "bits", as `CastNullability::parse` reads, under "representation".
  static Result<CastRepresentation> parse(std::string_view text);
  /// The canonical spelling.
  std::string_view name() const;
  constexpr operator Kind() const { return value_; }  // NOLINT: an enumeration

 private:
  Kind value_;
};

/// The options handed to cast planning.
struct CastOptions {
  bool safe = true;
  CastNullability nullability;
  CastRepresentation representation;
};

}  // namespace tessmar
