/*
 * Turns an endpoint text into scheme, host, port and path, and turns each request into a URL with
 * the headers that authorise it. `prepare` settles authority, path and query first, then hands the
 * same authority and path to `authorize`, which picks a scheme by the credential held: SigV4,
 * Azure Shared Key, bearer token or nothing. A SAS credential travels in the URL instead of a
 * header. The SigV4 context is cached under a mutex and shared by concurrent calls, and
 * `refresh_on_rejection` drops it together with the session's lease. Azure batch parts go through
 * `authorize_part`, which uses neither the cache nor a lease.
 */
#include "s3/client/target.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "codec/base64.h"
#include "ascii/ascii_case.h"
#include "s3/encoding.h"
#include "s3/options_internal.h"
#include "s3/sigv4.h"
#include "unicode/unicode.h"

namespace tessmar::s3 {

namespace {

// One leading plus is dropped before the length check, so "+443" gives 443. The five-digit cap
// keeps the sum at 99999 or less, so it cannot overflow before the range check; "65536" and an
// empty text give nothing.
std::optional<std::uint16_t> read_endpoint_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Matches whole labels: "s3.amazonaws.com" is under "amazonaws.com", while "notamazonaws.com" and
// the bare domain are not. The comparison is case-sensitive and relies on the lower-case host that
// `parse_endpoint` stores.
bool ends_with_domain(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Unicode white space trimmed at both ends, inner runs one space.
std::string canonical_header_value(std::string_view value) {
  std::string out;
  bool pending_space = false;
  std::size_t at = 0;
  while (at < value.size()) {
    auto d = unicode::decode_utf8(value.substr(at));
    // A byte that does not decode as UTF-8 is copied alone, so malformed input still advances and
    // is kept.
    const std::size_t length = d ? d->length : 1;
    if (d && unicode::is_white_space(d->code_point)) {
      // White space is only remembered here and written before the next visible character. Leading
      // space is dropped because `out` is still empty, and trailing space because nothing follows
      // to release it.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(value.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace

Result<StoreEndpoint> parse_endpoint(std::string_view text) {
  StoreEndpoint endpoint;
  std::string_view rest = text;
  if (const std::size_t sep = text.find("://"); sep != std::string_view::npos) {
    endpoint.scheme = ascii::lower(text.substr(0, sep));
    rest = text.substr(sep + 3);
  }
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // An endpoint may name a path below its authority (Azure's emulator
  // endpoint names its account so); the caller decides what it may be.
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    endpoint.path = std::string(rest.substr(slash));
    rest = rest.substr(0, slash);
  }
  const auto no_host = [&] {
    return detail::invalid_input("expected a host in the S3 endpoint " + std::string(text) + ", got none");
  };
  if (rest.empty()) return no_host();
  std::string_view host = rest;
  std::optional<std::string_view> port_text;
  // A bracketed IPv6 address has colons of its own, so a port is looked for only after the closing
  // bracket. "[::1]:9000" gives host "[::1]", brackets kept, and port 9000.
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close != std::string_view::npos) {
      if (close + 1 == rest.size()) {
        host = rest;
      } else if (rest[close + 1] == ':') {
        host = rest.substr(0, close + 1);
        port_text = rest.substr(close + 2);
      }
    }
  } else if (std::count(rest.begin(), rest.end(), ':') == 1) {
    // Exactly one colon separates host and port; with more, as in a bare "::1", the whole text
    // stays the host.
    const std::size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  // "host:" arrives here with an empty port text and is refused, rather than read as having no
  // port.
  if (port_text) {
    endpoint.port = read_endpoint_port(*port_text);
    if (!endpoint.port)
      return detail::invalid_input("expected a port number in the S3 endpoint " + std::string(text) + ", got " +
                           std::string(*port_text));
  }
  // Catches texts such as ":9000", which are not empty but leave nothing before the colon.
  if (host.empty()) return no_host();
  endpoint.host = ascii::lower(host);
  return endpoint;
}

bool default_s3_path_style(std::string_view host, std::string_view bucket) {
  if (ends_with_domain(host, "amazonaws.com") || ends_with_domain(host, "amazonaws.com.cn"))
    return bucket.find('.') != std::string_view::npos;
  return true;
}

bool account_in_path(std::string_view host, std::string_view account) {
  // The dot is part of the prefix so that account "acct" does not match host "acct2.example". The
  // host is compared as given and must already be lower-case.
  const std::string prefix = ascii::lower(account) + ".";
  return !host.starts_with(prefix);
}

std::string http_date(auth::Instant now) {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Times before 1970 are clamped to the epoch, which keeps the division and remainder below from
  // going negative.
  const std::int64_t seconds = std::max<std::int64_t>(now.seconds, 0);
  const sys_days day{days{seconds / 86400}};
  const year_month_day ymd{day};
  const weekday wd{day};
  const std::int64_t rest = seconds % 86400;
  char out[40];
  // Names come from the fixed tables, so the locale has no effect. 90061 seconds is day 1 with
  // 3661 left over: "Fri, 02 Jan 1970 01:01:01 GMT". Weekdays count from Sunday as 0, months from
  // 1, hence the subtraction.
  std::snprintf(out, sizeof out, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                static_cast<int>(ymd.year()), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return out;
}

// Builds, in order, the method, eleven standard header lines, the sorted "x-ms-" lines, and the
// account with path and query. The service recomputes the same text, so every newline, comma and
// sort order counts.
std::string shared_key_string_to_sign(std::string_view account, std::string_view method, std::string_view path,
                                      const http::HeaderList& query, const http::HeaderList& headers,
                                      std::string_view date) {
  http::HeaderList working;
  working.reserve(headers.size() + 1);
  for (const auto& [name, value] : headers) working.emplace_back(ascii::lower(name), value);
  // The date is added here, so `headers` should not hold "x-ms-date" already: both values would be
  // joined by a comma on one line.
  working.emplace_back("x-ms-date", std::string(date));
  // Returns a pointer into `working`, which must not grow while the result is in use.
  auto first = [&](std::string_view name) -> const std::string* {
    for (const auto& [n, v] : working)
      if (n == name) return &v;
    return nullptr;
  };
  std::string out;
  for (char c : method) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  out += '\n';
  static constexpr std::string_view kStandard[] = {
      "content-encoding", "content-language",  "content-length", "content-md5",   "content-type", "date",
      "if-modified-since", "if-match",         "if-none-match",  "if-unmodified-since", "range"};
  for (std::string_view name : kStandard) {
    // Absent headers still leave their empty line, since position alone identifies a value. The
    // date line stays empty because "x-ms-date" carries the time.
    if (name != "date") {
      if (const std::string* value = first(name)) {
        std::string canonical = canonical_header_value(*value);
        // A length of zero is signed as an empty line, the same as no length at all.
        if (!(name == "content-length" && canonical == "0")) out += canonical;
      }
    }
    out += '\n';
  }
  http::HeaderList ms;
  for (const auto& [n, v] : working)
    if (n.size() > 4 && n.starts_with("x-ms-")) ms.emplace_back(n, canonical_header_value(v));
  // The stable sort keeps repeated headers in the order given, and the loop joins them:
  // "x-ms-meta-a" with 1 and then 2 becomes "x-ms-meta-a:1,2".
  std::stable_sort(ms.begin(), ms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < ms.size();) {
    out.append(ms[i].first).append(":").append(ms[i].second);
    std::size_t j = i + 1;
    for (; j < ms.size() && ms[j].first == ms[i].first; ++j) out.append(",").append(ms[j].second);
    out += '\n';
    i = j;
  }
  // The account is put in front even when the path already starts with it, so an account-in-path
  // endpoint signs "/acct/acct/...".
  out.append("/").append(account).append(path.empty() ? "/" : path);
  http::HeaderList lowered;
  for (const auto& [n, v] : query) lowered.emplace_back(ascii::lower(n), v);
  std::stable_sort(lowered.begin(), lowered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < lowered.size();) {
    std::vector<std::string> values;
    std::size_t j = i;
    for (; j < lowered.size() && lowered[j].first == lowered[i].first; ++j) values.push_back(lowered[j].second);
    // Unlike headers, repeated parameters have their values sorted: include=b and include=a give
    // "include:a,b". Values are signed as passed in, not percent-encoded. Each line starts with
    // its newline, so the string ends without one.
    std::sort(values.begin(), values.end());
    out.append("\n").append(lowered[i].first).append(":");
    for (std::size_t k = 0; k < values.size(); ++k) {
      if (k) out += ',';
      out += values[k];
    }
    i = j;
  }
  return out;
}

http::HeaderList shared_key_headers(const AzureSharedKey& key, std::string_view method, std::string_view path,
                                    const http::HeaderList& query, const http::HeaderList& headers,
                                    auth::Instant now) {
  // One date string is both signed and returned as a header; formatting the time twice could make
  // the two differ.
  const std::string date = http_date(now);
  const std::string to_sign = shared_key_string_to_sign(key.account, method, path, query, headers, date);
  const auto mac = hmac_sha256(key.key, to_sign);
  std::string signature;
  codec::base64_encode_append(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()), signature);
  return {{"x-ms-date", date}, {"authorization", "SharedKey " + key.account + ":" + signature}};
}

TargetPreparer::TargetPreparer(StoreEndpoint endpoint, StoreCredential credential, PayloadSigning payload_signing)
    : endpoint_(std::move(endpoint)), credential_(std::move(credential)), payload_signing_(payload_signing) {}

// Returns just the headers to add, and an empty list means the request goes unsigned. Errors from
// a lease or a token fetch are passed to the caller.
Result<http::HeaderList> TargetPreparer::authorize(const StoreRequest& request, std::string_view host,
                                                   std::string_view path, std::string_view region,
                                                   auth::Instant now) {
  std::optional<aws::AwsCredentialSet> aws_keys;
  if (const auto* keys = std::get_if<AwsKeys>(&credential_)) {
    aws_keys = aws::AwsCredentialSet::create(keys->access_key_id, keys->secret_access_key);
    aws_keys->session_token = keys->session_token;
  } else if (const auto* session = std::get_if<AwsSessionKeys>(&credential_)) {
    TM_ASSIGN_OR_RETURN(aws_keys, auth::lease::acquire(*session->session, now));
    // The session found no credentials, so the request is sent unsigned instead of failing.
    if (!aws_keys) return http::HeaderList{};
  }
  if (aws_keys) {
    // The lock covers only the cache check. Signing then works on this shared copy, so a
    // concurrent rebuild or `refresh_on_rejection` cannot free the context in use.
    std::shared_ptr<const SigningContext> context;
    {
      std::lock_guard<std::mutex> lock(signing_mutex_);
      // A change of region or of any part of the credential set, as after a lease renewal,
      // rebuilds the context.
      if (!signing_ || signing_->region() != region || signing_key_ != aws_keys) {
        signing_ = std::make_shared<const SigningContext>(aws_keys->access_key_id, aws_keys->secret_access_key,
                                                          std::string(region), aws_keys->session_token, "s3");
        signing_key_ = aws_keys;
      }
      context = signing_;
    }
    std::string payload_hash(kEmptyPayloadHash);
    if (!request.body.empty()) {
      // An empty body uses the fixed hash whatever the setting. Otherwise 1 hashes the body, 2
      // hashes it unless the scheme is https, and 0 sends the unsigned-payload marker.
      const bool sign = payload_signing_ == 1 || (payload_signing_ == 2 && !ascii::equal_ignore_case(endpoint_.scheme, "https"));
      payload_hash = sign ? sha256_hex(request.body) : std::string(kUnsignedPayload);
    }
    return sign_sigv4(*context, request.method, host, path, request.query, request.headers, payload_hash, now);
  }
  if (const auto* key = std::get_if<AzureSharedKey>(&credential_))
    return shared_key_headers(*key, request.method, path, request.query, request.headers, now);
  if (const auto* bearer = std::get_if<BearerToken>(&credential_))
    return http::HeaderList{{"authorization", "Bearer " + bearer->token}};
  if (const auto* leased = std::get_if<LeasedToken>(&credential_)) {
    using Answer = Result<std::optional<auth::BearerToken>>;
    // The lease decides whether the callback runs; a failed fetch comes back through it and ends
    // `authorize` with that error.
    TM_ASSIGN_OR_RETURN(const std::optional<auth::BearerToken> token, leased->lease->acquire(
                                                                          [&]() -> Answer {
                                                                            auto fetched = leased->fetch(now);
                                                                            if (!fetched.ok()) return fetched.error();
                                                                            return std::optional(std::move(*fetched));
                                                                          },
                                                                          now));
    if (!token) return http::HeaderList{};
    return http::HeaderList{{"authorization", "Bearer " + token->token}};
  }
  if (const auto* pending = std::get_if<PendingSource>(&credential_))
    return Error(err::Io{IoError::with_message(
        IoKind::PermissionDenied, "the credential source " + pending->name + " cannot obtain credentials yet")});
  // Reached by anonymous and SAS credentials; `prepare` has already put the SAS text into the URL.
  return http::HeaderList{};
}

Result<http::HeaderList> TargetPreparer::authorize_part(std::string_view method, std::string_view path,
                                                        const http::HeaderList& headers, auth::Instant now) const {
  // The query list is empty, so the signed text of a part ends with its path.
  if (const auto* key = std::get_if<AzureSharedKey>(&credential_))
    return shared_key_headers(*key, method, path, {}, headers, now);
  if (const auto* bearer = std::get_if<BearerToken>(&credential_))
    return http::HeaderList{{"authorization", "Bearer " + bearer->token}};
  return http::HeaderList{};
}

// Acts only for session keys whose token the answer rejects. True means the lease and the cached
// context were dropped, so the next `authorize` acquires credentials again and builds a new
// context.
bool TargetPreparer::refresh_on_rejection(const StoreAnswer& answer) {
  const auto* session = std::get_if<AwsSessionKeys>(&credential_);
  if (!session || !aws_token_rejected(answer)) return false;
  auth::lease::invalidate(*session->session);
  std::lock_guard<std::mutex> lock(signing_mutex_);
  signing_.reset();
  signing_key_.reset();
  return true;
}

Result<PreparedRequest> TargetPreparer::prepare(const StoreRequest& request, std::string_view region,
                                                auth::Instant now) {
  PreparedRequest out;
  std::string authority;
  std::string path;
  if (request.absolute_url) {
    const std::string& url = *request.absolute_url;
    const std::size_t sep = url.find("://");
    const std::string_view rest = sep == std::string::npos ? std::string_view(url) : std::string_view(url).substr(sep + 3);
    const std::size_t slash = rest.find('/');
    authority = std::string(slash == std::string_view::npos ? rest : rest.substr(0, slash));
    path = slash == std::string_view::npos ? "/" : "/" + std::string(rest.substr(slash + 1));
    out.url = url;
  } else {
    // A virtual-hosted bucket moves into the host: bucket "b" on "h" gives "b.h", while path style
    // keeps "h" and puts "/b" in the path.
    authority = endpoint_.path_style || request.bucket.empty() ? endpoint_.host : request.bucket + "." + endpoint_.host;
    if (endpoint_.port) authority += ":" + std::to_string(*endpoint_.port);
    if (request.path_override) {
      // An override is taken verbatim: no encoding and no account or bucket prefix, so it must
      // already be a complete path.
      path = *request.path_override;
    } else {
      // Segments are added in the order account, bucket, key, each encoded by itself: "/acct/b/k".
      // With none of them the path is "/".
      if (endpoint_.account_in_path && endpoint_.account)
        path += "/" + percent_encode(*endpoint_.account, EncodeMode::Path);
      if (!request.bucket.empty() && endpoint_.path_style)
        path += "/" + percent_encode(request.bucket, EncodeMode::Path);
      const std::string key = percent_encode(request.key, EncodeMode::Path);
      if (!key.empty()) path += "/" + key;
      if (path.empty()) path = "/";
    }
    std::string query = canonical_query(request.query);
    // The SAS text is joined unencoded after the canonical query, as encoding it again would alter
    // its signature. It must not begin with "?", which is added below.
    if (const auto* sas = std::get_if<SasToken>(&credential_)) query = query.empty() ? sas->text : query + "&" + sas->text;
    out.url = endpoint_.scheme + "://" + authority + path;
    if (!query.empty()) out.url += "?" + query;
  }
  out.headers = request.headers;
  TM_ASSIGN_OR_RETURN(http::HeaderList auth, authorize(request, authority, path, region, now));
  for (auto& h : auth) out.headers.push_back(std::move(h));
  return out;
}

}  // namespace tessmar::s3
