/*
 * Implements the AWS session: fixed settings and a clock, together with state that fills in on
 * use, namely the loaded profile files, a credential lease and an invalidation flag. Changing a
 * session means building a new one, which starts with that state empty. Region lookup goes from
 * explicit settings through the environment to the active profile. The lease functions at the end
 * connect the session to credential resolution and keep its flag in step with what the lease
 * holds.
 */
#include "aws/session.h"

#include "ascii/ascii_case.h"
#include "aws/debug_text.h"
#include "aws/profile.h"
#include "aws/settings.h"
#include "unicode/unicode.h"

namespace tessmar::aws {

AwsCredentialSet AwsCredentialSet::create(std::string access_key_id, std::string secret_access_key) {
  AwsCredentialSet set;
  set.access_key_id = std::move(access_key_id);
  set.secret_access_key = std::move(secret_access_key);
  return set;
}

// Empty text clears the token, so a caller may pass on an empty field without testing it. The
// original set is unchanged.
AwsCredentialSet AwsCredentialSet::with_session_token(std::string_view token) const {
  AwsCredentialSet set = *this;
  set.session_token = token.empty() ? std::nullopt : std::optional<std::string>(token);
  return set;
}

AwsCredentialSet AwsCredentialSet::with_account_id(std::string_view account) const {
  AwsCredentialSet set = *this;
  set.account_id = account.empty() ? std::nullopt : std::optional<std::string>(account);
  return set;
}

// Compares trimmed, lower-case text, so " EC2INSTANCEMETADATA " is accepted; the error quotes the
// text as it was given.
Result<CredentialSource> CredentialSource::parse(std::string_view text) {
  const std::string key = ascii::lower(unicode::trim_white_space(text));
  if (key == "environment") return CredentialSource{Environment};
  if (key == "ec2instancemetadata") return CredentialSource{Ec2InstanceMetadata};
  if (key == "ecscontainer") return CredentialSource{EcsContainer};
  return Error(err::Parse{"credential source", 0,
                          "expected Environment, Ec2InstanceMetadata or EcsContainer, got " + quoted_form(text)});
}

// A blank name removes the session name from the copy and does not keep the previous one.
AssumeRoleSettings AssumeRoleSettings::with_session_name(std::string_view name) const {
  AssumeRoleSettings role = *this;
  std::string trimmed(unicode::trim_white_space(name));
  role.session_name = trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
  return role;
}

// Trims all four values but does not check that they are non-empty. The session name and scopes
// are left for the caller to fill in.
SsoSettings SsoSettings::create(std::string_view start_url, std::string_view region, std::string_view account_id,
                                std::string_view role_name) {
  SsoSettings sso;
  sso.start_url = unicode::trim_white_space(start_url);
  sso.region = unicode::trim_white_space(region);
  sso.account_id = unicode::trim_white_space(account_id);
  sso.role_name = unicode::trim_white_space(role_name);
  return sso;
}

// An empty clock function selects the system clock, so clock_ can be called without a test. The
// test must read the parameter before it is moved from.
Session::Session(SessionSettings settings, auth::Clock clock)
    : settings_(std::move(settings)), clock_(clock ? std::move(clock) : auth::system_clock()) {}

Session::~Session() = default;

SessionRef Session::make(SessionSettings settings, auth::Clock clock) {
  return std::make_shared<const Session>(std::move(settings), std::move(clock));
}

// Carries over the clock, the MFA prompt and the sign-in presenter, but not the lease, the flag or
// the loaded profiles, since those may belong to other settings. A new member set after
// construction has to be copied here and in the two methods below.
SessionRef Session::with_fresh_lease(SessionSettings settings) const {
  auto session = std::make_shared<Session>(std::move(settings), clock_);
  session->mfa_prompt_ = mfa_prompt_;
  session->sso_login_ = sso_login_;
  return session;
}

SessionRef Session::with_mfa_prompt(MfaPrompt prompt) const {
  auto session = std::make_shared<Session>(settings_, clock_);
  session->mfa_prompt_ = std::move(prompt);
  session->sso_login_ = sso_login_;
  return session;
}

SessionRef Session::with_sso_login(std::shared_ptr<const sso::SignInPresenter> presenter) const {
  auto session = std::make_shared<Session>(settings_, clock_);
  session->mfa_prompt_ = mfa_prompt_;
  session->sso_login_ = std::move(presenter);
  return session;
}

// Goes through with_fresh_lease because another folder can mean other files and so other
// credentials.
SessionRef Session::with_directory(std::string directory) const {
  SessionSettings settings = settings_;
  settings.directory = std::move(directory);
  return with_fresh_lease(std::move(settings));
}

// The first source with a value wins. The profile comes last, so the settings files are not
// consulted here when a setting or variable already answers.
std::optional<std::string> Session::region() const {
  if (settings_.region) return settings_.region;
  if (auto v = session_env(*this, "AWS_REGION")) return v;
  if (auto v = session_env(*this, "AWS_DEFAULT_REGION")) return v;
  if (auto active = profile::active_section(*this)) return profile::setting(*active, "region");
  return std::nullopt;
}

// Looks only at explicit settings: variables, profile files and the anonymous switch do not count.
bool Session::has_credential_settings() const {
  return settings_.credentials || settings_.role || settings_.sso || settings_.credential_process;
}

const profile::AwsConfiguration& Session::configuration() const {
  // Concurrent first callers wait for one load and then share its result. The loader receives this
  // same session, so it must not call configuration() itself: a nested call_once on the same flag
  // would deadlock. If loading throws, the next caller tries again.
  std::call_once(loaded_, [this] {
    configuration_ = std::make_unique<const profile::AwsConfiguration>(profile::load(*this));
  });
  // The reference is valid only as long as the session lives.
  return *configuration_;
}

namespace {

using debug_text::put;
using debug_text::put_secret;

// An unset value prints nothing, so the output tells "not set" from an explicit false.
void put_tri(std::string& out, std::string_view name, TriState value) {
  if (value == kUnset) return;
  out += ", ";
  out += name;
  out += value ? ": true" : ": false";
}

}  // namespace

// Values that can hold secrets go through put_secret, which is given only whether they are
// present. A new setting of that kind must do the same.
std::string Session::debug() const {
  const SessionSettings& s = settings_;
  std::string out = "Session { read_environment: ";
  out += s.read_environment ? "true" : "false";
  if (s.anonymous) out += ", anonymous: true";
  // Only the number of variables is shown, since their values may include keys.
  if (s.variables) out += ", variables: " + std::to_string(s.variables->size());
  put(out, "profile", s.profile);
  put(out, "region", s.region);
  put(out, "endpoint_url", s.endpoint_url);
  for (const auto& [id, url] : s.service_endpoint_urls) put(out, "endpoint_url_" + id, url);
  put_tri(out, "use_fips_endpoint", s.use_fips_endpoint);
  put_tri(out, "use_dualstack_endpoint", s.use_dualstack_endpoint);
  put_tri(out, "sts_regional_endpoints", s.sts_regional_endpoints);
  put(out, "ca_bundle", s.ca_bundle);
  put_secret(out, "credentials", s.credentials.has_value());
  if (s.role) {
    put(out, "role_arn", s.role->role_arn);
    put(out, "role_session_name", s.role->session_name);
    put_secret(out, "external_id", s.role->external_id.has_value());
  }
  if (s.sso) {
    put(out, "sso_start_url", s.sso->start_url);
    put(out, "sso_account_id", s.sso->account_id);
    put(out, "sso_role_name", s.sso->role_name);
  }
  // The command line may carry a token in its arguments, so it is treated like a key.
  put_secret(out, "credential_process", s.credential_process.has_value());
  put(out, "config_file", s.config_file);
  put(out, "credentials_file", s.credentials_file);
  // File contents given as text can contain keys, unlike the file paths above, which are printed.
  put_secret(out, "config_text", s.config_text.has_value());
  put_secret(out, "credentials_text", s.credentials_text.has_value());
  put_tri(out, "ec2_metadata_disabled", s.ec2_metadata_disabled);
  put(out, "ec2_metadata_endpoint", s.ec2_metadata_endpoint);
  for (const auto& [id, url] : s.service_endpoint_overrides) put(out, "endpoint_override_" + id, url);
  out += " }";
  return out;
}

}  // namespace tessmar::aws

namespace tessmar::auth::lease {

// The resolver is handed to the lease, which decides whether to call it. The flag is lowered only
// when a set was answered; an error or an anonymous session's empty answer leaves it as it was.
Result<std::optional<aws::AwsCredentialSet>> acquire(const aws::Session& session, Instant now) {
  auto answer = session.lease().acquire([&session, now] { return aws::session::resolve_credentials(session, now); }, now);
  if (answer.ok() && answer.value()) session.invalidation_flag().store(false, std::memory_order_relaxed);
  return answer;
}

// The flag stays raised after the lease is emptied, until acquire next answers with a credential
// set.
void invalidate(const aws::Session& session) {
  session.invalidation_flag().store(true, std::memory_order_relaxed);
  session.lease().clear();
}

// Lets a caller discard the set it saw rejected without dropping a newer one: if "AK2" is held, a
// call with "AK1" changes nothing and returns false. With nothing held it invalidates for whatever
// key id is given and returns true.
bool invalidate_if_current(const aws::Session& session, std::string_view access_key_id) {
  const auto held = session.lease().held();
  if (held && held->access_key_id != access_key_id) return false;
  invalidate(session);
  return true;
}

}  // namespace tessmar::auth::lease
