// Media types sniffed from outside bytes: the sniff never fails, answers the
// same twice, and peels at most four coding layers.
#include <string_view>

#include "fuzz/fuzz.h"
#include "media_type/media_type.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(media_type_content) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::optional<MediaType> first = MediaType::sniff(bytes);
  const std::optional<MediaType> second = MediaType::sniff(bytes);
  TESSMAR_FUZZ_CHECK(first.has_value() == second.has_value() && (!first || *first == *second));
  TESSMAR_FUZZ_CHECK(!first || (first->encodings().size() <= 4 && first->charset() == std::nullopt));
  (void)MimeType::sniff_text(bytes);
  return 0;
}
