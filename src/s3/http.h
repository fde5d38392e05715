// HTTP agents of the object-store client over libcurl: one connection, DNS
// and TLS-session cache per agent, shared by every request sent through it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

/// Whether a header value would be refused: a control character other than tab, or DEL.
bool refused_header_value(std::string_view value);

/// An HTTP agent: a pool of transfer handles over one share of connections,
/// DNS answers and TLS sessions. Safe to use from many threads at once.
class Agent {
 public:
  /// Builds the agent; an unreadable proxy leaves it without one (with a warning).
  static std::shared_ptr<Agent> build(const AgentSettings& settings);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  /// Sends one request and reads its whole answer (at most `kMaxBufferedBody`).
  HttpResult send(const HttpRequest& request) const;

  const AgentSettings& settings() const { return settings_; }
  /// Whether the proxy of the settings was taken.
  bool has_proxy() const { return !proxy_.empty(); }

  struct State;

 private:
  explicit Agent(const AgentSettings& settings);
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
