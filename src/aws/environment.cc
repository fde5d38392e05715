/*
 * Reads AWS credentials from a session's variables and works out how its instance metadata service
 * is to be reached. The two readers treat bad input differently: environment_credentials fails on
 * keys that are half set or have an unreadable expiry, while metadata_settings falls back to a
 * default. For the endpoint, timeout and attempts, the session's own setting comes first, then the
 * variable, then the active profile's key, then the default. The resulting MetadataSettings drives
 * the requests of the metadata client.
 */
#include "aws/environment.h"

#include <charconv>
#include <cmath>

#include "ascii/ascii_case.h"
#include "aws/profile.h"
#include "aws/settings.h"
#include "charset/decode.h"
#include "datatype/temporal_text.h"
#include "unicode/unicode.h"

namespace tessmar::aws {

// Which texts are accepted rests wholly on the date-time parser; here its seconds and nanoseconds
// are only carried over.
std::optional<auth::Instant> expiry_instant(std::string_view text) {
  auto instant = temporal::parse_datetime_text(text);
  if (!instant) return std::nullopt;
  return auth::Instant{instant->seconds, instant->nanoseconds};
}

}  // namespace tessmar::aws

namespace tessmar::aws::session {

namespace {

Error denied(std::string message) { return err::Io{IoError::with_message(IoKind::PermissionDenied, std::move(message))}; }

// A session without an active profile section gives the same result as a section without the key,
// so callers need not tell the two apart.
std::optional<std::string> profile_value(const Session& session, std::string_view key) {
  if (auto active = profile::active_section(session)) return profile::setting(*active, key);
  return std::nullopt;
}

// The variable when the session reads the environment, else the profile key.
std::optional<std::string> variable_or_profile(const Session& session, std::string_view variable,
                                               std::string_view key) {
  if (auto value = session_env(session, variable)) return value;
  return profile_value(session, key);
}

// The whole trimmed text has to be a positive number: "2.5" gives two and a half seconds, while
// "3s" gives none because characters are left over. The caller then keeps its default.
std::optional<auth::Duration> read_timeout(std::string_view text) {
  const std::string owned(unicode::trim_white_space(text));
  double seconds = 0;
  const auto [end, code] = std::from_chars(owned.data(), owned.data() + owned.size(), seconds);
  if (code != std::errc() || end != owned.data() + owned.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", so a successful parse alone does not prove a usable
  // number.
  if (!std::isfinite(seconds) || !(seconds > 0)) return std::nullopt;
  // Beyond what a duration holds counts as not given.
  if (seconds >= 18446744073709551616.0) return std::nullopt;
  return auth::Duration::from_seconds_saturating(seconds);
}

// from_chars takes no leading plus, so one is removed first and "+3" reads as 3. Empty, negative,
// overflowing or partly numeric text gives 1, and so does 0, because the request loops must run at
// least once.
std::uint32_t read_attempts(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || code != std::errc() || end != text.data() + text.size()) return 1;
  return value == 0 ? 1 : value;
}

}  // namespace

Result<std::optional<AwsCredentialSet>> environment_credentials(const Session& session) {
  const auto& variables = session.settings().variables;
  auto key_id = env_lookup(variables, "AWS_ACCESS_KEY_ID");
  // The key id decides whether this source applies at all: a secret without one is ignored and not
  // an error.
  if (!key_id) return std::optional<AwsCredentialSet>();
  auto secret = env_lookup(variables, "AWS_SECRET_ACCESS_KEY");
  if (!secret) return denied("AWS_ACCESS_KEY_ID is set without AWS_SECRET_ACCESS_KEY");
  AwsCredentialSet keys = AwsCredentialSet::create(std::move(*key_id), std::move(*secret));
  keys.session_token = env_lookup(variables, "AWS_SESSION_TOKEN");
  if (!keys.session_token) keys.session_token = env_lookup(variables, "AWS_SECURITY_TOKEN");
  keys.account_id = env_lookup(variables, "AWS_ACCOUNT_ID");
  if (auto expiry = env_lookup(variables, "AWS_CREDENTIAL_EXPIRATION")) {
    auto instant = expiry_instant(*expiry);
    // An unreadable expiry rejects the whole key set; dropping it would make the keys look as if
    // they did not expire.
    if (!instant) return denied("AWS_CREDENTIAL_EXPIRATION is not an ISO 8601 instant: " + quoted_form(*expiry));
    keys.expiry = *instant;
  }
  return std::optional<AwsCredentialSet>(std::move(keys));
}

std::optional<MetadataSettings> metadata_settings(const Session& session) {
  const SessionSettings& own = session.settings();
  TriState disabled = own.ec2_metadata_disabled;
  // Only an unset value falls through to the variable and the profile. An explicit 0 stays and
  // keeps the service enabled.
  if (disabled == kUnset) disabled = flag_setting(session, "AWS_EC2_METADATA_DISABLED", "ec2_metadata_disabled");
  if (disabled == 1) return std::nullopt;
  MetadataSettings settings;
  if (own.ec2_metadata_endpoint) {
    settings.endpoint = *own.ec2_metadata_endpoint;
  } else {
    std::optional<std::string> endpoint;
    // The profile is asked only when the variable is absent. A variable such as "///" that cleans
    // to nothing leaves endpoint empty and goes on to the address family choice below.
    if (auto value = session_env(session, "AWS_EC2_METADATA_SERVICE_ENDPOINT")) {
      endpoint = clean_endpoint_value(*value);
    } else if (auto key = profile_value(session, "ec2_metadata_service_endpoint")) {
      endpoint = clean_endpoint_value(*key);
    }
    if (endpoint) {
      settings.endpoint = std::move(*endpoint);
    } else {
      bool ipv6 = false;
      // Once a mode is given it decides alone: any value other than ipv6, in whatever case, means
      // IPv4, and the older flag is not read.
      if (auto mode = variable_or_profile(session, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE",
                                          "ec2_metadata_service_endpoint_mode")) {
        ipv6 = ascii::equal_ignore_case(*mode, "ipv6");
      } else {
        ipv6 = flag_setting(session, "AWS_IMDS_USE_IPV6", "imds_use_ipv6") == 1;
      }
      settings.endpoint = ipv6 ? kMetadataIpv6Endpoint : kMetadataIpv4Endpoint;
    }
  }
  settings.timeout = auth::Duration::of_seconds(1);
  if (own.metadata_service_timeout) {
    settings.timeout = *own.metadata_service_timeout;
  } else if (auto text = variable_or_profile(session, "AWS_METADATA_SERVICE_TIMEOUT", "metadata_service_timeout")) {
    // Text that cannot be read leaves the one second set above in place.
    if (auto timeout = read_timeout(*text)) settings.timeout = *timeout;
  }
  if (own.metadata_service_num_attempts) {
    settings.attempts = std::max<std::uint32_t>(1, *own.metadata_service_num_attempts);
  } else if (auto text = variable_or_profile(session, "AWS_METADATA_SERVICE_NUM_ATTEMPTS",
                                             "metadata_service_num_attempts")) {
    settings.attempts = read_attempts(*text);
  }
  // The setting is a negative one, so the fallback stays allowed unless it is explicitly true;
  // unset counts as allowed.
  settings.allow_fallback = flag_setting(session, "AWS_EC2_METADATA_V1_DISABLED", "ec2_metadata_v1_disabled") != 1;
  return settings;
}

std::string file_label(const std::optional<std::string>& path) {
  if (!path) return "no file";
  // A path need not be valid UTF-8, so other bytes are decoded first to keep the message readable
  // text.
  return unicode::is_valid_utf8(*path) ? *path : charset::decode_by_charset(Charset::Utf8, *path);
}

}  // namespace tessmar::aws::session
