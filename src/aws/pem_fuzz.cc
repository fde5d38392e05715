// The certificate walker under outside text: it never fails, and each
// certificate it keeps came from one section of the text.
#include <string>

#include "aws/settings.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(pem_bundle) {
  const std::string_view text = fuzz::as_text(data, size);
  std::size_t sections = 0;
  for (std::size_t at = text.find("-----BEGIN "); at != std::string_view::npos; at = text.find("-----BEGIN ", at + 1)) {
    ++sections;
  }
  const std::vector<std::string> certificates = aws::pem_certificates(text);
  TESSMAR_FUZZ_CHECK(certificates.size() <= sections);
  for (const std::string& der : certificates) TESSMAR_FUZZ_CHECK(!der.empty() && der.size() < text.size());
  return 0;
}
