/*
 * Checks the column operations, the removal of field ids and the replay of recorded schema changes
 * against one small nested schema. root_of parses that schema from JSON, and the other helpers
 * turn schemas and statuses into plain text or name lists that can be compared. Successful
 * operations run in sequence on one root, while each refusal gets a fresh root and must leave its
 * encoded text unchanged. The replay tests go through SchemaUpdate, starting from metadata with a
 * chosen last column id.
 */
#include "iceberg/evolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "iceberg/field_ids.h"
#include "iceberg/schema_json.h"
#include "iceberg/schema_update.h"
#include "iceberg/table_metadata.h"
#include "json/document.h"
#include "json/encode.h"
#include "scalar/scalar.h"

namespace tessmar::iceberg::evolve {
namespace {

// Wraps a bare JSON array of fields into a struct document and parses it as the root named
// "table". If the schema does not parse, the expectation is recorded and an empty root is
// returned, so the calling test can carry on.
Field root_of(std::string_view fields) {
  auto document = json::decode_with_limits(R"({"type":"struct","fields":)" + std::string(fields) + "}",
                                           codec::DecodeLimits{});
  EXPECT_TRUE(document.ok());
  auto root = schema::schema_from_json("table", *document);
  EXPECT_TRUE(root.ok()) << (root.ok() ? "" : root.error().display());
  return root.ok() ? *root : Field("table", DataType(), false);
}

// id, a{b{c}, l list, x}, name: a struct below a struct, a list and siblings.
const std::string kFields =
    R"([{"id":1,"name":"id","required":true,"type":"long"},)"
    R"({"id":2,"name":"a","required":false,"type":{"type":"struct","fields":[)"
    R"({"id":3,"name":"b","required":false,"type":{"type":"struct","fields":[{"id":4,"name":"c","required":true,"type":"int"}]}},)"
    R"({"id":5,"name":"l","required":false,"type":{"type":"list","element-id":6,"element":"int","element-required":false}},)"
    R"({"id":7,"name":"x","required":false,"type":"int"}]}},)"
    R"({"id":8,"name":"name","required":false,"type":"string"}])";

// Two schemas are compared by this encoding in the refusal test, where a mismatch then shows as
// readable JSON.
std::string text_of(const Field& root) {
  std::string out;
  EXPECT_TRUE(json::encode_to_vec(*schema::schema_to_json(root), out).ok());
  return out;
}

// Strips the prefix the codec error puts before its reason, so that the expected texts hold the
// reason alone. The byte is 0 because the evolve errors are built with position 0. An accepted
// status gives its own word and so cannot match a refusal.
std::string failure(const Status& status) {
  if (status.ok()) return "accepted";
  const std::string display = status.error().display();
  const std::string prefix = "invalid iceberg data at byte 0: ";
  return display.starts_with(prefix) ? display.substr(prefix.size()) : display;
}

std::vector<std::string> names(const Field& field) {
  std::vector<std::string> out;
  for (const Field& child : field.dtype().children()) out.emplace_back(child.name());
  return out;
}

using Walk = std::vector<std::string_view>;

// The steps build on each other: later ones use the columns as earlier ones left them, such as
// "label", which exists only after the rename. Moving a block can break those below it.
TEST(IcebergEvolve, ColumnOperationsChangeOneColumnInPlace) {
  Field root = root_of(kFields);
  ASSERT_TRUE(add_column(root, {}, "", Field("score", DataType(DataTypeTag::Float64), true)).ok());
  EXPECT_EQ(names(root), (std::vector<std::string>{"id", "a", "name", "score"}));
  // The walk names the parents down to b, while the dotted path serves only for messages.
  ASSERT_TRUE(add_column(root, Walk{"a", "b"}, "a.b", Field("d", DataType(DataTypeTag::Int32), true)).ok());
  EXPECT_EQ(names(*root.dtype().child_field("a")->dtype().child_field("b")), (std::vector<std::string>{"c", "d"}));

  ASSERT_TRUE(drop_column(root, Walk{"a"}, "l", "a.l").ok());
  EXPECT_EQ(names(*root.dtype().child_field("a")), (std::vector<std::string>{"b", "x"}));
  // Dropping both children of b shows that a struct may end up empty and still stay in its parent.
  ASSERT_TRUE(drop_column(root, Walk{"a", "b"}, "c", "a.b.c").ok());
  ASSERT_TRUE(drop_column(root, Walk{"a", "b"}, "d", "a.b.d").ok());
  EXPECT_TRUE(names(*root.dtype().child_field("a")->dtype().child_field("b")).empty());

  ASSERT_TRUE(rename_column(root, {}, "name", "name", "label").ok());
  const Field* label = root.dtype().child_field("label");
  ASSERT_NE(label, nullptr);
  // Id 8 was given to "name" in kFields, so finding it here shows that the rename kept the id.
  EXPECT_EQ(*label->parquet_field_id(), 8);
  const Field before_same_name = root;
  ASSERT_TRUE(rename_column(root, {}, "label", "label", "label").ok());
  // A rename to the same name must pass the sibling check and change nothing.
  EXPECT_EQ(root, before_same_name);

  ASSERT_TRUE(update_doc(root, Walk{"a"}, "x", "a.x", "the x").ok());
  EXPECT_EQ(root.dtype().child_field("a")->dtype().child_field("x")->metadata().get_by_key("ICEBERG:doc"), "the x");

  // This column is optional in kFields, so making it nullable is a change without effect. The
  // required "id" below is the case where the flag really flips.
  const Field before_nullable = root;
  ASSERT_TRUE(make_nullable(root, {}, "label", "label").ok());
  EXPECT_EQ(root, before_nullable);
  ASSERT_TRUE(make_nullable(root, {}, "id", "id").ok());
  EXPECT_TRUE(root.dtype().child_field("id")->nullable());

  // Widening int to long must not lose what hangs on the field: its id 7 from kFields and the doc
  // set a few steps earlier.
  ASSERT_TRUE(update_type(root, Walk{"a"}, "x", "a.x", DataType(DataTypeTag::Int64)).ok());
  const Field* x = root.dtype().child_field("a")->dtype().child_field("x");
  EXPECT_EQ(x->dtype().tag(), DataTypeTag::Int64);
  EXPECT_EQ(*x->parquet_field_id(), 7);
  EXPECT_EQ(x->metadata().get_by_key("ICEBERG:doc"), "the x");
  // The root is rebuilt by every operation above, so its own name and nullability are checked at
  // the end.
  EXPECT_EQ(root.name(), "table");
  EXPECT_FALSE(root.nullable());
}

// Each case pairs a change with the exact text of its refusal. Among them are an empty segment in
// the walk, a walk through a list, and a rename where both the missing column and the taken name
// could be reported.
TEST(IcebergEvolve, RefusalsNameThePathAndLeaveTheSchema) {
  const Field list_type = *root_of(kFields).dtype().child_field("a")->dtype().child_field("l");
  // The two bytes of é are the 64th and 65th, so a cut at 64 bytes would split the character. The
  // expected text therefore keeps the 63 letters before it and then the ellipsis.
  const std::string long_name = std::string(63, 'n') + "\xC3\xA9" + "tail";  // é straddles byte 64
  const struct {
    std::function<Status(Field&)> change;
    std::string message;
  } cases[] = {
      {[](Field& r) { return add_column(r, {}, "", Field("id", DataType(DataTypeTag::Int32), true)); },
       R"(expected a column name not already under "", got "id")"},
      {[](Field& r) { return add_column(r, Walk{"a", "l"}, "a.l", Field("y", DataType(DataTypeTag::Int32), true)); },
       "expected a struct column \"l\" at \"a.l\", got " + list_type.dtype().display().substr(0, 64) + "\u2026"},
      {[](Field& r) { return drop_column(r, Walk{"a", ""}, "b", "a..b"); },
       R"(expected a column "" at "a..b", got ["b", "l", "x"])"},
      {[](Field& r) { return drop_column(r, {}, "zz", "zz"); },
       R"(expected a column "zz" at "zz", got ["id", "a", "name"])"},
      {[](Field& r) { return rename_column(r, {}, "zz", "zz", "name"); },
       R"(expected an unused name for "zz", got "name" which a sibling already carries)"},
      {[](Field& r) { return update_doc(r, Walk{"q"}, "c", "q.c", "doc"); },
       R"(expected a column "q" at "q.c", got ["id", "a", "name"])"},
      {[](Field& r) { return update_type(r, {}, "id", "id", DataType(DataTypeTag::Int32)); },
       R"(expected an Iceberg-legal promotion, got int64 to int32 at "id")"},
      {[&long_name](Field& r) { return make_nullable(r, {}, long_name, long_name); },
       "expected a column \"" + std::string(63, 'n') + "\u2026\" at \"" + std::string(63, 'n') +
           "\u2026\", got [\"id\", \"a\", \"name\"]"},
  };
  for (const auto& c : cases) {
    // A new root per case keeps the cases independent, and its text is taken before the change so
    // the last check can prove that nothing moved.
    Field root = root_of(kFields);
    const std::string before = text_of(root);
    EXPECT_EQ(failure(c.change(root)), c.message);
    EXPECT_EQ(text_of(root), before) << c.message;
  }
}

// Looks only for the presence of the key, at any depth, so an entry whose text is no number would
// count as well.
bool carries_an_id(const Field& field) {
  if (field.metadata().get_by_key("PARQUET:field_id")) return true;
  for (std::size_t i = 0; i < field.dtype().child_count(); ++i) {
    if (carries_an_id(field.dtype().child_at(i))) return true;
  }
  return false;
}

// Column a holds ids on itself, on structs two levels down and on a list element, so the removal
// has to pass through both kinds of nesting. The first assertion makes sure there was something to
// remove.
TEST(IcebergEvolve, RemoveFieldIdsClearsEveryNestedId) {
  const Field root = root_of(kFields);
  ASSERT_TRUE(carries_an_id(*root.dtype().child_field("a")));
  auto cleared = remove_field_ids(*root.dtype().child_field("a"));
  ASSERT_TRUE(cleared.ok()) << cleared.error().display();
  EXPECT_FALSE(carries_an_id(*cleared));
  EXPECT_EQ(cleared->name(), "a");
  EXPECT_EQ(names(*cleared), (std::vector<std::string>{"b", "l", "x"}));
}

// The schema is stamped with id 0 to agree with current_schema_id. The last column id is set apart
// from the ids in the schema, whose highest is 8, so that a test can pick its own starting point.
TableMetadata metadata_with_last_column_id(std::int32_t last) {
  TableMetadata md;
  md.last_column_id = last;
  md.current_schema_id = 0;
  Field root = root_of(kFields);
  EXPECT_TRUE(schema::set_schema_id(root, 0).ok());
  md.schemas.push_back(root);
  return md;
}

// With 8 as the last id, numbering starts at 9. The added struct s takes 9, its children p and q
// take 10 and 11 in place of their old 1 and 2, and t, added next, takes 12.
TEST(IcebergSchemaUpdate, PlaysChangesBackInOrderFromTheNextColumnId) {
  auto update = SchemaUpdate::start(metadata_with_last_column_id(8));
  ASSERT_TRUE(update.ok());
  EXPECT_EQ(update->next_column_id(), 9);
  // A column carrying stale ids is numbered afresh, depth first.
  Field nested = root_of(R"([{"id":1,"name":"p","required":false,"type":"int"},{"id":2,"name":"q","required":false,"type":"int"}])");
  update->add_column("a.b", Field("s", nested.dtype(), true));
  update->add_column("", Field("t", DataType(DataTypeTag::Int32), true));
  update->update_type("a.x", DataType(DataTypeTag::Int64));
  // This works only because changes are replayed in the order recorded: s must have been added
  // before it can be renamed.
  update->rename_column("a.b.s", "s2");
  auto evolved = update->apply_changes();
  ASSERT_TRUE(evolved.ok()) << evolved.error().display();
  const Field* s2 = evolved->dtype().child_field("a")->dtype().child_field("b")->dtype().child_field("s2");
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(*s2->parquet_field_id(), 9);
  EXPECT_EQ(*s2->dtype().child_at(0).parquet_field_id(), 10);
  EXPECT_EQ(*s2->dtype().child_at(1).parquet_field_id(), 11);
  EXPECT_EQ(*evolved->dtype().child_field("t")->parquet_field_id(), 12);
  EXPECT_EQ(update->schema(), metadata_with_last_column_id(8).schemas[0]);  // the working copy stays

  // The first change is valid, the second has an empty path and the third names an unknown column.
  // The expected message is that of the second, so replay stops at the first failure.
  auto stops = SchemaUpdate::start(metadata_with_last_column_id(8));
  stops->make_nullable("id");
  stops->drop_column("");
  stops->drop_column("zz");
  EXPECT_EQ(failure(Status(stops->apply_changes().error())), R"(expected a dotted column path, got "")");

  // With the highest 32-bit value as last id there is no next one, so the refusal comes from
  // start, before a change is recorded.
  EXPECT_EQ(failure(Status(SchemaUpdate::start(metadata_with_last_column_id(INT32_MAX)).error())),
            "expected a last-column-id below 2147483647, got 2147483647");
}

}  // namespace
}  // namespace tessmar::iceberg::evolve
