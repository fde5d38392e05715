// The offline AWS credential sources: profile roles and sign-ins, the
// environment, JSON credential documents, the role cache and its private
// files, and the credential process.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "aws/temp_dir_test.h"
#include "aws/environment.h"
#include "aws/json_credentials.h"
#include "aws/process.h"
#include "aws/profile.h"
#include "aws/role_cache.h"

namespace tessmar::aws {
namespace credentials_test {
namespace {

using testing::message_of;
using testing::TempDir;

namespace fs = std::filesystem;

// The variables and both file texts are written over whatever the caller passed in settings, so a
// test can only hand in the other fields, such as ec2_metadata_disabled.
SessionRef with(Variables variables, std::string config = "", SessionSettings settings = {}) {
  settings.variables = std::move(variables);
  settings.config_text = std::move(config);
  settings.credentials_text = "";
  return Session::make(std::move(settings));
}


// The error must be an Io error: as gives a pointer, and it is dereferenced here without a check.
IoKind kind_of(const Error& error) { return error.as<err::Io>()->error.kind; }

// The lookup is dereferenced unchecked, so config has to define the profile that name asks for;
// with the default that means a [profile dev] section.
profile::ProfileView view_of(const std::string& config, const std::string& name = "dev") {
  const auto session = with({}, config);
  return *profile::lookup(session->configuration(), name);
}


// lstat reports on a link itself and not on its target, which the link test below depends on. The
// mask drops the file type bits and leaves the permissions. When the call fails the zeroed record
// gives mode 0, which matches none of the expected modes.
unsigned mode_of(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(AwsProfileRolesTest, RoleSettings) {
  // The input mixes several tolerances: a key in mixed case, a number with a leading plus, and a
  // value padded with spaces that must come back as plain "s".
  const auto role = profile::role_settings(view_of(
      "[profile dev]\nRole_ARN = arn:aws:iam::1:role/r\nsource_profile = base\nduration_seconds = +3600\n"
      "role_session_name =  s  \nexternal_id = x\nmfa_serial = m\n"));
  ASSERT_TRUE(role.ok() && *role);
  EXPECT_EQ((*role)->role_arn, "arn:aws:iam::1:role/r");
  EXPECT_EQ((*role)->source_profile, "base");
  EXPECT_EQ((*role)->duration, auth::Duration::of_seconds(3600));
  EXPECT_EQ((*role)->session_name, "s");
  EXPECT_EQ((*role)->external_id, "x");
  EXPECT_EQ((*role)->mfa_serial, "m");
  EXPECT_FALSE((*role)->sts_region || (*role)->sts_endpoint);

  const std::string arn = "[profile dev]\nrole_arn = a\n";
  // Without role_arn there is no role to assume, so a lone source_profile gives none and not an
  // error.
  EXPECT_EQ(*profile::role_settings(view_of("[profile dev]\nsource_profile = b\n")), std::nullopt);
  // Durations outside 900 to 43200 seconds are moved to the nearer bound: 600 rises to 900 and
  // 50000 falls to 43200.
  const std::pair<const char*, std::uint64_t> clamped[] = {{"600", 900}, {"50000", 43200}};
  for (const auto& [text, seconds] : clamped) {
    auto r = profile::role_settings(view_of(arn + "source_profile = b\nduration_seconds = " + text + "\n"));
    EXPECT_EQ((*r)->duration, auth::Duration::of_seconds(seconds)) << text;
  }
  // Text that is not a plain unsigned number is refused, not clamped. The last value is 2 to the
  // power 64, one more than a 64-bit unsigned integer holds, so overflow counts as unreadable too.
  for (const char* text : {"-5", "1e3", "36 00", "3600s", "18446744073709551616"}) {
    auto r = profile::role_settings(view_of(arn + "source_profile = b\nduration_seconds = " + text + "\n"));
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(kind_of(r.error()), IoKind::InvalidData);
    EXPECT_EQ(message_of(r.error()),
              std::string("the profile dev expected a number of seconds in duration_seconds, got \"") + text + "\"");
  }
  // The source name is matched without regard to case, but it has to be complete: the first
  // refused entry below is a shortened name and fails.
  auto source = profile::role_settings(view_of(arn + "credential_source = EC2INSTANCEMETADATA\n"));
  EXPECT_EQ((*source)->credential_source, CredentialSource{CredentialSource::Ec2InstanceMetadata});
  // Three ways to name a source wrongly: an unknown name, two sources at once, and none. The
  // middle entry also sets a token file, and the message still speaks of the two conflicting keys.
  const std::pair<const char*, const char*> refused[] = {
      {"credential_source = Ec2Instance\n",
       "the profile dev credential_source: invalid credential source expression at byte 0: expected Environment, Ec2InstanceMetadata or "
       "EcsContainer, got \"Ec2Instance\""},
      {"source_profile = b\ncredential_source = Environment\nweb_identity_token_file = /t\n",
       "the profile dev names both source_profile and credential_source for its role, and a role has one source"},
      {"", "the profile dev names role_arn without source_profile, credential_source or web_identity_token_file"},
  };
  for (const auto& [extra, message] : refused) {
    auto r = profile::role_settings(view_of(arn + extra));
    ASSERT_FALSE(r.ok()) << extra;
    EXPECT_EQ(message_of(r.error()), message);
  }
  // A token file beside source_profile is accepted, unlike the pair of source_profile and
  // credential_source above.
  EXPECT_TRUE(profile::role_settings(view_of(arn + "source_profile = b\nweb_identity_token_file = /t\n")).ok());
}

TEST(AwsProfileRolesTest, SsoSettings) {
  // A profile without sign-in keys gives none. A single one, such as sso_account_id, is enough to
  // make it a sign-in, and then the missing keys are reported together in one message.
  EXPECT_EQ(*profile::sso_settings(view_of("[profile dev]\nregion = x\n")), std::nullopt);
  auto partial = profile::sso_settings(view_of("[profile dev]\nsso_account_id = 1\n"));
  EXPECT_EQ(message_of(partial.error()),
            "the profile dev signs in through IAM Identity Center without sso_start_url, sso_region, sso_role_name");
  auto missing = profile::sso_settings(view_of("[profile dev]\nsso_session = s\n"));
  EXPECT_EQ(message_of(missing.error()), "the profile dev names sso_session s, which no [sso-session s] section defines");

  // The start URL and region come from the named section, so the profile's own sso_start_url must
  // lose. The scope list "a, ,b," has a blank entry and a trailing comma, and both are dropped to
  // leave a and b.
  const std::string shared =
      "[sso-session s]\nsso_start_url = https://start\nsso_region = eu-west-1\nsso_registration_scopes = a, ,b,\n"
      "[profile dev]\nsso_session = s\nsso_account_id = 1\nsso_role_name = R\nsso_start_url = https://ignored\n";
  auto sso = profile::sso_settings(view_of(shared));
  ASSERT_TRUE(sso.ok() && *sso);
  EXPECT_EQ((*sso)->start_url, "https://start");
  EXPECT_EQ((*sso)->region, "eu-west-1");
  EXPECT_EQ((*sso)->session_name, "s");
  EXPECT_EQ((*sso)->registration_scopes, (std::vector<std::string>{"a", "b"}));
  // With no sso_session the profile's own keys are enough, and the result has neither a session
  // name nor scopes.
  auto own = profile::sso_settings(view_of(
      "[profile dev]\nsso_start_url = u\nsso_region = r\nsso_account_id = 1\nsso_role_name = R\n"));
  EXPECT_EQ((*own)->session_name, std::nullopt);
  EXPECT_TRUE((*own)->registration_scopes.empty());
}

TEST(AwsEnvironmentTest, EnvironmentCredentials) {
  // A key id made of spaces counts as not set, so the result is none and the missing secret is not
  // reported.
  EXPECT_EQ(*session::environment_credentials(*with({{"AWS_ACCESS_KEY_ID", "  "}})), std::nullopt);
  auto lone = session::environment_credentials(*with({{"AWS_ACCESS_KEY_ID", "AK"}}));
  EXPECT_EQ(kind_of(lone.error()), IoKind::PermissionDenied);
  EXPECT_EQ(message_of(lone.error()), "AWS_ACCESS_KEY_ID is set without AWS_SECRET_ACCESS_KEY");

  // Only the older token variable is set here, so it is the one used. The expiry has spaces around
  // it and ends in "UTC"; it reads as 1893456000, the first second of 2030.
  Variables keys = {{"AWS_ACCESS_KEY_ID", "AK"}, {"AWS_SECRET_ACCESS_KEY", "SK"}, {"AWS_SECURITY_TOKEN", "old"},
                    {"AWS_ACCOUNT_ID", "123"}, {"AWS_CREDENTIAL_EXPIRATION", " 2030-01-01T00:00:00UTC "}};
  auto full = session::environment_credentials(*with(keys));
  ASSERT_TRUE(full.ok() && *full);
  EXPECT_EQ((*full)->session_token, "old");
  EXPECT_EQ((*full)->account_id, "123");
  EXPECT_EQ((*full)->expiry, (auth::Instant{1893456000, 0}));
  // Once both token variables are present, AWS_SESSION_TOKEN wins over AWS_SECURITY_TOKEN.
  keys["AWS_SESSION_TOKEN"] = "new";
  EXPECT_EQ((*session::environment_credentials(*with(keys)))->session_token, "new");
  // An expiry without a zone is refused and not taken as local time or UTC. The quoted value in
  // the message shows which text was rejected.
  keys["AWS_CREDENTIAL_EXPIRATION"] = "2030-01-01T00:00:00";
  auto naive = session::environment_credentials(*with(keys));
  EXPECT_EQ(message_of(naive.error()),
            "AWS_CREDENTIAL_EXPIRATION is not an ISO 8601 instant: \"2030-01-01T00:00:00\"");
}

TEST(AwsEnvironmentTest, MetadataSettings) {
  // The result stays optional because a disabled service gives none. The endpoint, timeout and
  // attempts checks below dereference it directly, so they only suit inputs that leave the service
  // enabled.
  const auto settings = [](Variables variables, std::string config = "", SessionSettings own = {}) {
    return session::metadata_settings(*with(std::move(variables), std::move(config), std::move(own)));
  };
  const auto defaults = settings({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->endpoint, "http://169.254.169.254");
  EXPECT_EQ(defaults->timeout, auth::Duration::of_seconds(1));
  EXPECT_EQ(defaults->attempts, 1u);
  EXPECT_TRUE(defaults->allow_fallback);

  EXPECT_FALSE(settings({{"AWS_EC2_METADATA_DISABLED", "TRUE"}}));
  EXPECT_TRUE(settings({{"AWS_EC2_METADATA_DISABLED", "false"}}));
  // The session's own 0 means explicitly enabled and beats the variable, which would otherwise
  // disable the service.
  EXPECT_TRUE(settings({{"AWS_EC2_METADATA_DISABLED", "true"}}, "", {.ec2_metadata_disabled = 0}));

  const std::string profile_endpoint = "[default]\nec2_metadata_service_endpoint = http://profile\n";
  EXPECT_EQ(settings({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://h:1///"}})->endpoint, "http://h:1");
  EXPECT_EQ(settings({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "///"}}, profile_endpoint)->endpoint,
            "http://169.254.169.254")
      << "slashes only leave the mode to decide";
  EXPECT_EQ(settings({}, profile_endpoint)->endpoint, "http://profile");
  EXPECT_EQ(settings({{"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPV6"}})->endpoint, "http://[fd00:ec2::254]");
  // A given mode settles the address family. AWS_IMDS_USE_IPV6 only counts when there is no mode,
  // as the next check shows.
  EXPECT_EQ(settings({{"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPv4"}, {"AWS_IMDS_USE_IPV6", "yes"}})->endpoint,
            "http://169.254.169.254");
  EXPECT_EQ(settings({{"AWS_IMDS_USE_IPV6", "yes"}})->endpoint, "http://[fd00:ec2::254]");

  // Only "2.5" is usable, as 2 seconds and 500,000,000 nanoseconds. Zero, negative, infinite,
  // non-numeric and oversized values fall back to one second without an error.
  const std::pair<const char*, auth::Duration> timeouts[] = {
      {"2.5", {2, 500'000'000}}, {"0", {1, 0}}, {"-1", {1, 0}}, {"inf", {1, 0}}, {"soon", {1, 0}}, {"1e30", {1, 0}}};
  for (const auto& [text, expected] : timeouts) {
    EXPECT_EQ(settings({{"AWS_METADATA_SERVICE_TIMEOUT", text}})->timeout, expected) << text;
  }
  // The last entry is 2 to the power 32, one more than the 32-bit count holds. Like the other
  // unreadable values it becomes a single attempt, and zero is raised to one.
  const std::pair<const char*, std::uint32_t> attempts[] = {
      {"0", 1}, {"+3", 3}, {"three", 1}, {"-2", 1}, {"4294967296", 1}};
  for (const auto& [text, expected] : attempts) {
    EXPECT_EQ(settings({{"AWS_METADATA_SERVICE_NUM_ATTEMPTS", text}})->attempts, expected) << text;
  }
  EXPECT_FALSE(settings({}, "[default]\nec2_metadata_v1_disabled = true\n")->allow_fallback);
  EXPECT_EQ(session::file_label(std::nullopt), "no file");
}

TEST(AwsJsonCredentialsTest, Documents) {
  // Token is preferred when SessionToken is present as well, and a member the reader does not
  // know, here Other, does no harm.
  auto full = json_credentials::read(
      R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"T","SessionToken":"S",)"
      R"("AccountId":"1","Expiration":"2030-01-01T00:00:00Z","Other":[1]})",
      "container credentials");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->session_token, "T");
  EXPECT_EQ(full->account_id, "1");
  EXPECT_EQ(full->expiry, (auth::Instant{1893456000, 0}));
  // An empty Token is passed over in favour of SessionToken. The expiry without a zone is dropped
  // and the keys are still accepted, whereas the environment source refuses such an expiry.
  auto fallback = json_credentials::read(
      R"({"AccessKeyId":"AK","SecretAccessKey":"SK","Token":"","SessionToken":"S","Expiration":"2030-01-01T00:00:00"})",
      "x");
  EXPECT_EQ(fallback->session_token, "S");
  EXPECT_EQ(fallback->expiry, std::nullopt) << "an instant without a zone is no expiry";

  // Version may be left out, but when present it has to be the integer 1: the string "1" and the
  // number 1.0 are both refused, and the message repeats the value as it was written. A document
  // with just one of the two keys gets the same message as one with none.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"Version":2,"AccessKeyId":"A","SecretAccessKey":"S"})", "expected Version 1 from p, got 2"},
      {R"({"Version":"1","AccessKeyId":"A","SecretAccessKey":"S"})", "expected Version 1 from p, got \"1\""},
      {R"({"Version":1.0,"AccessKeyId":"A","SecretAccessKey":"S"})", "expected Version 1 from p, got 1.0"},
      {"[]", "expected AccessKeyId and SecretAccessKey from p, got neither"},
      {"{}", "expected AccessKeyId and SecretAccessKey from p, got neither"},
      {R"({"AccessKeyId":"A"})", "expected AccessKeyId and SecretAccessKey from p, got neither"},
  };
  for (const auto& [document, message] : refused) {
    auto r = json_credentials::read(document, "p");
    ASSERT_FALSE(r.ok()) << document;
    EXPECT_EQ(kind_of(r.error()), IoKind::InvalidData);
    EXPECT_EQ(message_of(r.error()), message);
  }
  // Empty input is a JSON error and not an absent credential. Only the start of the message is
  // compared because the rest describes the parse failure.
  auto broken = json_credentials::read("", "credential_process");
  EXPECT_TRUE(message_of(broken.error()).starts_with("expected a JSON credential document from credential_process, got "))
      << message_of(broken.error());
}

TEST(AwsRoleCacheTest, HelpersAndRoundTrip) {
  // This is the well-known SHA-1 digest of "abc", which checks both the hash and its lower-case
  // hex form.
  EXPECT_EQ(role_cache::sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(role_cache::format_utc_seconds({0, 5}), "1970-01-01T00:00:00Z");
  // The second value falls on a leap day in a century year, where a wrong calendar rule would show
  // 1 March. The negative time below is held at the epoch and not printed as a date in 1969.
  EXPECT_EQ(role_cache::format_utc_seconds({951782400, 0}), "2000-02-29T00:00:00Z");
  EXPECT_EQ(role_cache::format_utc_seconds({-10, 0}), "1970-01-01T00:00:00Z");

  TempDir dir;
  const std::string cache = (dir.path / "cli" / "cache").string();
  const auth::Instant now{1'800'000'000, 0};
  AwsCredentialSet keys = AwsCredentialSet::create("AK", "SK");
  // Keys without an expiry are not stored, and not even the cache directory is created for them.
  role_cache::store(cache, "nothing", keys);
  EXPECT_FALSE(fs::exists(cache)) << "no expiry, no file";
  keys.expiry = auth::Instant{1893456000, 0};
  role_cache::store(cache, "k", keys);
  std::ifstream in(cache + "/k.json");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file text is compared byte for byte: members in alphabetical order, the expiry ending in
  // "UTC", and the absent session token written as an empty string.
  EXPECT_EQ(text, R"({"Credentials":{"AccessKeyId":"AK","Expiration":"2030-01-01T00:00:00UTC",)"
                  R"("SecretAccessKey":"SK","SessionToken":""}})");
  // The file is for its owner only, and so is each directory the store had to create, including
  // the intermediate cli.
  EXPECT_EQ(mode_of(cache + "/k.json"), 0600u);
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_EQ(mode_of((dir.path / "cli").string()), 0700u);
  EXPECT_EQ(role_cache::read_cache(cache, "k", now), keys) << "the empty token reads back as none";

  // With 901 seconds left the entry is still served; two seconds later 899 are left and it is
  // refused. The cut-off therefore lies between these, and an entry is dropped well before its
  // keys expire.
  const auth::Instant expiry{1'800'000'000 + 901, 0};
  keys.expiry = expiry;
  role_cache::store(cache, "margin", keys);
  EXPECT_TRUE(role_cache::read_cache(cache, "margin", now));
  EXPECT_FALSE(role_cache::read_cache(cache, "margin", {now.seconds + 2, 0}));
  // An access key id that is a number makes the entry a miss and not an error, so a damaged cache
  // file does not stop the caller.
  dir.file("cli/cache/bad.json", R"({"Credentials":{"AccessKeyId":1,"SecretAccessKey":"S","Expiration":"2030-01-01T00:00:00Z"}})");
  EXPECT_FALSE(role_cache::read_cache(cache, "bad", now));
}

TEST(AwsRoleCacheTest, PrivateWriteNeverFollowsALink) {
  TempDir dir;
  // The link's target starts with known text and mode 0644, so a write or a permission change that
  // went through the link would show in either check.
  const std::string victim = dir.file("victim", "keep", fs::perms::owner_read | fs::perms::owner_write |
                                                            fs::perms::group_read | fs::perms::others_read);
  const std::string target = (dir.path / "token.json").string();
  fs::create_symlink(victim, target);
  ASSERT_TRUE(role_cache::write_private_file(target, "secret").ok());
  std::ifstream kept(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_FALSE(fs::is_symlink(target)) << "the link itself is replaced";
  EXPECT_EQ(mode_of(target), 0600u);

  // A file that already exists with open permissions must end up private, so the old mode may not
  // carry over to the new content.
  const std::string wide = dir.file("wide.json", "old", fs::perms::all);
  ASSERT_TRUE(role_cache::write_private_file(wide, "new").ok());
  EXPECT_EQ(mode_of(wide), 0600u);
  // Counts files ending in .tmp after both writes; one left behind would be a stray copy of the
  // secret.
  std::size_t leftovers = 0;
  for (const auto& entry : fs::directory_iterator(dir.path)) leftovers += entry.path().extension() == ".tmp";
  EXPECT_EQ(leftovers, 0u);
}

// Each test has its own directory, but script reuses the name p.sh, so within a test a script has
// to be run before the next one is made. The first line and the owner's execute permission let it
// be started directly as a program.
class CredentialProcessTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string script(const std::string& body) {
    return dir.file("p.sh", "#!/bin/sh\n" + body, fs::perms::owner_all);
  }
};

TEST_F(CredentialProcessTest, DocumentsAndArguments) {
  // The script exits with 9 unless its first argument is the single word "a b", which proves that
  // the quotes group the words and are then removed.
  const std::string program = script(
      "[ \"$1\" = 'a b' ] || exit 9\n"
      "echo '{\"Version\":1,\"AccessKeyId\":\"AK\",\"SecretAccessKey\":\"SK\",\"SessionToken\":\"T\"}'\n");
  auto keys = process::run_credential_process(program + " 'a b'");
  ASSERT_TRUE(keys.ok()) << keys.error().display();
  EXPECT_EQ(keys->access_key_id, "AK");
  EXPECT_EQ(keys->session_token, "T");

  auto version = process::run_credential_process(script("echo '{\"Version\":2}'\n"));
  EXPECT_EQ(message_of(version.error()), "expected Version 1 from credential_process, got 2");
  auto empty = process::run_credential_process(script("exit 0\n"));
  EXPECT_TRUE(message_of(empty.error()).starts_with("expected a JSON credential document from credential_process"));
  auto none = process::run_credential_process("  \t ");
  EXPECT_EQ(message_of(none.error()), "credential_process names no program");
  // A program that cannot be started is reported by its path alone. The arguments are left out of
  // the message because they may hold secrets.
  auto missing = process::run_credential_process("/nonexistent/program --secret-arg");
  EXPECT_EQ(kind_of(missing.error()), IoKind::InvalidData);
  EXPECT_TRUE(message_of(missing.error()).starts_with("could not run credential_process /nonexistent/program: "));
  EXPECT_EQ(message_of(missing.error()).find("secret-arg"), std::string::npos);
}

TEST_F(CredentialProcessTest, FailuresQuoteTheirStandardError) {
  // The script's error output is trimmed to "oops" and added after the exit status. Comparing the
  // whole message also proves that the --token argument is not in it.
  auto failed = process::run_credential_process(script("printf '  oops\\n' >&2\nexit 3\n") + " --token=hidden");
  EXPECT_EQ(message_of(failed.error()), "credential_process " + (dir.path / "p.sh").string() +
                                            " exited with exit status: 3: oops");
  // The script writes 2000 bytes of error output, of which the message may quote 512. The
  // subtraction of 2 below skips the colon and space before the quoted part, so what remains is
  // its length.
  auto long_error = process::run_credential_process(
      script("head -c 2000 /dev/zero | tr '\\0' 'e' >&2\nexit 1\n"));
  const std::string text = message_of(long_error.error());
  EXPECT_EQ(text.size() - text.find(": eee") - 2, 512u);
  // The shell kills itself, so there is no exit status and the message has to name the signal.
  auto killed = process::run_credential_process(script("kill -9 $$\n"));
  EXPECT_NE(message_of(killed.error()).find("exited with signal: 9"), std::string::npos);
}

TEST_F(CredentialProcessTest, TimeLimitAndStrayDescendants) {
  const process::ProcessLimits short_limit{std::chrono::milliseconds(300)};
  const auto started = std::chrono::steady_clock::now();
  auto slow = process::run_credential_process(script("sleep 30\n"), short_limit);
  EXPECT_EQ(message_of(slow.error()),
            "credential_process " + (dir.path / "p.sh").string() + " did not exit within 0.3 seconds");
  // A child that keeps the pipe open once the program has answered.
  auto stray = process::run_credential_process(
      script("(sleep 30) &\necho '{\"AccessKeyId\":\"AK\",\"SecretAccessKey\":\"SK\"}'\n"), short_limit);
  ASSERT_TRUE(stray.ok()) << stray.error().display();
  // Both sleepers would run for 30 seconds. Finishing within 5 shows that the slow program was not
  // waited for and that the stray child did not hold up the answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // The second limit caps the output in bytes: 5000 against a cap of 1000. The time limit is
  // generous here so that the size is what ends the run.
  auto big = process::run_credential_process(script("head -c 5000 /dev/zero\n"),
                                             process::ProcessLimits{std::chrono::milliseconds(5000), 1000});
  EXPECT_EQ(message_of(big.error()), "credential_process " + (dir.path / "p.sh").string() + " wrote more than 1000 bytes");
}

TEST_F(CredentialProcessTest, InheritsNoDescriptor) {
  const int kept = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  // Descriptors 0 to 2 are the standard streams, which the script has anyway, so only a higher
  // number can show a leak.
  ASSERT_GE(kept, 3);
  // The script exits with 4 if the descriptor is open in it and with 5 if it can read a line of
  // input. Success therefore needs both a closed descriptor and an input that ends at once. The
  // first check relies on /proc.
  const std::string program = script(
      "if [ -e /proc/self/fd/" + std::to_string(kept) + " ]; then exit 4; fi\n"
      "read line && exit 5\n"
      "echo '{\"AccessKeyId\":\"AK\",\"SecretAccessKey\":\"SK\"}'\n");
  auto keys = process::run_credential_process(program);
  ::close(kept);
  EXPECT_TRUE(keys.ok()) << keys.error().display();
}

}  // namespace
}  // namespace credentials_test
}  // namespace tessmar::aws
