// The error-answer readers under outside bytes: XML and JSON error documents,
// the region hint, Retry-After and Content-Range never fail nor exceed their bounds.
#include <string>

#include "fuzz/fuzz.h"
#include "s3/answers.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(store_error_answer) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)s3::answers::s3_error_document(text);
  (void)s3::answers::google_error_document(text);
  if (auto region = s3::answers::bucket_region_hint(400, {}, text)) TESSMAR_FUZZ_CHECK(!region->empty());
  const s3::AnswerHeaders headers{{"Retry-After", std::string(text)}};
  if (auto seconds = s3::answers::retry_after_hint(headers)) TESSMAR_FUZZ_CHECK(*seconds <= 30);
  (void)s3::answers::content_range_total(text);
  return 0;
}
