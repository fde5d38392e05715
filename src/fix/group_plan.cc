#include "fix/group_plan.h"

#include <string>
#include <utility>

#include "fix/catalog.h"
#include "fix/field.h"
#include "fix/field_edit.h"
#include "metadata/metadata.h"

namespace tessmar::fix::group_plan {
namespace {

constexpr std::uint32_t kMaxDepth = 64;

Error too_deep(std::string_view name) {
  return err::InvalidRecord{std::string(name), "FIX fields are nested at most 64 levels"};
}

Status flatten_columns(const tessmar::Field& component, std::vector<std::size_t>& path, GroupPlan& plan,
                       std::uint32_t depth) {
  if (depth > kMaxDepth) return too_deep(component.name());
  if (component.dtype().tag() != DataTypeTag::Struct) return ok_status();
  const auto children = component.dtype().children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    path.push_back(i);
    if (children[i].dtype().tag() == DataTypeTag::Struct) {
      TM_TRY(flatten_columns(children[i], path, plan, depth + 1));
    } else {
      plan.columns.push_back(children[i]);
      plan.paths.push_back(path);
    }
    path.pop_back();
  }
  return ok_status();
}

void file_slot(std::unordered_map<std::uint32_t, TagSlot>& map, std::uint32_t tag, std::size_t index) {
  const auto [at, inserted] = map.try_emplace(tag, TagSlot{tag, true, index});
  if (!inserted) at->second.unique = false;
}

}  // namespace

Result<std::shared_ptr<const GroupPlan>> plan_group(const tessmar::Field& group, std::uint32_t depth) {
  if (depth > kMaxDepth) return too_deep(group.name());
  const DataTypeTag tag = group.dtype().tag();
  if (tag != DataTypeTag::Serie && tag != DataTypeTag::LargeSerie && tag != DataTypeTag::Map &&
      tag != DataTypeTag::SortedMap) {
    return Error(err::InvalidRecord{std::string(group.name()), "expected a FIX group Serie, LargeSerie or Map"});
  }
  auto plan = std::make_shared<GroupPlan>(group);
  std::vector<std::size_t> path;
  const tessmar::Field& occurrence = tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap
                                         ? group.dtype().entries()
                                         : group.dtype().item();
  TM_TRY(flatten_columns(occurrence, path, *plan, depth + 1));
  for (std::size_t position = 0; position < plan->columns.size(); ++position) {
    const tessmar::Field& column = plan->columns[position];
    TM_ASSIGN_OR_RETURN(const auto member_tag, fix::field::stated_tag(column));
    if (member_tag) {
      if (!plan->has_delimiter) {
        plan->has_delimiter = true;
        plan->delimiter = *member_tag;
      }
      file_slot(plan->tags, *member_tag, position);
    }
    TM_ASSIGN_OR_RETURN(const auto counter, fix::field::stated_counter(column));
    if (counter) {
      file_slot(plan->counters, *counter, plan->nested.size());
      const auto nested_depth = static_cast<std::uint32_t>(depth + 1 + plan->paths[position].size());
      TM_ASSIGN_OR_RETURN(auto nested, plan_group(column, nested_depth));
      plan->nested.push_back(NestedGroup{position, plan->paths[position], std::move(nested)});
    }
  }
  return std::shared_ptr<const GroupPlan>(std::move(plan));
}

}  // namespace tessmar::fix::group_plan
