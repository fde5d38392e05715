#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "budget/budget.h"
#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "field/field.h"

namespace tessmar {
namespace {
namespace nested_test {

std::string failure(const RecordStatus& status) {
  return status.ok() ? std::string("ok") : status.error().display();
}

Field item(DataType t, bool nullable = true) { return Field("item", std::move(t), nullable); }

DataType ree(DataTypeTag run_ends, DataType values) {
  return *DataType::run_end_encoded(Field("run_ends", DataType(run_ends), false), item(std::move(values)));
}

DataType dense(std::vector<DataType> types) {
  std::vector<UnionMember> members;
  for (std::size_t i = 0; i < types.size(); ++i) {
    members.push_back({static_cast<std::int8_t>(i), Field("m" + std::to_string(i), types[i], true)});
  }
  return *DataType::union_from_members(std::move(members), UnionMode::Dense);
}

TEST(NestedBudget, RunEndForms) {
  const DataType small = ree(DataTypeTag::Int16, DataType(DataTypeTag::Int64));
  MaterializationBudget budget;
  EXPECT_TRUE(budget::datatype_memory(budget, small, 32'767, true).ok());
  const RecordStatus over = budget::datatype_memory(budget, small, 32'768, true);
  EXPECT_EQ(failure(over),
            "Arrow physical materialization exceeds the run-end value safety limit: expected at most 32767, got "
            "32768");
  MaterializationBudget expanded;
  EXPECT_TRUE(budget::expanded_slots(expanded, small, 32'768).ok());  // no run-end bound here

  // ceil(1000 / 8) bitmap bytes, one run end (1 + 4) and one value (1 + 8).
  MaterializationBudget one_run;
  ASSERT_TRUE(budget::datatype_memory(one_run, ree(DataTypeTag::Int32, DataType(DataTypeTag::Int64)), 1000,
                                      false)
                  .ok());
  EXPECT_EQ(one_run.fixed_bytes, 125u + 5 + 9);
  EXPECT_EQ(one_run.expanded_slots, 2u);
}

TEST(NestedBudget, DictionaryForms) {
  const DataType dict = *DataType::new_dictionary(DataType(DataTypeTag::Int8), DataType(DataTypeTag::Utf8String));
  const std::uint64_t n = 100;
  MaterializationBudget all_null;
  ASSERT_TRUE(budget::datatype_memory(all_null, dict, n, true).ok());
  EXPECT_EQ(all_null.fixed_bytes, 13u + n);
  EXPECT_EQ(all_null.expanded_slots, n);
  MaterializationBudget expanded;
  ASSERT_TRUE(budget::expanded_slots(expanded, dict, n).ok());
  EXPECT_EQ(expanded.fixed_bytes, 13u + n + 13 + 4 * (n + 1));
  EXPECT_EQ(expanded.expanded_slots, 2 * n);
}

TEST(NestedBudget, FixedSizeAndStruct) {
  MaterializationBudget empty_items;
  ASSERT_TRUE(budget::expanded_slots(empty_items, *DataType::new_fixed_size_serie(item(DataType(DataTypeTag::Int64)), 0),
                                     16, false)
                  .ok());
  EXPECT_EQ(empty_items.fixed_bytes, 2u);

  // 1,000 rows of 1,000 items reach the slot limit exactly; one more row fails.
  const DataType wide = *DataType::new_fixed_size_serie(item(DataType(DataTypeTag::Null)), 1000);
  MaterializationBudget budget;
  EXPECT_TRUE(budget::expanded_slots(budget, wide, 999, false).ok());
  MaterializationBudget over;
  const RecordStatus failed = budget::expanded_slots(over, wide, 1001, false);
  EXPECT_EQ(failure(failed),
            "Arrow physical materialization exceeds the expanded slots safety limit: expected at most 1000000, "
            "got 1001000");

  const DataType pair = *DataType::new_struct({Field("a", DataType(DataTypeTag::Int32), false),
                                               Field("b", DataType(DataTypeTag::Boolean), true)});
  MaterializationBudget s;
  ASSERT_TRUE(budget::datatype_memory(s, pair, 8, true).ok());
  EXPECT_EQ(s.fixed_bytes, 1u + (1 + 32) + (1 + 1));
  EXPECT_EQ(s.expanded_slots, 24u);
}

TEST(NestedBudget, UnionBranches) {
  const DataType bad = DataType::with_unit(DataTypeTag::Interval, TimeUnit::Second);
  const DataType second_fits = dense({bad, DataType(DataTypeTag::Int32)});
  auto chosen = budget::union_physical_branch(second_fits);
  ASSERT_TRUE(chosen.ok()) << chosen.error().display();
  EXPECT_EQ((*chosen)->type_id, 1);
  MaterializationBudget budget;
  ASSERT_TRUE(budget::expanded_slots(budget, second_fits, 8, true).ok());
  EXPECT_EQ(budget.fixed_bytes, 1u + 8 + 32 + 1 + 32);  // bitmap, ids, offsets; then the int32 member

  auto none_fit = budget::union_physical_branch(dense({bad, bad}));
  ASSERT_FALSE(none_fit.ok());
  EXPECT_EQ(none_fit.error().display(), "unsupported Arrow record datatype interval: invalid interval layout");

  auto empty = budget::union_physical_branch(*DataType::union_from_members({}, UnionMode::Dense));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), ArrowRecordErrorKind::Internal);

  auto path = budget::placeholder_branch_path(ree(DataTypeTag::Int32, dense({bad, second_fits})));
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (std::vector<std::int8_t>{1, 1}));
}

TEST(NestedBudget, TheDefaultMemberIsTheBranch) {
  // A null member fits one row, but the union's default is the first member
  // with a value of its own: the placeholder takes that one.
  const DataType null_first = dense({DataType(DataTypeTag::Null), DataType(DataTypeTag::Int64)});
  auto chosen = budget::union_physical_branch(null_first);
  ASSERT_TRUE(chosen.ok()) << chosen.error().display();
  EXPECT_EQ((*chosen)->type_id, 1);
  auto path = budget::placeholder_branch_path(null_first);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, (std::vector<std::int8_t>{1}));
}

TEST(NestedBudget, NestedDenseUnionsChooseOnce) {
  // Each level's choice tries the level below; remembered choices keep the
  // walk linear where a fresh trial at every level would double per level.
  DataType t(DataTypeTag::Int8);
  for (int level = 0; level < 40; ++level) t = dense({t, DataType(DataTypeTag::Int8)});
  MaterializationBudget budget;
  ASSERT_TRUE(budget::expanded_slots(budget, t, 1, true).ok());
  EXPECT_EQ(budget.expanded_slots, 41u);
  auto path = budget::placeholder_branch_path(t);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path->size(), 40u);

  for (int level = 0; level < 30; ++level) t = dense({t});
  MaterializationBudget deep;
  EXPECT_EQ(budget::expanded_slots(deep, t, 1, true).error().kind(), ArrowRecordErrorKind::Core);
}

}  // namespace nested_test
}  // namespace
}  // namespace tessmar

namespace tessmar {
namespace {
namespace nested_test {

TEST(NestedBudget, DefaultFilledForm) {
  // A nullable dictionary holds keys only; a non-nullable one also holds one
  // default of its value type, unless that default is null.
  const DataType dict = *DataType::new_dictionary(DataType(DataTypeTag::Int8), DataType(DataTypeTag::Utf8String));
  const DataType root = *DataType::new_struct({Field("maybe", dict, true), Field("always", dict, false)});
  MaterializationBudget with_value;
  ASSERT_TRUE(budget::layout_memory(with_value, root, 8, true).ok());
  MaterializationBudget keys_only;
  ASSERT_TRUE(budget::layout_memory(keys_only, root, 8, false).ok());
  // The one utf8 default: its bitmap byte and two 32-bit offsets, no text bytes.
  EXPECT_EQ(with_value.fixed_bytes - keys_only.fixed_bytes, 1u + 8u);
  EXPECT_EQ(with_value.expanded_slots - keys_only.expanded_slots, 1u);

  // A dense union charges its default member only, in the default-filled form.
  const DataType null_first = dense({DataType(DataTypeTag::Null), DataType(DataTypeTag::Int64)});
  MaterializationBudget u;
  ASSERT_TRUE(budget::layout_memory(u, null_first, 8, false).ok());
  MaterializationBudget member;
  ASSERT_TRUE(budget::expanded_slots(member, DataType(DataTypeTag::Int64), 8, true).ok());
  MaterializationBudget own;
  ASSERT_TRUE(budget::array_memory(own, null_first, 8, true).ok());
  EXPECT_EQ(u.fixed_bytes, own.fixed_bytes + member.fixed_bytes);

  // One run covers every row of a run-end type: one slot, one run end, one value.
  const DataType runs = ree(DataTypeTag::Int32, DataType(DataTypeTag::Int64));
  MaterializationBudget r;
  ASSERT_TRUE(budget::layout_memory(r, runs, 1000, false).ok());
  EXPECT_EQ(r.expanded_slots, 3u);
  EXPECT_EQ(r.fixed_bytes, (1u + 4u) + (1u + 8u));
}

}  // namespace nested_test
}  // namespace
}  // namespace tessmar
