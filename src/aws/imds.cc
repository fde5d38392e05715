/*
 * Fetches the credentials of an instance's role over HTTP in three steps: ask for a token, list
 * the roles, then read the document of the first one. The token, if there is one, goes with both
 * reads, and each step depends on the one before. A service that cannot be reached, offers no role
 * or refuses a read gives none, so that the absence of credentials is not an error. Errors are
 * kept for a server failure that outlasts the retries, an answer that is too long and a document
 * that cannot be read.
 */
#include "aws/imds.h"

#include "aws/json_credentials.h"
#include "charset/decode.h"
#include "s3/http.h"
#include "unicode/unicode.h"

namespace tessmar::aws::imds {

namespace {

constexpr std::string_view kTokenPath = "/latest/api/token";
// The path ends in a slash because it serves twice: alone it lists the roles, and with a role name
// appended it gives that role's document.
constexpr std::string_view kRolePath = "/latest/meta-data/iam/security-credentials/";
constexpr std::size_t kMaxTokenBytes = 10'485'760;
constexpr std::size_t kMaxAnswerBytes = 65'536;

Error other(std::string message) { return err::Io{IoError::with_message(IoKind::Other, std::move(message))}; }

// A token, none when the service offers none, or nothing at all when it
// could never be reached.
enum class TokenOutcome { Token, NoToken, Unreachable };

// An unsent request or an unexpected status uses up an attempt, while 400, 403, 404 and 405 end
// the loop at once as a clear refusal. The token text is meaningful only when the result is Token.
TokenOutcome fetch_token(const s3::http::Agent& agent, const session::MetadataSettings& settings, std::string& token) {
  s3::http::HttpRequest request;
  request.method = "PUT";
  request.url = settings.endpoint + std::string(kTokenPath);
  request.timeout = settings.timeout;
  request.headers.emplace_back("x-aws-ec2-metadata-token-ttl-seconds", "21600");
  bool answered = false;
  for (std::uint32_t attempt = 0; attempt < settings.attempts; ++attempt) {
    auto sent = agent.send(request);
    if (!sent.ok()) continue;
    const std::uint16_t status = sent->status;
    if (status == 400 || status == 403 || status == 404 || status == 405) return TokenOutcome::NoToken;
    if (status == 200) {
      // A token that is too long or not valid UTF-8 counts as no token, so the caller may still go
      // on without one.
      if (sent->body.size() > kMaxTokenBytes || !unicode::is_valid_utf8(sent->body)) return TokenOutcome::NoToken;
      // The token is sent back as a header value, where a trailing line break would not be
      // allowed.
      token = std::string(unicode::trim_white_space(sent->body));
      return token.empty() ? TokenOutcome::NoToken : TokenOutcome::Token;
    }
    answered = true;
  }
  // One answer is enough to count as reached: with two attempts, a 500 followed by a time-out
  // gives NoToken, which leaves the fallback open.
  return answered ? TokenOutcome::NoToken : TokenOutcome::Unreachable;
}

// The last answer of up to `attempts` reads (5xx retried), none without one.
Result<std::optional<s3::http::HttpAnswer>> get(const s3::http::Agent& agent,
                                                const session::MetadataSettings& settings, const std::string& path,
                                                const std::optional<std::string>& token) {
  s3::http::HttpRequest request;
  request.method = "GET";
  request.url = settings.endpoint + path;
  request.timeout = settings.timeout;
  if (token) request.headers.emplace_back("x-aws-ec2-metadata-token", *token);
  std::optional<s3::http::HttpAnswer> last;
  for (std::uint32_t attempt = 0; attempt < settings.attempts; ++attempt) {
    auto sent = agent.send(request);
    if (!sent.ok()) continue;
    // The length is checked before the status, so an overlong answer fails at once, even a 5xx
    // that would otherwise be retried.
    if (sent->body.size() > kMaxAnswerBytes) {
      return other("reading instance metadata failed: the answer was longer than " + std::to_string(kMaxAnswerBytes) +
                   " bytes");
    }
    if (sent->status < 500) return std::optional<s3::http::HttpAnswer>(std::move(*sent));
    // Kept so that the caller can report the status: a 503 followed by a failed send still returns
    // the 503.
    last = std::move(*sent);
  }
  return last;
}

// The answer of a read when it is a 200; none for another status below 500.
Result<std::optional<std::string>> read_ok(const s3::http::Agent& agent, const session::MetadataSettings& settings,
                                           const std::string& path, const std::optional<std::string>& token) {
  TM_ASSIGN_OR_RETURN(auto answer, get(agent, settings, path, token));
  if (!answer) return std::optional<std::string>();
  // get returns a 5xx only after its attempts are used up, so this is final and becomes an error,
  // unlike a 404, which gives none.
  if (answer->status >= 500) return other("the instance metadata service answered " + std::to_string(answer->status));
  if (answer->status != 200) return std::optional<std::string>();
  return std::optional<std::string>(std::move(answer->body));
}

// Takes the first line that is not blank, so a listing of "\r\nrole-a\r\nrole-b" gives role-a;
// trimming also removes the carriage return. The views point into the decoded text, which is why
// the result is returned as a copy.
std::optional<std::string> first_role(std::string_view listing) {
  const std::string text = charset::decode_by_charset(Charset::Utf8, listing);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = unicode::trim_white_space(rest.substr(0, end));
    if (!line.empty()) return std::string(line);
    // The last line may have no line break. Stopping here also keeps the addition below from
    // wrapping round.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<AwsCredentialSet>> fetch_credentials(const s3::http::Agent& agent,
                                                          const session::MetadataSettings& settings) {
  std::string token_text;
  const TokenOutcome outcome = fetch_token(agent, settings, token_text);
  if (outcome == TokenOutcome::Unreachable) return std::optional<AwsCredentialSet>();
  std::optional<std::string> token;
  if (outcome == TokenOutcome::Token) {
    token = std::move(token_text);
  } else if (!settings.allow_fallback) {
    return std::optional<AwsCredentialSet>();
  }
  TM_ASSIGN_OR_RETURN(auto listing, read_ok(agent, settings, std::string(kRolePath), token));
  if (!listing) return std::optional<AwsCredentialSet>();
  const auto role = first_role(*listing);
  if (!role) return std::optional<AwsCredentialSet>();
  TM_ASSIGN_OR_RETURN(auto document, read_ok(agent, settings, std::string(kRolePath) + *role, token));
  if (!document) return std::optional<AwsCredentialSet>();
  // The service did answer with a document at this point, so one that does not hold usable keys is
  // an error and not an absent credential.
  TM_ASSIGN_OR_RETURN(AwsCredentialSet keys, json_credentials::read(*document, "instance metadata"));
  return std::optional<AwsCredentialSet>(std::move(keys));
}

}  // namespace tessmar::aws::imds
