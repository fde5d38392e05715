/*
 * Obtains Google access tokens from a credentials document or from the metadata server. A JSON
 * document goes through parse_credentials into one of three credential kinds, and document_token
 * then picks the exchange: a signed assertion for a service account, a refresh token for a user,
 * or a source token traded for that of an impersonated account. Impersonation nests, so parsing
 * and token fetching both recurse through the source credentials. The caller passes in the clock
 * reading, which sets the assertion's lifetime and is handed on when token answers are read.
 * Nothing is cached here; a call to fetch_token makes its requests anew.
 */
#include "s3/google/token.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "aws/settings.h"
#include "codec/base64.h"
#include "codec/decode_limits.h"
#include "datatype/temporal_text.h"
#include "fs/home.h"
#include "json/document.h"
#include "json/encode.h"
#include "s3/encoding.h"
#include "s3/http.h"
#include "s3/oauth.h"
#include "scalar/scalar.h"
#include "unicode/unicode.h"
#include "uri/uri.h"

namespace tessmar::s3::google {

namespace {

using oauth::invalid_input;
using Members = std::vector<std::pair<SmallString, Scalar>>;

// Applies to the metadata request alone; the exchanges made through oauth::request_token are not
// given it.
constexpr auth::Duration kMetadataTimeout{2, 0};

// A document that is not a record, a missing member and a member that is not text all give none,
// so callers cannot tell these apart. The text is copied out and does not depend on the document.
std::optional<std::string> text_member(const Scalar& document, std::string_view name) {
  const Scalar* member = document.fields() ? document.lookup(name) : nullptr;
  if (!member) return std::nullopt;
  auto text = member->as_text();
  if (!text) return std::nullopt;
  return std::string(*text);
}

// Checks presence, not content: an empty string passes. The error names the member and leaves its
// value out, since some of these are secrets.
Result<std::string> required(const Scalar& document, std::string_view name) {
  if (auto text = text_member(document, name)) return std::move(*text);
  return invalid_input("expected " + std::string(name) + " in a Google credentials document");
}

// Takes the oldest entry of OpenSSL's per-thread error queue, the one nearest the root cause, and
// empties the rest so that a later failure does not report a stale reason.
std::string openssl_cause() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown failure";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

Result<std::string> compact(Members members) {
  TM_ASSIGN_OR_RETURN(Scalar record, Scalar::struct_from_pairs(std::move(members)));
  return json::encode_to_string(record);
}

// Signs `input` with RSA and SHA-256, using a key in PKCS#8 DER form. The OpenSSL objects are
// freed by hand, so an early return added here must release whatever exists at that point.
Result<std::string> sign_rs256(std::string_view der, std::string_view input) {
  // A separate pointer, because d2i_PKCS8_PRIV_KEY_INFO advances the one it is given.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &bytes, static_cast<long>(der.size()));
  if (!info) return invalid_input("expected an RSA private key: " + openssl_cause());
  const ASN1_OBJECT* algorithm = nullptr;
  // `algorithm` points into `info`, so it has to be examined before `info` is freed. The test
  // turns away other key types, such as elliptic curve keys, which EVP would otherwise sign with
  // under an RS256 header.
  PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info);
  if (OBJ_obj2nid(algorithm) != NID_rsaEncryption) {
    PKCS8_PRIV_KEY_INFO_free(info);
    return invalid_input("expected an RSA private key: the key is not an RSA key");
  }
  EVP_PKEY* key = EVP_PKCS82PKEY(info);
  // The converted key stands on its own, so `info` can go now, whether or not the conversion
  // worked.
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!key) return invalid_input("expected an RSA private key: " + openssl_cause());
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::string signature;
  std::size_t length = 0;
  // The call without an output buffer just reports the largest signature size, 256 bytes for a
  // 2048-bit key. The chain stops at the first failure, which also covers a null context.
  bool signed_ok = context && EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                   EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                                  input.size()) == 1;
  if (signed_ok) {
    signature.resize(length);
    signed_ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    // The first length was an upper bound; the second call stores the real one, and the string is
    // cut to it.
    signature.resize(length);
  }
  // Both the failing and the succeeding path come through here, and the free functions accept
  // null, so a context that was not created needs no special case.
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  if (!signed_ok) return invalid_input("could not sign the assertion: " + openssl_cause());
  return signature;
}

// Gets a token for the source credentials first, then presents it as the bearer of a request for
// the target account's token. The source may itself be impersonated, in which case document_token
// comes back here until it reaches a kind that can get a token by itself.
Result<auth::BearerToken> impersonated_token(const ImpersonatedServiceAccount& account, const http::Agent& agent,
                                             std::string_view scope, auth::Instant now) {
  TM_ASSIGN_OR_RETURN(auth::BearerToken source, document_token(*account.source, agent, scope, now));
  ScalarList delegates;
  for (const std::string& delegate : account.delegates) delegates.push_back(Scalar::utf8(delegate));
  ScalarList scopes;
  scopes.push_back(Scalar::utf8(scope));
  Members members;
  members.emplace_back("delegates", Scalar::serie(std::move(delegates)));
  members.emplace_back("lifetime", Scalar::utf8("3600s"));
  members.emplace_back("scope", Scalar::serie(std::move(scopes)));
  TM_ASSIGN_OR_RETURN(std::string body, compact(std::move(members)));
  TM_ASSIGN_OR_RETURN(std::string answer,
                      oauth::request_token(agent, "gs", account.impersonation_url, "application/json", body,
                                           {{"authorization", "Bearer " + source.token}}));
  auto decoded = json::decode_with_limits(answer, codec::DecodeLimits{});
  if (!decoded.ok()) return invalid_input("expected an access token: " + decoded.error().display());
  auto token = text_member(*decoded, "accessToken");
  if (!token) return invalid_input("expected accessToken in the impersonation answer");
  auth::BearerToken out{std::move(*token), std::nullopt};
  // The expiry is optional: if expireTime is missing or cannot be parsed, the token is still
  // returned, with no expiry set.
  if (auto expire = text_member(*decoded, "expireTime")) {
    if (auto at = temporal::parse_datetime_text(*expire)) out.expiry = auth::Instant{at->seconds, at->nanoseconds};
  }
  return out;
}

}  // namespace

// Joins the lines between the PEM markers, drops white space and decodes the rest as base64. The
// label in the markers is not looked at, so a key in another form passes here and is turned down
// in sign_rs256 when it is first used.
Result<std::string> pem_private_key(std::string_view pem) {
  std::string body;
  while (!pem.empty()) {
    const std::size_t end = pem.find('\n');
    // On a last line without a newline `end` is npos, and substr then takes all that remains.
    std::string_view line = pem.substr(0, end);
    pem = end == std::string_view::npos ? std::string_view() : pem.substr(end + 1);
    // Lets files with CRLF line ends through; a line holding just "\r" becomes empty and is
    // skipped.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with("-----")) continue;
    while (!line.empty()) {
      auto decoded = unicode::decode_utf8(line);
      // A byte that is not valid UTF-8 counts as one character and is kept, so the base64 decoder
      // rejects the key instead of the damage being dropped unnoticed. The length of at least 1
      // also keeps the loop moving.
      const std::size_t length = decoded ? decoded->length : 1;
      if (!decoded || !unicode::is_white_space(decoded->code_point)) body.append(line.substr(0, length));
      line.remove_prefix(length);
    }
  }
  auto bytes = codec::base64_decode(body);
  if (!bytes) return invalid_input("expected a PEM-wrapped private key: the key is not strict standard base64");
  return std::move(*bytes);
}

// The "type" member decides which other members are required, and a missing one fails the whole
// parse. The private key is unwrapped from PEM here, so a badly encoded key is reported at parse
// time, before a token is asked for.
Result<GoogleCredentials> parse_credentials(const Scalar& document) {
  const auto type = text_member(document, "type");
  if (!type) return invalid_input("expected a type in a Google credentials document");
  if (*type == "service_account") {
    ServiceAccount account;
    TM_ASSIGN_OR_RETURN(account.client_email, required(document, "client_email"));
    TM_ASSIGN_OR_RETURN(const std::string pem, required(document, "private_key"));
    TM_ASSIGN_OR_RETURN(account.private_key, pem_private_key(pem));
    account.private_key_id = text_member(document, "private_key_id");
    // The default stands in when the member is absent or not text; an empty string in the document
    // is kept as it is.
    account.token_uri = text_member(document, "token_uri").value_or(std::string(kDefaultTokenUri));
    return GoogleCredentials{std::move(account)};
  }
  if (*type == "authorized_user") {
    AuthorizedUser user;
    TM_ASSIGN_OR_RETURN(user.client_id, required(document, "client_id"));
    TM_ASSIGN_OR_RETURN(user.client_secret, required(document, "client_secret"));
    TM_ASSIGN_OR_RETURN(user.refresh_token, required(document, "refresh_token"));
    user.token_uri = text_member(document, "token_uri").value_or(std::string(kDefaultTokenUri));
    return GoogleCredentials{std::move(user)};
  }
  if (*type == "impersonated_service_account") {
    const Scalar* source = document.lookup("source_credentials");
    if (!source) return invalid_input("expected source_credentials in an impersonated credentials document");
    ImpersonatedServiceAccount account;
    TM_ASSIGN_OR_RETURN(account.impersonation_url, required(document, "service_account_impersonation_url"));
    if (const Scalar* delegates = document.lookup("delegates")) {
      // Delegates may come as a list or as a record, whose values are then used and whose names
      // are ignored. Entries that are not text are skipped without an error.
      if (const auto* items = delegates->items()) {
        for (const Scalar& item : *items) {
          if (auto text = item.as_text()) account.delegates.emplace_back(*text);
        }
      } else if (const auto* fields = delegates->fields()) {
        // A record keeps its fields in name order already.
        for (const auto& field : *fields) {
          if (auto text = field.second.as_text()) account.delegates.emplace_back(*text);
        }
      }
    }
    // The source can be any of the accepted kinds, another impersonated one included, so this
    // recurses as deep as the document nests.
    TM_ASSIGN_OR_RETURN(GoogleCredentials inner, parse_credentials(*source));
    // Held through a pointer because a credentials value cannot contain another of its own type
    // directly. It is shared and const, so copies of the account use the same source.
    account.source = std::make_shared<const GoogleCredentials>(std::move(inner));
    return GoogleCredentials{std::move(account)};
  }
  return invalid_input("a Google credentials document of type " + *type +
                       " is not one this client obtains a token from; name a service account, an authorized user, "
                       "or an access token");
}

Result<std::string> read_credentials_file(const std::string& path) {
  auto text = aws::read_settings_file(path);
  // Text that is not UTF-8 is recast as a read error, so that it gets the same message, with the
  // path, as a file that could not be opened.
  if (text.ok() && !unicode::is_valid_utf8(*text)) text = Error(err::Io{IoError::from_errno(EILSEQ)});
  if (!text.ok()) {
    return invalid_input("could not read the Google credentials file " + path + ": " +
                         auth::lease_failure_text(text.error()));
  }
  return std::move(*text);
}

// Looks in two places with different strictness. A file named by GOOGLE_APPLICATION_CREDENTIALS
// was asked for, so failing to read it is an error; the well-known file may simply not exist, so a
// problem there gives none and the caller can go on to another source.
Result<std::optional<std::string>> application_default_credentials() {
  if (auto named = aws::env_lookup(std::nullopt, "GOOGLE_APPLICATION_CREDENTIALS")) {
    TM_ASSIGN_OR_RETURN(std::string text, read_credentials_file(*named));
    return std::optional<std::string>(std::move(text));
  }
  std::string candidate;
  // When set, this folder replaces the user's configuration folder outright: the file is expected
  // directly in it, without the "gcloud" part, and the usual place is not tried afterwards.
  if (auto folder = aws::env_lookup(std::nullopt, "CLOUDSDK_CONFIG")) {
    candidate = *folder + "/application_default_credentials.json";
  } else {
    auto config = fs::config_dir();
    if (!config.ok()) return std::optional<std::string>();
    auto path = config->uri().into_path();
    if (!path.ok()) return std::optional<std::string>();
    candidate = *path + "/gcloud/application_default_credentials.json";
  }
  auto text = aws::read_settings_file(candidate);
  // Missing, unreadable and not UTF-8 are treated alike. The JSON is not parsed here, so a
  // malformed document is still returned as text.
  if (!text.ok() || !unicode::is_valid_utf8(*text)) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*text));
}

// Builds the compact JWT form: base64url header, ".", base64url claims, ".", base64url signature.
Result<std::string> jwt_assertion(const ServiceAccount& account, std::string_view scope, auth::Instant now) {
  if (now.seconds < 0) return invalid_input("expected a clock reading at or after the Unix epoch");
  Members header;
  header.emplace_back("alg", Scalar::utf8("RS256"));
  // Names the signing key when the document gave an id, which lets the server choose among an
  // account's several keys; without one the header leaves "kid" out.
  if (account.private_key_id) header.emplace_back("kid", Scalar::utf8(*account.private_key_id));
  header.emplace_back("typ", Scalar::utf8("JWT"));
  // One hour of validity: a clock reading of 1000 gives 4600. Within 3600 seconds of the largest
  // value the sum would overflow, which is undefined for signed integers, so the expiry is pinned
  // to that value.
  const std::int64_t expires = now.seconds > INT64_MAX - 3600 ? INT64_MAX : now.seconds + 3600;
  Members claims;
  // The audience has to be the endpoint the assertion is sent to; document_token posts to this
  // same token_uri.
  claims.emplace_back("aud", Scalar::utf8(account.token_uri));
  claims.emplace_back("exp", Scalar::i64(expires));
  claims.emplace_back("iat", Scalar::i64(now.seconds));
  claims.emplace_back("iss", Scalar::utf8(account.client_email));
  claims.emplace_back("scope", Scalar::utf8(scope));
  TM_ASSIGN_OR_RETURN(const std::string header_text, compact(std::move(header)));
  TM_ASSIGN_OR_RETURN(const std::string claims_text, compact(std::move(claims)));
  std::string assertion;
  codec::base64url_encode_append(header_text, assertion);
  assertion += '.';
  codec::base64url_encode_append(claims_text, assertion);
  // Signed before the second "." is added: the signature covers exactly the encoded header, one
  // dot and the encoded claims.
  TM_ASSIGN_OR_RETURN(const std::string signature, sign_rs256(account.private_key, assertion));
  assertion += '.';
  codec::base64url_encode_append(signature, assertion);
  return assertion;
}

// Wraps credentials so that their token is traded for one of `target`, which is either a complete
// https URL, used as given, or an account name placed into the IAM Credentials path. The name is
// percent-encoded to stay within its path segment. The delegates list is left empty.
GoogleCredentials impersonate(GoogleCredentials source, std::string_view target) {
  ImpersonatedServiceAccount account;
  account.source = std::make_shared<const GoogleCredentials>(std::move(source));
  if (target.starts_with("https://")) {
    account.impersonation_url = std::string(target);
  } else {
    account.impersonation_url = std::string(kIamCredentialsEndpoint) + "/v1/projects/-/serviceAccounts/" +
                                percent_encode(target, EncodeMode::Path) + ":generateAccessToken";
  }
  return GoogleCredentials{std::move(account)};
}

Result<auth::BearerToken> document_token(const GoogleCredentials& credentials, const http::Agent& agent,
                                         std::string_view scope, auth::Instant now) {
  if (const auto* account = std::get_if<ServiceAccount>(&credentials.kind)) {
    TM_ASSIGN_OR_RETURN(const std::string assertion, jwt_assertion(*account, scope, now));
    const std::string body =
        oauth::form_body({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion}});
    TM_ASSIGN_OR_RETURN(std::string answer, oauth::request_token(agent, "gs", account->token_uri,
                                                                 "application/x-www-form-urlencoded", body, {}));
    return oauth::read_token_answer(answer, now, false);
  }
  if (const auto* user = std::get_if<AuthorizedUser>(&credentials.kind)) {
    const std::string body = oauth::form_body({{"grant_type", "refresh_token"},
                                               {"client_id", user->client_id},
                                               {"client_secret", user->client_secret},
                                               {"refresh_token", user->refresh_token}});
    TM_ASSIGN_OR_RETURN(std::string answer, oauth::request_token(agent, "gs", user->token_uri,
                                                                 "application/x-www-form-urlencoded", body, {}));
    return oauth::read_token_answer(answer, now, false);
  }
  // The two kinds tested above have returned, so this one is left. A further kind added to the
  // variant without a branch of its own would make std::get throw here.
  return impersonated_token(std::get<ImpersonatedServiceAccount>(credentials.kind), agent, scope, now);
}

// A document source runs its own exchange with the scope stored beside it. The metadata source
// sends a single GET for the machine's default service account, and no scope goes with that
// request.
Result<auth::BearerToken> fetch_token(const GoogleTokenSource& source, const http::Agent& agent, auth::Instant now) {
  if (const auto* document = std::get_if<GoogleTokenSource::Document>(&source.kind)) {
    return document_token(*document->credentials, agent, document->scope, now);
  }
  const auto& server = std::get<GoogleTokenSource::MetadataServer>(source.kind);
  http::HttpRequest request;
  request.method = "GET";
  request.url = "http://" + server.host + "/computeMetadata/v1/instance/service-accounts/default/token";
  request.timeout = kMetadataTimeout;
  // The metadata server refuses requests without this header, which shows that the request was
  // meant for it and not forwarded by accident.
  request.headers.emplace_back("metadata-flavor", "Google");
  auto sent = agent.send(request);
  if (!sent.ok()) {
    return invalid_input("the Google metadata server at " + request.url + " answered no token: " + sent.error().text);
  }
  // The length is tested first, so an oversized body is neither scanned for UTF-8 nor parsed. A
  // body of exactly kMaxAnswerBytes is still accepted.
  if (sent->body.size() > oauth::kMaxAnswerBytes || !unicode::is_valid_utf8(sent->body)) {
    return invalid_input("could not read the metadata answer: it is longer than " +
                         std::to_string(oauth::kMaxAnswerBytes) + " bytes or not UTF-8");
  }
  return oauth::read_token_answer(sent->body, now, false);
}

}  // namespace tessmar::s3::google
