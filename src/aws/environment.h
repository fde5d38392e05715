// What the environment says about AWS credentials beside the shared files:
// keys in variables, the instance metadata service's settings, and how a
// shared file is named in the chain's messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "auth/instant.h"
#include "aws/session.h"
#include "error/error.h"

namespace tessmar::aws {
/// An expiry of a credential answer: an ISO 8601 date-time with a zone (a
/// trailing "UTC" read as "Z") not before 1970; none otherwise.
std::optional<auth::Instant> expiry_instant(std::string_view text);
}  // namespace tessmar::aws

namespace tessmar::aws::session {

/// The keys of `AWS_ACCESS_KEY_ID` and its neighbours in the session's
/// variable source; none without an access key id; permission denied for a
/// key id without a secret or an unreadable `AWS_CREDENTIAL_EXPIRATION`.
Result<std::optional<AwsCredentialSet>> environment_credentials(const Session& session);

/// How the instance metadata service is reached.
struct MetadataSettings {
  std::string endpoint;  ///< an http URL without a trailing "/"
  auth::Duration timeout;
  std::uint32_t attempts = 1;
  bool allow_fallback = true;  ///< the token-less protocol may follow a refused token
  friend bool operator==(const MetadataSettings&, const MetadataSettings&) = default;
};

inline constexpr std::string_view kMetadataIpv4Endpoint = "http://169.254.169.254";
inline constexpr std::string_view kMetadataIpv6Endpoint = "http://[fd00:ec2::254]";

/// The service's settings, or none when it is disabled. Never fails: an
/// unreadable time-out or attempt count falls back to its default.
std::optional<MetadataSettings> metadata_settings(const Session& session);

/// A path as the chain's messages show it; "no file" without one.
std::string file_label(const std::optional<std::string>& path);

}  // namespace tessmar::aws::session
