// A strict, bounded JSON reader (RFC 8259) and the compact writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "error/error.h"

namespace tessmar::json {

class Value;

/// An object's members ordered by the byte order of their keys; a key given
/// twice keeps its last value.
using Object = std::vector<std::pair<std::string, Value>>;
using Array = std::vector<Value>;

/// One JSON value.
class Value {
 public:
  struct Null {};
  using Repr = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;

  Value() = default;
  template <class T>
    requires(!std::is_same_v<std::decay_t<T>, Value>)
  explicit Value(T&& v) : repr_(std::forward<T>(v)) {}

  bool is_null() const { return std::holds_alternative<Null>(repr_); }
  const std::string* as_string() const { return std::get_if<std::string>(&repr_); }
  const Array* as_array() const { return std::get_if<Array>(&repr_); }
  const Object* as_object() const { return std::get_if<Object>(&repr_); }
  const Repr& repr() const { return repr_; }

  /// The member of an object under a key, or null when absent or not an object.
  const Value* find(std::string_view key) const;

 private:
  Repr repr_;
};

/// The bounds of one read.
struct Limits {
  std::uint64_t max_depth = 128;
  std::uint64_t max_input_bytes = 16 * 1024 * 1024;
  /// The most values (scalars, arrays and objects, members' values included) one read may decode.
  std::uint64_t max_nodes = UINT64_MAX;
};

/// Reads exactly one JSON value from the whole text (white space around it allowed).
std::variant<Value, JsonError> parse(std::string_view text, const Limits& limits = {});

/// Appends the compact text of a value: no white space, members in their order.
void write_compact(const Value& value, std::string& out);
/// Appends a text as a JSON string: \b, \t, \n, \f, \r, \" and \\, and \u00xx
/// for the other controls below U+0020 and from U+007F to U+009F.
void write_string(std::string_view text, std::string& out);
/// Appends a double-quoted text with \\, \", \t, \n and \r, and \u00xx for the
/// other controls below U+0020 and from U+007F to U+009F.
void write_quoted_text(std::string_view text, std::string& out);

/// The compact text of a value cut to at most 64 bytes at a character
/// boundary and followed by "…" when cut: how messages show a JSON value.
std::string shown(const Value& value);

}  // namespace tessmar::json
