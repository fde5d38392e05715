// Google credentials documents and token sources against a scripted server.
#include "s3/google/token.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdlib>

#include "codec/base64.h"
#include "codec/decode_limits.h"
#include "json/document.h"
#include "s3/http.h"
#include "s3/oauth.h"
#include "s3/scripted_server_test.h"
#include "scalar/scalar.h"

namespace tessmar::s3::google {
namespace token_test {

using testing::http_answer;
using testing::Received;
using testing::ScriptedServer;

constexpr auth::Instant kNow{1'700'000'000, 0};

std::string message_of(const Error& error) {
  const auto* io = error.as<err::Io>();
  return io ? io->error.display() : error.display();
}

Scalar json(std::string_view text) { return json::decode_with_limits(text, codec::DecodeLimits{}).value(); }

// A fresh RSA key as PKCS#8 PEM text, and the key itself to verify with.
struct TestKey {
  EVP_PKEY* key;
  explicit TestKey(EVP_PKEY* generated = EVP_RSA_gen(2048)) : key(generated) {}
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  ~TestKey() { EVP_PKEY_free(key); }
  std::string pem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
  }
  bool verifies(std::string_view input, std::string_view signature) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                                     signature.size(), reinterpret_cast<const unsigned char*>(input.data()),
                                     input.size()) == 1;
    EVP_MD_CTX_free(context);
    return ok;
  }
};

std::string url_decode64(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  return codec::base64_decode(text).value_or("<bad>");
}

std::string json_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string form_value(const std::string& body, const std::string& name) {
  const std::size_t at = body.find(name + "=");
  if (at == std::string::npos) return "<absent>";
  const std::size_t start = at + name.size() + 1;
  return body.substr(start, body.find('&', start) - start);
}

TEST(GoogleCredentialsDocuments, TypesAndRefusals) {
  const TestKey key;
  const std::string pem = key.pem();
  const std::string document = R"({"type":"service_account","client_email":"sa@p.iam","private_key":")" +
                               json_escaped(pem) + R"(","private_key_id":7,"token_uri":5})";
  auto account = parse_credentials(json(document));
  ASSERT_TRUE(account.ok()) << message_of(account.error());
  const auto& service = std::get<ServiceAccount>(account->kind);
  EXPECT_EQ(service.private_key_id, std::nullopt);
  EXPECT_EQ(service.token_uri, kDefaultTokenUri);
  std::string crlf;
  for (std::size_t start = 0; start < pem.size();) {
    const std::size_t end = pem.find('\n', start);
    const std::string line = pem.substr(start, end - start);
    crlf += (line.starts_with("-----") ? "" : "  ") + line + "\r\n";
    start = end == std::string::npos ? pem.size() : end + 1;
  }
  EXPECT_EQ(pem_private_key("-----BEGIN RSA PRIVATE KEY-----\n\n" + crlf).value_or("<refused>"), service.private_key)
      << "line ends, blank lines, indentation and the marker label do not matter";
  EXPECT_TRUE(message_of(pem_private_key("-----BEGIN-----\nab!c\n").error())
                  .starts_with("expected a PEM-wrapped private key: "));
  EXPECT_TRUE(message_of(pem_private_key("YWJj\nZA\n").error()).starts_with("expected a PEM-wrapped private key: "))
      << "the closing = is required";

  const std::pair<const char*, const char*> refused[] = {
      {R"({"client_email":"x"})", "expected a type in a Google credentials document"},
      {R"({"type":3})", "expected a type in a Google credentials document"},
      {R"({"type":"Service_Account"})",
       "a Google credentials document of type Service_Account is not one this client obtains a token from; name a "
       "service account, an authorized user, or an access token"},
      {R"({"type":"service_account","private_key":"x"})", "expected client_email in a Google credentials document"},
      {R"({"type":"authorized_user","client_id":"i","refresh_token":"r"})",
       "expected client_secret in a Google credentials document"},
      {R"({"type":"impersonated_service_account","service_account_impersonation_url":"u"})",
       "expected source_credentials in an impersonated credentials document"},
      {R"({"type":"impersonated_service_account","service_account_impersonation_url":"u","source_credentials":"t"})",
       "expected a type in a Google credentials document"},
  };
  for (const auto& [text, message] : refused) {
    auto parsed = parse_credentials(json(text));
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(parsed.error().as<err::Io>()->error.kind, IoKind::InvalidInput);
    EXPECT_EQ(message_of(parsed.error()), message);
  }
  auto nested = parse_credentials(json(
      R"({"type":"impersonated_service_account","service_account_impersonation_url":"https://outer","delegates":["a",1,"b"],)"
      R"("source_credentials":{"type":"impersonated_service_account","service_account_impersonation_url":"https://inner",)"
      R"("source_credentials":{"type":"authorized_user","client_id":"i","client_secret":"s","refresh_token":"r"}}})"));
  ASSERT_TRUE(nested.ok()) << message_of(nested.error());
  const auto& outer = std::get<ImpersonatedServiceAccount>(nested->kind);
  EXPECT_EQ(outer.delegates, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(std::holds_alternative<ImpersonatedServiceAccount>(outer.source->kind));

  EXPECT_TRUE(message_of(read_credentials_file("/nonexistent/adc.json").error())
                  .starts_with("could not read the Google credentials file /nonexistent/adc.json: "));
  const auto by_name = std::get<ImpersonatedServiceAccount>(impersonate(*nested, "sa@p.iam").kind).impersonation_url;
  EXPECT_EQ(by_name, "https://iamcredentials.googleapis.com/v1/projects/-/serviceAccounts/sa%40p.iam:generateAccessToken");
  EXPECT_EQ(std::get<ImpersonatedServiceAccount>(impersonate(*nested, "https://own/url").kind).impersonation_url,
            "https://own/url");
}

TEST(GoogleTokenSources, AssertionAndGrants) {
  const TestKey key;
  ScriptedServer server([](const Received& r, int) {
    if (r.target == "/refused") return http_answer(400, "invalid_grant\r\nmore");
    return http_answer(200, R"({"access_token":"ya29","expires_in":3599})");
  });
  const auto agent = http::Agent::build({});
  ServiceAccount account{std::nullopt, "sa@p.iam", pem_private_key(key.pem()).value(), server.url("/token")};
  auto assertion = jwt_assertion(account, "scope-a", kNow);
  ASSERT_TRUE(assertion.ok()) << message_of(assertion.error());
  EXPECT_EQ(assertion->find('='), std::string::npos);
  const std::size_t first = assertion->find('.');
  const std::size_t second = assertion->rfind('.');
  ASSERT_NE(first, second);
  EXPECT_EQ(url_decode64(assertion->substr(0, first)), R"({"alg":"RS256","typ":"JWT"})");
  EXPECT_EQ(url_decode64(assertion->substr(first + 1, second - first - 1)),
            "{\"aud\":\"" + server.url("/token") + R"(","exp":1700003600,"iat":1700000000,"iss":"sa@p.iam","scope":"scope-a"})");
  EXPECT_TRUE(key.verifies(assertion->substr(0, second), url_decode64(assertion->substr(second + 1))));
  account.private_key_id = "kid-1";
  EXPECT_EQ(url_decode64(jwt_assertion(account, "s", kNow)->substr(0, jwt_assertion(account, "s", kNow)->find('.'))),
            R"({"alg":"RS256","kid":"kid-1","typ":"JWT"})");

  auto token = document_token(GoogleCredentials{account}, *agent, "s", kNow);
  ASSERT_TRUE(token.ok()) << message_of(token.error());
  EXPECT_EQ(token->token, "ya29");
  EXPECT_EQ(token->expiry, (auth::Instant{kNow.seconds + 3599, 0}));
  const Received grant = server.requests().back();
  EXPECT_EQ(*grant.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(form_value(grant.body, "grant_type"), "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer");

  AuthorizedUser user{"id", "se/cret", "refresh", server.url("/refused")};
  auto refused = document_token(GoogleCredentials{user}, *agent, "s", kNow);
  const auto* remote = refused.error().as<err::Remote>();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->code, "TokenError");
  EXPECT_EQ(remote->message, "invalid_grant");
  EXPECT_EQ(std::string(remote->operation.view()), "GetAccessToken");
  EXPECT_EQ(form_value(server.requests().back().body, "client_secret"), "se%2Fcret");
  EXPECT_EQ(message_of(refused.error()).find("refresh"), std::string::npos) << "no secret in the message";

  const TestKey ec(EVP_EC_gen("P-256"));
  const std::string ec_pem = ec.pem();
  account.private_key = pem_private_key(ec_pem).value();
  EXPECT_TRUE(message_of(jwt_assertion(account, "s", kNow).error()).starts_with("expected an RSA private key: "));
  EXPECT_EQ(message_of(jwt_assertion(account, "s", {-1, 0}).error()),
            "expected a clock reading at or after the Unix epoch");
}

TEST(GoogleTokenSources, ImpersonationAndMetadataServer) {
  ScriptedServer server([](const Received& r, int) {
    if (r.target == "/source") return http_answer(200, R"({"access_token":"source-token"})");
    if (r.target == "/impersonate") {
      return http_answer(200, R"({"accessToken":"impersonated","expireTime":"2014-10-02T15:01:23Z"})");
    }
    return http_answer(200, R"({"access_token":"from-metadata","expires_in":"3599"})");
  });
  const auto agent = http::Agent::build({});
  ImpersonatedServiceAccount account;
  account.source = std::make_shared<const GoogleCredentials>(
      GoogleCredentials{AuthorizedUser{"i", "s", "r", server.url("/source")}});
  account.impersonation_url = server.url("/impersonate");
  auto token = document_token(GoogleCredentials{account}, *agent, "scope-a", kNow);
  ASSERT_TRUE(token.ok()) << message_of(token.error());
  EXPECT_EQ(token->token, "impersonated");
  EXPECT_EQ(token->expiry, (auth::Instant{1412262083, 0}));
  const Received call = server.requests().back();
  EXPECT_EQ(call.body, R"({"delegates":[],"lifetime":"3600s","scope":["scope-a"]})");
  EXPECT_EQ(*call.header("content-type"), "application/json");
  EXPECT_EQ(*call.header("authorization"), "Bearer source-token");

  const std::string host = server.url("").substr(std::string("http://").size());
  auto metadata = fetch_token(GoogleTokenSource{GoogleTokenSource::MetadataServer{host}}, *agent, kNow);
  ASSERT_TRUE(metadata.ok()) << message_of(metadata.error());
  EXPECT_EQ(metadata->expiry, (auth::Instant{kNow.seconds + 3599, 0}));
  EXPECT_EQ(server.requests().back().target, "/computeMetadata/v1/instance/service-accounts/default/token");
  EXPECT_EQ(*server.requests().back().header("metadata-flavor"), "Google");
  auto silent = fetch_token(GoogleTokenSource{GoogleTokenSource::MetadataServer{"127.0.0.1:1"}}, *agent, kNow);
  EXPECT_TRUE(message_of(silent.error())
                  .starts_with("the Google metadata server at http://127.0.0.1:1/computeMetadata/v1/instance/"
                               "service-accounts/default/token answered no token: "));
}

TEST(OAuthAnswers, LifetimesAndForms) {
  EXPECT_EQ(oauth::form_body({{"grant_type", "client_credentials"}, {"scope", "a b/c"}, {"e", ""}}),
            "grant_type=client_credentials&scope=a%20b%2Fc&e=");
  const std::tuple<const char*, bool, std::optional<std::uint64_t>> lifetimes[] = {
      {"3599", false, 3599},     {"\"3599\"", false, 3599}, {"\" 3599\"", false, std::nullopt},
      {"\" 3599 \"", true, 3599}, {"\"+3599\"", true, 3599}, {"-5", true, std::nullopt},
      {"3599.5", true, std::nullopt}, {"\"12a\"", true, std::nullopt}, {"\"+\"", true, std::nullopt},
      {"true", true, std::nullopt}, {"null", true, std::nullopt}, {"18446744073709551616", true, std::nullopt},
  };
  for (const auto& [value, trim, seconds] : lifetimes) {
    auto token = oauth::read_token_answer(std::string(R"({"access_token":"t","expires_in":)") + value + "}", kNow, trim);
    ASSERT_TRUE(token.ok()) << value;
    const std::optional<auth::Instant> expected =
        seconds ? std::optional(auth::Instant{kNow.seconds + static_cast<std::int64_t>(*seconds), 0}) : std::nullopt;
    EXPECT_EQ(token->expiry, expected) << value;
  }
  EXPECT_EQ(oauth::read_token_answer(R"({"access_token":"t","expires_in":18446744073709551615})", kNow, true)->expiry,
            std::nullopt)
      << "a lifetime past the last instant keeps no expiry";
  EXPECT_EQ(message_of(oauth::read_token_answer(R"({"access_token":5})", kNow, true).error()),
            "expected access_token in the token answer");
  EXPECT_EQ(message_of(oauth::read_token_answer("[]", kNow, true).error()), "expected access_token in the token answer");
  EXPECT_TRUE(message_of(oauth::read_token_answer("<html>", kNow, true).error()).starts_with("expected an access token: "));
}

}  // namespace token_test
}  // namespace tessmar::s3::google
