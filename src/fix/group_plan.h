// The numeric layout of a repeating group: its leaf columns in walk order,
// the path to each, and which column each member tag fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"

namespace tessmar::fix::group_plan {

/// A tag's place: a column position (or a nested-group position); a tag met
/// twice is not unique and answers no lookup.
struct TagSlot {
  std::uint32_t tag = 0;
  bool unique = true;
  std::size_t index = 0;
};

struct GroupPlan;

/// A group nested in an occurrence: its leaf column's position, path and plan.
struct NestedGroup {
  std::size_t position = 0;
  std::vector<std::size_t> path;
  std::shared_ptr<const GroupPlan> plan;
};

/// The numeric view of a group column.
struct GroupPlan {
  explicit GroupPlan(tessmar::Field column) : group(std::move(column)) {}

  tessmar::Field group;
  std::vector<tessmar::Field> columns;
  std::vector<std::vector<std::size_t>> paths;
  std::vector<NestedGroup> nested;
  std::unordered_map<std::uint32_t, TagSlot> tags;
  std::unordered_map<std::uint32_t, TagSlot> counters;
  bool has_delimiter = false;
  /// The tag of the first leaf column that states one.
  std::uint32_t delimiter = 0;
};

/// The plan of a group column (a Serie, LargeSerie, Map or sorted Map) whose
/// occurrences start `depth` levels down.
Result<std::shared_ptr<const GroupPlan>> plan_group(const tessmar::Field& group, std::uint32_t depth = 0);

}  // namespace tessmar::fix::group_plan
