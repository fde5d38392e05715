#include "arrow/root_schema.h"

#include <arrow/type.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessmar::arrow_records {
namespace {

Field dictionary(std::string_view name, std::int64_t id) {
  Field f(SmallString(name), *DataType::new_dictionary(DataType(DataTypeTag::Int32), DataType(DataTypeTag::Utf8String)), true);
  EXPECT_TRUE(f.with_dictionary_options({id, id < 0}).ok());
  return f;
}

Field root_of(std::vector<Field> children, std::vector<MetadataEntry> entries = {}) {
  return *Field::new_struct(SmallString("row"), *DataType::new_struct(std::move(children)), false, entries);
}

// Column 0 holds id 42, child 0 of column 1 holds -7, column 2 a dictionary without id.
Field two_dictionaries() {
  Field nested(SmallString("s"), *DataType::new_struct({dictionary("d", -7), Field("n", DataType(DataTypeTag::Int8), true)}),
               true);
  return root_of({dictionary("a", 42), std::move(nested), dictionary("z", 0)}, {{"comment", "orders"}});
}

std::string sidecar_of(const arrow::Schema& schema) {
  const auto& kv = schema.metadata();
  if (kv == nullptr) return "<none>";
  const int index = kv->FindKey(std::string(kDictionaryIdsKey));
  return index < 0 ? "<none>" : kv->value(index);
}

TEST(RootSchemaTest, SidecarCarriesDictionaryIdsThereAndBack) {
  const Field root = two_dictionaries();
  auto schema = root_field_to_schema(root);
  ASSERT_TRUE(schema.ok()) << schema.error().display();
  EXPECT_EQ(sidecar_of(**schema), "v1;0=42;1.0=-7");
  EXPECT_EQ((*schema)->metadata()->Get("comment").ValueOrDie(), "orders");
  EXPECT_EQ((*schema)->num_fields(), 3);

  auto back = root_field_from_schema("orders", **schema);
  ASSERT_TRUE(back.ok()) << back.error().display();
  EXPECT_EQ(back->name(), "orders");
  EXPECT_FALSE(back->nullable());
  EXPECT_FALSE(back->metadata().get_by_key(kDictionaryIdsKey));
  EXPECT_EQ(back->metadata().get_by_key("comment"), std::optional<std::string_view>("orders"));
  const auto& children = back->dtype().children();
  EXPECT_EQ(children[0].dictionary_options()->dictionary_id, 42);
  EXPECT_EQ(children[1].dtype().children()[0].dictionary_options()->dictionary_id, -7);
  EXPECT_TRUE(children[1].dtype().children()[0].dictionary_options()->dictionary_is_ordered);
  EXPECT_EQ(children[2].dictionary_options()->dictionary_id, 0);
  EXPECT_EQ(dictionary_ids(*back).size(), 2u);
}

TEST(RootSchemaTest, NoDictionaryIdsNoSidecar) {
  auto schema = root_field_to_schema(root_of({Field("a", DataType(DataTypeTag::Int64), true), dictionary("d", 0)}));
  ASSERT_TRUE(schema.ok());
  EXPECT_EQ(sidecar_of(**schema), "<none>");
}

TEST(RootSchemaTest, RootsThatAreNotTables) {
  const Field nullable("row", *DataType::new_struct({Field("a", DataType(DataTypeTag::Int64), true)}), true);
  const Field nullable_int("x", DataType(DataTypeTag::Int64), true);
  const Field plain("x", DataType(DataTypeTag::Int64), false);
  const Field owned = root_of({Field("a", DataType(DataTypeTag::Int64), true)}, {{std::string(kDictionaryIdsKey), "v1;0=1"}});
  const struct {
    const Field* root;
    std::string message;
  } cases[] = {
      {&nullable, "incompatible Arrow record schema: tabular root Struct Field must be non-nullable"},
      {&nullable_int, "incompatible Arrow record schema: tabular root Struct Field must be non-nullable"},
      {&plain, "incompatible Arrow record schema: tabular field \"x\" must have a Struct datatype"},
      {&owned, "invalid metadata value for \"TESSMAR:ipc:dictionary-ids\": this key is transport-owned; remove the "
               "caller-set root metadata entry"},
  };
  for (const auto& c : cases) {
    auto schema = root_field_to_schema(*c.root);
    ASSERT_FALSE(schema.ok()) << c.message;
    EXPECT_EQ(schema.error().display(), c.message);
  }
}

TEST(RootSchemaTest, MalformedSidecars) {
  auto schema = root_field_to_schema(two_dictionaries());
  ASSERT_TRUE(schema.ok());
  const std::string prefix = "invalid metadata value for \"TESSMAR:ipc:dictionary-ids\": ";
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"v2;0=1", "expected canonical v1 dictionary-ID entries such as v1;0=42;1.0=-7"},
      {"v1", "expected canonical v1 dictionary-ID entries such as v1;0=42;1.0=-7"},
      {"v1;", "expected at least one non-zero dictionary-ID entry after v1;"},
      {"v1;0=42;", "expected one non-empty path=id entry, got \"\""},
      {"v1;0", "expected one path=id entry, got \"0\""},
      {"v1;0=4=2", "expected one path=id entry, got \"0=4=2\""},
      {"v1;a=42", "expected an unsigned positional path, got \"a\""},
      {"v1;1..0=42", "expected an unsigned positional path, got \"1..0\""},
      {"v1;00=42", "expected a canonical unsigned positional path, got \"00\""},
      {"v1;+0=42", "expected a canonical unsigned positional path, got \"+0\""},
      {"v1;0=0", "expected a canonical non-zero dictionary ID, got \"0\" at path 0"},
      {"v1;0=042", "expected a canonical non-zero dictionary ID, got \"042\" at path 0"},
      {"v1;0=-0", "expected a canonical non-zero dictionary ID, got \"-0\" at path 0"},
      {"v1;0=9223372036854775808", "expected a canonical non-zero dictionary ID, got \"9223372036854775808\" at path 0"},
      {"v1;1.0=2;0=1", "expected strictly increasing unique positional paths, got 0 after 1.0"},
      {"v1;0=1;0=2", "expected strictly increasing unique positional paths, got 0 after 0"},
      {"v1;1=5", "positional path 1 does not name an existing dictionary field"},
      {"v1;7=5", "positional path 7 does not name an existing dictionary field"},
      {"v1;0.0=5", "positional path 0.0 does not name an existing dictionary field"},
  };
  for (const auto& c : cases) {
    auto metadata = (*schema)->metadata()->Copy();
    ASSERT_TRUE(metadata->Set(std::string(kDictionaryIdsKey), c.text).ok());
    auto root = root_field_from_schema("row", *(*schema)->WithMetadata(metadata));
    ASSERT_FALSE(root.ok()) << c.text;
    EXPECT_EQ(root.error().display(), prefix + c.message) << c.text;
  }
}

TEST(RootSchemaTest, ImportedMetadataIsValidated) {
  auto schema = arrow::schema({arrow::field("a", arrow::int64())},
                              arrow::key_value_metadata({"HTTP:etag"}, {"a\r\nb"}));
  auto root = root_field_from_schema("row", *schema);
  ASSERT_FALSE(root.ok());
  EXPECT_NE(root.error().display().find("HTTP field value must not contain CR, LF"), std::string::npos)
      << root.error().display();
}

}  // namespace
}  // namespace tessmar::arrow_records
