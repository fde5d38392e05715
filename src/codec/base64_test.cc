#include "codec/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace tessmar::codec {
namespace {

TEST(Base64Test, DecodesOnlyTheStrictStandardForm) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aA==", "h"},
      {"aGVsbG8gd29ybGQ=", "hello world"},
      {"+/8=", "\xFB\xFF"},
      {"AAEC/w==", std::string("\x00\x01\x02\xff", 4)},
      {"aGk", std::nullopt},        // padding missing
      {"aGk==", std::nullopt},      // padding past the block
      {"aGVs\nbG8=", std::nullopt}, // line break
      {"aGVs bG8=", std::nullopt},
      {"a", std::nullopt},
      {"====", std::nullopt},
      {"a===", std::nullopt},
      {"aG=k", std::nullopt},       // padding inside the block
      {"aA==aGk=", std::nullopt},   // padding before the last block
      {"aGl=", std::nullopt},       // unused low bits set
      {"aB==", std::nullopt},
      {"aGk-", std::nullopt},       // URL-safe alphabet
      {"aG_k", std::nullopt},
      {std::string("aG\0k", 4), std::nullopt},
      {"aGk\xC3", std::nullopt},
      {"AAAA!AAAAAAA", std::nullopt},          // a bad symbol in a full block before the last
      {"AAAAAAAAAAAA!AAAAAAA", std::nullopt},
      {"AAAAAAAAAAA=AAAA", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

TEST(Base64Test, EveryByteStringRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes.push_back(static_cast<char>(255 - i));
    std::string text = "prefix:";
    base64_encode_append(bytes, text);
    ASSERT_EQ(text.size(), 7 + (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(std::string_view(text).substr(7)), bytes) << i;
  }
}

}  // namespace
}  // namespace tessmar::codec
