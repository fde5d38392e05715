// HTTP agents of the object-store client over libcurl: one connection, DNS
// and TLS-session cache per agent, shared by every request sent through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/instant.h"
#include "error/error.h"

namespace tessmar::s3::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// Every agent identifies itself so; it follows the package version.
inline constexpr std::string_view kUserAgent = "tessmar/0.1.13";
/// The most bytes a buffered answer body may hold (32 MiB).
inline constexpr std::size_t kMaxBufferedBody = 32u * 1024 * 1024;

/// What an agent is built from; the defaults are those of the shared agent.
struct AgentSettings {
  /// The longest wait without progress in any phase of a request.
  auth::Duration request_timeout{120, 0};
  auth::Duration connect_timeout{10, 0};
  std::optional<std::string> proxy;
  /// PEM text of extra trust roots that replace the platform's.
  std::optional<std::string> ca_bundle;
  friend bool operator==(const AgentSettings&, const AgentSettings&) = default;
};

/// One request as it goes out: exactly these headers, no others of curl's own.
struct HttpRequest {
  std::string_view method;
  std::string url;
  HeaderList headers;
  std::string_view body;
  /// A bound on the whole exchange, connection included, beside the agent's
  /// limits (the credential endpoints' short waits).
  std::optional<auth::Duration> timeout;
};

/// Every status is an answer; header names are lower-case, values printable.
struct HttpAnswer {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;
};

/// Why a request got no answer. The retryable classes are input-output
/// failures, time-outs, unknown hosts and refused connections.
struct TransportFailure {
  enum Kind : std::uint8_t { Io, Timeout, HostNotFound, Connect, Refused, TooLarge, Other };
  Kind kind;
  std::string text;  ///< credentials masked
  bool retryable() const { return kind <= Connect; }
};

using HttpResult = BasicResult<HttpAnswer, TransportFailure>;

/// The most bytes a streamed answer holds unread before the transfer pauses (1 MiB).
inline constexpr std::size_t kStreamWindow = 1024 * 1024;

/// The live body of a streamed answer, read on the caller's thread.
class StreamingBody {
 public:
  ~StreamingBody();
  StreamingBody(const StreamingBody&) = delete;
  StreamingBody& operator=(const StreamingBody&) = delete;
  /// At most `dest.size()` bytes; 0 at the end of the body.
  BasicResult<std::size_t, TransportFailure> read(std::span<char> dest);
  /// The largest buffer the body held.
  std::size_t peak_buffer() const;

  struct State;

 private:
  friend class Agent;
  explicit StreamingBody(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// A streamed answer: its status and headers, and the body to read.
struct StreamingHttpAnswer {
  std::uint16_t status = 0;
  HeaderList headers;
  std::unique_ptr<StreamingBody> body;
};

using StreamingResult = BasicResult<StreamingHttpAnswer, TransportFailure>;

/// Whether a header value would be refused: a control character other than tab, or DEL.
bool refused_header_value(std::string_view value);

/// An HTTP agent: a pool of transfer handles over one share of connections,
/// DNS answers and TLS sessions. Safe to use from many threads at once.
class Agent : public std::enable_shared_from_this<Agent> {
 public:
  /// Builds the agent; an unreadable proxy leaves it without one (with a warning).
  static std::shared_ptr<Agent> build(const AgentSettings& settings);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  /// Sends one request and reads its whole answer (at most `kMaxBufferedBody`).
  HttpResult send(const HttpRequest& request) const;
  /// Sends one request and answers once its head has arrived; the body is
  /// read as the caller reads it, never more than `kStreamWindow` ahead.
  StreamingResult send_streaming(const HttpRequest& request) const;

  const AgentSettings& settings() const { return settings_; }
  /// Whether the proxy of the settings was taken.
  bool has_proxy() const { return !proxy_.empty(); }

  struct State;

 private:
  explicit Agent(const AgentSettings& settings);
  // Sets every option of a transfer but its body callbacks (curl types kept out of this header).
  void configure(void* easy, const HttpRequest& request, void* header_list, char* error_buffer) const;
  AgentSettings settings_;
  std::string proxy_;
  std::unique_ptr<State> state_;
};

/// The process-wide agent of the default settings, built on the first call.
std::shared_ptr<Agent> shared_agent();

/// The platform's trust-root bundle: the first file of the common
/// distributions' places that exists, or none.
std::optional<std::string> platform_bundle_path();

}  // namespace tessmar::s3::http
