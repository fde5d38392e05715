// The AWS credential chain: source order, precedence and the failure text.
#include "aws/temp_dir_test.h"
#include "aws/chain.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "s3/scripted_server_test.h"

namespace tessmar::aws {
namespace chain_test {
namespace {

using testing::message_of;
using testing::TempDir;

namespace fs = std::filesystem;
using s3::testing::http_answer;
using s3::testing::Received;
using s3::testing::ScriptedServer;

// A fixed time, so that no run depends on the clock.
constexpr auth::Instant kNow{1'800'000'000, 0};


// A session that reads only what the test gives it: no metadata service, no home.
SessionRef session_of(Variables variables, std::string config = "", std::string credentials = "",
                      SessionSettings settings = {}) {
  // emplace keeps a value the test already supplied. Disabling the service also explains the
  // "instance metadata (disabled)" entry in the expected texts.
  variables.emplace("AWS_EC2_METADATA_DISABLED", "true");
  settings.variables = std::move(variables);
  settings.config_text = std::move(config);
  settings.credentials_text = std::move(credentials);
  return Session::make(std::move(settings));
}

// Keeps the log beside the result, since the failures matter most when the result is empty.
struct Run {
  ChainResult result;
  AttemptLog log;
};

Run run(const Session& session) {
  Run out;
  out.result = session::credential_chain(session, out.log, kNow, false);
  return out;
}

// Returns "<no failure>" both when keys were found and when nothing was configured, so a test that
// needs to tell these apart calls resolve_credentials itself.
std::string failure_of(const Session& session) {
  auto resolved = session::resolve_credentials(session, kNow);
  if (resolved.ok()) return "<no failure>";
  EXPECT_EQ(resolved.error().as<err::Io>()->error.kind, IoKind::PermissionDenied);
  return resolved.error().as<err::Io>()->error.display();
}

const Variables kEnvironmentKeys = {{"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_SECRET_ACCESS_KEY", "envsecret"}};

TEST(AwsChainTest, PrecedenceOfTheOfflineSources) {
  // Anonymous is decided before any source is asked, so even complete environment keys go unused.
  EXPECT_FALSE(run(*session_of(kEnvironmentKeys, "", "", {.anonymous = true})).result);

  // Both sources hold usable keys, so the label shows which one was reached first.
  auto environment = run(*session_of(kEnvironmentKeys, "", "[default]\naws_access_key_id = FILE\n"
                                                              "aws_secret_access_key = s\n"));
  ASSERT_TRUE(environment.result);
  EXPECT_EQ(environment.result->label.view(), "environment");

  const std::string files = "[dev]\naws_access_key_id = FILEKEY\naws_secret_access_key = s\n";
  // Naming the profile through the variable still leaves the environment step in place; only the
  // profile setting used below removes it.
  Variables named = kEnvironmentKeys;
  named["AWS_PROFILE"] = "dev";
  EXPECT_EQ(run(*session_of(named, "", files)).result->credentials.access_key_id, "ENVKEY")
      << "AWS_PROFILE does not skip the environment";
  auto chosen = run(*session_of(kEnvironmentKeys, "", files, {.profile = "dev"}));
  EXPECT_EQ(chosen.result->credentials.access_key_id, "FILEKEY");
  EXPECT_EQ(chosen.result->label.view(), "shared credentials file");

  TempDir dir;
  // The chain really runs this script, hence the execute permission and a directory that lives
  // until the test ends.
  const std::string program = dir.file(
      "p.sh", "#!/bin/sh\necho '{\"AccessKeyId\":\"PROCESS\",\"SecretAccessKey\":\"s\"}'\n",
      fs::perms::owner_all);
  // The one profile has both a program and plain keys in the config text. With the credentials
  // text added, three sources compete, and the assertions take them away one by one to show the
  // order.
  const std::string config = "[profile dev]\ncredential_process = " + program +
                             "\naws_access_key_id = CONFIG\naws_secret_access_key = s\n";
  EXPECT_EQ(run(*session_of({}, config, files, {.profile = "dev"})).result->credentials.access_key_id, "FILEKEY");
  auto process = run(*session_of({}, config, "", {.profile = "dev"}));
  EXPECT_EQ(process.result->label.view(), "credential process");
  auto config_keys = run(*session_of({}, "[profile dev]\naws_access_key_id = CONFIG\naws_secret_access_key = s\n", "",
                                     {.profile = "dev"}));
  EXPECT_EQ(config_keys.result->label.view(), "config file");

  // No profile is set here, so the environment step would have answered had the session's own keys
  // not come first.
  SessionSettings own{.credentials = AwsCredentialSet::create("OWN", "s")};
  EXPECT_EQ(run(*session_of(kEnvironmentKeys, "", "", own)).result->label.view(), "explicit credentials");
  // The environment keys are complete, yet the run stops before reading them.
  EXPECT_FALSE(run(*session_of(kEnvironmentKeys, "", "", {.read_environment = false})).result);
}

TEST(AwsChainTest, FailureTexts) {
  EXPECT_EQ(failure_of(*session_of({})), "<no failure>") << "nothing configured is no failure";
  // Separates the two meanings of "<no failure>": the call succeeds and holds no credentials.
  auto nothing = session::resolve_credentials(*session_of({}), kNow);
  EXPECT_TRUE(nothing.ok() && !*nothing);

  // Naming a profile that doesn't exist is a failure, while the sources after it are still tried
  // and listed. The sessions here get text rather than paths, which is why the files read as "no
  // file".
  EXPECT_EQ(failure_of(*session_of({{"AWS_PROFILE", "gone"}})),
            "no AWS credentials could be obtained: profile: no profile gone (not in no file or no file); nothing "
            "configured in: environment, container, instance metadata (disabled)");
  // Half a key pair is an error rather than an unconfigured source. The missing default profile,
  // named by nobody, appears only in the second list.
  EXPECT_EQ(failure_of(*session_of({{"AWS_ACCESS_KEY_ID", "AK"}})),
            "no AWS credentials could be obtained: environment: AWS_ACCESS_KEY_ID is set without "
            "AWS_SECRET_ACCESS_KEY; nothing configured in: profile default (not in no file or no file), container, "
            "instance metadata (disabled)")
      << "the input-output error's own message, no doubled prefix";

  // The PUT for the session token succeeds, so the 500 answers the credential request that follows
  // it.
  ScriptedServer imds([](const Received& r, int) {
    return r.method == "PUT" ? http_answer(200, "t") : http_answer(500);
  });
  Variables failing = {{"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds.url("")}};
  // Built by hand because session_of would disable the metadata service. The empty texts still
  // stand in for the two files.
  SessionSettings settings;
  settings.variables = failing;
  settings.config_text = "";
  settings.credentials_text = "";
  EXPECT_EQ(failure_of(*Session::make(settings)),
            "no AWS credentials could be obtained: instance metadata: the instance metadata service answered 500; "
            "nothing configured in: environment, profile default (not in no file or no file), container");
}

TEST(AwsChainTest, RolesAndTheirSources) {
  ScriptedServer sts([](const Received& r, int) {
    // A signed AWS request carries its access key ID in the Credential field, followed by a slash.
    // Accepting BASEKEY alone means that getting ROLEKEY back proves which keys signed.
    const bool signed_by_base = r.header("authorization") &&
                                r.header("authorization")->find("Credential=BASEKEY/") != std::string::npos;
    if (!signed_by_base) return http_answer(403, "<Error><Code>AccessDenied</Code><Message>who</Message></Error>");
    return http_answer(200, "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ROLEKEY</AccessKeyId>"
                            "<SecretAccessKey>r</SecretAccessKey><SessionToken>t</SessionToken>"
                            "<Expiration>2030-01-01T00:00:00Z</Expiration></Credentials></AssumeRoleResult>"
                            "</AssumeRoleResponse>");
  });
  const Variables endpoint = {{"AWS_ENDPOINT_URL_STS", sts.url("")}};
  const std::string base = "[base]\naws_access_key_id = BASEKEY\naws_secret_access_key = b\n";
  // The profile has a role and keys of its own, so the result shows which of the two wins.
  const std::string config = "[profile dev]\nrole_arn = arn:aws:iam::1:role/dev\nsource_profile = base\n"
                             "aws_access_key_id = DEVKEY\naws_secret_access_key = d\n";
  auto assumed = run(*session_of(endpoint, config, base, {.profile = "dev"}));
  ASSERT_TRUE(assumed.result) << (assumed.log.failures.empty() ? "" : assumed.log.failures[0]);
  EXPECT_EQ(assumed.result->label.view(), "assumed role");
  EXPECT_EQ(assumed.result->credentials.access_key_id, "ROLEKEY") << "the role wins over the profile's keys";

  // A failing role skips the rest of its profile, not the later sources.
  const std::string wrong = "[profile dev]\nrole_arn = arn:r\nsource_profile = dev\n"
                            "aws_access_key_id = DEVKEY\naws_secret_access_key = d\n";
  const auto failing = session_of(endpoint, wrong, "", {.profile = "dev"});
  // The container and metadata entries show that later sources ran. The environment is missing
  // from the list because the session names its profile, which skips that step.
  EXPECT_EQ(failure_of(*failing),
            "no AWS credentials could be obtained: assumed role: sts AssumeRole at \"arn:r\" failed with 403 "
            "AccessDenied: who; nothing configured in: container, "
            "instance metadata (disabled)")
      << "source_profile naming the profile itself signs with its own keys";

  // Profiles p0 to p9 each source the next, and p10 holds keys. p0 is at depth 0 and p9 at depth
  // 9, one past the limit, so the run is refused before p10 is read, even though this chain would
  // have ended.
  std::string cycle;
  for (int i = 0; i < 10; ++i) {
    cycle += "[profile p" + std::to_string(i) + "]\nrole_arn = arn:" + std::to_string(i) + "\nsource_profile = p" +
             std::to_string(i + 1) + "\n";
  }
  cycle += "[profile p10]\naws_access_key_id = K\naws_secret_access_key = s\n";
  EXPECT_NE(failure_of(*session_of(endpoint, cycle, "", {.profile = "p0"}))
                .find("assumed role: the source_profile chain through p9 is longer than 8, which is a cycle"),
            std::string::npos);
  // A true cycle: a is visited at depths 0, 2, 4, 6 and 8, and b is refused at depth 9. No request
  // is sent, as signing starts only once a source is found.
  EXPECT_NE(failure_of(*session_of(endpoint, "[profile a]\nrole_arn = x\nsource_profile = b\n"
                                             "[profile b]\nrole_arn = y\nsource_profile = a\n",
                                   "", {.profile = "a"}))
                .find("is longer than 8, which is a cycle"),
            std::string::npos);
  EXPECT_NE(failure_of(*session_of(endpoint, "[profile a]\nrole_arn = x\nsource_profile = nowhere\n", "",
                                   {.profile = "a"}))
                .find("assumed role: the profile a names source_profile nowhere, which is in neither file"),
            std::string::npos);

  // The session's own role takes its source from the rest of the chain, and is that role or nothing.
  AssumeRoleSettings role;
  // The role names no source, so its signing keys come from a second run of the chain, here from
  // the environment.
  role.role_arn = "arn:aws:iam::1:role/own";
  Variables with_keys = endpoint;
  with_keys["AWS_ACCESS_KEY_ID"] = "BASEKEY";
  with_keys["AWS_SECRET_ACCESS_KEY"] = "b";
  EXPECT_EQ(run(*session_of(with_keys, "", "", {.role = role})).result->credentials.access_key_id, "ROLEKEY");
  // The inner run fills the unconfigured list and the outer run adds the single failure, both in
  // one log.
  EXPECT_EQ(failure_of(*session_of(endpoint, "", "", {.role = role})),
            "no AWS credentials could be obtained: assumed role: found no keys to assume arn:aws:iam::1:role/own with; "
            "nothing configured in: environment, profile default (not in no file or no file), container, instance "
            "metadata (disabled)");
  // The environment still yields keys, but the server refuses them. The empty result shows that
  // OTHER is not handed back in place of the role.
  with_keys["AWS_ACCESS_KEY_ID"] = "OTHER";
  auto refused = run(*session_of(with_keys, "", "", {.role = role}));
  EXPECT_FALSE(refused.result) << "a failing role of the session stops the run";
  EXPECT_EQ(refused.log.failures, (std::vector<std::string>{"assumed role: sts AssumeRole at \"arn:aws:iam::1:role/own\" failed with 403 "
                                                       "AccessDenied: who"}));
}

}  // namespace
}  // namespace chain_test
}  // namespace tessmar::aws
