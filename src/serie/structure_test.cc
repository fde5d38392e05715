/*
 * Tests the record column from import through reading, slicing, splicing and editing, mostly by
 * comparing its exported Arrow array with one parsed from JSON. Many tests take a copy or an
 * export first and compare it again after the edit, which shows that shared rows are not written
 * through. Two tests fail one allocation after another to show that a splice either happens
 * completely or leaves the old rows. Others build layouts by hand for states that an import would
 * not easily give, such as no children, a huge claimed child or misaligned children.
 */
#include "serie/structure.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "arrow/testing_json.h"
#include "arrow/testing_pool.h"
#include "datatype/datatype.h"
#include "field/field.h"
#include "error/internal_fault.h"
#include "expression/field_path.h"
#include "serie/bytes.h"
#include "serie/arrow_bridge.h"

namespace tessmar {
namespace {
namespace structure_test {

std::shared_ptr<arrow::Array> json(const std::shared_ptr<arrow::DataType>& type, const std::string& text) {
  return ArrayFromJson(type, text);
}

// Uses EXPECT because the fatal ASSERT macros need a function that returns void. A failed import
// is therefore recorded, but the helper still goes on to dereference the result.
Serie import(const std::shared_ptr<arrow::Field>& arrow_field, const std::shared_ptr<arrow::Array>& array) {
  Result<Field> field = Field::from_arrow_field(arrow_field, 0);
  EXPECT_TRUE(field.ok());
  RecordResult<Serie> serie = serie::arrow::serie_from_array(std::make_shared<const Field>(*field), array);
  EXPECT_TRUE(serie.ok()) << (serie.ok() ? "" : serie.error().display());
  return *serie;
}

// A row as a record column answers it: its values in field order.
Scalar record(std::int64_t a, Scalar b) { return Scalar::serie({a < 0 ? Scalar() : Scalar::i64(a), std::move(b)}); }

const auto kType = arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::boolean())});

TEST(StructSerie, ImportsAWindowAndReadsRowsAsRecords) {
  // The parent offset of a sliced struct array reaches its children.
  auto whole = json(kType, R"([{"a":9,"b":true}, {"a":1,"b":true}, null, {"a":null,"b":false}, {"a":4,"b":null}])");
  // Drops the row with a = 9, so row 0 of the column is the one with a = 1. If the offset did not
  // reach the children, the 9 would show up in the first read below.
  auto array = whole->Slice(1);
  Serie s = import(arrow::field("rec", kType), array);
  ASSERT_EQ(s.tag(), SerieTag::Struct);
  EXPECT_EQ(s.len(), 4u);
  EXPECT_EQ(s.null_count(), 1u);
  EXPECT_TRUE(*s.get(0) == record(1, Scalar::boolean(true)));
  EXPECT_TRUE(s.get(1)->is_null());
  EXPECT_TRUE(*s.is_null(1));
  EXPECT_FALSE(*s.is_null(2));
  // The negative argument stands for a null a. This row is present with a null cell, unlike row 1,
  // which is null as a whole.
  EXPECT_TRUE(*s.get(2) == record(-1, Scalar::boolean(false)));
  // The window has 4 rows, so index 4 is the first one out of range.
  EXPECT_FALSE(s.get(4).ok());
  EXPECT_FALSE(s.is_null(4).ok());

  auto back = s.to_array();
  ASSERT_TRUE(back->ValidateFull().ok());
  EXPECT_TRUE(back->Equals(*array)) << back->ToString();
}

TEST(StructSerie, SliceCutsEveryChildAndTheValidity) {
  auto array = json(kType, R"([{"a":1,"b":true}, null, {"a":null,"b":false}, {"a":4,"b":null}, {"a":5,"b":true}])");
  Serie s = import(arrow::field("rec", kType), array);
  struct Case {
    std::uint64_t offset, count;
  };
  // An inner window, the whole column, an empty window at the very end, where the offset equals
  // the row count and is still accepted, and a tail.
  for (Case c : {Case{1, 3}, Case{0, 5}, Case{5, 0}, Case{3, 2}}) {
    SCOPED_TRACE(c.offset);
    Result<Serie> cut = s.slice(c.offset, c.count);
    ASSERT_TRUE(cut.ok());
    EXPECT_EQ(cut->len(), c.count);
    for (const Serie& child : cut->record<StructSerie>().children) EXPECT_EQ(child.len(), c.count);
    for (std::uint64_t i = 0; i < c.count; ++i) EXPECT_TRUE(*cut->get(i) == *s.get(c.offset + i));
    auto back = cut->to_array();
    ASSERT_TRUE(back->ValidateFull().ok());
    EXPECT_TRUE(back->Equals(*array->Slice(static_cast<std::int64_t>(c.offset), static_cast<std::int64_t>(c.count))));
  }
  // The null is row 1. The window of rows 1 to 3 contains it and the window of rows 2 to 4 does
  // not, so the null count has to be worked out again for each cut.
  EXPECT_EQ(s.slice(1, 3)->null_count(), 1u);
  EXPECT_EQ(s.slice(2, 3)->null_count(), 0u);
  EXPECT_FALSE(s.slice(4, 2).ok());
  // In 64 bits, 2 plus the maximum wraps round to 1, which is below 5. A bounds check that simply
  // added offset and count would accept this window.
  EXPECT_FALSE(s.slice(2, std::numeric_limits<std::uint64_t>::max()).ok());
}

TEST(StructSerie, NoChildKeepsItsRowCount) {
  auto field = std::make_shared<const Field>(SmallString("empty"), *DataType::new_struct({}), true);
  // Wrapped by hand with no columns: the 5 rows exist only in len, and slicing and export have to
  // carry the count from there.
  Serie s = Serie::wrap(SerieTag::Struct, StructSerie{{}, field, std::nullopt, 5});
  Result<Serie> cut = s.slice(1, 2);
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->len(), 2u);
  EXPECT_TRUE(cut->record<StructSerie>().children.empty());
  auto back = cut->to_array();
  ASSERT_TRUE(back->ValidateFull().ok());
  EXPECT_EQ(back->length(), 2);
}

}  // namespace structure_test
}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {
namespace structure_test {

TEST(StructSerie, SplicesWriteEveryChildAndTheValidity) {
  auto array = json(kType, R"([{"a":1,"b":true}, null, {"a":3,"b":false}])");
  Serie s = import(arrow::field("rec", kType), array);
  Serie copy = s;
  // The rows go from [1, null, 3] by their a values to [1, 7, null, 3], then to [1, 7, null, 3,
  // null]. The last splice replaces row 0 with a present row whose a is null, so two null rows
  // remain, not three.
  ASSERT_TRUE(s.insert(1, record(7, Scalar::boolean(false))).ok());
  ASSERT_TRUE(s.insert(4, Scalar()).ok());
  ASSERT_TRUE(s.splice(0, 1, {record(-1, Scalar::boolean(true))}).ok());
  auto want = json(kType, R"([{"a":null,"b":true}, {"a":7,"b":false}, null, {"a":3,"b":false}, null])");
  auto got = s.to_array();
  ASSERT_TRUE(got->ValidateFull().ok());
  EXPECT_TRUE(got->Equals(*want)) << got->ToString();
  EXPECT_EQ(s.len(), 5u);
  EXPECT_EQ(s.null_count(), 2u);
  // The copy and the imported array keep their rows.
  EXPECT_TRUE(copy.to_array()->Equals(*array));
  EXPECT_EQ(array->length(), 3);
  ASSERT_TRUE(s.remove(2).ok());
  // Removing row 2 moved the trailing null from index 4 to index 3.
  ASSERT_TRUE(s.remove(3).ok());
  EXPECT_EQ(s.null_count(), 0u);
  EXPECT_TRUE(s.to_array()->Equals(*json(kType, R"([{"a":null,"b":true}, {"a":7,"b":false}, {"a":3,"b":false}])")));
}

}  // namespace structure_test
}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {
namespace structure_test {

TEST(StructSerie, FailedAllocationLeavesTheRows) {
  struct Case {
    std::uint64_t start, end;
  };
  // Replaces one row, replaces all three, and appends at the end without removing a row.
  for (Case c : {Case{1, 2}, Case{0, 3}, Case{3, 3}}) {
    // A freshly imported column still shares its buffers with the array it came from, while an
    // owned one may write in place. The old rows have to survive in both, and in-place writing is
    // the case where a half-finished splice would do damage.
    for (bool owned : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << (owned ? " owned" : ""));
      bool passed = false;
      // Each round builds a new column and fails the k-th allocation, with k rising until the
      // splice gets through. Each allocation before that point is thereby failed once; the bound
      // of 64 only stops an endless loop.
      for (std::int64_t k = 1; !passed && k < 64; ++k) {
        // Declared first: the pool outlives the columns it allocates for.
        TestingPool pool;
        Serie s = import(arrow::field("rec", kType), json(kType, R"([{"a":1,"b":true}, null, {"a":3,"b":false}])"));
        // An owned column has written once already, so its buffers are its own.
        if (owned) {
          ASSERT_TRUE(s.splice(0, 1, {record(1, Scalar::boolean(true))}).ok());
        }
        // Exported before the failing pool takes over, so that making the reference does not use
        // up any of the counted allocations.
        const auto before = s.to_array();
        pool.fail_at = k;
        ScopedMemoryPool scope(&pool);
        try {
          ASSERT_TRUE(s.splice(c.start, c.end, {Scalar(), record(5, Scalar::boolean(false))}).ok());
          passed = true;
        } catch (const std::bad_alloc&) {
          EXPECT_TRUE(s.to_array()->Equals(*before)) << "k " << k;
        }
      }
      // Without this, a splice that never succeeded within the bound would pass unnoticed, since
      // each failed round looks correct by itself.
      EXPECT_TRUE(passed);
    }
  }
}

}  // namespace structure_test
}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {
namespace structure_test {

// Copies the segments into a vector of its own, because the parsed path ends with this function
// and a span over it would dangle.
std::vector<FieldSegment> path(const char* text) {
  const FieldPath parsed = FieldPath::parse(text).value();
  return std::vector<FieldSegment>(parsed.segments.begin(), parsed.segments.end());
}

std::string failure(const Status& s) { return s.ok() ? "ok" : s.error().display(); }

const auto kNested = arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8()),
                                     arrow::field("inner", arrow::struct_({arrow::field("x", arrow::int64())}))});

// Built from names instead of positions, so the splice has to find each child's value by lookup.
// The inner member is an explicit null in a present row.
Scalar abx(std::int64_t a, const char* b) {
  std::vector<std::pair<SmallString, Scalar>> members;
  members.emplace_back(SmallString("a"), Scalar::i64(a));
  members.emplace_back(SmallString("b"), Scalar::utf8(b));
  members.emplace_back(SmallString("inner"), Scalar());
  return *Scalar::struct_from_pairs(std::move(members));
}

TEST(StructSerieEdit, SpliceWritesEveryChildItsValues) {
  Serie s = import(arrow::field("s", kNested), json(kNested, "[]"));
  // The column starts empty, so start and end are both 0. The null row in the middle still writes
  // a null into each child, which keeps them at 3 rows like the record.
  ASSERT_TRUE(s.splice(0, 0, {abx(1, "x"), Scalar(), abx(2, "y")}).ok());
  const StructSerie& layout = s.record<StructSerie>();
  EXPECT_TRUE(layout.children[0].to_array()->Equals(*json(arrow::int64(), "[1, null, 2]")));
  EXPECT_TRUE(layout.children[1].to_array()->Equals(*json(arrow::utf8(), R"(["x", null, "y"])")));
  EXPECT_EQ(s.null_count(), 1u);
  EXPECT_TRUE(*s.is_null(1));
  EXPECT_FALSE(*s.is_null(2));
  // Asks for child 1. The null row gives the child's filler, here a null, and the positional row
  // gives its item 1, "z".
  auto rows = StructSerie::child_rows(layout.field, 1, {Scalar(), Scalar::serie({Scalar::i64(3), Scalar::utf8("z")})});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 2u);
  EXPECT_TRUE((*rows)[0].is_null());
  EXPECT_EQ((*rows)[1], Scalar::utf8("z"));
}

TEST(StructSerieEdit, SetCellWritesOneLeafAndNamesEveryRefusal) {
  Serie s = import(arrow::field("s", kNested),
                   json(kNested, R"([{"a": 1, "b": "x", "inner": {"x": 5}}, null, {"a": 3, "b": "z", "inner": null}])"));
  // The copy shares the children with s, and the exported array may share their buffers. Both are
  // compared after the edits to show that the writes went elsewhere.
  const Serie before = s;
  const auto exported = s.to_array();
  ASSERT_TRUE(serie::structure::set_cell(s, path("b"), 0, Scalar::utf8("w")).ok());
  ASSERT_TRUE(serie::structure::set_cell(s, path("inner.x"), 0, Scalar::i64(6)).ok());
  auto want = json(kNested, R"([{"a": 1, "b": "w", "inner": {"x": 6}}, null, {"a": 3, "b": "z", "inner": null}])");
  EXPECT_TRUE(s.to_array()->Equals(*want)) << s.to_array()->ToString();
  // The copy taken before and the array exported before keep their rows.
  EXPECT_TRUE(before.to_array()->Equals(*exported));
  // Reads the old export through its printed scalar, so the original b and inner.x are checked
  // against literal text and not just against another export.
  EXPECT_EQ(exported->GetScalar(0).ValueOrDie()->ToString(), R"({a:int64 = 1, b:string = x, inner:struct<x: int64> = {x:int64 = 5}})");

  struct Case {
    const char* path;
    std::uint64_t row;
    std::string want;
  };
  // The first two cases stop at the row check and at the null row, before the path is looked at.
  // The bracketed steps parse as paths but do not name a child. The cases inside inner are
  // reported at inner, since the nested call makes the error; row 2 of s is present, but its inner
  // record is null.
  const Case cases[] = {
      {"b", 3, "invalid record value at s: row 3 is past the 3 rows s holds"},
      {"b", 1, "invalid record value at s: row 1 of s is absent; set the whole row"},
      {"[2]", 0, "invalid record value at s: a cell of s is a child's name, got [2]"},
      {"[a >= 2]", 0, "invalid record value at s: a cell of s is a child's name, got [a >= 2]"},
      {"c", 0, "invalid record value at s: s has no child named c"},
      {"a.x", 0, "invalid record value at s: a of s is not a record column, so it holds no cell a"},
      {"inner.y", 0, "invalid record value at inner: inner has no child named y"},
      {"inner.x", 2, "invalid record value at inner: row 2 of inner is absent; set the whole row"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure(serie::structure::set_cell(s, path(c.path), c.row, Scalar::i64(1))), c.want);
  }
  EXPECT_EQ(failure(serie::structure::set_cell(s, {}, 0, Scalar::i64(1))),
            "invalid record value at s: a cell of s is a child's name, got an empty path");
  // The leaf's own checks: its canonical step refuses a text for an integer.
  EXPECT_NE(failure(serie::structure::set_cell(s, path("a"), 0, Scalar::utf8("no"))), "ok");
  // None of the refused calls above may have changed a cell.
  EXPECT_TRUE(s.to_array()->Equals(*want));

  Serie plain = import(arrow::field("n", arrow::int64()), json(arrow::int64(), "[1]"));
  EXPECT_EQ(failure(serie::structure::set_cell(plain, path("a"), 0, Scalar::i64(1))),
            "invalid record value at n: n is not a record column, so it holds no cell");
  Serie run = Serie::run({Scalar::i64(1)});
  EXPECT_EQ(failure(serie::structure::set_child(run, plain)),
            "invalid record value at $: a schema-free run holds no child");
}

TEST(StructSerieEdit, SetChildReplacesInPlaceOrAppends) {
  Serie s = import(arrow::field("s", kType), json(kType, R"([{"a": 1, "b": true}, null, {"a": 3, "b": false}])"));
  const Serie before = s;
  Serie a2 = import(arrow::field("a", arrow::utf8()), json(arrow::utf8(), R"(["p", "q", "r"])"));
  // The new child has the same name but another type, text for int64. It takes over position 0, so
  // the expected type still begins with a.
  ASSERT_TRUE(serie::structure::set_child(s, a2).ok());
  Serie c = import(arrow::field("c", arrow::int32()), json(arrow::int32(), "[7, 8, 9]"));
  // No child is named c, so this one goes after the existing children along with its field.
  ASSERT_TRUE(serie::structure::set_child(s, c).ok());
  const auto want_type = arrow::struct_(
      {arrow::field("a", arrow::utf8()), arrow::field("b", arrow::boolean()), arrow::field("c", arrow::int32())});
  auto got = s.to_array();
  ASSERT_TRUE(got->ValidateFull().ok());
  EXPECT_TRUE(got->Equals(*json(want_type, R"([{"a": "p", "b": true, "c": 7}, null, {"a": "r", "b": false, "c": 9}])")))
      << got->ToString();
  EXPECT_EQ(s.field()->dtype().children().size(), 3u);
  // The copy still has its two fields, so the edit must have installed a new field object and not
  // changed the shared one.
  EXPECT_EQ(before.field()->dtype().children().size(), 2u);

  Serie short_child = import(arrow::field("d", arrow::int32()), json(arrow::int32(), "[1, 2]"));
  EXPECT_EQ(failure(serie::structure::set_child(s, short_child)),
            "invalid record value at s: a child of 2 rows does not fit the 3 rows s holds");
  // The run has the right number of rows, 3, so it is refused for having no field and not for its
  // length. It has no name either, so the error is reported at $.
  EXPECT_EQ(failure(serie::structure::set_child(s, Serie::run({Scalar(), Scalar(), Scalar()}))),
            "invalid record value at $: a schema-free run declares no field");
  EXPECT_TRUE(s.to_array()->Equals(*got));
}

TEST(StructSerieEdit, WithoutChildLeavesItsSourceUnchanged) {
  Serie s = import(arrow::field("row", kType), json(kType, R"([{"a": 1, "b": true}, null])"));
  auto fewer = serie::structure::without_child(s, "a");
  ASSERT_TRUE(fewer.ok());
  EXPECT_TRUE(fewer->to_array()->Equals(
      *json(arrow::struct_({arrow::field("b", arrow::boolean())}), R"([{"b": true}, null])")));
  EXPECT_EQ(s.field()->dtype().children().size(), 2u);
  // Removes the last remaining child. The record keeps its 2 rows and its one null, because both
  // come from the layout and not from a child.
  auto none = serie::structure::without_child(*fewer, "b");
  ASSERT_TRUE(none.ok());
  auto empty = none->to_array();
  ASSERT_TRUE(empty->ValidateFull().ok());
  EXPECT_EQ(empty->length(), 2);
  EXPECT_EQ(empty->type()->num_fields(), 0);
  EXPECT_EQ(empty->null_count(), 1);
  EXPECT_EQ(serie::structure::without_child(s, "x").error().display(),
            "invalid record value at row: row has no child named \"x\"");
  // The child is called a, so asking for A shows that the name match respects case.
  EXPECT_EQ(serie::structure::without_child(s, "A").error().display(),
            "invalid record value at row: row has no child named \"A\"");
}

TEST(StructSerieEdit, AChildPastItsLimitRefusesTheWholeSplice) {
  // The check reads only the child's row count and width, so a claimed
  // array stands for the two gigabytes it would hold.
  const DataType wide = DataType::with_width(DataTypeTag::FixedBinary, INT32_MAX);
  // One row as wide as INT32_MAX, with no buffers behind it. Reading its bytes would fail, so the
  // test also depends on the check not looking at the data.
  auto claimed = arrow::ArrayData::Make(arrow::fixed_size_binary(INT32_MAX), 1, {nullptr, nullptr}, 0);
  auto child_field = std::make_shared<const Field>(SmallString("w"), wide, true);
  const Serie child = serie::bytes::wrap(BytesSerie{claimed, child_field, nullptr});
  auto field = std::make_shared<const Field>(SmallString("s"), *DataType::new_struct({*child_field}), true);
  Serie s = Serie::wrap(SerieTag::Struct, StructSerie{{child}, field, std::nullopt, 1});
  // Appends one null row. A fixed-width null still takes the full width, so the child would need 2
  // × 2147483647 = 4294967294 bytes, while its single row sits exactly at the limit.
  EXPECT_EQ(failure(s.splice(1, 1, {Scalar()})),
            "invalid record value at w: 4294967294 items are past the 2147483647 an offset of 4 bytes reaches");
  // The child refused during the check, before the write step, so the row count, the validity and
  // the child's length are as they were.
  EXPECT_EQ(s.len(), 1u);
  EXPECT_EQ(s.null_count(), 0u);
  EXPECT_EQ(s.record<StructSerie>().children[0].len(), 1u);
}

}  // namespace structure_test
}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {
namespace structure_test {

TEST(StructSerieEdit, FailedAllocationInAByteChildLeavesEveryChild) {
  const auto type = arrow::struct_({arrow::field("a", arrow::int64()), arrow::field("b", arrow::utf8()),
                                    arrow::field("c", arrow::binary())});
  const char* rows = R"([{"a": 1, "b": "x", "c": "p"}, null, {"a": 3, "b": "zz", "c": "q"}])";
  std::vector<std::pair<SmallString, Scalar>> members;
  members.emplace_back(SmallString("a"), Scalar::i64(9));
  // Long text gives the byte children data of their own to allocate, which adds failure points
  // beyond those of the integer child.
  members.emplace_back(SmallString("b"), Scalar::utf8("a text longer than any inline one"));
  members.emplace_back(SmallString("c"), Scalar::bytes_of(ScalarKind::Binary, "bytes"));
  const Scalar row = *Scalar::struct_from_pairs(std::move(members));
  bool passed = false;
  int failures = 0;
  for (std::int64_t k = 1; !passed && k < 128; ++k) {
    TestingPool pool;
    Serie s = import(arrow::field("rec", type), json(type, rows));
    ASSERT_TRUE(s.splice(0, 1, {row}).ok());  // the buffers become the column's own
    std::vector<std::shared_ptr<arrow::Array>> children;
    // Each child is exported separately, because the comparison of struct arrays skips child
    // values under null rows. A stray write into row 1, which is null, would show up only here.
    for (const Serie& child : s.record<StructSerie>().children) children.push_back(child.to_array());
    const auto before = s.to_array();
    pool.fail_at = k;
    ScopedMemoryPool scope(&pool);
    try {
      // Replaces one row with three, so the validity and the three children all have to grow. A
      // failure in a later child comes when earlier ones are already prepared.
      ASSERT_TRUE(s.splice(1, 2, {row, Scalar(), row}).ok());
      passed = true;
    } catch (const std::bad_alloc&) {
      ++failures;
      EXPECT_TRUE(s.to_array()->Equals(*before)) << "k " << k;
      const StructSerie& layout = s.record<StructSerie>();
      for (std::size_t i = 0; i < children.size(); ++i) {
        EXPECT_TRUE(layout.children[i].to_array()->Equals(*children[i])) << "k " << k << " child " << i;
      }
    }
  }
  EXPECT_TRUE(passed);
  // More than two failed rounds show that the test did interrupt the splice at several different
  // points.
  EXPECT_GT(failures, 2);
}

}  // namespace structure_test
}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {
namespace structure_test {

TEST(StructSerieEdit, MisalignedChildrenAreAnInternalFault) {
  Serie child = import(arrow::field("a", arrow::int64()), json(arrow::int64(), "[1, 2]"));
  auto field = std::make_shared<const Field>(SmallString("s"), *DataType::new_struct({*child.field()}), true);
  // The layout claims 3 rows while its only child has 2. It is put together directly, since
  // set_child would refuse such a child.
  const StructSerie layout{{child}, field, std::nullopt, 3};
  try {
    (void)StructSerie::to_array(layout);
    ADD_FAILURE() << "no fault";
  } catch (const InternalFault& fault) {
    // The text is that of the constant in structure.cc, so rewording the contract there means
    // changing this line as well.
    EXPECT_EQ(fault.contract().view(), "a record column's children hold its rows: no public path misaligns them");
  }
}

}  // namespace structure_test
}  // namespace
}  // namespace tessmar
