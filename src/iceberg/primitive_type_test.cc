#include "iceberg/primitive_type.h"

#include <gtest/gtest.h>

#include "text/text_sink.h"

namespace tessmar {
namespace {

using Kind = IcebergPrimitiveType::Kind;

std::string shown(const IcebergPrimitiveType& type) {
  std::string out;
  StringTextSink sink(out);
  EXPECT_TRUE(type.display(sink).ok());
  return out;
}

TEST(IcebergPrimitiveTypeTest, NamesInDeclaredOrder) {
  const char* names[] = {"boolean", "int", "long", "float", "double", nullptr, "date", "time", "timestamp",
                         "timestamptz", "timestamp_ns", "timestamptz_ns", "unknown", "variant", "string", "uuid",
                         nullptr, "binary"};
  for (std::size_t i = 0; i < kIcebergPrimitiveKindCount; ++i) {
    if (names[i] != nullptr) EXPECT_EQ(shown(IcebergPrimitiveType::of(static_cast<Kind>(i))), names[i]);
  }
  const std::pair<IcebergPrimitiveType, const char*> parameterised[] = {
      {IcebergPrimitiveType::decimal(10, 2), "decimal(10, 2)"}, {IcebergPrimitiveType::decimal(38, 0), "decimal(38, 0)"},
      {IcebergPrimitiveType::decimal(5, -2), "decimal(5, -2)"}, {IcebergPrimitiveType::decimal(0, -128), "decimal(0, -128)"},
      {IcebergPrimitiveType::decimal(255, 127), "decimal(255, 127)"}, {IcebergPrimitiveType::fixed(0), "fixed[0]"},
      {IcebergPrimitiveType::fixed(4294967295u), "fixed[4294967295]"},
  };
  for (const auto& [type, text] : parameterised) EXPECT_EQ(shown(type), text);
}

TEST(IcebergPrimitiveTypeTest, TheSinkRefusalEndsTheName) {
  class Refusing final : public TextSink {
   public:
    Status write(std::string_view text) override {
      if (++calls_ > 1) return Error(err::Codec{"text", 0, "full"});
      kept += text;
      return ok_status();
    }
    std::string kept;

   private:
    int calls_ = 0;
  };
  Refusing sink;
  const Status status = IcebergPrimitiveType::decimal(10, 2).display(sink);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(), "invalid text data at byte 0: full");
  EXPECT_EQ(sink.kept, "decimal(");
}

}  // namespace
}  // namespace tessmar
