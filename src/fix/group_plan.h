// The numeric layout of a repeating group: its leaf columns in walk order,
// the path to each, which column each member tag fills and which counter
// opens which nested group; and the Arrow layout of the group column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::fix::group_plan {

/// The reason of every layout nested deeper than 64 levels.
inline constexpr std::string_view kDepthReason = "numeric FIX group layouts are nested at most 64 levels";
/// The deepest nesting a layout may reach.
inline constexpr std::uint32_t kMaxDepth = 64;

/// A tag's place: a column position (or a nested-group position); a tag met
/// twice is not unique and answers no lookup.
struct TagSlot {
  std::uint32_t tag = 0;
  bool unique = true;
  std::size_t index = 0;
};

/// A 32-bit key hash keyed by a seed drawn per map: where a tag lands never
/// depends on anything an outside dictionary controls.
struct SeededTagHash {
  std::uint64_t seed = 0;
  std::size_t operator()(std::uint32_t tag) const noexcept;
  /// A hash with a fresh random seed.
  static SeededTagHash random();
};

using TagMap = std::unordered_map<std::uint32_t, TagSlot, SeededTagHash>;

struct GroupPlan;

/// A group nested in an occurrence: its leaf column's position, path and plan.
struct NestedGroup {
  std::size_t position = 0;
  std::vector<std::size_t> path;
  std::shared_ptr<const GroupPlan> plan;
};

/// The numeric view of a group column. Immutable once built; nested plans are
/// shared with the enclosing plan.
struct GroupPlan {
  explicit GroupPlan(tessmar::Field column);

  tessmar::Field group;
  std::vector<tessmar::Field> columns;
  std::vector<std::vector<std::size_t>> paths;
  std::vector<NestedGroup> nested;
  TagMap tags;
  TagMap counters;
  bool has_delimiter = false;
  /// The tag of the first leaf column that states one.
  std::uint32_t delimiter = 0;

  /// The column position a member tag fills; none for a tag no column or
  /// several columns state.
  std::optional<std::size_t> column_by_tag(std::uint32_t tag) const;
  /// The nested group a counter opens: its column position and plan; none
  /// when no column or several state the counter.
  std::optional<std::pair<std::size_t, std::shared_ptr<const GroupPlan>>> nested_by_counter(
      std::uint32_t counter) const;
  /// The Struct value of one occurrence from one value per leaf column, in
  /// column order: a component whose values are all null is null, the
  /// occurrence itself never is. Values left over are dropped.
  Result<Scalar> occurrence_value(std::vector<Scalar> values) const;
};

/// The plan of a group column (a Serie, LargeSerie, Map or sorted Map) whose
/// occurrences start `depth` levels down.
Result<std::shared_ptr<const GroupPlan>> plan_group(const tessmar::Field& group, std::uint32_t depth = 0);

/// The field rebuilt so that every member of every Struct inside it is
/// nullable and every Serie item is not; maps keep their type whole. The
/// field itself takes `nullable`.
Result<tessmar::Field> plan_layout(const tessmar::Field& field, bool nullable, std::uint32_t depth = 0);

/// The value of a Struct from the next column values: a nested Struct takes
/// its own; when not outermost, all-null children give null.
Result<Scalar> component_value(const tessmar::Field& component, std::vector<Scalar>::iterator& next,
                               std::vector<Scalar>::iterator end, bool outermost);

}  // namespace tessmar::fix::group_plan
