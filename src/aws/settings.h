// The AWS settings read beside the store options: variable lookups, flags,
// the active profile's fallbacks, endpoints, attempt limits and the
// certificate bundle. Explicit session settings first, then the environment,
// then the active profile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/session.h"
#include "error/error.h"

namespace tessmar::aws {

/// Files read whole (profiles, legacy and boto files, bundles) hold at most this.
inline constexpr std::size_t kMaxSettingsFileBytes = 16u << 20;

/// A variable of the source (absent: the process environment), trimmed; an
/// unset, blank or non-UTF-8 variable is absent.
std::optional<std::string> env_lookup(const std::optional<Variables>& variables, std::string_view name);
/// A variable of the session's source; absent when the session does not read the environment.
std::optional<std::string> session_env(const Session& session, std::string_view name);

/// Trimmed, ASCII lower-cased, true exactly for "1", "on", "yes", "true".
bool read_flag(std::string_view text);
/// Trimmed, ASCII lower-cased, every space and "-" made "_".
std::string normalize_service_id(std::string_view service);
/// Trimmed, every trailing "/" removed; absent when nothing remains.
std::optional<std::string> clean_endpoint_value(std::string_view text);

/// The home folder of the session's variable source, only when it reads the
/// environment: from explicit variables `HOME` then `USERPROFILE`, from the
/// process environment the user's home folder; absent on failure.
std::optional<std::string> home_dir(const Session& session);
/// "~" alone becomes the home folder, "~" and "/" or "\" the home folder
/// joined with the rest after the separators; anything else stays as written.
std::string expand_tilde(std::string_view path, const std::optional<std::string>& home);

/// The whole file, at most `kMaxSettingsFileBytes`; else permission denied or
/// the system's error, the text naming the file and the reason.
Result<std::string> read_settings_file(const std::string& path);

/// A switch from the variable, else the active profile's key; unset when neither says.
TriState flag_setting(const Session& session, std::string_view variable, std::string_view profile_key);
/// FIPS endpoints: the session's switch, else `AWS_USE_FIPS_ENDPOINT` or "use_fips_endpoint".
bool use_fips_endpoint(const Session& session);
/// Dual-stack endpoints: the session's switch, else `AWS_USE_DUALSTACK_ENDPOINT` or "use_dualstack_endpoint".
bool use_dualstack_endpoint(const Session& session);
/// `AWS_MAX_ATTEMPTS`, else the profile's "max_attempts"; a value that is not
/// a positive 32-bit number is absent and does not fall back.
std::optional<std::uint32_t> max_attempts(const Session& session);
/// The configured endpoint of a service (explicit, environment, profile).
std::optional<std::string> endpoint_url(const Session& session, std::string_view service_id);
/// Whether STS is reached at regional endpoints (false only for "legacy").
bool sts_regional_endpoints(const Session& session);
/// The STS endpoint URL of a region and the region to sign for; the
/// session's "sts" override comes first, then the configured endpoint.
std::pair<std::string, std::string> sts_endpoint(const Session& session, std::string_view region);
/// The certificate bundle path: explicit as stored, else `AWS_CA_BUNDLE` or
/// the profile's "ca_bundle" with "~" expanded.
std::optional<std::string> ca_bundle_path(const Session& session);
/// The DER certificates of the PEM sections of a text, in order; sections of
/// other kinds and sections that do not decode are passed over.
std::vector<std::string> pem_certificates(std::string_view pem);
/// The PEM text of DER certificates, as HTTP agents take trust roots.
std::string pem_bundle(const std::vector<std::string>& certificates);
/// The trust roots of the bundle (DER certificates), none without a bundle;
/// permission denied when it cannot be read or holds no certificate.
Result<std::optional<std::vector<std::string>>> load_ca_bundle(const Session& session);

}  // namespace tessmar::aws
