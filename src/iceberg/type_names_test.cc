#include "iceberg/type_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scalar/scalar.h"

namespace tessmar::iceberg::schema {
namespace {

using Name = std::optional<std::string_view>;

Scalar document(std::optional<Scalar> schema_id) {
  ScalarPairs pairs = {{Scalar::utf8("type"), Scalar::utf8("struct")}};
  if (schema_id) pairs.emplace_back(Scalar::utf8("schema-id"), *schema_id);
  return *Scalar::map_from_pairs(std::move(pairs));
}

TEST(IcebergTypeNames, ReadingHookRecordsAndWritingHookRestores) {
  TypeNameMemory memory;
  const TypeLocation field3{0, 3}, element7{0, 7}, plain{0, 4};
  // Towards the model: the two version 3 names become "binary", the rest pass.
  EXPECT_EQ(memory.on_read(field3, "variant"), Name("binary"));
  EXPECT_EQ(memory.on_read(element7, "unknown"), Name("binary"));
  EXPECT_EQ(memory.on_read(plain, "binary"), std::nullopt);
  for (std::string_view other : {"Variant", "UNKNOWN", "variant ", "", "long"})
    EXPECT_EQ(memory.on_read(plain, other), std::nullopt) << other;
  EXPECT_EQ(memory.size(), 2u);
  // From the model: "binary" at a remembered place gets its name back.
  EXPECT_EQ(memory.on_write(field3, "binary"), Name("variant"));
  EXPECT_EQ(memory.on_write(element7, "binary"), Name("unknown"));
  // A field that was "binary" in the source stays so; only exact "binary" is restored.
  EXPECT_EQ(memory.on_write(plain, "binary"), std::nullopt);
  EXPECT_EQ(memory.on_write(field3, "BINARY"), std::nullopt);
  EXPECT_EQ(memory.on_write(field3, "string"), std::nullopt);
  // A later read at the same place replaces the record.
  EXPECT_EQ(memory.on_read(field3, "unknown"), Name("binary"));
  EXPECT_EQ(memory.on_write(field3, "binary"), Name("unknown"));
  EXPECT_EQ(memory.size(), 2u);
}

TEST(IcebergTypeNames, SchemasKeepSeparateLocations) {
  TypeNameMemory memory;
  EXPECT_TRUE(memory.on_read({1, 5}, "variant"));
  EXPECT_TRUE(memory.on_read({2, 5}, "unknown"));
  EXPECT_TRUE(memory.on_read({std::nullopt, 5}, "variant"));
  EXPECT_EQ(memory.on_write({1, 5}, "binary"), Name("variant"));
  EXPECT_EQ(memory.on_write({2, 5}, "binary"), Name("unknown"));
  EXPECT_EQ(memory.on_write({std::nullopt, 5}, "binary"), Name("variant"));
  // A schema id with no record of its own falls back to the absent-id record
  // of the same field (the model numbers a document that had no schema id).
  EXPECT_EQ(memory.on_write({3, 5}, "binary"), Name("variant"));
  EXPECT_EQ(memory.on_write({0, 5}, "binary"), Name("variant"));
  EXPECT_EQ(memory.on_write({0, 6}, "binary"), std::nullopt);
  TypeNameMemory present_only;
  EXPECT_TRUE(present_only.on_read({1, 5}, "variant"));
  EXPECT_EQ(present_only.on_write({0, 5}, "binary"), std::nullopt);
  // Absent schema ids order before any present one, then schema id, then id.
  EXPECT_LT((TypeLocation{std::nullopt, 9}), (TypeLocation{0, 0}));
  EXPECT_LT((TypeLocation{0, 9}), (TypeLocation{1, 0}));
  EXPECT_LT((TypeLocation{1, 0}), (TypeLocation{1, 1}));
}

TEST(IcebergTypeNames, SchemaIdOfDocument) {
  struct Case {
    std::optional<Scalar> id;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {Scalar::i32(0), 0},
      {Scalar::i8(7), 7},
      {Scalar::u64(42), 42},
      {Scalar::i128(INT64_MAX), INT64_MAX},
      {Scalar::i64(-1), std::nullopt},
      {Scalar::u64(std::uint64_t{1} << 63), std::nullopt},
      {Scalar::u128(static_cast<unsigned __int128>(1) << 100), std::nullopt},
      {Scalar::utf8("1"), std::nullopt},
      {Scalar::f64(1.0), std::nullopt},
      {Scalar(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(schema_id_of(document(c.id)), c.expected) << (c.id ? c.id->type_name() : "absent");
  // A record document reads the same way.
  const Scalar record = *Scalar::struct_from_pairs({{"schema-id", Scalar::i64(3)}});
  EXPECT_EQ(schema_id_of(record), 3);
  EXPECT_EQ(schema_id_of(Scalar::i64(3)), std::nullopt);
}

}  // namespace
}  // namespace tessmar::iceberg::schema
