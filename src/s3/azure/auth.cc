#include "s3/azure/auth.h"

#include "aws/settings.h"
#include "s3/azure.h"
#include "s3/http.h"
#include "s3/oauth.h"
#include "unicode/unicode.h"

namespace tessmar::s3::azure {

namespace {

constexpr auth::Duration kIdentityTimeout{2, 0};

std::string storage_scope() { return std::string(kStorageResource) + "/.default"; }

Result<auth::BearerToken> token_request(const http::Agent& agent, const std::string& url,
                                        const std::vector<std::pair<std::string, std::string>>& pairs,
                                        auth::Instant now) {
  TM_ASSIGN_OR_RETURN(std::string body,
                      oauth::request_token(agent, "az", url, "application/x-www-form-urlencoded",
                                           oauth::form_body(pairs), {{"accept", "application/json"}}));
  return oauth::read_token_answer(body, now, true);
}

Result<auth::BearerToken> managed_identity(const AzureCredential& credential, const http::Agent& agent,
                                           auth::Instant now, std::string_view imds_endpoint) {
  const auto endpoint = aws::env_lookup(std::nullopt, "IDENTITY_ENDPOINT");
  const auto header = aws::env_lookup(std::nullopt, "IDENTITY_HEADER");
  const bool hosted = endpoint && header;
  const std::string url = hosted ? *endpoint : std::string(imds_endpoint);
  std::vector<std::pair<std::string, std::string>> query = {{"api-version", hosted ? "2019-08-01" : "2018-02-01"},
                                                            {"resource", std::string(kStorageResource)}};
  if (credential.client_id) query.emplace_back("client_id", *credential.client_id);
  http::HttpRequest request;
  request.method = "GET";
  request.url = url + (url.find('?') == std::string::npos ? "?" : "&") + oauth::form_body(query);
  request.timeout = kIdentityTimeout;
  request.headers.emplace_back("metadata", "true");
  if (hosted) request.headers.emplace_back("x-identity-header", *header);
  auto sent = agent.send(request);
  if (!sent.ok()) {
    return oauth::invalid_input("the Azure identity endpoint at " + url + " answered no token: " + sent.error().text);
  }
  if (sent->body.size() > oauth::kMaxAnswerBytes || !unicode::is_valid_utf8(sent->body)) {
    return oauth::invalid_input("could not read the identity answer: it is longer than " +
                                std::to_string(oauth::kMaxAnswerBytes) + " bytes or not UTF-8");
  }
  return oauth::read_token_answer(sent->body, now, true);
}

}  // namespace

Result<auth::BearerToken> fetch_token(const AzureCredential& credential, const http::Agent& agent, auth::Instant now,
                                      std::string_view imds_endpoint) {
  switch (credential.kind) {
    case AzureCredential::ClientSecret:
      return token_request(agent, credential.token_url,
                           {{"client_id", credential.client_id.value_or("")},
                            {"client_secret", credential.client_secret},
                            {"scope", storage_scope()},
                            {"grant_type", "client_credentials"}},
                           now);
    case AzureCredential::FederatedToken: {
      auto text = aws::read_settings_file(credential.federated_token_file);
      if (text.ok() && !unicode::is_valid_utf8(*text)) text = Error(err::Io{IoError::from_errno(EILSEQ)});
      if (!text.ok()) {
        return oauth::invalid_input("could not read the federated token file " + credential.federated_token_file +
                                    ": " + auth::lease_failure_text(text.error()));
      }
      return token_request(agent, credential.token_url,
                           {{"client_id", credential.client_id.value_or("")},
                            {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
                            {"client_assertion", std::string(unicode::trim_white_space(*text))},
                            {"scope", storage_scope()},
                            {"grant_type", "client_credentials"}},
                           now);
    }
    case AzureCredential::ManagedIdentity: return managed_identity(credential, agent, now, imds_endpoint);
    default: return auth::BearerToken{credential.token, std::nullopt};
  }
}

}  // namespace tessmar::s3::azure
