// Google credentials documents (with their PEM keys) and OAuth token
// answers under outside text: refusals are errors, never crashes.
#include <string>

#include "codec/decode_limits.h"
#include "fuzz/fuzz.h"
#include "json/document.h"
#include "s3/google/token.h"
#include "s3/oauth.h"
#include "scalar/scalar.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(google_credentials) {
  const std::string_view text = fuzz::as_text(data, size);
  (void)s3::google::pem_private_key(text);
  auto decoded = json::decode_with_limits(text, codec::DecodeLimits{});
  if (decoded.ok()) {
    auto credentials = s3::google::parse_credentials(*decoded);
    if (!credentials.ok()) TESSMAR_FUZZ_CHECK(credentials.error().as<err::Io>() != nullptr);
  }
  return 0;
}

TESSMAR_FUZZ_TARGET(token_answer) {
  const std::string_view text = fuzz::as_text(data, size);
  for (const bool trim : {false, true}) {
    auto token = s3::oauth::read_token_answer(text, auth::Instant{1'700'000'000, 0}, trim);
    if (token.ok() && token->expiry) TESSMAR_FUZZ_CHECK(token->expiry->seconds >= 1'700'000'000);
  }
  return 0;
}
