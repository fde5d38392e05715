// Object reads and metadata: ranged reads, streams from an offset, the
// resumable object stream, whole reads and the metadata request.
#include "s3/client/objects.h"

#include <algorithm>

#include "ascii/ascii_case.h"
#include "fs/location.h"
#include "s3/answers.h"
#include "iobase/io_handle.h"
#include "iobase/read_target.h"
#include "s3/encoding.h"
#include "scalar/scalar.h"

namespace tessmar::s3 {

namespace {

// A buffer grows from what a length promises only this far before bytes arrive.
constexpr std::uint64_t kUpFront = 64ull * 1024 * 1024;

// None stands for both a missing header and a value that answer_count refuses. Callers turn it
// into UINT64_MAX where a LiveBody is to run without a length check.
std::optional<std::uint64_t> content_length(const http::HeaderList& headers) {
  const std::string* value = first_header_value(headers, "content-length");
  return value ? answers::answer_count(*value) : std::nullopt;
}

// The total is the size of the whole object, not of the range sent, so it can be known even when
// the body holds a few bytes.
std::optional<std::uint64_t> range_total(const http::HeaderList& headers) {
  const std::string* value = first_header_value(headers, "content-range");
  return answers::content_range_total(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

// Both results are kinds that resumable_kind accepts, so a transport failure in the middle of a
// body can lead ObjectReader::read to reopen the object.
IoKind transport_kind(const http::TransportFailure& failure) {
  return failure.kind == http::TransportFailure::Timeout ? IoKind::TimedOut : IoKind::Other;
}

// The live body of an answer as a byte reader, counting down the bytes the
// answer announced: an end before them is a cut connection, not the object's end.
class LiveBody final : public iobase::ByteReader {
 public:
  // An `expected` of UINT64_MAX means the length is unknown; the body's own end is then taken as
  // the object's end.
  LiveBody(std::unique_ptr<http::StreamingBody> body, std::uint64_t expected)
      : body_(std::move(body)), expected_(expected) {}
  Result<std::size_t> read(std::span<char> dest) override {
    // Without this return, a zero-byte read into an empty buffer would look like the end of the
    // body and be reported below as a cut connection.
    if (dest.empty()) return std::size_t{0};
    auto n = body_->read(dest);
    if (!n.ok()) return store_io_error(transport_kind(n.error()), n.error().text);
    // With 100 bytes announced and 60 delivered, expected_ is 40 when the body ends, so the caller
    // gets UnexpectedEof instead of a short object that looks complete.
    if (*n == 0 && expected_ != UINT64_MAX && expected_ > 0)
      return store_io_error(IoKind::UnexpectedEof, "the store's answer ended " + std::to_string(expected_) +
                                                 " bytes before its announced length");
    // The subtraction stops at zero, so a body longer than announced cannot wrap the counter. The
    // UINT64_MAX marker is left untouched, or an unknown length would turn into a false one.
    if (expected_ != UINT64_MAX) expected_ -= std::min<std::uint64_t>(expected_, *n);
    return *n;
  }

 private:
  std::unique_ptr<http::StreamingBody> body_;
  std::uint64_t expected_;
};

// Stands in for a body where there are no bytes to give: a range past the object's end, or a
// missing object that the caller wants to read as empty.
class EmptyReader final : public iobase::ByteReader {
 public:
  Result<std::size_t> read(std::span<char>) override { return std::size_t{0}; }
};

// Reads and drops `count` bytes; false when the body ends first.
Result<bool> skip_bytes(iobase::ByteReader& body, std::uint64_t count) {
  char chunk[8192];
  while (count > 0) {
    // Asking for no more than `count` leaves the body exactly at the first wanted byte. Skipping
    // 10000 bytes asks for at most 8192 first, and after a full chunk for 1808.
    TM_ASSIGN_OR_RETURN(std::size_t n, body.read_retrying(std::span<char>(chunk, std::min<std::uint64_t>(count, sizeof chunk))));
    if (n == 0) return false;
    count -= n;
  }
  return true;
}

// UnexpectedEof is what LiveBody reports for a body shorter than announced, so a cut answer is
// resumed like a timeout. A kind not listed here ends the read with its error.
bool resumable_kind(IoKind kind) {
  // Connection resets, aborts and broken pipes arrive from the transport as "other".
  return kind == IoKind::BrokenPipe || kind == IoKind::TimedOut || kind == IoKind::Interrupted ||
         kind == IoKind::UnexpectedEof || kind == IoKind::Other || kind == IoKind::NotConnected;
}

// Both ends are inclusive, as in HTTP: 100 and 199 give "bytes=100-199", which is 100 bytes.
// Without an end the result is "bytes=100-", the rest of the object.
std::string range_value(std::uint64_t offset, std::optional<std::uint64_t> end) {
  std::string out = "bytes=" + std::to_string(offset) + "-";
  if (end) out += std::to_string(*end);
  return out;
}

// `version` is the entity tag or generation the answer named. It stays none when the header is
// missing, and also when a missing object or a 416 was turned into an empty reader.
struct OpenedRead {
  std::unique_ptr<iobase::ByteReader> reader;
  std::optional<std::string> version;
};

}  // namespace

// Header names compare without regard to case, and the first match wins when a name is repeated.
// The pointer refers into `headers`, so it must not outlive that list; null means the name is not
// there.
const std::string* first_header_value(const http::HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (ascii::equal_ignore_case(n, name)) return &v;
  return nullptr;
}

// The kind must be kept in err::Io, because ObjectReader::read looks there to decide whether a
// failure can be resumed.
Error store_io_error(IoKind kind, std::string message) {
  return Error(err::Io{IoError::with_message(kind, std::move(message))});
}

namespace {
// The start of the message doubles as the mark by which is_changed_meanwhile knows this error, so
// the builder and the test must share this one constant.
constexpr std::string_view kChangedLead = "expected the object at \"";
}  // namespace

// The kind is Other, the same as for ordinary transport failures, so the text alone tells the two
// apart. Credentials in the location are masked before it enters the message.
Error changed_meanwhile(std::string_view location) {
  return store_io_error(IoKind::Other, std::string(kChangedLead) + fs::location::mask_credentials(location) +
                                           "\" to stay the version this call read, got one another writer stored since: "
                                           "it is left as that writer stored it");
}

// ObjectReader::read uses this to report a changed object as such, instead of repeating the
// earlier read failure.
bool is_changed_meanwhile(const Error& error) {
  const err::Io* io = error.as<err::Io>();
  return io != nullptr && io->error.kind == IoKind::Other && io->error.message.starts_with(kChangedLead);
}

// Digits are filled from the right, four bits at a time, and the rest stay '0': 0x2f gives
// "000000000000002f". The fixed width makes text order match numeric order.
std::string hex_digits16(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

// A failure here is dropped, since the caller already has the bytes it wanted. The limit is tested
// before each read, so up to 4095 bytes more than `limit` can be taken; the bound keeps a long
// remainder from being read to its end.
void drain_body(iobase::ByteReader& body, std::uint64_t limit) {
  char chunk[4096];
  std::uint64_t dropped = 0;
  while (dropped < limit) {
    auto n = body.read(chunk);
    if (!n.ok() || *n == 0) return;
    dropped += *n;
  }
}

// The key is appended as given, without percent-encoding, so the result names the object to people
// and is not a request URL.
std::string StoreClient::object_location(std::string_view bucket, std::string_view key) const {
  std::string out(core_.scheme);
  out.append("://").append(bucket).append("/").append(key);
  return out;
}

// The prefix is cut off, so "x-goog-meta-owner" becomes "owner". Repeated names are kept as
// separate pairs here; head_object refuses them when it builds the record.
std::vector<std::pair<SmallString, Scalar>> StoreClient::custom_metadata(const http::HeaderList& headers) {
  constexpr std::string_view kPrefix = "x-goog-meta-";
  std::vector<std::pair<SmallString, Scalar>> out;
  for (const auto& [name, value] : headers) {
    if (!name.starts_with(kPrefix)) continue;
    out.emplace_back(SmallString(std::string_view(name).substr(kPrefix.size())), Scalar::utf8(value));
  }
  return out;
}

// The status is fixed at 200 because this error is for an answer that passed its status check but
// whose content could not be used.
Error StoreClient::malformed(const StoreRequest& request, std::string message) const {
  return Error::remote(core_.label, request.operation, 200, "MalformedResponse", std::move(message),
                       location_text(request));
}

// With a customer-supplied key the store needs the key again to read the object, so reads and HEAD
// requests carry it. Other kinds of encryption add nothing here.
StoreRequest StoreClient::with_customer_key(StoreRequest request) const {
  const auto& encryption = core_.objects.encryption;
  if (encryption && encryption->kind == Encryption::Customer && encryption->customer_key)
    for (auto& [name, value] : customer_key_headers(*encryption->customer_key, core_.objects.provider))
      request.header(name, value);
  return request;
}

// Unlike with_customer_key, this adds headers for whichever kind of encryption is configured.
StoreRequest StoreClient::with_encryption(StoreRequest request) const {
  if (const auto& encryption = core_.objects.encryption)
    for (auto& [name, value] : encryption_headers(*encryption, core_.objects.provider)) request.header(name, value);
  return request;
}

StoreRequest StoreClient::get_request(std::string_view bucket, std::string_view key, std::string_view version) const {
  StoreRequest request;
  if (core_.objects.provider.kind == Provider::GoogleCloudStorage) {
    request = StoreRequest::create("GET", "objects.get", bucket, key);
    request.path_override = gcs_object_path(bucket, key);
    // On this path Google answers with the object's JSON description unless alt=media asks for its
    // bytes; head_object relies on that by leaving the pair out.
    request.query_pair("alt", "media");
  } else {
    request = StoreRequest::create("GET", "GetObject", bucket, key);
  }
  // A version given by the caller wins over a pin, so at most one condition is sent. A pin on
  // absence adds no condition here, which is why the read methods test pinned_absent before they
  // build a request.
  if (!version.empty()) {
    request = with_condition(std::move(request), WriteCondition{std::string(version)});
  } else if (std::optional<WriteCondition> pinned = pinned_version(bucket, key); pinned && pinned->version) {
    request = with_condition(std::move(request), *pinned);
  }
  return with_customer_key(apply_common(std::move(request)));
}

// Holds later reads of this object to one version, or to its absence when `version` is none. An
// object has one pin: a second call replaces both version and owner, after which the first owner's
// unpin has no effect.
void StoreClient::pin_version(std::string_view bucket, std::string_view key, std::optional<std::string> version,
                              const void* owner) {
  std::lock_guard<std::mutex> guard(pins_lock_);
  // `version` is copied, not moved, because the branch for an existing pin still needs it.
  auto [at, added] = pins_.try_emplace({std::string(bucket), std::string(key)}, owner, WriteCondition{version});
  if (!added) {
    at->second = {owner, WriteCondition{std::move(version)}};
  } else {
    // Counted only for a new entry, so pin_count_ matches the size of the map; counting
    // replacements too would keep it above zero after the last unpin.
    pin_count_.fetch_add(1);
  }
}

// A pin is removed only by the owner that holds it now, so a caller whose pin was replaced cannot
// drop its successor's. Unpinning an object without a pin does nothing.
void StoreClient::unpin_version(std::string_view bucket, std::string_view key, const void* owner) {
  std::lock_guard<std::mutex> guard(pins_lock_);
  const auto at = pins_.find(std::pair<std::string, std::string>(bucket, key));
  if (at == pins_.end() || at->second.first != owner) return;
  pins_.erase(at);
  pin_count_.fetch_sub(1);
}

std::optional<WriteCondition> StoreClient::pinned_version(std::string_view bucket, std::string_view key) const {
  // Reads outside commits pay one load.
  if (pin_count_.load(std::memory_order_relaxed) == 0) return std::nullopt;
  // The pin is returned as a copy, so it stays valid after the lock is released. Callers must tell
  // two cases apart: none means no pin, while a condition without a version means the object is
  // pinned as absent.
  std::lock_guard<std::mutex> guard(pins_lock_);
  const auto at = pins_.find(std::pair<std::string, std::string>(bucket, key));
  if (at == pins_.end()) return std::nullopt;
  return at->second.second;
}

// Turns a version into "must still be this one" and no version into "must not exist". For version
// 17 Google gets ifGenerationMatch=17; other providers get if-match with the tag, or
// if-none-match: * for absence.
StoreRequest StoreClient::with_condition(StoreRequest request, const WriteCondition& condition) const {
  if (core_.objects.provider.kind == Provider::GoogleCloudStorage) {
    // Generation 0 stands for no live object.
    request.query_pair("ifGenerationMatch", condition.version.value_or("0"));
  } else if (condition.version) {
    request.header("if-match", *condition.version);
  } else {
    request.header("if-none-match", "*");
  }
  // These flags let the code that reads the answer judge a 404: with a version named it is an
  // error, without one it means the object is simply missing.
  request.names_version = condition.version.has_value();
  request.names_absence = !condition.version.has_value();
  return request;
}

namespace {

// A ranged GET answered: none for a missing object, an empty body for a range
// the object cannot hold (416), else the live body with its lengths; the
// status tells a whole-object answer (200) apart.
struct RangedAnswer {
  std::optional<RangeBody> body;
  std::uint16_t status = 0;
};

Result<RangedAnswer> send_ranged(StoreClient& client, const StoreRequest& request) {
  TM_ASSIGN_OR_RETURN(StreamingStoreAnswer sent, client.send_streaming(request));
  RangedAnswer answer;
  answer.status = sent.answer.status;
  // Missing is an answer, unless a version of the object was asked for.
  if (answer.status == 404 && !request.names_version) return answer;
  RangeBody out;
  out.object_length = range_total(sent.answer.headers);
  if (answer.status == 416) {
    out.body = std::make_unique<EmptyReader>();
    out.content_length = 0;
  } else {
    // A success status without a live body is treated as a failure too, since there would be
    // nothing to stream.
    if (answer.status < 200 || answer.status >= 300 || !sent.live) return client.error_for_answer(request, sent.answer);
    out.content_length = content_length(sent.answer.headers);
    out.body = std::make_unique<LiveBody>(std::move(sent.live), out.content_length.value_or(UINT64_MAX));
  }
  answer.body = std::move(out);
  return answer;
}

}  // namespace

Result<std::optional<RangeBody>> StoreClient::get_range(std::string_view bucket, std::string_view key,
                                                        std::uint64_t offset, std::uint64_t length,
                                                        std::string_view version) {
  // The end is inclusive: offset 100 and length 50 give 149. Length 0 means up to the object's
  // end, and so does a length that would overflow; both use UINT64_MAX, which HTTP lets the store
  // cut to the object's size.
  const std::uint64_t end = length == 0 || offset > UINT64_MAX - (length - 1) ? UINT64_MAX : offset + length - 1;
  // An object pinned as absent is reported missing without a request. An explicit version bypasses
  // the pin.
  if (version.empty() && pinned_absent(bucket, key)) return std::optional<RangeBody>();
  StoreRequest request = get_request(bucket, key, version);
  request.header("range", range_value(offset, end));
  TM_ASSIGN_OR_RETURN(RangedAnswer answer, send_ranged(*this, request));
  // Status 200 means the range was ignored and the body starts at byte 0. `skip` then tells the
  // caller how many bytes to drop first, and the body's length is the whole object's length.
  if (answer.body && answer.status == 200) {
    if (!answer.body->object_length) answer.body->object_length = answer.body->content_length;
    answer.body->skip = offset;
  }
  return std::move(answer.body);
}

Result<std::optional<RangeBody>> StoreClient::get_suffix(std::string_view bucket, std::string_view key,
                                                         std::uint64_t length, std::string_view version) {
  if (version.empty() && pinned_absent(bucket, key)) return std::optional<RangeBody>();
  StoreRequest request = get_request(bucket, key, version);
  // The form "bytes=-8" asks for the last 8 bytes, so the object's size need not be known
  // beforehand.
  request.header("range", "bytes=-" + std::to_string(length));
  TM_ASSIGN_OR_RETURN(RangedAnswer answer, send_ranged(*this, request));
  if (!answer.body) return std::optional<RangeBody>();
  RangeBody& out = *answer.body;
  // A suffix is out of range only of an empty object.
  if (answer.status == 416) out.object_length = out.object_length.value_or(0);
  if (answer.status == 200) {
    // The whole object: its tail follows what it holds before the window.
    out.object_length = out.content_length;
    // For a 100-byte object and a suffix of 8, the caller must skip 92 bytes. An object no longer
    // than the suffix is wanted whole, so nothing is skipped.
    if (out.content_length && *out.content_length > length) out.skip = *out.content_length - length;
  }
  return std::move(answer.body);
}

namespace {

// The stream of `open_read`, sent only while the object is still `version`
// (an entity tag, or a Google generation) when one is given.
Result<OpenedRead> open_conditional(StoreClient& client, std::string_view bucket, std::string_view key,
                                    std::uint64_t offset, std::optional<std::uint64_t> end,
                                    const std::optional<std::string>& version, bool missing_is_empty = true,
                                    bool resuming = false) {
  // No request is sent for an object pinned as absent; `missing_is_empty` decides whether that is
  // an empty stream or an error. A given version makes the pin irrelevant.
  if (!version && client.pinned_absent(bucket, key)) {
    if (!missing_is_empty) return Error::absent("object", client.object_location(bucket, key));
    OpenedRead out;
    out.reader = std::make_unique<EmptyReader>();
    return out;
  }
  // One condition at most: the version given, else one a commit pinned.
  StoreRequest request = client.get_request(bucket, key, version ? std::string_view(*version) : std::string_view());
  // With offset 0 and no end, no range header is sent and the whole object is requested.
  if (end) {
    request.header("range", range_value(offset, end));
  } else if (offset > 0) {
    request.header("range", range_value(offset, std::nullopt));
  }
  const bool google = client.settings().provider.kind == Provider::GoogleCloudStorage;
  TM_ASSIGN_OR_RETURN(StreamingStoreAnswer sent, client.send_streaming(request));
  const std::uint16_t status = sent.answer.status;
  OpenedRead out;
  // A changed object answers 412 to a conditional reopen: never an empty end.
  if ((!request.names_version && status == 404 && missing_is_empty) || (status == 416 && !resuming)) {
    out.reader = std::make_unique<EmptyReader>();
    return out;
  }
  if (status < 200 || status >= 300 || !sent.live) return client.error_for_answer(request, sent.answer);
  if (const std::string* named = first_header_value(sent.answer.headers, google ? "x-goog-generation" : "etag"))
    out.version = *named;
  auto body = std::make_unique<LiveBody>(std::move(sent.live),
                                         content_length(sent.answer.headers).value_or(UINT64_MAX));
  // The store sent the whole object despite the range, so the bytes before `offset` are dropped
  // here. They pass through LiveBody, which keeps its count of the remaining bytes right.
  if (status == 200 && offset > 0) {
    TM_ASSIGN_OR_RETURN(const bool reached, skip_bytes(*body, offset));
    // The body ended in good order before the offset, so the object is shorter than that and the
    // stream is empty. A cut connection with a known length comes back as an error from the skip
    // instead.
    if (!reached) {
      out.reader = std::make_unique<EmptyReader>();
      return out;
    }
  }
  out.reader = std::move(body);
  return out;
}

}  // namespace

// The version the answer named is dropped here, so this stream does not resume after a failure;
// ObjectReader is the one that does. A missing object reads as empty.
Result<std::unique_ptr<iobase::ByteReader>> StoreClient::open_read(std::string_view bucket, std::string_view key,
                                                                   std::uint64_t offset,
                                                                   std::optional<std::uint64_t> end) {
  TM_ASSIGN_OR_RETURN(OpenedRead opened, open_conditional(*this, bucket, key, offset, end, std::nullopt));
  return std::move(opened.reader);
}

Result<std::unique_ptr<ObjectReader>> ObjectReader::open(std::shared_ptr<StoreClient> client, std::string bucket,
                                                         std::string key, std::uint64_t offset,
                                                         std::optional<std::uint64_t> end, bool missing_is_empty,
                                                         std::optional<std::string> version) {
  TM_ASSIGN_OR_RETURN(OpenedRead opened,
                      open_conditional(*client, bucket, key, offset, end, version, missing_is_empty));
  // When the answer names no version, the one the caller asked for is kept. With neither, read()
  // has nothing to hold a reopen to and returns the first failure.
  if (!opened.version) opened.version = std::move(version);
  std::unique_ptr<ObjectReader> out(new ObjectReader());
  out->client_ = std::move(client);
  out->bucket_ = std::move(bucket);
  out->key_ = std::move(key);
  out->inner_ = std::move(opened.reader);
  out->end_ = end;
  out->start_ = offset;
  out->version_ = std::move(opened.version);
  return out;
}

// Passes reads to the current body and, on a resumable failure, reopens the object at the first
// byte not yet delivered, on condition that it is still the same version. The caller sees one
// unbroken stream.
Result<std::size_t> ObjectReader::read(std::span<char> dest) {
  for (;;) {
    Result<std::size_t> n = inner_->read(dest);
    if (n.ok()) {
      delivered_ = *n > UINT64_MAX - delivered_ ? UINT64_MAX : delivered_ + *n;
      // Progress clears the count, so the limit applies to failures in a row without a byte
      // between them, not to the whole life of a long stream.
      if (*n > 0) retries_ = 0;
      return n;
    }
    const err::Io* io = n.error().as<err::Io>();
    // Without a version the remainder could come from another object: no resume.
    if (!io || !resumable_kind(io->error.kind) || !version_) return n;
    const std::uint32_t attempt = retries_ == UINT32_MAX ? UINT32_MAX : retries_ + 1;
    // With max_attempts of 3, the first two failures in a row lead to a reopen and the third is
    // returned.
    if (attempt >= client_->max_attempts()) return n;
    retries_ = attempt;
    StoreClient::sleep_for(client_->backoff_nanos(attempt));
    // A stream opened at 100 that has delivered 40 bytes resumes at 140. The sum stops at
    // UINT64_MAX instead of wrapping back to the object's start.
    const std::uint64_t at = delivered_ > UINT64_MAX - start_ ? UINT64_MAX : start_ + delivered_;
    // The end is inclusive, so with an end of 149 and a position of 150 the range is complete.
    // This reports a normal end instead of asking for a range that runs backwards.
    if (end_ && at > *end_) return std::size_t{0};
    // The last argument marks a resume, so a 416 is an error. As a version is named, a 404 is one
    // too, despite missing_is_empty being true.
    auto reopened = open_conditional(*client_, bucket_, key_, at, end_, version_, true, true);
    if (!reopened.ok()) {
      // A changed object is its own failure; any other reopen failure reports the read's.
      if (reopened.error().as<err::Conflict>() || is_changed_meanwhile(reopened.error()))
        return std::move(reopened).error();
      return n;
    }
    inner_ = std::move(reopened->reader);
  }
}

// A missing object gives an empty string, the same as an object without bytes; `read_as` is what
// tells them apart.
Result<std::string> StoreClient::get_object(std::string_view bucket, std::string_view key, std::string_view version,
                                            std::optional<WriteCondition>* read_as) {
  std::string out;
  iobase::StringTarget target(out);
  TM_TRY(get_object_into(bucket, key, target, version, read_as));
  return out;
}

Status StoreClient::get_object_into(std::string_view bucket, std::string_view key, iobase::ReadTarget& out,
                                    std::string_view version, std::optional<WriteCondition>* read_as) {
  // Cleared first so that no older value survives a failure. Afterwards a condition without a
  // version means the object was absent, one with a version names what was read, and none means
  // the version is not known.
  if (read_as) read_as->reset();
  if (version.empty() && pinned_absent(bucket, key)) {
    if (read_as) *read_as = WriteCondition{};
    return out.assign_copy({});
  }
  const StoreRequest request = get_request(bucket, key, version);
  TM_ASSIGN_OR_RETURN(StreamingStoreAnswer sent, send_streaming(request));
  if (sent.answer.status == 404 && !request.names_version) {
    if (read_as) *read_as = WriteCondition{};
    return out.assign_copy({});
  }
  if (sent.answer.status < 200 || sent.answer.status >= 300 || !sent.live) return error_for_answer(request, sent.answer);
  // Set from the headers before the body is read, so it can hold a version even when the read then
  // fails. Callers must check the status first.
  if (read_as) {
    const bool google = core_.objects.provider.kind == Provider::GoogleCloudStorage;
    if (const std::string* named = first_header_value(sent.answer.headers, google ? "x-goog-generation" : "etag"))
      *read_as = WriteCondition{*named};
  }
  const std::optional<std::uint64_t> length = content_length(sent.answer.headers);
  LiveBody body(std::move(sent.live), length.value_or(UINT64_MAX));
  // The announced length bounds the read; only 64 MiB of it is held before bytes arrive.
  const std::uint64_t n = length.value_or(UINT64_MAX);
  // The initial size is 64 KiB when no length was announced, the length itself when small, and 64
  // MiB for an object of, say, 200 MiB. If the body ends before its announced length, LiveBody
  // makes the read fail.
  return iobase::read_growing(out, n, std::min(length.value_or(64 * 1024), kUpFront),
                              [&](std::uint64_t, std::span<char> room) { return body.read_retrying(room); });
}

// Google's metadata comes from a JSON document, other providers' from the headers of a HEAD
// answer. None means the object is missing or pinned as absent; with `follow_pins` false, pins are
// ignored and the store is asked without a condition.
Result<std::optional<ObjectMeta>> StoreClient::head_object(std::string_view bucket, std::string_view key,
                                                           bool follow_pins) {
  const bool google = core_.objects.provider.kind == Provider::GoogleCloudStorage;
  StoreRequest request;
  if (google) {
    request = StoreRequest::create("GET", "objects.get", bucket, key);
    request.path_override = gcs_object_path(bucket, key);
    request.query_pair("fields", "size,updated,etag,contentType,generation,metadata");
    request.query_pair("prettyPrint", "false");
    request = apply_common(std::move(request));
  } else {
    request = with_customer_key(apply_common(StoreRequest::create("HEAD", "HeadObject", bucket, key)));
  }
  if (std::optional<WriteCondition> pinned = follow_pins ? pinned_version(bucket, key) : std::nullopt) {
    if (!pinned->version) return std::optional<ObjectMeta>();
    request = with_condition(std::move(request), *pinned);
  }
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(request));
  if (answer.status == 404 && !request.names_version) return std::optional<ObjectMeta>();
  if (answer.status >= 300) return error_for_answer(request, answer);
  ObjectMeta meta;
  // The header branch fills size, entity tag and content type, and leaves generation and custom
  // metadata unset. A missing length gives size 0.
  if (!google) {
    meta.size = content_length(answer.headers).value_or(0);
    if (const std::string* etag = first_header_value(answer.headers, "etag")) meta.etag = *etag;
    if (const std::string* type = first_header_value(answer.headers, "content-type")) meta.content_type = *type;
    return std::optional<ObjectMeta>(std::move(meta));
  }
  auto document = answers::decode_json_answer(answer.body);
  if (!document.ok()) return malformed(request, document.error());
  meta.size = answers::json_count_member(*document, "size").value_or(0);
  // A member that is missing or is not text gives none, so an odd field does not fail the whole
  // request.
  auto text = [&](std::string_view name) -> std::optional<std::string> {
    const Scalar* member = document->lookup(name);
    if (!member) return std::nullopt;
    auto value = member->as_text();
    return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
  };
  meta.etag = text("etag");
  meta.content_type = text("contentType");
  meta.generation = text("generation");
  // The metadata headers when the answer carries them, else the document's
  // "metadata" member (the JSON interface states it there).
  std::vector<std::pair<SmallString, Scalar>> entries = custom_metadata(answer.headers);
  if (entries.empty()) {
    const Scalar* member = document->lookup("metadata");
    const ScalarFields* fields = member != nullptr ? member->fields() : nullptr;
    if (fields != nullptr) {
      for (const auto& [name, value] : *fields) {
        // Values that are not text are left out of the custom metadata.
        if (const std::optional<std::string_view> text = value.as_text()) entries.emplace_back(name, Scalar::utf8(*text));
      }
    }
  }
  if (!entries.empty()) {
    // A name stated twice is refused, not collapsed.
    Result<Scalar> record = Scalar::struct_from_pairs(std::move(entries));
    if (!record.ok()) return malformed(request, record.error().display());
    meta.custom_metadata = std::move(record).value();
  }
  return std::optional<ObjectMeta>(std::move(meta));
}

// A 404 counts as success, so deleting an object twice, or one that never existed, is no error.
// Pins are not consulted and no version condition is added here.
Status StoreClient::delete_object(std::string_view bucket, std::string_view key) {
  StoreRequest request;
  if (core_.objects.provider.kind == Provider::GoogleCloudStorage) {
    request = StoreRequest::create("DELETE", "objects.delete", bucket, key);
    request.path_override = gcs_object_path(bucket, key);
  } else {
    request = StoreRequest::create("DELETE", "DeleteObject", bucket, key);
  }
  request = apply_common(std::move(request));
  TM_ASSIGN_OR_RETURN(StoreAnswer answer, send(request));
  if (answer.status < 300 || answer.status == 404) return ok_status();
  return error_for_answer(request, answer);
}

// Returns the bytes placed in `buffer` and the object's total length where known. A missing object
// gives 0 and 0; an empty buffer gives 0 and no length, without a request.
Result<std::pair<std::size_t, std::optional<std::uint64_t>>> StoreClient::read_range_into(std::string_view bucket,
                                                                                          std::string_view key,
                                                                                          std::uint64_t offset,
                                                                                          std::span<char> buffer,
                                                                                          std::string_view version) {
  using Answer = std::pair<std::size_t, std::optional<std::uint64_t>>;
  if (buffer.empty()) return Answer{0, std::nullopt};
  TM_ASSIGN_OR_RETURN(std::optional<RangeBody> range, get_range(bucket, key, offset, buffer.size(), version));
  if (!range) return Answer{0, std::uint64_t{0}};
  // Drops the bytes before the window when the store sent the whole object; for a proper range
  // there is nothing to drop. If the body ends first, the offset is past the end and nothing is
  // filled.
  TM_ASSIGN_OR_RETURN(const bool reached, skip_bytes(*range->body, range->skip));
  if (!reached) return Answer{0, range->object_length};
  TM_ASSIGN_OR_RETURN(std::size_t filled, range->body->read_full(buffer));
  // After a whole-object answer much of the body may remain, so at most about 64 KiB of it is read
  // off before the body is let go.
  drain_body(*range->body, 65536);
  return Answer{filled, range->object_length};
}

}  // namespace tessmar::s3
