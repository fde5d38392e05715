#include "fix/root_plan.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "field/field.h"
#include "fix/fixed_root.h"
#include "fix/registry.h"

namespace tessmar::fix::schema {
namespace {

tessmar::Field column(std::string_view name, DataType dtype, std::vector<std::pair<std::string, std::string>> entries = {}) {
  FieldMetadata metadata;
  for (auto& [key, value] : entries) metadata.insert(key, value);
  return tessmar::Field(SmallString(name), std::move(dtype), true, std::move(metadata));
}

DataType utf8() { return DataType(DataTypeTag::Utf8String); }
DataType clock() { return *DataType::datetime64(TimeUnit::Nanosecond, Timezone::utc()); }

tessmar::Field root_of(std::vector<tessmar::Field> children, std::string_view name = "r") {
  return tessmar::Field(SmallString(name), DataType::struct_unchecked(std::move(children)), false);
}

std::string answer(const Result<ColumnPlan>& plan) { return plan.ok() ? "ok" : plan.error().display(); }

class RootPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { clear_plan_caches(); }
  void TearDown() override { clear_plan_caches(); }
};

TEST_F(RootPlanTest, ClockColumnsAreNanosecondUtcAndUncounted) {
  const FixRegistry registry = FixRegistry::fresh();
  const struct {
    tessmar::Field child;
    bool ok;
    std::string_view text;
  } cases[] = {
      {column("sendingtime", clock(), {{"FIX:tag", "52"}}), true, ""},
      // The tag comes from the registry's definition the name reaches.
      {column("SendingTime", utf8()), false,
       "at SendingTime: expected the datatype datetime64(ns,\"UTC\") of a FIX clock, got utf8"},
      {column("60", *DataType::datetime64(TimeUnit::Microsecond, Timezone::utc())), false,
       "at 60: expected the datatype datetime64(ns,\"UTC\") of a FIX clock, got datetime64(us,\"UTC\")"},
      {column("when", *DataType::datetime64(TimeUnit::Nanosecond, Timezone()), {{"FIX:tag", "60"}}), false,
       "datetime64"},
      {column("sendingtime", clock(), {{"FIX:tag", "52"}, {"FIX:counter", "52"}}), false,
       "expected a FIX clock without a FIX:counter, got FIX:counter=52"},
      // Any other tag may carry any type.
      {column("Symbol", clock(), {{"FIX:tag", "55"}}), true, ""},
  };
  for (const auto& c : cases) {
    const auto plan = root_column_plan(root_of({c.child}), registry);
    EXPECT_EQ(plan.ok(), c.ok) << c.child.name() << ": " << answer(plan);
    if (!plan.ok()) {
      EXPECT_NE(plan.error().display().find(c.text), std::string::npos) << plan.error().display();
    }
  }
}

TEST_F(RootPlanTest, EntriesReadTagsCountersResidualAndSharedTags) {
  const FixRegistry registry = FixRegistry::fresh();
  const tessmar::Field residual = *fixentries_field();
  const tessmar::Field root = root_of({
      column("55", utf8()),                                  // a name of digits is its tag
      column("symbol", utf8(), {{"FIX:tag", "55"}}),
      column("sendingtime", clock()),                        // the registry's definition by name
      column("fixentries", utf8()),                          // not the residual type: ordinary
      residual,
      column("free", utf8()),
  });
  const auto plan = root_column_plan(root, registry);
  ASSERT_TRUE(plan.ok()) << answer(plan);
  const std::vector<ColumnPlanEntry> expected = {{1, 55, 0, 0, 0, 1}, {1, 55, 0, 0, 0, 1}, {1, 52, 0, 0, 0, 0},
                                                 {0, 0, 0, 0, 0, 0},  {0, 0, 1, 65027, 1, 0}, {0, 0, 0, 0, 0, 0}};
  EXPECT_EQ(**plan, expected);
  // Many tags take the general sort: the repeated ones are still found.
  std::vector<tessmar::Field> many;
  for (int tag = 1; tag <= 30; ++tag) many.push_back(column("c" + std::to_string(tag), utf8(), {{"FIX:tag", std::to_string(tag == 30 ? 7 : 100 + tag)}}));
  many.push_back(column("seven", utf8(), {{"FIX:tag", "7"}}));
  const auto wide = root_column_plan(root_of(std::move(many)), registry);
  ASSERT_TRUE(wide.ok());
  for (std::size_t at = 0; at < (*wide)->size(); ++at) EXPECT_EQ((**wide)[at].shared_tag, at >= 29 ? 1 : 0) << at;
  const auto text = root_column_plan(column("x", utf8()), registry);
  ASSERT_FALSE(text.ok());
  EXPECT_NE(answer(text).find("$.x"), std::string::npos) << answer(text);
  EXPECT_NE(answer(text).find("expected a Struct field, got utf8"), std::string::npos) << answer(text);
}

TEST_F(RootPlanTest, GroupsNamedAfterASingleValueFieldAnswerToNoTag) {
  const FixRegistry registry = FixRegistry::fresh();
  const auto group = [](std::string_view name, std::vector<std::pair<std::string, std::string>> entries = {}) {
    tessmar::Field item("item", DataType::struct_unchecked({column("a", utf8())}), true);
    return column(name, DataType::new_serie(std::move(item)), std::move(entries));
  };
  const struct {
    tessmar::Field child;
    ColumnPlanEntry entry;  // beside a text column "8"
  } cases[] = {
      // By tag: a typed slot without a definition, or a definition of one
      // value (a clock too, which then needs no clock type).
      {group("8"), {0, 0, 0, 0, 0, 0}},
      {group("52"), {0, 0, 0, 0, 0, 0}},
      {group("SendingTime"), {0, 0, 0, 0, 0, 0}},
      // A tag of no slot and no definition, or one the group states, stays.
      {group("768"), {1, 768, 0, 0, 0, 0}},
      {group("8", {{"FIX:tag", "8"}}), {1, 8, 0, 0, 0, 1}},
      // A serie of values under the tag is the tag stated more than once.
      {column("8", DataType::new_serie(column("8", utf8()))), {1, 8, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    const auto plan = root_column_plan(root_of({column("8", utf8()), c.child}), registry);
    ASSERT_TRUE(plan.ok()) << c.child.name() << ": " << answer(plan);
    EXPECT_EQ((**plan)[1], c.entry) << c.child.name();
    EXPECT_EQ((**plan)[0].shared_tag, c.entry.shared_tag) << c.child.name();
  }
}

TEST_F(RootPlanTest, ShapeHashMixesNamesTypesNullabilityNestingAndMetadata) {
  const tessmar::Field a = column("a", utf8());
  const auto hash = [](std::vector<tessmar::Field> fields, bool with_metadata = false) {
    return fields_shape_hash(fields, with_metadata, 0);
  };
  const std::uint64_t base = hash({a});
  EXPECT_EQ(hash({}), 0u);
  EXPECT_EQ(hash({column("a", utf8())}), base);
  EXPECT_NE(hash({column("b", utf8())}), base);
  EXPECT_NE(hash({column("a", DataType(DataTypeTag::Int32))}), base);
  EXPECT_NE(hash({tessmar::Field(SmallString("a"), utf8(), false)}), base);
  EXPECT_NE(hash({a, a}), base);
  // A name longer than one word mixes every word.
  EXPECT_NE(hash({column("abcdefgh1", utf8())}), hash({column("abcdefgh2", utf8())}));
  // Items and children are mixed below their container.
  const auto serie = [](DataTypeTag item) {
    return column("s", DataType::new_serie(tessmar::Field(SmallString("i"), DataType(item), false)));
  };
  EXPECT_NE(hash({serie(DataTypeTag::Int32)}), hash({serie(DataTypeTag::Int64)}));
  EXPECT_NE(hash({root_of({a})}), hash({root_of({column("b", utf8())})}));
  // The metadata identity only with the flag: equal maps built apart differ.
  const tessmar::Field tagged = column("a", utf8(), {{"FIX:tag", "1"}});
  const tessmar::Field twin = column("a", utf8(), {{"FIX:tag", "1"}});
  EXPECT_EQ(hash({tagged}), hash({twin}));
  EXPECT_NE(hash({tagged}, true), hash({twin}, true));
  EXPECT_EQ(hash({tagged}, true), hash({tessmar::Field(tagged)}, true));
}

TEST_F(RootPlanTest, CachedPlansAreSharedPerRootAndRegistry) {
  auto registry = std::make_shared<FixRegistry>(FixRegistry::fresh());
  const std::shared_ptr<const FixRegistry> reader = registry;
  const tessmar::Field root = *catalog::build_fixed_root(*registry, fixed_root_tags(), "fix");
  const auto first = cached_root_column_plan(root, reader);
  ASSERT_TRUE(first.ok()) << answer(first);
  EXPECT_EQ(**first, **root_column_plan(root, *registry));
  // The same root again, and an equal root built apart, get the same plan.
  EXPECT_EQ(*cached_root_column_plan(root, reader), *first);
  const tessmar::Field rebuilt = root_of(root.dtype().children_copy(), "other");
  EXPECT_FALSE(rebuilt.dtype().shares_holder_with(root.dtype()));
  EXPECT_EQ(*cached_root_column_plan(rebuilt, reader), *first);
  EXPECT_EQ(plan_cache_counts().recent, 2u);
  EXPECT_EQ(plan_cache_counts().keys, 1u);
  // A registry with the same contents gets a plan of its own.
  const auto twin = std::make_shared<const FixRegistry>(*registry);
  const auto other = cached_root_column_plan(root, twin);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *first);
  EXPECT_EQ(**other, **first);
  // Errors are answered and never kept.
  const tessmar::Field bad = root_of({column("sendingtime", utf8())});
  EXPECT_FALSE(cached_root_column_plan(bad, reader).ok());
  EXPECT_FALSE(cached_root_column_plan(column("x", utf8()), reader).ok());
  EXPECT_EQ(plan_cache_counts().plans, 2u);
}

TEST_F(RootPlanTest, ACachedPlanSharesItsRegistryUntilTheEntryGoes) {
  auto registry = std::make_shared<FixRegistry>(FixRegistry::fresh());
  EXPECT_TRUE(sole_holder(registry));
  const auto root = catalog::build_fixed_root(std::shared_ptr<const FixRegistry>(registry), fixed_root_tags(), "fix");
  ASSERT_TRUE(root.ok()) << root.error().display();
  EXPECT_FALSE(sole_holder(registry));
  EXPECT_EQ(plan_cache_counts().recent, 1u);
  // The cache never keeps a registry alive: a dead one's entries hit nothing.
  std::weak_ptr<FixRegistry> watched = registry;
  clear_plan_caches();
  EXPECT_TRUE(sole_holder(registry));
  // Building through the plain reference keeps nothing.
  ASSERT_TRUE(catalog::build_fixed_root(*registry, fixed_root_tags(), "fix").ok());
  EXPECT_TRUE(sole_holder(registry));
  ASSERT_TRUE(catalog::build_fixed_root(std::shared_ptr<const FixRegistry>(registry), fixed_root_tags(), "fix").ok());
  // Entries of many roots share the registry while any of them lives, in
  // every list, and release it together.
  std::shared_ptr<const FixRegistry> reader = registry;
  for (int at = 0; at < 40; ++at) {
    ASSERT_TRUE(cached_root_column_plan(root_of({column("c" + std::to_string(at % 20), utf8())}), reader).ok());
  }
  EXPECT_TRUE(registry->weakly_held());
  clear_plan_caches();
  EXPECT_FALSE(registry->weakly_held());
  ASSERT_TRUE(cached_root_column_plan(root_of({column("c", utf8())}), reader).ok());
  registry.reset();
  reader.reset();
  EXPECT_TRUE(watched.expired());
}

TEST_F(RootPlanTest, RootsBeyondTheRecentListKeepTheirOwnPlans) {
  // More roots than the recent list holds, asked in turn with two
  // registries: each root answers its own plan, the same plan object for
  // the same root and registry, another for the twin registry.
  const auto registry = std::make_shared<const FixRegistry>(FixRegistry::fresh());
  const auto twin = std::make_shared<const FixRegistry>(*registry);
  std::vector<tessmar::Field> roots;
  for (int at = 0; at < 40; ++at) {
    roots.push_back(root_of({column("c" + std::to_string(at), utf8()),
                             column("t", utf8(), {{"FIX:tag", std::to_string(5000 + at % 3)}})}));
  }
  std::vector<ColumnPlan> first;
  for (const tessmar::Field& root : roots) first.push_back(*cached_root_column_plan(root, registry));
  for (int round = 0; round < 2; ++round) {
    for (std::size_t at = 0; at < roots.size(); ++at) {
      const auto again = cached_root_column_plan(roots[at], registry);
      ASSERT_TRUE(again.ok()) << answer(again);
      EXPECT_EQ(*again, first[at]) << at;
      EXPECT_EQ(**again, **root_column_plan(roots[at], *registry)) << at;
      const auto other = cached_root_column_plan(roots[at], twin);
      ASSERT_TRUE(other.ok()) << answer(other);
      EXPECT_NE(*other, first[at]) << at;
      EXPECT_EQ(**other, *first[at]) << at;
    }
  }
}

TEST_F(RootPlanTest, CachesStayBounded) {
  const auto registry = std::make_shared<const FixRegistry>(FixRegistry::fresh());
  for (int at = 0; at < 4100; ++at) {
    ASSERT_TRUE(cached_root_column_plan(root_of({column("c" + std::to_string(at), utf8())}), registry).ok());
  }
  PlanCacheCounts counts = plan_cache_counts();
  EXPECT_EQ(counts.recent, 16u);
  EXPECT_EQ(counts.keys, 4096u);
  EXPECT_EQ(counts.plans, 4096u);
  // One shape asked with six registries keeps the last four under its key.
  clear_plan_caches();
  const tessmar::Field root = root_of({column("c", utf8())});
  std::vector<std::shared_ptr<const FixRegistry>> registries;
  for (int at = 0; at < 6; ++at) {
    registries.push_back(std::make_shared<const FixRegistry>(*registry));
    ASSERT_TRUE(cached_root_column_plan(root, registries.back()).ok());
  }
  counts = plan_cache_counts();
  EXPECT_EQ(counts.keys, 1u);
  EXPECT_EQ(counts.plans, 4u);
  EXPECT_EQ(counts.recent, 6u);
  // The oldest left its key but is still held by the recent list.
  EXPECT_TRUE(registries[0]->weakly_held());
}

}  // namespace
}  // namespace tessmar::fix::schema
