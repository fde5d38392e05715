/*
 * Runs build_store_client on literal locations and options, then checks either the text of its
 * refusal or the client and target it returns: host, addressing style, region, payload signing and
 * credentials. Cases start from quiet_options, whose session holds just the variables a test
 * passes in, so precedence between options, session variables and profile text can be set up
 * exactly. Where a token exchange or a request header matters, a ScriptedServer in the same
 * process answers and records the requests. The tests share no state, and each builds its own
 * clients.
 */
#include "s3/client/build.h"

#include <gtest/gtest.h>

#include "s3/scripted_server_test.h"
#include "uri/uri.h"

namespace tessmar::s3 {
namespace build_test {

using testing::http_answer;
using testing::ScriptedServer;

Uri uri(std::string_view text) { return Uri::parse(text).value(); }

// Options that read no process variable, over a session of the given variables.
StoreOptions quiet_options(aws::Variables variables = {}) {
  StoreOptions options = StoreOptions::defaults();
  aws::SessionSettings settings;
  settings.variables = std::move(variables);
  settings.config_text = "";
  settings.credentials_text = "";
  options.session = aws::Session::make(std::move(settings));
  // A prefix that no real variable is expected to carry, so the machine running the tests cannot
  // add options of its own.
  options.env_prefixes = {"TESSMAR_BUILD_TEST_NOTHING_"};
  return options;
}

// Turns both outcomes into one string, so a test can compare a success and a refusal the same way.
// The marker for a success keeps an unexpected build from looking like an empty error.
std::string refusal(std::string_view location, StoreOptions options) {
  auto built = build_store_client(uri(location), std::move(options));
  return built.ok() ? std::string("<built>") : built.error().display();
}

TEST(StoreClientBuild, Refusals) {
  // Fills in the key id and the scope whatever the kind, so a refusal comes from the kind or the
  // dual layer and not from a missing name.
  auto with_encryption = [](Encryption::Kind kind, bool dual = false) {
    StoreOptions o = quiet_options();
    Encryption e;
    e.kind = kind;
    e.dual_layer = dual;
    e.kms_key_id = "k";
    e.scope = "s";
    o.encryption = e;
    return o;
  };
  const struct {
    std::string_view location;
    StoreOptions options;
    std::string_view message;
  } cases[] = {
      {"s3tables://b/k", quiet_options(), "expected a location on an object store, got the scheme s3tables"},
      {"s3://b/k", with_encryption(Encryption::Scope),
       "Amazon S3: an encryption scope is Azure's shape for a managed key; on this store name the key itself with "
       "Encryption::kms"},
      {"gs://b/k", with_encryption(Encryption::Kms, true),
       "Google Cloud Storage: dual-layer encryption is Amazon S3's; Google Cloud Storage encrypts a CMEK object once"},
      {"az://c/k", with_encryption(Encryption::Kms),
       "Azure Blob Storage: a managed encryption key on Azure is configured as an account encryption scope; name "
       "one with Encryption::scope"},
      {"az://c/k", quiet_options(),
       "expected an Azure storage account: name one in the location, in the options, or in "
       "AZURE_STORAGE_ACCOUNT_NAME"},
  };
  // Looks for the message as a substring, because display() may put other text around it. The
  // whole text is printed when a case fails.
  for (const auto& c : cases) {
    const std::string shown = refusal(c.location, c.options);
    EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
  }
  // A port has 16 bits, so 99999 lies above the highest one, 65535, and must be refused with the
  // number quoted.
  StoreOptions bad_port = quiet_options();
  bad_port.endpoint = "localhost:99999";
  EXPECT_NE(refusal("s3://b/k", bad_port).find("expected a port number in the S3 endpoint localhost:99999, got 99999"),
            std::string::npos);
  // A path in the endpoint may only be the account an Azure request names in its path anyway.
  StoreOptions with_path = quiet_options();
  with_path.endpoint = "http://127.0.0.1:10000/prefix";
  EXPECT_NE(refusal("s3://b/k", with_path).find("expected an endpoint without a path, got http://127.0.0.1:10000/prefix"),
            std::string::npos);
  // Naming an account does not excuse just any path: /prefix differs from devstoreaccount1, so the
  // refusal stays. Below, the path equals the account and the endpoint is accepted, with the
  // account marked as part of request paths and the port kept at 10000.
  with_path.azure.account = "devstoreaccount1";
  EXPECT_NE(refusal("az://c/k", with_path).find("expected an endpoint without a path"), std::string::npos);
  with_path.endpoint = "http://127.0.0.1:10000/devstoreaccount1";
  auto emulator = build_store_client(uri("az://c/k"), with_path);
  ASSERT_TRUE(emulator.ok()) << emulator.error().display();
  EXPECT_TRUE(emulator->target->endpoint().account_in_path);
  EXPECT_EQ(emulator->target->endpoint().port, 10000);
  // The counterparts of the refusals above: Google takes a KMS key with a single layer, and Amazon
  // S3 takes the dual layer.
  EXPECT_EQ(refusal("gs://b/k", with_encryption(Encryption::Kms)), "<built>");
  EXPECT_EQ(refusal("s3://b/k", with_encryption(Encryption::Kms, true)), "<built>");
}

TEST(StoreClientBuild, RegionAndEndpointPrecedence) {
  // The options name no region here, so the one in the session's AWS_REGION variable is used, both
  // for signing and in the host name.
  StoreOptions session_region = quiet_options({{"AWS_REGION", "eu-central-1"}});
  auto built = build_store_client(uri("s3://my.bucket/k"), session_region);
  ASSERT_TRUE(built.ok()) << built.error().display();
  EXPECT_EQ(built->client->current_region(), "eu-central-1");
  EXPECT_EQ(built->target->endpoint().host, "s3.eu-central-1.amazonaws.com");
  EXPECT_TRUE(built->target->endpoint().path_style);  // a dotted bucket cannot be a virtual host

  StoreOptions explicit_region = quiet_options({{"AWS_REGION", "eu-central-1"}});
  // The region in the options wins over the session's eu-central-1. The spaces around it must be
  // trimmed, or they would end up in the host name. The bucket has no dot this time, so
  // virtual-host addressing is expected.
  explicit_region.region = " us-west-2 ";
  built = build_store_client(uri("s3://bucket/k"), explicit_region);
  EXPECT_EQ(built->client->current_region(), "us-west-2");
  EXPECT_EQ(built->target->endpoint().host, "s3.us-west-2.amazonaws.com");
  EXPECT_FALSE(built->target->endpoint().path_style);

  // With no region in the options or the session, the client falls back to us-east-1.
  built = build_store_client(uri("s3://bucket/k"), quiet_options());
  EXPECT_EQ(built->client->current_region(), "us-east-1");

  built = build_store_client(uri("gcs://b/k"), quiet_options());
  EXPECT_EQ(built->target->endpoint().host, "storage.googleapis.com");
  EXPECT_EQ(built->client->location_text(StoreRequest::create("GET", "objects.get", "b", "k")), "gcs://b/k");

  StoreOptions azure = quiet_options();
  // The capital letter is deliberate: the account must come out in lower case in the host, as
  // acct.blob.core.windows.net.
  azure.azure.account = "Acct";
  built = build_store_client(uri("az://c/k"), azure);
  ASSERT_TRUE(built.ok()) << built.error().display();
  EXPECT_EQ(built->target->endpoint().host, "acct.blob.core.windows.net");
  EXPECT_FALSE(built->target->endpoint().account_in_path);
  // An IP address cannot carry the account as a host label, so with this endpoint the account
  // moves into the request path. The same options without an endpoint put it in the host just
  // above.
  azure.endpoint = "http://127.0.0.1:10000";
  built = build_store_client(uri("az://c/k"), azure);
  EXPECT_TRUE(built->target->endpoint().account_in_path);

  // A Google client never takes Azure's blob endpoint.
  StoreOptions google = quiet_options();
  google.azure.blob_endpoint = "https://elsewhere.example";
  built = build_store_client(uri("gs://b/k"), google);
  EXPECT_EQ(built->target->endpoint().host, "storage.googleapis.com");
}

TEST(StoreClientBuild, ProfileServicesSection) {
  // Builds a session whose default profile points to a services section holding the given S3
  // settings. The session's settings are copied, changed and made into a new session, which keeps
  // the AWS_REGION variable. Lines in s3_block need their indentation, since that is what nests
  // them under the s3 key.
  const auto with_services = [](std::string_view s3_block) {
    StoreOptions options = quiet_options({{"AWS_REGION", "eu-west-1"}});
    aws::SessionSettings settings = options.session->settings();
    settings.config_text = "[default]\nservices = mine\n[services mine]\ns3 =\n" + std::string(s3_block);
    options.session = aws::Session::make(std::move(settings));
    return options;
  };
  // The capital P shows that the value of addressing_style is read without regard to letter case.
  auto path = build_store_client(uri("s3://bucket/k"), with_services("  addressing_style = Path\n"));
  EXPECT_TRUE(path->target->endpoint().path_style);
  // This is the value when neither the profile nor the options set payload signing. The checks at
  // the end of this test get 1 from the profile and 0 from the options.
  EXPECT_EQ(path->target->payload_signing(), 2);
  // The profile's virtual style holds even for an endpoint given as an IP address.
  StoreOptions virtual_style = with_services("  addressing_style = virtual\n");
  virtual_style.endpoint = "http://127.0.0.1:9000";
  EXPECT_FALSE(build_store_client(uri("s3://bucket/k"), virtual_style)->target->endpoint().path_style);
  StoreOptions forced = with_services("  addressing_style = virtual\n");
  forced.path_style = 1;
  EXPECT_TRUE(build_store_client(uri("s3://bucket/k"), forced)->target->endpoint().path_style) << "options first";

  // With both switches on, the accelerate host is used in its dual-stack form, and it carries no
  // region. With dual stack alone, the next case expects eu-west-1 in the host.
  auto accelerated = build_store_client(
      uri("s3://bucket/k"), with_services("  use_accelerate_endpoint = true\n  use_dualstack_endpoint = true\n"));
  EXPECT_EQ(accelerated->target->endpoint().host, "s3-accelerate.dualstack.amazonaws.com");
  // The word yes counts as true here, as the word true does above.
  auto dual = build_store_client(uri("s3://bucket/k"), with_services("  use_dualstack_endpoint = yes\n"));
  EXPECT_EQ(dual->target->endpoint().host, "s3.dualstack.eu-west-1.amazonaws.com");

  EXPECT_EQ(build_store_client(uri("s3://bucket/k"), with_services("  payload_signing_enabled = true\n"))
                ->target->payload_signing(),
            1);
  StoreOptions explicit_signing = with_services("  payload_signing_enabled = true\n");
  // An explicit 0 in the options must win over the profile's true, so zero has to be told apart
  // from a setting left unset.
  explicit_signing.s3_request.payload_signing = 0;
  EXPECT_EQ(build_store_client(uri("s3://bucket/k"), explicit_signing)->target->payload_signing(), 0);
}

TEST(StoreClientBuild, GoogleTokenSources) {
  // Applies one edit to the Google options and returns the build's outcome as text. A refusal is
  // read through err::Io to reach the error inside it, so a case added here must fail with that
  // kind of error.
  const auto google = [](auto edit) {
    StoreOptions options = quiet_options();
    // Keeps the process environment from supplying credentials in place of the ones the edit sets.
    options.read_environment = false;
    edit(options.google);
    auto built = build_store_client(uri("gs://b/k"), std::move(options));
    return built.ok() ? std::string("<built>") : built.error().as<err::Io>()->error.display();
  };
  EXPECT_TRUE(google([](GoogleOptions& g) { g.credentials_json = "{"; })
                  .starts_with("expected a Google credentials document: "));
  // This document is valid JSON, unlike the one above, so the refusal comes from its type and has
  // to name the kinds that are accepted.
  EXPECT_EQ(google([](GoogleOptions& g) { g.credentials_json = R"({"type":"external_account"})"; }),
            "a Google credentials document of type external_account is not one this client obtains a token from; "
            "name a service account, an authorized user, or an access token");
  // Only the start is compared, because the rest of the message is the reason the file could not
  // be read.
  EXPECT_TRUE(google([](GoogleOptions& g) { g.credentials_file = "/nonexistent/key.json"; })
                  .starts_with("could not read the Google credentials file /nonexistent/key.json: "));

  // Plays both services of an impersonation: /impersonate answers with the final token, and other
  // paths answer as the token endpoint for the source credentials.
  ScriptedServer server([](const testing::Received& r, int) {
    if (r.target == "/impersonate") return http_answer(200, R"({"accessToken":"impersonated"})");
    return http_answer(200, R"({"access_token":"user-token","expires_in":3600})");
  });
  StoreOptions options = quiet_options();
  options.read_environment = false;
  // Nests an authorized user as the source of an impersonated service account, with both addresses
  // pointing at the scripted server. Getting a token therefore takes two calls: the user's token
  // first, then the exchange for the impersonated one.
  options.google.credentials_json =
      R"({"type":"impersonated_service_account","service_account_impersonation_url":")" + server.url("/impersonate") +
      R"(","source_credentials":{"type":"authorized_user","client_id":"i","client_secret":"s",)"
      R"("refresh_token":"r","token_uri":")" + server.url("/token") + "\"}}";
  options.google.scopes = "scope-x";
  auto built = build_store_client(uri("gs://b/k"), options);
  ASSERT_TRUE(built.ok()) << built.error().display();
  const StoreRequest get = StoreRequest::create("GET", "GetObject", "b", "k");
  // Prepares the same request twice at one fixed time, so that the second round shows whether the
  // token is reused.
  for (int i = 0; i < 2; ++i) {
    auto prepared = built->target->prepare(get, "auto", auth::Instant{1'700'000'000, 0});
    ASSERT_TRUE(prepared.ok()) << prepared.error().display();
    bool bearer = false;
    // The header must carry the impersonated token; user-token here would mean the second exchange
    // was skipped. The |= keeps a match found earlier in the list.
    for (const auto& [name, value] : prepared->headers) bearer |= name == "authorization" && value == "Bearer impersonated";
    EXPECT_TRUE(bearer);
  }
  // An assertion and not an expectation, because the next line indexes the second request.
  ASSERT_EQ(server.requests().size(), 2u) << "one token and one impersonation call; the lease keeps the token";
  EXPECT_EQ(server.requests()[1].body, R"({"delegates":[],"lifetime":"3600s","scope":["scope-x"]})");
}

TEST(StoreClientBuild, CommonSettingsAndMetadata) {
  StoreOptions azure = quiet_options();
  azure.azure.account = "acct";
  // One standard header and one free name. The first must keep its name, and owner must become
  // x-ms-meta-owner.
  azure.headers = {{"Content-Type", "text/csv"}, {"owner", "me"}};
  auto built = build_store_client(uri("az://c/k"), azure);
  ASSERT_TRUE(built.ok());
  StoreRequest put = StoreRequest::create("PUT", "PutBlob", "c", "k");
  // Spelled in capitals to show that the request's own content type suppresses the client's
  // text/csv whatever the letter case.
  put.header("CONTENT-TYPE", "application/json");
  // The order shows in the result, since header lists compare in sequence: the request's own
  // header, then the API version from apply_common, then the metadata.
  put = built->client->with_metadata(built->client->apply_common(std::move(put)));
  EXPECT_EQ(put.headers, (http::HeaderList{{"CONTENT-TYPE", "application/json"},
                                           {"x-ms-version", "2025-05-05"},
                                           {"x-ms-meta-owner", "me"}}));
  built = build_store_client(uri("s3://b/k"), quiet_options());
  EXPECT_TRUE(built->client->apply_common(StoreRequest::create("GET", "GetObject", "b", "k")).headers.empty());
}

// Whether a GET through a client of these options carries an authorisation.
bool signed_on_the_wire(StoreOptions options, bool location_untrusted = false) {
  // The server lives only inside this function, so a caller cannot know its address and writes
  // SERVER as the endpoint to have it filled in.
  ScriptedServer server([](const testing::Received&, int) { return http_answer(200); });
  if (options.endpoint == std::optional<std::string>("SERVER")) options.endpoint = server.url("");
  auto built = build_store_client(uri("s3://bucket/key"), std::move(options), location_untrusted);
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // successful build. An expectation does not stop the function, hence the separate return below.
  EXPECT_TRUE(built.ok()) << built.error().display();
  if (!built.ok()) return false;
  auto answer = built->client->send(StoreRequest::create("GET", "GetObject", "bucket", "key"));
  EXPECT_TRUE(answer.ok()) << answer.error().display();
  const auto requests = server.requests();
  EXPECT_EQ(requests.size(), 1u);
  // Checks for an empty list first, because the count above is only an expectation and execution
  // goes on after it fails.
  return !requests.empty() && requests[0].header("authorization") != nullptr;
}

TEST(StoreClientBuild, CredentialsGoOnlyToTrustedEndpoints) {
  // Gives every case working static keys, so a missing authorization header can only result from
  // the decision about the endpoint.
  auto with_keys = [](aws::Variables variables = {}) {
    StoreOptions o = quiet_options(std::move(variables));
    o.credentials = StaticCredentials{"AKID", "SECRET", std::nullopt, std::nullopt};
    o.endpoint = "SERVER";
    return o;
  };
  EXPECT_TRUE(signed_on_the_wire(with_keys()));
  StoreOptions untrusted = with_keys();
  untrusted.endpoint_untrusted = true;
  EXPECT_FALSE(signed_on_the_wire(untrusted));

  // The same host named by the trusted environment: signed. The port decides.
  ScriptedServer probe([](const testing::Received&, int) { return http_answer(200); });
  const std::string probe_url = probe.url("");
  // The endpoint is marked untrusted, yet the session's AWS_ENDPOINT_URL names the same address,
  // and that is enough for credentials to be sent.
  StoreOptions named = with_keys({{"AWS_ENDPOINT_URL", probe_url}});
  named.endpoint = probe_url;
  named.endpoint_untrusted = true;
  auto built = build_store_client(uri("s3://bucket/key"), named);
  ASSERT_TRUE(built.ok());
  EXPECT_TRUE(built->sends_credentials);
  // Same scheme and host as the probe but port 1, so the match fails and credentials are withheld.
  // The client still builds.
  StoreOptions other_port = with_keys({{"AWS_ENDPOINT_URL", "http://127.0.0.1:1"}});
  other_port.endpoint = probe_url;
  other_port.endpoint_untrusted = true;
  built = build_store_client(uri("s3://bucket/key"), other_port);
  ASSERT_TRUE(built.ok());
  EXPECT_FALSE(built->sends_credentials);

  // Keys written into a location are the caller's own, unless the location came from outside text.
  auto session_keys = [](bool location_untrusted) -> std::optional<std::string> {
    // The secret is percent-encoded because a plain slash would end the authority part of the
    // location; SE%2FCRET must reach the session as SE/CRET. With an untrusted location the build
    // still succeeds, but the session holds no keys.
    auto built = build_store_client(uri("s3://AKID:SE%2FCRET@bucket/key"), quiet_options(), location_untrusted);
    EXPECT_TRUE(built.ok());
    const auto& credentials = std::get<AwsSessionKeys>(built->target->credential()).session->settings().credentials;
    if (!credentials) return std::nullopt;
    return credentials->access_key_id + ":" + credentials->secret_access_key;
  };
  EXPECT_EQ(session_keys(false), "AKID:SE/CRET");
  EXPECT_EQ(session_keys(true), std::nullopt);
}

}  // namespace build_test
}  // namespace tessmar::s3
