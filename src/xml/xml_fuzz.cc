// The XML reader under outside bytes: a tree or a one-line message, never a
// crash, and the nesting stays within its bound.
#include <string>

#include "fuzz/fuzz.h"
#include "xml/xml.h"

using namespace tessmar;

namespace {
int depth_of(const xml::XmlElement& e) {
  int deepest = 0;
  for (const auto& c : e.children) deepest = std::max(deepest, depth_of(c) + 1);
  return deepest;
}
}  // namespace

TESSMAR_FUZZ_TARGET(xml_document) {
  const std::string_view text = fuzz::as_text(data, size);
  xml::XmlResult parsed = xml::parse_document(text);
  if (parsed.ok()) {
    TESSMAR_FUZZ_CHECK(depth_of(*parsed) <= xml::kMaxDepth);
  } else {
    TESSMAR_FUZZ_CHECK(!parsed.error().empty());
  }
  return 0;
}
