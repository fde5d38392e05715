/*
 * Checks how AWS settings are resolved when the same value may come from explicit session
 * settings, environment variables or the config text. Each test builds a throwaway session through
 * one helper and asks a resolver for its answer, so the expectations together pin the order of
 * precedence and the clean-up of raw values. The last test also reads certificate bundles from the
 * fixture folder and from a temporary file. The tests share no mutable state and can run in any
 * order.
 */
#include "aws/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tessmar::aws {
namespace {

// Built from this source file's own path, two folders up and then down into the fixtures. If the
// compiler was given a relative path, the result is relative too and depends on the working
// directory.
const std::string kFixtures =
    (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "tests" / "fixtures" / "aws").string();

// Overwrites the variables, config text and credentials text of the settings passed in, so a test
// must hand the first two over as arguments. Callers dereference the returned reference in place;
// the temporary lives until the end of the full expression, which is long enough for one resolver
// call.
SessionRef with(Variables variables, std::string config = "", SessionSettings settings = {}) {
  settings.variables = std::move(variables);
  settings.config_text = std::move(config);
  settings.credentials_text = "";
  return Session::make(std::move(settings));
}

// Only for errors that hold err::Io, since the result of the cast is dereferenced without a check.
std::string message_of(const Error& error) { return error.as<err::Io>()->error.display(); }

// A malformed variable does not fall back to the profile: "5x" gives no limit although the profile
// says 6. A blank one counts as unset, so "   " gives 6. 4294967296 is 2^32, one more than a
// 32-bit count can hold, and is rejected, not wrapped to 0.
TEST(AwsSettingsTest, AttemptLimits) {
  const std::string profile = "[default]\nmax_attempts = 6\n";
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"5", 5}, {"+5", 5}, {"0", std::nullopt}, {"-1", std::nullopt}, {"5x", std::nullopt},
      {"4294967296", std::nullopt}, {"   ", 6},
  };
  for (const auto& [value, attempts] : cases) {
    EXPECT_EQ(max_attempts(*with({{"AWS_MAX_ATTEMPTS", value}}, profile)), attempts) << value;
  }
  EXPECT_EQ(max_attempts(*with({}, profile)), 6u);
  EXPECT_EQ(max_attempts(*with({})), std::nullopt);
}

TEST(AwsSettingsTest, FlagsAndHelpers) {
  // The accepted words are matched without regard to case and after trimming.
  for (const char* on : {"TRUE", "Yes", "on", " 1 "}) {
    EXPECT_TRUE(use_fips_endpoint(*with({{"AWS_USE_FIPS_ENDPOINT", on}}))) << on;
  }
  const std::string profile = "[default]\nuse_fips_endpoint = true\n";
  // Any of these values switches the flag off even though the profile says true. An unknown word
  // such as "enabled" also counts as off and does not fall through to the profile.
  for (const char* off : {"false", "0", "no", "enabled"}) {
    EXPECT_FALSE(use_fips_endpoint(*with({{"AWS_USE_FIPS_ENDPOINT", off}}, profile))) << off;
  }
  EXPECT_TRUE(use_fips_endpoint(*with({}, profile)));
  // An explicit 0 is a decision, not an absence, so it beats the variable's "1".
  EXPECT_FALSE(use_fips_endpoint(*with({{"AWS_USE_FIPS_ENDPOINT", "1"}}, "", SessionSettings{.use_fips_endpoint = 0})));
  // With no source naming the flag the answer is a third state, distinct from on and off.
  EXPECT_EQ(flag_setting(*with({}), "AWS_USE_DUALSTACK_ENDPOINT", "use_dualstack_endpoint"), kUnset);

  // Trimming, lower-casing and turning both spaces and hyphens into underscores happen together
  // here. The endpoint lookups below depend on this form for their service names.
  EXPECT_EQ(normalize_service_id(" S3 Control-Api "), "s3_control_api");
  EXPECT_EQ(clean_endpoint_value(" http://h// "), "http://h");
  // Once the trailing slashes are cut nothing is left, and that is reported as no value, not as an
  // empty address.
  EXPECT_EQ(clean_endpoint_value("/"), std::nullopt);
  const std::optional<std::string> home = "/home/u";
  EXPECT_EQ(expand_tilde("~", home), "/home/u");
  // The run of slashes after the tilde collapses to one, while the backslash further on is kept as
  // an ordinary character.
  EXPECT_EQ(expand_tilde("~//a\\b", home), "/home/u/a\\b");
  EXPECT_EQ(expand_tilde("~/", home), "/home/u");
  // Only a tilde standing alone or followed by a slash means the home folder; a named user's home
  // is left as written.
  EXPECT_EQ(expand_tilde("~user/a", home), "~user/a");
  EXPECT_EQ(expand_tilde("~/a", std::nullopt), "~/a");
  EXPECT_EQ(env_lookup(Variables{{"V", "\t x \n"}}, "V"), "x");
  EXPECT_EQ(env_lookup(Variables{{"V", "caf\xE9"}}, "V"), std::nullopt) << "not UTF-8 counts as unset";
}

TEST(AwsSettingsTest, EndpointUrls) {
  SessionSettings own;
  own.service_endpoint_urls = {{"s3_control", "https://control"}};
  EXPECT_EQ(endpoint_url(*with({}, "", own), "S3 Control"), "https://control");
  // "S3 Control" reaches the variable through its normalized name in upper case, and the trailing
  // slash is cut from the answer.
  EXPECT_EQ(endpoint_url(*with({{"AWS_ENDPOINT_URL_S3_CONTROL", "https://c/"}}), "S3 Control"), "https://c");
  EXPECT_EQ(endpoint_url(*with({{"AWS_ENDPOINT_URL", "https://all//"}}), "s3"), "https://all");
  EXPECT_EQ(endpoint_url(*with({{"AWS_ENDPOINT_URL", "/"}}), "s3"), std::nullopt);
  EXPECT_EQ(endpoint_url(*with({{"AWS_ENDPOINT_URL_S3", "https://s3"}, {"AWS_ENDPOINT_URL", "https://all"}}), "s3"),
            "https://s3");

  // The profile names a services section that has an entry for s3 only. So s3 gets its own
  // address, while sts falls back to the profile-wide one.
  const std::string profile =
      "[default]\nservices = local\nendpoint_url = https://profile-wide\n"
      "[services local]\ns3 =\n  endpoint_url = http://localhost:9000/\n";
  EXPECT_EQ(endpoint_url(*with({}, profile), "s3"), "http://localhost:9000");
  EXPECT_EQ(endpoint_url(*with({}, profile), "sts"), "https://profile-wide");
  // The ignore switch silences both the general variable and the profile's addresses, which is why
  // the next lookup finds nothing.
  const Variables ignore = {{"AWS_IGNORE_CONFIGURED_ENDPOINT_URLS", "true"}, {"AWS_ENDPOINT_URL", "https://all"}};
  EXPECT_EQ(endpoint_url(*with(ignore, profile), "s3"), std::nullopt);
  SessionSettings explicit_url;
  explicit_url.endpoint_url = "https://explicit/";
  EXPECT_EQ(endpoint_url(*with(ignore, profile, explicit_url), "s3"), "https://explicit/")
      << "explicit settings are not ignored and are answered as stored";
  // The second [default] section is merged with the first; otherwise the added switch would not
  // reach the addresses given above it.
  EXPECT_EQ(endpoint_url(*with({}, profile + "[default]\nignore_configured_endpoint_urls = yes\n"), "s3"),
            std::nullopt);
}

TEST(AwsSettingsTest, StsEndpoints) {
  using Answer = std::pair<std::string, std::string>;
  // The upper-case value shows that the mode is read without regard to case.
  const Variables legacy = {{"AWS_STS_REGIONAL_ENDPOINTS", "LEGACY"}};
  EXPECT_EQ(sts_endpoint(*with({}), "eu-west-1"), (Answer{"https://sts.eu-west-1.amazonaws.com", "eu-west-1"}));
  // Legacy mode moves eu-west-1 to the global host, and the second half of the answer moves with
  // it to us-east-1. A caller must therefore use the returned region, not the one it asked for.
  EXPECT_EQ(sts_endpoint(*with(legacy), "eu-west-1"), (Answer{"https://sts.amazonaws.com", "us-east-1"}));
  // Not every region has the legacy form: eu-south-1 keeps its regional host even in this mode.
  EXPECT_EQ(sts_endpoint(*with(legacy), "eu-south-1"), (Answer{"https://sts.eu-south-1.amazonaws.com", "eu-south-1"}));
  Variables legacy_dual = legacy;
  legacy_dual.emplace("AWS_USE_DUALSTACK_ENDPOINT", "true");
  // Dual-stack takes precedence over legacy mode, so the host is regional again and the region
  // stays as asked.
  EXPECT_EQ(sts_endpoint(*with(legacy_dual), "eu-west-1"), (Answer{"https://sts.eu-west-1.api.aws", "eu-west-1"}));
  // The China region keeps its own domain suffix here, with neither the dual-stack host nor the
  // global one.
  EXPECT_EQ(sts_endpoint(*with(legacy_dual), "cn-north-1"),
            (Answer{"https://sts.cn-north-1.amazonaws.com.cn", "cn-north-1"}));
  // FIPS also overrides legacy mode; without it us-east-1 would be a candidate for the global
  // host.
  EXPECT_EQ(sts_endpoint(*with({{"AWS_USE_FIPS_ENDPOINT", "1"}, {"AWS_STS_REGIONAL_ENDPOINTS", "legacy"}}), "us-east-1"),
            (Answer{"https://sts-fips.us-east-1.amazonaws.com", "us-east-1"}));
  EXPECT_EQ(sts_endpoint(*with({}, "[default]\nsts_regional_endpoints = legacy\n"), "us-west-2").first,
            "https://sts.amazonaws.com");
  EXPECT_EQ(sts_endpoint(*with({{"AWS_ENDPOINT_URL_STS", "https://sts.local/"}}), "eu-west-1"),
            (Answer{"https://sts.local", "eu-west-1"}));
  SessionSettings overridden;
  overridden.service_endpoint_overrides["sts"] = "http://127.0.0.1:9";
  EXPECT_EQ(sts_endpoint(*with({{"AWS_ENDPOINT_URL_STS", "https://sts.local/"}}, "", overridden), "eu-west-1"),
            (Answer{"http://127.0.0.1:9", "eu-west-1"}))
      << "the store's sts_endpoint wins over every configured one";
  EXPECT_FALSE(sts_regional_endpoints(*with({}, "", SessionSettings{.sts_regional_endpoints = 0})));
}

TEST(AwsSettingsTest, CertificateBundle) {
  EXPECT_EQ(ca_bundle_path(*with({{"HOME", "/home/u"}, {"AWS_CA_BUNDLE", "~/certs/ca.pem"}})), "/home/u/certs/ca.pem");
  EXPECT_EQ(ca_bundle_path(*with({{"HOME", "/home/u"}}, "[default]\nca_bundle = ~/p.pem\n")), "/home/u/p.pem");
  // Without a slash after the tilde the path is not expanded, although HOME is set.
  EXPECT_EQ(ca_bundle_path(*with({{"HOME", "/home/u"}, {"AWS_CA_BUNDLE", "~certs"}})), "~certs");
  // A path given in the session settings is answered as stored, tilde included, unlike one from
  // the variable or the profile.
  EXPECT_EQ(ca_bundle_path(*with({{"HOME", "/home/u"}}, "", SessionSettings{.ca_bundle = "~/own.pem"})), "~/own.pem");
  // Having no bundle configured is a success holding nothing, so callers must tell it apart from a
  // failed load.
  EXPECT_EQ(load_ca_bundle(*with({})).value(), std::nullopt);

  auto load = [](const std::string& file) { return load_ca_bundle(*with({{"AWS_CA_BUNDLE", kFixtures + "/" + file}})); };
  const auto two = load("bundle.pem");
  ASSERT_TRUE(two.ok()) << message_of(two.error());
  EXPECT_EQ(two->value().size(), 2u) << "a key, then two certificates";
  const auto damaged = load("damaged.pem");
  ASSERT_TRUE(damaged.ok());
  EXPECT_EQ(damaged->value().size(), 1u) << "sections that do not decode are passed over";
  // The one survivor equals the second certificate of the intact bundle, so reading went on past
  // the damaged section.
  EXPECT_EQ(damaged->value().front(), two->value().back());

  const auto key_only = load("key_only.pem");
  ASSERT_FALSE(key_only.ok());
  EXPECT_EQ(message_of(key_only.error()), "the certificate bundle " + kFixtures + "/key_only.pem holds no certificate");
  EXPECT_EQ(key_only.error().as<err::Io>()->error.kind, IoKind::PermissionDenied);
  const auto missing = load("missing.pem");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(message_of(missing.error()), "could not read the certificate bundle " + kFixtures +
                                             "/missing.pem: No such file or directory (os error 2)");
  // An opening marker without its closing one yields no certificate.
  EXPECT_TRUE(pem_certificates("-----BEGIN CERTIFICATE-----\nMIIB").empty());

  // A file beyond 16 MiB is not read (a sparse one costs no disk).
  const std::string large = (std::filesystem::temp_directory_path() / ("tessmar_settings_large_" + std::to_string(getpid()) + ".pem")).string();
  { std::ofstream(large) << "x"; }
  // One byte over the limit, the smallest size that must be refused. The process id in the name
  // keeps parallel runs from sharing the file.
  std::filesystem::resize_file(large, kMaxSettingsFileBytes + 1);
  const auto refused = load_ca_bundle(*with({{"AWS_CA_BUNDLE", large}}));
  // Removed before the assertion, because a failed ASSERT leaves the test at once and would leave
  // the file behind.
  std::filesystem::remove(large);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(message_of(refused.error()),
            "could not read the certificate bundle " + large + ": the file is larger than 16 MiB");
}

}  // namespace
}  // namespace tessmar::aws
