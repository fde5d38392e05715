// Azure token sources against a scripted server.
#include "s3/azure/auth.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "s3/azure.h"
#include "s3/http.h"
#include "s3/scripted_server_test.h"

namespace tessmar::s3::azure {
namespace auth_test {

using testing::http_answer;
using testing::Received;
using testing::ScriptedServer;

constexpr auth::Instant kNow{1'700'000'000, 0};

std::string message_of(const Error& error) {
  const auto* io = error.as<err::Io>();
  return io ? io->error.display() : error.display();
}

// Sets a process variable for the scope of a test.
struct ScopedVariable {
  std::string name;
  ScopedVariable(std::string n, const char* value) : name(std::move(n)) { ::setenv(name.c_str(), value, 1); }
  ~ScopedVariable() { ::unsetenv(name.c_str()); }
};

TEST(AzureTokenSources, ClientSecretAndFederatedToken) {
  ScriptedServer server([](const Received& r, int) {
    if (r.target == "/refused") return http_answer(401, "invalid_client\r\nsecond line");
    return http_answer(200, R"({"access_token":"abc","expires_in":" 3599 "})");
  });
  const auto agent = http::Agent::build({});
  auto secret = AzureCredential::client_secret_credential(server.url("/token"), "app", "a+b/c=");
  auto token = fetch_token(secret, *agent, kNow);
  ASSERT_TRUE(token.ok()) << message_of(token.error());
  EXPECT_EQ(token->token, "abc");
  EXPECT_EQ(token->expiry, (auth::Instant{kNow.seconds + 3599, 0}));
  const Received request = server.requests().back();
  EXPECT_EQ(request.body,
            "client_id=app&client_secret=a%2Bb%2Fc%3D&scope=https%3A%2F%2Fstorage.azure.com%2F.default"
            "&grant_type=client_credentials");
  EXPECT_EQ(*request.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(*request.header("accept"), "application/json");

  auto refused = fetch_token(AzureCredential::client_secret_credential(server.url("/refused"), "app", "s"), *agent, kNow);
  const auto* remote = refused.error().as<err::Remote>();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(std::string(remote->service.view()), "az");
  EXPECT_EQ(remote->message, "invalid_client");

  char pattern[] = "/tmp/tessmar-azure-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(pattern);
  std::ofstream(dir / "token") << "assertion-text\n";
  ASSERT_TRUE(fetch_token(AzureCredential::federated_token(server.url("/token"), "app", (dir / "token").string()),
                          *agent, kNow)
                  .ok());
  EXPECT_NE(server.requests().back().body.find("&client_assertion=assertion-text&"), std::string::npos);
  auto missing = fetch_token(AzureCredential::federated_token(server.url("/token"), "app", (dir / "gone").string()),
                             *agent, kNow);
  EXPECT_TRUE(message_of(missing.error())
                  .starts_with("could not read the federated token file " + (dir / "gone").string() + ": "));
  std::filesystem::remove_all(dir);
}

TEST(AzureTokenSources, ManagedIdentity) {
  ScriptedServer server([](const Received&, int) { return http_answer(200, R"({"access_token":"mi"})"); });
  const auto agent = http::Agent::build({});
  const std::string imds = server.url("/metadata/identity/oauth2/token");
  {
    ScopedVariable endpoint("IDENTITY_ENDPOINT", server.url("/hosted").c_str());
    ScopedVariable header("IDENTITY_HEADER", "secret-header");
    auto token = fetch_token(AzureCredential::managed_identity(std::nullopt), *agent, kNow, imds);
    ASSERT_TRUE(token.ok()) << message_of(token.error());
    EXPECT_EQ(token->expiry, std::nullopt);
    const Received hosted = server.requests().back();
    EXPECT_EQ(hosted.target, "/hosted?api-version=2019-08-01&resource=https%3A%2F%2Fstorage.azure.com");
    EXPECT_EQ(*hosted.header("metadata"), "true");
    EXPECT_EQ(*hosted.header("x-identity-header"), "secret-header");
  }
  ScopedVariable endpoint("IDENTITY_ENDPOINT", server.url("/hosted").c_str());
  ScopedVariable header("IDENTITY_HEADER", "   ");
  ASSERT_TRUE(fetch_token(AzureCredential::managed_identity("cid"), *agent, kNow, imds).ok());
  const Received fallback = server.requests().back();
  EXPECT_EQ(fallback.target,
            "/metadata/identity/oauth2/token?api-version=2018-02-01&resource=https%3A%2F%2Fstorage.azure.com"
            "&client_id=cid");
  EXPECT_EQ(fallback.header("x-identity-header"), nullptr);
  auto silent = fetch_token(AzureCredential::managed_identity(std::nullopt), *agent, kNow, "http://127.0.0.1:1/x");
  EXPECT_TRUE(message_of(silent.error()).starts_with("the Azure identity endpoint at http://127.0.0.1:1/x answered no token: "));
}

}  // namespace auth_test
}  // namespace tessmar::s3::azure
