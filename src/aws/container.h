// Credentials of a container platform's agent: an endpoint and an optional
// authorisation token published in environment variables.
#pragma once

#include <optional>

#include "aws/session.h"
#include "error/error.h"

namespace tessmar::aws::container {

inline constexpr std::string_view kAgentBase = "http://169.254.170.2";

/// Whether a full endpoint URL may be given the token: https, or plain http
/// to localhost, a loopback address or one of the container agent's addresses.
bool trusted_full_uri(std::string_view url);

/// The credentials the endpoint lends; none when no endpoint is configured.
/// The token never appears in a message.
Result<std::optional<AwsCredentialSet>> fetch_credentials(const s3::http::Agent& agent,
                                                          const std::optional<Variables>& variables);

}  // namespace tessmar::aws::container
