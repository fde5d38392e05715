#include "s3/azure.h"

#include <gtest/gtest.h>

namespace tessmar::s3::azure {
namespace {

// base64 of "key!" and of 64 bytes, as real account keys end in "==".
constexpr const char* kShortKey = "a2V5IQ==";

TEST(AzureConnectionStringTest, PiecesFillTheOptions) {
  const AzureOptions read = parse_connection_string(
      {}, "DefaultEndpointsProtocol=HTTP;AccountName=Acct;AccountKey=a2V5IQ==;;EndpointSuffix=core.example;"
          "SharedAccessSignature=??sv=1&sig=x;Unknown=1;NoEquals;=empty;Key=");
  EXPECT_EQ(read.account, "Acct");
  EXPECT_EQ(read.access_key, kShortKey) << "the '=' that end a base64 key stay";
  EXPECT_EQ(read.sas_token, "sv=1&sig=x");
  EXPECT_EQ(read.blob_endpoint, "http://Acct.blob.core.example");

  const AzureOptions cased = parse_connection_string({}, "ACCOUNTNAME=a;accountname=b;BlobEndpoint=https://h/x//");
  EXPECT_EQ(cased.account, "b");
  EXPECT_EQ(cased.blob_endpoint, "https://h/x");
  EXPECT_EQ(parse_connection_string({}, "AccountName=a").blob_endpoint, "https://a.blob.core.windows.net");
  EXPECT_EQ(parse_connection_string({}, "AccountName=a;BlobEndpoint=///", true).blob_endpoint,
            "https://a.blob.core.windows.net")
      << "slashes alone name no endpoint";

  AzureOptions had;
  had.blob_endpoint = "https://old";
  EXPECT_FALSE(parse_connection_string(had, "Foo=bar").blob_endpoint) << "nothing names an endpoint or account";
  had.account = "kept";
  EXPECT_EQ(parse_connection_string(had, "Foo=bar").blob_endpoint, "https://kept.blob.core.windows.net");
}

TEST(AzureConnectionStringTest, DevelopmentStorageUsesTheEmulator) {
  for (const char* value : {"true", "TRUE", "1"}) {
    const AzureOptions emulator = parse_connection_string(
        {}, std::string("AccountName=other;BlobEndpoint=https://elsewhere;UseDevelopmentStorage=") + value);
    EXPECT_EQ(emulator.account, "devstoreaccount1") << value;
    EXPECT_EQ(emulator.access_key, std::string(kEmulatorAccountKey));
    EXPECT_EQ(emulator.blob_endpoint, std::string(kEmulatorBlobEndpoint));
  }
  EXPECT_EQ(kEmulatorAccountKey.size(), 88u);
  EXPECT_EQ(parse_connection_string({}, "UseDevelopmentStorage=yes").account, std::nullopt);
}

TEST(AzureCredentialTest, FirstMatchWins) {
  AzureOptions all;
  all.bearer_token = "t";
  all.sas_token = "sv=1";
  all.access_key = kShortKey;
  all.tenant_id = "tenant";
  all.client_id = "client";
  all.client_secret = "secret";
  all.federated_token_file = "/token";
  all.use_managed_identity = true;
  const std::optional<std::string> account = "acct";
  using K = AzureCredential::Kind;
  auto kind_of = [&](const AzureOptions& o, bool anonymous = false) {
    return select_credential(o, account, std::nullopt, anonymous).value().kind;
  };
  EXPECT_EQ(kind_of(all, true), K::None);
  AzureOptions o = all;
  EXPECT_EQ(kind_of(o), K::BearerToken);
  o.bearer_token.reset();
  EXPECT_EQ(kind_of(o), K::Sas);
  o.sas_token.reset();
  const AzureCredential shared = select_credential(o, account, std::nullopt, false).value();
  EXPECT_EQ(shared.kind, K::SharedKey);
  EXPECT_EQ(shared.key, "key!");
  EXPECT_EQ(select_credential(o, std::nullopt, std::nullopt, false)->kind, K::ClientSecret)
      << "no account, no shared key";
  o.access_key.reset();
  const AzureCredential secret = select_credential(o, account, std::nullopt, false).value();
  EXPECT_EQ(secret.kind, K::ClientSecret);
  EXPECT_EQ(secret.token_url, "https://login.microsoftonline.com/tenant/oauth2/v2.0/token");
  ASSERT_TRUE(secret.lease);
  EXPECT_EQ(secret.lease->timing().label, StaticText("Azure bearer token"));
  o.client_secret.reset();
  o.authority_host = "https://login.example";
  const AzureCredential federated = select_credential(o, account, std::nullopt, false).value();
  EXPECT_EQ(federated.kind, K::FederatedToken);
  EXPECT_EQ(federated.token_url, "https://login.example/tenant/oauth2/v2.0/token");
  o.federated_token_file.reset();
  const AzureCredential managed = select_credential(o, account, std::nullopt, false).value();
  EXPECT_EQ(managed.kind, K::ManagedIdentity);
  EXPECT_EQ(managed.client_id, "client");
  o.use_managed_identity = false;
  EXPECT_EQ(kind_of(o), K::None);
}

TEST(AzureCredentialTest, StaticSecretServesOnlyItsOwnAccount) {
  const StaticCredentials same{"ACCT", kShortKey, std::nullopt, std::nullopt};
  const StaticCredentials other{"someone", kShortKey, std::nullopt, std::nullopt};
  EXPECT_EQ(select_credential({}, std::string("acct"), same, false)->kind, AzureCredential::SharedKey);
  EXPECT_EQ(select_credential({}, std::string("acct"), other, false)->kind, AzureCredential::None);
  AzureOptions broken;
  broken.access_key = "not base64";
  const auto refused = select_credential(broken, std::string("acct"), std::nullopt, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().as<err::Io>()->error.display(),
            "expected a base64 Azure account key: the text is not padded standard base64");
}

TEST(AzureCredentialTest, DebugFormHidesSecrets) {
  AzureOptions o;
  o.access_key = kShortKey;
  const std::string shared = select_credential(o, std::string("acct"), std::nullopt, false)->debug();
  EXPECT_EQ(shared, "AzureCredential::SharedKey { account: \"acct\", key: *** }");
  EXPECT_EQ(AzureCredential::bearer_token("SECRET").debug().find("SECRET"), std::string::npos);
  EXPECT_EQ(AzureCredential::client_secret_credential("u", "c", "SECRET").debug().find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace tessmar::s3::azure
