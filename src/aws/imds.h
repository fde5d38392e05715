// The instance metadata service: a session token first (falling back to
// token-less reads where allowed), then the role name and its credentials.
#pragma once

#include <optional>
#include <string>

#include "aws/environment.h"
#include "error/error.h"

namespace tessmar::aws::imds {

/// The instance role's credentials; none when the service cannot be reached
/// or lends no role. The token never appears in a message.
Result<std::optional<AwsCredentialSet>> fetch_credentials(const s3::http::Agent& agent,
                                                          const session::MetadataSettings& settings);

}  // namespace tessmar::aws::imds
