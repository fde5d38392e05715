// AWS Signature Version 4 ("AWS4-HMAC-SHA256"): the headers that authorise
// one request, with the derived signing key kept per credential set and UTC day.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/instant.h"

namespace tessmar::s3 {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// One AWS credential set bound to a region and a signing service ("s3",
/// "sts"). Immutable apart from its key cache; shared between requests.
class SigningContext {
 public:
  SigningContext(std::string access_key_id, std::string secret_access_key, std::string region,
                 std::optional<std::string> session_token, std::string_view service)
      : access_key_id_(std::move(access_key_id)),
        secret_access_key_(std::move(secret_access_key)),
        region_(std::move(region)),
        session_token_(std::move(session_token)),
        service_(service) {}
  SigningContext(const SigningContext&) = delete;
  SigningContext& operator=(const SigningContext&) = delete;

  const std::string& access_key_id() const { return access_key_id_; }
  const std::string& region() const { return region_; }
  const std::optional<std::string>& session_token() const { return session_token_; }
  std::string_view service() const { return service_; }

  /// The signing key of a date stamp ("YYYYMMDD"), derived once per stamp.
  std::array<unsigned char, 32> signing_key(std::string_view date_stamp) const;
  /// How many keys this context has derived (for tests of the cache).
  unsigned derivations() const;

 private:
  std::string access_key_id_;
  std::string secret_access_key_;
  std::string region_;
  std::optional<std::string> session_token_;
  std::string_view service_;
  mutable std::mutex cache_mutex_;
  mutable std::string cached_stamp_;
  mutable std::array<unsigned char, 32> cached_key_{};
  mutable unsigned derivations_ = 0;
};

/// HMAC-SHA256 of `message` under `key`.
std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message);
/// Lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
/// The query pairs encoded (slash included), sorted by name then value and
/// joined as name=value with "&"; the "=" stays for an empty value.
std::string canonical_query(const HeaderList& query);

/// The hash of an empty payload.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

/// The headers to add: x-amz-date, x-amz-content-sha256, x-amz-security-token
/// (with a session token), authorization. `path` is already encoded; `query`
/// holds the raw pairs; `host` carries ":port" when the endpoint names one.
HeaderList sign_sigv4(const SigningContext& context, std::string_view method, std::string_view host,
                      std::string_view path, const HeaderList& query, const HeaderList& headers,
                      std::string_view payload_hash, auth::Instant time);

}  // namespace tessmar::s3
