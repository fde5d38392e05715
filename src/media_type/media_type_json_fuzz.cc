// The JSON forms of MIME and media types under outside text: a value or an
// error, and the JSON a value writes reads back to the same value.
#include "fuzz/fuzz.h"
#include "media_type/media_type.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(media_type_json) {
  const std::string_view text = fuzz::as_text(data, size);
  if (const Result<MimeType> mime = MimeType::from_json(text); mime.ok()) {
    const Result<MimeType> again = MimeType::from_json(mime->into_json());
    TESSMAR_FUZZ_CHECK(again.ok() && *again == *mime);
  }
  if (const Result<MediaType> media = MediaType::from_json(text); media.ok()) {
    const Result<MediaType> again = MediaType::from_json(media->into_json());
    TESSMAR_FUZZ_CHECK(again.ok() && *again == *media);
  }
  return 0;
}
