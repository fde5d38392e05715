// Azure storage connection strings and the credential an Azure client
// authenticates with, chosen from the options.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/lease.h"
#include "error/error.h"
#include "s3/options.h"

namespace tessmar::s3::azure {

/// The public identity platform authority used when no authority host is set.
inline constexpr std::string_view kPublicAuthorityHost = "https://login.microsoftonline.com";
/// The public storage domain after "<account>.blob.".
inline constexpr std::string_view kPublicEndpointSuffix = "core.windows.net";
/// The storage emulator's account, blob endpoint and published development
/// key; used only for "UseDevelopmentStorage=true", never as a fallback.
inline constexpr std::string_view kEmulatorAccount = "devstoreaccount1";
inline constexpr std::string_view kEmulatorBlobEndpoint = "http://127.0.0.1:10000/devstoreaccount1";
inline constexpr std::string_view kEmulatorAccountKey =
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==";

/// The options with the fields a connection string names replaced; never
/// fails. `untrusted`: the string came from a location or a plan, so a
/// blob endpoint it names is marked untrusted.
AzureOptions parse_connection_string(AzureOptions options, std::string_view text, bool untrusted = false);

/// What an Azure client authenticates with.
struct AzureCredential {
  enum Kind : std::uint8_t { None, BearerToken, ClientSecret, FederatedToken, ManagedIdentity, SharedKey, Sas };
  Kind kind = None;
  std::string token;            ///< BearerToken: the fixed token; Sas: the signature
  std::string token_url;        ///< ClientSecret, FederatedToken
  std::optional<std::string> client_id;
  std::string client_secret;    ///< ClientSecret
  std::string federated_token_file;
  std::string account;          ///< SharedKey
  std::string key;              ///< SharedKey: the decoded key bytes
  /// Kinds that obtain tokens hold a lease, shared by copies of the credential.
  std::shared_ptr<auth::Lease<auth::BearerToken>> lease;

  static AzureCredential bearer_token(std::string token);
  static AzureCredential client_secret_credential(std::string token_url, std::string client_id,
                                                  std::string client_secret);
  static AzureCredential federated_token(std::string token_url, std::string client_id, std::string file);
  static AzureCredential managed_identity(std::optional<std::string> client_id);
  /// "Azure bearer token" leases: renewal 300 s before expiry, retries after 30 s.
  static std::shared_ptr<auth::Lease<auth::BearerToken>> new_lease();
  /// A diagnostic rendering; tokens, secrets and keys print as "***".
  std::string debug() const;
};

/// The token address of a tenant: the authority host (else the public one),
/// "/", the tenant and "/oauth2/v2.0/token".
std::string token_url(const AzureOptions& options, std::string_view tenant_id);

/// The credential the options choose, first match winning: anonymous, a
/// bearer token, a signature, the shared key, a client secret, a federated
/// token, a managed identity, none. A key that is not base64 is refused.
Result<AzureCredential> select_credential(const AzureOptions& options, const std::optional<std::string>& account,
                                          const std::optional<StaticCredentials>& credentials, bool anonymous);

}  // namespace tessmar::s3::azure
