#include "s3/azure.h"

#include "ascii/ascii_case.h"
#include "codec/base64.h"
#include "unicode/unicode.h"

namespace tessmar::s3::azure {

AzureOptions parse_connection_string(AzureOptions options, std::string_view text, bool untrusted) {
  std::optional<std::string> blob_endpoint;
  std::optional<std::string> suffix;
  std::optional<std::string> protocol;
  bool emulator = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = ascii::lower(unicode::trim_white_space(piece.substr(0, eq)));
    const std::string_view value = unicode::trim_white_space(piece.substr(eq + 1));
    if (key.empty() || value.empty()) continue;
    if (key == "accountname") {
      options.account = std::string(value);
    } else if (key == "accountkey") {
      options.access_key = std::string(value);
    } else if (key == "blobendpoint") {
      std::string_view endpoint = value;
      while (!endpoint.empty() && endpoint.back() == '/') endpoint.remove_suffix(1);
      // Slashes alone name no endpoint.
      if (!endpoint.empty()) blob_endpoint = std::string(endpoint);
    } else if (key == "endpointsuffix") {
      suffix = std::string(value);
    } else if (key == "defaultendpointsprotocol") {
      protocol = ascii::lower(value);
    } else if (key == "sharedaccesssignature") {
      std::string_view sas = value;
      while (!sas.empty() && sas.front() == '?') sas.remove_prefix(1);
      options.sas_token = std::string(sas);
    } else if (key == "usedevelopmentstorage") {
      const std::string flag = ascii::lower(value);
      emulator = flag == "1" || flag == "true";
    }
  }
  options.blob_endpoint_untrusted = false;
  if (emulator) {
    options.account = std::string(kEmulatorAccount);
    options.access_key = std::string(kEmulatorAccountKey);
    options.blob_endpoint = std::string(kEmulatorBlobEndpoint);
  } else if (blob_endpoint) {
    options.blob_endpoint = std::move(blob_endpoint);
    options.blob_endpoint_untrusted = untrusted;
  } else if (options.account) {
    options.blob_endpoint = protocol.value_or("https") + "://" + *options.account + ".blob." +
                            suffix.value_or(std::string(kPublicEndpointSuffix));
  } else {
    options.blob_endpoint.reset();
  }
  return options;
}

std::shared_ptr<auth::Lease<auth::BearerToken>> AzureCredential::new_lease() {
  return std::make_shared<auth::Lease<auth::BearerToken>>(auth::kAzureLeaseTiming);
}

AzureCredential AzureCredential::bearer_token(std::string token) {
  AzureCredential credential;
  credential.kind = BearerToken;
  credential.token = std::move(token);
  credential.lease = new_lease();
  return credential;
}

AzureCredential AzureCredential::client_secret_credential(std::string token_url, std::string client_id,
                                                          std::string client_secret) {
  AzureCredential credential;
  credential.kind = ClientSecret;
  credential.token_url = std::move(token_url);
  credential.client_id = std::move(client_id);
  credential.client_secret = std::move(client_secret);
  credential.lease = new_lease();
  return credential;
}

AzureCredential AzureCredential::federated_token(std::string token_url, std::string client_id, std::string file) {
  AzureCredential credential;
  credential.kind = FederatedToken;
  credential.token_url = std::move(token_url);
  credential.client_id = std::move(client_id);
  credential.federated_token_file = std::move(file);
  credential.lease = new_lease();
  return credential;
}

AzureCredential AzureCredential::managed_identity(std::optional<std::string> client_id) {
  AzureCredential credential;
  credential.kind = ManagedIdentity;
  credential.client_id = std::move(client_id);
  credential.lease = new_lease();
  return credential;
}

std::string AzureCredential::debug() const {
  switch (kind) {
    case None: return "AzureCredential::None";
    case BearerToken: return "AzureCredential::BearerToken { token: *** }";
    case ClientSecret:
      return "AzureCredential::ClientSecret { token_url: " + quoted_form(token_url) +
             ", client_id: " + quoted_form(client_id.value_or("")) + ", client_secret: *** }";
    case FederatedToken:
      return "AzureCredential::FederatedToken { token_url: " + quoted_form(token_url) +
             ", client_id: " + quoted_form(client_id.value_or("")) +
             ", federated_token_file: " + quoted_form(federated_token_file) + " }";
    case ManagedIdentity:
      return "AzureCredential::ManagedIdentity { client_id: " +
             (client_id ? quoted_form(*client_id) : std::string("none")) + " }";
    case SharedKey: return "AzureCredential::SharedKey { account: " + quoted_form(account) + ", key: *** }";
    case Sas: return "AzureCredential::Sas { token: *** }";
  }
  return "AzureCredential::None";
}

std::string token_url(const AzureOptions& options, std::string_view tenant_id) {
  std::string url = options.authority_host.value_or(std::string(kPublicAuthorityHost));
  url += '/';
  url += tenant_id;
  url += "/oauth2/v2.0/token";
  return url;
}

Result<AzureCredential> select_credential(const AzureOptions& options, const std::optional<std::string>& account,
                                          const std::optional<StaticCredentials>& credentials, bool anonymous) {
  if (anonymous) return AzureCredential{};
  if (options.bearer_token) return AzureCredential::bearer_token(*options.bearer_token);
  if (options.sas_token) {
    AzureCredential credential;
    credential.kind = AzureCredential::Sas;
    credential.token = *options.sas_token;
    return credential;
  }
  if (account) {
    std::optional<std::string> key_text = options.access_key;
    if (!key_text && credentials && ascii::equal_ignore_case(credentials->access_key_id, *account)) {
      key_text = credentials->secret_access_key;
    }
    if (key_text) {
      std::optional<std::string> key = codec::base64_decode(unicode::trim_white_space(*key_text));
      if (!key) {
        return Error(err::Io{IoError::with_message(
            IoKind::InvalidInput, "expected a base64 Azure account key: the text is not padded standard base64")});
      }
      AzureCredential credential;
      credential.kind = AzureCredential::SharedKey;
      credential.account = *account;
      credential.key = std::move(*key);
      return credential;
    }
  }
  if (options.tenant_id && options.client_id && options.client_secret) {
    return AzureCredential::client_secret_credential(token_url(options, *options.tenant_id), *options.client_id,
                                                     *options.client_secret);
  }
  if (options.tenant_id && options.client_id && options.federated_token_file) {
    return AzureCredential::federated_token(token_url(options, *options.tenant_id), *options.client_id,
                                            *options.federated_token_file);
  }
  if (options.use_managed_identity) return AzureCredential::managed_identity(options.client_id);
  return AzureCredential{};
}

}  // namespace tessmar::s3::azure
