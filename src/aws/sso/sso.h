// IAM Identity Center: the sign-in kept in the token file other AWS tools
// share (refreshed, or made afresh by device authorisation), and the role
// credentials the portal lends for it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/instant.h"
#include "aws/session.h"
#include "error/error.h"
#include "text/text_sink.h"

namespace tessmar::aws::sso {

/// The sign-in on file.
struct SsoToken {
  std::string access_token;
  auth::Instant expiry;
  std::optional<std::string> refresh_token;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<auth::Instant> registration_expiry;
  std::optional<std::string> region;
  std::optional<std::string> start_url;
  friend bool operator==(const SsoToken&, const SsoToken&) = default;
};

/// What the user is shown to confirm a device sign-in.
struct DeviceAuthorization {
  std::string verification_uri;
  std::string user_code;
  std::string device_code;
  std::optional<std::string> verification_uri_complete;
  auth::Duration lifetime{600, 0};
  auth::Duration interval{5, 0};

  /// The prompt: "Open ", the complete verification address when there is
  /// one (else the plain one), " and confirm the code ", the user code;
  /// unpadded, nothing after the code. Only the sink's refusal fails.
  Status fmt_display(TextSink& sink) const;
};

/// How a session shows a device sign-in: not at all (only a sign-in on
/// file works), one line on standard error, or a callback.
struct SignInPresenter {
  enum Kind : std::uint8_t { Print, Callback };
  Kind kind = Print;
  std::function<void(const DeviceAuthorization&)> callback;
};

/// The sign-in of a token file's text; none for a malformed one.
std::optional<SsoToken> parse_token(std::string_view text);
/// The token file's sign-in; none for a missing, unreadable or malformed file.
std::optional<SsoToken> load_token(const std::string& path);
/// Files the sign-in privately (mode 0600, new folders 0700).
Status store_token(const SsoToken& token, const std::string& path);
/// The token file of settings: <AWS folder>/sso/cache/<SHA-1 of the session name or start URL>.json.
std::string token_path(const std::string& aws_directory, const SsoSettings& settings);
/// The role-credential cache key text of settings.
std::string role_cache_key(const SsoSettings& settings);

/// The sign-in for the settings: the one on file, refreshed when due, or a
/// device sign-in through the session's presenter.
Result<SsoToken> access_token(const Session& session, const SsoSettings& settings, const std::string& oidc_endpoint,
                              const std::string& path, auth::Instant now);

}  // namespace tessmar::aws::sso

namespace tessmar::aws::session {

/// The role credentials of an IAM Identity Center profile: from the role
/// cache, else through the sign-in and the portal's GetRoleCredentials.
Result<AwsCredentialSet> sso_credentials(const Session& session, const SsoSettings& settings, auth::Instant now);

}  // namespace tessmar::aws::session
