// Azure bearer tokens: a client secret or a federated token file exchanged
// at the tenant's token endpoint, or the managed identity of the host.
#pragma once

#include <string_view>

#include "auth/lease.h"
#include "error/error.h"

namespace tessmar::s3::http {
class Agent;
}

namespace tessmar::s3::azure {

struct AzureCredential;

/// The instance metadata identity endpoint (link-local; tests pass their own).
inline constexpr std::string_view kImdsIdentityEndpoint = "http://169.254.169.254/metadata/identity/oauth2/token";
/// The storage service as an OAuth resource, and its scope.
inline constexpr std::string_view kStorageResource = "https://storage.azure.com";

/// A token of a credential that obtains them (client secret, federated
/// token, managed identity); a fixed bearer token is answered as it is.
/// `IDENTITY_ENDPOINT` and `IDENTITY_HEADER` come from the process environment.
Result<auth::BearerToken> fetch_token(const AzureCredential& credential, const http::Agent& agent, auth::Instant now,
                                      std::string_view imds_endpoint = kImdsIdentityEndpoint);

}  // namespace tessmar::s3::azure
