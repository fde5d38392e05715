/*
 * Works out the values that AWS requests depend on (switches, attempt limit, endpoints, trust
 * roots) from a session and the sources it may consult. The functions keep no state of their own:
 * each takes what it needs from its arguments, the process environment or a file. Variable text is
 * trimmed and checked in env_lookup, so later steps see either usable text or nothing. The STS
 * endpoint builds on the general endpoint lookup and the FIPS and dual-stack switches. For trust
 * roots, a path is found, the file is read whole and its PEM sections are reduced to DER, which
 * pem_bundle can write out again.
 */
#include "aws/settings.h"

#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ascii/ascii_case.h"
#include "aws/profile.h"
#include "codec/base64.h"
#include "fs/home.h"
#include "unicode/unicode.h"
#include "uri/uri.h"

namespace tessmar::aws {

namespace {

Error io_error(IoKind kind, std::string message) { return err::Io{IoError::with_message(kind, std::move(message))}; }

// The STS endpoint spellings: labels, partition domains and the legacy global host.
constexpr std::string_view kStsLabel = "sts";
constexpr std::string_view kStsFipsLabel = "sts-fips";
constexpr std::string_view kStandardDomain = "amazonaws.com";
constexpr std::string_view kDualStackDomain = "api.aws";
constexpr std::string_view kChinaDomain = "amazonaws.com.cn";
constexpr std::string_view kGlobalStsEndpoint = "https://sts.amazonaws.com";

// Regions that move to the global STS host in legacy mode. A region not listed here keeps its
// regional host even then. The assertion below stops the build when an entry is added or dropped
// without updating the count.
constexpr std::string_view kLegacyGlobalStsRegions[] = {
    "ap-northeast-1", "ap-south-1", "ap-southeast-1", "ap-southeast-2", "ca-central-1",
    "eu-central-1",   "eu-north-1", "eu-west-1",      "eu-west-2",      "eu-west-3",
    "sa-east-1",      "us-east-1",  "us-east-2",      "us-west-1",      "us-west-2",
};
static_assert(std::size(kLegacyGlobalStsRegions) == 15);

// The last fallback of most lookups here; a session without an active section answers the same as
// a section without the key.
std::optional<std::string> profile_value(const Session& session, std::string_view key) {
  if (auto active = profile::active_section(session)) return profile::setting(*active, key);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> env_lookup(const std::optional<Variables>& variables, std::string_view name) {
  std::string_view value;
  // getenv needs a terminating null, which a string_view does not promise, hence the copy.
  std::string name_text(name);
  if (variables) {
    auto found = variables->find(name);
    if (found == variables->end()) return std::nullopt;
    value = found->second;
  } else {
    const char* raw = std::getenv(name_text.c_str());
    if (raw == nullptr) return std::nullopt;
    value = raw;
  }
  // Until the final return, value only views the map entry or the environment block. The checks
  // run on that view, and the caller gets its own copy that later changes to the environment
  // cannot touch.
  if (!unicode::is_valid_utf8(value)) return std::nullopt;
  value = unicode::trim_white_space(value);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> session_env(const Session& session, std::string_view name) {
  if (!session.settings().read_environment) return std::nullopt;
  return env_lookup(session.settings().variables, name);
}

bool read_flag(std::string_view text) {
  const std::string key = ascii::lower(unicode::trim_white_space(text));
  return key == "1" || key == "on" || key == "yes" || key == "true";
}

// The result serves both as the key into the service endpoint map and, upper-cased, as a variable
// suffix: "S3 Control" becomes "s3_control" and is looked up as AWS_ENDPOINT_URL_S3_CONTROL.
std::string normalize_service_id(std::string_view service) {
  std::string id = ascii::lower(unicode::trim_white_space(service));
  for (char& c : id) {
    if (c == ' ' || c == '-') c = '_';
  }
  return id;
}

std::optional<std::string> clean_endpoint_value(std::string_view text) {
  std::string_view value = unicode::trim_white_space(text);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_dir(const Session& session) {
  const SessionSettings& s = session.settings();
  if (!s.read_environment) return std::nullopt;
  // Explicit variables replace the process environment completely: when neither name is set there,
  // the answer is absent and the real user's home is not consulted. A blank HOME counts as unset
  // and lets USERPROFILE answer.
  if (s.variables) {
    if (auto home = env_lookup(s.variables, "HOME")) return home;
    return env_lookup(s.variables, "USERPROFILE");
  }
  auto home = fs::home_dir();
  if (!home.ok()) return std::nullopt;
  auto path = home->uri().into_path();
  if (!path.ok()) return std::nullopt;
  return std::move(path).value();
}

std::string expand_tilde(std::string_view path, const std::optional<std::string>& home) {
  if (!home || path.empty() || path.front() != '~') return std::string(path);
  if (path.size() == 1) return *home;
  // Something like "~bob/x" is not expanded, since only the session's own home is known here.
  if (path[1] != '/' && path[1] != '\\') return std::string(path);
  std::string_view rest = path.substr(1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  if (rest.empty()) return *home;
  std::string joined = *home;
  // A home that already ends in "/", such as the root folder, gets no second slash.
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined += rest;
  return joined;
}

Result<std::string> read_settings_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return Error(err::Io{IoError::from_errno(errno)});
  std::string text;
  char buffer[65536];
  while (true) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    if (got == 0) break;
    // Tested before appending, so the text never grows past the limit; a file of exactly the limit
    // still passes.
    if (text.size() + got > kMaxSettingsFileBytes) {
      std::fclose(file);
      return io_error(IoKind::InvalidData, "the file is larger than 16 MiB");
    }
    text.append(buffer, got);
  }
  // fread answers 0 both at the end of the file and on an error, and only ferror tells them apart.
  // errno is saved before fclose, which may overwrite it; EIO stands in when no code was set.
  const bool failed = std::ferror(file) != 0;
  const int error = errno;
  std::fclose(file);
  if (failed) return Error(err::Io{IoError::from_errno(error == 0 ? EIO : error)});
  return text;
}

TriState flag_setting(const Session& session, std::string_view variable, std::string_view profile_key) {
  // A variable that is present decides even when its text is not a recognised "true" word: "maybe"
  // yields 0, not unset, and the profile is not asked.
  if (auto value = session_env(session, variable)) return read_flag(*value) ? 1 : 0;
  if (auto value = profile_value(session, profile_key)) return read_flag(*value) ? 1 : 0;
  return kUnset;
}

bool use_fips_endpoint(const Session& session) {
  TriState own = session.settings().use_fips_endpoint;
  if (own == kUnset) own = flag_setting(session, "AWS_USE_FIPS_ENDPOINT", "use_fips_endpoint");
  // Unset after all sources counts as off.
  return own == 1;
}

bool use_dualstack_endpoint(const Session& session) {
  TriState own = session.settings().use_dualstack_endpoint;
  if (own == kUnset) own = flag_setting(session, "AWS_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint");
  return own == 1;
}

std::optional<std::uint32_t> max_attempts(const Session& session) {
  std::optional<std::string> text = session_env(session, "AWS_MAX_ATTEMPTS");
  if (!text) text = profile_value(session, "max_attempts");
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // One leading "+" is accepted, so "+5" reads as 5, while "+" alone, "-5" and "5x" are absent.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps the running number within 32 bits before the next
    // multiplication, so the 64-bit arithmetic cannot wrap however long the text is.
    if (number > 0xFFFFFFFFu) return std::nullopt;
  }
  if (number == 0) return std::nullopt;
  return static_cast<std::uint32_t>(number);
}

std::optional<std::string> endpoint_url(const Session& session, std::string_view service_id) {
  const std::string id = normalize_service_id(service_id);
  const SessionSettings& s = session.settings();
  // Endpoints set on the session return before the ignore switch is read, so that switch only
  // affects the environment and the profile. They are also returned as stored, without the
  // trimming that configured values get at the end.
  if (auto found = s.service_endpoint_urls.find(id); found != s.service_endpoint_urls.end()) return found->second;
  if (s.endpoint_url) return s.endpoint_url;
  std::optional<profile::ProfileView> active;
  bool active_read = false;
  // Looks up the active section at most once, and only when a step needs it. The separate flag is
  // required because an empty result is a valid answer that must also be remembered.
  auto active_profile = [&]() -> const std::optional<profile::ProfileView>& {
    if (!active_read) {
      active = profile::active_section(session);
      active_read = true;
    }
    return active;
  };
  bool ignore = false;
  // When the variable is set, even to a false value, the profile's own ignore key is not read.
  if (auto value = session_env(session, "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS")) {
    ignore = read_flag(*value);
  } else if (active_profile()) {
    if (auto value = profile::setting(*active_profile(), "ignore_configured_endpoint_urls")) ignore = read_flag(*value);
  }
  if (ignore) return std::nullopt;
  std::optional<std::string> found;
  if (s.read_environment) {
    // The service's own variable beats the general one, and either beats the whole profile, where
    // the service's entry again comes before the general key.
    found = session_env(session, "AWS_ENDPOINT_URL_" + ascii::upper(id));
    if (!found) found = session_env(session, "AWS_ENDPOINT_URL");
  }
  if (!found && active_profile()) {
    found = profile::service_setting(*active_profile(), id, "endpoint_url");
    if (!found) found = profile::setting(*active_profile(), "endpoint_url");
  }
  if (!found) return std::nullopt;
  // Cleaning happens after the source is chosen: a variable holding only "/" ends as no endpoint
  // and does not fall back to the profile.
  return clean_endpoint_value(*found);
}

bool sts_regional_endpoints(const Session& session) {
  const TriState own = session.settings().sts_regional_endpoints;
  if (own != kUnset) return own == 1;
  std::optional<std::string> value = session_env(session, "AWS_STS_REGIONAL_ENDPOINTS");
  if (!value) value = profile_value(session, "sts_regional_endpoints");
  // Regional is the default: a missing value or any text other than "legacy", in any case, gives
  // true.
  return !(value && ascii::equal_ignore_case(*value, "legacy"));
}

std::pair<std::string, std::string> sts_endpoint(const Session& session, std::string_view region) {
  // An STS endpoint given to the store without a role of its own serves every
  // role of the session, those of its profiles and web identity included.
  const auto& overrides = session.settings().service_endpoint_overrides;
  if (auto found = overrides.find("sts"); found != overrides.end()) return {found->second, std::string(region)};
  if (auto url = endpoint_url(session, "sts")) return {*url, std::string(region)};
  const bool fips = use_fips_endpoint(session);
  const bool dual_stack = use_dualstack_endpoint(session);
  std::string_view label = fips ? kStsFipsLabel : kStsLabel;
  if (!sts_regional_endpoints(session) && !fips && !dual_stack) {
    for (std::string_view legacy : kLegacyGlobalStsRegions) {
      if (legacy == region) return {std::string(kGlobalStsEndpoint), "us-east-1"};
    }
  }
  const std::string_view domain = region.starts_with("cn-") ? kChinaDomain
                                  : dual_stack              ? kDualStackDomain
                                                            : kStandardDomain;
  std::string url = "https://";
  url += label;
  url += '.';
  url += region;
  url += '.';
  url += domain;
  return {std::move(url), std::string(region)};
}

std::optional<std::string> ca_bundle_path(const Session& session) {
  if (session.settings().ca_bundle) return session.settings().ca_bundle;
  std::optional<std::string> path = session_env(session, "AWS_CA_BUNDLE");
  if (!path) path = profile_value(session, "ca_bundle");
  if (!path) return std::nullopt;
  // When the session does not read the environment, home_dir is absent and a "~" from the profile
  // stays as written.
  return expand_tilde(*path, home_dir(session));
}

std::vector<std::string> pem_certificates(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  std::vector<std::string> certificates;
  std::size_t at = 0;
  while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
    const std::size_t label_start = at + kBegin.size();
    const std::size_t label_end = pem.find(kDashes, label_start);
    if (label_end == std::string_view::npos) break;
    const std::string_view label = pem.substr(label_start, label_end - label_start);
    // A real label sits on one line. A line break inside it means the dashes found belong to later
    // text, so the search resumes just after this opening.
    if (label.find('\n') != std::string_view::npos) {
      at = label_start;
      continue;
    }
    const std::string end_line = "-----END " + std::string(label) + "-----";
    const std::size_t body_start = label_end + kDashes.size();
    const std::size_t body_end = pem.find(end_line, body_start);
    if (body_end == std::string_view::npos) break;
    // Must advance before the checks below, because each of their continue statements relies on
    // the position already being past this section; otherwise the loop would find the same one
    // forever.
    at = body_end + end_line.size();
    if (label != "CERTIFICATE" && label != "TRUSTED CERTIFICATE") continue;
    std::string base64;
    for (char c : pem.substr(body_start, body_end - body_start)) {
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') base64.push_back(c);
    }
    std::optional<std::string> der = codec::base64_decode(base64);
    if (!der || der->empty()) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(der->data());
    // d2i_X509 moves the pointer it is given, so it gets a separate cursor. The parsed object only
    // proves that the bytes decode and is freed at once; the DER bytes are what is kept.
    const unsigned char* cursor = bytes;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der->size()));
    if (certificate == nullptr) continue;
    X509_free(certificate);
    certificates.push_back(std::move(*der));
  }
  return certificates;
}

std::string pem_bundle(const std::vector<std::string>& certificates) {
  std::string out;
  for (const std::string& der : certificates) {
    std::string encoded;
    codec::base64_encode_append(der, encoded);
    out += "-----BEGIN CERTIFICATE-----\n";
    // Wraps the text at 64 characters; append stops at the end of the string, so 136 characters
    // give lines of 64, 64 and 8.
    for (std::size_t i = 0; i < encoded.size(); i += 64) out.append(encoded, i, 64).append("\n");
    out += "-----END CERTIFICATE-----\n";
  }
  return out;
}


Result<std::optional<std::vector<std::string>>> load_ca_bundle(const Session& session) {
  const std::optional<std::string> path = ca_bundle_path(session);
  // An empty optional means no bundle is configured, which callers can tell from a configured
  // bundle that fails; a returned list is never empty.
  if (!path) return std::optional<std::vector<std::string>>();
  auto text = read_settings_file(*path);
  if (!text.ok()) {
    return io_error(IoKind::PermissionDenied,
                    "could not read the certificate bundle " + *path + ": " + auth::lease_failure_text(text.error()));
  }
  std::vector<std::string> certificates = pem_certificates(*text);
  if (certificates.empty()) {
    return io_error(IoKind::PermissionDenied, "the certificate bundle " + *path + " holds no certificate");
  }
  return std::optional<std::vector<std::string>>(std::move(certificates));
}

}  // namespace tessmar::aws
