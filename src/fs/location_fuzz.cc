// The masking of credentials in location texts under outside text: it never
// fails, it cuts only at ASCII delimiters (UTF-8 text stays UTF-8, as the
// log records it goes into need), and a text with no '@', '=' or ':' and no
// private key block has nothing to mask.
//
// Masking twice may mask more: a value replaced by "***" can complete an
// authority with an '@' that the first pass did not see as user information.
#include <string>

#include "charset/decode.h"
#include "fs/location.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

bool is_utf8(std::string_view text) { return charset::check_utf8(text).valid == text.size(); }

}  // namespace

TESSMAR_FUZZ_TARGET(location) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::string masked = fs::location::mask_credentials(text);
  if (is_utf8(text)) TESSMAR_FUZZ_CHECK(is_utf8(masked));
  if (text.find_first_of("@=:") == std::string_view::npos &&
      text.find("-----BEGIN ") == std::string_view::npos) {
    TESSMAR_FUZZ_CHECK(masked == text);
  }
  return 0;
}
