// The readers of outside credential answers: JSON credential documents,
// sign-in token files and STS answers never fail other than with their own
// errors, and what they accept carries both keys.
#include <string>

#include "aws/json_credentials.h"
#include "aws/sso/sso.h"
#include "aws/sts.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(aws_credential_document) {
  const std::string_view text = fuzz::as_text(data, size);
  if (auto keys = aws::json_credentials::read(text, "fuzz"); keys.ok()) {
    TESSMAR_FUZZ_CHECK(!keys->access_key_id.empty() && !keys->secret_access_key.empty());
  }
  if (auto token = aws::sso::parse_token(text)) TESSMAR_FUZZ_CHECK(!token->access_token.empty());
  return 0;
}

TESSMAR_FUZZ_TARGET(sts_answer) {
  const std::string_view text = fuzz::as_text(data, size);
  for (const std::uint16_t status : {200, 403, 503}) {
    auto keys = aws::sts::read_answer(status, text, "AssumeRole", "arn:fuzz", auth::Instant{1'800'000'000, 0});
    if (keys.ok()) {
      TESSMAR_FUZZ_CHECK(status < 300 && keys->expiry.has_value());
    } else {
      TESSMAR_FUZZ_CHECK(keys.error().as<err::Remote>() != nullptr);
    }
  }
  return 0;
}
