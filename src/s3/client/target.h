// One attempt's URL and authorisation: the endpoint a client settled, the
// target of a request on it, and the credentials each provider signs with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "auth/instant.h"
#include "auth/lease.h"
#include "aws/session.h"
#include "error/error.h"
#include "s3/client/client.h"

namespace tessmar::s3 {

/// Where a client's requests go.
struct StoreEndpoint {
  std::string scheme = "https";
  std::string host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> account;  ///< Azure storage account
  bool path_style = true;
  bool account_in_path = false;
  /// The path an endpoint text named after its authority; empty for none.
  std::string path;
  friend bool operator==(const StoreEndpoint&, const StoreEndpoint&) = default;
};

/// Scheme, host and port of an endpoint text; refusals are input-output
/// errors of kind invalid input naming the text.
Result<StoreEndpoint> parse_endpoint(std::string_view text);

/// Whether S3 addresses buckets in the path: on AWS hosts only when the
/// bucket has a dot (virtual hosts cannot carry it under TLS), elsewhere always.
bool default_s3_path_style(std::string_view host, std::string_view bucket);

/// Azure: whether the account goes into the path, the host not carrying it.
bool account_in_path(std::string_view host, std::string_view account);

/// Static AWS keys, signed with SigV4 for the client's current region.
struct AwsKeys {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};
/// An Azure account and its decoded key.
struct AzureSharedKey {
  std::string account;
  std::string key;
};
struct BearerToken {
  std::string token;
};
/// An Azure shared access signature, appended to every query as stored.
struct SasToken {
  std::string text;
};
struct Anonymous {};
/// The credential set of an AWS session's lease, asked for at every attempt;
/// a session that finds none sends unsigned.
struct AwsSessionKeys {
  aws::SessionRef session;
};
/// A credential whose source obtains it at the first request; until the
/// credential sources exist that request fails naming the source.
struct PendingSource {
  std::string name;
};
/// A bearer token a source obtains, kept in a lease shared by the client's
/// requests; the source runs on the requesting thread when the lease renews.
struct LeasedToken {
  std::shared_ptr<auth::Lease<auth::BearerToken>> lease;
  std::function<Result<auth::BearerToken>(auth::Instant now)> fetch;
};

using StoreCredential = std::variant<Anonymous, AwsKeys, AwsSessionKeys, AzureSharedKey, BearerToken, SasToken,
                                     PendingSource, LeasedToken>;

/// Payload signing: 0 never, 1 always, 2 unset (only on plain-HTTP endpoints).
using PayloadSigning = std::uint8_t;

/// Prepares attempts on one endpoint with one credential; keeps the SigV4
/// signing context while credentials and region stay the same.
class TargetPreparer {
 public:
  TargetPreparer(StoreEndpoint endpoint, StoreCredential credential, PayloadSigning payload_signing = 2);

  Result<PreparedRequest> prepare(const StoreRequest& request, std::string_view region, auth::Instant now);

  const StoreEndpoint& endpoint() const { return endpoint_; }
  PayloadSigning payload_signing() const { return payload_signing_; }
  const StoreCredential& credential() const { return credential_; }
  /// Whether an answer rejects the token of an AWS session's credentials; the
  /// lease is emptied then, so the next attempt signs with fresh ones.
  bool refresh_on_rejection(const StoreAnswer& answer);
  /// The authorisation of one part of an Azure batch: Shared Key or bearer;
  /// nothing for a credential that signs no part.
  Result<http::HeaderList> authorize_part(std::string_view method, std::string_view path,
                                          const http::HeaderList& headers, auth::Instant now) const;

 private:
  Result<http::HeaderList> authorize(const StoreRequest& request, std::string_view host, std::string_view path,
                                     std::string_view region, auth::Instant now);

  StoreEndpoint endpoint_;
  StoreCredential credential_;
  PayloadSigning payload_signing_;
  std::mutex signing_mutex_;
  std::shared_ptr<const SigningContext> signing_;
  std::optional<aws::AwsCredentialSet> signing_key_;  ///< what `signing_` was built from
};

/// The string an Azure shared-key signature covers.
std::string shared_key_string_to_sign(std::string_view account, std::string_view method, std::string_view path,
                                      const http::HeaderList& query, const http::HeaderList& headers,
                                      std::string_view date);
/// "x-ms-date" and the "SharedKey" authorisation of a request.
http::HeaderList shared_key_headers(const AzureSharedKey& key, std::string_view method, std::string_view path,
                                    const http::HeaderList& query, const http::HeaderList& headers,
                                    auth::Instant now);
/// An HTTP date in UTC: "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(auth::Instant now);

}  // namespace tessmar::s3
