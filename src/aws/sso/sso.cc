/*
 * Turns an IAM Identity Center profile into role credentials, using two caches on disk. A role
 * cache is tried first; on a miss the sign-in token is taken from its file, refreshed when it is
 * near its end, or obtained by a device sign-in that the user confirms. That token is then
 * exchanged at the portal for role credentials, which are filed in the role cache. JSON answers
 * are read leniently: a body that does not decode becomes an empty value, and the field checks
 * that follow decide whether that is an error. Failing to file a token is only logged, since the
 * token in hand is still usable.
 */
#include "aws/sso/sso.h"

#include <charconv>
#include <cstdio>
#include <thread>

#include "aws/environment.h"
#include "aws/profile.h"
#include "aws/role_cache.h"
#include "aws/settings.h"
#include "aws/sts.h"
#include "codec/decode_limits.h"
#include "fs/location.h"
#include "json/document.h"
#include "json/encode.h"
#include "log/log.h"
#include "s3/encoding.h"
#include "s3/http.h"
#include "scalar/scalar.h"

namespace tessmar::aws::sso {

Status DeviceAuthorization::fmt_display(TextSink& sink) const {
  // The pieces go out one by one, so a refusal part of the way leaves the earlier ones already
  // written.
  TM_TRY(sink.write("Open "));
  TM_TRY(sink.write(verification_uri_complete ? *verification_uri_complete : verification_uri));
  TM_TRY(sink.write(" and confirm the code "));
  return sink.write(user_code);
}

namespace {

constexpr std::string_view kLogTarget = "tessmar::aws::session";
// 262,144 bytes is 256 KiB; the portal's answer is checked against it before it is decoded.
constexpr std::size_t kMaxAnswerBytes = 262'144;
// A token with 15 minutes or less to live is already due for a refresh.
constexpr auth::Duration kRefreshMargin{900, 0};
// Used when an answer gives no readable lifetime: one hour.
constexpr std::uint64_t kDefaultLifetime = 3600;
// 7,776,000 seconds is 90 days. Longer lifetimes are cut to this, so an absurd answer cannot make
// a token look valid for years.
constexpr std::uint64_t kLongestLifetime = 7'776'000;

Error io_error(IoKind kind, std::string message) { return err::Io{IoError::with_message(kind, std::move(message))}; }

using Members = std::vector<std::pair<SmallString, Scalar>>;

// Keeps the status beside the body, because callers need the error code inside a failed answer as
// well as the number.
struct JsonAnswer {
  std::uint16_t status = 0;
  Scalar value;
};

// A body that is not JSON gives a default value without fields. Every lookup on it finds nothing,
// so the caller reports a missing member or the HTTP status, not a parse error.
Scalar parse_answer(std::string_view body) {
  auto decoded = json::decode_with_limits(body, codec::DecodeLimits{});
  return decoded.ok() ? std::move(decoded).value() : Scalar();
}

// Treats a missing member, one that is not text and an empty text alike. Callers can therefore
// take a present value to be non-empty.
std::optional<std::string> optional_text(const Scalar& answer, std::string_view name) {
  const Scalar* member = answer.fields() ? answer.lookup(name) : nullptr;
  if (!member) return std::nullopt;
  auto text = member->as_text();
  // An empty token or id would otherwise pass as present and be sent on.
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

// The message names the operation and the member but never quotes the answer, which may hold
// secrets.
Result<std::string> required_text(const Scalar& answer, std::string_view name, std::string_view operation) {
  if (auto text = optional_text(answer, name)) return std::move(*text);
  return io_error(IoKind::PermissionDenied, std::string(operation) + " answered without " + std::string(name));
}

// An unsigned JSON integer; a negative number, a fraction or a text is none.
std::optional<std::uint64_t> optional_count(const Scalar& answer, std::string_view name) {
  const Scalar* member = answer.fields() ? answer.lookup(name) : nullptr;
  if (!member || !Scalar::is_integer_kind(member->kind())) return std::nullopt;
  // Goes through the decimal text so that the full unsigned 64-bit range can be read, including
  // values above the signed limit.
  auto digits = Scalar::text_form(false, *member);
  if (!digits || digits->view().starts_with('-')) return std::nullopt;
  std::uint64_t value = 0;
  const std::string_view text = digits->view();
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed and must fit: 18446744073709551616, which is 2^64, is out of
  // range and gives none.
  if (code != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A signed JSON integer within 64 bits.
std::optional<std::int64_t> optional_integer(const Scalar& answer, std::string_view name) {
  const Scalar* member = answer.fields() ? answer.lookup(name) : nullptr;
  if (!member || !Scalar::is_integer_kind(member->kind())) return std::nullopt;
  return member->as_i64();
}

std::string body_text(Members members) {
  auto document = Scalar::struct_from_pairs(std::move(members));
  if (!document.ok()) return "{}";
  auto text = json::encode_to_string(*document);
  return text.ok() ? std::move(*text) : std::string("{}");
}

// Succeeds for any HTTP status, so the caller must look at the status itself. Only a failure to
// get an answer at all is an error here.
Result<JsonAnswer> post_json(const s3::http::Agent& agent, const std::string& url, const std::string& body,
                             std::string_view reach) {
  s3::http::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body;
  request.timeout = auth::Duration::of_seconds(30);
  request.headers.emplace_back("Content-Type", "application/json");
  auto answer = sts::send_with_retries(agent, request);
  if (!answer.ok()) {
    // The address is masked first, since a configured one may carry a user name and password that
    // must not reach a message or a log.
    return io_error(IoKind::NotConnected, "could not reach IAM Identity Center through " +
                                              fs::location::mask_credentials(reach) + ": " + answer.error());
  }
  return JsonAnswer{answer->status, parse_answer(answer->body)};
}

// For calls where any status from 300 up is final. Polling for the token does not use it, because
// there a failed status may only mean that the user has not confirmed yet.
Result<Scalar> oidc_call(const s3::http::Agent& agent, const std::string& url, const std::string& body,
                         StaticText operation, std::string_view reach) {
  TM_ASSIGN_OR_RETURN(JsonAnswer answer, post_json(agent, url, body, reach));
  if (answer.status < 300) return std::move(answer.value);
  // Without an error member the code is made from the operation's name, for example
  // "RegisterClientFailed".
  std::string code = optional_text(answer.value, "error").value_or(std::string(operation.view()) + "Failed");
  return Error::remote("sso-oidc", operation, answer.status, std::move(code),
                       optional_text(answer.value, "error_description").value_or(""), reach);
}

// Turns a lifetime in seconds into a moment. With now at 1000, no lifetime gives 4600, and
// 10,000,000 is cut to 7,776,000 and gives 7,777,000. If the sum overflows the result is now, so
// the token counts as already lapsed.
auth::Instant expiry_after(auth::Instant now, std::optional<std::uint64_t> expires_in) {
  const std::uint64_t lifetime = std::min(expires_in.value_or(kDefaultLifetime), kLongestLifetime);
  return auth::checked_add(now, auth::Duration::of_seconds(lifetime)).value_or(now);
}

// Trades the refresh token for a new access token. The client id, client secret and refresh token
// are dereferenced unchecked, so the caller must have made sure that all three are there, as
// access_token does.
Result<SsoToken> refresh(const Session& session, const SsoToken& on_file, const std::string& endpoint,
                         auth::Instant now) {
  Members members;
  members.emplace_back("clientId", Scalar::utf8(*on_file.client_id));
  members.emplace_back("clientSecret", Scalar::utf8(*on_file.client_secret));
  members.emplace_back("grantType", Scalar::utf8("refresh_token"));
  members.emplace_back("refreshToken", Scalar::utf8(*on_file.refresh_token));
  // The start address is what the user recognises in an error; the endpoint stands in when the
  // file does not hold one.
  const std::string reach = on_file.start_url.value_or(endpoint);
  TM_ASSIGN_OR_RETURN(Scalar answer, oidc_call(*session.identity_agent(), endpoint + "/token",
                                               body_text(std::move(members)), "CreateToken", reach));
  TM_ASSIGN_OR_RETURN(std::string access, required_text(answer, "accessToken", "CreateToken"));
  // Starts from a copy so that the client registration, region and start address survive into the
  // file that is written next.
  SsoToken token = on_file;
  token.access_token = std::move(access);
  token.expiry = expiry_after(now, optional_count(answer, "expiresIn"));
  // The service may answer without a new refresh token; the old one is then kept, or the next
  // refresh would be impossible.
  if (auto renewed = optional_text(answer, "refreshToken")) token.refresh_token = std::move(renewed);
  return token;
}

void show(const SignInPresenter& presenter, const DeviceAuthorization& authorization) {
  if (presenter.kind == SignInPresenter::Callback) {
    // A presenter set to Callback without a function shows nothing, and the sign-in goes on
    // polling all the same.
    if (presenter.callback) presenter.callback(authorization);
    return;
  }
  std::string line;
  StringTextSink sink(line);
  (void)authorization.fmt_display(sink);  // a string sink never refuses
  line += '\n';
  // Standard error keeps the prompt out of a program's piped output. The flush makes it visible
  // before the polling starts to sleep.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Makes a new sign-in in four steps: register a client, ask for a device code, show the prompt,
// then poll until the user confirms. It blocks the calling thread for as long as the user takes,
// up to the code's lifetime plus the last wait and request.
Result<SsoToken> device_sign_in(const Session& session, const SsoSettings& settings, const std::string& endpoint,
                                auth::Instant now) {
  const auto& presenter = session.sso_login();
  // Checked before any request, so a session that cannot prompt fails at once and registers no
  // client.
  if (!presenter) {
    return io_error(IoKind::PermissionDenied,
                    "the IAM Identity Center sign-in for " + settings.start_url +
                        " has lapsed or was never made: run `aws sso login`, or tell the session how to show the "
                        "sign-in with Session::with_sso_login");
  }
  const s3::http::Agent& agent = *session.identity_agent();
  const std::string& reach = settings.start_url;
  ScalarList scopes;
  // Scopes named in the profile replace the default one; they are not added to it.
  if (settings.registration_scopes.empty()) {
    scopes.push_back(Scalar::utf8("sso:account:access"));
  } else {
    for (const std::string& scope : settings.registration_scopes) scopes.push_back(Scalar::utf8(scope));
  }
  Members registration;
  registration.emplace_back("clientName", Scalar::utf8("tessmar"));
  registration.emplace_back("clientType", Scalar::utf8("public"));
  registration.emplace_back("scopes", Scalar::serie(std::move(scopes)));
  TM_ASSIGN_OR_RETURN(Scalar client, oidc_call(agent, endpoint + "/client/register", body_text(std::move(registration)),
                                               "RegisterClient", reach));
  TM_ASSIGN_OR_RETURN(std::string client_id, required_text(client, "clientId", "RegisterClient"));
  TM_ASSIGN_OR_RETURN(std::string client_secret, required_text(client, "clientSecret", "RegisterClient"));
  std::optional<auth::Instant> registration_expiry;
  // A negative time is raised to 0. Without a readable time the registration has no known end, and
  // access_token then does not hold its age against a refresh.
  if (auto at = optional_integer(client, "clientSecretExpiresAt")) registration_expiry = auth::Instant{std::max<std::int64_t>(0, *at), 0};

  Members start;
  start.emplace_back("clientId", Scalar::utf8(client_id));
  start.emplace_back("clientSecret", Scalar::utf8(client_secret));
  start.emplace_back("startUrl", Scalar::utf8(settings.start_url));
  TM_ASSIGN_OR_RETURN(Scalar device, oidc_call(agent, endpoint + "/device_authorization", body_text(std::move(start)),
                                               "StartDeviceAuthorization", reach));
  DeviceAuthorization authorization;
  TM_ASSIGN_OR_RETURN(authorization.verification_uri,
                      required_text(device, "verificationUri", "StartDeviceAuthorization"));
  authorization.verification_uri_complete = optional_text(device, "verificationUriComplete");
  TM_ASSIGN_OR_RETURN(authorization.user_code, required_text(device, "userCode", "StartDeviceAuthorization"));
  // Missing values fall back to ten minutes of lifetime and a poll every five seconds, as the
  // type's own defaults do.
  authorization.lifetime = auth::Duration::of_seconds(optional_count(device, "expiresIn").value_or(600));
  authorization.interval = auth::Duration::of_seconds(optional_count(device, "interval").value_or(5));
  TM_ASSIGN_OR_RETURN(authorization.device_code, required_text(device, "deviceCode", "StartDeviceAuthorization"));
  // Shown only once every required member has arrived, so the user is not sent to confirm a code
  // that could not be polled for.
  show(*presenter, authorization);

  // Saturates, so a huge lifetime in the answer gives the latest moment and does not wrap round to
  // one already past.
  const auth::Instant deadline = auth::saturating_add(now, authorization.lifetime);
  // A week between polls is as long as any sign-in waits.
  const std::uint64_t longest_interval = 7 * 86400;
  // Bounding the answer's value also keeps the sleep below within a range that the chrono types
  // can hold.
  std::uint64_t interval = std::min(authorization.interval.seconds, longest_interval);
  Members poll;
  poll.emplace_back("clientId", Scalar::utf8(client_id));
  poll.emplace_back("clientSecret", Scalar::utf8(client_secret));
  poll.emplace_back("deviceCode", Scalar::utf8(authorization.device_code));
  poll.emplace_back("grantType", Scalar::utf8("urn:ietf:params:oauth:grant-type:device_code"));
  // Nothing in the request changes between polls, so the body is built once.
  const std::string poll_body = body_text(std::move(poll));
  while (true) {
    // Sleeps before the first poll too, which gives the user time and keeps to the pace the
    // service asked for.
    std::this_thread::sleep_for(std::chrono::seconds(interval));
    // A transport failure ends the sign-in, once the retries inside post_json are used up.
    TM_ASSIGN_OR_RETURN(JsonAnswer answer, post_json(agent, endpoint + "/token", poll_body, reach));
    if (answer.status == 200) {
      TM_ASSIGN_OR_RETURN(std::string access, required_text(answer.value, "accessToken", "CreateToken"));
      SsoToken token;
      token.access_token = std::move(access);
      // Reads the clock again, because the moment passed in dates from before the wait and would
      // make the token seem to end too early.
      token.expiry = expiry_after(session.now(), optional_count(answer.value, "expiresIn"));
      token.refresh_token = optional_text(answer.value, "refreshToken");
      // The client's id and secret are kept with the token, since a later refresh must present
      // them again.
      token.client_id = client_id;
      token.client_secret = client_secret;
      token.registration_expiry = registration_expiry;
      token.region = settings.region;
      token.start_url = settings.start_url;
      return token;
    }
    const auto error = optional_text(answer.value, "error");
    // The slower pace lasts for all later polls: from 5 seconds, two such answers give 15.
    if (error == "slow_down") interval = std::min(interval + 5, longest_interval);
    if (error == "slow_down" || error == "authorization_pending") {
      // The deadline is looked at only after an unconfirmed answer, so a confirmation that arrives
      // on the last poll is still accepted.
      if (!(session.now() < deadline)) {
        return io_error(IoKind::PermissionDenied, "the sign-in at " + authorization.verification_uri +
                                                      " was not confirmed before it expired");
      }
      continue;
    }
    // Any other error, such as a denial by the user, is final and ends the loop.
    return Error::remote("sso-oidc", "CreateToken", answer.status, error.value_or("CreateTokenFailed"),
                         optional_text(answer.value, "error_description").value_or(""), reach);
  }
}

std::string endpoint_of(const Session& session, std::string_view service, std::string_view host_label,
                        const std::string& region) {
  const auto& overrides = session.settings().service_endpoint_overrides;
  if (auto found = overrides.find(std::string(service)); found != overrides.end()) return found->second;
  if (auto url = endpoint_url(session, service)) return *url;
  return "https://" + std::string(host_label) + "." + region + ".amazonaws.com";
}

}  // namespace

std::optional<SsoToken> load_token(const std::string& path) {
  auto bytes = read_settings_file(path);
  // The reason is dropped on purpose of the return type: a file that cannot be read leads to a new
  // sign-in, just like one that was never written.
  if (!bytes.ok()) return std::nullopt;
  return parse_token(*bytes);
}

std::optional<SsoToken> parse_token(std::string_view text) {
  const Scalar document = parse_answer(text);
  if (!document.fields()) return std::nullopt;
  auto access = optional_text(document, "accessToken");
  auto expires = optional_text(document, "expiresAt");
  auto expiry = expires ? expiry_instant(*expires) : std::nullopt;
  // The token and its end are both needed, since a token of unknown age could be neither used nor
  // refreshed at the right time. Everything else is optional and only decides whether a refresh is
  // possible.
  if (!access || !expiry) return std::nullopt;
  SsoToken token;
  token.access_token = std::move(*access);
  token.expiry = *expiry;
  token.refresh_token = optional_text(document, "refreshToken");
  token.client_id = optional_text(document, "clientId");
  token.client_secret = optional_text(document, "clientSecret");
  if (auto registration = optional_text(document, "registrationExpiresAt")) {
    token.registration_expiry = expiry_instant(*registration);
  }
  token.region = optional_text(document, "region");
  token.start_url = optional_text(document, "startUrl");
  return token;
}

// Writes the member names that parse_token reads; a name changed in one must be changed in the
// other, or stored sign-ins stop being recognised.
Status store_token(const SsoToken& token, const std::string& path) {
  Members members;
  const auto put = [&members](const char* name, const std::optional<std::string>& value) {
    // An absent value is left out altogether and not written as null.
    if (value) members.emplace_back(name, Scalar::utf8(*value));
  };
  members.emplace_back("accessToken", Scalar::utf8(token.access_token));
  put("clientId", token.client_id);
  put("clientSecret", token.client_secret);
  members.emplace_back("expiresAt", Scalar::utf8(role_cache::format_utc_seconds(token.expiry)));
  put("refreshToken", token.refresh_token);
  put("region", token.region);
  if (token.registration_expiry) {
    members.emplace_back("registrationExpiresAt", Scalar::utf8(role_cache::format_utc_seconds(*token.registration_expiry)));
  }
  put("startUrl", token.start_url);
  // The file holds tokens and a client secret, hence the private write.
  return role_cache::write_private_file(path, body_text(std::move(members)));
}

// The hash is taken of the session name when there is one, so profiles that name the same session
// share one sign-in even if other settings differ.
std::string token_path(const std::string& aws_directory, const SsoSettings& settings) {
  return aws_directory + "/sso/cache/" + role_cache::sha1_hex(settings.session_name.value_or(settings.start_url)) +
         ".json";
}

// Builds compact JSON by hand because the text is hashed into a file name: another order or one
// added space would miss entries already filed. Account 123456789012, role Reader and session corp
// give {"accountId":"123456789012","roleName":"Reader","sessionName":"corp"}.
std::string role_cache_key(const SsoSettings& settings) {
  std::string key = "{\"accountId\":" + sts::json_string(settings.account_id) +
                    ",\"roleName\":" + sts::json_string(settings.role_name);
  if (settings.session_name) {
    key += ",\"sessionName\":" + sts::json_string(*settings.session_name);
  } else {
    key += ",\"startUrl\":" + sts::json_string(settings.start_url);
  }
  return key + "}";
}

// Decides between three outcomes. A token with more than the margin left is returned as it is; one
// that is due is refreshed if it can be; a device sign-in follows only when the token has lapsed
// or there is none. A token that is due but cannot be refreshed is still used until its actual
// end.
Result<SsoToken> access_token(const Session& session, const SsoSettings& settings, const std::string& oidc_endpoint,
                              const std::string& path, auth::Instant now) {
  const std::optional<SsoToken> on_file = load_token(path);
  if (on_file) {
    const auto margin_end = auth::checked_add(now, kRefreshMargin);
    // With now at 1000 the margin ends at 1900: a token ending at 1900 is due, one ending at 1901
    // is not. A sum that overflows also counts as due.
    const bool due = !margin_end || !(*margin_end < on_file->expiry);
    // A refresh needs the refresh token and the client that obtained it, and that client's
    // registration must not have ended.
    const bool refreshable = on_file->refresh_token && on_file->client_id && on_file->client_secret &&
                             (!on_file->registration_expiry || now < *on_file->registration_expiry);
    if (due && refreshable) {
      auto refreshed = refresh(session, *on_file, oidc_endpoint, now);
      if (refreshed.ok()) {
        // Filed at once, because the service may have replaced the refresh token and the file
        // would otherwise keep the old one.
        if (auto filed = store_token(*refreshed, path); !filed.ok()) {
          TM_LOG(Warn, kLogTarget,
                 "the refreshed IAM Identity Center sign-in could not be filed at " + path + ": " +
                     filed.error().display());
        }
        return refreshed;
      }
      // A failed refresh matters only if the token has truly lapsed; then control falls through to
      // the device sign-in below. Inside the margin the old token still works and is returned.
      if (!(now < on_file->expiry)) {
        TM_LOG(Warn, kLogTarget,
               "the IAM Identity Center sign-in lapsed and could not be refreshed: " + refreshed.error().display());
      } else {
        TM_LOG(Warn, kLogTarget,
               "keeping the IAM Identity Center sign-in in hand, which still stands: refreshing it failed: " +
                   refreshed.error().display());
        return *on_file;
      }
    } else if (now < on_file->expiry) {
      return *on_file;
    }
  }
  TM_ASSIGN_OR_RETURN(SsoToken token, device_sign_in(session, settings, oidc_endpoint, now));
  if (auto filed = store_token(token, path); !filed.ok()) {
    TM_LOG(Warn, kLogTarget,
           "the IAM Identity Center sign-in could not be filed at " + path + ": " + filed.error().display());
  }
  return token;
}

}  // namespace tessmar::aws::sso

namespace tessmar::aws::session {

namespace {

Error io_error(IoKind kind, std::string message) { return err::Io{IoError::with_message(kind, std::move(message))}; }

// Empty text counts as missing, so an empty key id or secret is refused below and never becomes a
// credential.
std::optional<std::string> text_of(const Scalar& object, std::string_view name) {
  const Scalar* member = object.fields() ? object.lookup(name) : nullptr;
  if (!member) return std::nullopt;
  auto text = member->as_text();
  if (!text || text->empty()) return std::nullopt;
  return std::string(*text);
}

// The portal gives milliseconds since the epoch. 1700000000123 splits into 1,700,000,000 seconds
// and 123,000,000 nanoseconds. The lookup needs an object, which the caller has shown by reading
// the key id from it first.
std::optional<auth::Instant> expiry_of_millis(const Scalar& credentials) {
  const Scalar* member = credentials.lookup("expiration");
  if (!member || !Scalar::is_integer_kind(member->kind())) return std::nullopt;
  const auto millis = member->as_i64();
  // A negative time is refused before the split, since its remainder would be negative and turn
  // into a huge value when cast to unsigned.
  if (!millis || *millis < 0) return std::nullopt;
  return auth::Instant{*millis / 1000, static_cast<std::uint32_t>(*millis % 1000) * 1'000'000u};
}

// Exchanges the sign-in token for the role's keys with a single GET.
Result<AwsCredentialSet> get_role_credentials(const Session& session, const SsoSettings& settings,
                                              const std::string& portal, const std::string& access_token) {
  s3::http::HttpRequest request;
  request.method = "GET";
  // Both values are encoded, so a character such as & or + in a role name cannot change the query.
  request.url = portal + "/federation/credentials?role_name=" +
                s3::percent_encode(settings.role_name, s3::EncodeMode::Query) +
                "&account_id=" + s3::percent_encode(settings.account_id, s3::EncodeMode::Query);
  request.timeout = auth::Duration::of_seconds(30);
  // The token travels in a header, which keeps it out of the address and so out of messages that
  // quote the address.
  request.headers.emplace_back("x-amz-sso_bearer_token", access_token);
  auto sent = session.identity_agent()->send(request);
  if (sent.ok() && sent->body.size() > sso::kMaxAnswerBytes) {
    // An oversized answer is turned into a transport failure, so that it takes the same error path
    // as a connection that failed.
    sent = s3::http::TransportFailure{s3::http::TransportFailure::TooLarge,
                                      "the answer was longer than " + std::to_string(sso::kMaxAnswerBytes) + " bytes"};
  }
  if (!sent.ok()) {
    return io_error(IoKind::NotConnected, "could not reach IAM Identity Center through " +
                                              fs::location::mask_credentials(portal) + ": " +
                                              sent.error().text);
  }
  auto decoded = json::decode_with_limits(sent->body, codec::DecodeLimits{});
  const Scalar answer = decoded.ok() ? std::move(decoded).value() : Scalar();
  if (sent->status != 200) {
    // Refusals may come in either of two shapes, so both pairs of member names are tried before
    // the fallback code.
    std::string code = text_of(answer, "error").value_or(text_of(answer, "code").value_or("GetRoleCredentialsFailed"));
    std::string message = text_of(answer, "error_description").value_or(text_of(answer, "message").value_or(""));
    return Error::remote("sso", "GetRoleCredentials", sent->status, std::move(code), std::move(message),
                         settings.start_url);
  }
  const Scalar* credentials = answer.fields() ? answer.lookup("roleCredentials") : nullptr;
  // A success status alone is not enough: without this member the answer is reported as malformed,
  // under its real status of 200.
  if (!credentials) {
    return Error::remote("sso", "GetRoleCredentials", 200, "MalformedAnswer", "the answer carried no roleCredentials",
                         settings.start_url);
  }
  auto key_id = text_of(*credentials, "accessKeyId");
  if (!key_id) return io_error(IoKind::PermissionDenied, "GetRoleCredentials answered without accessKeyId");
  auto secret = text_of(*credentials, "secretAccessKey");
  if (!secret) return io_error(IoKind::PermissionDenied, "GetRoleCredentials answered without secretAccessKey");
  AwsCredentialSet keys = AwsCredentialSet::create(std::move(*key_id), std::move(*secret));
  keys = keys.with_session_token(text_of(*credentials, "sessionToken").value_or(""));
  keys = keys.with_account_id(settings.account_id);
  // A missing or unusable time leaves the expiry empty and does not fail the call.
  keys.expiry = expiry_of_millis(*credentials);
  return keys;
}

}  // namespace

// The entry point: ties the role cache, the sign-in and the portal together. The same moment is
// used for the cache and the token checks, so both judge age by one clock reading.
Result<AwsCredentialSet> sso_credentials(const Session& session, const SsoSettings& settings, auth::Instant now) {
  const auto folder = profile::aws_directory(session);
  // The folder is needed for both caches, so nothing can be tried without it.
  if (!folder) {
    return io_error(IoKind::PermissionDenied,
                    "no home directory to read the IAM Identity Center sign-in from: set Session::with_directory");
  }
  const std::string cache = *folder + "/cli/cache";
  const std::string key = role_cache::sha1_hex(sso::role_cache_key(settings));
  // A raised flag means that the cached keys are not to be reused, so the cache is bypassed and
  // new keys are fetched. The sign-in token is not affected by it. The flag is only read here, not
  // lowered.
  if (!session.invalidation_flag().load(std::memory_order_relaxed)) {
    if (auto cached = role_cache::read_cache(cache, key, now)) return *cached;
  }
  // Sign-in and portal are separate services with separate hosts, so each can be redirected
  // without the other.
  const std::string oidc = sso::endpoint_of(session, "sso-oidc", "oidc", settings.region);
  const std::string portal = sso::endpoint_of(session, "sso", "portal.sso", settings.region);
  TM_ASSIGN_OR_RETURN(sso::SsoToken token,
                      sso::access_token(session, settings, oidc, sso::token_path(*folder, settings), now));
  TM_ASSIGN_OR_RETURN(AwsCredentialSet keys, get_role_credentials(session, settings, portal, token.access_token));
  // Reached only after both steps succeeded, so a failure leaves the earlier cache entry as it
  // was.
  role_cache::store(cache, key, keys);
  return keys;
}

}  // namespace tessmar::aws::session
