// Object-store properties: flat (name, value) texts from the options a
// caller passes, the query of a location, a plan's pairs or prefixed
// environment variables, read into `StoreOptions`. Names are normalised and
// looked up in one table; each value has its reader; settings that need a
// combined decision wait in `StoreProperties` until the finishing step.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/instant.h"
#include "aws/session.h"
#include "error/error.h"
#include "s3/options.h"

namespace tessmar::s3 {

/// The settings that wait for the finishing step. Texts start absent,
/// tri-states unset (2).
struct StoreProperties {
  std::optional<std::string> endpoint;
  std::optional<std::string> s3_endpoint;
  std::optional<std::string> scheme;
  std::optional<std::string> region;
  std::optional<std::string> default_region;
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> role_arn;
  std::optional<std::string> role_session_name;
  std::optional<std::string> external_id;
  std::optional<std::string> sts_endpoint;
  std::optional<std::string> sts_region;
  std::optional<std::string> profile;
  std::optional<std::string> mfa_serial;
  std::optional<std::string> source_profile;
  std::optional<std::string> web_identity_token_file;
  std::optional<std::string> credential_process;
  std::optional<std::string> config_file;
  std::optional<std::string> shared_credentials_file;
  std::optional<std::string> ca_bundle;
  std::optional<std::string> ec2_metadata_endpoint;
  std::optional<std::string> sso_start_url;
  std::optional<std::string> sso_region;
  std::optional<std::string> sso_account_id;
  std::optional<std::string> sso_role_name;
  std::optional<std::string> sso_session;
  std::optional<std::string> sse_type;
  std::optional<std::string> sse_key;
  std::optional<std::string> sse_key_md5;
  std::optional<std::string> kms_key_id;
  std::optional<std::string> encryption_context;
  std::optional<std::string> tenant_id;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  S3RequestOptions s3_request;
  GoogleOptions google;
  AzureOptions azure;
  std::optional<std::uint32_t> metadata_service_num_attempts;
  std::optional<auth::Duration> role_duration;
  std::optional<auth::Duration> metadata_service_timeout;
  aws::TriState use_fips_endpoint = aws::kUnset;
  aws::TriState use_dualstack_endpoint = aws::kUnset;
  aws::TriState sts_regional_endpoints = aws::kUnset;
  aws::TriState ec2_metadata_disabled = aws::kUnset;
  aws::TriState sse_bucket_key_enabled = aws::kUnset;
  std::optional<aws::CredentialSource> credential_source;
  /// Whether `endpoint` or `s3_endpoint` came from an untrusted producer.
  bool endpoint_untrusted = false;
  bool s3_endpoint_untrusted = false;
};

namespace properties {

/// The normalised name: trimmed, ASCII lower case, "-" and "." made "_", then
/// leading provider prefixes removed while one applies ("client_id" and
/// "client_secret" stay whole).
std::string normalize_key(std::string_view name);

/// The value readers; `name` is the property as written, for the message.
Result<bool> read_bool(std::string_view name, std::string_view value);
Result<std::uint64_t> read_byte_count(std::string_view name, std::string_view value);
Result<std::uint32_t> read_whole_number(std::string_view name, std::string_view value);
/// Seconds beyond what a duration holds saturate.
Result<auth::Duration> read_seconds(std::string_view name, std::string_view value);
Result<bool> read_regional_endpoints(std::string_view name, std::string_view value);
Result<bool> read_request_payer(std::string_view name, std::string_view value);

/// The variables of the process environment that are UTF-8 text, in its order.
std::vector<Property> process_environment();
/// The properties the variables give under the options' prefixes, sorted by
/// name then value; empty when the options do not read the environment.
std::vector<Property> environment_properties(const StoreOptions& options, const std::vector<Property>& variables);
std::vector<Property> environment_properties(const StoreOptions& options);

}  // namespace properties

/// The default options changed by the untrusted pairs (a location's query),
/// then by the trusted ones (the caller's), finished once: the caller's win.
Result<StoreOptions> options_from_sources(const std::vector<Property>& untrusted, const std::vector<Property>& trusted);

/// The session with the AWS credential properties applied: the very session
/// when none applies, else a new one with a fresh lease.
Result<aws::SessionRef> apply_session_properties(const aws::SessionRef& session, const StoreProperties& record);

}  // namespace tessmar::s3
