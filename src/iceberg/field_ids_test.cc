/*
 * Checks the numbering, lookup and property functions over field trees parsed from text. Small
 * helpers build the trees with identifiers in the metadata, and one flattens a tree into its
 * identifiers in walk order, so a whole numbering can be compared as one list. The later tests
 * store root entries, through the setters or as raw text, and read them back, covering both the
 * accepted spellings and the exact error messages.
 */
#include "iceberg/field_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "field/field.h"
#include "parser/field_text.h"

namespace tessmar::iceberg {
namespace {

// A text that does not parse is recorded as a test failure, and a Null-typed field named
// "unparsed" is returned, so the caller still gets a value to go on with.
Field parsed(const std::string& text) {
  auto f = parser::parse_field(text);
  if (!f.ok()) ADD_FAILURE() << f.error().display();
  return f.ok() ? *f : Field("unparsed", DataType(DataTypeTag::Null), true);
}

std::string with_id(const std::string& name, const std::string& type, const std::string& id) {
  return std::string("field(\"") + name + "\"," + type + ",nullable=true,metadata={\"PARQUET:field_id\":\"" + id +
         "\"})";
}

// The identifiers of the tree in walk order, "-" for none.
std::vector<std::string> ids(const Field& f) {
  // An identifier that does not read shows as "-", the same as a missing one, because both
  // conditions are tested together.
  std::vector<std::string> out;
  auto id = f.parquet_field_id();
  out.push_back(id.ok() && *id ? std::to_string(**id) : "-");
  for (std::size_t i = 0; i < f.dtype().child_count(); ++i) {
    for (auto& s : ids(f.dtype().child_at(i))) out.push_back(s);
  }
  return out;
}

// The walk order is root, a, b, x, y, and only a starts with an identifier, so three fields are
// left to number.
Field sample(const char* a_id = "5") {
  return parsed("field(\"root\",struct(" + with_id("a", "int64", a_id) +
                ",field(\"b\",struct(x int64, y utf8),nullable=true,metadata={})),nullable=false,metadata={})");
}

TEST(FieldIds, AssignNumbersUnnumberedChildrenDepthFirst) {
  struct Case {
    std::int32_t start;
    const char* a_id;
    std::int32_t answer;
    std::vector<std::string> walk;
  };
  // Starting from 1 with a at 5, the fields b, x and y take 1, 2 and 3 and the counter ends at 4.
  // With a at 2, b takes 1, the counter passes over 2, x and y take 3 and 4, and the answer is 5.
  const Case cases[] = {
      {1, "5", 4, {"-", "5", "1", "2", "3"}},
      {6, "5", 9, {"-", "5", "6", "7", "8"}},
      // An identifier already in the tree is never handed out again.
      {1, "2", 5, {"-", "2", "1", "3", "4"}},
  };
  for (const Case& c : cases) {
    Field root = sample(c.a_id);
    auto answer = schema::assign_field_ids(root, c.start);
    ASSERT_TRUE(answer.ok()) << answer.error().display();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(ids(root), c.walk);
    // Everything is numbered now: a second call hands nothing out.
    EXPECT_EQ(*schema::assign_field_ids(root, c.start), c.start);
  }
}

TEST(FieldIds, AssignStopsBeforeTheLimitAndLeavesTheRoot) {
  Field root = parsed("field(\"root\",struct(c int64),nullable=false,metadata={})");
  // The copy taken before the call lets the last check compare the whole tree, so a partial
  // numbering left behind by the failure would show.
  const Field before = root;
  auto answer = schema::assign_field_ids(root, 2147483647);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().display(),
            "invalid record value at $.c: expected a field identifier below 2147483647, got an overflow");
  EXPECT_EQ(root, before);
}

TEST(FieldIds, MaximumAndSearchCoverTheWholeTree) {
  const Field root = parsed("field(\"root\",struct(" + with_id("s", "serie(struct(" + with_id("deep", "int8", "9") + "))", "3") +
                            "),nullable=false,metadata={\"PARQUET:field_id\":\"11\"})");
  // The root's own 11 beats the 9 nested inside the serie, so the answer proves that the root
  // takes part in the maximum.
  EXPECT_EQ(*metadata::max_field_id(root), 11);
  EXPECT_EQ(*metadata::max_field_id(parsed("field(\"x\",int64,nullable=true,metadata={})")), std::nullopt);
  ASSERT_NE(schema::field_by_id(root, 9), nullptr);
  EXPECT_EQ(schema::field_by_id(root, 9)->name(), "deep");
  // Comparing addresses shows that the search answers the caller's own field and not a copy.
  EXPECT_EQ(schema::field_by_id(root, 11), &root);
  EXPECT_EQ(schema::field_by_id(root, 4), nullptr);
}

Field root_with(const std::string& key, const std::string& value) {
  Field root = parsed("field(\"root\",struct(c int64),nullable=false,metadata={})");
  EXPECT_TRUE(root.set_metadata_value(key, value).ok());
  return root;
}

TEST(FieldIds, RootEntriesReadBackWhatTheSettersWrite) {
  Field root = parsed("field(\"root\",struct(c int64),nullable=false,metadata={})");
  EXPECT_EQ(*schema::schema_id_property(root), std::nullopt);
  EXPECT_TRUE(schema::identifier_field_ids(root)->empty());
  ASSERT_TRUE(schema::set_schema_id(root, -12).ok());
  // A negative id and the largest 32-bit value must survive the trip, and the order must stay as
  // given, not sorted.
  const std::int32_t ids[] = {3, -1, 2147483647};
  ASSERT_TRUE(schema::set_identifier_field_ids(root, ids).ok());
  EXPECT_EQ(root.metadata().get_by_key("ICEBERG:schema-id"), "-12");
  EXPECT_EQ(root.metadata().get_by_key("ICEBERG:identifier-field-ids"), "3,-1,2147483647");
  EXPECT_EQ(*schema::schema_id_property(root), -12);
  EXPECT_EQ(*schema::identifier_field_ids(root), (std::vector<std::int32_t>{3, -1, 2147483647}));
}

TEST(FieldIds, RootEntryTexts) {
  EXPECT_EQ(*schema::schema_id_property(root_with("ICEBERG:schema-id", "+7")), 7);
  EXPECT_EQ(*schema::identifier_field_ids(root_with("ICEBERG:identifier-field-ids", "1, 2 ,\t3")),
            (std::vector<std::int32_t>{1, 2, 3}));
  const std::string ids_reason = "expected a comma-separated list of signed 32-bit decimal integers, got ";
  // One bad piece refuses the whole list, and the message quotes the full text rather than the
  // piece: "1,2147483648" fails on its second id, one past the 32-bit range.
  const std::pair<const char*, const char*> refused_ids[] = {{"1,,2", "\"1,,2\""}, {"1,", "\"1,\""}, {"", "\"\""},
                                                             {"1,2147483648", "\"1,2147483648\""}, {"1,a", "\"1,a\""}};
  for (const auto& [text, quoted] : refused_ids) {
    auto read = schema::identifier_field_ids(root_with("ICEBERG:identifier-field-ids", text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().display(),
              std::string("invalid metadata value for \"ICEBERG:identifier-field-ids\": ") + ids_reason + quoted);
  }
  // Unlike the pieces of the id list, this entry is not trimmed, so a space on either side is
  // refused.
  for (const char* text : {" 7", "7 ", "-", "2147483648", "0x7"}) {
    auto read = schema::schema_id_property(root_with("ICEBERG:schema-id", text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error().display(), "invalid metadata value for \"ICEBERG:schema-id\": expected a signed 32-bit "
                                      "decimal integer, got " + quoted_form(text));
  }
  // A long text is echoed cut at 64 bytes.
  auto long_read = schema::schema_id_property(root_with("ICEBERG:schema-id", std::string(80, 'x')));
  // The 80 bytes come back as 64, followed by an ellipsis and the closing quote.
  EXPECT_NE(long_read.error().display().find(std::string(64, 'x') + "\u2026\""), std::string::npos);
}

}  // namespace
}  // namespace tessmar::iceberg
