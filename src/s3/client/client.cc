/*
 * Sends store requests: each attempt is prepared anew through the core's callback, exchanged with
 * the agent, and then either returned, repeated or turned into a transport error. One client may
 * serve several threads, so the region sits behind a shared mutex, and the retry quota, jitter and
 * counters are atomics. Retries after failures draw on the shared quota, and answers that end well
 * pay back into it. An unsuccessful status is still returned as an answer; error_for_answer turns
 * it into an error when the caller asks.
 */
#include "s3/client/client.h"

#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ascii/ascii_case.h"
#include "fs/location.h"
#include "s3/answers.h"
#include "s3/client/objects.h"

namespace tessmar::s3 {

// Slot 0 counts every request, and slots 1 to 5 follow the order of kMethods, so a GET raises
// slots 0 and 2. A method not in the list raises slot 0 alone.
void RequestCounters::count(std::string_view method) {
  counts[0].fetch_add(1, std::memory_order_relaxed);
  static constexpr std::string_view kMethods[] = {"HEAD", "GET", "PUT", "POST", "DELETE"};
  for (std::size_t i = 0; i < 5; ++i)
    if (method == kMethods[i]) counts[i + 1].fetch_add(1, std::memory_order_relaxed);
}

bool aws_token_rejected(const StoreAnswer& answer) {
  // Checks the status first, so bodies of other answers are never parsed.
  if (answer.status != 400 && answer.status != 403) return false;
  const auto document = answers::s3_error_document(answer.body);
  if (!document) return false;
  static constexpr std::string_view kCodes[] = {"ExpiredToken", "InvalidToken", "TokenRefreshRequired",
                                                "ExpiredTokenException"};
  for (std::string_view code : kCodes)
    if (document->code == code) return true;
  return false;
}

// Hashes the process id together with a counter, so clients within one process and clients of
// processes running side by side start their jitter at different points. The bytes are laid out by
// shifting, which gives the same input on any byte order.
std::uint64_t client_seed() {
  static std::atomic<std::uint64_t> counter{0};
  const std::uint64_t taken = counter.fetch_add(1);
  unsigned char bytes[16];
  const auto pid = static_cast<std::uint64_t>(::getpid());
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<unsigned char>(pid >> (8 * i));
    bytes[8 + i] = static_cast<unsigned char>(taken >> (8 * i));
  }
  // XXH3 of 16 bytes mixes both words through a 128-bit multiply and its avalanche.
  return XXH3_64bits(bytes, sizeof bytes);
}

namespace {

// Sleeps on the monotonic clock, resuming after a signal with the time left.
void sleep_nanos(std::uint64_t nanos) {
  // Splits the time into seconds and the rest: 1'500'000'000 becomes 1 s and 500'000'000 ns.
  timespec left{static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
  // clock_nanosleep returns the error number itself and does not set errno. With a relative time
  // it writes what remains into left, so the next round sleeps only the rest.
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

std::uint64_t little_endian_hash(std::uint64_t value) {
  unsigned char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  return XXH3_64bits(bytes, sizeof bytes);
}

std::string default_code(std::uint16_t status) { return Error::status_code_name(status); }

}  // namespace

void StoreClient::sleep_for(std::uint64_t nanos) { sleep_nanos(nanos); }

// The region and the jitter are read from core_, not from the parameter, which has been moved from
// by then. This relies on core_ being declared before them. From here on region_ is the current
// region, and core_.region keeps the initial one.
StoreClient::StoreClient(ClientCore core)
    : core_(std::move(core)), region_(core_.region), jitter_(core_.seed) {
  if (!core_.agent) core_.agent = http::shared_agent();
}

StoreRequest StoreClient::apply_common(StoreRequest request) const {
  // Appends without looking for an equal name, unlike with_metadata, so calling this twice on a
  // request would repeat the headers.
  for (const auto& [name, value] : core_.common_headers) request.header(name, value);
  for (const auto& [name, value] : core_.common_query) request.query_pair(name, value);
  return request;
}

StoreRequest StoreClient::with_metadata(StoreRequest request) const {
  for (const auto& entry : core_.metadata_headers) {
    const std::string& name = entry.first;
    const bool present = std::any_of(request.headers.begin(), request.headers.end(),
                                     [&](const auto& h) { return ascii::equal_ignore_case(h.first, name); });
    if (!present) request.header(name, entry.second);
  }
  return request;
}

// Returns a copy made under the lock, since another thread may switch the region at any moment.
std::string StoreClient::current_region() const {
  std::shared_lock<std::shared_mutex> lock(region_mutex_);
  return region_;
}

void StoreClient::switch_region(std::string region) {
  std::unique_lock<std::shared_mutex> lock(region_mutex_);
  region_ = std::move(region);
}

std::string store_location_text(std::string_view scheme, const StoreRequest& request) {
  std::string out(scheme);
  out.append("://").append(request.bucket).append("/").append(request.key);
  return out;
}

// Picks a random wait between zero and a limit that doubles with each failed attempt: up to 50 ms
// after attempt 1, 200 ms after attempt 3, and 3.2 s from attempt 7 on, where the shift stops at
// 6. Zero is handled apart because n - 1 would wrap around. Each call takes a new jitter value, so
// clients and threads do not retry in step.
std::uint64_t StoreClient::backoff_nanos(std::uint32_t n) {
  const std::uint32_t shift = std::min<std::uint32_t>(n == 0 ? 0 : n - 1, 6);
  const std::uint64_t bound = (50'000'000ull << shift) + 1;
  return little_endian_hash(jitter_.fetch_add(1)) % bound;
}

bool StoreClient::pay_retry() {
  std::int64_t have = quota_.load();
  // A failed exchange loads the current balance into have, so the loop tests it again before the
  // next try and the quota cannot fall below zero. A full quota of 500 pays for 100 retries at 5
  // each.
  while (have >= kRetryCost)
    if (quota_.compare_exchange_weak(have, have - kRetryCost)) return true;
  return false;
}

void StoreClient::refund(std::uint32_t attempt) {
  // A first attempt earns 1 and a later one earns the full retry cost. The sum is capped at the
  // quota, so 498 plus 5 gives 500.
  const std::int64_t amount = attempt > 1 ? kRetryCost : 1;
  std::int64_t have = quota_.load();
  while (!quota_.compare_exchange_weak(have, std::min(kRetryQuota, have + amount))) {
  }
}

Result<StoreAnswer> StoreClient::send(const StoreRequest& request) { return run(request, nullptr); }

Result<StreamingStoreAnswer> StoreClient::send_streaming(const StoreRequest& request) {
  StreamingStoreAnswer out;
  // Copies the request to drop its body, as the caller's request is const. The live body stays
  // null when the answer is 300 or above.
  StoreRequest bodiless = request;
  bodiless.body = {};
  TM_ASSIGN_OR_RETURN(out.answer, run(bodiless, &out.live));
  return out;
}

// One exchange of an attempt: buffered, or streamed with the live body kept
// for statuses below 300 and at most 32 MiB of any other body read.
http::HttpResult StoreClient::exchange(http::HttpRequest outgoing, std::unique_ptr<http::StreamingBody>* live) {
  if (!live) return core_.agent->send(outgoing);
  http::StreamingResult streamed = core_.agent->send_streaming(outgoing);
  if (!streamed.ok()) return std::move(streamed).error();
  http::HttpAnswer answer;
  answer.status = streamed->status;
  answer.headers = std::move(streamed->headers);
  if (answer.status < 300) {
    *live = std::move(streamed->body);
    return answer;
  }
  std::vector<char> chunk(64 * 1024);
  while (answer.body.size() < http::kMaxBufferedBody) {
    // Each read is limited to the room left, so the collected body never exceeds the limit. A read
    // error ends the loop without failing the exchange, because the status and the partial body
    // can still explain the refusal.
    auto n = streamed->body->read(std::span<char>(chunk).first(
        std::min(chunk.size(), http::kMaxBufferedBody - answer.body.size())));
    if (!n.ok() || *n == 0) break;  // what was read stands
    answer.body.append(chunk.data(), *n);
  }
  return answer;
}

Result<StoreAnswer> StoreClient::run(const StoreRequest& request, std::unique_ptr<http::StreamingBody>* live) {
  bool region_switched = false;
  bool refreshed = false;
  for (std::uint32_t attempt = 1;; ++attempt) {
    if (attempt > 1) retries_.fetch_add(1);
    const auth::Instant now = auth::system_now();
    // Prepared inside the loop so that each attempt carries the current time and region. After a
    // region switch or a credential refresh, the old headers would no longer fit. A failure to
    // prepare ends the send without a retry.
    TM_ASSIGN_OR_RETURN(PreparedRequest prepared, core_.prepare(request, current_region(), now));
    counters_.count(request.method);
    http::HttpResult sent =
        exchange({request.method, std::move(prepared.url), std::move(prepared.headers), request.body}, live);
    if (!sent.ok()) {
      const http::TransportFailure& failure = sent.error();
      // The quota is asked last, so nothing is taken from it when the failure is final or the
      // attempts are used up.
      if (failure.retryable() && attempt < core_.max_attempts && pay_retry()) {
        sleep_nanos(backoff_nanos(attempt));
        continue;
      }
      return answers::transport_failure(core_.label, request.operation, location_text(request), failure.text);
    }
    StoreAnswer answer = std::move(sent).value();
    // A live body means a status below 300. It goes to the caller unread, and the checks below
    // have no body text to look at.
    if (live && *live) return answer;
    // Happens at most once per send, so two regions that point at each other cannot keep the loop
    // going. It costs no quota and no wait, but it does use up an attempt number. A hint equal to
    // the current region is ignored.
    if (!region_switched) {
      if (auto hint = answers::bucket_region_hint(answer.status, answer.headers, answer.body);
          hint && *hint != current_region()) {
        switch_region(*hint);
        region_switched = true;
        continue;
      }
    }
    // Also limited to once per send, so a store that keeps rejecting new credentials gets its
    // answer passed on. An error from the refresh itself ends the send.
    if (!refreshed && core_.refresh_needed) {
      TM_ASSIGN_OR_RETURN(const bool refresh, core_.refresh_needed(answer));
      if (refresh) {
        refreshed = true;
        continue;
      }
    }
    // Statuses below 500 other than 429 are final, a 404 included, because repeating the request
    // would not change them.
    if (answer.status < 500 && answer.status != 429) {
      refund(attempt);
      return answer;
    }
    // When attempts or quota run out, the last answer is returned as it is, so the caller still
    // sees the 5xx or 429 status and its body.
    if (attempt >= core_.max_attempts || !pay_retry()) return answer;
    // The store's own wait replaces the computed one: a hint of 2 sleeps 2'000'000'000 ns, and a
    // hint of 0 retries at once.
    if (auto seconds = answers::retry_after_hint(answer.headers)) {
      if (*seconds > 0) sleep_nanos(*seconds * 1'000'000'000ull);
    } else {
      sleep_nanos(backoff_nanos(attempt));
    }
  }
}

Error StoreClient::error_for_answer(const StoreRequest& request, const StoreAnswer& answer) const {
  const std::string location = location_text(request);
  std::string code, message;
  if (auto document = core_.json_errors ? answers::google_error_document(answer.body)
                                        : answers::s3_error_document(answer.body)) {
    code = std::move(document->code);
    message = std::move(document->message);
  }
  // Covers both a body that is no error document and a document without a code. The name of the
  // status then stands in, and the message is replaced too.
  if (code.empty()) {
    code = default_code(answer.status);
    message = "the store answered " + std::to_string(answer.status);
  }
  const StaticText what = request.key.empty() ? StaticText("bucket") : StaticText("object");
  // A request naming the version it read finds another version, or none.
  if (request.names_version &&
      (answer.status == 412 || answer.status == 404 || (answer.status == 409 && code == "ConditionalRequestConflict")))
    return changed_meanwhile(location);
  // One naming no object finds one: created meanwhile (a read answers 304).
  if (request.names_absence && (answer.status == 304 || answer.status == 409 || answer.status == 412))
    return err::Conflict{what, what, fs::location::mask_credentials(location)};
  // Reached only after the two conditional cases above. Under a version condition a 404 means the
  // object changed since it was read, which must not be reported as simply absent.
  if (answer.status == 404) return Error::absent(what, location);
  if (answer.status == 409 || answer.status == 412)
    return err::Conflict{what, what, fs::location::mask_credentials(location)};
  return Error::remote(core_.label, request.operation, answer.status, std::move(code), std::move(message),
                       location);
}

}  // namespace tessmar::s3
