// The object-store client's request core: request records, one send loop
// with bounded jittered retries under a client-wide quota, a one-time region
// switch and credential refresh, and the error of an unsuccessful answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/instant.h"
#include "error/error.h"
#include "s3/http.h"

namespace tessmar::s3 {

class SigningContext;

/// One request as an operation describes it, before preparation.
struct StoreRequest {
  std::string bucket;
  std::string key;
  http::HeaderList query;    ///< raw pairs, in the order added
  http::HeaderList headers;  ///< in the order added, names as written
  std::optional<std::string> path_override;
  /// A complete URL used instead of the endpoint (a resumable-upload address).
  std::optional<std::string> absolute_url;
  StaticText method;
  StaticText operation;
  std::string_view body;

  static StoreRequest create(StaticText method, StaticText operation, std::string_view bucket,
                             std::string_view key) {
    StoreRequest r{std::string(bucket), std::string(key), {}, {}, std::nullopt, std::nullopt, method, operation, {}};
    return r;
  }
  /// Appends a pair after the existing ones; never replaces.
  StoreRequest& query_pair(std::string_view name, std::string value) {
    query.emplace_back(std::string(name), std::move(value));
    return *this;
  }
  StoreRequest& header(std::string_view name, std::string value) {
    headers.emplace_back(std::string(name), std::move(value));
    return *this;
  }
};

/// An answer of any status, its body read whole.
using StoreAnswer = http::HttpAnswer;

/// A streamed send's outcome: below 300 the live body, else the answer with
/// at most 32 MiB of its body read.
struct StreamingStoreAnswer {
  StoreAnswer answer;
  std::unique_ptr<http::StreamingBody> live;
};

/// One attempt as it goes out: the URL and every header, authorisation included.
struct PreparedRequest {
  std::string url;
  http::HeaderList headers;
};

/// Requests sent, retries included: every request, then HEAD, GET, PUT, POST, DELETE.
struct RequestCounters {
  std::array<std::atomic<std::uint64_t>, 6> counts{};
  void count(std::string_view method);
};

/// What a client is built from: the provider's label and how one attempt is
/// prepared. `prepare` sees the current region; `refresh_needed` reports
/// (and acts on) an answer that asks for fresh credentials.
struct ClientCore {
  StaticText label;   ///< "s3", "gs" or "az"
  std::string scheme = "s3";  ///< the scheme the location was written with ("s3a", "gcs", "abfss")
  std::shared_ptr<http::Agent> agent;
  std::uint32_t max_attempts = 3;
  std::string region = "us-east-1";
  std::function<Result<PreparedRequest>(const StoreRequest&, std::string_view region, auth::Instant now)> prepare;
  std::function<Result<bool>(const StoreAnswer&)> refresh_needed;
  /// What every request of the client carries (requester pays, the Google
  /// project and ACL settings, the Azure API version), added by `apply_common`.
  http::HeaderList common_headers;
  http::HeaderList common_query;
  /// User metadata of uploads, as header names `metadata_header_name` gives.
  http::HeaderList metadata_headers;
  /// Whether answers carry JSON error documents (Google) rather than XML.
  bool json_errors = false;
  std::uint64_t seed = 0;
};

/// The text naming a request's location in messages: the scheme the client's
/// location was written with, "://", the bucket, "/" and the key. No masking.
std::string store_location_text(std::string_view scheme, const StoreRequest& request);

/// The tokens a client may spend on retries at most, and each retry's cost.
inline constexpr std::int64_t kRetryQuota = 500;
inline constexpr std::int64_t kRetryCost = 5;

class StoreClient {
 public:
  explicit StoreClient(ClientCore core);
  StoreClient(const StoreClient&) = delete;
  StoreClient& operator=(const StoreClient&) = delete;

  /// The request with the settings every request of the client carries.
  StoreRequest apply_common(StoreRequest request) const;
  /// The request with the user metadata headers it does not carry yet (names
  /// compared without ASCII case).
  StoreRequest with_metadata(StoreRequest request) const;

  /// Sends with retries; every status is an answer, only a request that
  /// never got one (or could not be prepared) is an error.
  Result<StoreAnswer> send(const StoreRequest& request);
  /// The same loop without a body; a success keeps its body live and unread.
  Result<StreamingStoreAnswer> send_streaming(const StoreRequest& request);
  /// The core error of an unsuccessful answer.
  Error error_for_answer(const StoreRequest& request, const StoreAnswer& answer) const;

  std::string current_region() const;
  /// Replaces the region and drops the cached signing state.
  void switch_region(std::string region);

  std::int64_t retry_quota() const { return quota_.load(); }
  std::uint64_t retries() const { return retries_.load(); }
  const RequestCounters& counters() const { return counters_; }
  /// "scheme://bucket/key" of a request, as messages name it.
  std::string location_text(const StoreRequest& request) const { return store_location_text(core_.scheme, request); }

  /// The nanoseconds slept before the attempt after attempt `n` failed.
  std::uint64_t backoff_nanos(std::uint32_t n);

 private:
  Result<StoreAnswer> run(const StoreRequest& request, std::unique_ptr<http::StreamingBody>* live);
  http::HttpResult exchange(http::HttpRequest outgoing, std::unique_ptr<http::StreamingBody>* live);
  bool pay_retry();
  void refund(std::uint32_t attempt);

  ClientCore core_;
  mutable std::shared_mutex region_mutex_;
  std::string region_;
  std::atomic<std::int64_t> quota_{kRetryQuota};
  std::atomic<std::uint64_t> jitter_;
  std::atomic<std::uint64_t> retries_{0};
  RequestCounters counters_;
};

/// Whether an AWS answer rejects the request's token (400 or 403 with
/// ExpiredToken, InvalidToken, TokenRefreshRequired, ExpiredTokenException).
bool aws_token_rejected(const StoreAnswer& answer);

/// A unique seed per client of this process and per process.
std::uint64_t client_seed();

}  // namespace tessmar::s3
