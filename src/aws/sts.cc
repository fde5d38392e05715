/*
 * Builds STS requests, sends them with retries and turns the XML answers into credential sets.
 * Both role functions assemble parameters, resolve an endpoint and then pass through send_action,
 * call, send_with_retries and read_answer. assume_role looks in the role cache first, may ask for
 * an MFA code, signs with the source credentials and stores what it gets. The web identity path
 * uses neither cache nor signature and sends its token as a parameter. The caller's now serves
 * cache lookup, signature and fallback expiry, while the default session name reads the system
 * clock.
 */
#include "aws/sts.h"

#include <thread>

#include "aws/role_cache.h"
#include "aws/environment.h"
#include "aws/settings.h"
#include "fs/location.h"
#include "s3/http.h"
#include "s3/sigv4.h"
#include "unicode/unicode.h"
#include "xml/xml.h"

namespace tessmar::aws::sts {

namespace {

// 256 KiB. A body of exactly this size passes; one byte more turns the attempt into a transport
// failure.
constexpr std::size_t kMaxAnswerBytes = 262'144;
// Seconds, then nanoseconds: 200 ms. Three attempts have two pauses between them, 400 ms in all.
constexpr auth::Duration kRetryPause{0, 200'000'000};
// Stands in when an answer has no readable Expiration. duration_text spells the same 3600 seconds
// as text, so keep the two in step.
constexpr auth::Duration kDefaultLifetime{3600, 0};

Error io_error(IoKind kind, std::string message) { return err::Io{IoError::with_message(kind, std::move(message))}; }

// A clock before 1970 gives "tessmar-session-0" instead of a negative number. The cache key leaves
// this name out, so its changing with the clock does not defeat the cache.
std::string default_session_name() {
  return "tessmar-session-" + std::to_string(std::max<std::int64_t>(0, auth::system_now().seconds));
}

std::string duration_text(const AssumeRoleSettings& role) {
  return role.duration ? std::to_string(role.duration->seconds) : std::string("3600");
}

// The role's own region wins over the session's, and us-east-1 is the last resort. The result
// picks the endpoint and, for signed calls, may also be the signing region.
std::string role_region(const Session& session, const AssumeRoleSettings& role) {
  if (role.sts_region) return *role.sts_region;
  if (auto region = session.region()) return *region;
  return "us-east-1";
}

// A missing element reads as empty text, which lets callers pass child() results on without a null
// check.
std::string text_of(const xml::XmlElement* element) { return element ? element->text : std::string(); }

}  // namespace

Result<AwsCredentialSet> read_answer(std::uint16_t status, std::string_view body, StaticText action,
                                     std::string_view resource, auth::Instant now) {
  const std::string action_text(action.view());
  // Redirects count as errors too: everything from 300 up takes this branch.
  if (status >= 300) {
    // Stands when the body does not parse or has another root, for example "AssumeRoleFailed" for
    // an HTML page.
    std::string code = action_text + "Failed";
    std::string message;
    if (auto root = xml::parse_document(body); root.ok()) {
      // Accepts a bare Error root as well as one wrapped in ErrorResponse.
      const xml::XmlElement* error = root->name == "Error"           ? &*root
                                     : root->name == "ErrorResponse" ? root->child("Error")
                                                                     : nullptr;
      if (error) {
        // Once an Error element is found its texts replace the defaults even when empty, so an
        // Error without a Code yields an empty code.
        code = text_of(error->child("Code"));
        message = text_of(error->child("Message"));
      }
    }
    return Error::remote("sts", action, status, std::move(code), std::move(message), resource);
  }
  const auto malformed = [&] {
    return Error::remote("sts", action, status, "MalformedAnswer", "the answer carried no credential set", resource);
  };
  auto root = xml::parse_expected_root(body, action_text + "Response");
  if (!root.ok()) return malformed();
  // Element names follow the action: AssumeRole expects AssumeRoleResponse with AssumeRoleResult
  // inside.
  const xml::XmlElement* result = root->child(action_text + "Result");
  // Each lookup passes a null on to the next, so the one check below covers a gap at any level.
  // The session token is not part of that check and may end up empty.
  const xml::XmlElement* credentials = result ? result->child("Credentials") : nullptr;
  const xml::XmlElement* key_id = credentials ? credentials->child("AccessKeyId") : nullptr;
  const xml::XmlElement* secret = credentials ? credentials->child("SecretAccessKey") : nullptr;
  if (!key_id || !secret) return malformed();
  AwsCredentialSet keys = AwsCredentialSet::create(key_id->text, secret->text);
  keys = keys.with_session_token(text_of(credentials->child("SessionToken")));
  const xml::XmlElement* expiration = credentials->child("Expiration");
  keys.expiry = expiration ? expiry_instant(expiration->text) : std::nullopt;
  // Reached both when Expiration is missing and when its text cannot be read. The addition
  // saturates, so a now near the end of the range cannot overflow.
  if (!keys.expiry) keys.expiry = auth::saturating_add(now, kDefaultLifetime);
  if (const xml::XmlElement* user = result->child("AssumedRoleUser")) {
    if (const xml::XmlElement* arn = user->child("Arn")) {
      // arn:partition:service:region:account:resource
      std::string_view rest = arn->text;
      // Drops four fields, the empty region included: "arn:aws:sts::123456789012:assumed-role/r/s"
      // becomes "123456789012:assumed-role/r/s", and the text before the next colon is the
      // account.
      for (int skipped = 0; skipped < 4; ++skipped) {
        const std::size_t colon = rest.find(':');
        // An ARN with too few colons costs the account id and nothing else; the credentials are
        // still returned.
        if (colon == std::string_view::npos) return keys;
        rest.remove_prefix(colon + 1);
      }
      keys = keys.with_account_id(rest.substr(0, rest.find(':')));
    }
  }
  return keys;
}

namespace {

// Builds the URL from the same parameters the caller may have signed, with "/" as its path.
// assume_role signs that path, so the two must change together.
Result<AwsCredentialSet> send_action(const Session& session, const Endpoint& endpoint, const Parameters& parameters,
                                     const std::vector<std::pair<std::string, std::string>>& headers,
                                     StaticText action, std::string_view endpoint_text, std::string_view resource,
                                     auth::Instant now, const Pause& pause) {
  const std::string url = endpoint.scheme + "://" + endpoint.host + "/?" + canonical_query(parameters);
  return call(*session.identity_agent(), url, headers, action, endpoint_text, resource, now, pause);
}

}  // namespace

void default_pause(auth::Duration span) {
  std::this_thread::sleep_for(std::chrono::seconds(span.seconds) + std::chrono::nanoseconds(span.nanos));
}

Result<Endpoint> parse_endpoint(std::string_view endpoint) {
  Endpoint parsed;
  std::string_view rest = endpoint;
  if (const std::size_t separator = endpoint.find("://"); separator != std::string_view::npos) {
    parsed.scheme = std::string(endpoint.substr(0, separator));
    rest = endpoint.substr(separator + 3);
  } else {
    parsed.scheme = "https";
  }
  parsed.host = std::string(rest.substr(0, rest.find('/')));
  if (parsed.host.empty()) {
    return io_error(IoKind::InvalidInput,
                    "expected an STS endpoint naming a host, got " + fs::location::mask_credentials(endpoint));
  }
  return parsed;
}

// Uses the signer's own encoding and order, because a signature holds only if the query sent
// matches the query signed.
std::string canonical_query(const Parameters& parameters) { return s3::canonical_query(parameters); }

std::string json_string(std::string_view text) {
  std::string out;
  unicode::append_json_string(out, text);
  return out;
}

// Failures to get an answer become NotConnected errors here. Any HTTP answer, including a 503 that
// outlasted its retries, goes to read_answer for its error document.
Result<AwsCredentialSet> call(const s3::http::Agent& agent, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers, StaticText action,
                              std::string_view endpoint, std::string_view resource, auth::Instant now,
                              const Pause& pause) {
  s3::http::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = auth::Duration::of_seconds(30);
  request.headers.emplace_back("Accept", "application/xml");
  for (const auto& header : headers) request.headers.push_back(header);
  auto answer = send_with_retries(agent, request, pause);
  if (!answer.ok()) {
    return io_error(IoKind::NotConnected,
                    "could not reach STS at " + fs::location::mask_credentials(endpoint) + ": " + answer.error());
  }
  return read_answer(answer->status, answer->body, action, resource, now);
}

// Hands back the last answer whatever its status, so an error comes back only when the final
// attempt got no usable answer. That error is plain text, to which call adds the endpoint.
BasicResult<s3::http::HttpAnswer, std::string> send_with_retries(const s3::http::Agent& agent,
                                                                 const s3::http::HttpRequest& request,
                                                                 const Pause& pause) {
  for (int attempt = 1;; ++attempt) {
    s3::http::HttpResult sent = agent.send(request);
    // Recasting an oversized answer as a transport failure sends it through the same retry and
    // error path and keeps it from the XML parser.
    if (sent.ok() && sent->body.size() > kMaxAnswerBytes) {
      sent = s3::http::TransportFailure{s3::http::TransportFailure::TooLarge,
                                        "the answer was longer than " + std::to_string(kMaxAnswerBytes) + " bytes"};
    }
    // Other statuses, such as 403, are final at once, since they are answers and not signs of a
    // busy server.
    const bool again = !sent.ok() || sent->status == 429 || sent->status >= 500;
    // Leaving here on the third attempt also skips a pause that nothing would follow.
    if (!again || attempt == 3) {
      if (sent.ok()) return std::move(sent).value();
      return sent.error().text;
    }
    pause(kRetryPause);
  }
}

// Every byte counts, because the hash of this text names the cache file: names in alphabetical
// order, a space after each colon and comma, the duration unquoted and unset options left out. A
// role with just an ARN gives {"RoleArn": "..."}.
std::string assume_role_cache_key(const AssumeRoleSettings& role) {
  std::vector<std::string> members;
  if (role.duration) members.push_back("\"DurationSeconds\": " + std::to_string(role.duration->seconds));
  if (role.external_id) members.push_back("\"ExternalId\": " + json_string(*role.external_id));
  members.push_back("\"RoleArn\": " + json_string(role.role_arn));
  if (role.session_name) members.push_back("\"RoleSessionName\": " + json_string(*role.session_name));
  if (role.mfa_serial) members.push_back("\"SerialNumber\": " + json_string(*role.mfa_serial));
  std::string key = "{";
  for (std::size_t i = 0; i < members.size(); ++i) key += (i ? ", " : "") + members[i];
  return key + "}";
}

Result<AwsCredentialSet> assume_role(const Session& session, const AssumeRoleSettings& role,
                                     const AwsCredentialSet& source, auth::Instant now, const Pause& pause) {
  // The cache comes before the MFA step, so a cached answer spares the user the prompt.
  const std::string key = role_cache::sha1_hex(assume_role_cache_key(role));
  const auto directory = role_cache::cache_directory(session);
  // An invalidated session skips the read but still stores its new answer at the end.
  if (directory && !session.invalidation_flag().load(std::memory_order_relaxed)) {
    if (auto cached = role_cache::read_cache(*directory, key, now)) return *cached;
  }
  std::optional<std::string> code;
  if (role.mfa_serial) {
    if (!session.mfa_prompt()) {
      return io_error(IoKind::PermissionDenied, "the role " + role.role_arn + " needs a code from the MFA device " +
                                                    *role.mfa_serial +
                                                    ", and the session has no prompt to ask for one: set "
                                                    "Session::with_mfa_prompt");
    }
    code = session.mfa_prompt()(*role.mfa_serial);
    if (!code) {
      return io_error(IoKind::PermissionDenied, "no code was given for the MFA device " + *role.mfa_serial +
                                                    ", which the role " + role.role_arn + " needs");
    }
  }
  const std::string region = role_region(session, role);
  std::string endpoint_text;
  // With an explicit endpoint the role's region signs. Otherwise sts_endpoint returns the signing
  // region along with the endpoint, and it may differ from the region asked for.
  std::string signing_region = region;
  if (role.sts_endpoint) {
    endpoint_text = *role.sts_endpoint;
  } else {
    std::tie(endpoint_text, signing_region) = sts_endpoint(session, region);
  }
  // The default session name reads the clock, so the list is built once and then used for both
  // signature and URL. Building it twice could make them disagree.
  Parameters parameters = {{"Action", "AssumeRole"},
                           {"Version", "2011-06-15"},
                           {"RoleArn", role.role_arn},
                           {"RoleSessionName", role.session_name.value_or(default_session_name())},
                           {"DurationSeconds", duration_text(role)}};
  if (role.external_id) parameters.emplace_back("ExternalId", *role.external_id);
  if (role.mfa_serial) {
    parameters.emplace_back("SerialNumber", *role.mfa_serial);
    // The code is present here: with an MFA serial, the function has already returned if none was
    // given.
    parameters.emplace_back("TokenCode", *code);
  }
  TM_ASSIGN_OR_RETURN(const Endpoint endpoint, parse_endpoint(endpoint_text));
  const s3::SigningContext signer(source.access_key_id, source.secret_access_key, signing_region,
                                  source.session_token, "sts");
  // The host must be the very text that goes into the URL, and the payload hash is that of an
  // empty body, as a GET has none. Retries reuse these headers without signing again.
  const auto headers = s3::sign_sigv4(signer, "GET", endpoint.host, "/", parameters, {}, s3::kEmptyPayloadHash, now);
  TM_ASSIGN_OR_RETURN(AwsCredentialSet answer, send_action(session, endpoint, parameters, headers, "AssumeRole",
                                                           endpoint_text, role.role_arn, now, pause));
  if (directory) role_cache::store(*directory, key, answer);
  return answer;
}

// Leaves out the role's external id and MFA serial, and passes no authorization header, because
// the token itself proves the identity.
Result<AwsCredentialSet> assume_role_with_web_identity(const Session& session, const AssumeRoleSettings& role,
                                                       auth::Instant now, const Pause& pause) {
  if (!role.web_identity_token_file) {
    return io_error(IoKind::PermissionDenied, "the role names no web identity token file");
  }
  // Read afresh on every call, so a token replaced on disk is used the next time.
  auto text = read_settings_file(*role.web_identity_token_file);
  // Turned into a file error so that unreadable and badly encoded tokens share the message below.
  if (text.ok() && !unicode::is_valid_utf8(*text)) text = Error(err::Io{IoError::from_errno(EILSEQ)});
  if (!text.ok()) {
    return io_error(IoKind::PermissionDenied, "could not read the web identity token file " +
                                                  *role.web_identity_token_file + ": " +
                                                  auth::lease_failure_text(text.error()));
  }
  const std::string region = role_region(session, role);
  // Just the endpoint is taken from sts_endpoint; with no signature, its signing region has no
  // use.
  const std::string endpoint_text = role.sts_endpoint ? *role.sts_endpoint : sts_endpoint(session, region).first;
  // The token is trimmed because a file often ends in a line break, which would otherwise be sent
  // as part of it.
  const Parameters parameters = {{"Action", "AssumeRoleWithWebIdentity"},
                                 {"Version", "2011-06-15"},
                                 {"RoleArn", role.role_arn},
                                 {"RoleSessionName", role.session_name.value_or(default_session_name())},
                                 {"WebIdentityToken", std::string(unicode::trim_white_space(*text))},
                                 {"DurationSeconds", duration_text(role)}};
  TM_ASSIGN_OR_RETURN(const Endpoint endpoint, parse_endpoint(endpoint_text));
  return send_action(session, endpoint, parameters, {}, "AssumeRoleWithWebIdentity", endpoint_text, role.role_arn,
                     now, pause);
}

}  // namespace tessmar::aws::sts
