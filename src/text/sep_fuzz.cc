// Record terminators spelled by outside text: a text either gives bytes no
// longer than itself and never empty, or a refusal at "$.linesep".
#include "error/error.h"
#include "fuzz/fuzz.h"
#include "text/sep.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(record_terminator) {
  const std::string_view text = fuzz::as_text(data, size);
  const Result<text::RecordTerminator> parsed = text::parse_record_terminator(text);
  if (!parsed.ok()) {
    const auto* invalid = parsed.error().as<err::InvalidRecord>();
    TESSMAR_FUZZ_CHECK(invalid != nullptr && invalid->path == "$.linesep");
    return 0;
  }
  TESSMAR_FUZZ_CHECK(!(*parsed)->empty() && (*parsed)->size() <= text.size());
  // Without a backslash the bytes are the text itself.
  if (text.find('\\') == std::string_view::npos) TESSMAR_FUZZ_CHECK(**parsed == text);
  return 0;
}
