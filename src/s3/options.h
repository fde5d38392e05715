// The options an object-store client is built from: endpoint and region,
// static credentials and the AWS session, the provider sub-records, the S3
// request settings, server-side encryption, timeouts, upload sizes and
// limits. Built from defaults, changed by properties, completed from the
// environment when a client is built.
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

namespace tessmar::s3 {

struct StoreProperties;

/// Whether the producer of properties is trusted: the caller's options and
/// the environment are; a location's query and a plan's pairs are not, and
/// may not set what runs a program, reads a local file or routes credentials.
enum class Trust : std::uint8_t { Trusted, Untrusted };

/// A (name, value) pair as the producer wrote it.
using Property = std::pair<std::string, std::string>;

/// The object store a client speaks to.
struct Provider {
  enum Kind : std::uint8_t { AmazonS3, GoogleCloudStorage, AzureBlobStorage };
  Kind kind;
  /// Trimmed, ASCII lower-cased: "s3", "aws", ... ; else `Parse` of "object
  /// store provider": "expected aws, google, or azure, got " and the quoted text.
  static Result<Provider> parse(std::string_view text);
  /// "Amazon S3", "Google Cloud Storage", "Azure Blob Storage".
  std::string_view display_name() const;
  friend bool operator==(Provider, Provider) = default;
};

/// The checksum S3 uploads carry.
struct ChecksumAlgorithm {
  enum Kind : std::uint8_t { CRC32 = 0, SHA256 = 1 };
  Kind kind;
  /// Trimmed, ASCII lower-cased, "-" and "_" removed: "crc32" or "sha256"; else
  /// `Parse` of "s3 checksum algorithm": "expected CRC32 or SHA256, got " and the quoted text.
  static Result<ChecksumAlgorithm> parse(std::string_view text);
  /// "CRC32" or "SHA256".
  std::string_view text() const;
};

/// The kind of blob Azure uploads create.
struct BlobType {
  enum Kind : std::uint8_t { Block = 0, Append = 1, Page = 2 };
  Kind kind;
  /// Normalised as `ChecksumAlgorithm::parse`: "block(blob)", "append(blob)",
  /// "page(blob)"; else `Parse` of "azure blob type".
  static Result<BlobType> parse(std::string_view text);
  /// "BlockBlob", "AppendBlob", "PageBlob".
  std::string_view service_name() const;
};

/// The static AWS keys of the options.
struct StaticCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
  std::optional<auth::Instant> expiry;
  /// The session's form of the same keys.
  aws::AwsCredentialSet to_session_credentials() const;
  friend bool operator==(const StaticCredentials&, const StaticCredentials&) = default;
};

/// Settings of S3 requests. One-byte settings: 2 is unset.
struct S3RequestOptions {
  std::optional<std::string> storage_class;
  bool requester_pays = false;
  std::uint8_t payload_signing = 2;     ///< 0 never, 1 always, 2 automatic
  std::uint8_t checksum_algorithm = 2;  ///< 0 CRC32, 1 SHA256, 2 none
  S3RequestOptions with_storage_class(std::string_view text) &&;
  friend bool operator==(const S3RequestOptions&, const S3RequestOptions&) = default;
};

/// Google Cloud Storage settings.
struct GoogleOptions {
  std::optional<std::string> project;
  std::optional<std::string> user_project;
  std::optional<std::string> quota_project;
  std::optional<std::string> credentials_file;
  std::optional<std::string> credentials_json;
  std::optional<std::string> access_token;
  std::optional<std::string> impersonate_service_account;
  std::optional<std::string> scopes;
  std::optional<std::string> storage_class;
  std::optional<std::string> predefined_acl;
  std::optional<std::string> metadata_host;
  friend bool operator==(const GoogleOptions&, const GoogleOptions&) = default;
};

/// Azure Blob Storage settings.
struct AzureOptions {
  std::optional<std::string> account;
  std::optional<std::string> access_key;
  std::optional<std::string> sas_token;
  std::optional<std::string> bearer_token;
  std::optional<std::string> tenant_id;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> federated_token_file;
  std::optional<std::string> api_version;
  std::optional<std::string> access_tier;
  std::optional<std::string> authority_host;
  std::optional<std::string> blob_endpoint;
  bool use_managed_identity = false;
  bool use_data_lake = false;
  std::uint8_t blob_type = BlobType::Block;
  /// Whether `blob_endpoint` came from a location or a plan: credentials go
  /// only to trusted endpoints.
  bool blob_endpoint_untrusted = false;

  /// White space trimmed, then every leading "?" dropped.
  AzureOptions with_sas_token(std::string_view text) &&;
  /// White space trimmed, then every trailing "/" dropped.
  AzureOptions with_authority_host(std::string_view text) &&;
  friend bool operator==(const AzureOptions&, const AzureOptions&) = default;
};

/// A customer-supplied key in the three forms requests carry; the key bytes
/// themselves are not kept.
struct CustomerKey {
  std::string key;         ///< base64 of the 32 bytes
  std::string key_md5;     ///< base64 of their MD5
  std::string key_sha256;  ///< base64 of their SHA-256
  /// The key text, trimmed: strict base64 of exactly 32 bytes.
  static Result<CustomerKey> from_base64(std::string_view text);
  /// The same, and the trimmed digest text must equal the key's MD5 form.
  static Result<CustomerKey> from_base64_checked(std::string_view text, std::string_view digest);
  friend bool operator==(const CustomerKey&, const CustomerKey&) = default;
};

/// Server-side encryption of what a client writes.
struct Encryption {
  enum Kind : std::uint8_t { None, Aes256, Kms, Customer, Scope };
  Kind kind = None;
  std::optional<std::string> kms_key_id;          ///< Kms
  std::optional<std::string> encryption_context;  ///< Kms
  bool dual_layer = false;                        ///< Kms: "aws:kms:dsse"
  aws::TriState bucket_key = aws::kUnset;         ///< Kms
  std::optional<CustomerKey> customer_key;        ///< Customer
  std::string scope;                              ///< Scope: the encryption scope's name
  /// The encryption the properties ask for: none for no change, or the error.
  static Result<std::optional<Encryption>> from_properties(const StoreProperties& properties);
  friend bool operator==(const Encryption&, const Encryption&) = default;
};

/// A request header.
using Header = std::pair<std::string, std::string>;

/// The headers a request that creates content carries for the encryption.
std::vector<Header> encryption_headers(const Encryption& encryption, Provider provider);
/// The three headers of a customer key.
std::vector<Header> customer_key_headers(const CustomerKey& key, Provider provider);

/// Everything a client of one provider is built from.
struct StoreOptions {
  std::vector<std::string> env_prefixes;
  std::vector<Header> headers;
  std::optional<std::string> endpoint;
  std::optional<std::string> region;
  std::optional<StaticCredentials> credentials;
  std::optional<std::string> proxy;
  S3RequestOptions s3_request;
  GoogleOptions google;
  AzureOptions azure;
  std::optional<Encryption> encryption;
  auth::Duration request_timeout = auth::Duration::of_seconds(120);
  auth::Duration connect_timeout = auth::Duration::of_seconds(10);
  aws::SessionRef session;
  std::uint64_t multipart_part_size = 16777216;
  std::uint64_t multipart_threshold = 67108864;
  std::uint32_t max_attempts = 3;
  std::uint16_t list_page_size = 1000;
  bool anonymous = false;
  bool read_environment = true;
  bool allow_bucket_creation = true;
  bool allow_bucket_deletion = true;
  std::uint8_t path_style = 2;  ///< 0 virtual-hosted, 1 path-style, 2 automatic
  /// Whether `endpoint` came from a location or a plan: credentials go only
  /// to trusted endpoints.
  bool endpoint_untrusted = false;

  /// The defaults, with a new default session; reads no variable.
  static StoreOptions defaults();
  /// Trimmed; a blank text clears the proxy.
  StoreOptions with_proxy(std::string_view text) &&;
  /// Applies one property (normalised name, name as written, trimmed value).
  static Result<StoreOptions> set_property(StoreOptions options, std::string_view key, std::string_view name,
                                           std::string_view value, StoreProperties& record, Trust trust);
  /// The default options changed by the pairs in order and finished.
  static Result<StoreOptions> from_properties(const std::vector<Property>& pairs, Trust trust);
  /// Turns the waiting settings into options: region, endpoint, static
  /// credentials, session settings, Azure identity, encryption, sub-records.
  static Result<StoreOptions> finish_properties(StoreOptions options, StoreProperties record);
  /// The options the environment gives under the explicit options' prefixes.
  static Result<StoreOptions> environment_options(const StoreOptions& explicit_options,
                                                  const std::vector<Property>& variables);
  static Result<StoreOptions> environment_options(const StoreOptions& explicit_options);
  /// The explicit options completed by the environment's: see the rules of each field.
  static StoreOptions merge_environment(StoreOptions explicit_options, StoreOptions environment);
  /// A diagnostic rendering; every key, secret, token and connection string prints as "***".
  std::string debug() const;
};

}  // namespace tessmar::s3
