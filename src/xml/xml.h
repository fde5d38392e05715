// A small XML reader for the answers of object stores and credential
// services: element names, nesting and text, nothing more.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace tessmar::xml {

/// One element: its local name (after the last ':'), the character data
/// directly inside it (references decoded, CDATA kept, nothing trimmed) and
/// its child elements in document order. Attributes are dropped.
struct XmlElement {
  std::string name;
  std::string text;
  std::vector<XmlElement> children;

  /// The first child whose name equals `name` exactly, or null.
  const XmlElement* child(std::string_view name) const;
};

/// The tree or a one-line message; the messages of malformed input end in
/// " at byte " and the offset in the bytes as received.
using XmlResult = BasicResult<XmlElement, std::string>;

/// Elements nest at most this deep below the root.
inline constexpr int kMaxDepth = 32;

/// Reads one document: UTF-8, an optional byte-order mark, declarations,
/// comments and processing instructions around one root element. A document
/// type declaration is skipped unread; no entity definitions.
XmlResult parse_document(std::string_view bytes);

/// `parse_document`, and the root must be named `expected`.
XmlResult parse_expected_root(std::string_view bytes, std::string_view expected);

}  // namespace tessmar::xml
