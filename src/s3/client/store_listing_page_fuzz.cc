// The reader of listing pages under outside bytes: a page either reads or
// says why; its token rules hold; a decoded key is UTF-8 or the text as received.
#include <string>

#include "fuzz/fuzz.h"
#include "s3/client/objects.h"
#include "unicode/unicode.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(store_listing_page) {
  const std::string_view text = fuzz::as_text(data, size);
  for (auto kind : {s3::Provider::AmazonS3, s3::Provider::GoogleCloudStorage, s3::Provider::AzureBlobStorage}) {
    auto page = s3::parse_list_page(s3::Provider{kind}, text);
    if (!page.ok()) {
      TESSMAR_FUZZ_CHECK(!page.error().empty());
      continue;
    }
    if (kind != s3::Provider::AmazonS3) TESSMAR_FUZZ_CHECK(page->truncated == page->next_token.has_value());
    if (kind != s3::Provider::GoogleCloudStorage && page->next_token) TESSMAR_FUZZ_CHECK(!page->next_token->empty());
  }
  const std::string decoded = s3::decode_listed_name(text, true);
  TESSMAR_FUZZ_CHECK(decoded == text || unicode::is_valid_utf8(decoded));
  TESSMAR_FUZZ_CHECK(decoded.size() <= text.size());
  return 0;
}
