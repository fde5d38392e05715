/*
 * Checks how store properties become an encryption choice and which request headers that choice
 * yields for each provider. Property pairs pass through StoreOptions::set_property into a record,
 * Encryption::from_properties reads the record, and encryption_headers turns the result into
 * headers. The helpers cover the three outcomes: a choice, a refusal with its text, or no choice.
 * The last test covers the text readers of the related enumerations.
 */
#include <gtest/gtest.h>

#include "s3/options.h"
#include "s3/properties.h"

namespace tessmar::s3::encryption_tests {
namespace {

// The bytes 0 to 31, their MD5 and SHA-256, in base64.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kKeyMd5 = "tP/LI3N87DFaSk0aoqYgzg==";
constexpr const char* kKeySha256 = "Yw3NKWbEM2aRElRIu7JbT/QSpJxzLbLIq8G4WBvXEN0=";
constexpr Provider kAws{Provider::AmazonS3};
constexpr Provider kGoogle{Provider::GoogleCloudStorage};
constexpr Provider kAzure{Provider::AzureBlobStorage};

// An Io error is unwrapped first, so the expected texts below hold the inner message alone.
std::string message_of(const Error& error) {
  if (const auto* io = error.as<err::Io>()) return io->error.display();
  return error.display();
}

// Each pair is applied to fresh default options, and just `record` carries over from one pair to
// the next. The outcome therefore rests on the recorded properties and not on the options.
Result<std::optional<Encryption>> from(const std::vector<Property>& pairs) {
  StoreProperties record;
  for (const auto& [name, value] : pairs) {
    auto options = StoreOptions::set_property(StoreOptions::defaults(), properties::normalize_key(name), name, value,
                                              record, Trust::Trusted);
    EXPECT_TRUE(options.ok());
  }
  return Encryption::from_properties(record);
}

Encryption chosen(const std::vector<Property>& pairs) {
  auto encryption = from(pairs);
  // The streamed message is evaluated when the expectation fails, so error() is not called on a
  // good result.
  EXPECT_TRUE(encryption.ok()) << message_of(encryption.error());
  EXPECT_TRUE(encryption.ok() && encryption->has_value());
  // The expectations above do not stop the test, so a default Encryption is returned instead of
  // dereferencing an absent value.
  return encryption.ok() && encryption->has_value() ? **encryption : Encryption{};
}

std::string refusal(const std::vector<Property>& pairs) {
  auto encryption = from(pairs);
  EXPECT_FALSE(encryption.ok());
  // An unexpected success gives an empty string, which matches none of the expected texts.
  return encryption.ok() ? std::string() : message_of(encryption.error());
}

TEST(EncryptionTest, TypesAndKeysChooseTheVariant) {
  // The space and the newline around the key must be trimmed before it is decoded and kept.
  const Encryption customer = chosen({{"sse_type", "AES256"}, {"sse_key", std::string(" ") + kKey + "\n"}});
  EXPECT_EQ(customer.kind, Encryption::Customer);
  EXPECT_EQ(customer.customer_key->key, kKey) << "the header carries the canonical text";
  EXPECT_EQ(customer.customer_key->key_md5, kKeyMd5);
  EXPECT_EQ(customer.customer_key->key_sha256, kKeySha256);
  EXPECT_EQ(chosen({{"sse", "managed"}}).kind, Encryption::Aes256);
  const Encryption kms = chosen({{"sse_type", "  KMS  "}, {"sse_key", "alias/k"}});
  EXPECT_EQ(kms.kind, Encryption::Kms);
  EXPECT_EQ(kms.kms_key_id, "alias/k") << "without kms_key_id the key text is the key id";
  EXPECT_FALSE(kms.dual_layer);
  // With both given, kms_key_id wins over the key text. The type "aws:kms:dsse" differs from plain
  // KMS in the dual_layer flag.
  const Encryption dsse = chosen({{"sse", "aws:kms:dsse"}, {"kms_key_id", "k1"}, {"sse_key", "other"}});
  EXPECT_TRUE(dsse.dual_layer);
  EXPECT_EQ(dsse.kms_key_id, "k1");
  EXPECT_EQ(chosen({{"kms_key_id", "k2"}}).kms_key_id, "k2");
  // A key outweighs the type "none": the result is a customer key, not an absent encryption.
  EXPECT_EQ(chosen({{"sse_type", "none"}, {"sse_key", kKey}}).kind, Encryption::Customer);
  EXPECT_EQ(chosen({{"customer_key", kKey}, {"sse_md5", kKeyMd5}}).kind, Encryption::Customer);
  const Encryption scope = chosen({{"encryption_scope", "team-scope"}});
  EXPECT_EQ(scope.kind, Encryption::Scope);
  EXPECT_EQ(scope.scope, "team-scope");
  auto unchanged = from({{"sse_type", "disabled"}});
  ASSERT_TRUE(unchanged.ok());
  EXPECT_FALSE(unchanged->has_value()) << "no type and no keys keep what the options had";
}

TEST(EncryptionTest, CustomerKeyChecks) {
  // The same 16-byte key appears three times because the message depends on what comes with it.
  // Alone, it may have been meant as a managed key, so the text suggests aws:kms; with an sse-c
  // type or an MD5 beside it, that hint is left out.
  const std::pair<std::vector<Property>, std::string> cases[] = {
      {{{"sse_type", "sse-c"}, {"sse_key", "not base64!"}},
       "expected a base64 AES256 key: the text is not padded standard base64"},
      {{{"sse_type", "sse-c"}, {"sse_key", "AAECAwQFBgcICQoLDA0ODw=="}},
       "expected an AES256 key of 32 bytes, got 16"},
      {{{"sse_key", "AAECAwQFBgcICQoLDA0ODw=="}},
       "expected an AES256 key of 32 bytes, got 16; name an sse type of aws:kms if the key is a managed key"},
      {{{"sse_key", "AAECAwQFBgcICQoLDA0ODw=="}, {"sse_key_md5", kKeyMd5}},
       "expected an AES256 key of 32 bytes, got 16"},
      {{{"sse_key", kKey}, {"customer_key_sha256", kKeySha256}},
       "expected the customer key's MD5 to match the key it came with"},
      {{{"sse_type", "customer"}}, "expected a customer key alongside an sse type of sse-c"},
      {{{"sse_type", "scope"}}, "expected an encryption scope name alongside an sse type of scope"},
      {{{"sse_type", ""}}, "expected an sse type of none, AES256, aws:kms, aws:kms:dsse, sse-c, or scope, got "},
  };
  for (const auto& [pairs, text] : cases) EXPECT_EQ(refusal(pairs), text) << pairs[0].second;
  // Blanks before the stated MD5 do not make it differ from the computed one.
  EXPECT_TRUE(CustomerKey::from_base64_checked(kKey, std::string("  ") + kKeyMd5).ok());
}

TEST(EncryptionTest, HeadersPerProviderAndKind) {
  using Headers = std::vector<Header>;
  Encryption aes;
  aes.kind = Encryption::Aes256;
  // Aes256 has a header for S3 alone; Google and Azure get an empty list, not an error.
  EXPECT_EQ(encryption_headers(aes, kAws), (Headers{{"x-amz-server-side-encryption", "AES256"}}));
  EXPECT_TRUE(encryption_headers(aes, kGoogle).empty());
  EXPECT_TRUE(encryption_headers(aes, kAzure).empty());
  EXPECT_TRUE(encryption_headers(Encryption{}, kAws).empty());

  // The context is given as JSON and sent as base64, here 9 bytes as 12 characters. An explicit
  // "false" for the bucket key is sent, unlike an unset one. Google receives the key name and none
  // of the other settings.
  Encryption kms = chosen({{"sse", "dsse"}, {"kms_key_id", "k"}, {"sse_context", "{\"a\":\"b\"}"},
                           {"bucket_key_enabled", "false"}});
  EXPECT_EQ(encryption_headers(kms, kAws),
            (Headers{{"x-amz-server-side-encryption", "aws:kms:dsse"},
                     {"x-amz-server-side-encryption-aws-kms-key-id", "k"},
                     {"x-amz-server-side-encryption-context", "eyJhIjoiYiJ9"},
                     {"x-amz-server-side-encryption-bucket-key-enabled", "false"}}));
  EXPECT_EQ(encryption_headers(kms, kGoogle), (Headers{{"x-goog-encryption-kms-key-name", "k"}}));
  EXPECT_EQ(encryption_headers(chosen({{"sse", "kms"}}), kAws), (Headers{{"x-amz-server-side-encryption", "aws:kms"}}))
      << "an unset bucket key sends no header";

  // One customer key yields three headers per provider, but the digest differs: S3 gets the MD5,
  // Google and Azure the SHA-256.
  const Encryption customer = chosen({{"sse_key", kKey}});
  EXPECT_EQ(encryption_headers(customer, kAws),
            (Headers{{"x-amz-server-side-encryption-customer-algorithm", "AES256"},
                     {"x-amz-server-side-encryption-customer-key", kKey},
                     {"x-amz-server-side-encryption-customer-key-MD5", kKeyMd5}}));
  EXPECT_EQ(encryption_headers(customer, kGoogle),
            (Headers{{"x-goog-encryption-algorithm", "AES256"},
                     {"x-goog-encryption-key", kKey},
                     {"x-goog-encryption-key-sha256", kKeySha256}}));
  EXPECT_EQ(encryption_headers(customer, kAzure),
            (Headers{{"x-ms-encryption-algorithm", "AES256"},
                     {"x-ms-encryption-key", kKey},
                     {"x-ms-encryption-key-sha256", kKeySha256}}));

  // An encryption scope is an Azure notion, so the same choice gives S3 no header.
  const Encryption scope = chosen({{"encryption_scope", "s"}});
  EXPECT_EQ(encryption_headers(scope, kAzure), (Headers{{"x-ms-encryption-scope", "s"}}));
  EXPECT_TRUE(encryption_headers(scope, kAws).empty());
}

TEST(EncryptionTest, ReadersOfProviderAndEnumerations) {
  // The readers ignore case and surrounding blanks, and "minio" counts as the S3 provider.
  EXPECT_EQ(Provider::parse(" Azure ")->kind, Provider::AzureBlobStorage);
  EXPECT_EQ(Provider::parse("minio")->kind, Provider::AmazonS3);
  EXPECT_EQ(Provider::parse("GCP")->kind, Provider::GoogleCloudStorage);
  // A name that merely begins like a known one is refused, and the message quotes it with its
  // capitals kept.
  EXPECT_EQ(Provider::parse("S3-compatible").error().display(),
            "invalid object store provider expression at byte 0: expected aws, google, or azure, got "
            "\"S3-compatible\"");
  EXPECT_EQ(ChecksumAlgorithm::parse("sha_256")->kind, ChecksumAlgorithm::SHA256);
  EXPECT_EQ(BlobType::parse(" PAGE-BLOB ")->service_name(), "PageBlob");
}

}  // namespace
}  // namespace tessmar::s3::encryption_tests
