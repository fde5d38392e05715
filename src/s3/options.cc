/*
 * Turns user text into provider, checksum and blob kinds, prepares customer keys and the
 * encryption headers of a request, and joins explicit store options with those read from the
 * environment. In merge_environment the explicit side wins where it is set, and what counts as set
 * depends on the field: a filled optional, a value other than the default, a non-empty list or a
 * flag that is true. Its steps depend on their order, as some tests look at explicit values that
 * later steps fill in. debug writes the outcome as text.
 */
#include "s3/options.h"

#include <openssl/evp.h>

#include "ascii/ascii_case.h"
#include "aws/debug_text.h"
#include "s3/options_internal.h"
#include "codec/base64.h"
#include "fs/location.h"
#include "unicode/unicode.h"

namespace tessmar::s3 {

Error detail::invalid_input(std::string message) {
  return err::Io{IoError::with_message(IoKind::InvalidInput, std::move(message))};
}

namespace {

using detail::invalid_input;
using aws::debug_text::put;
using aws::debug_text::put_secret;

// Trimmed, ASCII lower-cased, every "-" and "_" removed.
std::string compact_key(std::string_view text) {
  // Lets "SHA-256", "sha_256" and " Sha256 " all become "sha256", so the parsers that use it
  // compare one spelling.
  std::string key;
  for (char c : unicode::trim_white_space(text)) {
    if (c != '-' && c != '_') key.push_back(ascii::to_lower(c));
  }
  return key;
}

// Encodes just the length bytes that EVP_Digest reports, since the buffer has room for the largest
// digest: MD5 fills 16 of them and gives 24 characters, SHA-256 fills 32 and gives 44.
std::string digest_base64(std::string_view bytes, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr);
  std::string text;
  codec::base64_encode_append(std::string_view(reinterpret_cast<const char*>(out), length), text);
  return text;
}

// An optional that holds an empty string counts as present and is kept. A taken value is moved
// out, so the source must not be read for it again.
template <class T>
void take_if_absent(std::optional<T>& target, std::optional<T>& from) {
  if (!target && from) target = std::move(from);
}

}  // namespace

Result<Provider> Provider::parse(std::string_view text) {
  struct Spelling {
    std::string_view text;
    Kind kind;
  };
  static constexpr Spelling kSpellings[] = {
      {"s3", AmazonS3},          {"aws", AmazonS3},           {"s3a", AmazonS3},
      {"s3n", AmazonS3},         {"minio", AmazonS3},         {"amazon", AmazonS3},
      {"gs", GoogleCloudStorage}, {"gcs", GoogleCloudStorage}, {"gcp", GoogleCloudStorage},
      {"google", GoogleCloudStorage}, {"az", AzureBlobStorage}, {"abfs", AzureBlobStorage},
      {"wasb", AzureBlobStorage}, {"adls", AzureBlobStorage},  {"blob", AzureBlobStorage},
      {"azure", AzureBlobStorage}, {"abfss", AzureBlobStorage}, {"wasbs", AzureBlobStorage},
  };
  // Dashes and underscores are kept here, unlike in compact_key: " GS " matches gs, but "s3-a"
  // matches nothing.
  const std::string key = ascii::lower(unicode::trim_white_space(text));
  for (const Spelling& s : kSpellings) {
    if (s.text == key) return Provider{s.kind};
  }
  return Error(err::Parse{"object store provider", 0, "expected aws, google, or azure, got " + quoted_form(text)});
}

std::string_view Provider::display_name() const {
  switch (kind) {
    case AmazonS3: return "Amazon S3";
    case GoogleCloudStorage: return "Google Cloud Storage";
    case AzureBlobStorage: return "Azure Blob Storage";
  }
  return "Amazon S3";
}

Result<ChecksumAlgorithm> ChecksumAlgorithm::parse(std::string_view text) {
  const std::string key = compact_key(text);
  if (key == "crc32") return ChecksumAlgorithm{CRC32};
  if (key == "sha256") return ChecksumAlgorithm{SHA256};
  return Error(err::Parse{"s3 checksum algorithm", 0, "expected CRC32 or SHA256, got " + quoted_form(text)});
}

std::string_view ChecksumAlgorithm::text() const { return kind == CRC32 ? "CRC32" : "SHA256"; }

Result<BlobType> BlobType::parse(std::string_view text) {
  const std::string key = compact_key(text);
  if (key == "block" || key == "blockblob") return BlobType{Block};
  if (key == "append" || key == "appendblob") return BlobType{Append};
  if (key == "page" || key == "pageblob") return BlobType{Page};
  return Error(err::Parse{"azure blob type", 0, "expected block, append, or page, got " + quoted_form(text)});
}

std::string_view BlobType::service_name() const {
  switch (kind) {
    case Block: return "BlockBlob";
    case Append: return "AppendBlob";
    case Page: return "PageBlob";
  }
  return "BlockBlob";
}

aws::AwsCredentialSet StaticCredentials::to_session_credentials() const {
  aws::AwsCredentialSet set = aws::AwsCredentialSet::create(access_key_id, secret_access_key);
  set.session_token = session_token;
  set.expiry = expiry;
  return set;
}

S3RequestOptions S3RequestOptions::with_storage_class(std::string_view text) && {
  storage_class = std::string(text);
  return std::move(*this);
}

// Drops all leading question marks, so a query string copied with its mark works: "?sv=1" becomes
// "sv=1". The result is stored even when nothing is left, which makes the token present but empty.
AzureOptions AzureOptions::with_sas_token(std::string_view text) && {
  std::string_view value = unicode::trim_white_space(text);
  while (!value.empty() && value.front() == '?') value.remove_prefix(1);
  sas_token = std::string(value);
  return std::move(*this);
}

AzureOptions AzureOptions::with_authority_host(std::string_view text) && {
  std::string_view value = unicode::trim_white_space(text);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  authority_host = std::string(value);
  return std::move(*this);
}

// Decodes to raw bytes first, because both digests are taken over the 32 key bytes and not over
// their base64 text. The bytes are encoded again, so the stored key is free of the space around
// the input. The errors give a length at most, never the key text.
Result<CustomerKey> CustomerKey::from_base64(std::string_view text) {
  const std::optional<std::string> bytes = codec::base64_decode(unicode::trim_white_space(text));
  if (!bytes) {
    return invalid_input("expected a base64 AES256 key: the text is not padded standard base64");
  }
  if (bytes->size() != 32) {
    return invalid_input("expected an AES256 key of 32 bytes, got " + std::to_string(bytes->size()));
  }
  CustomerKey key;
  codec::base64_encode_append(*bytes, key.key);
  key.key_md5 = digest_base64(*bytes, EVP_md5());
  key.key_sha256 = digest_base64(*bytes, EVP_sha256());
  return key;
}

Result<CustomerKey> CustomerKey::from_base64_checked(std::string_view text, std::string_view digest) {
  TM_ASSIGN_OR_RETURN(CustomerKey key, from_base64(text));
  // The comparison is of base64 texts, so the digest has to be the 24-character base64 form of the
  // 16-byte MD5; a hexadecimal one fails even if it belongs to the key.
  if (unicode::trim_white_space(digest) != key.key_md5) {
    return invalid_input("expected the customer key's MD5 to match the key it came with");
  }
  return key;
}

// The digest differs by service: Amazon S3 is sent the MD5, Google and Azure the SHA-256, which is
// why CustomerKey holds both.
std::vector<Header> customer_key_headers(const CustomerKey& key, Provider provider) {
  switch (provider.kind) {
    case Provider::AmazonS3:
      return {{"x-amz-server-side-encryption-customer-algorithm", "AES256"},
              {"x-amz-server-side-encryption-customer-key", key.key},
              {"x-amz-server-side-encryption-customer-key-MD5", key.key_md5}};
    case Provider::GoogleCloudStorage:
      return {{"x-goog-encryption-algorithm", "AES256"},
              {"x-goog-encryption-key", key.key},
              {"x-goog-encryption-key-sha256", key.key_sha256}};
    case Provider::AzureBlobStorage:
      return {{"x-ms-encryption-algorithm", "AES256"},
              {"x-ms-encryption-key", key.key},
              {"x-ms-encryption-key-sha256", key.key_sha256}};
  }
  return {};
}

// A kind the provider has no header for gives an empty list and not an error, as with Aes256 on
// Google or Scope on Amazon S3, so the caller can't tell it from None by the result.
std::vector<Header> encryption_headers(const Encryption& encryption, Provider provider) {
  std::vector<Header> headers;
  switch (encryption.kind) {
    case Encryption::None:
      break;
    case Encryption::Aes256:
      if (provider.kind == Provider::AmazonS3) headers.emplace_back("x-amz-server-side-encryption", "AES256");
      break;
    case Encryption::Kms:
      if (provider.kind == Provider::AmazonS3) {
        headers.emplace_back("x-amz-server-side-encryption", encryption.dual_layer ? "aws:kms:dsse" : "aws:kms");
        if (encryption.kms_key_id) {
          headers.emplace_back("x-amz-server-side-encryption-aws-kms-key-id", *encryption.kms_key_id);
        }
        if (encryption.encryption_context) {
          std::string context;
          // S3 expects the context header as base64, so the plain text held in the options is
          // encoded here.
          codec::base64_encode_append(*encryption.encryption_context, context);
          headers.emplace_back("x-amz-server-side-encryption-context", std::move(context));
        }
        // Compared with kUnset first, since the choice below knows only zero and nonzero and would
        // send a header for a setting nobody made.
        if (encryption.bucket_key != aws::kUnset) {
          headers.emplace_back("x-amz-server-side-encryption-bucket-key-enabled",
                               encryption.bucket_key ? "true" : "false");
        }
      } else if (provider.kind == Provider::GoogleCloudStorage && encryption.kms_key_id) {
        headers.emplace_back("x-goog-encryption-kms-key-name", *encryption.kms_key_id);
      }
      break;
    case Encryption::Customer:
      if (encryption.customer_key) return customer_key_headers(*encryption.customer_key, provider);
      break;
    case Encryption::Scope:
      if (provider.kind == Provider::AzureBlobStorage) headers.emplace_back("x-ms-encryption-scope", encryption.scope);
      break;
  }
  return headers;
}

// merge_environment compares against the values made here to tell untouched fields from chosen
// ones, so a changed default also changes what counts as set.
StoreOptions StoreOptions::defaults() {
  StoreOptions options;
  options.env_prefixes = {"AWS_", "GOOGLE_", "AZURE_", "TESSMAR_"};
  options.session = aws::Session::make_default();
  return options;
}

StoreOptions StoreOptions::with_proxy(std::string_view text) && {
  const std::string_view value = unicode::trim_white_space(text);
  proxy = value.empty() ? std::nullopt : std::optional<std::string>(value);
  return std::move(*this);
}

namespace {

// The explicit session's settings, each completed from the environment
// session's when unset; whether anything was taken.
bool merge_session_settings(aws::SessionSettings& to, aws::SessionSettings from) {
  // Each helper records in taken whether it filled a gap, and the caller makes a new session only
  // if one did. A settings field that isn't passed to one of them below stays out of the merge.
  bool taken = false;
  auto opt = [&taken](auto& target, auto& source) {
    if (!target && source) {
      target = std::move(source);
      taken = true;
    }
  };
  auto tri = [&taken](aws::TriState& target, aws::TriState source) {
    if (target == aws::kUnset && source != aws::kUnset) {
      target = source;
      taken = true;
    }
  };
  auto map = [&taken](std::map<std::string, std::string>& target, std::map<std::string, std::string>& source) {
    for (auto& [name, value] : source) {
      // Maps merge by key: explicit {s3: A} with {s3: B, sts: C} from the environment gives {s3:
      // A, sts: C}, as emplace leaves an existing entry alone.
      if (target.emplace(name, std::move(value)).second) taken = true;
    }
  };
  opt(to.profile, from.profile);
  opt(to.region, from.region);
  opt(to.endpoint_url, from.endpoint_url);
  map(to.service_endpoint_urls, from.service_endpoint_urls);
  tri(to.use_fips_endpoint, from.use_fips_endpoint);
  tri(to.use_dualstack_endpoint, from.use_dualstack_endpoint);
  tri(to.sts_regional_endpoints, from.sts_regional_endpoints);
  opt(to.ca_bundle, from.ca_bundle);
  opt(to.credentials, from.credentials);
  opt(to.role, from.role);
  opt(to.sso, from.sso);
  opt(to.credential_process, from.credential_process);
  opt(to.directory, from.directory);
  opt(to.config_file, from.config_file);
  opt(to.credentials_file, from.credentials_file);
  opt(to.config_text, from.config_text);
  opt(to.credentials_text, from.credentials_text);
  tri(to.ec2_metadata_disabled, from.ec2_metadata_disabled);
  opt(to.ec2_metadata_endpoint, from.ec2_metadata_endpoint);
  opt(to.metadata_service_timeout, from.metadata_service_timeout);
  opt(to.metadata_service_num_attempts, from.metadata_service_num_attempts);
  map(to.service_endpoint_overrides, from.service_endpoint_overrides);
  opt(to.max_attempts, from.max_attempts);
  opt(to.timeout, from.timeout);
  map(to.named_settings, from.named_settings);
  return taken;
}

// Replaces the target only while it still equals the default. With a default of 8 and 16 in the
// environment, an explicit 32 stays, while an explicit 8 can't be told from an untouched one and
// becomes 16.
template <class T>
void take_unless_default(T& target, const T& from, const T& default_value) {
  if (target == default_value) target = from;
}

}  // namespace

StoreOptions StoreOptions::merge_environment(StoreOptions explicit_options, StoreOptions environment) {
  StoreOptions merged = std::move(explicit_options);
  const StoreOptions base = defaults();
  // Only an endpoint from the environment is cleaned here: "host:9000/" loses its slash and gets
  // https in front, while a text with its own scheme keeps it. An explicit endpoint and its
  // untrusted flag stay as they are.
  if (!merged.endpoint && environment.endpoint) {
    std::string_view text = unicode::trim_white_space(*environment.endpoint);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    std::string endpoint(text);
    if (endpoint.find("://") == std::string::npos) endpoint.insert(0, "https://");
    merged.endpoint = std::move(endpoint);
    merged.endpoint_untrusted = false;
  }
  take_if_absent(merged.region, environment.region);
  // An explicit anonymous choice keeps environment credentials out. This has to run before the
  // sessions are joined below: has_credential_settings must see the explicit session alone, as
  // settings taken from the environment could otherwise rule out anonymous access.
  if (!merged.credentials && !merged.anonymous) {
    if (environment.credentials) {
      merged.credentials = std::move(environment.credentials);
    } else if (environment.anonymous && merged.session && !merged.session->has_credential_settings()) {
      merged.anonymous = true;
    }
  }
  // The value 2 stands for no choice, here and in the two s3_request fields below, so it alone
  // yields to the environment.
  if (merged.path_style == 2) merged.path_style = environment.path_style;
  // with_proxy trims the text and returns a new object, so merged is moved out and then assigned
  // back, not moved onto itself. A blank text leaves no proxy.
  if (!merged.proxy && environment.proxy) merged = std::move(merged).with_proxy(*environment.proxy);
  take_if_absent(merged.encryption, environment.encryption);
  // All or nothing: one explicit header keeps out the whole environment list. Names are trimmed
  // and lower-cased, values are left as they are.
  if (merged.headers.empty()) {
    for (auto& [name, value] : environment.headers) {
      merged.headers.emplace_back(ascii::lower(unicode::trim_white_space(name)), std::move(value));
    }
  }
  take_unless_default(merged.multipart_part_size, environment.multipart_part_size, base.multipart_part_size);
  take_unless_default(merged.multipart_threshold, environment.multipart_threshold, base.multipart_threshold);
  take_unless_default(merged.list_page_size, environment.list_page_size, base.list_page_size);
  take_unless_default(merged.request_timeout, environment.request_timeout, base.request_timeout);
  take_unless_default(merged.connect_timeout, environment.connect_timeout, base.connect_timeout);
  take_unless_default(merged.allow_bucket_creation, environment.allow_bucket_creation, base.allow_bucket_creation);
  take_unless_default(merged.allow_bucket_deletion, environment.allow_bucket_deletion, base.allow_bucket_deletion);
  // Raised to at least 1, so a 0 from the environment still leaves one attempt.
  if (merged.max_attempts == base.max_attempts) merged.max_attempts = std::max<std::uint32_t>(environment.max_attempts, 1);
  // The settings are copied, so the explicit session itself isn't changed by the merge. When the
  // environment adds nothing, the session object stays the same, and with it whatever lease it
  // holds.
  if (merged.session && environment.session) {
    aws::SessionSettings settings = merged.session->settings();
    if (merge_session_settings(settings, environment.session->settings())) {
      merged.session = merged.session->with_fresh_lease(std::move(settings));
    }
  } else if (!merged.session) {
    merged.session = std::move(environment.session);
  }
  S3RequestOptions& request = merged.s3_request;
  take_if_absent(request.storage_class, environment.s3_request.storage_class);
  // With an or, either side can switch this on, but an explicit false can't switch off a true from
  // the environment.
  request.requester_pays = request.requester_pays || environment.s3_request.requester_pays;
  if (request.payload_signing == 2) request.payload_signing = environment.s3_request.payload_signing;
  if (request.checksum_algorithm == 2) request.checksum_algorithm = environment.s3_request.checksum_algorithm;
  GoogleOptions& google = merged.google;
  GoogleOptions& env_google = environment.google;
  // The members listed must share one type for the loop to compile. A new field has to be added
  // here, or merged on its own, to be taken from the environment.
  for (auto member : {&GoogleOptions::project, &GoogleOptions::user_project, &GoogleOptions::quota_project,
                      &GoogleOptions::credentials_file, &GoogleOptions::credentials_json,
                      &GoogleOptions::access_token, &GoogleOptions::impersonate_service_account,
                      &GoogleOptions::scopes, &GoogleOptions::storage_class, &GoogleOptions::predefined_acl,
                      &GoogleOptions::metadata_host}) {
    take_if_absent(google.*member, env_google.*member);
  }
  AzureOptions& azure = merged.azure;
  AzureOptions& env_azure = environment.azure;
  // Has to come before the loop, which fills blob_endpoint: afterwards the test could no longer
  // tell that the endpoint came from the environment.
  if (!azure.blob_endpoint && env_azure.blob_endpoint) azure.blob_endpoint_untrusted = false;
  for (auto member : {&AzureOptions::account, &AzureOptions::access_key, &AzureOptions::sas_token,
                      &AzureOptions::bearer_token, &AzureOptions::tenant_id, &AzureOptions::client_id,
                      &AzureOptions::client_secret, &AzureOptions::federated_token_file,
                      &AzureOptions::api_version, &AzureOptions::access_tier, &AzureOptions::authority_host,
                      &AzureOptions::blob_endpoint}) {
    take_if_absent(azure.*member, env_azure.*member);
  }
  azure.use_managed_identity = azure.use_managed_identity || env_azure.use_managed_identity;
  azure.use_data_lake = azure.use_data_lake || env_azure.use_data_lake;
  // Block doubles as the unset value, so an explicit Block gives way to Page from the environment.
  if (azure.blob_type == BlobType::Block) azure.blob_type = env_azure.blob_type;
  return merged;
}

namespace {

std::string_view encryption_kind_name(Encryption::Kind kind) {
  switch (kind) {
    case Encryption::None: return "none";
    case Encryption::Aes256: return "aes256";
    case Encryption::Kms: return "kms";
    case Encryption::Customer: return "customer_key";
    case Encryption::Scope: return "scope";
  }
  return "none";
}

}  // namespace

std::string StoreOptions::debug() const {
  std::string out = "StoreOptions { max_attempts: " + std::to_string(max_attempts);
  put(out, "endpoint", endpoint ? std::optional<std::string>(fs::location::mask_credentials(*endpoint)) : std::nullopt);
  if (endpoint_untrusted) out += " (untrusted)";
  put(out, "region", region);
  // put_secret is given a presence flag and not the value, so the credentials themselves can't
  // reach the text through it.
  put_secret(out, "credentials", credentials.has_value());
  put(out, "proxy", proxy);
  if (anonymous) out += ", anonymous: true";
  if (!read_environment) out += ", read_environment: false";
  out += ", path_style: " + std::to_string(path_style);
  out += ", part_size: " + std::to_string(multipart_part_size);
  out += ", threshold: " + std::to_string(multipart_threshold);
  out += ", list_page_size: " + std::to_string(list_page_size);
  out += ", request_timeout: " + std::to_string(request_timeout.seconds) + "s";
  out += ", connect_timeout: " + std::to_string(connect_timeout.seconds) + "s";
  put(out, "storage_class", s3_request.storage_class);
  if (encryption) {
    out += ", encryption: ";
    // Only the kind is written; the customer key, the KMS key id and the context stay out.
    out += encryption_kind_name(encryption->kind);
  }
  put(out, "google_project", google.project);
  put(out, "google_credentials_file", google.credentials_file);
  put_secret(out, "google_credentials_json", google.credentials_json.has_value());
  put_secret(out, "google_access_token", google.access_token.has_value());
  put(out, "azure_account", azure.account);
  put_secret(out, "azure_access_key", azure.access_key.has_value());
  put_secret(out, "azure_sas_token", azure.sas_token.has_value());
  put_secret(out, "azure_bearer_token", azure.bearer_token.has_value());
  put(out, "azure_tenant_id", azure.tenant_id);
  put(out, "azure_client_id", azure.client_id);
  put_secret(out, "azure_client_secret", azure.client_secret.has_value());
  if (azure.blob_endpoint) put(out, "azure_blob_endpoint", fs::location::mask_credentials(*azure.blob_endpoint));
  if (session) out += ", session: " + session->debug();
  out += " }";
  return out;
}

}  // namespace tessmar::s3
