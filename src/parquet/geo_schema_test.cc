/*
 * Checks both directions of the schema mapping: Arrow fields tagged through their key-value
 * metadata are turned into annotated Parquet nodes, and stored nodes are turned back into tagged
 * Arrow fields. The write tests build tagged fields with small helpers, pass them through
 * `writer_schema` or `retype_write_field`, and inspect the resulting node tree or the exact
 * refusal text. The read tests either call `retype_read_field` on hand-built nodes or write an
 * in-memory Parquet file, cut out its footer and load reader metadata from that. Several of them
 * compare shared pointers, because an untouched field must come back as the same object and not
 * merely as an equal one.
 */
#include "parquet/geo_schema.h"

#include <arrow/api.h>
#include <arrow/io/memory.h>
#include <arrow/util/key_value_metadata.h>
#include <gtest/gtest.h>
#include <parquet/arrow/schema.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_writer.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>
#include <parquet/schema.h>
#include <parquet/types.h>

#include <string>
#include <utility>
#include <vector>

#include "error/arrow_record_error.h"
#include "parquet/footer.h"
#include "parquet/reader_metadata.h"

namespace tessmar::parquet {
namespace {

namespace ps = ::parquet::schema;

// Marks a field as an extension purely through metadata entries, leaving its type as plain
// storage. `WithMetadata` returns a new field and replaces whatever metadata the given one had.
std::shared_ptr<arrow::Field> extension(std::shared_ptr<arrow::Field> field, const std::string& name,
                                        std::optional<std::string> metadata = std::nullopt) {
  std::vector<std::string> keys = {"ARROW:extension:name"}, values = {name};
  // Without a document the metadata key is left out altogether, which is a different input from a
  // key holding empty text.
  if (metadata) {
    keys.emplace_back("ARROW:extension:metadata");
    values.push_back(*metadata);
  }
  return field->WithMetadata(arrow::key_value_metadata(keys, values));
}

std::shared_ptr<arrow::Field> wkb(const std::string& name, std::optional<std::string> metadata = std::nullopt) {
  return extension(arrow::field(name, arrow::binary()), "geoarrow.wkb", std::move(metadata));
}

// The two children a variant column needs, `metadata` non-null and `value` nullable, followed by
// any extras in the order given. Extras come last so that tests can address the first two by
// position.
std::shared_ptr<arrow::DataType> variant_storage(arrow::FieldVector extra = {}) {
  arrow::FieldVector children = {arrow::field("metadata", arrow::binary(), false),
                                 arrow::field("value", arrow::binary())};
  for (auto& child : extra) children.push_back(std::move(child));
  return arrow::struct_(children);
}

// For inputs that must be annotated: a null descriptor, the answer for "nothing to do", counts as
// a failure here. EXPECT is used because the ASSERT macros need a function returning void, so
// callers that want to stop check the pointer themselves.
std::shared_ptr<::parquet::SchemaDescriptor> written(const arrow::FieldVector& fields) {
  RecordResult<std::shared_ptr<::parquet::SchemaDescriptor>> schema = writer_schema(*arrow::schema(fields));
  EXPECT_TRUE(schema.ok()) << schema.error().display();
  EXPECT_NE(*schema, nullptr);
  return schema.ok() ? *schema : nullptr;
}

// For inputs that must fail. An unexpected success returns empty text, so the caller's comparison
// with the message fails as well.
std::string refusal(const arrow::FieldVector& fields) {
  RecordResult<std::shared_ptr<::parquet::SchemaDescriptor>> schema = writer_schema(*arrow::schema(fields));
  EXPECT_FALSE(schema.ok());
  return schema.ok() ? std::string() : schema.error().display();
}

std::string annotation(const ps::Node& node) { return node.logical_type()->ToString(); }

TEST(WriterSchemaTest, AnnotatesGeometryAndGeography) {
  struct Case {
    std::optional<std::string> metadata;
    std::string logical;
  };
  // A missing document and the explicit default CRS both print an empty `crs=`, while any other
  // CRS is carried through as text. The presence of `edges` is what turns GEOMETRY into GEOGRAPHY,
  // with its value as the algorithm: `{"edges":"spherical"}` gives `Geography(crs=,
  // algorithm=spherical)`.
  const std::vector<Case> cases = {
      {std::nullopt, "Geometry(crs=)"},
      {R"({"crs":"OGC:CRS84"})", "Geometry(crs=)"},
      {R"({"crs":"EPSG:4326"})", "Geometry(crs=EPSG:4326)"},
      {R"({"edges":"spherical"})", "Geography(crs=, algorithm=spherical)"},
      {R"({"crs":"EPSG:4326","edges":"karney"})", "Geography(crs=EPSG:4326, algorithm=karney)"},
  };
  for (const Case& c : cases) {
    auto schema = written({arrow::field("id", arrow::int64()), wkb("geom", c.metadata)});
    ASSERT_NE(schema, nullptr);
    EXPECT_EQ(schema->name(), "arrow_schema");
    const ps::GroupNode& root = *schema->group_node();
    EXPECT_EQ(annotation(*root.field(1)), c.logical) << c.metadata.value_or("none");
    EXPECT_EQ(root.field(1)->repetition(), ::parquet::Repetition::OPTIONAL);
    // The neighbouring int64 column may carry no annotation or an integer one; either is accepted,
    // since the point is that it gains nothing geospatial.
    EXPECT_TRUE(root.field(0)->logical_type()->is_none() || root.field(0)->logical_type()->is_int());
  }
}

TEST(WriterSchemaTest, AnswersNoneWithoutAnnotatedColumns) {
  // An extension Parquet has no annotation for, and one over storage its annotation does not fit.
  auto other = extension(arrow::field("j", arrow::utf8()), "example.other");
  auto json_bytes = extension(arrow::field("b", arrow::binary()), "arrow.json");
  // `written` cannot serve here because it expects a descriptor. Success and the null value are
  // checked apart, so that a failure is not mistaken for "no annotation needed".
  RecordResult<std::shared_ptr<::parquet::SchemaDescriptor>> schema =
      writer_schema(*arrow::schema({arrow::field("a", arrow::int32()), other, json_bytes}));
  ASSERT_TRUE(schema.ok());
  EXPECT_EQ(*schema, nullptr);
}

// Canonical extensions spelled as storage under their entries are annotated
// as Arrow's writer annotates their types, and a file's annotations read
// back as those entries where no stored Arrow schema states them.
TEST(WriterSchemaTest, AnnotatesUuidAndJsonColumnsBothWays) {
  auto uuid = extension(arrow::field("u", arrow::fixed_size_binary(16)), "arrow.uuid");
  auto json = extension(arrow::field("j", arrow::large_utf8()), "arrow.json");
  // One annotated column at the top, one inside a list, and one plain integer, which shows that
  // the other leaves keep the converter's own annotation when the root is rebuilt.
  auto schema = written({uuid, arrow::field("l", arrow::list(json)), arrow::field("n", arrow::int8())});
  const ps::GroupNode& root = *schema->group_node();
  EXPECT_TRUE(root.field(0)->logical_type()->is_UUID());
  // A Parquet list has three levels: the outer LIST group, a repeated middle group and the
  // element. The annotation belongs on the innermost one, so two steps down are needed from the
  // column. The casts are unchecked and rely on both upper nodes being groups.
  const auto& middle = static_cast<const ps::GroupNode&>(*static_cast<const ps::GroupNode&>(*root.field(1)).field(0));
  EXPECT_TRUE(middle.field(0)->logical_type()->is_JSON());
  EXPECT_TRUE(root.field(2)->logical_type()->is_int());
  // The read side starts from bare storage without metadata, so the extension name found
  // afterwards can only have come from the node's annotation.
  const auto plain_uuid = arrow::field("u", arrow::fixed_size_binary(16));
  RetypedField read = retype_read_field(plain_uuid, *root.field(0));
  ASSERT_TRUE(read.changed);
  EXPECT_EQ(read.field->metadata()->Get("ARROW:extension:name").ValueOr(""), "arrow.uuid");
  // Only metadata is added on read; the column's type stays the storage type.
  EXPECT_TRUE(read.field->type()->Equals(*plain_uuid->type()));
  const auto plain_list = arrow::field("l", arrow::list(arrow::field("element", arrow::large_utf8())));
  RetypedField list = retype_read_field(plain_list, *root.field(1));
  ASSERT_TRUE(list.changed);
  EXPECT_EQ(list.field->type()->field(0)->metadata()->Get("ARROW:extension:name").ValueOr(""), "arrow.json");
  // Sixteen bytes under another annotation, or text under none, stay as derived.
  EXPECT_FALSE(retype_read_field(arrow::field("n", arrow::int8()), *root.field(2)).changed);
}

// Geometry sits under a list and variant under a struct, so both kinds of parent must be rebuilt
// around the changed child. The list group has to keep its LIST annotation through that rebuild.
TEST(WriterSchemaTest, AnnotatesInPlaceInsideNestedColumns) {
  auto list = arrow::field("shapes", arrow::list(wkb("item")));
  auto variant = extension(arrow::field("v", variant_storage({arrow::field("extra", arrow::int32())})),
                           "arrow.parquet.variant");
  auto schema = written({list, arrow::field("s", arrow::struct_({variant}))});
  const ps::GroupNode& root = *schema->group_node();
  const auto& outer = static_cast<const ps::GroupNode&>(*root.field(0));
  EXPECT_TRUE(outer.logical_type()->is_list());
  const auto& middle = static_cast<const ps::GroupNode&>(*outer.field(0));
  EXPECT_EQ(annotation(*middle.field(0)), "Geometry(crs=)");
  const auto& group = static_cast<const ps::GroupNode&>(*static_cast<const ps::GroupNode&>(*root.field(1)).field(0));
  EXPECT_TRUE(group.logical_type()->is_variant());
  // A child beyond the two required ones is neither refused nor dropped, and the order of the
  // Arrow struct is kept.
  ASSERT_EQ(group.field_count(), 3);
  EXPECT_EQ(group.field(0)->name(), "metadata");
  EXPECT_EQ(group.field(1)->name(), "value");
  EXPECT_EQ(group.field(2)->name(), "extra");
  // VARIANT is stated once, on the group; the binary leaves below it stay unannotated.
  EXPECT_TRUE(group.field(1)->logical_type()->is_none());
}

// Each refusal names the column path from the root `$`, what was expected and what was found. List
// elements show up as `[]`, so a bad column inside list `l` is reported at `$.l[]`.
TEST(WriterSchemaTest, RefusesWhatCannotCarryItsAnnotation) {
  auto fixed = extension(arrow::field("g", arrow::fixed_size_binary(4)), "geoarrow.wkb");
  auto not_json = wkb("g", "{crs");
  auto leaf_variant = extension(arrow::field("v", arrow::binary()), "arrow.parquet.variant");
  auto not_storage = extension(arrow::field("v", arrow::struct_({arrow::field("a", arrow::binary())})),
                               "arrow.parquet.variant");
  auto int_child = extension(arrow::field("v", arrow::struct_({arrow::field("metadata", arrow::binary(), false),
                                                              arrow::field("value", arrow::int32())})),
                             "arrow.parquet.variant");
  EXPECT_EQ(refusal({fixed}),
            "invalid Arrow record value at $.g: expected BYTE_ARRAY storage for a geoarrow.wkb column, got "
            "FIXED_LEN_BYTE_ARRAY storage");
  // Matched by its beginning only, since the text after the parenthesis describes the JSON failure
  // in detail.
  EXPECT_NE(refusal({arrow::field("l", arrow::list(not_json))})
                .find("at $.l[]: expected a GeoArrow JSON metadata document, got \"{crs\" ("),
            std::string::npos);
  EXPECT_EQ(refusal({leaf_variant}),
            "invalid Arrow record value at $.v: expected a group of `metadata` and `value` binaries for a variant "
            "column, got BYTE_ARRAY storage");
  // The storage is a group, but its single child `a` is neither `metadata` nor `value`, so the
  // found text says only "a group node".
  EXPECT_EQ(refusal({not_storage}),
            "invalid Arrow record value at $.v: expected a group of `metadata` and `value` binaries for a variant "
            "column, got a group node");
  // A value child the converter gave other storage (the type check passes
  // only binaries, so it takes a shape the converter cannot give).
  EXPECT_NE(refusal({int_child}).find("$.v"), std::string::npos);
}

TEST(WriterSchemaTest, RefusesVariantGroupsOfTheWrongShape) {
  auto field = extension(arrow::field("v", variant_storage()), "arrow.parquet.variant");
  // Makes every child OPTIONAL, `metadata` included. The cases are therefore told apart by child
  // names and storage, not by repetition.
  auto leaf = [](const std::string& name) {
    return ps::PrimitiveNode::Make(name, ::parquet::Repetition::OPTIONAL, ::parquet::Type::BYTE_ARRAY);
  };
  // The shapes below do not come out of the converter, so they are built
  // by hand and written through the nested rule.
  struct Case {
    ps::NodeVector children;
    std::string text;
  };
  // Three shapes in turn: `metadata` twice, `value` absent, and `value` present with INT32
  // storage. Only the last one blames a single child, so its path goes one level deeper, to
  // `$.v.value`.
  const std::vector<Case> cases = {
      {{leaf("metadata"), leaf("metadata"), leaf("value")},
       "expected one `metadata` and one `value` child for a variant column, got a duplicate child name"},
      {{leaf("metadata"), leaf("other")}, "expected a `metadata` and a `value` child for a variant column, got a group missing one"},
      {{leaf("metadata"), ps::PrimitiveNode::Make("value", ::parquet::Repetition::OPTIONAL, ::parquet::Type::INT32)},
       "at $.v.value: expected BYTE_ARRAY storage for a variant child, got INT32 storage"},
  };
  for (const Case& c : cases) {
    SchemaNode group = ps::GroupNode::Make("v", ::parquet::Repetition::OPTIONAL, c.children);
    // The Arrow field is the same valid variant in each case, which leaves the Parquet node as the
    // only possible cause of the refusal.
    RecordResult<SchemaNode> got = retype_write_field(*field, group, "$.v");
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().display().find(c.text), std::string::npos) << got.error().display();
  }
}

// A file whose one column "v" is a group of the given annotation.
Footer variant_footer(std::shared_ptr<const ::parquet::LogicalType> logical,
                      std::shared_ptr<const arrow::KeyValueMetadata> kv = nullptr) {
  ps::NodeVector children = {
      ps::PrimitiveNode::Make("metadata", ::parquet::Repetition::REQUIRED, ::parquet::Type::BYTE_ARRAY),
      ps::PrimitiveNode::Make("value", ::parquet::Repetition::OPTIONAL, ::parquet::Type::BYTE_ARRAY)};
  // A null `logical` leaves the group unannotated. The plain `n` column gives tests a field that
  // must pass through untouched.
  ps::NodeVector top = {ps::GroupNode::Make("v", ::parquet::Repetition::OPTIONAL, children, std::move(logical)),
                        ps::PrimitiveNode::Make("n", ::parquet::Repetition::OPTIONAL, ::parquet::Type::INT64)};
  // `Make` returns a pointer to the base node, while the file writer takes a group node, hence the
  // cast.
  auto root = std::static_pointer_cast<ps::GroupNode>(ps::GroupNode::Make("schema", ::parquet::Repetition::REQUIRED, top));
  auto sink = *arrow::io::BufferOutputStream::Create();
  // No row group is ever appended, so the file carries a schema and key-value metadata but no
  // rows.
  auto writer = ::parquet::ParquetFileWriter::Open(sink, root, ::parquet::default_writer_properties(), kv);
  // Closing the writer puts the footer into the sink, so it has to come before the buffer is
  // finished.
  writer->Close();
  auto bytes = *sink->Finish();
  const auto size = static_cast<std::uint32_t>(bytes->size());
  const auto* data = reinterpret_cast<const char*>(bytes->data());
  std::uint32_t length = 0;
  // A Parquet file ends with a four-byte little-endian footer length and a four-byte magic, so the
  // length starts at `size - 8`. Reading from the highest byte down rebuilds it: bytes 2C 01 00 00
  // give 0, 0, 1 and then 256 + 44 = 300.
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(data[size - 8 + i]);
  // The footer lies directly before those eight bytes, so it starts `length` bytes earlier.
  return *decode_footer(data + size - 8 - length, length);
}

TEST(RetypeReadFieldTest, MarksVariantGroupsOfTheFirstVersionOnly) {
  for (const int version : {1, 2}) {
    Footer footer = variant_footer(::parquet::LogicalType::Variant(static_cast<std::int8_t>(version)));
    Result<ReaderMetadata> metadata = load_reader_metadata(footer);
    ASSERT_TRUE(metadata.ok()) << metadata.error().display();
    EXPECT_EQ(metadata->footer, footer);
    const auto& field = metadata->schema->field(0);
    // A field without metadata yields empty text, the same as one lacking the extension name, so
    // version 2 can be compared with "".
    const std::string name = field->metadata() ? field->metadata()->Get("ARROW:extension:name").ValueOr("") : "";
    EXPECT_EQ(name, version == 1 ? "arrow.parquet.variant" : "") << version;
    EXPECT_EQ(metadata->retyped, version == 1);
    // Untouched fields stay the reader's shared objects.
    EXPECT_EQ(metadata->schema->field(1), metadata->manifest->schema_fields[1].field);
  }
}

TEST(RetypeReadFieldTest, LeavesMarkedAndMismatchedFieldsAlone) {
  SchemaNode group = ps::GroupNode::Make(
      "v", ::parquet::Repetition::OPTIONAL,
      {ps::PrimitiveNode::Make("metadata", ::parquet::Repetition::REQUIRED, ::parquet::Type::BYTE_ARRAY),
       ps::PrimitiveNode::Make("value", ::parquet::Repetition::OPTIONAL, ::parquet::Type::BYTE_ARRAY)},
      ::parquet::LogicalType::Variant());
  // The node is annotated VARIANT, yet the field already names another extension; the existing
  // name wins and is not overwritten.
  auto marked = extension(arrow::field("v", variant_storage()), "other.kind");
  RetypedField same = retype_read_field(marked, *group);
  EXPECT_FALSE(same.changed);
  EXPECT_EQ(same.field, marked);
  // Nested: a struct over the group is rebuilt; a child count that differs
  // from the group's is left as derived.
  SchemaNode outer = ps::GroupNode::Make("s", ::parquet::Repetition::OPTIONAL, {group});
  auto nested = arrow::field("s", arrow::struct_({arrow::field("v", variant_storage())}));
  RetypedField changed = retype_read_field(nested, *outer);
  ASSERT_TRUE(changed.changed);
  EXPECT_EQ(changed.field->type()->field(0)->metadata()->Get("ARROW:extension:name").ValueOr(""),
            "arrow.parquet.variant");
  // Arrow's type comparison ignores field metadata by default, so the rebuilt struct still equals
  // the original although its child gained entries.
  EXPECT_TRUE(changed.field->type()->Equals(*nested->type()));
  auto wider = arrow::field("s", arrow::struct_({arrow::field("v", variant_storage()), arrow::field("x", arrow::int8())}));
  // The struct has two children and the group one, so they cannot be paired by position. Pointer
  // equality shows that nothing was rebuilt, not even the child that would match.
  EXPECT_EQ(retype_read_field(wider, *outer).field, wider);
}

TEST(ReaderMetadataTest, KeepsTheReadersSchemaWithoutVariants) {
  Footer footer = variant_footer(nullptr);
  Result<ReaderMetadata> metadata = load_reader_metadata(footer);
  ASSERT_TRUE(metadata.ok());
  EXPECT_FALSE(metadata->retyped);
  // With no annotation on the group, each field must be the very object held by the manifest.
  for (int i = 0; i < metadata->schema->num_fields(); ++i) {
    EXPECT_EQ(metadata->schema->field(i), metadata->manifest->schema_fields[static_cast<std::size_t>(i)].field);
  }
}

// A stored Arrow schema that cannot be decoded fails the load with a codec error; it does not fall
// back to a schema derived from the Parquet nodes alone.
TEST(ReaderMetadataTest, RefusesAStoredSchemaThatDoesNotDecode) {
  Result<ReaderMetadata> metadata =
      load_reader_metadata(variant_footer(nullptr, arrow::key_value_metadata({"ARROW:schema"}, {"bm90IGFuIElQQw=="})));
  ASSERT_FALSE(metadata.ok());
  EXPECT_EQ(metadata.error().kind(), ErrorKind::Codec);
}

}  // namespace
}  // namespace tessmar::parquet
