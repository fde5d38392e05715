// The object-store client's request core: request records, one send loop
// with bounded jittered retries under a client-wide quota, a one-time region
// switch and credential refresh, and the error of an unsuccessful answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/instant.h"
#include "error/error.h"
#include "s3/http.h"
#include "s3/options.h"

namespace tessmar {
class Scalar;
class SmallString;
}  // namespace tessmar

namespace tessmar::iobase {
class ByteReader;
class ReadTarget;
}  // namespace tessmar::iobase

namespace tessmar::s3 {

class SigningContext;
struct RangeBody;
struct ObjectMeta;
struct ListPage;
class ObjectReader;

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
  /// Sent only while the object is one version: a refusal (412) says another
  /// writer stored it since.
  bool names_version = false;
  /// Sent only while no object is there: an object there refuses it.
  bool names_absence = false;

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

/// The settings of a client's object operations, from its `StoreOptions`.
struct ObjectSettings {
  Provider provider{Provider::AmazonS3};
  std::uint64_t multipart_part_size = 16777216;
  std::uint64_t multipart_threshold = 67108864;
  std::uint16_t list_page_size = 1000;
  bool allow_bucket_creation = true;
  bool allow_bucket_deletion = true;
  std::optional<std::string> s3_storage_class;
  std::uint8_t checksum_algorithm = 2;  ///< 0 CRC32, 1 SHA256, 2 none
  bool requester_pays = false;
  std::optional<std::string> google_storage_class;
  std::optional<std::string> google_project;
  std::uint8_t blob_type = 0;
  std::optional<std::string> access_tier;
  std::string api_version = "2025-05-05";
  std::optional<Encryption> encryption;
  /// The endpoint's scheme, host and port: a resumable-upload address must name the same.
  std::string endpoint_scheme = "https";
  std::string endpoint_host;
  std::optional<std::uint16_t> endpoint_port;
  /// Azure: the account, and whether it goes into request paths.
  std::optional<std::string> account;
  bool account_in_path = false;
  /// The authorisation headers of one Azure batch sub-request (method, path,
  /// headers, time); an empty list where the credential signs no sub-request.
  std::function<Result<http::HeaderList>(std::string_view, std::string_view, const http::HeaderList&, auth::Instant)>
      sub_authorize;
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
  /// What the object operations read: sizes, limits, upload settings.
  ObjectSettings objects;
};

/// The text naming a request's location in messages: the scheme the client's
/// location was written with, "://", the bucket, "/" and the key. No masking.
std::string store_location_text(std::string_view scheme, const StoreRequest& request);

/// The tokens a client may spend on retries at most, and each retry's cost.
inline constexpr std::int64_t kRetryQuota = 500;
inline constexpr std::int64_t kRetryCost = 5;

/// The stored object a write may replace: `version` names it (its entity
/// tag, or Google's generation); none means no object may be there yet.
struct WriteCondition {
  std::optional<std::string> version;
};

/// What an upload stored: its entity tag and, on Google Cloud Storage, its
/// generation, when the answer states them.
struct StoredObject {
  std::optional<std::string> etag;
  std::optional<std::string> generation;
};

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
  /// Sleeps the nanoseconds, resuming after signals.
  static void sleep_for(std::uint64_t nanos);

  const ObjectSettings& settings() const { return core_.objects; }
  std::uint32_t max_attempts() const { return core_.max_attempts; }
  StaticText label() const { return core_.label; }
  std::string_view scheme() const { return core_.scheme; }
  /// "scheme://bucket/key", or "scheme://bucket/" for an empty key.
  std::string object_location(std::string_view bucket, std::string_view key) const;
  /// The custom metadata a Google Cloud Storage answer's headers carry: each
  /// header whose name starts with exactly "x-goog-meta-" (letter case as
  /// received), in order, as its name after the prefix and its value text.
  static std::vector<std::pair<SmallString, Scalar>> custom_metadata(const http::HeaderList& headers);
  /// The `Remote` error of a successful answer that could not be read:
  /// status 200, code "MalformedResponse".
  Error malformed(const StoreRequest& request, std::string message) const;

  // --- reads and metadata ---------------------------------------------------
  // A `version` given (an entity tag, or Google's generation) sends a read
  // only while the object is that version: another one answers the error
  // of an object changed meanwhile.
  StoreRequest get_request(std::string_view bucket, std::string_view key, std::string_view version = {}) const;
  /// The request sent only while the stored object is the one `condition` names.
  StoreRequest with_condition(StoreRequest request, const WriteCondition& condition) const;
  /// While a record commit runs, every read of its object through this
  /// client (a handle bound again at its location too) and its metadata name
  /// the version the commit reads, so no read answers another writer's
  /// version; where the commit found no object they answer none, unsent. The latest `owner` to pin the object
  /// holds it; `unpin_version` by another owner leaves it.
  void pin_version(std::string_view bucket, std::string_view key, std::optional<std::string> version,
                   const void* owner);
  void unpin_version(std::string_view bucket, std::string_view key, const void* owner);
  /// The pinned condition of the object, if any.
  std::optional<WriteCondition> pinned_version(std::string_view bucket, std::string_view key) const;
  bool pinned_absent(std::string_view bucket, std::string_view key) const {
    const std::optional<WriteCondition> pinned = pinned_version(bucket, key);
    return pinned && !pinned->version;
  }
  /// None when the object does not exist.
  Result<std::optional<RangeBody>> get_range(std::string_view bucket, std::string_view key, std::uint64_t offset,
                                             std::uint64_t length, std::string_view version = {});
  /// The last `length` bytes (at least 1) by one suffix range, the body
  /// starting `skip` bytes before them; none when the object does not exist.
  Result<std::optional<RangeBody>> get_suffix(std::string_view bucket, std::string_view key, std::uint64_t length,
                                              std::string_view version = {});
  /// A reader at the offset; empty for a missing object or a range past its end.
  Result<std::unique_ptr<iobase::ByteReader>> open_read(std::string_view bucket, std::string_view key,
                                                        std::uint64_t offset, std::optional<std::uint64_t> end);
  /// The whole object; empty when it does not exist.
  /// `read_as` (when given) gets the condition an upload of what was read
  /// over it names: the version answered, or none for a missing object;
  /// left empty where the answer names no version.
  Result<std::string> get_object(std::string_view bucket, std::string_view key, std::string_view version = {},
                                 std::optional<WriteCondition>* read_as = nullptr);
  /// The whole object streamed by one request into the caller's storage;
  /// empty when it does not exist.
  Status get_object_into(std::string_view bucket, std::string_view key, iobase::ReadTarget& out,
                         std::string_view version = {}, std::optional<WriteCondition>* read_as = nullptr);
  /// Names a pinned version unless `follow_pins` is false.
  Result<std::optional<ObjectMeta>> head_object(std::string_view bucket, std::string_view key,
                                                bool follow_pins = true);
  /// Deletes one object; one that is not there is no error.
  Status delete_object(std::string_view bucket, std::string_view key);
  /// Fills the buffer from the offset: the count and the object length when known.
  Result<std::pair<std::size_t, std::optional<std::uint64_t>>> read_range_into(std::string_view bucket,
                                                                               std::string_view key,
                                                                               std::uint64_t offset,
                                                                               std::span<char> buffer,
                                                                               std::string_view version = {});

  // --- uploads ----------------------------------------------------------------
  // With a condition the upload stores only over the object it names (or
  // where none is, for a condition naming none): a stored object of another
  // version refuses it before anything is replaced, as the error of an
  // object changed meanwhile, or of one created meanwhile.
  Result<StoredObject> put_object(std::string_view bucket, std::string_view key, std::string_view bytes,
                                  std::string_view content_type, const WriteCondition* condition = nullptr);
  Result<StoredObject> upload_multipart(std::string_view bucket, std::string_view key, iobase::ByteReader& reader,
                                        std::uint64_t total, std::string_view content_type,
                                        const WriteCondition* condition = nullptr);
  Status abort_multipart(std::string_view bucket, std::string_view key, std::string_view upload_id);
  Result<std::string> gcs_object_resource(std::string_view key, std::string_view content_type) const;
  /// The part size this provider accepts for the configured one.
  std::uint64_t part_size() const;

  // --- listings, deletions, buckets ----------------------------------------
  /// One page; never follows its token.
  Result<ListPage> list_objects(std::string_view bucket, std::string_view prefix,
                                std::optional<std::string_view> delimiter, std::optional<std::string_view> continuation,
                                std::uint16_t page_size);
  /// At most the provider's batch limit of keys, at least one.
  Status delete_objects(std::string_view bucket, const std::vector<std::string>& keys);
  /// Creates the bucket of a folder at its root; nothing for a folder below it.
  Status create_bucket(std::string_view bucket, std::string_view prefix);
  /// Deletes an empty bucket (or container).
  Status delete_bucket(std::string_view bucket);
  /// The keys one batched delete carries at most: 1000, 100 or 256.
  std::size_t delete_batch_limit() const;

 private:
  Result<StoreAnswer> run(const StoreRequest& request, std::unique_ptr<http::StreamingBody>* live);
  Status delete_objects_s3(std::string_view bucket, const std::vector<std::string>& keys);
  Result<StoredObject> upload_s3_parts(std::string_view bucket, std::string_view key,
                                                     iobase::ByteReader& reader, std::uint64_t total,
                                                     std::string_view content_type,
      const WriteCondition* condition);
  Result<StoredObject> upload_azure_blocks(std::string_view bucket, std::string_view key,
                                                         iobase::ByteReader& reader, std::uint64_t total,
                                                         std::string_view content_type,
      const WriteCondition* condition);
  Result<StoredObject> upload_google_resumable(std::string_view bucket, std::string_view key,
                                                             iobase::ByteReader& reader, std::uint64_t total,
                                                             std::string_view content_type,
      const WriteCondition* condition);
  StoreRequest with_customer_key(StoreRequest request) const;
  StoreRequest with_encryption(StoreRequest request) const;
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
  // The pinned conditions, by bucket and key, with their owners.
  mutable std::mutex pins_lock_;
  std::map<std::pair<std::string, std::string>, std::pair<const void*, WriteCondition>, std::less<>> pins_;
  std::atomic<std::size_t> pin_count_{0};
};

/// Whether an AWS answer rejects the request's token (400 or 403 with
/// ExpiredToken, InvalidToken, TokenRefreshRequired, ExpiredTokenException).
bool aws_token_rejected(const StoreAnswer& answer);

/// A unique seed per client of this process and per process.
std::uint64_t client_seed();

}  // namespace tessmar::s3
