/*
 * Checks how AWS settings files, environment variables and explicit session settings become
 * profiles, regions and credentials. Most tests build a session through a small helper that fixes
 * its variables, then read the result through the session's configuration or the profile
 * functions. Inputs come from checked-in fixtures, from literal text or from files written to a
 * temporary folder. The later tests cover the session object itself: its copies, its debug text,
 * its credential lease and the single load of its configuration under concurrent use.
 */
#include "aws/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "aws/settings.h"

namespace tessmar::aws::profile {
namespace {

// The path is built from the place of this source file at compile time, so the tree must still be
// reachable there when the tests run.
const std::string kFixtures =
    (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures" / "aws").string();

// Replaces whatever variables the settings carried. The optional is set even for an empty map,
// which is different from leaving it unset, so tests do not depend on the variables of the machine
// they run on.
SessionRef session_of(Variables variables, SessionSettings settings = {}) {
  settings.variables = std::move(variables);
  return Session::make(std::move(settings));
}

SessionRef fixture_session() {
  SessionSettings settings;
  settings.config_file = kFixtures + "/config";
  settings.credentials_file = kFixtures + "/credentials";
  return session_of({}, std::move(settings));
}

// Both texts are set even when empty, so an omitted credentials argument means an empty
// credentials file, not an unset one.
SessionRef text_session(std::string config, std::string credentials = "") {
  SessionSettings settings;
  settings.config_text = std::move(config);
  settings.credentials_text = std::move(credentials);
  return session_of({}, std::move(settings));
}

// Gives none both for an unknown profile and for a profile without the key, so a test that must
// tell the two apart has to call lookup itself.
std::optional<std::string> read(const Session& session, std::string_view name, std::string_view key) {
  auto profile = lookup(session.configuration(), name);
  if (!profile) return std::nullopt;
  return setting(*profile, key);
}

// A file in a fresh folder of the test's own.
std::string write_file(const std::string& name, std::string_view content) {
  // The process id keeps test processes running side by side out of each other's folder. Within
  // one process a repeated name overwrites the earlier file.
  const auto folder = std::filesystem::temp_directory_path() / ("tessmar_profile_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / name;
  // Binary mode keeps line ends and invalid bytes as given. The temporary stream closes at the end
  // of this statement, so the content is on file before the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

// Follows the fixture files through both layers: config_profiles, which holds what the config file
// said, and the merged view from lookup, in which the credentials file takes precedence.
TEST(AwsProfileTest, FixtureFilesMergeIntoProfiles) {
  const SessionRef session = fixture_session();
  const AwsConfiguration& loaded = session->configuration();
  EXPECT_EQ(read(*session, "default", "region"), "us-east-1");
  // The key is asked for in capitals on purpose: lookups ignore its case.
  EXPECT_EQ(read(*session, "default", "OUTPUT"), "json") << "a colon separates like '='";
  EXPECT_EQ(read(*session, "dev", "region"), "eu-central-1") << "the credentials file wins";
  EXPECT_EQ(read(*session, "dev", "note"), "a # b") << "no comments after a value";
  EXPECT_EQ(read(*session, "dev", "url"), "https://example.com/a=b");
  EXPECT_EQ(read(*session, "my team", "region"), "ap-south-1");
  EXPECT_EQ(read(*session, "profile dev", "aws_access_key_id"), "AKIDPROFILEDEV")
      << "in the credentials file a header is the whole name";
  // Each rejected header is checked under its bare name and under its whole text, so it may not
  // slip in by either reading.
  for (const char* absent : {"a b", "profile a b", "capital", "Profile capital"}) {
    EXPECT_FALSE(loaded.profiles.contains(absent)) << absent;
  }
  EXPECT_EQ(loaded.config_profiles.at("dev").count("region"), 1u);
  // The merged view answers eu-central-1 for the same key; this map must still hold the config
  // file's own value.
  EXPECT_EQ(loaded.config_profiles.at("dev").at("region").text, "eu-west-1") << "'[dev]' of the config is ignored";

  const ProfileView dev = *lookup(loaded, "dev");
  const Value& s3 = dev.merged.at("s3");
  EXPECT_TRUE(s3.is_nested);
  EXPECT_EQ(s3.nested, (std::map<std::string, std::string>{{"max_concurrent_requests", "10"},
                                                           {"multipart_threshold", "64MB"}}));
  ASSERT_TRUE(dev.sso_session);
  EXPECT_EQ(dev.sso_session->name, "my-sso");
  EXPECT_EQ(text_setting(dev.sso_session->settings, "sso_region"), "us-east-2");
  // Both the service and the key are matched without regard to case, and the service name is
  // trimmed as well, as " STS " shows.
  EXPECT_EQ(service_setting(dev, "s3", "ENDPOINT_URL"), "http://localhost:9000/");
  EXPECT_EQ(service_setting(dev, " STS ", "endpoint_url"), "https://sts.local");
  // A service without an entry gives none; it does not borrow the URL of another service.
  EXPECT_FALSE(service_setting(dev, "ec2", "endpoint_url"));

  const auto keys = profile_keys(dev);
  ASSERT_TRUE(keys);
  EXPECT_EQ(keys->access_key_id, "AKIDDEV");
  EXPECT_EQ(keys->session_token, "dev-token") << "aws_security_token stands in for the session token";
  EXPECT_FALSE(setting(dev, "s3")) << "a nested value is no text setting";
}

// Pins the line grammar with one text in which nearly every line exercises a rule; moving a line
// changes what the lines after it mean.
TEST(AwsProfileTest, LineRules) {
  // Indentation matters only after a key. Right after a header "  Indented" is a plain setting;
  // under "key = first" an indented line is dropped; under the empty "block =" indented pairs
  // become nested entries, even one that looks like a header. A line there without a pair is
  // skipped and does not end the block, but "after = x" does, so "stray" is lost. The carriage
  // return after the first header is not part of the name.
  const SessionRef session = text_session(
      "orphan = before any header\n"
      "[profile p]\r\n"
      "  Indented = kept\n"
      "key = first\n"
      "   continued = ignored because key has a value\n"
      "key = last\n"
      "block =\n"
      "    inner = 1\n"
      "    no pair here\n"
      "    second = 2\n"
      "    [looks like a header] = 3\n"
      "after = x\n"
      "  stray = not in block\n"
      "=novalue\n"
      "[default]\n"
      "a = 1\n"
      "[profile default]\n"
      "b = 2\n"
      "[profile p]\n"
      "merged = yes\n",
      "[p]\nkey = from credentials\n");
  const AwsConfiguration& loaded = session->configuration();
  // Looks at the config layer because the credentials text sets the same key: here it is "last",
  // while the merged read further down gives "from credentials".
  const Settings& p = loaded.config_profiles.at("p");
  EXPECT_EQ(p.at("indented").text, "kept");
  EXPECT_EQ(p.at("key").text, "last");
  EXPECT_FALSE(p.contains("continued"));
  EXPECT_FALSE(p.contains("orphan"));
  EXPECT_EQ(p.at("block").nested,
            (std::map<std::string, std::string>{{"inner", "1"}, {"second", "2"}, {"[looks like a header]", "3"}}));
  EXPECT_FALSE(p.contains("stray"));
  EXPECT_EQ(p.at("merged").text, "yes") << "a repeated section merges";
  EXPECT_EQ(read(*session, "p", "key"), "from credentials");
  // "[default]" and "[profile default]" name the same profile, so the settings of both sections
  // meet in it.
  EXPECT_EQ(read(*session, "default", "a"), "1");
  EXPECT_EQ(read(*session, "default", "b"), "2");
}

// Pins the quoting rules of split_words and the choice of separator in split_assignment.
TEST(AwsProfileTest, SplittingWordsAndAssignments) {
  using Words = std::vector<std::string>;
  // Inside double quotes a backslash escapes only a quote or another backslash, so "\d" keeps its
  // backslash; inside single quotes it is an ordinary character; outside quotes it takes the next
  // character literally, which joins "back slash" into one word. A final backslash vanishes
  // outside quotes but stays inside an unclosed double quote. Empty quotes still make an empty
  // word.
  const std::pair<const char*, Words> cases[] = {
      {"profile \"my team\"", {"profile", "my team"}},
      {"  a   b\tc ", {"a", "b", "c"}},
      {"'single \\ quoted' x", {"single \\ quoted", "x"}},
      {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
      {"back\\ slash\\", {"back slash"}},
      {"\"\" ''", {"", ""}},
      {"\"unclosed word", {"unclosed word"}},
      {"\"end\\", {"end\\"}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(split_words(text), words) << text;
  // The split is at the first separator, and later ones stay in the value. Both sides are trimmed,
  // and an empty key gives no assignment.
  EXPECT_EQ(split_assignment("a=b=c"), (std::pair<std::string, std::string>{"a", "b=c"}));
  EXPECT_EQ(split_assignment(" k : v: w "), (std::pair<std::string, std::string>{"k", "v: w"}));
  EXPECT_FALSE(split_assignment(" = v"));
  EXPECT_FALSE(split_assignment("no separator"));
}

// Covers where the two files are looked for, when they are read at all, and how bytes that are not
// UTF-8 are treated.
TEST(AwsProfileTest, FilePathsFollowTheEnvironment) {
  const std::string config = write_file("cfg", "[profile from-env]\nregion = r1\n");
  const std::string folder = std::filesystem::path(config).parent_path().string();
  const SessionRef tilde = session_of({{"HOME", folder}, {"AWS_CONFIG_FILE", "~/cfg"}});
  EXPECT_EQ(config_path(*tilde), folder + "/cfg");
  EXPECT_EQ(read(*tilde, "from-env", "region"), "r1");
  // Only a tilde directly followed by a slash stands for the home folder; "~other" is kept as
  // written.
  EXPECT_EQ(config_path(*session_of({{"HOME", "/home/u"}, {"AWS_CONFIG_FILE", "~other/cfg"}})), "~other/cfg");
  // USERPROFILE serves as the home folder when HOME is not set.
  EXPECT_EQ(credentials_path(*session_of({{"USERPROFILE", "/home/v"}})), "/home/v/.aws/credentials");
  // The directory setting replaces the whole ".aws" folder, so the file name is joined straight to
  // it.
  EXPECT_EQ(config_path(*session_of({{"HOME", "/home/u"}}, SessionSettings{.directory = "/custom"})), "/custom/config");

  // The config file named here exists and holds a profile, so an empty result can only come from
  // the switch.
  SessionSettings off;
  off.read_environment = false;
  off.config_file = config;
  EXPECT_TRUE(Session::make(off)->configuration().profiles.empty()) << "no reading with the switch off";

  const std::string broken = write_file("broken", "[p]\nname = caf\xE9\n");
  SessionSettings lossy;
  lossy.credentials_file = broken;
  EXPECT_EQ(read(*session_of({}, lossy), "p", "name"), "caf\xEF\xBF\xBD") << "invalid bytes become U+FFFD";
}

TEST(AwsProfileTest, ActiveProfileAndLegacyFiles) {
  // AWS_DEFAULT_PROFILE outranks AWS_PROFILE, and the session's own profile setting outranks both.
  EXPECT_EQ(active_name(*session_of({{"AWS_PROFILE", "b"}, {"AWS_DEFAULT_PROFILE", "a"}})), "a");
  EXPECT_EQ(active_name(*session_of({{"AWS_PROFILE", "b"}})), "b");
  EXPECT_EQ(active_name(*session_of({})), "default");
  EXPECT_EQ(active_name(*session_of({{"AWS_PROFILE", "b"}}, SessionSettings{.profile = "own"})), "own");

  // The legacy file has no section headers and uses its own two key names.
  const std::string legacy = write_file("legacy", "AWSAccessKeyId = AKLEGACY\nAWSSecretKey=legacy-secret\n");
  const auto legacy_keys = boto_credentials(*session_of({{"AWS_CREDENTIAL_FILE", legacy}}));
  ASSERT_TRUE(legacy_keys);
  EXPECT_EQ(legacy_keys->access_key_id, "AKLEGACY");
  EXPECT_EQ(legacy_keys->secret_access_key, "legacy-secret");

  // With only the key id present the legacy file gives nothing, and the search moves on to the
  // file in BOTO_CONFIG, where the pair is taken from the [Credentials] section.
  const std::string half = write_file("half", "AWSAccessKeyId=AKHALF\n");
  const std::string boto = write_file("boto", "[Boto]\nx = 1\n[Credentials]\naws_access_key_id = AKBOTO\n"
                                              "aws_secret_access_key = boto-secret\n");
  const auto boto_keys = boto_credentials(*session_of({{"AWS_CREDENTIAL_FILE", half}, {"BOTO_CONFIG", boto}}));
  ASSERT_TRUE(boto_keys);
  EXPECT_EQ(boto_keys->access_key_id, "AKBOTO") << "a half legacy file passes to the boto files";
  // An invalid byte yields no credentials here, whereas in the profile files it is replaced and
  // reading goes on.
  const std::string bad_boto = write_file("bad_boto", "[Credentials]\naws_access_key_id = AK\xE9\n"
                                                      "aws_secret_access_key = s\n");
  EXPECT_FALSE(boto_credentials(*session_of({{"BOTO_CONFIG", bad_boto}})));
  EXPECT_FALSE(boto_credentials(*session_of({{"HOME", "/nonexistent"}}))) << "no BOTO_CONFIG, explicit variables";
}

// Covers the region order, the value semantics of credential sets, what a copied session shares,
// and which texts stay out of the debug output.
TEST(AwsSessionTest, RegionCredentialSetsAndFreshCopies) {
  const SessionRef profiled = text_session("[default]\nregion = from-profile\n");
  EXPECT_EQ(profiled->region(), "from-profile");
  SessionSettings settings;
  // AWS_REGION is asked before AWS_DEFAULT_REGION and its value is trimmed, so " a " wins as "a".
  settings.variables = Variables{{"AWS_DEFAULT_REGION", "b"}, {"AWS_REGION", " a "}};
  EXPECT_EQ(Session::make(settings)->region(), "a");
  settings.region = "own";
  EXPECT_EQ(Session::make(settings)->region(), "own");

  // Empty text means no value, so neither optional is set.
  const AwsCredentialSet keys = AwsCredentialSet::create("AK", "SK").with_session_token("").with_account_id("");
  EXPECT_FALSE(keys.session_token);
  EXPECT_FALSE(keys.account_id);
  // The with_ methods return a changed copy; keys stays as it was, and resetting the token makes
  // the two equal again.
  AwsCredentialSet copy = keys.with_session_token("t");
  EXPECT_NE(copy, keys);
  copy.session_token.reset();
  EXPECT_EQ(copy, keys);

  const SessionRef fresh = Session::make_default();
  EXPECT_TRUE(fresh->settings().read_environment);
  EXPECT_FALSE(fresh->settings().anonymous);
  EXPECT_EQ(fresh->settings(), SessionSettings{});
  EXPECT_FALSE(fresh->lease().held());
  EXPECT_EQ(fresh->lease().timing().label, StaticText("AWS credential set"));
  // The copy has equal settings but a lease object of its own, so credentials held by one session
  // are not seen by the other.
  const SessionRef copied = profiled->with_fresh_lease(profiled->settings());
  EXPECT_NE(&copied->lease(), &profiled->lease());
  EXPECT_EQ(copied->settings(), profiled->settings());

  EXPECT_EQ(CredentialSource::parse(" EC2INSTANCEMETADATA ")->kind, CredentialSource::Ec2InstanceMetadata);
  // The marked texts sit in the three places a secret could leak from: the key id, the secret key
  // and the arguments of the process command.
  SessionSettings secret;
  secret.credentials = AwsCredentialSet::create("AKIDHIDDEN", "SECRETHIDDEN");
  secret.credential_process = "/bin/get --token TOKENHIDDEN";
  const std::string debug = Session::make(secret)->debug();
  for (const char* hidden : {"AKIDHIDDEN", "SECRETHIDDEN", "TOKENHIDDEN"}) {
    EXPECT_EQ(debug.find(hidden), std::string::npos) << debug;
  }
}

// Walks one lease through acquire, a mismatched and a matching invalidation, and a second acquire,
// then checks the unsigned and the refused outcome. The steps build on each other's state.
TEST(AwsSessionTest, LeaseAnswersTheChainsCredentials) {
  SessionSettings keyed;
  keyed.credentials = AwsCredentialSet::create("AK1", "SK1");
  // A fixed clock keeps the lease's sense of time independent of the machine.
  const SessionRef session = Session::make(keyed, [] { return auth::Instant{100, 0}; });
  const auto first = auth::lease::acquire(*session, session->now());
  ASSERT_TRUE(first.ok() && first.value());
  EXPECT_EQ(first.value()->access_key_id, "AK1");

  EXPECT_FALSE(auth::lease::invalidate_if_current(*session, "AK-other")) << "another set is held";
  EXPECT_TRUE(auth::lease::invalidate_if_current(*session, "AK1"));
  EXPECT_TRUE(session->invalidation_flag().load());
  EXPECT_FALSE(session->lease().held());
  ASSERT_TRUE(auth::lease::acquire(*session, session->now()).ok());
  EXPECT_FALSE(session->invalidation_flag().load()) << "a credential answered clears the flag";
  auth::lease::invalidate(*session);
  EXPECT_TRUE(auth::lease::invalidate_if_current(*session, "anything")) << "nothing held";

  // An anonymous session succeeds without a credential set; callers must tell this from a failure.
  SessionSettings unsigned_settings;
  unsigned_settings.anonymous = true;
  const auto none = auth::lease::acquire(*Session::make(unsigned_settings), auth::Instant{});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value());
  // Empty file texts and the disabled metadata service keep the host's own setup from supplying
  // credentials, so the half-set pair of variables must end in a refusal.
  SessionSettings half_keys;
  half_keys.variables = Variables{{"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_EC2_METADATA_DISABLED", "true"}};
  half_keys.config_text = "";
  half_keys.credentials_text = "";
  const auto refused = auth::lease::acquire(*Session::make(half_keys), auth::Instant{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().as<err::Io>()->error.kind, IoKind::PermissionDenied);
  // Only the start is compared, so reasons from other sources may follow it.
  EXPECT_TRUE(refused.error().as<err::Io>()->error.display().starts_with(
      "no AWS credentials could be obtained: environment: AWS_ACCESS_KEY_ID is set without AWS_SECRET_ACCESS_KEY"));
}

TEST(AwsSessionTest, ProfileFilesLoadOnceForConcurrentFirstUsers) {
  const SessionRef session = fixture_session();
  std::vector<std::thread> users;
  // Sized before the threads start: each thread writes its own slot, so no lock is needed and the
  // vector does not reallocate under them.
  std::vector<const AwsConfiguration*> seen(8);
  for (int i = 0; i < 8; ++i) users.emplace_back([&, i] { seen[i] = &session->configuration(); });
  for (std::thread& user : users) user.join();
  // Equal addresses show that all threads got the same loaded object. The slots are read only
  // after every join.
  for (const AwsConfiguration* each : seen) EXPECT_EQ(each, seen.front());
  EXPECT_TRUE(seen.front()->profiles.contains("dev"));
}

}  // namespace
}  // namespace tessmar::aws::profile
