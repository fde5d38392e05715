// The network sources against a scripted local server: STS, role assumption
// and web identity, the container agent and the instance metadata service.
#include "aws/temp_dir_test.h"
#include "aws/sts.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "aws/container.h"
#include "aws/imds.h"
#include "aws/role_cache.h"
#include "s3/http.h"
#include "s3/scripted_server_test.h"

namespace tessmar::aws {
namespace sts_test {
namespace {

using testing::message_of;
using testing::TempDir;

namespace fs = std::filesystem;
using s3::testing::http_answer;
using s3::testing::Received;
using s3::testing::ScriptedServer;

// Lets the tests that use up all three attempts run without the real 200 ms waits.
const sts::Pause kNoPause = [](auth::Duration) {};
// Lies before 1893456000, the expiry in the scripted answers, so cached credentials count as
// current. Being fixed, it also makes fallback expiries exact.
constexpr auth::Instant kNow{1'800'000'000, 0};


// Names the root and result elements after the action, as read_answer expects. extra goes inside
// the result, after Credentials, and an empty expiration leaves that element out.
std::string credentials_answer(std::string_view action, std::string_view extra = "",
                               std::string_view expiration = "<Expiration>2030-01-01T00:00:00Z</Expiration>") {
  std::string body = "<" + std::string(action) + "Response><" + std::string(action) + "Result><Credentials>" +
                     "<AccessKeyId>ASIA</AccessKeyId><SecretAccessKey>SECRET</SecretAccessKey>" +
                     "<SessionToken>TOKEN</SessionToken>" + std::string(expiration) + "</Credentials>" +
                     std::string(extra) + "</" + std::string(action) + "Result></" + std::string(action) + "Response>";
  return http_answer(200, body);
}


// The value of a query parameter of a request target, still encoded.
std::string query_value(const std::string& target, const std::string& name) {
  // Searches the whole target, so pass a full parameter name: "SessionName" would also match
  // inside RoleSessionName.
  const std::size_t at = target.find(name + "=");
  if (at == std::string::npos) return "<absent>";
  const std::size_t start = at + name.size() + 1;
  // For the last parameter find gives npos. The length is then still larger than what remains, and
  // substr stops at the end.
  return target.substr(start, target.find('&', start) - start);
}

TEST(StsExchangeTest, EndpointsAndQueries) {
  const std::tuple<const char*, const char*, const char*> endpoints[] = {
      {"sts.example.com", "https", "sts.example.com"},
      {"http://host:8080/some/path", "http", "host:8080"},
  };
  for (const auto& [text, scheme, host] : endpoints) {
    auto parsed = sts::parse_endpoint(text);
    ASSERT_TRUE(parsed.ok()) << text;
    EXPECT_EQ(parsed->scheme, scheme);
    EXPECT_EQ(parsed->host, host);
  }
  // Both leave an empty host once the scheme and path are cut away. The message shows the text
  // unchanged, as it holds no credentials to mask.
  for (const char* text : {"https:///x", "https://"}) {
    auto parsed = sts::parse_endpoint(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_EQ(message_of(parsed.error()), std::string("expected an STS endpoint naming a host, got ") + text);
  }
  // Sorted by name and then by value, with a space as %20 and not as a plus sign.
  EXPECT_EQ(sts::canonical_query({{"b", "2"}, {"a", "x y"}, {"a", "1"}}), "a=1&a=x%20y&b=2");
  EXPECT_EQ(sts::json_string("a\"b\\c\n\x01/"), "\"a\\\"b\\\\c\\n\\u0001/\"");
}

TEST(StsExchangeTest, RetriesAndAnswers) {
  const auto agent = s3::http::Agent::build({});
  // Starts a server of its own for each script, so request counts begin at zero.
  const auto run = [&](std::vector<std::string> script, int* requests = nullptr) {
    ScriptedServer server([script](const Received&, int index) {
      // Past the end of the script the last entry repeats, so {busy} alone answers all three
      // attempts.
      return script[std::min<std::size_t>(index, script.size() - 1)];
    });
    // The endpoint text differs from the URL on purpose of the signature: it appears in error
    // messages and is not contacted.
    auto result = sts::call(*agent, server.url("/?Action=AssumeRole"), {}, "AssumeRole", "http://sts.test", "arn:r",
                            kNow, kNoPause);
    if (requests) *requests = static_cast<int>(server.requests().size());
    return result;
  };
  int requests = 0;
  const std::string busy = http_answer(503, "<Error><Code>Busy</Code><Message>slow\ndown</Message></Error>");
  // Two busy answers use up the retries and the third attempt succeeds, which makes three
  // requests.
  auto retried = run({busy, busy, credentials_answer("AssumeRole", "<AssumedRoleUser><Arn>arn:aws:sts::123456789012:"
                                                                   "assumed-role/r/s</Arn></AssumedRoleUser>")},
                     &requests);
  ASSERT_TRUE(retried.ok()) << retried.error().display();
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(retried->access_key_id, "ASIA");
  EXPECT_EQ(retried->session_token, "TOKEN");
  EXPECT_EQ(retried->account_id, "123456789012");
  EXPECT_EQ(retried->expiry, (auth::Instant{1893456000, 0}));

  // When the attempts run out, the error comes from the last answer's document and not from the
  // retry loop.
  auto exhausted = run({busy}, &requests);
  EXPECT_EQ(requests, 3);
  const auto* remote = exhausted.error().as<err::Remote>();
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->code, "Busy");
  // The server's message was "slow\ndown"; the error keeps its first line.
  EXPECT_EQ(remote->message, "slow");

  auto refused = run({http_answer(403, "<ErrorResponse><Error><Code>AccessDenied</Code><Message>no</Message></Error>"
                                       "</ErrorResponse>")},
                     &requests);
  // A 403 is not retried. This document wraps its Error in ErrorResponse, unlike the bare one
  // above.
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(refused.error().as<err::Remote>()->code, "AccessDenied");
  // Well-formed, but with neither of the known roots, so the code falls back to the action's name.
  EXPECT_EQ(run({http_answer(403, "<html/>")}).error().as<err::Remote>()->code, "AssumeRoleFailed");
  EXPECT_EQ(run({http_answer(403, "<Error><Message>m</Message></Error>")}).error().as<err::Remote>()->code, "");
  EXPECT_EQ(run({http_answer(200, "<AssumeRoleResponse><AssumeRoleResult/></AssumeRoleResponse>")})
                .error()
                .as<err::Remote>()
                ->code,
            "MalformedAnswer");

  // An answer without Expiration gets kNow plus 3600 seconds, 1,800,003,600. The ARN has two
  // colons where four are needed, so the account stays unset and the credentials are still
  // accepted.
  auto bare = run({credentials_answer("AssumeRole", "<AssumedRoleUser><Arn>a:b:c</Arn></AssumedRoleUser>", "")});
  EXPECT_EQ(bare->expiry, (auth::Instant{kNow.seconds + 3600, 0}));
  EXPECT_EQ(bare->account_id, std::nullopt);

  auto unreachable = sts::call(*agent, "http://127.0.0.1:1/", {}, "AssumeRole", "http://127.0.0.1:1", "r", kNow,
                               kNoPause);
  // The prefix alone is compared, because the transport's own error text follows it.
  EXPECT_TRUE(message_of(unreachable.error()).starts_with("could not reach STS at http://127.0.0.1:1: "));
}

// Sessions made here share one directory, so what one session caches the next can read. The server
// grants every request.
class RoleAssumptionTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::vector<Received> seen;
  std::unique_ptr<ScriptedServer> server = std::make_unique<ScriptedServer>([](const Received& r, int) {
    // Looks for the longer action name, since "AssumeRole" is also the beginning of it.
    const bool web = r.target.find("AssumeRoleWithWebIdentity") != std::string::npos;
    return credentials_answer(web ? "AssumeRoleWithWebIdentity" : "AssumeRole");
  });

  // Overwrites the variables, settings texts and directory of whatever is passed in; other fields
  // come through as given.
  SessionRef session(SessionSettings settings = {}) {
    settings.variables = Variables{{"AWS_REGION", "eu-west-2"}};
    settings.config_text = "";
    settings.credentials_text = "";
    settings.directory = dir.path.string();
    return Session::make(std::move(settings));
  }
  // Names the endpoint explicitly but no region, so requests are signed for the session's
  // eu-west-2.
  AssumeRoleSettings role() {
    AssumeRoleSettings r;
    r.role_arn = "arn:aws:iam::1:role/r";
    r.sts_endpoint = server->url("");
    return r;
  }
};

TEST_F(RoleAssumptionTest, SignsOnceAndServesTheCacheAfter) {
  AssumeRoleSettings r = role();
  EXPECT_EQ(sts::assume_role_cache_key(r), "{\"RoleArn\": \"arn:aws:iam::1:role/r\"}");
  const auto source = AwsCredentialSet::create("AKIDSOURCE", "source-secret");
  // Each call gets its own session, so the second can only be answered from the cache file.
  auto first = sts::assume_role(*session(), r, source, kNow, kNoPause);
  ASSERT_TRUE(first.ok()) << first.error().display();
  auto second = sts::assume_role(*session(), r, source, kNow, kNoPause);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*first, *second);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u) << "the second session reads the cache file";
  const std::string& target = requests[0].target;
  // Parameters arrive sorted by name, with colons and slashes encoded. The session name ends in
  // the current time, so the comparison stops before it.
  EXPECT_TRUE(target.starts_with("/?Action=AssumeRole&DurationSeconds=3600&RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2Fr"
                                 "&RoleSessionName=tessmar-session-"))
      << target;
  const std::string* authorization = requests[0].header("authorization");
  ASSERT_NE(authorization, nullptr);
  EXPECT_NE(authorization->find("Credential=AKIDSOURCE/"), std::string::npos);
  // The credential scope takes its region from AWS_REGION even though the role names its own
  // endpoint.
  EXPECT_NE(authorization->find("/eu-west-2/sts/aws4_request"), std::string::npos) << "signed for the session's region";
  const std::string cache = (dir.path / "cli" / "cache" / (role_cache::sha1_hex(sts::assume_role_cache_key(r)) + ".json")).string();
  EXPECT_TRUE(fs::exists(cache));

  session()->invalidation_flag().store(true);
  auto invalidated = session();
  invalidated->invalidation_flag().store(true);
  // The cached file is still current, so the second request can come only from the flag.
  ASSERT_TRUE(sts::assume_role(*invalidated, r, source, kNow, kNoPause).ok());
  EXPECT_EQ(server->requests().size(), 2u) << "an invalidated session asks STS again";
}

TEST_F(RoleAssumptionTest, MfaAndKeyText) {
  AssumeRoleSettings r = role();
  r.mfa_serial = "arn:mfa";
  r.external_id = "ex\"id";
  r.duration = auth::Duration::of_seconds(900);
  r.session_name = "named";
  // With all five options set the order stays alphabetical, the duration is a bare number and the
  // quote in the external id is escaped.
  EXPECT_EQ(sts::assume_role_cache_key(r),
            "{\"DurationSeconds\": 900, \"ExternalId\": \"ex\\\"id\", \"RoleArn\": \"arn:aws:iam::1:role/r\", "
            "\"RoleSessionName\": \"named\", \"SerialNumber\": \"arn:mfa\"}");
  const auto source = AwsCredentialSet::create("AK", "SK");
  // Fails before anything is sent, as the session has no way to ask for the code.
  auto no_prompt = sts::assume_role(*session(), r, source, kNow, kNoPause);
  EXPECT_EQ(message_of(no_prompt.error()),
            "the role arn:aws:iam::1:role/r needs a code from the MFA device arn:mfa, and the session has no prompt to "
            "ask for one: set Session::with_mfa_prompt");
  // An empty answer from the prompt counts as a refusal, so the role is not requested without a
  // code.
  auto declined = sts::assume_role(*session()->with_mfa_prompt([](std::string_view) { return std::nullopt; }), r,
                                   source, kNow, kNoPause);
  EXPECT_EQ(message_of(declined.error()),
            "no code was given for the MFA device arn:mfa, which the role arn:aws:iam::1:role/r needs");
  std::string asked;
  auto prompted = session()->with_mfa_prompt([&asked](std::string_view serial) {
    asked = serial;
    return std::optional<std::string>("123456");
  });
  // The two failed calls stored nothing in the cache, so this one has to ask for a code.
  ASSERT_TRUE(sts::assume_role(*prompted, r, source, kNow, kNoPause).ok());
  EXPECT_EQ(asked, "arn:mfa");
  const std::string target = server->requests().back().target;
  EXPECT_EQ(query_value(target, "TokenCode"), "123456");
  EXPECT_EQ(query_value(target, "ExternalId"), "ex%22id");
  // Cleared so that a second prompt would leave a trace; staying empty shows that the cache was
  // read before the MFA step.
  asked.clear();
  ASSERT_TRUE(sts::assume_role(*prompted, r, source, kNow, kNoPause).ok());
  EXPECT_EQ(asked, "") << "a cached answer needs no code";
}

TEST_F(RoleAssumptionTest, WebIdentity) {
  AssumeRoleSettings r = role();
  // Set to show that web identity leaves it out of the request.
  r.external_id = "unused";
  // Holds characters that need encoding and ends in a line break that must be trimmed.
  r.web_identity_token_file = dir.file("token", "tok+en/=\n");
  auto keys = sts::assume_role_with_web_identity(*session(), r, kNow, kNoPause);
  ASSERT_TRUE(keys.ok()) << keys.error().display();
  const Received request = server->requests().back();
  EXPECT_EQ(query_value(request.target, "WebIdentityToken"), "tok%2Ben%2F%3D");
  EXPECT_EQ(query_value(request.target, "ExternalId"), "<absent>");
  // No signature is sent; the token in the query stands in for credentials.
  EXPECT_EQ(request.header("authorization"), nullptr);

  // The reason after the colon comes from the system, so the prefix alone is compared.
  r.web_identity_token_file = (dir.path / "missing").string();
  auto missing = sts::assume_role_with_web_identity(*session(), r, kNow, kNoPause);
  EXPECT_TRUE(message_of(missing.error()).starts_with("could not read the web identity token file " +
                                                      *r.web_identity_token_file + ": "));
  r.web_identity_token_file.reset();
  EXPECT_EQ(message_of(sts::assume_role_with_web_identity(*session(), r, kNow, kNoPause).error()),
            "the role names no web identity token file");
  // Neither failure reached the server: the token is read before any request is built.
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST(ContainerCredentialsTest, EndpointCheck) {
  // Over https any host passes. Over http the host must be loopback or a container agent address,
  // whatever its letter case, port or user information. A name that merely begins like a loopback
  // address fails, as do another scheme, a missing scheme and a host placed before an @ sign.
  const std::pair<const char*, bool> cases[] = {
      {"https://anything.example/creds", true}, {"HTTP://LOCALHOST:80/x", true},
      {"http://127.1.2.3/x", true},             {"http://[::1]:9000/x", true},
      {"http://169.254.170.23/v1", true},       {"http://[fd00:ec2::23]/v1", true},
      {"http://user@127.0.0.1/x", true},        {"http://example.com/x", false},
      {"http://127.0.0.1.example.com/", false}, {"ftp://127.0.0.1/", false},
      {"localhost/x", false},                   {"http://example.com@evil.test/", false},
  };
  for (const auto& [url, trusted] : cases) EXPECT_EQ(container::trusted_full_uri(url), trusted) << url;
}

TEST(ContainerCredentialsTest, Requests) {
  const std::string document = R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"T"})";
  std::vector<std::string> script;
  // Advanced in the server's handler and reset by the test between calls, hence atomic.
  std::atomic<std::size_t> next{0};
  // Clamped to the last entry, which needs a script with at least one: size() - 1 would wrap
  // around on an empty one. The test fills it before the first request.
  ScriptedServer server([&](const Received&, int) { return script[std::min<std::size_t>(next++, script.size() - 1)]; });
  const auto agent = s3::http::Agent::build({});
  TempDir dir;
  // Sets both token sources to different values. The file wins over the variable, and its text is
  // trimmed to "secret-token".
  Variables variables = {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds")},
                         {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", dir.file("token", " secret-token\n")},
                         {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "other"}};
  script = {http_answer(503), http_answer(200, document)};
  auto keys = container::fetch_credentials(*agent, variables);
  // The result can be fine and still hold no credentials, so both layers are checked.
  ASSERT_TRUE(keys.ok() && *keys) << (keys.ok() ? "" : keys.error().display());
  EXPECT_EQ((*keys)->session_token, "T");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(*server.requests()[1].header("authorization"), "secret-token");

  script = {http_answer(503), http_answer(503), http_answer(503)};
  // Without this reset the new script would be entered past its beginning.
  next = 0;
  auto busy = container::fetch_credentials(*agent, variables);
  EXPECT_EQ(message_of(busy.error()), "the container credential endpoint answered 503");
  script = {http_answer(404)};
  next = 0;
  EXPECT_EQ(container::fetch_credentials(*agent, variables).error().as<err::Remote>()->code, "CredentialsUnavailable");
  // Two requests for the first call, three for the busy one and one for the 404, which is not
  // retried.
  EXPECT_EQ(server.requests().size(), 6u);

  // Trimming takes line breaks off the ends but not from the middle, and this one would break the
  // header.
  variables["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = dir.file("broken", "a\nb");
  auto broken = container::fetch_credentials(*agent, variables);
  EXPECT_EQ(message_of(broken.error()), "the container authorization token holds a line break, which no header may carry");
  EXPECT_EQ(message_of(container::fetch_credentials(*agent, Variables{{"AWS_CONTAINER_CREDENTIALS_FULL_URI",
                                                                        "http://example.com/x"}})
                           .error()),
            "AWS_CONTAINER_CREDENTIALS_FULL_URI http://example.com/x is neither https nor on a loopback or "
            "container-agent address, so nothing here presents a token to it");
  // The relative variable takes precedence, and a bad value in it is an error even though the full
  // address beside it would work.
  EXPECT_EQ(message_of(container::fetch_credentials(
                           *agent, Variables{{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "creds"},
                                             {"AWS_CONTAINER_CREDENTIALS_FULL_URI", server.url("/creds")}})
                           .error()),
            "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI creds is not a path on the container agent");
  // With neither variable set the result is empty and not an error, so a caller can tell "not
  // configured" from "failed".
  EXPECT_EQ(*container::fetch_credentials(*agent, Variables{}), std::nullopt);
  // Unchanged since the 404: each call after it was settled without reaching this server.
  EXPECT_EQ(server.requests().size(), 6u);
}

TEST(InstanceMetadataTest, TokenFlowAndFallback) {
  const std::string document = R"({"Code":"Success","AccessKeyId":"AK","SecretAccessKey":"SK","Token":"T"})";
  std::function<std::string(const Received&)> answer;
  ScriptedServer server([&answer](const Received& r, int) { return answer(r); });
  const auto agent = s3::http::Agent::build({});
  session::MetadataSettings settings{server.url(""), auth::Duration::of_seconds(2), 3, true};
  // The role list begins with a blank line and names two roles. The first name, trimmed, must be
  // used, as role-b has no document here and gets a 404.
  const auto roles = [&](const Received& r) {
    if (r.target == "/latest/meta-data/iam/security-credentials/") return http_answer(200, "\n  role-a \nrole-b\n");
    if (r.target == "/latest/meta-data/iam/security-credentials/role-a") return http_answer(200, document);
    return http_answer(404);
  };
  // Refuses reads without the exact token, so success also proves that the padding around it was
  // trimmed.
  answer = [&](const Received& r) {
    if (r.method == "PUT") return http_answer(200, "  imds-token \n");
    const std::string* token = r.header("x-aws-ec2-metadata-token");
    return token && *token == "imds-token" ? roles(r) : http_answer(401);
  };
  auto keys = imds::fetch_credentials(*agent, settings);
  ASSERT_TRUE(keys.ok() && *keys) << (keys.ok() ? "" : keys.error().display());
  EXPECT_EQ((*keys)->session_token, "T");
  // The token is requested for 21,600 seconds, which is six hours.
  EXPECT_EQ(*server.requests()[0].header("x-aws-ec2-metadata-token-ttl-seconds"), "21600");
  // One request for the token, one for the role list and one for the role's document.
  EXPECT_EQ(server.requests().size(), 3u);

  // A 403 is not retried: one refused token request and two reads without a token bring the count
  // from 3 to 6.
  answer = [&](const Received& r) { return r.method == "PUT" ? http_answer(403) : roles(r); };
  EXPECT_TRUE(*imds::fetch_credentials(*agent, settings)) << "token-less reads follow a refused token";
  EXPECT_EQ(server.requests().size(), 6u);
  settings.allow_fallback = false;
  // With the fallback off, a refused token ends the lookup after one request, and the result is
  // empty instead of an error.
  EXPECT_EQ(*imds::fetch_credentials(*agent, settings), std::nullopt);
  EXPECT_EQ(server.requests().size(), 7u);
  settings.allow_fallback = true;

  // A 500 is retried, unlike the 403 above: 7 earlier requests plus 3 token attempts and 2 reads
  // make 12.
  answer = [&](const Received& r) { return r.method == "PUT" ? http_answer(500) : roles(r); };
  EXPECT_TRUE(*imds::fetch_credentials(*agent, settings));
  EXPECT_EQ(server.requests().size(), 12u) << "three token attempts, then two reads";

  // The role list answers but the document does not. Once a service has been found, that is an
  // error and not an empty result.
  answer = [&](const Received& r) {
    if (r.method == "PUT") return http_answer(200, "t");
    return r.target.ends_with("/") ? roles(r) : http_answer(503);
  };
  EXPECT_EQ(message_of(imds::fetch_credentials(*agent, settings).error()),
            "the instance metadata service answered 503");

  // Nothing answers at this address. That counts as having no metadata service, so a machine
  // without one gets an empty result.
  session::MetadataSettings nowhere{"http://127.0.0.1:1", auth::Duration::of_seconds(1), 3, true};
  EXPECT_EQ(*imds::fetch_credentials(*agent, nowhere), std::nullopt);
}

}  // namespace
}  // namespace sts_test
}  // namespace tessmar::aws
