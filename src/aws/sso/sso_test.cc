// IAM Identity Center: token files, refreshes, device sign-ins through a
// test presenter, and the portal's role credentials, against a scripted server.
#include "aws/sso/sso.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "aws/role_cache.h"
#include "aws/temp_dir_test.h"
#include "s3/scripted_server_test.h"

namespace tessmar::aws {
namespace sso_test {
namespace {

namespace fs = std::filesystem;
using s3::testing::http_answer;
using s3::testing::Received;
using s3::testing::ScriptedServer;
using testing::message_of;
using testing::TempDir;

// Expiration is in milliseconds: 1893456000000 becomes the instant 1893456000 seconds,
// 2030-01-01T00:00:00Z, which the tests below compare against.
const std::string kRoleAnswer =
    R"({"roleCredentials":{"accessKeyId":"ASIA","secretAccessKey":"S","sessionToken":"T","expiration":1893456000000}})";

// Masks the file type bits away, leaving the permission bits. The zeroed struct makes a failed
// stat read as mode 0, which matches neither 0600 nor 0700.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison or search.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Joins a temporary directory, a scripted server and sign-in settings. Members are destroyed in
// reverse order of declaration, so the server goes before the answer function it calls; keep
// answer declared above server.
class SsoTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::function<std::string(const Received&)> answer = [](const Received&) { return http_answer(200, kRoleAnswer); };
  // Looks answer up at each request, so a test can assign a new one midway while the server, its
  // address and its request log stay the same.
  ScriptedServer server{[this](const Received& r, int) { return answer(r); }};
  SsoSettings settings = SsoSettings::create("https://start", "eu-west-1", "111122223333", "Read/Only");

  // Makes a new Session on each call. Two of them share the files under dir, which lets a test
  // tell an answer kept on disk from one held in a session object.
  SessionRef session() {
    SessionSettings own;
    own.variables = Variables{};
    own.config_text = "";
    own.credentials_text = "";
    own.directory = dir.path.string();
    // The portal sits at the server's root and the sign-in service under /oidc, so a handler can
    // tell them apart by path, such as /oidc/token.
    own.service_endpoint_overrides = {{"sso", server.url("")}, {"sso-oidc", server.url("/oidc")}};
    return Session::make(std::move(own));
  }
  // Follows the current settings: changing session_name or the start URL moves the path, so change
  // them before filing a token.
  std::string token_file() const { return sso::token_path(dir.path.string(), settings); }
  // Cuts the directory and its slash off the path, since dir.file takes a name inside the
  // directory: with a directory of 6 characters, substr(7) leaves "sso/cache/<hash>.json".
  void file_token(const std::string& json) const { dir.file(token_file().substr(dir.path.string().size() + 1), json); }
};

TEST_F(SsoTest, KeysAndTokenFiles) {
  settings.session_name = "team";
  // With a session name the key carries sessionName in place of startUrl. Members are in
  // alphabetical order without spaces, and a changed byte would change the hashed file name.
  EXPECT_EQ(sso::role_cache_key(settings), R"({"accountId":"111122223333","roleName":"Read/Only","sessionName":"team"})");
  EXPECT_EQ(token_file(), dir.path.string() + "/sso/cache/" + role_cache::sha1_hex("team") + ".json");
  // Without a session name both the key and the token file fall back to the start URL.
  settings.session_name.reset();
  EXPECT_EQ(sso::role_cache_key(settings), R"({"accountId":"111122223333","roleName":"Read/Only","startUrl":"https://start"})");
  EXPECT_EQ(token_file(), dir.path.string() + "/sso/cache/" + role_cache::sha1_hex("https://start") + ".json");

  sso::SsoToken token{"access", {1893456000, 0}, "refresh", "cid", "csecret", auth::Instant{1893456000, 0},
                      "eu-west-1", "https://start"};
  ASSERT_TRUE(sso::store_token(token, token_file()).ok());
  // Compares the whole text, which pins member names, their alphabetical order and the UTC times
  // ending in Z.
  EXPECT_EQ(read_file(token_file()),
            R"({"accessToken":"access","clientId":"cid","clientSecret":"csecret","expiresAt":"2030-01-01T00:00:00Z",)"
            R"("refreshToken":"refresh","region":"eu-west-1","registrationExpiresAt":"2030-01-01T00:00:00Z",)"
            R"("startUrl":"https://start"})");
  // The token file is open to its owner alone, and so are both directories above it.
  EXPECT_EQ(mode_of(token_file()), 0600u);
  EXPECT_EQ(mode_of(dir.path / "sso"), 0700u);
  EXPECT_EQ(mode_of(dir.path / "sso" / "cache"), 0700u);
  EXPECT_EQ(sso::load_token(token_file()), token);
  // An empty refresh token reads as an absent one, so it does not count as something to refresh
  // with.
  EXPECT_EQ(sso::parse_token(R"({"accessToken":"a","expiresAt":"2030-01-01T00:00:00Z","refreshToken":""})")->refresh_token,
            std::nullopt);
  // An expiry without its zone letter makes the whole token unreadable.
  EXPECT_EQ(sso::parse_token(R"({"accessToken":"a","expiresAt":"2030-01-01T00:00:00"})"), std::nullopt);
}

TEST_F(SsoTest, RoleCredentialsFromASignInOnFile) {
  // An expiry this far ahead keeps refreshing out of this test, so the first request is the one
  // for role credentials.
  file_token(R"({"accessToken":"bearer-1","expiresAt":"2099-01-01T00:00:00Z"})");
  const auth::Instant now = auth::system_now();
  auto keys = session::sso_credentials(*session(), settings, now);
  ASSERT_TRUE(keys.ok()) << message_of(keys.error());
  EXPECT_EQ(keys->account_id, "111122223333");
  EXPECT_EQ(keys->expiry, (auth::Instant{1893456000, 0}));
  ASSERT_EQ(server.requests().size(), 1u);
  const Received get = server.requests()[0];
  // The slash in the role name must travel as %2F to stay inside the query value.
  EXPECT_EQ(get.target, "/federation/credentials?role_name=Read%2FOnly&account_id=111122223333");
  EXPECT_EQ(*get.header("x-amz-sso_bearer_token"), "bearer-1");
  // Role credentials go under cli/cache, named by the hash of the role key, apart from the sign-in
  // token under sso/cache.
  const fs::path cache = dir.path / "cli" / "cache" / (role_cache::sha1_hex(sso::role_cache_key(settings)) + ".json");
  EXPECT_NE(read_file(cache).find("\"Expiration\":\"2030-01-01T00:00:00UTC\""), std::string::npos);

  // A second, new session holds nothing in memory, so an unchanged request count proves that the
  // file answered.
  ASSERT_TRUE(session::sso_credentials(*session(), settings, now).ok());
  EXPECT_EQ(server.requests().size(), 1u) << "the role cache answers";
  auto invalidated = session();
  // The flag makes this session pass over the cache file, though its credentials are still valid.
  invalidated->invalidation_flag().store(true);
  ASSERT_TRUE(session::sso_credentials(*invalidated, settings, now).ok());
  EXPECT_EQ(server.requests().size(), 2u);

  // Without this the cached credentials would answer and the 403 below would never be requested.
  fs::remove(cache);
  answer = [](const Received&) { return http_answer(403, R"({"message":"no access"})"); };
  auto refused = session::sso_credentials(*session(), settings, now);
  const auto* remote = refused.error().as<err::Remote>();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->code, "GetRoleCredentialsFailed");
  EXPECT_EQ(remote->message, "no access");
  // A success status without roleCredentials is still an error. This call reaches the server
  // because the refused one left nothing in the cache.
  answer = [](const Received&) { return http_answer(200, "{}"); };
  EXPECT_EQ(session::sso_credentials(*session(), settings, now).error().as<err::Remote>()->code, "MalformedAnswer");

  // With no directory given and no variables to find a home from, the call fails with advice on
  // what to set.
  SessionSettings homeless;
  homeless.variables = Variables{};
  EXPECT_EQ(message_of(session::sso_credentials(*Session::make(homeless), settings, now).error()),
            "no home directory to read the IAM Identity Center sign-in from: set Session::with_directory");
}

TEST_F(SsoTest, RefreshesADueSignIn) {
  const auth::Instant now = auth::system_now();
  // Ten minutes ahead: the token is still valid but already due for a refresh. The first half
  // replaces it and the second falls back on it.
  const std::string due = role_cache::format_utc_seconds({now.seconds + 600, 0});
  file_token(R"({"accessToken":"old","expiresAt":")" + due +
             R"(","refreshToken":"r1","clientId":"cid","clientSecret":"cs","startUrl":"https://start"})");
  answer = [](const Received& r) {
    if (r.target == "/oidc/token") return http_answer(200, R"({"accessToken":"new","expiresIn":10000000})");
    return http_answer(200, kRoleAnswer);
  };
  ASSERT_TRUE(session::sso_credentials(*session(), settings, now).ok());
  // The refresh comes first and the role request second, already carrying the new token.
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].body, R"({"clientId":"cid","clientSecret":"cs","grantType":"refresh_token","refreshToken":"r1"})");
  EXPECT_EQ(*server.requests()[1].header("x-amz-sso_bearer_token"), "new");
  const auto filed = sso::load_token(token_file());
  EXPECT_EQ(filed->access_token, "new");
  EXPECT_EQ(filed->refresh_token, "r1") << "an answer without a refresh token keeps the old one";
  // The answer grants 10,000,000 seconds, about 115 days, but the filed expiry is held to
  // 7,776,000 seconds, which is 90 days.
  EXPECT_EQ(filed->expiry.seconds, now.seconds + 7'776'000);

  // A refresh that fails while the sign-in stands keeps it.
  file_token(R"({"accessToken":"old","expiresAt":")" + due + R"(","refreshToken":"r1","clientId":"cid","clientSecret":"cs"})");
  // Drops the role credentials cached by the first half, so that a bearer token has to be sent
  // again and can be checked.
  fs::remove_all(dir.path / "cli");
  answer = [](const Received& r) {
    if (r.target == "/oidc/token") return http_answer(400, R"({"error":"invalid_grant","error_description":"expired"})");
    return http_answer(200, kRoleAnswer);
  };
  ASSERT_TRUE(session::sso_credentials(*session(), settings, now).ok());
  EXPECT_EQ(*server.requests().back().header("x-amz-sso_bearer_token"), "old");
}

TEST_F(SsoTest, DeviceSignInThroughThePresenter) {
  const auth::Instant now = auth::system_now();
  // Counts the token requests: the first two answer authorization_pending and the third hands out
  // the token.
  int polls = 0;
  answer = [&polls](const Received& r) {
    if (r.target == "/oidc/client/register") {
      return http_answer(200, R"({"clientId":"cid","clientSecret":"cs","clientSecretExpiresAt":1893456000})");
    }
    if (r.target == "/oidc/device_authorization") {
      return http_answer(200, R"({"verificationUri":"https://verify","userCode":"ABCD","deviceCode":"dev","interval":0})");
    }
    if (r.target == "/oidc/token") {
      return ++polls < 3 ? http_answer(400, R"({"error":"authorization_pending"})")
                         : http_answer(200, R"({"accessToken":"fresh","refreshToken":"rr"})");
    }
    return http_answer(200, kRoleAnswer);
  };
  // With no token on file and no presenter, the call fails before any request and its message
  // names both ways out.
  auto none = session::sso_credentials(*session(), settings, now);
  EXPECT_EQ(message_of(none.error()),
            "the IAM Identity Center sign-in for https://start has lapsed or was never made: run `aws sso login`, or "
            "tell the session how to show the sign-in with Session::with_sso_login");
  EXPECT_TRUE(server.requests().empty());

  std::vector<sso::DeviceAuthorization> shown;
  auto presenter = std::make_shared<sso::SignInPresenter>();
  presenter->kind = sso::SignInPresenter::Callback;
  presenter->callback = [&shown](const sso::DeviceAuthorization& a) { shown.push_back(a); };
  // The temporary session lives until the end of the full expression, so it may be dereferenced
  // inside the call.
  auto keys = session::sso_credentials(*session()->with_sso_login(presenter), settings, now);
  ASSERT_TRUE(keys.ok()) << message_of(keys.error());
  // The code is shown once, although the token endpoint is polled three times.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].user_code, "ABCD");
  // The device answer gave no expiresIn, so the lifetime falls back to 600 seconds.
  EXPECT_EQ(shown[0].lifetime, auth::Duration::of_seconds(600));
  EXPECT_EQ(server.requests()[0].body, R"({"clientName":"tessmar","clientType":"public","scopes":["sso:account:access"]})");
  EXPECT_EQ(polls, 3);
  const auto filed = sso::load_token(token_file());
  EXPECT_EQ(filed->access_token, "fresh");
  // The client's registration expiry is filed beside the token, taken from clientSecretExpiresAt
  // in seconds.
  EXPECT_EQ(filed->registration_expiry, (auth::Instant{1893456000, 0}));
  EXPECT_EQ(filed->start_url, "https://start");

  // Both trees must go: cached role credentials or the filed token would otherwise answer without
  // a new sign-in.
  fs::remove_all(dir.path / "sso");
  fs::remove_all(dir.path / "cli");
  answer = [](const Received& r) {
    if (r.target == "/oidc/client/register") return http_answer(200, R"({"clientId":"cid","clientSecret":"cs"})");
    if (r.target == "/oidc/device_authorization") {
      // An expiresIn of 0 leaves no time to confirm, so the pending answers end in the expiry
      // message instead of endless polling.
      return http_answer(200, R"({"verificationUri":"https://verify","userCode":"U","deviceCode":"d","expiresIn":0,"interval":0})");
    }
    return http_answer(400, R"({"error":"authorization_pending"})");
  };
  auto expired = session::sso_credentials(*session()->with_sso_login(presenter), settings, now);
  EXPECT_EQ(message_of(expired.error()), "the sign-in at https://verify was not confirmed before it expired");
  // Registration is the first step to meet this answer. Its body is not JSON, so the code is built
  // from the action's name.
  answer = [](const Received&) { return http_answer(400, "<html/>"); };
  auto broken = session::sso_credentials(*session()->with_sso_login(presenter), settings, now);
  EXPECT_EQ(broken.error().as<err::Remote>()->code, "RegisterClientFailed");
}

TEST(SsoPromptTest, ShowsTheCompleteAddressWhenThereIsOne) {
  sso::DeviceAuthorization plain;
  plain.verification_uri = "https://device.sso.example/";
  plain.user_code = "abCD-efGH";
  sso::DeviceAuthorization complete = plain;
  complete.verification_uri_complete = "https://device.sso.example/?user_code=abCD-efGH";
  const struct {
    // Points at the locals above, which outlive the loop over the table.
    const sso::DeviceAuthorization* authorization;
    std::string_view prompt;
  } cases[] = {
      {&plain, "Open https://device.sso.example/ and confirm the code abCD-efGH"},
      {&complete, "Open https://device.sso.example/?user_code=abCD-efGH and confirm the code abCD-efGH"},
  };
  for (const auto& c : cases) {
    std::string out;
    StringTextSink sink(out);
    ASSERT_TRUE(c.authorization->fmt_display(sink).ok());
    EXPECT_EQ(out, c.prompt);
  }
}

}  // namespace
}  // namespace sso_test
}  // namespace tessmar::aws
