#include "mime/mime_type.h"

#include <gtest/gtest.h>

#include <string>

namespace tessmar {
namespace {

TEST(MimeTypeTest, ReadsEssencesAndExtensions) {
  auto known = MimeType::from_essence("Application/JSON");
  ASSERT_TRUE(known.ok());
  EXPECT_TRUE(known->is_known());
  EXPECT_EQ(known->as_str(), "application/json");
  auto custom = MimeType::from_essence("application/X-Custom+json");
  ASSERT_TRUE(custom.ok());
  EXPECT_FALSE(custom->is_known());
  EXPECT_EQ(custom->as_str(), "application/x-custom+json");
  EXPECT_EQ(MimeType::parse(" \ttext/csv\t ")->as_str(), "text/csv");

  const std::pair<const char*, const char*> extensions[] = {
      {"parquet", "application/vnd.apache.parquet"}, {".JSONL", "application/x-ndjson"}, {"jpeg", "image/jpeg"}};
  for (const auto& [extension, essence] : extensions) {
    auto mime = MimeType::from_extension(extension);
    ASSERT_TRUE(mime.ok()) << extension;
    EXPECT_EQ(mime->as_str(), essence);
    // Every essence written reads back to the same type.
    EXPECT_EQ(MimeType::from_essence(mime->as_str())->as_str(), essence);
  }
  EXPECT_EQ(MimeType::from_extension("nope").error().display(),
            "invalid mime type expression at byte 0: unknown filename extension");
  for (const char* bad : {"", ".", "tar.gz"}) {
    EXPECT_EQ(MimeType::from_extension(bad).error().display(),
              "invalid mime type expression at byte 0: expected one non-empty filename extension")
        << bad;
  }
  for (const char* bad : {"json", "/json", "text/", "text/c sv", "te(xt/csv"}) {
    EXPECT_FALSE(MimeType::from_essence(bad).ok()) << bad;
  }
}

TEST(MediaTypeTest, ReadsBackWhatItWrites) {
  auto media = MediaType::parse("text/CSV; Charset=UTF8 ;encodings=application/gzip, application/zstd");
  ASSERT_TRUE(media.ok()) << media.error().display();
  EXPECT_EQ(media->fmt(), "text/csv;charset=utf-8;encodings=application/gzip,application/zstd");
  EXPECT_EQ(MediaType::parse(media->fmt())->fmt(), media->fmt());
  EXPECT_EQ(MediaType::parse("image/png")->fmt(), "image/png");
  for (const char* bad : {"text/csv;charset=nope", "text/csv;boundary=x", "text/csv;charset=utf-8;charset=utf-8",
                          "text/csv;encodings=", "csv"}) {
    EXPECT_FALSE(MediaType::parse(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tessmar
