/*
 * Turns named text settings, from a caller, a location, a plan or environment variables, into
 * finished store options. Each name is normalised and looked up in a table, and its value goes
 * either straight into the options or into a StoreProperties record that waits until all pairs
 * have been read. finish_properties then combines what depends on several settings at once:
 * endpoint with scheme, key with secret, session, Azure identity and encryption. The same record
 * must therefore be passed through a whole run of set_property calls and finished once, after the
 * last. Later pairs overwrite earlier ones, which is how one source takes precedence over another.
 */
#include "s3/properties.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "ascii/ascii_case.h"
#include "aws/settings.h"
#include "s3/azure.h"
#include "s3/options_internal.h"
#include "unicode/unicode.h"

// POSIX leaves the declaration of this variable to the program. It stands outside the namespace
// because a declaration inside would name a different variable, one that nothing defines.
extern char** environ;

namespace tessmar::s3 {

namespace {

using detail::invalid_input;

// Builds the common wording of a rejected value. The first argument must end in a space because
// the name follows it directly: "expected a boolean for " with name "anonymous" and value "maybe"
// reads "expected a boolean for anonymous, got maybe". The name is the one the producer wrote, not
// the normalised key, so the producer can find it again.
Error refused(std::string_view expected, std::string_view name, std::string_view value) {
  std::string message(expected);
  message += name;
  message += ", got ";
  message += value;
  return invalid_input(std::move(message));
}

// Reads plain decimal digits after at most one "+", and gives none for an empty text, a lone "+",
// any other character or a number above max. White space counts as another character, so callers
// trim first. The max must be at least 9, or the subtraction in the overflow test would wrap.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the arithmetic cannot wrap. With max 4294967295 and 429496729
    // read so far, a final 5 passes because (max - 5) / 10 is 429496729, while a final 6 gives
    // 429496728 and is rejected.
    if (number > (max - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

// Where each property lands. `Text` rows store the value in a member of
// `StoreProperties`; the others are handled one by one.
enum class Slot : std::uint8_t {
  // For this slot the row's member pointer says where the value goes, so a new plain text property
  // needs a table row and no new case in set_property.
  Text,
  Proxy, Anonymous, PathStyle, VirtualAddressing, AllowBucketCreation, AllowBucketDeletion,
  PartSize, MultipartThreshold, ListPageSize, MaxAttempts, MaxRetries, RequestTimeout, ConnectTimeout,
  EncryptionScope, MetadataAttempts, RoleDuration, MetadataTimeout, UseFips, UseDualstack, StsRegional,
  Ec2MetadataDisabled, SseBucketKey, CredentialSourceSlot,
  StorageClass, RequesterPays, PayloadSigning, Checksum,
  GoogleProject, GoogleUserProject, GoogleQuotaProject, GoogleCredentialsFile, GoogleCredentialsJson,
  GoogleAccessToken, AccessToken, GoogleImpersonate, GoogleScopes, GooglePredefinedAcl, GoogleMetadataHost,
  AzureAccount, AzureAccessKey, AzureSas, AzureFederatedTokenFile, AzureApiVersion, AzureAccessTier,
  AzureAuthorityHost, AzureManagedIdentity, AzureDataLake, AzureBlobType, AzureConnectionString,
  Signer,
};

// What an untrusted producer may do with a row: set it, be refused, or set
// an endpoint that is marked untrusted.
enum class Guard : std::uint8_t { Open, Local, Endpoint };

using TextMember = std::optional<std::string> StoreProperties::*;

// One accepted spelling of a property. Several rows may share a slot or member, which makes them
// aliases. The member pointer must be set when the slot is Text, since set_property follows it
// without a null test; for other slots it stays null.
struct Row {
  std::string_view name;
  Slot slot;
  TextMember text = nullptr;
  Guard guard = Guard::Open;
};

// Fills in the slot together with the member, so that a Text row cannot be written without its
// target.
constexpr Row text_row(std::string_view name, TextMember member, Guard guard = Guard::Open) {
  return Row{name, Slot::Text, member, guard};
}

using P = StoreProperties;
// Shortens the rows below that an untrusted producer is refused.
constexpr Guard kLocal = Guard::Local;

// Names must be spelled as normalize_key returns them: lower case, underscores, and no leading
// provider prefix. A row called "aws_region" could not be reached, because the lookup would arrive
// with "region". The order of rows carries no precedence between aliases; that comes from the
// order of the pairs.
constexpr Row kRows[] = {
    {"proxy", Slot::Proxy, nullptr, kLocal},
    {"proxy_uri", Slot::Proxy, nullptr, kLocal},
    {"proxy_url", Slot::Proxy, nullptr, kLocal},
    {"proxy_options", Slot::Proxy, nullptr, kLocal},
    {"anonymous", Slot::Anonymous},
    {"allow_anonymous", Slot::Anonymous},
    {"no_sign_request", Slot::Anonymous},
    {"path_style", Slot::PathStyle},
    {"use_path_style", Slot::PathStyle},
    {"force_path_style", Slot::PathStyle},
    {"virtual_addressing", Slot::VirtualAddressing},
    {"force_virtual_addressing", Slot::VirtualAddressing},
    {"virtual_hosted_style_request", Slot::VirtualAddressing},
    {"allow_bucket_creation", Slot::AllowBucketCreation},
    {"allow_container_creation", Slot::AllowBucketCreation},
    {"allow_bucket_deletion", Slot::AllowBucketDeletion},
    {"allow_container_deletion", Slot::AllowBucketDeletion},
    {"part_size", Slot::PartSize},
    {"blocksize", Slot::PartSize},
    {"chunk_size", Slot::PartSize},
    {"block_size", Slot::PartSize},
    {"upload_chunk_size", Slot::PartSize},
    {"multipart_part_size", Slot::PartSize},
    {"multipart_part_size_bytes", Slot::PartSize},
    {"multipart_threshold", Slot::MultipartThreshold},
    {"multipart_threshold_bytes", Slot::MultipartThreshold},
    {"max_keys", Slot::ListPageSize},
    {"page_size", Slot::ListPageSize},
    {"max_results", Slot::ListPageSize},
    {"list_page_size", Slot::ListPageSize},
    {"max_attempts", Slot::MaxAttempts},
    {"max_retries", Slot::MaxRetries},
    {"num_retries", Slot::MaxRetries},
    {"retry_num_retries", Slot::MaxRetries},
    {"timeout", Slot::RequestTimeout},
    {"request_timeout", Slot::RequestTimeout},
    {"connect_timeout", Slot::ConnectTimeout},
    {"connection_timeout", Slot::ConnectTimeout},
    text_row("host", &P::endpoint, Guard::Endpoint),
    text_row("endpoint", &P::endpoint, Guard::Endpoint),
    text_row("endpoint_url", &P::endpoint, Guard::Endpoint),
    text_row("service_host", &P::endpoint, Guard::Endpoint),
    text_row("blob_endpoint", &P::endpoint, Guard::Endpoint),
    text_row("storage_endpoint", &P::endpoint, Guard::Endpoint),
    text_row("endpoint_override", &P::endpoint, Guard::Endpoint),
    text_row("storage_blob_endpoint", &P::endpoint, Guard::Endpoint),
    text_row("endpoint_url_s3", &P::s3_endpoint, Guard::Endpoint),
    text_row("scheme", &P::scheme),
    text_row("region", &P::region),
    text_row("location", &P::region),
    text_row("default_region", &P::default_region),
    text_row("access_key", &P::access_key_id),
    text_row("access_key_id", &P::access_key_id),
    text_row("hmac_key_id", &P::access_key_id),
    text_row("hmac_access_key", &P::access_key_id),
    text_row("secret_key", &P::secret_access_key),
    text_row("secret_access_key", &P::secret_access_key),
    text_row("hmac_secret", &P::secret_access_key),
    text_row("hmac_secret_key", &P::secret_access_key),
    text_row("session_token", &P::session_token),
    text_row("role_arn", &P::role_arn),
    text_row("session_name", &P::role_session_name),
    text_row("role_session_name", &P::role_session_name),
    text_row("external_id", &P::external_id),
    text_row("role_external_id", &P::external_id),
    text_row("sts_endpoint", &P::sts_endpoint, kLocal),
    text_row("role_sts_endpoint", &P::sts_endpoint, kLocal),
    text_row("sts_region", &P::sts_region),
    text_row("role_region", &P::sts_region),
    text_row("profile", &P::profile),
    text_row("profile_name", &P::profile),
    text_row("mfa_serial", &P::mfa_serial),
    text_row("role_mfa_serial", &P::mfa_serial),
    text_row("source_profile", &P::source_profile),
    text_row("role_source_profile", &P::source_profile),
    text_row("web_identity_token_file", &P::web_identity_token_file, kLocal),
    text_row("role_web_identity_token_file", &P::web_identity_token_file, kLocal),
    text_row("credential_process", &P::credential_process, kLocal),
    text_row("config_file", &P::config_file, kLocal),
    text_row("shared_credentials_file", &P::shared_credentials_file, kLocal),
    text_row("ca_bundle", &P::ca_bundle, kLocal),
    text_row("ec2_metadata_endpoint", &P::ec2_metadata_endpoint, kLocal),
    text_row("metadata_service_endpoint", &P::ec2_metadata_endpoint, kLocal),
    text_row("ec2_metadata_service_endpoint", &P::ec2_metadata_endpoint, kLocal),
    text_row("sso_start_url", &P::sso_start_url),
    text_row("sso_region", &P::sso_region),
    text_row("sso_account_id", &P::sso_account_id),
    text_row("sso_role_name", &P::sso_role_name),
    text_row("sso_session", &P::sso_session),
    text_row("sso_session_name", &P::sso_session),
    text_row("sse", &P::sse_type),
    text_row("sse_type", &P::sse_type),
    text_row("encryption_type", &P::sse_type),
    text_row("server_side_encryption", &P::sse_type),
    text_row("sse_key", &P::sse_key),
    text_row("customer_key", &P::sse_key),
    text_row("encryption_key", &P::sse_key),
    text_row("sse_md5", &P::sse_key_md5),
    text_row("sse_key_md5", &P::sse_key_md5),
    text_row("customer_key_sha256", &P::sse_key_md5),
    text_row("encryption_key_sha256", &P::sse_key_md5),
    text_row("kms_key_id", &P::kms_key_id),
    text_row("kms_key_name", &P::kms_key_id),
    text_row("sse_kms_key", &P::kms_key_id),
    text_row("sse_kms_key_id", &P::kms_key_id),
    text_row("sse_context", &P::encryption_context),
    text_row("encryption_context", &P::encryption_context),
    text_row("sse_encryption_context", &P::encryption_context),
    text_row("tenant", &P::tenant_id),
    text_row("tenant_id", &P::tenant_id),
    text_row("client_id", &P::client_id),
    text_row("client_secret", &P::client_secret),
    {"encryption_scope", Slot::EncryptionScope},
    {"metadata_service_num_attempts", Slot::MetadataAttempts},
    {"ec2_metadata_service_num_attempts", Slot::MetadataAttempts},
    {"role_duration", Slot::RoleDuration},
    {"role_session_duration", Slot::RoleDuration},
    {"assume_role_duration_seconds", Slot::RoleDuration},
    {"metadata_service_timeout", Slot::MetadataTimeout},
    {"ec2_metadata_service_timeout", Slot::MetadataTimeout},
    {"fips_endpoint", Slot::UseFips},
    {"use_fips_endpoint", Slot::UseFips},
    {"dualstack_endpoint", Slot::UseDualstack},
    {"use_dualstack_endpoint", Slot::UseDualstack},
    {"sts_regional_endpoints", Slot::StsRegional},
    {"metadata_disabled", Slot::Ec2MetadataDisabled},
    {"ec2_metadata_disabled", Slot::Ec2MetadataDisabled},
    {"sse_bucket_key", Slot::SseBucketKey},
    {"bucket_key_enabled", Slot::SseBucketKey},
    {"sse_bucket_key_enabled", Slot::SseBucketKey},
    {"credential_source", Slot::CredentialSourceSlot},
    {"role_credential_source", Slot::CredentialSourceSlot},
    {"storage_class", Slot::StorageClass},
    {"request_payer", Slot::RequesterPays},
    {"requester_pays", Slot::RequesterPays},
    {"requester_pays_enabled", Slot::RequesterPays},
    {"sign_payload", Slot::PayloadSigning},
    {"payload_signing", Slot::PayloadSigning},
    {"payload_signing_enabled", Slot::PayloadSigning},
    {"checksum", Slot::Checksum},
    {"checksum_algorithm", Slot::Checksum},
    {"project", Slot::GoogleProject},
    {"project_id", Slot::GoogleProject},
    {"cloud_project", Slot::GoogleProject},
    {"user_project", Slot::GoogleUserProject},
    {"billing_project", Slot::GoogleUserProject},
    {"requester_pays_project", Slot::GoogleUserProject},
    {"quota_project", Slot::GoogleQuotaProject},
    {"quota_project_id", Slot::GoogleQuotaProject},
    {"service_account", Slot::GoogleCredentialsFile, nullptr, kLocal},
    {"credentials_file", Slot::GoogleCredentialsFile, nullptr, kLocal},
    {"service_account_file", Slot::GoogleCredentialsFile, nullptr, kLocal},
    {"application_credentials", Slot::GoogleCredentialsFile, nullptr, kLocal},
    {"application_default_credentials", Slot::GoogleCredentialsFile, nullptr, kLocal},
    {"credentials_json", Slot::GoogleCredentialsJson},
    {"service_account_json", Slot::GoogleCredentialsJson},
    {"service_account_info", Slot::GoogleCredentialsJson},
    {"oauth2_token", Slot::GoogleAccessToken},
    {"access_token", Slot::AccessToken},
    {"bearer_token", Slot::AccessToken},
    {"impersonate", Slot::GoogleImpersonate, nullptr, kLocal},
    {"target_principal", Slot::GoogleImpersonate, nullptr, kLocal},
    {"impersonate_service_account", Slot::GoogleImpersonate, nullptr, kLocal},
    {"scope", Slot::GoogleScopes},
    {"scopes", Slot::GoogleScopes},
    {"oauth_scope", Slot::GoogleScopes},
    {"acl", Slot::GooglePredefinedAcl},
    {"canned_acl", Slot::GooglePredefinedAcl},
    {"predefined_acl", Slot::GooglePredefinedAcl},
    {"metadata_host", Slot::GoogleMetadataHost, nullptr, kLocal},
    {"gce_metadata_host", Slot::GoogleMetadataHost, nullptr, kLocal},
    {"account", Slot::AzureAccount},
    {"account_name", Slot::AzureAccount},
    {"storage_account_name", Slot::AzureAccount},
    {"shared_key", Slot::AzureAccessKey},
    {"account_key", Slot::AzureAccessKey},
    {"storage_key", Slot::AzureAccessKey},
    {"storage_account_key", Slot::AzureAccessKey},
    {"sas", Slot::AzureSas},
    {"sas_token", Slot::AzureSas},
    {"shared_access_signature", Slot::AzureSas},
    {"federated_token_file", Slot::AzureFederatedTokenFile, nullptr, kLocal},
    {"workload_identity_token_file", Slot::AzureFederatedTokenFile, nullptr, kLocal},
    {"api_version", Slot::AzureApiVersion},
    {"blob_api_version", Slot::AzureApiVersion},
    {"tier", Slot::AzureAccessTier},
    {"blob_tier", Slot::AzureAccessTier},
    {"access_tier", Slot::AzureAccessTier},
    {"authority_host", Slot::AzureAuthorityHost, nullptr, kLocal},
    {"msi", Slot::AzureManagedIdentity},
    {"managed_identity", Slot::AzureManagedIdentity},
    {"use_managed_identity", Slot::AzureManagedIdentity},
    {"data_lake", Slot::AzureDataLake},
    {"use_data_lake", Slot::AzureDataLake},
    {"hierarchical_namespace", Slot::AzureDataLake},
    {"blob_type", Slot::AzureBlobType},
    {"connection_string", Slot::AzureConnectionString},
    {"storage_connection_string", Slot::AzureConnectionString},
    {"signer", Slot::Signer},
    {"signer_uri", Slot::Signer},
    {"signer_endpoint", Slot::Signer},
};

// Scans the table in order and returns a pointer into it, valid for the life of the program. Null
// means an unknown name, which set_property passes over without an error.
const Row* find_row(std::string_view key) {
  for (const Row& row : kRows) {
    if (row.name == key) return &row;
  }
  return nullptr;
}

std::string_view trimmed_text(std::string_view text) { return unicode::trim_white_space(text); }

// A text trimmed, with trailing "/" removed; none when empty.
std::optional<std::string> endpoint_or_none(const std::optional<std::string>& text) {
  // Absent and blank texts both come back as none, so a caller that must tell "not given" from
  // "given as blank" tests the record's member first, as apply_session_properties does.
  if (!text) return std::nullopt;
  return aws::clean_endpoint_value(*text);
}

// Merges absent, empty and all-white-space texts into none. Where the caller has already seen that
// the property is present, a none from here clears the session setting.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view value = trimmed_text(*text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

namespace properties {

// Brings the spellings of different tools to one key. "AWS_S3_Endpoint-URL" becomes
// "aws_s3_endpoint_url", then loses "aws_" and "s3_" in turn and ends as "endpoint_url". A name
// made of prefixes alone ends empty and matches no row.
std::string normalize_key(std::string_view name) {
  std::string key = ascii::lower(unicode::trim_white_space(name));
  for (char& c : key) {
    if (c == '-' || c == '.') c = '_';
  }
  static constexpr std::string_view kPrefixes[] = {"s3_",   "gcs_",  "gs_",  "google_", "gcp_",
                                                   "azure_", "adls_", "abfs_", "client_", "aws_"};
  // A view into key, so key must stay unchanged from here until the result is copied out.
  std::string_view rest = key;
  // "client_" is itself a prefix to strip, so these two names have to stop the loop; otherwise
  // "azure_client_id" would go on from "client_id" to "id" and lose its row.
  while (!rest.empty() && rest != "client_secret" && rest != "client_id") {
    bool removed = false;
    // No prefix in the list begins another, so at most one can match and their order does not
    // matter. After a match the outer loop starts over, which lets prefixes be stacked in any
    // order.
    for (std::string_view prefix : kPrefixes) {
      if (rest.starts_with(prefix)) {
        rest.remove_prefix(prefix.size());
        removed = true;
        break;
      }
    }
    // A pass that strips nothing ends the loop; every other pass shortens the view by at least
    // three characters, so the loop terminates.
    if (!removed) break;
  }
  return std::string(rest);
}

// Compares whole words without regard to ASCII case and does not trim, so " true" is an error
// here; set_pairs hands over trimmed values.
Result<bool> read_bool(std::string_view name, std::string_view value) {
  const std::string word = ascii::lower(value);
  for (std::string_view yes : {"1", "t", "y", "on", "yes", "true"}) {
    if (word == yes) return true;
  }
  for (std::string_view no : {"0", "f", "n", "no", "off", "false"}) {
    if (word == no) return false;
  }
  return refused("expected a boolean for ", name, value);
}

// Accepts a whole number with an optional unit, in either case and with white space between them.
// Units are powers of 1024 whether or not they are written with an "i": "64 MB" and "64MiB" both
// give 67108864. Fractions are refused because the number is read as digits.
Result<std::uint64_t> read_byte_count(std::string_view name, std::string_view value) {
  const std::string text = ascii::lower(value);
  struct Unit {
    std::string_view suffix;
    std::uint64_t multiplier;
  };
  static constexpr Unit kUnits[] = {
      {"gib", 1073741824}, {"mib", 1048576}, {"kib", 1024}, {"gb", 1073741824}, {"mb", 1048576},
      {"kb", 1024},        {"b", 1},         {"g", 1073741824}, {"k", 1024},   {"m", 1048576},
  };
  std::string_view number = text;
  std::uint64_t multiplier = 1;
  // The first match wins and one suffix is removed, so the longer units must come before "b". Were
  // "b" tried first, "64mb" would leave "64m", which is not a number.
  for (const Unit& unit : kUnits) {
    if (number.ends_with(unit.suffix)) {
      number.remove_suffix(unit.suffix.size());
      multiplier = unit.multiplier;
      break;
    }
  }
  // The second trim removes the gap between number and unit, as in "64 mb". A unit without a
  // number leaves an empty text and is refused.
  const auto count = read_decimal(unicode::trim_white_space(number), std::numeric_limits<std::uint64_t>::max());
  if (!count) return refused("expected a byte count for ", name, value);
  std::uint64_t product = 0;
  // A product too large for 64 bits is held at the maximum: "17179869184g" is 2^34 times 2^30, or
  // 2^64. A digit string that is too large by itself never gets this far, as read_decimal has
  // already rejected it.
  if (__builtin_mul_overflow(*count, multiplier, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

// Passing the 32-bit maximum to read_decimal makes the narrowing below lossless; 4294967296 is an
// error and is neither wrapped nor capped.
Result<std::uint32_t> read_whole_number(std::string_view name, std::string_view value) {
  const auto number = read_decimal(value, std::numeric_limits<std::uint32_t>::max());
  if (!number) return refused("expected a whole number for ", name, value);
  return static_cast<std::uint32_t>(*number);
}

// Accepts fractional and exponent forms such as "1.5" or "2e3", and refuses negative values,
// infinities written as words and NaN. Magnitudes a double cannot hold are still given a meaning:
// too large saturates and too small is zero.
Result<auth::Duration> read_seconds(std::string_view name, std::string_view value) {
  std::string_view text = value;
  // from_chars takes no "+"; one is allowed before the number itself.
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') text.remove_prefix(1);
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // An out-of-range result still means that the text was a well-formed number, so it must be kept
  // apart from a syntax error. from_chars leaves the variable unchanged in that case, which is why
  // the value is read again below.
  const bool out_of_range = ec == std::errc::result_out_of_range;
  // The end position must be the end of the text, otherwise "10s" would be taken as 10 with its
  // unit silently dropped.
  if ((ec != std::errc() && !out_of_range) || end != text.data() + text.size() || text.empty()) {
    return refused("expected seconds for ", name, value);
  }
  if (out_of_range) {
    // Beyond what a double holds: strtod tells an overflow (infinite) from an
    // underflow (a tiny number, read as zero seconds).
    const std::string copy(text);
    // strtod needs a terminating null, which a view does not promise, so it reads the copy.
    // "1e400" comes back infinite and saturates, "-1e400" is negative infinity and is refused, and
    // "1e-400" is finite and becomes zero.
    seconds = std::strtod(copy.c_str(), nullptr);
    if (!std::isinf(seconds)) return auth::Duration{};
    if (seconds < 0) return refused("expected a duration of at least zero seconds for ", name, value);
    return auth::Duration::from_seconds_saturating(seconds);
  }
  // from_chars accepts the words "inf" and "nan" without an error, so they have to be caught here.
  // NaN needs its own test because it compares false with zero.
  if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0) {
    return refused("expected a duration of at least zero seconds for ", name, value);
  }
  return auth::Duration::from_seconds_saturating(seconds);
}

// Understands the two words AWS uses for this setting before falling back to the boolean words;
// true stands for regional.
Result<bool> read_regional_endpoints(std::string_view name, std::string_view value) {
  if (ascii::equal_ignore_case(value, "regional")) return true;
  if (ascii::equal_ignore_case(value, "legacy")) return false;
  return read_bool(name, value);
}

// "requester" is the value S3 itself uses for this setting. Anything else must be a boolean word,
// so "bucketowner" is an error and does not mean false.
Result<bool> read_request_payer(std::string_view name, std::string_view value) {
  if (ascii::equal_ignore_case(value, "requester")) return true;
  return read_bool(name, value);
}

// Copies the variables into owned strings, so later changes to the environment do not reach the
// result. No other thread may change the environment during the walk. The test of environ itself
// covers a process whose environment has been cleared to null.
std::vector<Property> process_environment() {
  std::vector<Property> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The first "=" ends the name, so a value may contain more of them: "A=b=c" gives "A" and
    // "b=c".
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    // Entries that are not UTF-8 are passed over, so one unrelated variable cannot make the
    // options fail.
    if (!unicode::is_valid_utf8(text)) continue;
    variables.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return variables;
}

// Picks the variables that start with one of the configured prefixes and returns them with that
// prefix removed, ready for set_pairs. The listed AWS names are left out even when "AWS_" is a
// configured prefix, so they do not become properties by this route.
std::vector<Property> environment_properties(const StoreOptions& options, const std::vector<Property>& variables) {
  static constexpr std::string_view kSkipped[] = {
      "AWS_PROFILE", "AWS_DEFAULT_PROFILE", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
      "AWS_SECURITY_TOKEN", "AWS_CREDENTIAL_EXPIRATION", "AWS_ACCOUNT_ID", "AWS_CREDENTIAL_FILE", "AWS_REGION",
      "AWS_DEFAULT_REGION", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_ENDPOINT_URL",
      "AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "AWS_ROLE_ARN", "AWS_ROLE_SESSION_NAME",
      "AWS_WEB_IDENTITY_TOKEN_FILE", "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
      "AWS_CONTAINER_CREDENTIALS_FULL_URI", "AWS_CONTAINER_AUTHORIZATION_TOKEN",
      "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", "AWS_EC2_METADATA_DISABLED", "AWS_EC2_METADATA_SERVICE_ENDPOINT",
      "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "AWS_IMDS_USE_IPV6", "AWS_EC2_METADATA_V1_DISABLED",
      "AWS_METADATA_SERVICE_TIMEOUT", "AWS_METADATA_SERVICE_NUM_ATTEMPTS", "AWS_STS_REGIONAL_ENDPOINTS",
      "AWS_USE_FIPS_ENDPOINT", "AWS_USE_DUALSTACK_ENDPOINT", "AWS_CA_BUNDLE", "AWS_MAX_ATTEMPTS",
      "AWS_RETRY_MODE", "AWS_REQUEST_CHECKSUM_CALCULATION", "AWS_RESPONSE_CHECKSUM_VALIDATION",
  };
  // Has to be changed together with the list; a name added or dropped by accident stops the build.
  static_assert(std::size(kSkipped) == 37);
  std::vector<Property> kept;
  // Switching the environment off yields no pairs, so the caller goes on with defaults and needs
  // no special case.
  if (!options.read_environment) return kept;
  std::vector<std::string_view> prefixes;
  for (const std::string& prefix : options.env_prefixes) {
    const std::string_view trimmed = unicode::trim_white_space(prefix);
    // A blank prefix is dropped here; it names no group of variables.
    if (!trimmed.empty()) prefixes.push_back(trimmed);
  }
  for (const auto& [name, value] : variables) {
    if (std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped)) continue;
    // Covers the per-service endpoint variables, whose endings are open and so cannot be listed
    // one by one above.
    if (name.starts_with("AWS_ENDPOINT_URL_")) continue;
    // The longest matching prefix wins, whatever order they were configured in. With "APP_" and
    // "APP_STORE_", the variable "APP_STORE_REGION" becomes "REGION"; the shorter prefix would
    // leave "STORE_REGION", which has no row. Zero doubles as "no match", which works because
    // blank prefixes were dropped.
    std::size_t longest = 0;
    for (std::string_view prefix : prefixes) {
      // The prefix must be shorter than the name, so a variable named exactly like a prefix does
      // not turn into a property with an empty name.
      if (prefix.size() < name.size() && prefix.size() > longest &&
          ascii::equal_ignore_case(std::string_view(name).substr(0, prefix.size()), prefix)) {
        longest = prefix.size();
      }
    }
    if (longest == 0) continue;
    if (unicode::trim_white_space(value).empty()) continue;
    kept.emplace_back(name.substr(longest), value);
  }
  // The order of the process environment is arbitrary, while later pairs overwrite earlier ones.
  // Sorting makes the winner among aliases repeatable: "ENDPOINT" sorts before "ENDPOINT_URL", so
  // the latter decides.
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<Property> environment_properties(const StoreOptions& options) {
  return environment_properties(options, process_environment());
}

}  // namespace properties

// The key selects the row, while the name appears in error messages. Options are taken by value
// and handed back, whereas the record is changed in place and carries the settings that
// finish_properties has to combine. The value is expected trimmed and not blank, as set_pairs
// ensures.
Result<StoreOptions> StoreOptions::set_property(StoreOptions options, std::string_view key, std::string_view name,
                                                std::string_view value, StoreProperties& record, Trust trust) {
  const Row* row = find_row(key);
  // An unknown name leaves the options as they were and is no error, so a source may carry pairs
  // meant for someone else.
  if (row == nullptr) return options;
  const bool untrusted = trust == Trust::Untrusted;
  // Rows guarded as Endpoint pass this test: an untrusted producer may name an endpoint, but the
  // record is marked below.
  if (untrusted && row->guard == Guard::Local) {
    return invalid_input(std::string(name) + " cannot be set by a location or a plan: pass it in the options");
  }
  const std::string text(value);
  using namespace properties;
  switch (row->slot) {
    case Slot::Text:
      // Aliases share one member, so "region" followed by "location" keeps the value of
      // "location".
      record.*(row->text) = text;
      // The mark follows the latest writer, so a trusted endpoint written after an untrusted one
      // clears it. Value and mark must change together, because credentials are withheld according
      // to the mark.
      if (row->text == &StoreProperties::endpoint) record.endpoint_untrusted = untrusted;
      if (row->text == &StoreProperties::s3_endpoint) record.s3_endpoint_untrusted = untrusted;
      break;
    case Slot::Proxy:
      return std::move(options).with_proxy(value);
    case Slot::Anonymous: {
      TM_ASSIGN_OR_RETURN(options.anonymous, read_bool(name, value));
      // Drops the keys already in the options, but not those waiting in the record. A complete key
      // pair among the properties therefore still wins in finish_properties, wherever it stood in
      // the list.
      if (options.anonymous) options.credentials.reset();
      break;
    }
    case Slot::PathStyle: {
      TM_ASSIGN_OR_RETURN(const bool path_style, read_bool(name, value));
      options.path_style = path_style ? 1 : 0;
      break;
    }
    case Slot::VirtualAddressing: {
      TM_ASSIGN_OR_RETURN(const bool virtual_hosted, read_bool(name, value));
      // The same field as path_style in the opposite sense, so of the two properties the later one
      // decides. Neither can bring back 2, the automatic choice.
      options.path_style = virtual_hosted ? 0 : 1;
      break;
    }
    case Slot::AllowBucketCreation: {
      TM_ASSIGN_OR_RETURN(options.allow_bucket_creation, read_bool(name, value));
      break;
    }
    case Slot::AllowBucketDeletion: {
      TM_ASSIGN_OR_RETURN(options.allow_bucket_deletion, read_bool(name, value));
      break;
    }
    case Slot::PartSize: {
      TM_ASSIGN_OR_RETURN(options.multipart_part_size, read_byte_count(name, value));
      break;
    }
    case Slot::MultipartThreshold: {
      TM_ASSIGN_OR_RETURN(options.multipart_threshold, read_byte_count(name, value));
      break;
    }
    case Slot::ListPageSize: {
      TM_ASSIGN_OR_RETURN(const std::uint32_t size, read_whole_number(name, value));
      // The cap comes before the narrowing: 70000 becomes 65535, where a bare cast would wrap it
      // to 4464.
      options.list_page_size = static_cast<std::uint16_t>(std::min<std::uint32_t>(size, 65535));
      break;
    }
    case Slot::MaxAttempts: {
      TM_ASSIGN_OR_RETURN(const std::uint32_t attempts, read_whole_number(name, value));
      // The first request counts as an attempt, so zero is raised to one.
      options.max_attempts = std::max<std::uint32_t>(attempts, 1);
      break;
    }
    case Slot::MaxRetries: {
      TM_ASSIGN_OR_RETURN(const std::uint32_t retries, read_whole_number(name, value));
      // Retries come on top of the first request, so 3 retries are 4 attempts. The largest value
      // is kept as it is, since adding one would wrap to zero attempts.
      options.max_attempts = retries == std::numeric_limits<std::uint32_t>::max() ? retries : retries + 1;
      break;
    }
    case Slot::RequestTimeout: {
      TM_ASSIGN_OR_RETURN(options.request_timeout, read_seconds(name, value));
      break;
    }
    case Slot::ConnectTimeout: {
      TM_ASSIGN_OR_RETURN(options.connect_timeout, read_seconds(name, value));
      break;
    }
    case Slot::EncryptionScope:
      // States the type along with the name so that Encryption::from_properties takes its scope
      // branch. The name travels in the member also used for customer keys, so whichever of the
      // two properties comes later replaces the other.
      record.sse_type = "scope";
      record.sse_key = text;
      break;
    case Slot::MetadataAttempts: {
      TM_ASSIGN_OR_RETURN(record.metadata_service_num_attempts, read_whole_number(name, value));
      break;
    }
    case Slot::RoleDuration: {
      TM_ASSIGN_OR_RETURN(record.role_duration, read_seconds(name, value));
      break;
    }
    case Slot::MetadataTimeout: {
      TM_ASSIGN_OR_RETURN(record.metadata_service_timeout, read_seconds(name, value));
      break;
    }
    case Slot::UseFips: {
      TM_ASSIGN_OR_RETURN(const bool on, read_bool(name, value));
      // Stores an explicit off as 0, which differs from unset: apply_session_properties passes
      // over unset values but does carry an off into the session.
      record.use_fips_endpoint = on ? 1 : 0;
      break;
    }
    case Slot::UseDualstack: {
      TM_ASSIGN_OR_RETURN(const bool on, read_bool(name, value));
      record.use_dualstack_endpoint = on ? 1 : 0;
      break;
    }
    case Slot::StsRegional: {
      TM_ASSIGN_OR_RETURN(const bool regional, read_regional_endpoints(name, value));
      record.sts_regional_endpoints = regional ? 1 : 0;
      break;
    }
    case Slot::Ec2MetadataDisabled: {
      TM_ASSIGN_OR_RETURN(const bool disabled, read_bool(name, value));
      record.ec2_metadata_disabled = disabled ? 1 : 0;
      break;
    }
    case Slot::SseBucketKey: {
      TM_ASSIGN_OR_RETURN(const bool enabled, read_bool(name, value));
      record.sse_bucket_key_enabled = enabled ? 1 : 0;
      break;
    }
    case Slot::CredentialSourceSlot: {
      TM_ASSIGN_OR_RETURN(record.credential_source, aws::CredentialSource::parse(value));
      break;
    }
    case Slot::StorageClass:
      // The provider is not known while properties are read, so the class is kept for both S3 and
      // Google.
      record.s3_request = std::move(record.s3_request).with_storage_class(value);
      record.google.storage_class = text;
      break;
    case Slot::RequesterPays: {
      TM_ASSIGN_OR_RETURN(record.s3_request.requester_pays, read_request_payer(name, value));
      break;
    }
    case Slot::PayloadSigning: {
      TM_ASSIGN_OR_RETURN(const bool always, read_bool(name, value));
      record.s3_request.payload_signing = always ? 1 : 0;
      break;
    }
    case Slot::Checksum: {
      TM_ASSIGN_OR_RETURN(const ChecksumAlgorithm algorithm, ChecksumAlgorithm::parse(value));
      // The enumerators are fixed to the stored codes 0 and 1, so the kind can be assigned
      // directly; renumbering them would change what the byte means.
      record.s3_request.checksum_algorithm = algorithm.kind;
      break;
    }
    case Slot::GoogleProject: record.google.project = text; break;
    case Slot::GoogleUserProject: record.google.user_project = text; break;
    case Slot::GoogleQuotaProject: record.google.quota_project = text; break;
    case Slot::GoogleCredentialsFile: record.google.credentials_file = text; break;
    case Slot::GoogleCredentialsJson: record.google.credentials_json = text; break;
    case Slot::GoogleAccessToken: record.google.access_token = text; break;
    case Slot::AccessToken:
      // A plain access or bearer token does not say which provider it is for, so both records
      // receive it. The name "oauth2_token" reaches Google alone.
      record.google.access_token = text;
      record.azure.bearer_token = text;
      break;
    case Slot::GoogleImpersonate: record.google.impersonate_service_account = text; break;
    case Slot::GoogleScopes: record.google.scopes = text; break;
    case Slot::GooglePredefinedAcl: record.google.predefined_acl = text; break;
    case Slot::GoogleMetadataHost: record.google.metadata_host = text; break;
    case Slot::AzureAccount: record.azure.account = text; break;
    case Slot::AzureAccessKey: record.azure.access_key = text; break;
    case Slot::AzureSas: record.azure = std::move(record.azure).with_sas_token(value); break;
    case Slot::AzureFederatedTokenFile: record.azure.federated_token_file = text; break;
    case Slot::AzureApiVersion: record.azure.api_version = text; break;
    case Slot::AzureAccessTier: record.azure.access_tier = text; break;
    case Slot::AzureAuthorityHost: record.azure = std::move(record.azure).with_authority_host(value); break;
    case Slot::AzureManagedIdentity: {
      TM_ASSIGN_OR_RETURN(record.azure.use_managed_identity, read_bool(name, value));
      break;
    }
    case Slot::AzureDataLake: {
      TM_ASSIGN_OR_RETURN(record.azure.use_data_lake, read_bool(name, value));
      break;
    }
    case Slot::AzureBlobType: {
      TM_ASSIGN_OR_RETURN(const BlobType type, BlobType::parse(value));
      record.azure.blob_type = type.kind;
      break;
    }
    case Slot::AzureConnectionString:
      // A connection string can name a blob endpoint as well as an account and key, so the parser
      // is told whether its producer is untrusted. The Azure record is moved in and replaced by
      // what comes back, which keeps the settings made before.
      record.azure = azure::parse_connection_string(std::move(record.azure), value, untrusted);
      break;
    case Slot::Signer:
      // Refused for trusted callers as well. Without these rows the name would be unknown and
      // dropped in silence, and the caller would believe that the signer was in use.
      return invalid_input(std::string(name) +
                           " asks for something this object-store client does not do; remove it rather than "
                           "have it silently not happen");
  }
  return options;
}

namespace {

// Applies pairs in order and stops at the first error. The record belongs to the caller, so
// several lists can be laid over one another before anything is finished.
Result<StoreOptions> set_pairs(StoreOptions options, const std::vector<Property>& pairs, Trust trust,
                               StoreProperties& record) {
  for (const auto& [name, raw] : pairs) {
    const std::string_view value = unicode::trim_white_space(raw);
    // A blank value counts as not given: it neither clears what an earlier pair set nor reaches
    // the parsers, which would refuse it.
    if (value.empty()) continue;
    TM_ASSIGN_OR_RETURN(options, StoreOptions::set_property(std::move(options), properties::normalize_key(name),
                                                            name, value, record, trust));
  }
  return options;
}

// Covers the case of a single source: a new record, all pairs, then one finish.
Result<StoreOptions> apply_pairs(StoreOptions options, const std::vector<Property>& pairs, Trust trust) {
  StoreProperties record;
  TM_ASSIGN_OR_RETURN(options, set_pairs(std::move(options), pairs, trust, record));
  return StoreOptions::finish_properties(std::move(options), std::move(record));
}

}  // namespace

Result<StoreOptions> StoreOptions::from_properties(const std::vector<Property>& pairs, Trust trust) {
  return apply_pairs(defaults(), pairs, trust);
}

// The untrusted pairs go first so that the trusted ones overwrite them. Both share a record and
// are finished together, so a scheme from one list can complete an endpoint from the other, and
// the untrusted mark of an endpoint goes with the pair that finally set it.
Result<StoreOptions> options_from_sources(const std::vector<Property>& untrusted, const std::vector<Property>& trusted) {
  StoreProperties record;
  TM_ASSIGN_OR_RETURN(StoreOptions options, set_pairs(StoreOptions::defaults(), untrusted, Trust::Untrusted, record));
  TM_ASSIGN_OR_RETURN(options, set_pairs(std::move(options), trusted, Trust::Trusted, record));
  return StoreOptions::finish_properties(std::move(options), std::move(record));
}

// Starts from defaults and takes only the prefixes and the switch for reading the environment from
// the explicit options. The result thus holds what the variables say, and joining it with the
// explicit options is left to merge_environment.
Result<StoreOptions> StoreOptions::environment_options(const StoreOptions& explicit_options,
                                                       const std::vector<Property>& variables) {
  StoreOptions options = defaults();
  // The default prefixes must go, or prefixes the caller had removed would reappear next to the
  // explicit ones.
  options.env_prefixes.clear();
  for (const std::string& prefix : explicit_options.env_prefixes) {
    const std::string_view trimmed = unicode::trim_white_space(prefix);
    if (!trimmed.empty()) options.env_prefixes.emplace_back(trimmed);
  }
  // Variables are filtered by the explicit options, whose read_environment may be off. Even then
  // the empty list is finished, so the caller gets complete default options.
  return apply_pairs(std::move(options), properties::environment_properties(explicit_options, variables),
                     Trust::Trusted);
}

Result<StoreOptions> StoreOptions::environment_options(const StoreOptions& explicit_options) {
  return environment_options(explicit_options, properties::process_environment());
}

// Works on a copy of the session's settings and leaves the given session as it is. The session
// must not be null, which finish_properties ensures. A present but blank value clears the settings
// that pass through the trimming helpers; an absent one leaves the setting as it was.
Result<aws::SessionRef> apply_session_properties(const aws::SessionRef& session, const StoreProperties& record) {
  aws::SessionSettings settings = session->settings();
  bool changed = false;
  // Assigns and marks in one step. An assignment made without the mark would be lost, since the
  // original session is returned when nothing is marked as changed.
  auto set = [&changed](auto& target, auto value) {
    target = std::move(value);
    changed = true;
  };
  if (record.profile) set(settings.profile, trimmed_or_none(record.profile));
  if (record.credential_process) set(settings.credential_process, trimmed_or_none(record.credential_process));
  if (record.config_file) set(settings.config_file, record.config_file);
  if (record.shared_credentials_file) set(settings.credentials_file, record.shared_credentials_file);
  if (record.ca_bundle) set(settings.ca_bundle, record.ca_bundle);
  // Each pair joins the address of a setting to the value read for it, so all four follow one
  // rule: unset keeps what the session has, while 0 and 1 replace it.
  for (auto [target, source] : {std::pair{&settings.use_fips_endpoint, record.use_fips_endpoint},
                                std::pair{&settings.use_dualstack_endpoint, record.use_dualstack_endpoint},
                                std::pair{&settings.sts_regional_endpoints, record.sts_regional_endpoints},
                                std::pair{&settings.ec2_metadata_disabled, record.ec2_metadata_disabled}}) {
    if (source != aws::kUnset) set(*target, source);
  }
  if (record.ec2_metadata_endpoint) set(settings.ec2_metadata_endpoint, endpoint_or_none(record.ec2_metadata_endpoint));
  if (record.metadata_service_timeout) set(settings.metadata_service_timeout, record.metadata_service_timeout);
  if (record.metadata_service_num_attempts) {
    set(settings.metadata_service_num_attempts,
        std::optional<std::uint32_t>(std::max<std::uint32_t>(*record.metadata_service_num_attempts, 1)));
  }
  // An STS endpoint given with a role belongs to that role and is stored there below. Without a
  // role it becomes the session's general override for the service.
  if (record.sts_endpoint && !record.role_arn) {
    if (auto endpoint = endpoint_or_none(record.sts_endpoint)) {
      settings.service_endpoint_overrides["sts"] = *endpoint;
    } else {
      settings.service_endpoint_overrides.erase("sts");
    }
    changed = true;
  }
  // The role is built afresh and replaces any role of the session as a whole, so nothing of an
  // older role is mixed in. Role details given without a role_arn do not create one.
  if (record.role_arn) {
    aws::AssumeRoleSettings role;
    role.role_arn = *record.role_arn;
    role.session_name = trimmed_or_none(record.role_session_name);
    role.external_id = trimmed_or_none(record.external_id);
    role.sts_region = trimmed_or_none(record.sts_region);
    role.mfa_serial = trimmed_or_none(record.mfa_serial);
    role.source_profile = trimmed_or_none(record.source_profile);
    role.sts_endpoint = endpoint_or_none(record.sts_endpoint);
    if (record.role_duration) {
      // Keeps the duration between 15 minutes and 12 hours: 600 seconds become 900, and 50000
      // become 43200. If none was given, the default of the role settings stands.
      role.duration = std::clamp(*record.role_duration, auth::Duration::of_seconds(900),
                                 auth::Duration::of_seconds(43200));
    }
    role.credential_source = record.credential_source;
    role.web_identity_token_file = record.web_identity_token_file;
    set(settings.role, std::optional<aws::AssumeRoleSettings>(std::move(role)));
  }
  // Runs parallel to the names below; both lists and the count in the loop must be changed
  // together, or the error would name the wrong property.
  const std::optional<std::string>* sign_in[] = {&record.sso_start_url, &record.sso_region, &record.sso_account_id,
                                                 &record.sso_role_name};
  static constexpr std::string_view kSignInNames[] = {"sso_start_url", "sso_region", "sso_account_id",
                                                      "sso_role_name"};
  std::string missing;
  // A session name alone already counts as asking for a sign-in, so it leads to an error listing
  // all four required values.
  bool any = record.sso_session.has_value();
  for (std::size_t i = 0; i < 4; ++i) {
    if (sign_in[i]->has_value()) {
      any = true;
    } else {
      if (!missing.empty()) missing += ", ";
      missing += kSignInNames[i];
    }
  }
  if (any) {
    // Reports the gaps together: with just the start URL and region given, the message ends in
    // "sso_account_id, sso_role_name". Returning here is also what allows the four values to be
    // dereferenced below.
    if (!missing.empty()) return invalid_input("an IAM Identity Center sign-in needs " + missing);
    aws::SsoSettings sso = aws::SsoSettings::create(*record.sso_start_url, *record.sso_region,
                                                    *record.sso_account_id, *record.sso_role_name);
    sso.session_name = trimmed_or_none(record.sso_session);
    set(settings.sso, std::optional<aws::SsoSettings>(std::move(sso)));
  }
  // Keeps the caller's own session, with whatever it shares with other holders, when no property
  // concerned it.
  if (!changed) return session;
  return session->with_fresh_lease(std::move(settings));
}

// Runs once, after the last pair, and consumes the record. The sub-records are moved out at the
// very end because the credentials, identity and encryption steps still read them.
Result<StoreOptions> StoreOptions::finish_properties(StoreOptions options, StoreProperties record) {
  // "region" beats "default_region" wherever each stood in the list, which is why they wait in
  // separate members.
  if (record.region) {
    options.region = record.region;
  } else if (record.default_region) {
    options.region = record.default_region;
  }
  const bool s3_side = record.s3_endpoint.has_value();
  // The S3-specific endpoint beats the general one, again independent of order. If neither was
  // given, the endpoint already in the options stays.
  if (const auto& chosen = s3_side ? record.s3_endpoint : record.endpoint) {
    std::string endpoint = *chosen;
    if (endpoint.find("://") == std::string::npos && record.scheme) endpoint = *record.scheme + "://" + endpoint;
    endpoint = std::string(unicode::trim_white_space(endpoint));
    // With no scheme from either property the endpoint gets https, so plain http has to be asked
    // for.
    if (endpoint.find("://") == std::string::npos) endpoint.insert(0, "https://");
    options.endpoint = std::move(endpoint);
    // The mark must be taken from the same source as the address; the other one would say nothing
    // about who chose this endpoint.
    options.endpoint_untrusted = s3_side ? record.s3_endpoint_untrusted : record.endpoint_untrusted;
  }
  // An Azure account and its key stand in for a missing key id and secret, each on its own, so
  // shared-key access also ends up in the common credentials field.
  const auto& key_id = record.access_key_id ? record.access_key_id : record.azure.account;
  const auto& secret = record.secret_access_key ? record.secret_access_key : record.azure.access_key;
  // Half a pair cannot sign anything, so it is passed over without an error and existing
  // credentials stay in place.
  if (key_id && secret) {
    StaticCredentials credentials{*key_id, *secret, std::nullopt, std::nullopt};
    if (record.session_token && !record.session_token->empty()) credentials.session_token = record.session_token;
    options.credentials = std::move(credentials);
    // Keys given as properties overrule an "anonymous" property, even one that came after them.
    options.anonymous = false;
  }
  // The next step reads the session's settings through this reference, so it must exist by then.
  if (!options.session) options.session = aws::Session::make_default();
  TM_ASSIGN_OR_RETURN(options.session, apply_session_properties(options.session, record));
  if (record.client_id) {
    // The client id is kept even by itself. A tenant and secret are copied when both are there, as
    // neither identifies a client without the other.
    record.azure.client_id = record.client_id;
    if (record.tenant_id && record.client_secret) {
      record.azure.tenant_id = record.tenant_id;
      record.azure.client_secret = record.client_secret;
    } else if (record.tenant_id && record.azure.federated_token_file) {
      // A federated identity names its tenant too: without it the token file
      // would go unused and the client would read anonymously.
      record.azure.tenant_id = record.tenant_id;
    }
  }
  // An absent result means that the properties ask for nothing, so encryption already in the
  // options is left alone.
  TM_ASSIGN_OR_RETURN(std::optional<Encryption> encryption, Encryption::from_properties(record));
  if (encryption) options.encryption = std::move(encryption);
  // These records replace the options' own as a whole, so fields that no property touched return
  // to the record's defaults.
  options.s3_request = std::move(record.s3_request);
  options.google = std::move(record.google);
  options.azure = std::move(record.azure);
  return options;
}

// A stated type decides first; without one, or with "none", the keys present decide. Absence in
// the result means no change, which differs from an Encryption of kind None.
Result<std::optional<Encryption>> Encryption::from_properties(const StoreProperties& record) {
  // Dereferences sse_key without a test, so it may be called only where that key is known to be
  // present; its three callers check this first. A digest, when given, must match the key.
  auto customer = [&record](bool with_hint) -> Result<std::optional<Encryption>> {
    Encryption encryption;
    encryption.kind = Encryption::Customer;
    if (record.sse_key_md5) {
      TM_ASSIGN_OR_RETURN(encryption.customer_key, CustomerKey::from_base64_checked(*record.sse_key, *record.sse_key_md5));
      return std::optional<Encryption>(std::move(encryption));
    }
    auto key = CustomerKey::from_base64(*record.sse_key);
    if (!key.ok()) {
      if (!with_hint) return std::move(key).error();
      // Reached when a key came without a type. An identifier of a managed key fails as base64 of
      // 32 bytes, so the message points to the type that would make it valid.
      return invalid_input(auth::lease_failure_text(key.error()) +
                           "; name an sse type of aws:kms if the key is a managed key");
    }
    encryption.customer_key = std::move(key).value();
    return std::optional<Encryption>(std::move(encryption));
  };
  auto kms = [&record](bool dual_layer) {
    Encryption encryption;
    encryption.kind = Encryption::Kms;
    // The dedicated key id goes before the general key. If neither is given the id stays empty,
    // and the encryption is still of kind Kms.
    encryption.kms_key_id = record.kms_key_id ? record.kms_key_id : record.sse_key;
    encryption.encryption_context = record.encryption_context;
    encryption.dual_layer = dual_layer;
    encryption.bucket_key = record.sse_bucket_key_enabled;
    return std::optional<Encryption>(std::move(encryption));
  };
  if (record.sse_type) {
    const std::string type = ascii::lower(unicode::trim_white_space(*record.sse_type));
    auto one_of = [&type](std::initializer_list<std::string_view> words) {
      return std::find(words.begin(), words.end(), type) != words.end();
    };
    if (one_of({"none", "false", "disabled"})) {
      // No type stated: decided from the keys below.
    } else if (one_of({"s3", "aes256", "sse-s3", "sse_s3", "managed"})) {
      // S3 names AES256 for customer keys too, so a key given alongside turns this type into
      // customer-key encryption and is not ignored.
      if (record.sse_key) return customer(false);
      Encryption encryption;
      encryption.kind = Encryption::Aes256;
      return std::optional<Encryption>(std::move(encryption));
    } else if (one_of({"kms", "cmek", "aws:kms", "sse-kms", "sse_kms"})) {
      return kms(false);
    } else if (one_of({"dsse", "dsse-kms", "aws:kms:dsse"})) {
      return kms(true);
    } else if (one_of({"cpk", "sse-c", "sse_c", "custom", "customer"})) {
      if (!record.sse_key) return invalid_input("expected a customer key alongside an sse type of sse-c");
      return customer(false);
    } else if (type == "scope") {
      // The name arrives in the general key member, whether written with an explicit type or put
      // there by the "encryption_scope" property.
      if (!record.sse_key) return invalid_input("expected an encryption scope name alongside an sse type of scope");
      Encryption encryption;
      encryption.kind = Encryption::Scope;
      encryption.scope = *record.sse_key;
      return std::optional<Encryption>(std::move(encryption));
    } else {
      return invalid_input("expected an sse type of none, AES256, aws:kms, aws:kms:dsse, sse-c, or scope, got " +
                           type);
    }
  }
  // A lone key is read as a customer key, with the hint on failure. If a managed key id is there
  // as well, that id decides and the general key is not used.
  if (record.sse_key && !record.kms_key_id) return customer(true);
  if (record.kms_key_id) return kms(false);
  // Success without a value, which tells finish_properties to leave the encryption as it is.
  return std::optional<Encryption>();
}

}  // namespace tessmar::s3
