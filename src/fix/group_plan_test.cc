/*
 * Exercises plan_group and plan_layout on fields built by hand. The small builders nest into one
 * another: tagged gives a text leaf with a FIX:tag entry, strukt wraps members, and group wraps a
 * struct as the item of a series. Plans are checked for leaf columns and their paths, lookup by
 * tag and by counter, refusals, and the struct value made from the cells of one occurrence.
 * Layouts are checked by direct expectations and then against naive_layout, a plain recursive
 * rebuild that acts as the reference.
 */
#include "fix/group_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "field/field.h"

namespace tessmar::fix::group_plan {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Fields are non-nullable unless the last argument says otherwise, so a nullable member in a
// layout of such a field was made so by plan_layout and not by the builder.
Field make(std::string_view name, DataType dtype, Entries entries = {}, bool nullable = false) {
  FieldMetadata m;
  for (auto& [k, v] : entries) m.insert(k, v);
  return Field(SmallString(name), std::move(dtype), nullable, std::move(m));
}
Field tagged(std::string_view name, std::uint32_t tag) {
  return make(name, DataType(DataTypeTag::Utf8String), {{"FIX:tag", std::to_string(tag)}});
}
Field strukt(std::string_view name, std::vector<Field> members) {
  return make(name, DataType::struct_unchecked(std::move(members)));
}
// The entries go on the series field and not on its item struct, so a FIX:counter given here
// belongs to the group itself.
Field group(std::string_view name, std::vector<Field> members, Entries entries = {}) {
  return make(name, DataType::new_serie(strukt("item", std::move(members))), std::move(entries));
}

std::string error_text(const auto& result) { return result.ok() ? "ok" : result.error().display(); }

TEST(GroupPlanTest, ColumnsPathsTagsAndDelimiter) {
  // Taken depth first, the leaves are PartyID, PartyIDSource, Sub.PartyRole, Sub.PartyID and Free,
  // columns 0 to 4. Tag 448 therefore sits on columns 0 and 3.
  const Field parties = group("Parties", {tagged("PartyID", 448), tagged("PartyIDSource", 447),
                                          strukt("Sub", {tagged("PartyRole", 452), tagged("PartyID", 448)}),
                                          make("Free", DataType(DataTypeTag::Int8))});
  const auto plan = plan_group(parties);
  ASSERT_TRUE(plan.ok()) << error_text(plan);
  const GroupPlan& p = **plan;
  ASSERT_EQ(p.columns.size(), 5u);
  // A path holds the child index at each level below the item: {2, 1} is the second member of Sub,
  // which is the third member of the item. Sub has no column of its own.
  EXPECT_EQ(p.paths, (std::vector<std::vector<std::size_t>>{{0}, {1}, {2, 0}, {2, 1}, {3}}));
  EXPECT_TRUE(p.has_delimiter);
  // The delimiter here is the tag of column 0. It stands although 448 occurs twice; only the
  // lookup by tag gives up on the repeat.
  EXPECT_EQ(p.delimiter, 448u);
  EXPECT_EQ(p.column_by_tag(447), 1u);
  EXPECT_EQ(p.column_by_tag(452), 2u);
  EXPECT_EQ(p.column_by_tag(448), std::nullopt);  // stated twice
  EXPECT_EQ(p.column_by_tag(9), std::nullopt);

  // With no tag on its single column the group has nothing to delimit occurrences, yet planning
  // still succeeds.
  const auto untagged = plan_group(group("G", {make("a", DataType(DataTypeTag::Int8))}));
  ASSERT_TRUE(untagged.ok());
  EXPECT_FALSE((*untagged)->has_delimiter);
}

TEST(GroupPlanTest, NestedGroupsByCounter) {
  const Field inner = group("Sub", {tagged("PartySubID", 523)}, {{"FIX:counter", "802"}});
  // The inner group lies inside component C, after PartyID, so it takes column 1 and the path {1,
  // 0}: member 1 of the item, then child 0 of C.
  const Field outer = group("Parties", {tagged("PartyID", 448), strukt("C", {inner})}, {{"FIX:counter", "453"}});
  const auto plan = plan_group(outer);
  ASSERT_TRUE(plan.ok()) << error_text(plan);
  const auto nested = (*plan)->nested_by_counter(802);
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->first, 1u);
  // The second half of the pair is the inner group's own plan, which numbers its columns from 0
  // again.
  EXPECT_EQ(nested->second->column_by_tag(523), 0u);
  EXPECT_EQ((*plan)->nested[0].path, (std::vector<std::size_t>{1, 0}));
  // 453 is the counter of the planned group itself; the lookup covers the groups inside it.
  EXPECT_FALSE((*plan)->nested_by_counter(453));

  // A counter stated by two columns answers nothing.
  const auto twice = plan_group(group("G", {inner, inner}));
  ASSERT_TRUE(twice.ok());
  EXPECT_FALSE((*twice)->nested_by_counter(802));
  EXPECT_EQ((*twice)->nested.size(), 2u);
}

TEST(GroupPlanTest, Refusals) {
  const std::string tag_reason = "expected a FIX tag, a decimal integer from 1 to 2147483647, got ";
  Field deep = make("leaf", DataType(DataTypeTag::Int8));
  // Leaves the leaf under 65 nested structs, s64 being the outermost, which is deep enough to draw
  // kDepthReason.
  for (int i = 0; i < 65; ++i) deep = strukt("s" + std::to_string(i), {deep});
  // Zero and 2147483648 lie just outside the two ends of the accepted range. A FIX:counter marks a
  // member as a group, so an Int32 carrying one is refused in the same words as a plain Int32
  // passed at the top, and a counter that is no number gets the wording used for tags.
  const struct {
    Field field;
    std::string message;
  } cases[] = {
      {make("Plain", DataType(DataTypeTag::Int32)), "expected a FIX group Serie, LargeSerie or Map"},
      {group("G", {make("Bad", DataType(DataTypeTag::Int32), {{"FIX:counter", "5"}})}),
       "expected a FIX group Serie, LargeSerie or Map"},
      {group("G", {make("t", DataType(DataTypeTag::Int8), {{"FIX:tag", "0"}})}), tag_reason + "\"0\""},
      {group("G", {make("t", DataType(DataTypeTag::Int8), {{"FIX:tag", "-5"}})}), tag_reason + "\"-5\""},
      {group("G", {make("t", DataType(DataTypeTag::Int8), {{"FIX:tag", "12a"}})}), tag_reason + "\"12a\""},
      {group("G", {make("t", DataType(DataTypeTag::Int8), {{"FIX:tag", "2147483648"}})}),
       tag_reason + "\"2147483648\""},
      {group("G", {make("t", DataType(DataTypeTag::Int8), {{"FIX:counter", "x"}})}), tag_reason + "\"x\""},
      {group("G", {deep}), std::string(kDepthReason)},
  };
  for (const auto& c : cases) {
    const auto plan = plan_group(c.field);
    ASSERT_FALSE(plan.ok()) << c.message;
    EXPECT_NE(plan.error().display().find(c.message), std::string::npos) << plan.error().display();
  }
  // Leading zeros are no reason to refuse: 007 reads as decimal 7.
  const auto padded = plan_group(group("G", {make("t", DataType(DataTypeTag::Int8), {{"FIX:tag", "007"}})}));
  ASSERT_TRUE(padded.ok());
  EXPECT_EQ((*padded)->delimiter, 7u);
  EXPECT_EQ(error_text(plan_layout(deep, true)).find(kDepthReason) != std::string::npos, true);
  // Members already nullable at every level are as deep a layout.
  Field optional_deep = make("leaf", DataType(DataTypeTag::Int8), {}, true);
  // Each level already has the nullability that the layout asks for, so nothing would need
  // rebuilding. The depth limit has to hold on that route too.
  for (int i = 0; i < 65; ++i) optional_deep = make("s" + std::to_string(i), DataType::struct_unchecked({optional_deep}), {}, true);
  EXPECT_NE(error_text(plan_layout(optional_deep, true)).find(kDepthReason), std::string::npos);
}

TEST(GroupPlanTest, LayoutMakesMembersNullableAndItemsRequired) {
  // Key and value both start out non-nullable. The check further down on the first child of
  // entries shows that the layout stops at a map: the map member turns nullable while its contents
  // keep their flags.
  const Field map = make("M", *DataType::new_map(strukt("entries", {make("key", DataType(DataTypeTag::Utf8String)),
                                                                     make("value", DataType(DataTypeTag::Int8))}),
                                                   false));
  const Field outer = group("G", {tagged("a", 1), strukt("C", {tagged("b", 2)}), map,
                                  group("Inner", {tagged("c", 3)})});
  const auto layout = plan_layout(outer, false);
  ASSERT_TRUE(layout.ok()) << error_text(layout);
  EXPECT_FALSE(layout->nullable());
  EXPECT_EQ(layout->metadata().get_by_key("FIX:counter"), outer.metadata().get_by_key("FIX:counter"));
  const Field& item = layout->dtype().item();
  EXPECT_FALSE(item.nullable());
  const auto members = item.dtype().children();
  for (const Field& member : members) EXPECT_TRUE(member.nullable()) << member.name();
  // Member 1 is the component C, so nullability reaches through components to their own members.
  EXPECT_TRUE(members[1].dtype().children()[0].nullable());
  EXPECT_FALSE(members[2].dtype().entries().dtype().children()[0].nullable());  // below a map: unchanged
  EXPECT_FALSE(members[3].dtype().item().nullable());
  EXPECT_TRUE(members[3].dtype().item().dtype().children()[0].nullable());
}

// The layout rebuilt at every level, as a reader of the rule would write it.
Field naive_layout(const Field& field, bool nullable) {
  Field out = field;
  if (field.dtype().tag() == DataTypeTag::Struct) {
    std::vector<Field> children;
    for (const Field& child : field.dtype().children()) children.push_back(naive_layout(child, true));
    EXPECT_TRUE(out.replace_dtype(*DataType::new_struct(std::move(children))).ok());
  } else if (field.dtype().tag() == DataTypeTag::Serie) {
    EXPECT_TRUE(out.replace_dtype(DataType::new_serie(naive_layout(field.dtype().item(), false))).ok());
  }
  out.set_nullable(nullable);
  return out;
}

TEST(GroupPlanTest, LayoutKeptWholeMatchesTheRebuiltOne) {
  const auto optional = [](Field f) {
    f.set_nullable(true);
    return f;
  };
  // This field already follows the rule at every level. Of the others, inner_required has a
  // required member inside C, nullable_item has an item that may be null, nested has a conforming
  // inner group, and nested_required has a required member within the inner one.
  const Field laid_out = group("G", {optional(tagged("a", 1)), optional(strukt("C", {optional(tagged("b", 2))}))});
  const Field inner_required = group("G", {optional(tagged("a", 1)), optional(strukt("C", {tagged("b", 2)}))});
  Field nullable_item = make("G", DataType::new_serie(make("item", *DataType::new_struct({optional(tagged("a", 1))}),
                                                            {}, true)));
  const Field nested = group("G", {optional(tagged("a", 1)), optional(group("Inner", {optional(tagged("c", 3))}))});
  const Field nested_required = group("G", {optional(group("Inner", {tagged("c", 3)}))});
  const Field scalar = tagged("a", 1);
  for (const Field& field : {laid_out, inner_required, nullable_item, nested, nested_required, scalar}) {
    // The fields built by group are non-nullable, so for laid_out the value false asks for exactly
    // the input, while true changes only its outermost flag.
    for (const bool nullable : {false, true}) {
      const auto layout = plan_layout(field, nullable);
      ASSERT_TRUE(layout.ok()) << error_text(layout);
      EXPECT_EQ(*layout, naive_layout(field, nullable)) << field.name() << " " << nullable;
    }
  }
}

TEST(GroupPlanTest, OccurrenceValues) {
  // The columns are a, C.b and C.c, in that order, and the cells passed to occurrence_value follow
  // it.
  const auto plan = plan_group(group("G", {tagged("a", 1), strukt("C", {tagged("b", 2), tagged("c", 3)})}));
  ASSERT_TRUE(plan.ok());
  const auto value = [&](std::vector<Scalar> values) {
    // EXPECT_TRUE does not end the test, so a refusal hands back a text scalar that equals none of
    // the expected records.
    auto out = (*plan)->occurrence_value(std::move(values));
    EXPECT_TRUE(out.ok()) << error_text(out);
    return out.ok() ? *out : Scalar::utf8("refused");
  };
  const auto record = [](std::vector<std::pair<SmallString, Scalar>> pairs) {
    return *Scalar::struct_from_pairs(std::move(pairs));
  };
  const Scalar x = Scalar::utf8("x");
  // An absent component is null, an occurrence never is.
  EXPECT_EQ(value({x, Scalar(), Scalar()}), record({{SmallString("a"), x}, {SmallString("C"), Scalar()}}));
  EXPECT_EQ(value({Scalar(), Scalar(), Scalar()}), record({{SmallString("a"), Scalar()}, {SmallString("C"), Scalar()}}));
  // One stated cell is enough to make C a struct, with c as a null member. The list has four cells
  // for three columns, and the last x appears nowhere in the record: surplus cells are accepted
  // and ignored.
  EXPECT_EQ(value({Scalar(), x, Scalar(), x}),
            record({{SmallString("a"), Scalar()},
                    {SmallString("C"), record({{SmallString("b"), x}, {SmallString("c"), Scalar()}})}}));
  // A list shorter than the columns is refused and not padded with nulls.
  EXPECT_FALSE((*plan)->occurrence_value({x}).ok());
}

}  // namespace
}  // namespace tessmar::fix::group_plan
