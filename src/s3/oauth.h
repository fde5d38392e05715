// The OAuth exchanges Azure and Google token sources share: form bodies,
// token requests and token answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/instant.h"
#include "auth/lease.h"
#include "error/error.h"

namespace tessmar::s3::http {
class Agent;
}

namespace tessmar::s3::oauth {

/// The largest token answer read.
inline constexpr std::size_t kMaxAnswerBytes = 262'144;

/// "name=value" pairs percent-encoded in query mode and joined with "&".
std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs);

/// Posts a body to a token endpoint and gives the answer body of a status
/// below 300; a refusal is `Remote` of the service, "GetAccessToken",
/// "TokenError" and the answer's first line. Messages name the URL, never the body.
Result<std::string> request_token(const http::Agent& agent, StaticText service, const std::string& url,
                                  std::string_view content_type, const std::string& body,
                                  const std::vector<std::pair<std::string, std::string>>& headers);

/// The bearer token of a JSON answer with "access_token"; "expires_in" (a
/// number, or digits in a text, trimmed first when `trim_expires_in`) sets
/// the expiry; a bad one leaves none.
Result<auth::BearerToken> read_token_answer(std::string_view body, auth::Instant now, bool trim_expires_in);

/// An input-output error of kind invalid input.
Error invalid_input(std::string message);

}  // namespace tessmar::s3::oauth
