/*
 * Builds token requests, posts them through an agent and reads the bearer token from the answer.
 * request_token hands on a raw body only if it is small enough, valid UTF-8 and of a status below
 * 300; read_token_answer decodes such a body and works out the expiry from the caller's now. A
 * missing token is an error, while an unusable lifetime just leaves the expiry unset.
 */
#include "s3/oauth.h"

#include <charconv>

#include "codec/decode_limits.h"
#include "json/document.h"
#include "s3/encoding.h"
#include "s3/http.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"

namespace tessmar::s3::oauth {

namespace {

// Accepts one leading plus and then digits to the very end: "+3600" gives 3600, while "++1", "-5",
// "12x", an empty text and a number past 64 bits give nothing.
std::optional<std::uint64_t> unsigned_digits(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (code != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A JSON number counts only if it is of an integer kind and not negative, so 3600.5 gives nothing;
// a text goes to unsigned_digits as it stands unless trim is set.
std::optional<std::uint64_t> lifetime_of(const Scalar& member, bool trim) {
  if (auto text = member.as_text()) return unsigned_digits(trim ? unicode::trim_white_space(*text) : *text);
  if (!Scalar::is_integer_kind(member.kind())) return std::nullopt;
  auto digits = Scalar::text_form(false, member);
  if (!digits || digits->view().starts_with('-')) return std::nullopt;
  return unsigned_digits(digits->view());
}

std::string first_line(std::string_view body) {
  // Without a newline find gives npos, and substr then takes the whole body.
  std::string_view line = body.substr(0, body.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

Error invalid_input(std::string message) { return err::Io{IoError::with_message(IoKind::InvalidInput, std::move(message))}; }

std::string form_body(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += percent_encode(name, EncodeMode::Query);
    out += '=';
    out += percent_encode(value, EncodeMode::Query);
  }
  return out;
}

Result<std::string> request_token(const http::Agent& agent, StaticText service, const std::string& url,
                                  std::string_view content_type, const std::string& body,
                                  const std::vector<std::pair<std::string, std::string>>& headers) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = url;
  // A view of the caller's string, which lives until send returns.
  request.body = body;
  request.headers.emplace_back("content-type", std::string(content_type));
  for (const auto& header : headers) request.headers.push_back(header);
  auto sent = agent.send(request);
  if (!sent.ok()) return invalid_input("the token endpoint " + url + " refused: " + sent.error().text);
  // Size and encoding are checked before the status, so an oversized error page is reported by its
  // length and not as a remote refusal.
  if (sent->body.size() > kMaxAnswerBytes) {
    return invalid_input("could not read the token answer: it is longer than " + std::to_string(kMaxAnswerBytes) +
                         " bytes");
  }
  if (!unicode::is_valid_utf8(sent->body)) return invalid_input("could not read the token answer: it is not UTF-8");
  if (sent->status < 300) return std::move(sent->body);
  return Error::remote(service, "GetAccessToken", sent->status, "TokenError", first_line(sent->body), url);
}

Result<auth::BearerToken> read_token_answer(std::string_view body, auth::Instant now, bool trim_expires_in) {
  auto decoded = json::decode_with_limits(body, codec::DecodeLimits{});
  if (!decoded.ok()) return invalid_input("expected an access token: " + decoded.error().display());
  // An answer that is not an object takes the same error path as a missing or non-text
  // access_token.
  const Scalar* token = decoded->fields() ? decoded->lookup("access_token") : nullptr;
  const auto text = token ? token->as_text() : std::nullopt;
  if (!text) return invalid_input("expected access_token in the token answer");
  auth::BearerToken answer{std::string(*text), std::nullopt};
  if (const Scalar* expires = decoded->lookup("expires_in")) {
    // A lifetime past the last instant leaves the token without expiry.
    if (auto seconds = lifetime_of(*expires, trim_expires_in)) {
      answer.expiry = auth::checked_add(now, auth::Duration::of_seconds(*seconds));
    }
  }
  return answer;
}

}  // namespace tessmar::s3::oauth
