// The connection-string reader under outside text: it never fails, what it
// keeps came from the text (or is the emulator's), and a named blob endpoint
// loses its trailing "/".
#include <string>

#include "fuzz/fuzz.h"
#include "s3/azure.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(azure_connection_string) {
  const std::string_view text = fuzz::as_text(data, size);
  const s3::AzureOptions read = s3::azure::parse_connection_string({}, text, true);
  if (read.access_key && *read.access_key != s3::azure::kEmulatorAccountKey) {
    TESSMAR_FUZZ_CHECK(text.find(*read.access_key) != std::string_view::npos);
  }
  if (read.sas_token) TESSMAR_FUZZ_CHECK(read.sas_token->empty() || read.sas_token->front() != '?');
  // Only a named endpoint is marked, and it lost its trailing "/".
  if (read.blob_endpoint_untrusted) {
    TESSMAR_FUZZ_CHECK(read.blob_endpoint && !read.blob_endpoint->empty() && read.blob_endpoint->back() != '/');
  }
  return 0;
}
