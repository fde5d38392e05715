// The AWS session: the settings that decide where AWS credentials come from,
// the state built once per session (the loaded configuration files), and the
// credential lease that caches the credentials between requests. Sessions are
// immutable and shared; every change makes a new one with a fresh lease.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/instant.h"
#include "auth/lease.h"
#include "error/error.h"

namespace tessmar::s3::http {
class Agent;
}

namespace tessmar::aws {

namespace profile {
struct AwsConfiguration;
}
namespace sso {
struct SignInPresenter;
}

/// Asks for the code of an MFA device (its serial given); none when there is none.
using MfaPrompt = std::function<std::optional<std::string>(std::string_view serial)>;

/// Explicit environment variables, in place of the process environment.
using Variables = std::map<std::string, std::string, std::less<>>;

/// A tri-state switch: 0 false, 1 true, 2 unset.
using TriState = std::uint8_t;
inline constexpr TriState kUnset = 2;

/// What AWS credential sources answer and requests are signed with.
struct AwsCredentialSet {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> account_id;
  std::optional<auth::Instant> expiry;

  /// Keys without a token, account or expiry.
  static AwsCredentialSet create(std::string access_key_id, std::string secret_access_key);
  /// The set with the text as session token; none when it is empty.
  AwsCredentialSet with_session_token(std::string_view token) const;
  /// The set with the text as account id; none when it is empty.
  AwsCredentialSet with_account_id(std::string_view account) const;
  friend bool operator==(const AwsCredentialSet&, const AwsCredentialSet&) = default;
};

/// Where a role with `credential_source` takes its source credentials.
struct CredentialSource {
  enum Kind : std::uint8_t { Environment, Ec2InstanceMetadata, EcsContainer };
  Kind kind;
  /// Trimmed and ASCII lower-cased; else `Parse` of "credential source" at 0,
  /// "expected Environment, Ec2InstanceMetadata or EcsContainer, got " and the
  /// quoted value as received.
  static Result<CredentialSource> parse(std::string_view text);
  friend bool operator==(CredentialSource, CredentialSource) = default;
};

/// An explicit role to assume.
struct AssumeRoleSettings {
  std::string role_arn;
  std::optional<std::string> session_name;
  std::optional<std::string> external_id;
  std::optional<auth::Duration> duration;
  std::optional<std::string> sts_region;
  std::optional<std::string> sts_endpoint;
  std::optional<std::string> mfa_serial;
  std::optional<std::string> source_profile;
  std::optional<CredentialSource> credential_source;
  std::optional<std::string> web_identity_token_file;
  /// The settings with the trimmed text as session name; none when it is empty.
  AssumeRoleSettings with_session_name(std::string_view name) const;
  friend bool operator==(const AssumeRoleSettings&, const AssumeRoleSettings&) = default;
};

/// An explicit IAM Identity Center sign-in.
struct SsoSettings {
  std::string start_url;
  std::string region;
  std::string account_id;
  std::string role_name;
  std::optional<std::string> session_name;
  std::vector<std::string> registration_scopes;
  /// The four texts, each trimmed; no session name.
  static SsoSettings create(std::string_view start_url, std::string_view region, std::string_view account_id,
                            std::string_view role_name);
  friend bool operator==(const SsoSettings&, const SsoSettings&) = default;
};

/// Every setting of a session; optional ones start absent.
struct SessionSettings {
  bool anonymous = false;
  /// Whether the session consults the environment at all (variables, the
  /// shared files, the home folder).
  bool read_environment = true;
  /// Absent: the process environment.
  std::optional<Variables> variables;
  std::optional<std::string> profile;
  std::optional<std::string> region;
  std::optional<std::string> endpoint_url;
  /// Endpoint per normalised service id.
  std::map<std::string, std::string> service_endpoint_urls;
  TriState use_fips_endpoint = kUnset;
  TriState use_dualstack_endpoint = kUnset;
  TriState sts_regional_endpoints = kUnset;
  std::optional<std::string> ca_bundle;
  std::optional<AwsCredentialSet> credentials;
  std::optional<AssumeRoleSettings> role;
  std::optional<SsoSettings> sso;
  std::optional<std::string> credential_process;
  std::optional<std::string> directory;
  std::optional<std::string> config_file;
  std::optional<std::string> credentials_file;
  std::optional<std::string> config_text;
  std::optional<std::string> credentials_text;
  TriState ec2_metadata_disabled = kUnset;
  std::optional<std::string> ec2_metadata_endpoint;
  std::optional<auth::Duration> metadata_service_timeout;
  std::optional<std::uint32_t> metadata_service_num_attempts;
  /// Endpoints the identity exchanges use instead of the derived ones ("sts").
  std::map<std::string, std::string> service_endpoint_overrides;
  std::optional<std::uint32_t> max_attempts;
  std::optional<auth::Duration> timeout;
  std::map<std::string, std::string> named_settings;
  friend bool operator==(const SessionSettings&, const SessionSettings&) = default;
};

class Session;
using SessionRef = std::shared_ptr<const Session>;

/// A shared session: fixed settings, the once-loaded configuration files and
/// the AWS credential lease with its invalidation flag.
class Session {
 public:
  /// Use `make`: sessions live behind shared references.
  Session(SessionSettings settings, auth::Clock clock);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  /// A new session over the settings with a fresh lease and empty caches.
  static SessionRef make(SessionSettings settings, auth::Clock clock = auth::system_clock());
  /// The default session: it reads the environment and sets nothing.
  static SessionRef make_default() { return make(SessionSettings{}); }
  /// A session of other settings that keeps this one's clock and prompt; fresh lease, empty caches.
  SessionRef with_fresh_lease(SessionSettings settings) const;
  /// This session's settings with the prompt that role assumption asks for MFA codes.
  SessionRef with_mfa_prompt(MfaPrompt prompt) const;
  /// This session's settings with an explicit AWS folder (caches, sign-ins, files).
  SessionRef with_directory(std::string directory) const;
  const MfaPrompt& mfa_prompt() const { return mfa_prompt_; }
  /// This session's settings with the way a device sign-in is shown (none:
  /// only a sign-in on file works).
  SessionRef with_sso_login(std::shared_ptr<const sso::SignInPresenter> presenter) const;
  const std::shared_ptr<const sso::SignInPresenter>& sso_login() const { return sso_login_; }

  const SessionSettings& settings() const { return settings_; }
  /// The current instant of the session's clock.
  auth::Instant now() const { return clock_(); }
  const auth::Clock& clock() const { return clock_; }

  /// The session's region, else (reading the environment) `AWS_REGION`, then
  /// `AWS_DEFAULT_REGION`, else the active profile's "region".
  std::optional<std::string> region() const;
  /// Whether the session has static credentials, a role, a sign-in or a credential program.
  bool has_credential_settings() const;

  /// The configuration files, loaded on first use and kept.
  const profile::AwsConfiguration& configuration() const;

  /// The agent of the identity services (STS, IAM Identity Center, the
  /// container and instance metadata endpoints), built on first use.
  const std::shared_ptr<s3::http::Agent>& identity_agent() const;

  /// The credential lease and the flag that tells file caches to stay unread.
  auth::Lease<AwsCredentialSet>& lease() const { return lease_; }
  std::atomic<bool>& invalidation_flag() const { return invalidated_; }

  /// A diagnostic rendering; every secret prints as "***".
  std::string debug() const;

 private:
  SessionSettings settings_;
  auth::Clock clock_;
  mutable std::once_flag loaded_;
  mutable std::unique_ptr<const profile::AwsConfiguration> configuration_;
  MfaPrompt mfa_prompt_;
  std::shared_ptr<const sso::SignInPresenter> sso_login_;
  mutable std::once_flag agent_built_;
  mutable std::shared_ptr<s3::http::Agent> identity_agent_;
  mutable auth::Lease<AwsCredentialSet> lease_{auth::kAwsLeaseTiming};
  mutable std::atomic<bool> invalidated_{false};
};

namespace session {
/// The credential chain's answer for a session at `now`: nothing (no source
/// configured), a credential set, or permission denied naming every source
/// that failed and every one that had nothing configured.
Result<std::optional<AwsCredentialSet>> resolve_credentials(const Session& session, auth::Instant now);
}  // namespace session

}  // namespace tessmar::aws

namespace tessmar::auth::lease {
/// The session's credentials through its lease at `now`; a credential
/// answered clears the invalidation flag.
Result<std::optional<aws::AwsCredentialSet>> acquire(const aws::Session& session, Instant now);
/// Empties the AWS lease and raises the invalidation flag.
void invalidate(const aws::Session& session);
/// Empties the lease when it holds nothing or still holds keys of this id;
/// whether it did.
bool invalidate_if_current(const aws::Session& session, std::string_view access_key_id);
}  // namespace tessmar::auth::lease
