/*
 * Fetches credentials from the container agent's HTTP endpoint. The environment variables supply
 * either a path on the agent or a full URL, and a full URL must pass trusted_full_uri before a
 * token is read or a request is sent. The request is then tried up to three times and a 200 answer
 * is parsed as JSON credentials. An empty optional means that neither variable is set, which
 * callers must keep apart from an error.
 */
#include "aws/container.h"

#include <arpa/inet.h>

#include <cstring>

#include "ascii/ascii_case.h"
#include "aws/json_credentials.h"
#include "aws/settings.h"
#include "s3/http.h"
#include "unicode/unicode.h"

namespace tessmar::aws::container {

namespace {

constexpr std::size_t kMaxAnswerBytes = 65'536;
// Applies to each attempt, so three unanswered ones can take three times as long.
constexpr auth::Duration kRequestTimeout{2, 0};

Error denied(std::string message) { return err::Io{IoError::with_message(IoKind::PermissionDenied, std::move(message))}; }

bool loopback_v4(const std::string& host) {
  in_addr address{};
  if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// Compares parsed bytes, so ::1 and 0:0:0:0:0:0:0:1 are equal.
bool loopback_v6(const std::string& host) {
  in6_addr address{};
  if (::inet_pton(AF_INET6, host.c_str(), &address) != 1) return false;
  return std::memcmp(&address, &in6addr_loopback, sizeof address) == 0;
}

// The IPv4 addresses are matched as text, the IPv6 one in parsed form, so its other spellings
// match too.
bool agent_address(const std::string& host) {
  if (host == "169.254.170.2" || host == "169.254.170.23") return true;
  in6_addr address{};
  in6_addr agent{};
  if (::inet_pton(AF_INET6, host.c_str(), &address) != 1) return false;
  ::inet_pton(AF_INET6, "fd00:ec2::23", &agent);
  return std::memcmp(&address, &agent, sizeof address) == 0;
}

}  // namespace

bool trusted_full_uri(std::string_view url) {
  const std::size_t separator = url.find("://");
  if (separator == std::string_view::npos) return false;
  const std::string_view scheme = url.substr(0, separator);
  // With https any host is accepted; the address checks below apply to plain http only.
  if (ascii::equal_ignore_case(scheme, "https")) return true;
  if (!ascii::equal_ignore_case(scheme, "http")) return false;
  std::string_view host = url.substr(separator + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  // An IPv6 host contains colons, so it is cut at its closing bracket and not at the port's colon:
  // "[::1]:8080" gives "::1".
  if (host.starts_with('[')) {
    host.remove_prefix(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string name = ascii::lower(host);
  return name == "localhost" || loopback_v4(name) || loopback_v6(name) || agent_address(name);
}

Result<std::optional<AwsCredentialSet>> fetch_credentials(const s3::http::Agent& agent,
                                                          const std::optional<Variables>& variables) {
  std::string url;
  // The relative variable wins when both are set, and a bad value is an error rather than a reason
  // to try the other.
  if (auto relative = env_lookup(variables, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    if (!relative->starts_with('/')) {
      return denied("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI " + *relative + " is not a path on the container agent");
    }
    url = std::string(kAgentBase) + *relative;
  } else if (auto full = env_lookup(variables, "AWS_CONTAINER_CREDENTIALS_FULL_URI")) {
    if (!trusted_full_uri(*full)) {
      return denied("AWS_CONTAINER_CREDENTIALS_FULL_URI " + *full +
                    " is neither https nor on a loopback or container-agent address, so nothing here presents a "
                    "token to it");
    }
    url = *full;
  } else {
    return std::optional<AwsCredentialSet>();
  }
  std::optional<std::string> token;
  // The token file takes precedence over the inline token, and failing to read it is an error. It
  // is read on every call, so a replaced token is picked up.
  if (auto file = env_lookup(variables, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
    auto text = read_settings_file(*file);
    // Invalid UTF-8 is turned into a read error, so both problems share the message below.
    if (text.ok() && !unicode::is_valid_utf8(*text)) text = Error(err::Io{IoError::from_errno(EILSEQ)});
    if (!text.ok()) {
      return denied("could not read AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE " + *file + ": " +
                    auth::lease_failure_text(text.error()));
    }
    token = std::move(*text);
  } else {
    token = env_lookup(variables, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  }
  if (token) {
    // Trimming comes first so that a file's final newline does no harm: "abc\n" becomes "abc",
    // while "a\nb" is refused.
    token = std::string(unicode::trim_white_space(*token));
    if (token->find_first_of("\r\n") != std::string::npos) {
      return denied("the container authorization token holds a line break, which no header may carry");
    }
  }
  s3::http::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = kRequestTimeout;
  if (token) request.headers.emplace_back("Authorization", *token);
  std::string last = "the container credential endpoint did not answer";
  // Only a failed send or a 5xx status is retried, without a pause. An oversized answer,
  // unreadable credentials or another status returns at once.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto sent = agent.send(request);
    if (!sent.ok()) {
      last = "the container credential endpoint " + url + " did not answer: " + sent.error().text;
      continue;
    }
    if (sent->body.size() > kMaxAnswerBytes) {
      return denied("reading container credentials failed: the answer was longer than " +
                    std::to_string(kMaxAnswerBytes) + " bytes");
    }
    const std::uint16_t status = sent->status;
    if (status == 200) {
      TM_ASSIGN_OR_RETURN(AwsCredentialSet keys, json_credentials::read(sent->body, "container credentials"));
      return std::optional<AwsCredentialSet>(std::move(keys));
    }
    const std::string answered = "the container credential endpoint answered " + std::to_string(status);
    if (status >= 500) {
      last = answered;
      continue;
    }
    return Error::remote("ecs", "ContainerCredentials", status, "CredentialsUnavailable", answered, url);
  }
  // Reports the latest attempt's reason; earlier ones were overwritten.
  return denied(last);
}

}  // namespace tessmar::aws::container
