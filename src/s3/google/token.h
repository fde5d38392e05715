// Google bearer tokens: credentials documents (service accounts, authorized
// users, impersonated service accounts) and the metadata server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/lease.h"
#include "error/error.h"

namespace tessmar {
class Scalar;
}
namespace tessmar::s3::http {
class Agent;
}

namespace tessmar::s3::google {

inline constexpr std::string_view kDefaultTokenUri = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kFullControlScope = "https://www.googleapis.com/auth/devstorage.full_control";
inline constexpr std::string_view kIamCredentialsEndpoint = "https://iamcredentials.googleapis.com";
/// The metadata server (link-local; tests name their own host).
inline constexpr std::string_view kDefaultMetadataHost = "169.254.169.254";

struct GoogleCredentials;

struct ServiceAccount {
  std::optional<std::string> private_key_id;
  std::string client_email;
  std::string private_key;  ///< the DER bytes inside the PEM text
  std::string token_uri;
};
struct AuthorizedUser {
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
  std::string token_uri;
};
struct ImpersonatedServiceAccount {
  std::shared_ptr<const GoogleCredentials> source;
  std::string impersonation_url;
  std::vector<std::string> delegates;
};

struct GoogleCredentials {
  std::variant<ServiceAccount, AuthorizedUser, ImpersonatedServiceAccount> kind;
};

/// The credentials of a decoded document; invalid input naming the member
/// or type that is missing or unknown. No message holds a secret.
Result<GoogleCredentials> parse_credentials(const Scalar& document);
/// The DER bytes of a PEM-wrapped key (marker lines and white space dropped).
Result<std::string> pem_private_key(std::string_view pem);
/// The whole file as UTF-8 text; "could not read the Google credentials file <path>: <cause>".
Result<std::string> read_credentials_file(const std::string& path);
/// The application-default document's text: `GOOGLE_APPLICATION_CREDENTIALS`
/// (an unreadable file fails), else the well-known file under
/// `CLOUDSDK_CONFIG` or the user's gcloud folder; none when there is none.
Result<std::optional<std::string>> application_default_credentials();

/// The signed RS256 JWT assertion of a service account.
Result<std::string> jwt_assertion(const ServiceAccount& account, std::string_view scope, auth::Instant now);

/// Where a client's Google tokens come from.
struct GoogleTokenSource {
  struct Document {
    std::shared_ptr<const GoogleCredentials> credentials;
    std::string scope;
  };
  struct MetadataServer {
    std::string host;
  };
  std::variant<Document, MetadataServer> kind;
};

/// The credentials wrapped in impersonation of a target: an https URL as the
/// token URL, else a service account's name under the IAM credentials service.
GoogleCredentials impersonate(GoogleCredentials source, std::string_view target);

/// One token of a source (the lease's source call).
Result<auth::BearerToken> fetch_token(const GoogleTokenSource& source, const http::Agent& agent, auth::Instant now);
/// One token of document credentials.
Result<auth::BearerToken> document_token(const GoogleCredentials& credentials, const http::Agent& agent,
                                         std::string_view scope, auth::Instant now);

}  // namespace tessmar::s3::google
