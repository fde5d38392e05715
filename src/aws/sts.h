// STS: one action sent as a GET with its parameters in the query, retried
// on transport failures and throttling, and its XML answer read into a
// credential set; role assumption and web identity on top of it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/instant.h"
#include "aws/session.h"
#include "error/error.h"

namespace tessmar::aws::sts {

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct Endpoint {
  std::string scheme;
  std::string host;  ///< with a port or user information as written; no path
};

/// The scheme ("https" when none is written) and host of an endpoint text;
/// invalid input when no host remains.
Result<Endpoint> parse_endpoint(std::string_view endpoint);

/// The query text that is both signed and sent.
std::string canonical_query(const Parameters& parameters);

/// The text as a JSON string literal with the minimal escapes.
std::string json_string(std::string_view text);

/// Waits between attempts; tests replace it.
using Pause = std::function<void(auth::Duration)>;
void default_pause(auth::Duration span);

/// One STS action (at most three attempts, 200 ms apart). Messages name the
/// endpoint text, never the URL, whose query may carry a token.
Result<AwsCredentialSet> call(const s3::http::Agent& agent, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers, StaticText action,
                              std::string_view endpoint, std::string_view resource, auth::Instant now,
                              const Pause& pause = default_pause);

/// The credential set of an answer's status and body, or the remote error
/// it carries ("<action>Failed" without a readable error document).
Result<AwsCredentialSet> read_answer(std::uint16_t status, std::string_view body, StaticText action,
                                     std::string_view resource, auth::Instant now);

/// The AssumeRole cache key text of role settings (other AWS tools share it).
std::string assume_role_cache_key(const AssumeRoleSettings& role);

/// The role's credentials from the cache or from STS AssumeRole, signed with
/// the source credentials.
Result<AwsCredentialSet> assume_role(const Session& session, const AssumeRoleSettings& role,
                                     const AwsCredentialSet& source, auth::Instant now,
                                     const Pause& pause = default_pause);

/// The role's credentials for the token in its web identity token file.
Result<AwsCredentialSet> assume_role_with_web_identity(const Session& session, const AssumeRoleSettings& role,
                                                       auth::Instant now, const Pause& pause = default_pause);

}  // namespace tessmar::aws::sts
