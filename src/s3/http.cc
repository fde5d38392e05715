#include "s3/http.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <mutex>

#include "fs/location.h"
#include "ascii/ascii_case.h"
#include "log/log.h"

namespace tessmar::s3::http {

namespace {

void curl_global_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long duration_millis(const auth::Duration& d) {
  const std::uint64_t ms = d.seconds * 1000 + d.nanos / 1'000'000;
  return ms > static_cast<std::uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(ms);
}

bool printable_answer_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// What one transfer collects from curl's callbacks.
struct Transfer {
  HttpAnswer answer;
  bool too_large = false;
  bool head_done = false;  ///< the blank line after a final status's headers was seen
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->answer.body.size() + n > kMaxBufferedBody) {
    t->too_large = true;
    return 0;  // stops the transfer with a write error
  }
  t->answer.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 100 Continue, say) starts the answer's headers afresh.
    t->answer.headers.clear();
    t->head_done = false;
    return n;
  }
  if (line.empty()) {
    t->head_done = true;
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = ascii::to_lower(c);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (printable_answer_value(value)) t->answer.headers.emplace_back(std::move(name), std::string(value));
  return n;
}

TransportFailure::Kind classify(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportFailure::HostNotFound;
    case CURLE_COULDNT_CONNECT:
      return TransportFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return TransportFailure::Timeout;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return TransportFailure::Io;
    default:
      return TransportFailure::Other;
  }
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

// Whether curl's URL reader takes the proxy text.
bool readable_proxy(const std::string& proxy) {
  CURLU* url = curl_url();
  if (!url) return false;
  const CURLUcode rc = curl_url_set(url, CURLUPART_URL, proxy.c_str(), CURLU_GUESS_SCHEME);
  curl_url_cleanup(url);
  return rc == CURLUE_OK;
}

}  // namespace

bool refused_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

std::optional<std::string> platform_bundle_path() {
  static constexpr const char* kBundles[] = {
      "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Alpine, Arch
      "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",                             // openSUSE
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7+
      "/etc/ssl/cert.pem",                                  // Alpine, macOS
  };
  for (const char* path : kBundles) {
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode)) return std::string(path);
  }
  return std::nullopt;
}

struct Agent::State {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  mutable std::mutex pool_mutex;
  mutable std::vector<CURL*> idle;
  std::optional<std::string> bundle_path;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<State*>(user)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<State*>(user)->locks[data].unlock(); }

  CURL* take() const {
    {
      std::lock_guard<std::mutex> guard(pool_mutex);
      if (!idle.empty()) {
        CURL* easy = idle.back();
        idle.pop_back();
        curl_easy_reset(easy);
        return easy;
      }
    }
    return curl_easy_init();
  }
  void give_back(CURL* easy) const {
    std::lock_guard<std::mutex> guard(pool_mutex);
    idle.push_back(easy);
  }
};

Agent::Agent(const AgentSettings& settings) : settings_(settings), state_(std::make_unique<State>()) {
  curl_global_once();
  state_->share = curl_share_init();
  curl_share_setopt(state_->share, CURLSHOPT_LOCKFUNC, &State::lock);
  curl_share_setopt(state_->share, CURLSHOPT_UNLOCKFUNC, &State::unlock);
  curl_share_setopt(state_->share, CURLSHOPT_USERDATA, state_.get());
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (!settings.ca_bundle) state_->bundle_path = platform_bundle_path();
  if (settings.proxy && !settings.proxy->empty()) {
    if (readable_proxy(*settings.proxy)) {
      proxy_ = *settings.proxy;
    } else {
      log::write(log::Level::Warn, "tessmar::s3",
                 "the proxy " + fs::location::mask_credentials(*settings.proxy) +
                     " could not be read; requests go without a proxy");
    }
  }
}

Agent::~Agent() {
  for (CURL* easy : state_->idle) curl_easy_cleanup(easy);
  state_->idle.clear();
  if (state_->share) curl_share_cleanup(state_->share);
}

std::shared_ptr<Agent> Agent::build(const AgentSettings& settings) {
  return std::shared_ptr<Agent>(new Agent(settings));
}

namespace {

// The request's headers as curl sends them, or the refusal of one.
std::optional<TransportFailure> header_list(const HttpRequest& request, CurlSlist& headers) {
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || refused_header_value(name) || name.find(':') != std::string::npos ||
        refused_header_value(value))
      return TransportFailure{TransportFailure::Refused,
                              "the header " + fs::location::mask_credentials(name) +
                                  " holds a character a request may not carry"};
    if (ascii::equal_ignore_case(name, "content-type")) has_content_type = true;
    // "name;" sends a header with an empty value; "name: " would send none.
    if (!headers.add(value.empty() ? name + ";" : name + ": " + value))
      return TransportFailure{TransportFailure::Other, "out of memory"};
  }
  // Exactly the request's headers go out: none of curl's defaults.
  headers.add("Accept:");
  headers.add("Expect:");
  if (!has_content_type) headers.add("Content-Type:");
  return std::nullopt;
}

TransportFailure failure_of(CURLcode code, const char* error_buffer) {
  std::string text = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
  return TransportFailure{classify(code), fs::location::mask_credentials(text)};
}

}  // namespace

void Agent::configure(void* handle, const HttpRequest& request, void* header_list, char* error_buffer) const {
  CURL* easy = static_cast<CURL*>(handle);
  curl_easy_setopt(easy, CURLOPT_SHARE, state_->share);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // A key's "." and ".." segments are part of its name: the path goes out
  // as signed, never resolved.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy_.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, duration_millis(settings_.connect_timeout)));
  // A no-progress limit, not a bound on the whole transfer: long reads and
  // large uploads go on while bytes move.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(std::min<std::uint64_t>(settings_.request_timeout.seconds +
                                                                               (settings_.request_timeout.nanos ? 1 : 0),
                                                                           LONG_MAX))));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.timeout ? std::max(1L, duration_millis(*request.timeout)) : 0L);
  if (settings_.ca_bundle) {
    curl_blob blob{const_cast<char*>(settings_.ca_bundle->data()), settings_.ca_bundle->size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  } else if (state_->bundle_path) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, state_->bundle_path->c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(header_list));
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  const std::string method(request.method);
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (!request.body.empty() || method == "PUT" || method == "POST") {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    }
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

HttpResult Agent::send(const HttpRequest& request) const {
  CurlSlist headers;
  if (auto refused = header_list(request, headers)) return std::move(*refused);
  CURL* easy = state_->take();
  if (!easy) return TransportFailure{TransportFailure::Other, "could not start a transfer"};
  Transfer transfer;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  configure(easy, request, headers.list, error_buffer);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  state_->give_back(easy);
  if (code != CURLE_OK) {
    if (transfer.too_large)
      return TransportFailure{TransportFailure::TooLarge,
                              "the answer body is larger than " + std::to_string(kMaxBufferedBody) + " bytes"};
    return failure_of(code, error_buffer);
  }
  transfer.answer.status = static_cast<std::uint16_t>(status);
  return std::move(transfer.answer);
}

// A streamed transfer: the multi interface driven by the reader's own reads,
// paused while the buffer holds a full window, so memory stays bounded and no
// thread runs beside the reader.
struct StreamingBody::State {
  std::shared_ptr<const Agent> agent;  // its share outlives the transfer
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  CurlSlist headers;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
  std::string buffer;
  std::size_t offset = 0;
  std::size_t peak = 0;
  bool paused = false;
  bool finished = false;
  CURLcode result = CURLE_OK;

  ~State() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
  }

  std::size_t buffered() const { return buffer.size() - offset; }

  void pump() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        finished = true;
        result = message->data.result;
      }
    }
    if (!finished && running > 0 && buffered() == 0 && !paused) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }

  static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* s = static_cast<State*>(user);
    const std::size_t n = size * count;
    if (s->buffered() > 0 && s->buffered() + n > kStreamWindow) {
      s->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (s->offset > 0 && s->buffer.size() + n > s->buffer.capacity()) {
      s->buffer.erase(0, s->offset);
      s->offset = 0;
    }
    s->buffer.append(data, n);
    s->peak = std::max(s->peak, s->buffer.capacity());
    return n;
  }
};

StreamingBody::StreamingBody(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamingBody::~StreamingBody() = default;

std::size_t StreamingBody::peak_buffer() const { return state_->peak; }

BasicResult<std::size_t, TransportFailure> StreamingBody::read(std::span<char> dest) {
  State& s = *state_;
  while (s.buffered() == 0 && !s.finished) {
    if (s.paused) {
      s.paused = false;
      curl_easy_pause(s.easy, CURLPAUSE_CONT);
      if (s.buffered() > 0) break;
    }
    s.pump();
  }
  if (s.buffered() == 0) {
    if (s.result != CURLE_OK) return failure_of(s.result, s.error_buffer);
    return std::size_t{0};
  }
  const std::size_t n = std::min(dest.size(), s.buffered());
  std::memcpy(dest.data(), s.buffer.data() + s.offset, n);
  s.offset += n;
  return n;
}

StreamingResult Agent::send_streaming(const HttpRequest& request) const {
  auto state = std::make_unique<StreamingBody::State>();
  if (auto refused = header_list(request, state->headers)) return std::move(*refused);
  state->agent = shared_from_this();
  state->multi = curl_multi_init();
  state->easy = curl_easy_init();
  if (!state->multi || !state->easy) return TransportFailure{TransportFailure::Other, "could not start a transfer"};
  state->buffer.reserve(kStreamWindow + CURL_MAX_WRITE_SIZE);
  configure(state->easy, request, state->headers.list, state->error_buffer);
  curl_easy_setopt(state->easy, CURLOPT_WRITEFUNCTION, &StreamingBody::State::on_data);
  curl_easy_setopt(state->easy, CURLOPT_WRITEDATA, state.get());
  curl_easy_setopt(state->easy, CURLOPT_HEADERDATA, &state->transfer);
  curl_multi_add_handle(state->multi, state->easy);
  while (!state->transfer.head_done && !state->finished) state->pump();
  if (!state->transfer.head_done && state->result != CURLE_OK) return failure_of(state->result, state->error_buffer);
  long status = 0;
  curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &status);
  StreamingHttpAnswer answer;
  answer.status = static_cast<std::uint16_t>(status);
  answer.headers = std::move(state->transfer.answer.headers);
  answer.body = std::unique_ptr<StreamingBody>(new StreamingBody(std::move(state)));
  return answer;
}

std::shared_ptr<Agent> shared_agent() {
  static const std::shared_ptr<Agent> agent = Agent::build(AgentSettings{});
  return agent;
}

}  // namespace tessmar::s3::http
