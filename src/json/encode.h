// JSON documents of scalars: the writer behind the document text of map forms.
#pragma once

#include <cstdint>
#include <string>

#include "error/error.h"

namespace tessmar {

class Scalar;

namespace json {

/// How a document is laid out: compact, a number of spaces per level, or a tab.
struct EncodeOptions {
  enum class Layout : std::uint8_t { Compact, Spaces, Tab };
  Layout layout = Layout::Compact;
  std::uint8_t spaces = 0;  ///< per level for `Spaces`; at most 16 are used

  static EncodeOptions compact() { return {}; }
  static EncodeOptions indented(std::uint8_t spaces) { return {Layout::Spaces, spaces}; }
  static EncodeOptions tabbed() { return {Layout::Tab, 0}; }
};

/// The most arrays and objects one inside another, as the reader accepts them.
inline constexpr std::size_t kEncodeDepthLimit = 128;

/// Appends a scalar as a JSON document: null, booleans, integers of every
/// width, finite floats (others as null), text kinds as strings, the sequence
/// kinds as arrays, the map kinds and struct as objects. Map keys must carry
/// text or be integers (written as decimal text). Fails with `Codec` of format
/// "json" for a kind JSON does not hold, another key, or nesting beyond
/// `kEncodeDepthLimit`; `out` then holds a partial document.
Status encode_to_vec(const Scalar& value, std::string& out, const EncodeOptions& options = {});

}  // namespace json
}  // namespace tessmar
