/*
 * Turns the field tree of a repeating group into a flat plan and turns flat values back into a
 * tree. plan_group walks the occurrence Struct through flatten_columns, then indexes the leaf
 * columns by tag and counter and calls itself for each column that states a counter.
 * GroupPlan::occurrence_value runs the same walk in reverse through component_value, so both must
 * visit children in the same order. plan_layout stands apart and only rewrites nullability. The
 * recursive planning and layout functions carry a depth that is checked against kMaxDepth.
 */
#include "fix/group_plan.h"

#include <string>
#include <utility>

#include "fix/field_edit.h"
#include "fix/registry.h"
#include "string/small_string.h"

namespace tessmar::fix::group_plan {
namespace {

Error too_deep(std::string_view name) { return err::InvalidRecord{std::string(name), std::string(kDepthReason)}; }

bool is_group_type(DataTypeTag tag) {
  return tag == DataTypeTag::Serie || tag == DataTypeTag::LargeSerie || tag == DataTypeTag::Map ||
         tag == DataTypeTag::SortedMap;
}

// Callers check is_group_type first, since every tag other than the two maps is taken to have an
// item.
const tessmar::Field& occurrence_of(const tessmar::Field& group) {
  const DataTypeTag tag = group.dtype().tag();
  return tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap ? group.dtype().entries() : group.dtype().item();
}

// Appends the leaves below a Struct to the plan, depth first. For an occurrence {a, b: {c, d}} the
// columns are a, c, d with paths [0], [1, 0], [1, 1]. Only a Struct is entered; a Serie or Map
// child is a leaf, even when it is a group itself. An occurrence that is not a Struct adds no
// columns.
Status flatten_columns(const tessmar::Field& component, std::vector<std::size_t>& path, GroupPlan& plan,
                       std::uint32_t depth) {
  if (depth > kMaxDepth) return too_deep(component.name());
  if (component.dtype().tag() != DataTypeTag::Struct) return ok_status();
  const auto children = component.dtype().children();
  for (std::size_t i = 0; i < children.size(); ++i) {
    // path is one working stack shared by the whole recursion, so each push needs its pop before
    // the next sibling. An error returns without popping, which is harmless because plan_group
    // then gives up the plan.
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

void file_slot(TagMap& map, std::uint32_t tag, std::size_t index) {
  const auto [at, inserted] = map.try_emplace(tag, TagSlot{tag, true, index});
  // The entry is marked rather than erased: after an erase, a third column with the same tag would
  // be filed as unique.
  if (!inserted) at->second.unique = false;
}

std::optional<std::size_t> unique_index(const TagMap& map, std::uint32_t tag) {
  const auto found = map.find(tag);
  if (found == map.end() || !found->second.unique) return std::nullopt;
  return found->second.index;
}

}  // namespace

// The xor-shifts carry high bits down to the low ones, so close tags spread over the buckets. Each
// step can be undone in 64 bits, so under one seed two different tags never share the 64-bit
// result.
std::size_t SeededTagHash::operator()(std::uint32_t tag) const noexcept {
  std::uint64_t x = (static_cast<std::uint64_t>(tag) ^ seed) * 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return static_cast<std::size_t>(x ^ (x >> 33));
}

SeededTagHash SeededTagHash::random() { return SeededTagHash{registry::KeyedTextHash::random().k0}; }

// Each map is given its own seeded hash here; left to default construction, both would use seed 0.
GroupPlan::GroupPlan(tessmar::Field column)
    : group(std::move(column)), tags(0, SeededTagHash::random()), counters(0, SeededTagHash::random()) {}

std::optional<std::size_t> GroupPlan::column_by_tag(std::uint32_t tag) const { return unique_index(tags, tag); }

std::optional<std::pair<std::size_t, std::shared_ptr<const GroupPlan>>> GroupPlan::nested_by_counter(
    std::uint32_t counter) const {
  // The index found is a place in nested, not a column position; the column position is read from
  // the entry there.
  const std::optional<std::size_t> at = unique_index(counters, counter);
  if (!at || *at >= nested.size()) return std::nullopt;
  return std::pair{nested[*at].position, nested[*at].plan};
}

Result<Scalar> GroupPlan::occurrence_value(std::vector<Scalar> values) const {
  // The constructor accepts a field of any type, so the type is checked again before occurrence_of
  // relies on it.
  if (!is_group_type(group.dtype().tag())) {
    return Error(err::InvalidRecord{std::string(group.name()), "a compiled group has an occurrence"});
  }
  auto next = values.begin();
  return component_value(occurrence_of(group), next, values.end(), true);
}

// next is a cursor shared by the whole recursion: each leaf takes one value and moves it on, so a
// nested Struct resumes where its earlier sibling stopped. With {a, b: {c, d}} and the values 1,
// null, null, a is 1 and b becomes a single null.
Result<Scalar> component_value(const tessmar::Field& component, std::vector<Scalar>::iterator& next,
                               std::vector<Scalar>::iterator end, bool outermost) {
  std::vector<std::pair<SmallString, Scalar>> members;
  bool all_null = true;
  if (component.dtype().tag() == DataTypeTag::Struct) {
    for (const tessmar::Field& child : component.dtype().children()) {
      Scalar value;
      if (child.dtype().tag() == DataTypeTag::Struct) {
        TM_ASSIGN_OR_RETURN(value, component_value(child, next, end, false));
      } else {
        if (next == end) {
          return Error(err::InvalidRecord{std::string(component.name()), "a compiled component has one value per column"});
        }
        // The value is moved out, so the caller's vector is spent afterwards.
        value = std::move(*next);
        ++next;
      }
      all_null = all_null && value.is_null();
      members.emplace_back(SmallString(child.name()), std::move(value));
    }
  }
  // A nested Struct without children also ends up null, as nothing cleared all_null.
  if (!outermost && all_null) return Scalar();
  return Scalar::struct_from_pairs(std::move(members));
}

Result<std::shared_ptr<const GroupPlan>> plan_group(const tessmar::Field& group, std::uint32_t depth) {
  if (depth > kMaxDepth) return too_deep(group.name());
  if (!is_group_type(group.dtype().tag())) {
    return Error(err::InvalidRecord{std::string(group.name()), "expected a FIX group Serie, LargeSerie or Map"});
  }
  auto plan = std::make_shared<GroupPlan>(group);
  std::vector<std::size_t> path;
  // The occurrence sits one level below the group, hence depth + 1.
  TM_TRY(flatten_columns(occurrence_of(group), path, *plan, depth + 1));
  for (std::size_t position = 0; position < plan->columns.size(); ++position) {
    const tessmar::Field& column = plan->columns[position];
    TM_ASSIGN_OR_RETURN(const auto member_tag, fix::field::stated_tag(column));
    if (member_tag) {
      // Columns are visited in walk order, so the first tag found becomes the delimiter, even if a
      // later column repeats it and column_by_tag then answers none.
      if (!plan->has_delimiter) {
        plan->has_delimiter = true;
        plan->delimiter = *member_tag;
      }
      file_slot(plan->tags, *member_tag, position);
    }
    TM_ASSIGN_OR_RETURN(const auto counter, fix::field::stated_counter(column));
    if (counter) {
      // nested.size() is the index the entry pushed below will get, so nothing may be added to
      // nested in between. A repeated counter still gets its own nested entry, but lookup by that
      // counter answers none.
      file_slot(plan->counters, *counter, plan->nested.size());
      // The path length counts the levels from the occurrence down to this column. For a group at
      // depth 0 and a column at path [1, 0] the nested plan starts at 0 + 1 + 2 = 3, so the limit
      // covers the whole nesting and not each group separately.
      const auto nested_depth = static_cast<std::uint32_t>(depth + 1 + plan->paths[position].size());
      TM_ASSIGN_OR_RETURN(auto nested, plan_group(column, nested_depth));
      plan->nested.push_back(NestedGroup{position, plan->paths[position], std::move(nested)});
    }
  }
  return std::shared_ptr<const GroupPlan>(std::move(plan));
}

namespace {

// Whether the layout of the field's type is the type itself: every member of
// every Struct inside it nullable and every Serie item not, no deeper than
// the layout may reach. Such a type is kept whole, as rebuilding it from the
// same members gives an equal one.
bool laid_out(const tessmar::Field& field, std::uint32_t depth) {
  // Too deep answers false rather than an error: plan_layout then rebuilds level by level and
  // reports the depth error itself when it gets there.
  if (depth > kMaxDepth) return false;
  const DataTypeTag tag = field.dtype().tag();
  if (tag == DataTypeTag::Struct) {
    for (const tessmar::Field& child : field.dtype().children()) {
      if (!child.nullable() || !laid_out(child, depth + 1)) return false;
    }
    return true;
  }
  if (tag == DataTypeTag::Serie || tag == DataTypeTag::LargeSerie) {
    const tessmar::Field& item = field.dtype().item();
    return !item.nullable() && laid_out(item, depth + 1);
  }
  // Maps are not looked into and count as laid out, which is how plan_layout keeps their type
  // whole.
  return true;
}

}  // namespace

// The caller chooses the nullability of the field itself, while the recursion passes true for
// Struct members and false for Serie items. A non-null member of a Struct inside a Serie therefore
// comes back nullable, and the Serie item around it non-null.
Result<tessmar::Field> plan_layout(const tessmar::Field& field, bool nullable, std::uint32_t depth) {
  if (depth > kMaxDepth) return too_deep(field.name());
  const DataTypeTag tag = field.dtype().tag();
  tessmar::Field out = field;
  // laid_out does not look at the field's own nullability, so that is still set here.
  if (laid_out(field, depth)) {
    out.set_nullable(nullable);
    return out;
  }
  if (tag == DataTypeTag::Struct) {
    std::vector<tessmar::Field> children;
    children.reserve(field.dtype().children().size());
    for (const tessmar::Field& child : field.dtype().children()) {
      TM_ASSIGN_OR_RETURN(tessmar::Field rebuilt, plan_layout(child, true, depth + 1));
      children.push_back(std::move(rebuilt));
    }
    TM_ASSIGN_OR_RETURN(DataType dtype, DataType::new_struct(std::move(children)));
    TM_TRY(out.replace_dtype(std::move(dtype)));
  } else if (tag == DataTypeTag::Serie || tag == DataTypeTag::LargeSerie) {
    TM_ASSIGN_OR_RETURN(tessmar::Field item, plan_layout(field.dtype().item(), false, depth + 1));
    TM_TRY(out.replace_dtype(tag == DataTypeTag::Serie ? DataType::new_serie(std::move(item))
                                                       : DataType::new_large_serie(std::move(item))));
  }
  out.set_nullable(nullable);
  return out;
}

}  // namespace tessmar::fix::group_plan
