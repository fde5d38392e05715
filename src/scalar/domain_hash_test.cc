#include <gtest/gtest.h>

#include <string>

#include "datatype/hash_sink.h"
#include "mime/mime_type.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {

using K = ScalarKind;

std::string bytes_of(const Scalar& value) {
  ByteCollector sink;
  value.hash(sink);
  return sink.bytes();
}

std::string u64(std::uint64_t v) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>(v >> (8 * i));
  return out;
}

std::string text(std::string_view t) { return std::string(t) + "\xff"; }

// URIs, MIME types and media types feed the walk of their parsed models.
TEST(ScalarHashTest, DomainKindsFeedTheirModels) {
  struct Case {
    K kind;
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {K::Url, "https://example.com/a?b=1#c",
       "\x14" + text("https") + text("example.com") + text("/a") + "\x01" + u64(1) + text("b=1") + u64(1) + text("c")},
      {K::Url, "file:///tmp/x", "\x14" + text("file") + text("") + text("/tmp/x") + "\x01" + u64(0) + u64(0)},
      {K::Urn, "urn:isbn:0451450523",
       "\x19" + text("urn") + text("") + text("isbn:0451450523") + std::string(1, '\0') + u64(0) + u64(0)},
      {K::MimeType, "application/json", "\x16" + text("application/json")},
      {K::MediaType, "text/csv;charset=utf-8", "\x17" + text("text/csv") + u64(1) + u64(0) + u64(0)},
      {K::MediaType, "text/csv", "\x17" + text("text/csv") + u64(0) + u64(0)},
      // A text no parser reads (only unchecked builders make one) feeds as text.
      {K::Url, "not a url", "\x14" + text("not a url")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_of(Scalar::text_of(c.kind, c.stored)), c.expected) << c.stored;
  }
  const auto media = MediaType::parse("text/csv;charset=windows-1252;encodings=application/gzip");
  ASSERT_TRUE(media.ok()) << media.error().display();
  ByteCollector sink;
  media->hash(sink);
  EXPECT_EQ(sink.bytes(), text("text/csv") + u64(1) + u64(9) + u64(1) + u64(1) + text("application/gzip"));
}

}  // namespace
}  // namespace tessmar
