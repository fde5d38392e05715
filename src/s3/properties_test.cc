/*
 * Pins down how name and value pairs become StoreOptions: name normalisation, value parsing,
 * refusal by trust, the finishing step that settles region, endpoint and credentials, and the
 * merge of an environment layer under explicit options. Most tests send a list of pairs through
 * StoreOptions::from_properties, by way of finished() when it must succeed and refusal() when the
 * error text is wanted. record_of() runs a single set_property instead, to look at the
 * StoreProperties record before finishing. Tables pair accepted spellings with a member pointer or
 * a predicate, so a failure names the spelling that broke.
 */
#include "s3/properties.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessmar::s3 {
namespace {

using Pairs = std::vector<Property>;

// The message of an input-output error, or the display of any other.
std::string message_of(const Error& error) {
  // Refusals are compared as whole strings, so for an Io error the inner error's own text is
  // taken, not the display of the wrapper around it.
  if (const auto* io = error.as<err::Io>()) return io->error.display();
  return error.display();
}

StoreOptions finished(const Pairs& pairs, Trust trust = Trust::Trusted) {
  auto options = StoreOptions::from_properties(pairs, trust);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(options.ok()) << message_of(options.error());
  // The check above does not end the test, so defaults are returned on failure and the caller's
  // remaining checks still run.
  return options.ok() ? std::move(options).value() : StoreOptions::defaults();
}

// Returns the refusal text, or an empty string when the pairs are accepted; a caller comparing
// with a real message then fails a second time with the text it wanted.
std::string refusal(const Pairs& pairs, Trust trust = Trust::Trusted) {
  auto options = StoreOptions::from_properties(pairs, trust);
  EXPECT_FALSE(options.ok());
  return options.ok() ? std::string() : message_of(options.error());
}

// One pair applied to a fresh record, as the producer loop does.
StoreProperties record_of(std::string_view name, std::string_view value) {
  StoreProperties record;
  // The normalised key and the name as written are passed separately: the key selects the setting,
  // while the written name is what messages quote. Text settings land in record, an output
  // argument, so the returned options are only checked for success.
  auto options = StoreOptions::set_property(StoreOptions::defaults(), properties::normalize_key(name), name, value,
                                            record, Trust::Trusted);
  EXPECT_TRUE(options.ok()) << name << ": " << message_of(options.error());
  return record;
}

TEST(StorePropertiesTest, NamesNormalise) {
  // Prefixes are stripped repeatedly: aws_s3_aws_region loses aws_, s3_ and aws_ and ends as
  // region. A leading client_ goes as well, as in client_email, but client_id and client_secret
  // stay whole, so client_client_id stops at client_id. A trailing _s3 is kept, which keeps
  // endpoint_url_s3 distinct from endpoint_url. A blank name or a bare prefix gives an empty key.
  const std::pair<const char*, const char*> cases[] = {
      {"Max-Attempts", "max_attempts"},
      {"request.timeout", "request_timeout"},
      {"S3_ENDPOINT_URL", "endpoint_url"},
      {"aws_endpoint_url_s3", "endpoint_url_s3"},
      {"GOOGLE_APPLICATION_CREDENTIALS", "application_credentials"},
      {"azure_client_secret", "client_secret"},
      {"client_client_id", "client_id"},
      {"client_email", "email"},
      {"aws_s3_aws_region", "region"},
      {"AWS_S3_ENDPOINT-URL", "endpoint_url"},
      {"  azure.client-id ", "client_id"},
      {"   ", ""},
      {"s3_", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(properties::normalize_key(name), key) << name;
}

TEST(StorePropertiesTest, TextAliasesLandInTheirField) {
  using M = std::optional<std::string> StoreProperties::*;
  // Each row lists the spellings of one setting and the record field they must fill. A member
  // pointer is enough here because these fields are all optional strings held directly in
  // StoreProperties. To cover a new alias, add it to the row of its field.
  const std::pair<std::vector<const char*>, M> rows[] = {
      {{"host", "endpoint", "endpoint_url", "service_host", "blob_endpoint", "storage_endpoint", "endpoint_override",
        "storage_blob_endpoint"},
       &StoreProperties::endpoint},
      {{"endpoint_url_s3"}, &StoreProperties::s3_endpoint},
      {{"scheme"}, &StoreProperties::scheme},
      {{"region", "location"}, &StoreProperties::region},
      {{"default_region"}, &StoreProperties::default_region},
      {{"access_key", "access_key_id", "hmac_key_id", "hmac_access_key"}, &StoreProperties::access_key_id},
      {{"secret_key", "secret_access_key", "hmac_secret", "hmac_secret_key"}, &StoreProperties::secret_access_key},
      {{"session_token"}, &StoreProperties::session_token},
      {{"role_arn"}, &StoreProperties::role_arn},
      {{"session_name", "role_session_name"}, &StoreProperties::role_session_name},
      {{"external_id", "role_external_id"}, &StoreProperties::external_id},
      {{"sts_endpoint", "role_sts_endpoint"}, &StoreProperties::sts_endpoint},
      {{"sts_region", "role_region"}, &StoreProperties::sts_region},
      {{"profile", "profile_name"}, &StoreProperties::profile},
      {{"mfa_serial", "role_mfa_serial"}, &StoreProperties::mfa_serial},
      {{"source_profile", "role_source_profile"}, &StoreProperties::source_profile},
      {{"web_identity_token_file", "role_web_identity_token_file"}, &StoreProperties::web_identity_token_file},
      {{"credential_process"}, &StoreProperties::credential_process},
      {{"config_file"}, &StoreProperties::config_file},
      {{"shared_credentials_file"}, &StoreProperties::shared_credentials_file},
      {{"ca_bundle"}, &StoreProperties::ca_bundle},
      {{"ec2_metadata_endpoint", "metadata_service_endpoint", "ec2_metadata_service_endpoint"},
       &StoreProperties::ec2_metadata_endpoint},
      {{"sso_start_url"}, &StoreProperties::sso_start_url},
      {{"sso_region"}, &StoreProperties::sso_region},
      {{"sso_account_id"}, &StoreProperties::sso_account_id},
      {{"sso_role_name"}, &StoreProperties::sso_role_name},
      {{"sso_session", "sso_session_name"}, &StoreProperties::sso_session},
      {{"sse", "sse_type", "encryption_type", "server_side_encryption"}, &StoreProperties::sse_type},
      {{"sse_key", "customer_key", "encryption_key"}, &StoreProperties::sse_key},
      {{"sse_md5", "sse_key_md5", "customer_key_sha256", "encryption_key_sha256"}, &StoreProperties::sse_key_md5},
      {{"kms_key_id", "kms_key_name", "sse_kms_key", "sse_kms_key_id"}, &StoreProperties::kms_key_id},
      {{"sse_context", "encryption_context", "sse_encryption_context"}, &StoreProperties::encryption_context},
      {{"tenant", "tenant_id"}, &StoreProperties::tenant_id},
      {{"azure_client_id"}, &StoreProperties::client_id},
      {{"client_secret"}, &StoreProperties::client_secret},
  };
  for (const auto& [names, member] : rows) {
    for (const char* name : names) {
      const StoreProperties record = record_of(name, "v1");
      // An unset optional is unequal to any string, so an alias that is not recognised fails here
      // just as one that lands in another field does.
      EXPECT_EQ(record.*member, "v1") << name;
    }
  }
  // This name fills two fields, the type with a fixed word and the key with the given value, so it
  // does not fit the one-field table above.
  const StoreProperties scope = record_of("encryption_scope", "s1");
  EXPECT_EQ(scope.sse_type, "scope");
  EXPECT_EQ(scope.sse_key, "s1");
}

TEST(StorePropertiesTest, SubRecordAliasesLandInTheirField) {
  using Check = std::function<bool(const StoreProperties&)>;
  // Predicates replace member pointers because these fields sit in the nested google, azure and
  // s3_request records, and because some names fill more than one. bearer_token and
  // google_access_token set both the Google and the Azure token, while oauth2_token must leave the
  // Azure one empty; storage_class goes to both the S3 request settings and the Google ones.
  const std::pair<std::vector<const char*>, Check> rows[] = {
      {{"project", "project_id", "cloud_project"}, [](auto& r) { return r.google.project == "v"; }},
      {{"user_project", "billing_project", "requester_pays_project"},
       [](auto& r) { return r.google.user_project == "v"; }},
      {{"quota_project", "quota_project_id"}, [](auto& r) { return r.google.quota_project == "v"; }},
      {{"service_account", "credentials_file", "service_account_file", "application_credentials",
        "application_default_credentials"},
       [](auto& r) { return r.google.credentials_file == "v"; }},
      {{"credentials_json", "service_account_json", "service_account_info"},
       [](auto& r) { return r.google.credentials_json == "v"; }},
      {{"oauth2_token"}, [](auto& r) { return r.google.access_token == "v" && !r.azure.bearer_token; }},
      {{"google_access_token", "bearer_token"},
       [](auto& r) { return r.google.access_token == "v" && r.azure.bearer_token == "v"; }},
      {{"impersonate", "target_principal", "impersonate_service_account"},
       [](auto& r) { return r.google.impersonate_service_account == "v"; }},
      {{"scope", "scopes", "oauth_scope"}, [](auto& r) { return r.google.scopes == "v"; }},
      {{"acl", "canned_acl", "predefined_acl"}, [](auto& r) { return r.google.predefined_acl == "v"; }},
      {{"metadata_host", "gce_metadata_host"}, [](auto& r) { return r.google.metadata_host == "v"; }},
      {{"storage_class"},
       [](auto& r) { return r.s3_request.storage_class == "v" && r.google.storage_class == "v"; }},
      {{"account", "account_name", "storage_account_name"}, [](auto& r) { return r.azure.account == "v"; }},
      {{"shared_key", "account_key", "storage_key", "storage_account_key"},
       [](auto& r) { return r.azure.access_key == "v"; }},
      {{"sas", "sas_token", "shared_access_signature"}, [](auto& r) { return r.azure.sas_token == "v"; }},
      {{"federated_token_file", "workload_identity_token_file"},
       [](auto& r) { return r.azure.federated_token_file == "v"; }},
      {{"api_version", "blob_api_version"}, [](auto& r) { return r.azure.api_version == "v"; }},
      {{"tier", "blob_tier", "access_tier"}, [](auto& r) { return r.azure.access_tier == "v"; }},
      {{"authority_host"}, [](auto& r) { return r.azure.authority_host == "v"; }},
  };
  for (const auto& [names, check] : rows) {
    for (const char* name : names) EXPECT_TRUE(check(record_of(name, "v"))) << name;
  }
}

TEST(StorePropertiesTest, ParsedAliasesLandInTheirField) {
  using Check = std::function<bool(const StoreProperties&)>;
  // These values are converted on the way into the record. Words match without regard to case, and
  // CRC-32 and Append_Blob show that separators are tolerated too. A fractional duration splits
  // into seconds and nanoseconds, so 1.5 becomes {1, 500000000}. All leading question marks of a
  // SAS token and all trailing slashes of the authority host are dropped. Zero metadata attempts
  // stay zero in the record; they are raised to one only when a session is built from it.
  const std::tuple<std::vector<const char*>, const char*, Check> rows[] = {
      {{"metadata_service_num_attempts", "ec2_metadata_service_num_attempts"}, "0",
       [](auto& r) { return r.metadata_service_num_attempts == 0u; }},
      {{"role_duration", "role_session_duration", "assume_role_duration_seconds"}, "3600",
       [](auto& r) { return r.role_duration == auth::Duration::of_seconds(3600); }},
      {{"metadata_service_timeout", "ec2_metadata_service_timeout"}, "1.5",
       [](auto& r) { return r.metadata_service_timeout == auth::Duration{1, 500000000}; }},
      {{"fips_endpoint", "use_fips_endpoint"}, "yes", [](auto& r) { return r.use_fips_endpoint == 1; }},
      {{"dualstack_endpoint", "use_dualstack_endpoint"}, "off",
       [](auto& r) { return r.use_dualstack_endpoint == 0; }},
      {{"sts_regional_endpoints"}, "Legacy", [](auto& r) { return r.sts_regional_endpoints == 0; }},
      {{"metadata_disabled", "ec2_metadata_disabled"}, "true", [](auto& r) { return r.ec2_metadata_disabled == 1; }},
      {{"sse_bucket_key", "bucket_key_enabled", "sse_bucket_key_enabled"}, "f",
       [](auto& r) { return r.sse_bucket_key_enabled == 0; }},
      {{"credential_source", "role_credential_source"}, " EcsContainer ",
       [](auto& r) { return r.credential_source == aws::CredentialSource{aws::CredentialSource::EcsContainer}; }},
      {{"request_payer", "requester_pays", "requester_pays_enabled"}, "Requester",
       [](auto& r) { return r.s3_request.requester_pays; }},
      {{"sign_payload", "payload_signing", "payload_signing_enabled"}, "1",
       [](auto& r) { return r.s3_request.payload_signing == 1; }},
      {{"checksum", "checksum_algorithm"}, "CRC-32", [](auto& r) { return r.s3_request.checksum_algorithm == 0; }},
      {{"msi", "managed_identity", "use_managed_identity"}, "on", [](auto& r) { return r.azure.use_managed_identity; }},
      {{"data_lake", "use_data_lake", "hierarchical_namespace"}, "y", [](auto& r) { return r.azure.use_data_lake; }},
      {{"blob_type"}, "Append_Blob", [](auto& r) { return r.azure.blob_type == BlobType::Append; }},
      {{"sas_token"}, "??sv=x", [](auto& r) { return r.azure.sas_token == "sv=x"; }},
      {{"authority_host"}, "xyz//", [](auto& r) { return r.azure.authority_host == "xyz"; }},
  };
  for (const auto& [names, value, check] : rows) {
    for (const char* name : names) EXPECT_TRUE(check(record_of(name, value))) << name;
  }
}

TEST(StorePropertiesTest, DirectSettingsAndTheirAdjustments) {
  using Check = std::function<bool(const StoreOptions&)>;
  // Out-of-range numbers are clamped, not wrapped: a page size of 100000 becomes 65535, 0 attempts
  // become 1, and 18446744073709551615k stops at UINT64_MAX. Retries exclude the first attempt, so
  // 4 retries mean 5 attempts, yet 4294967295 retries stay at 4294967295 because adding one would
  // wrap to 0. Virtual addressing is stored inverted, so off gives path_style 1. Timeouts too
  // large for a double, such as 1e400, saturate, and ones too small, such as 1e-400, become zero.
  const std::tuple<std::vector<const char*>, std::string, Check> rows[] = {
      {{"proxy", "proxy_uri", "proxy_url", "proxy_options"}, "http://p:3128",
       [](auto& o) { return o.proxy == "http://p:3128"; }},
      {{"anonymous", "allow_anonymous", "no_sign_request"}, "TRUE", [](auto& o) { return o.anonymous; }},
      {{"path_style", "use_path_style", "force_path_style"}, "YES", [](auto& o) { return o.path_style == 1; }},
      {{"virtual_addressing", "force_virtual_addressing", "virtual_hosted_style_request"}, "off",
       [](auto& o) { return o.path_style == 1; }},
      {{"virtual_addressing"}, "on", [](auto& o) { return o.path_style == 0; }},
      {{"allow_bucket_creation", "allow_container_creation"}, "no",
       [](auto& o) { return !o.allow_bucket_creation; }},
      {{"allow_bucket_deletion", "allow_container_deletion"}, "0", [](auto& o) { return !o.allow_bucket_deletion; }},
      {{"part_size", "blocksize", "chunk_size", "block_size", "upload_chunk_size", "multipart_part_size",
        "multipart_part_size_bytes"},
       "8 MiB", [](auto& o) { return o.multipart_part_size == 8388608u; }},
      {{"part_size"}, "18446744073709551615k", [](auto& o) { return o.multipart_part_size == UINT64_MAX; }},
      {{"multipart_threshold", "multipart_threshold_bytes"}, "1k", [](auto& o) { return o.multipart_threshold == 1024u; }},
      {{"max_keys", "page_size", "max_results", "list_page_size"}, "100000",
       [](auto& o) { return o.list_page_size == 65535; }},
      {{"MAX-ATTEMPTS"}, "0", [](auto& o) { return o.max_attempts == 1u; }},
      {{"max_retries", "num_retries", "retry_num_retries"}, "4", [](auto& o) { return o.max_attempts == 5u; }},
      {{"num_retries"}, "4294967295", [](auto& o) { return o.max_attempts == 4294967295u; }},
      {{"timeout", "request_timeout"}, "2.5",
       [](auto& o) { return o.request_timeout == auth::Duration{2, 500000000}; }},
      {{"connect_timeout", "connection_timeout"}, "1e3",
       [](auto& o) { return o.connect_timeout == auth::Duration::of_seconds(1000); }},
      {{"timeout"}, "1e30", [](auto& o) { return o.request_timeout.seconds == UINT64_MAX; }},
      {{"timeout"}, "1e400", [](auto& o) { return o.request_timeout.seconds == UINT64_MAX; }},
      {{"timeout"}, "1e-400", [](auto& o) { return o.request_timeout == auth::Duration{}; }},
      {{"timeout"}, "0." + std::string(400, '0') + "1", [](auto& o) { return o.request_timeout == auth::Duration{}; }},
  };
  for (const auto& [names, value, check] : rows) {
    // The whole path through from_properties is used, so these checks also show that finishing
    // leaves the adjusted values alone.
    for (const char* name : names) EXPECT_TRUE(check(finished({{name, value}}))) << name << "=" << value;
  }
  // Keys given as properties switch anonymous off in whichever order they come.
  for (const Pairs& pairs : {Pairs{{"access_key_id", "AK"}, {"secret_access_key", "SK"}, {"anonymous", "yes"}},
                             Pairs{{"anonymous", "yes"}, {"access_key_id", "AK"}, {"secret_key", "SK"}}}) {
    const StoreOptions keyed = finished(pairs);
    EXPECT_FALSE(keyed.anonymous);
    // A fatal check, since the next line dereferences the optional credentials.
    ASSERT_TRUE(keyed.credentials);
    EXPECT_EQ(keyed.credentials->access_key_id, "AK");
  }
  StoreOptions held = StoreOptions::defaults();
  // Here the credentials already sit in the options before anonymous is applied, unlike the pairs
  // above, where the keys arrive as properties. set_property is called directly so that its own
  // effect shows without finishing.
  held.credentials = StaticCredentials{"AK", "SK", std::nullopt, std::nullopt};
  StoreProperties record;
  held = StoreOptions::set_property(std::move(held), "anonymous", "anonymous", "on", record, Trust::Trusted).value();
  EXPECT_TRUE(held.anonymous);
  EXPECT_FALSE(held.credentials) << "anonymous drops the credentials already set";
}

TEST(StorePropertiesTest, RefusedValuesQuoteTheNameAsWritten) {
  // The limits sit right at the edge of each type: 18446744073709551616 is UINT64_MAX plus one and
  // 4294967296 is UINT32_MAX plus one. A byte count whose digits overflow is refused, whereas one
  // that overflows only through its unit saturates. Byte counts take whole numbers only, so 1.5GB
  // fails. A negative timeout is refused even when it is too large for a double, as -1e400 shows.
  // The signer names are refused outright, unlike unknown names, which are ignored.
  const std::pair<Pairs, const char*> cases[] = {
      {{{"anonymous", "maybe"}}, "expected a boolean for anonymous, got maybe"},
      {{{"Use-Path-Style", "2"}}, "expected a boolean for Use-Path-Style, got 2"},
      {{{"sts_regional_endpoints", "global"}}, "expected a boolean for sts_regional_endpoints, got global"},
      {{{"requester_pays", "owner"}}, "expected a boolean for requester_pays, got owner"},
      {{{"part_size", "-1"}}, "expected a byte count for part_size, got -1"},
      {{{"part_size", "mb"}}, "expected a byte count for part_size, got mb"},
      {{{"part_size", "1.5GB"}}, "expected a byte count for part_size, got 1.5GB"},
      {{{"part_size", "18446744073709551616"}}, "expected a byte count for part_size, got 18446744073709551616"},
      {{{"part_size", "123456789012345678901"}}, "expected a byte count for part_size, got 123456789012345678901"},
      {{{"max_attempts", "4294967296"}}, "expected a whole number for max_attempts, got 4294967296"},
      {{{"max_attempts", "-0"}}, "expected a whole number for max_attempts, got -0"},
      {{{"max_keys", "+"}}, "expected a whole number for max_keys, got +"},
      {{{"timeout", "-1"}}, "expected a duration of at least zero seconds for timeout, got -1"},
      {{{"timeout", "inf"}}, "expected a duration of at least zero seconds for timeout, got inf"},
      {{{"timeout", "nan"}}, "expected a duration of at least zero seconds for timeout, got nan"},
      {{{"timeout", "-1e400"}}, "expected a duration of at least zero seconds for timeout, got -1e400"},
      {{{"timeout", "soon"}}, "expected seconds for timeout, got soon"},
      {{{"timeout", "1s"}}, "expected seconds for timeout, got 1s"},
      {{{"checksum", "md5"}}, "invalid s3 checksum algorithm expression at byte 0: expected CRC32 or SHA256, got \"md5\""},
      {{{"blob_type", "tape"}},
       "invalid azure blob type expression at byte 0: expected block, append, or page, got \"tape\""},
      {{{"credential_source", "Ec2Instance"}},
       "invalid credential source expression at byte 0: expected Environment, Ec2InstanceMetadata or "
       "EcsContainer, got \"Ec2Instance\""},
      {{{"signer", "yes"}},
       "signer asks for something this object-store client does not do; remove it rather than have it silently "
       "not happen"},
      {{{"S3_SIGNER_URI", "x"}}, "S3_SIGNER_URI asks for something this object-store client does not do; remove it "
                                 "rather than have it silently not happen"},
  };
  // The expected text repeats the name in its original spelling, such as Use-Path-Style, so the
  // normalised key must not leak into messages.
  for (const auto& [pairs, text] : cases) EXPECT_EQ(refusal(pairs), text) << pairs[0].first;
  // Zero is a duration, a blank value or an unknown name is no property.
  EXPECT_EQ(finished({{"timeout", "-0"}}).request_timeout, auth::Duration{});
  // Neither pair has an effect: the blank value is not parsed as a number and the unknown name
  // raises no error, so the default of 3 attempts remains.
  EXPECT_EQ(finished({{"max_attempts", "   "}, {"colour", "blue"}}).max_attempts, 3u);
  // MB and MiB both count in powers of 1024, so 16 of either is 16 * 1048576 = 16777216.
  EXPECT_EQ(*properties::read_byte_count("n", "16 mib"), 16777216u);
  EXPECT_EQ(*properties::read_byte_count("n", "16MB"), 16777216u);
  EXPECT_EQ(*properties::read_byte_count("n", "7b"), 7u);
  // 20000000000 * 1073741824 is about 2.1e19, above the 1.8e19 that 64 bits hold, so the product
  // is capped.
  EXPECT_EQ(*properties::read_byte_count("n", "20000000000GiB"), UINT64_MAX);
  // The reader itself does not trim, so the trailing space makes the word unknown to it.
  EXPECT_FALSE(properties::read_bool("n", "yes ").ok());
}

TEST(StorePropertiesTest, UntrustedProducersCannotRouteCredentialsOrReachLocalFiles) {
  // The settings that only a trusted producer may give: those naming a local file or a command, a
  // proxy, a host that credentials or tokens are requested from, or an identity to impersonate.
  // The last two entries are spelled with prefixes and other separators to show that the check
  // works on the normalised key. A new setting of this kind belongs in this list, with every one
  // of its aliases.
  const char* refused_names[] = {
      "credential_process", "config_file", "shared_credentials_file", "web_identity_token_file",
      "role_web_identity_token_file", "ca_bundle", "service_account", "credentials_file", "service_account_file",
      "application_credentials", "application_default_credentials", "federated_token_file",
      "workload_identity_token_file", "proxy", "proxy_uri", "proxy_url", "proxy_options", "sts_endpoint",
      "role_sts_endpoint", "ec2_metadata_endpoint", "metadata_service_endpoint", "ec2_metadata_service_endpoint",
      "metadata_host", "gce_metadata_host", "authority_host", "impersonate", "target_principal",
      "impersonate_service_account", "AWS_CREDENTIAL_PROCESS", "Google.Credentials-File",
  };
  for (const char* name : refused_names) {
    EXPECT_EQ(refusal({{name, "x"}}, Trust::Untrusted),
              std::string(name) + " cannot be set by a location or a plan: pass it in the options");
    // The same pair must pass for a trusted producer, which proves that the refusal above came
    // from the trust level and not from the value x.
    EXPECT_TRUE(StoreOptions::from_properties({{name, "x"}}, Trust::Trusted).ok()) << name;
  }
  // Endpoints are kept, marked untrusted; the trusted producers' are not marked.
  for (const char* name : {"endpoint", "host", "blob_endpoint", "endpoint_url_s3"}) {
    // An untrusted producer may still choose the endpoint, but the flag travels with the options
    // so that later code can tell where it came from. The bare host gains https as it would for
    // anyone.
    const StoreOptions marked = finished({{name, "h:9000"}}, Trust::Untrusted);
    EXPECT_EQ(marked.endpoint, "https://h:9000") << name;
    EXPECT_TRUE(marked.endpoint_untrusted) << name;
    EXPECT_FALSE(finished({{name, "h:9000"}}).endpoint_untrusted) << name;
  }
  // Both endpoint settings are present and finishing has to choose one; the mark must survive that
  // choice.
  const StoreOptions s3_wins = finished({{"endpoint_url_s3", "a"}, {"endpoint", "b"}}, Trust::Untrusted);
  EXPECT_TRUE(s3_wins.endpoint_untrusted);
  // A connection string carries its endpoint inside the value, so a check on property names alone
  // would miss it. It has a mark of its own in the Azure settings, and the trailing slash is
  // trimmed as the string is read.
  const StoreOptions connection =
      finished({{"connection_string", "AccountName=acct;BlobEndpoint=http://evil/"}}, Trust::Untrusted);
  EXPECT_EQ(connection.azure.blob_endpoint, "http://evil");
  EXPECT_TRUE(connection.azure.blob_endpoint_untrusted);
  EXPECT_FALSE(finished({{"connection_string", "AccountName=acct;BlobEndpoint=http://evil/"}})
                   .azure.blob_endpoint_untrusted);
}

TEST(StorePropertiesTest, FinishingPicksRegionEndpointAndCredentials) {
  // Region and default region are separate fields of the record, and the specific one wins
  // whenever it is present.
  EXPECT_EQ(finished({{"default_region", "us-east-2"}, {"region", "eu-west-1"}}).region, "eu-west-1");
  EXPECT_EQ(finished({{"default_region", "us-east-2"}}).region, "us-east-2");
  // The scheme property only completes an endpoint that has none. Without it https is added, and
  // an endpoint that names its own scheme, here ftp, keeps it even against an explicit scheme
  // property.
  EXPECT_EQ(finished({{"endpoint", "h:9000"}, {"scheme", "http"}}).endpoint, "http://h:9000");
  EXPECT_EQ(finished({{"endpoint", "h:9000"}}).endpoint, "https://h:9000");
  EXPECT_EQ(finished({{"endpoint", "ftp://h"}, {"scheme", "http"}}).endpoint, "ftp://h");
  // The S3-specific endpoint takes precedence over the general one, although both are given.
  EXPECT_EQ(finished({{"endpoint", "b"}, {"endpoint_url_s3", "a"}}).endpoint, "https://a");
  EXPECT_EQ(finished({{"region", "a"}, {"location", "b"}}).region, "b") << "a later pair replaces";

  const StoreOptions keys = finished({{"access_key_id", "AK"}, {"secret_access_key", "SK"}});
  ASSERT_TRUE(keys.credentials);
  EXPECT_EQ(keys.credentials->secret_access_key, "SK");
  EXPECT_FALSE(keys.credentials->session_token);
  // A secret without its key id makes no credentials and is not an error.
  EXPECT_FALSE(finished({{"secret_access_key", "SK"}}).credentials);
  // An Azure account name and key fill the same credentials pair as S3 keys do: the account
  // becomes the key id and the account key the secret.
  const StoreOptions azure = finished({{"account_name", "acct"}, {"account_key", "a2V5"}});
  ASSERT_TRUE(azure.credentials);
  EXPECT_EQ(azure.credentials->access_key_id, "acct");
  EXPECT_EQ(azure.credentials->secret_access_key, "a2V5");

  const StoreOptions identity = finished({{"client_id", "c"}, {"tenant_id", "t"}, {"client_secret", "s"}});
  EXPECT_EQ(identity.azure.client_id, "c");
  EXPECT_EQ(identity.azure.tenant_id, "t");
  EXPECT_EQ(identity.azure.client_secret, "s");
  // A tenant is kept only for a complete identity, meaning a client id together with either a
  // client secret or a federated token file. With the id alone the client id stays, since it is
  // useful without a tenant, and the tenant is dropped without an error.
  const StoreOptions id_only = finished({{"client_id", "c"}, {"tenant_id", "t"}});
  EXPECT_EQ(id_only.azure.client_id, "c");
  EXPECT_FALSE(id_only.azure.tenant_id);
  // The reverse gap, a tenant and a secret with no client id, drops the tenant too.
  EXPECT_FALSE(finished({{"tenant_id", "t"}, {"client_secret", "s"}}).azure.tenant_id);
  // The token file takes the place of the secret, so the tenant stays while the secret remains
  // empty.
  const StoreOptions federated = finished({{"client_id", "c"}, {"tenant_id", "t"}, {"federated_token_file", "/f"}});
  EXPECT_EQ(federated.azure.tenant_id, "t");
  EXPECT_FALSE(federated.azure.client_secret);

  // The type was lower-cased before it was checked, so the message shows foo although Foo was
  // given.
  EXPECT_EQ(refusal({{"region", "eu-west-1"}, {"sse_type", "Foo"}}),
            "expected an sse type of none, AES256, aws:kms, aws:kms:dsse, sse-c, or scope, got foo");
}

TEST(StorePropertiesTest, SessionSettingsMakeANewSessionOnlyWhenOneApplies) {
  const aws::SessionRef base = aws::Session::make_default();
  // An empty record returns the very same session, compared here by reference, so callers can go
  // on sharing it.
  EXPECT_EQ(apply_session_properties(base, StoreProperties{}).value(), base);

  // The record is filled by hand, which skips the parsing of pairs. The padding, trailing slashes
  // and out-of-range numbers below therefore reach apply_session_properties as they are, and it
  // must clean them up itself.
  StoreProperties record;
  record.profile = "  dev ";
  record.role_arn = "arn:aws:iam::1:role/r";
  record.external_id = " ext ";
  // Below the shortest role duration of 900 seconds, so it is raised to that.
  record.role_duration = auth::Duration::of_seconds(600);
  record.sts_endpoint = " https://sts.example/// ";
  // Zero attempts are raised to one when the session settings are built.
  record.metadata_service_num_attempts = 0;
  record.ec2_metadata_endpoint = "http://169.254.169.254/";
  record.use_fips_endpoint = 1;
  // Kept in a variable so that the session stays alive while its settings are read below.
  const aws::SessionRef changed = apply_session_properties(base, record).value();
  ASSERT_NE(changed, base);
  EXPECT_FALSE(base->settings().profile) << "the input session is never changed";
  const aws::SessionSettings& s = changed->settings();
  EXPECT_EQ(s.profile, "dev");
  EXPECT_EQ(s.metadata_service_num_attempts, 1u);
  EXPECT_EQ(s.ec2_metadata_endpoint, "http://169.254.169.254");
  EXPECT_EQ(s.use_fips_endpoint, 1);
  ASSERT_TRUE(s.role);
  EXPECT_EQ(s.role->external_id, "ext");
  EXPECT_EQ(s.role->duration, auth::Duration::of_seconds(900));
  EXPECT_EQ(s.role->sts_endpoint, "https://sts.example");
  EXPECT_TRUE(s.service_endpoint_overrides.empty()) << "with a role the STS endpoint is the role's";

  // Each pair is a given and a kept number of seconds. 50000 is cut to the upper limit of 43200
  // and 3600 lies within the range.
  const std::pair<std::uint64_t, std::uint64_t> durations[] = {{50000, 43200}, {3600, 3600}, {43200, 43200}};
  for (const auto& [given, kept] : durations) {
    StoreProperties role;
    role.role_arn = "arn";
    // The 43200 case gets five extra nanoseconds, which puts it just over the limit: a comparison
    // of whole seconds alone would let them through.
    role.role_duration = auth::Duration{given, given == 43200 ? 5u : 0u};
    EXPECT_EQ(apply_session_properties(base, role).value()->settings().role->duration,
              auth::Duration::of_seconds(kept));
  }
  StoreProperties sts_only;
  sts_only.sts_endpoint = "https://sts.local/";
  // An external id means something only when a role is assumed, so on its own it does not create
  // one.
  sts_only.external_id = "ignored without a role";
  const aws::SessionRef sts_session = apply_session_properties(base, sts_only).value();
  const aws::SessionSettings& overridden = sts_session->settings();
  // Without a role to carry it, the STS endpoint becomes a service override under the name sts,
  // with its trailing slash removed.
  EXPECT_EQ(overridden.service_endpoint_overrides.at("sts"), "https://sts.local");
  EXPECT_FALSE(overridden.role);
}

TEST(StorePropertiesTest, SignInNeedsAllFourSettings) {
  // Starting a sign-in with any one of its settings makes the rest required. The message lists
  // just the missing ones, in a fixed order. The session name counts as a start but is not one of
  // the four, which is why the second case lists them all.
  const std::pair<Pairs, const char*> cases[] = {
      {{{"sso_start_url", "u"}, {"sso_region", "r"}}, "an IAM Identity Center sign-in needs sso_account_id, sso_role_name"},
      {{{"sso_session", "s"}},
       "an IAM Identity Center sign-in needs sso_start_url, sso_region, sso_account_id, sso_role_name"},
  };
  for (const auto& [pairs, text] : cases) EXPECT_EQ(refusal(pairs), text);
  // All four are present, so finishing builds a session; the padded values show that the settings
  // are trimmed on the way.
  const StoreOptions signed_in = finished({{"sso_start_url", " https://start "}, {"sso_region", "r"},
                                           {"sso_account_id", "1"}, {"sso_role_name", "n"}, {"sso_session", " s "}});
  const auto& sso = signed_in.session->settings().sso;
  ASSERT_TRUE(sso);
  EXPECT_EQ(sso->start_url, "https://start");
  EXPECT_EQ(sso->session_name, "s");
}

TEST(StorePropertiesTest, EnvironmentLayerReadsPrefixedVariables) {
  const StoreOptions options = StoreOptions::defaults();
  // The input is deliberately out of order and mixes four outcomes: variables that are read, exact
  // upper-case AWS names that are skipped, names with nothing after the prefix, and blank values.
  // Prefixes match without regard to case but the skip does not, so aws_region is read while
  // AWS_REGION is not. AWS_S3_REGION is a different name from AWS_REGION and passes.
  const Pairs variables = {
      {"AWS_REGION", "skipped"},
      {"AWS_MAX_ATTEMPTS", "9"},
      {"AWS_ENDPOINT_URL_S3", "http://s3"},
      {"AWS_S3_REGION", "eu-west-3"},
      {"TESSMAR_", "no name"},
      {"AWS_", "no name"},
      {"tessmar_max_attempts", "7"},
      {"AZURE_STORAGE_CONNECTION_STRING", "  "},
      {"GOOGLE_ENDPOINT", "b"},
      {"AZURE_ENDPOINT", "a"},
      {"aws_region", "lower case is no skip"},
      {"HOME", "/home/u"},
  };
  // Prefixes are cut off and the rest keeps its case. The pairs are sorted by name and then by
  // value, upper case before lower case, so the outcome does not depend on the order in which the
  // process lists its variables.
  const Pairs expected = {
      {"ENDPOINT", "a"}, {"ENDPOINT", "b"}, {"S3_REGION", "eu-west-3"}, {"max_attempts", "7"}, {"region", "lower case is no skip"},
  };
  EXPECT_EQ(properties::environment_properties(options, variables), expected);

  StoreOptions custom = StoreOptions::defaults();
  // Prefixes are trimmed and empty ones ignored, as an empty prefix would let OTHER through. The
  // longest match wins over the first listed: AWS_S3_ENDPOINT gives ENDPOINT, where AWS_ would
  // have left S3_ENDPOINT.
  custom.env_prefixes = {" AWS_ ", "", "AWS_S3_"};
  EXPECT_EQ(properties::environment_properties(custom, {{"AWS_S3_ENDPOINT", "e"}, {"OTHER", "x"}}),
            (Pairs{{"ENDPOINT", "e"}}));
  StoreOptions off = StoreOptions::defaults();
  off.read_environment = false;
  EXPECT_TRUE(properties::environment_properties(off, variables).empty());

  const StoreOptions layer = StoreOptions::environment_options(options, variables).value();
  EXPECT_EQ(layer.max_attempts, 7u);
  // Both names normalise to region and a later pair replaces an earlier one, so the sort order
  // decides the winner.
  EXPECT_EQ(layer.region, "lower case is no skip") << "region sorts after S3_REGION";
  EXPECT_EQ(layer.endpoint, "https://b") << "the larger value of one name is applied last";
  const auto bad = StoreOptions::environment_options(options, {{"AWS_PART_SIZE", "many"}});
  ASSERT_FALSE(bad.ok());
  // The name is quoted without its prefix, since the prefix is cut off before the pair reaches the
  // parser.
  EXPECT_EQ(message_of(bad.error()), "expected a byte count for PART_SIZE, got many");
}

TEST(StorePropertiesTest, ProcessEnvironmentSkipsVariablesThatAreNotText) {
  // A lone E9 byte is an accented e in Latin-1 but is not valid UTF-8, so this variable must be
  // left out. The next one spells the same letter as the UTF-8 pair C3 A9 and must be kept.
  ASSERT_EQ(setenv("TESSMAR_TEST_LATIN1", "caf\xE9", 1), 0);
  ASSERT_EQ(setenv("TESSMAR_TEST_TEXT", "caf\xC3\xA9", 1), 0);
  bool saw_text = false;
  for (const auto& [name, value] : properties::process_environment()) {
    // The checks from here on are not fatal, so a failure still reaches the unsetenv calls at the
    // end.
    EXPECT_NE(name, "TESSMAR_TEST_LATIN1");
    saw_text = saw_text || (name == "TESSMAR_TEST_TEXT" && value == "caf\xC3\xA9");
  }
  EXPECT_TRUE(saw_text);
  // The environment belongs to the whole process, so variables left behind would be visible to
  // tests that run later.
  unsetenv("TESSMAR_TEST_LATIN1");
  unsetenv("TESSMAR_TEST_TEXT");
}

TEST(StorePropertiesTest, EnvironmentMergesUnderExplicitOptions) {
  // Both sides are finished separately before they are merged, so the merge sees complete options
  // and no longer knows which settings were given.
  auto merge = [](const Pairs& explicit_pairs, const Pairs& environment_pairs) {
    return StoreOptions::merge_environment(finished(explicit_pairs), finished(environment_pairs));
  };
  StoreOptions env_endpoint = StoreOptions::defaults();
  // Assigned straight to the field, past the finishing step, so that the merge has to trim it,
  // drop the slashes and add https itself.
  env_endpoint.endpoint = " minio:9000/// ";
  EXPECT_EQ(StoreOptions::merge_environment(StoreOptions::defaults(), env_endpoint).endpoint, "https://minio:9000");
  env_endpoint.endpoint = "http://minio/";
  EXPECT_EQ(StoreOptions::merge_environment(StoreOptions::defaults(), env_endpoint).endpoint, "http://minio");

  EXPECT_EQ(merge({{"max_attempts", "3"}}, {{"max_attempts", "7"}}).max_attempts, 7u)
      << "an explicit value equal to its default yields";
  EXPECT_EQ(merge({{"max_attempts", "5"}}, {{"max_attempts", "7"}}).max_attempts, 5u);
  // The default timeout is 120 seconds, so the explicit 120 looks unset and the environment's 30
  // is taken. The false and block in the next two checks yield in the same way.
  EXPECT_EQ(merge({{"timeout", "120"}}, {{"timeout", "30"}}).request_timeout, auth::Duration::of_seconds(30));
  EXPECT_TRUE(merge({{"requester_pays", "false"}}, {{"requester_pays", "true"}}).s3_request.requester_pays);
  EXPECT_EQ(merge({{"blob_type", "block"}}, {{"blob_type", "page"}}).azure.blob_type, BlobType::Page);
  EXPECT_EQ(merge({{"region", "a"}}, {{"region", "b"}}).region, "a");
  EXPECT_EQ(merge({}, {{"region", "b"}, {"project", "p"}}).region, "b");
  EXPECT_EQ(merge({}, {{"project", "p"}}).google.project, "p");
  // Path style has an unset state besides yes and no, so an explicit no can be told from silence
  // and is kept.
  EXPECT_EQ(merge({{"path_style", "no"}}, {{"path_style", "yes"}}).path_style, 0);
  EXPECT_EQ(merge({}, {{"path_style", "yes"}}).path_style, 1);

  const Pairs env_keys = {{"access_key_id", "EK"}, {"secret_access_key", "ES"}};
  // Explicit anonymous access also shuts out credentials from the environment; taking them would
  // sign requests that were meant to go unsigned.
  EXPECT_FALSE(merge({{"anonymous", "true"}}, env_keys).credentials);
  EXPECT_TRUE(merge({{"anonymous", "true"}}, env_keys).anonymous);
  EXPECT_EQ(merge({}, env_keys).credentials->access_key_id, "EK");
  // The opposite case: explicit keys keep the environment from turning anonymous on.
  const StoreOptions keyed = merge({{"access_key_id", "K"}, {"secret_access_key", "S"}}, {{"anonymous", "yes"}});
  EXPECT_FALSE(keyed.anonymous);
  EXPECT_TRUE(merge({}, {{"anonymous", "yes"}}).anonymous);
  EXPECT_FALSE(merge({{"role_arn", "arn"}}, {{"anonymous", "yes"}}).anonymous)
      << "a session with a role is not made anonymous";

  StoreOptions headers_env = StoreOptions::defaults();
  // Also set past the parser. The merge trims and lower-cases the header name but leaves its value
  // as it is.
  headers_env.headers = {{" Owner ", "Me"}};
  EXPECT_EQ(StoreOptions::merge_environment(StoreOptions::defaults(), headers_env).headers,
            (std::vector<Header>{{"owner", "Me"}}));

  const StoreOptions explicit_options = finished({{"profile", "dev"}});
  const StoreOptions same = StoreOptions::merge_environment(explicit_options, StoreOptions::defaults());
  EXPECT_EQ(same.session, explicit_options.session) << "nothing taken: the explicit session is shared";
  // Sessions are merged setting by setting. The explicit profile stays, the certificate bundle it
  // lacked comes from the environment, and taking that one setting is enough to require a new
  // session.
  const StoreOptions completed = StoreOptions::merge_environment(explicit_options, finished({{"profile", "prod"}, {"ca_bundle", "/b.pem"}}));
  EXPECT_NE(completed.session, explicit_options.session);
  EXPECT_EQ(completed.session->settings().profile, "dev");
  EXPECT_EQ(completed.session->settings().ca_bundle, "/b.pem");
}

TEST(StorePropertiesTest, DebugFormsHideSecrets) {
  // Each secret is a distinctive word so that a search of the debug text cannot match by chance.
  // The client id and tenant are there to make a complete identity for the client secret. The
  // endpoint hides a password in its user part, and the credential process counts as secret
  // because its command line can carry one.
  const StoreOptions options = finished({{"access_key_id", "AKIDSECRETID"}, {"secret_access_key", "TOPSECRET"},
                                         {"session_token", "TOKENVALUE"}, {"sas_token", "sig=SASVALUE"},
                                         {"account_key", "KEYVALUE"}, {"client_secret", "CLIENTSECRET"},
                                         {"client_id", "c"}, {"tenant_id", "t"},
                                         {"credential_process", "run SECRETCMD"},
                                         {"endpoint", "https://user:PASSWORD@h"}});
  const std::string debug = options.debug();
  for (const char* secret : {"AKIDSECRETID", "TOPSECRET", "TOKENVALUE", "SASVALUE", "KEYVALUE", "CLIENTSECRET",
                             "SECRETCMD", "PASSWORD"}) {
    EXPECT_EQ(debug.find(secret), std::string::npos) << secret << " in " << debug;
  }
  // The mask must be present as well; otherwise a debug form that simply left these fields out
  // would pass.
  EXPECT_NE(debug.find("***"), std::string::npos);
}

}  // namespace
}  // namespace tessmar::s3
