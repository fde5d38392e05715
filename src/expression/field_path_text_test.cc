#include <gtest/gtest.h>

#include "datatype/datatype.h"
#include "datatype/hash_sink.h"
#include "expression/field_path.h"
#include "field/field.h"
#include "parser/datatype_text.h"
#include "xxhash/xxhash.h"

namespace tessmar {
namespace {

DataType type_of(std::string_view text) {
  auto t = parser::parse_datatype(text);
  EXPECT_TRUE(t.ok()) << t.error().display();
  return *t;
}

Field field(std::string_view name, std::string_view type) { return Field(SmallString(name), type_of(type), true); }

std::vector<std::string> names(const FieldPath& path) {
  std::vector<std::string> out;
  for (const auto& s : path.segments) out.push_back(s.name.str());
  return out;
}

TEST(FieldPathText, ParsesNamesDotsAndQuotedNames) {
  struct Case {
    std::string_view text;
    std::vector<std::string> steps;
    std::optional<std::string> alias;
  };
  const Case cases[] = {
      {"a", {"a"}, {}},
      {"a.b.c", {"a", "b", "c"}, {}},
      {" a . b ", {"a", "b"}, {}},
      {R"("a.b")", {"a.b"}, {}},
      {R"("say ""hi""".x)", {"say \"hi\"", "x"}, {}},
      {"a.select", {"a", "select"}, {}},
      {".a", {"a"}, {}},
      {"0.1", {"0.1"}, {}},
      {"a.0.x", {"a", "0", "x"}, {}},
      {"2e5.x", {"2e5", "x"}, {}},
      {"a AS b", {"a"}, "b"},
      {R"(a as "x y")", {"a"}, "x y"},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    auto path = FieldPath::parse(c.text);
    ASSERT_TRUE(path.ok()) << c.text << ": " << path.error().display();
    EXPECT_EQ(names(*path), c.steps) << c.text;
    EXPECT_EQ(path->alias, c.alias) << c.text;
  }
}

TEST(FieldPathText, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"select", "expected a name, got the reserved word \"select\""},
      {"a.", "expected a segment name, got the end of input"},
      {"a..b", "expected a segment name, got '.'"},
      {"a b", "expected \".\", \"[\" or the end of the path, got \"b\""},
      {"a[x > 1]", "expected a position, a quoted key or a slice in brackets"},
      {"a[]", "expected a position, a quoted key or a slice in brackets"},
      {"a[1", "expected a position, a quoted key or a slice in brackets"},
      {"a['k'", "expected a position, a quoted key or a slice in brackets"},
      {"a['k", "expected a closing \"'\" of a quoted key"},
      {"a[9223372036854775808]", "expected a position within 64 bits, got \"9223372036854775808\""},
      {"a[0]b", "expected \".\", \"[\" or the end of the path, got \"b\""},
      {R"("open)", "expected a closing '\"' of a quoted name"},
      {"a as", "expected a name, got the end of input"},
      {"a as where", "expected a name, got the reserved word \"where\""},
      {"1x", "expected a name, got \"1x\""},
  };
  for (const auto& [text, reason] : cases) {
    auto path = FieldPath::parse(text);
    ASSERT_FALSE(path.ok()) << text;
    EXPECT_NE(path.error().display().find(reason), std::string::npos) << text << ": " << path.error().display();
    EXPECT_NE(path.error().display().find("field path"), std::string::npos) << path.error().display();
  }
}

TEST(FieldPathText, BracketStepsPrintAsTheyParse) {
  using Kind = FieldSegment::Kind;
  struct Case {
    std::string_view text;
    std::vector<Kind> kinds;
    std::string_view printed;
  };
  const Case cases[] = {
      {"a[0]", {Kind::Field, Kind::Index}, "a[0]"},
      {"[ -1 ].b", {Kind::Index, Kind::Field}, "[-1].b"},
      {"a['it''s']", {Kind::Field, Kind::Key}, "a['it''s']"},
      {"a[1:4][:2][3:][:]", {Kind::Field, Kind::Range, Kind::Range, Kind::Range, Kind::Range}, "a[1:4][:2][3:][:]"},
      {R"("select"."x""y" as "from")", {Kind::Field, Kind::Field}, R"("select"."x""y" as "from")"},
      {"a.select", {Kind::Field, Kind::Field}, R"(a."select")"},
      {"a[-9223372036854775808]", {Kind::Field, Kind::Index}, "a[-9223372036854775808]"},
      {"s[2] as x", {Kind::Field, Kind::Index}, "s[2] as x"},
  };
  for (const auto& c : cases) {
    auto path = FieldPath::parse(c.text);
    ASSERT_TRUE(path.ok()) << c.text << ": " << path.error().display();
    std::vector<Kind> kinds;
    for (const auto& s : path->segments) kinds.push_back(s.kind);
    EXPECT_EQ(kinds, c.kinds) << c.text;
    EXPECT_EQ(path->text(), c.printed) << c.text;
    auto again = FieldPath::parse(path->text());
    ASSERT_TRUE(again.ok()) << path->text();
    EXPECT_EQ(*again, *path) << c.text;
    EXPECT_EQ(again->stable_hash(), path->stable_hash()) << c.text;
  }
  FieldPath odd;
  odd.segments = {FieldSegment::field(""), FieldSegment::field("q\"q"), FieldSegment::key(Scalar::i64(1))};
  EXPECT_EQ(odd.to_text(), R"(""."q""q"[''])");
}

TEST(FieldPathText, OrderAndHashBytes) {
  auto path = [](std::string_view text) {
    auto p = FieldPath::parse(text);
    EXPECT_TRUE(p.ok()) << text;
    return *p;
  };
  // Each path sorts before the next: kind first, then value, fewer steps, then alias.
  const std::string_view ascending[] = {"", "a", "a as b", "a as bb", "a.b", "a[-1]", "a[0]", "a['a']",
                                        "a[:1]", "a[0:]", "a[0:1]", "b", "[0]", "[0].a"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_TRUE(FieldPath::compare(path(ascending[i]), path(ascending[i + 1])) < 0)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_NE(path(ascending[i]).stable_hash(), path(ascending[i + 1]).stable_hash()) << ascending[i];
  }
  ByteCollector bytes;
  path("a[2] as x").hash(bytes);
  const std::string expected = std::string("\x02\0\0\0\0\0\0\0", 8) + std::string(8, '\0') + "a\xFF" +
                               std::string("\x01\0\0\0\0\0\0\0", 8) + std::string("\x02\0\0\0\0\0\0\0", 8) +
                               std::string("\x01\0\0\0\0\0\0\0", 8) + "x\xFF";
  EXPECT_EQ(bytes.bytes(), expected);
  EXPECT_EQ(path("a[2] as x").stable_hash(), xxhash::xxh3_64(expected));

  // A key feeds its data type's bytes, then its value's.
  ByteCollector key_bytes;
  path("['k']").hash(key_bytes);
  ByteCollector parts;
  parts.write_u64(1);
  parts.write_u64(2);
  type_of("utf8").hash(parts);
  Scalar::utf8("k").hash(parts);
  parts.write_u64(0);
  EXPECT_EQ(key_bytes.bytes(), parts.bytes());
}

TEST(FieldPathText, BareNames) {
  EXPECT_TRUE(FieldPath::is_bare_name("_a1"));
  EXPECT_FALSE(FieldPath::is_bare_name(""));
  EXPECT_FALSE(FieldPath::is_bare_name("1a"));
  EXPECT_FALSE(FieldPath::is_bare_name("a-b"));
  EXPECT_FALSE(FieldPath::is_bare_name("SeLeCt"));
  EXPECT_TRUE(FieldPath::is_bare_name("selected"));
}

TEST(FieldPathText, LookupWalksStructsAndPassesThroughSeries) {
  const DataType t = type_of(
      R"(struct(a: struct(b: int8), s: serie(serie(struct(p: int16))), field("a.b", int32), field("select", int64)))");
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"a", "a"},
      {"a.b", "b"},
      {R"("a.b")", "a.b"},
      {R"("select")", "select"},
      {"select", std::nullopt},
      {"s.p", "p"},
      {"p", std::nullopt},
      {"a as x", std::nullopt},
      {"a.c", std::nullopt},
      {"a[0]", std::nullopt},
      {"s[0][0].p", "p"},
      {"s['p']", "p"},
      {"['a'].b", "b"},
      {"s[0:1]", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, found] : cases) {
    const Field* child = FieldPath::parse_lookup(t, text);
    if (!found) {
      EXPECT_EQ(child, nullptr) << text;
      continue;
    }
    ASSERT_NE(child, nullptr) << text;
    EXPECT_EQ(child->name(), *found) << text;
  }
}

TEST(FieldPathText, AddressesReplaceAppendAndRefuseAliases) {
  DataType t = type_of("struct(a: struct(b: int8), c: int32)");
  ASSERT_TRUE(FieldPath::parse_address(t, "a.z", field("ignored", "utf8")).ok());
  EXPECT_EQ(t.child_at(0).dtype().child_at(1).name(), "z");
  ASSERT_TRUE(FieldPath::parse_address(t, "c", field("ignored", "int64")).ok());
  EXPECT_EQ(t.child_at(1).name(), "c");
  EXPECT_EQ(t.child_at(1).dtype().tag(), DataTypeTag::Int64);

  const DataType before = t;
  auto refused = FieldPath::parse_address(t, "a as x", field("x", "int8"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "invalid record value at $.a as x: expected a schema address without `as`; a borrowed child cannot "
            "be renamed");
  EXPECT_FALSE(FieldPath::parse_address(t, "missing.x", field("x", "int8")).ok());
  EXPECT_EQ(t.display(), before.display());

  auto removed = FieldPath::parse_edit_address(t, "a.b");
  ASSERT_TRUE(removed.ok()) << removed.error().display();
  EXPECT_EQ(removed->name(), "b");
  EXPECT_EQ(t.child_at(0).dtype().child_count(), 1u);
  EXPECT_FALSE(FieldPath::parse_edit_address(t, "a as y").ok());
  EXPECT_FALSE(FieldPath::parse_edit_address(t, "nothing").ok());
}

TEST(ChildViews, LeavesFollowStructsAndCarryAncestorNullability) {
  const DataType t = type_of(
      R"(struct(field("a", int64, nullable=false), field("b", struct(field("x", int8, nullable=false), y: int8)), )"
      R"(c: serie(int32), e: struct()))");
  const auto leaves = t.leaf_fields();
  ASSERT_EQ(leaves.size(), 4u);
  const std::pair<std::string_view, bool> expected[] = {{"a", false}, {"b.x", true}, {"b.y", true}, {"c", true}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(leaves[i].name(), expected[i].first);
    EXPECT_EQ(leaves[i].nullable(), expected[i].second) << expected[i].first;
  }
  EXPECT_EQ(leaves[3].dtype().tag(), DataTypeTag::Serie);
  EXPECT_TRUE(type_of("int64").leaf_fields().empty());
  const auto item_leaves = type_of("serie(struct(p: int8, q: int8))").leaf_fields();
  ASSERT_EQ(item_leaves.size(), 2u);
  EXPECT_EQ(item_leaves[0].name(), "item.p");
}

TEST(ChildViews, ExplodedChildrenTakeWhatEachCollectionHolds) {
  const DataType t = type_of(
      R"(struct(field("s", serie(int32), nullable=false), d: dictionary(int8, utf8), m: map(utf8, int8), )"
      R"(r: run_end_encoded(int32, float64), b: struct(x: int8), i: int16))");
  const auto exploded = t.exploded_fields();
  ASSERT_EQ(exploded.size(), 6u);
  const DataTypeTag tags[] = {DataTypeTag::Int32,   DataTypeTag::Utf8String, DataTypeTag::Struct,
                              DataTypeTag::Float64, DataTypeTag::Struct,     DataTypeTag::Int16};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(exploded[i].name(), t.child_at(i).name());
    EXPECT_EQ(exploded[i].dtype().tag(), tags[i]) << i;
  }
  // The item is nullable, so the exploded serie child is too.
  EXPECT_TRUE(exploded[0].nullable());
  EXPECT_TRUE(type_of("dictionary(int8, utf8)").exploded_fields().empty());
}

}  // namespace
}  // namespace tessmar
