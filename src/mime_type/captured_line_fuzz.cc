// Captured-line classification under outside bytes: one of its eight
// answers, the same every time.
#include "fuzz/fuzz.h"
#include "mime_type/line_class.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(captured_line) {
  const std::string_view line = fuzz::as_text(data, size);
  const MimeType first = mime_type::infer_text(line);
  bool named = false;
  for (KnownMime known : {KnownMime::Fix, KnownMime::Fixul, KnownMime::Fixml, KnownMime::Ullink, KnownMime::KeyValue,
                          KnownMime::Json, KnownMime::Xml, KnownMime::OctetStream}) {
    named = named || first.is(known);
  }
  TESSMAR_FUZZ_CHECK(named);
  TESSMAR_FUZZ_CHECK(mime_type::infer_text(line) == first);
  return 0;
}
