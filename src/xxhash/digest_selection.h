// The digest layer's view of a record while it resolves digest holders: the
// path walked so far and the error values of that resolution.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"

namespace tessmar {

class Field;

namespace xxhash::arrow {

/// The child positions walked from a record's root, and the field reached.
struct SelectionPath {
  std::vector<std::uint32_t> positions;
  const Field* field = nullptr;  ///< borrowed from the root the walk started at
};

/// An error of the digest layer: a message of its own, or a core error.
class DigestError {
 public:
  /// The error carrying a message alone.
  static DigestError message(std::string text) { return DigestError(std::move(text)); }
  /// The error carrying a core error.
  static DigestError core(Error error) { return DigestError(std::move(error)); }

  /// The message of the message kind, or null.
  const std::string* message_text() const { return std::get_if<std::string>(&value_); }
  /// The core error of the core kind, or null.
  const Error* core_error() const { return std::get_if<Error>(&value_); }
  /// The message, or the core error's display text.
  std::string display() const;

 private:
  explicit DigestError(std::variant<std::string, Error> value) : value_(std::move(value)) {}
  std::variant<std::string, Error> value_;
};

/// Success or a `DigestError`.
using DigestStatus = BasicResult<void, DigestError>;

/// `InvalidMetadataValue` for the key with the reason "holder {holder}: {message}",
/// as the digest layer's error.
DigestError metadata_error(std::string_view key, std::string_view holder, std::string_view message);

}  // namespace xxhash::arrow
}  // namespace tessmar
