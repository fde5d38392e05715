/*
 * Applies single column changes to a nested schema and decides which type changes are allowed.
 * Each column operation wraps its change in a small step and hands it to descend, which copies the
 * children level by level, runs the step on the innermost copy and rebuilds the structs on the way
 * back out. The container is assigned last, so an error at any depth discards only copies.
 * Removing field ids follows the same pattern of copying, changing and rebuilding, but over the
 * whole tree.
 */
#include "iceberg/evolve.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "datatype/datatype.h"
#include "field/field.h"
#include "iceberg/table_metadata.h"
#include "text/display.h"

namespace tessmar::iceberg::evolve {
namespace {

// Cut length for names and paths quoted in messages, so that a long name cannot swell an error
// text.
constexpr std::size_t kShortQuoted = 64;

bool narrow_decimal(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  return tag == DataTypeTag::Decimal32 || tag == DataTypeTag::Decimal64 || tag == DataTypeTag::Decimal128;
}

bool legal(const DataType& from, const DataType& to) {
  if (from == to) return true;
  if (from.tag() == DataTypeTag::Int32 && to.tag() == DataTypeTag::Int64) return true;
  if (from.tag() == DataTypeTag::Float32 && to.tag() == DataTypeTag::Float64) return true;
  // Only precision and scale are compared, not the two tags. With scale 2 on both sides, precision
  // 10 to 12 passes and 12 to 10 fails; precision 10 to 12 also fails when the scale moves from 2
  // to 3. The tag tests come first so that precision and scale are asked only of decimals.
  return narrow_decimal(from) && narrow_decimal(to) && to.precision() <= 38 && from.scale() == to.scale() &&
         to.precision() >= from.precision();
}

}  // namespace

Status can_promote(const DataType& from, const DataType& to) {
  if (legal(from, to)) return ok_status();
  return Error(err::Codec{"iceberg", 0,
                          "expected an Iceberg-legal promotion, got " + from.display() + " to " + to.display()});
}

// The wanted name and the path are cut to the short length, while the names in the list are quoted
// in full. A struct without children lists as "[]".
Error missing_column_error(std::string_view name, std::span<const Field> children, std::string_view path) {
  std::string listed = "[";
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i != 0) listed += ", ";
    listed += quoted_form(children[i].name());
  }
  listed += "]";
  return Error(err::Codec{"iceberg", 0,
                          "expected a column " + quoted_form_cut(name, kShortQuoted) + " at " +
                              quoted_form_cut(path, kShortQuoted) + ", got " + listed});
}

namespace {

Error evolve_error(std::string reason) { return Error(err::Codec{"iceberg", 0, std::move(reason)}); }

std::string quoted(std::string_view text) { return quoted_form_cut(text, kShortQuoted); }

// The operation's own step on the children of the parent it reached.
using Step = std::function<Status(std::vector<Field>&)>;

// Recurses once per segment of walk. For the walk a, b it copies the container's children, finds
// a, copies a's children, finds b, and runs step on a copy of b's children. Then b, a and the
// container are rebuilt in that order.
Status descend(Field& container, std::span<const std::string_view> walk, std::string_view path, const Step& step) {
  std::vector<Field> children;
  // Only the outermost container can fail this test, since nested ones are checked before the
  // recursion. It then starts from no children.
  if (container.dtype().tag() == DataTypeTag::Struct) children = container.dtype().children_copy();
  if (!walk.empty()) {
    const std::string_view segment = walk.front();
    const auto child = std::find_if(children.begin(), children.end(),
                                    [segment](const Field& field) { return field.name() == segment; });
    if (child == children.end()) return missing_column_error(segment, children, path);
    if (child->dtype().tag() != DataTypeTag::Struct) {
      return evolve_error("expected a struct column " + quoted(segment) + " at " + quoted(path) + ", got " +
                          text::display::bounded(child->dtype().display()));
    }
    // The child lives in the local copy, so what the recursion changes is not yet visible in the
    // container.
    TM_TRY(descend(*child, walk.subspan(1), path, step));
  } else {
    TM_TRY(step(children));
  }
  // The rebuild can fail too, so it goes into fresh values and the container is overwritten only
  // when both calls have succeeded.
  TM_ASSIGN_OR_RETURN(DataType rebuilt, DataType::new_struct(std::move(children)));
  TM_ASSIGN_OR_RETURN(Field changed, container.with_dtype(std::move(rebuilt)));
  container = std::move(changed);
  return ok_status();
}

// The pointer refers to an element of the given vector and is good only until that vector grows,
// shrinks or is moved.
Result<Field*> leaf_in(std::vector<Field>& children, std::string_view leaf, std::string_view path) {
  for (Field& child : children) {
    if (child.name() == leaf) return &child;
  }
  return missing_column_error(leaf, children, path);
}

}  // namespace

Error last_column_id_error(const TableMetadata& metadata) {
  return evolve_error("expected a last-column-id below " + std::to_string(INT32_MAX) + ", got " +
                      std::to_string(metadata.last_column_id));
}

Status add_column(Field& container, std::span<const std::string_view> walk, std::string_view path, Field column) {
  return descend(container, walk, path, [&](std::vector<Field>& children) -> Status {
    // The duplicate check must come before the move below, because both the comparison and the
    // message still read the column's name.
    for (const Field& child : children) {
      if (child.name() == column.name()) {
        return evolve_error("expected a column name not already under " + quoted(path) + ", got " +
                            quoted(column.name()));
      }
    }
    children.push_back(std::move(column));
    return ok_status();
  });
}

Status drop_column(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                   std::string_view path) {
  return descend(container, walk, path, [&](std::vector<Field>& children) -> Status {
    TM_ASSIGN_OR_RETURN(Field* found, leaf_in(children, leaf, path));
    // Subtracting the start of the storage turns the pointer into an index: a column found third
    // gives 2, and the third child is erased.
    children.erase(children.begin() + (found - children.data()));
    return ok_status();
  });
}

Status rename_column(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                     std::string_view path, std::string_view new_name) {
  return descend(container, walk, path, [&](std::vector<Field>& children) -> Status {
    for (const Field& child : children) {
      // Skipping the column itself lets a rename to its present name succeed. As this loop runs
      // before the leaf is looked up, a taken new name is reported even when the leaf does not
      // exist.
      if (child.name() == new_name && child.name() != leaf) {
        return evolve_error("expected an unused name for " + quoted(path) + ", got " + quoted(new_name) +
                            " which a sibling already carries");
      }
    }
    TM_ASSIGN_OR_RETURN(Field* found, leaf_in(children, leaf, path));
    found->set_name(SmallString(new_name));
    return ok_status();
  });
}

Status update_doc(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                  std::string_view path, std::string_view doc) {
  return descend(container, walk, path, [&](std::vector<Field>& children) -> Status {
    TM_ASSIGN_OR_RETURN(Field* found, leaf_in(children, leaf, path));
    TM_TRY(found->set_metadata_value("ICEBERG:doc", doc));
    return ok_status();
  });
}

Status make_nullable(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                     std::string_view path) {
  return descend(container, walk, path, [&](std::vector<Field>& children) -> Status {
    TM_ASSIGN_OR_RETURN(Field* found, leaf_in(children, leaf, path));
    found->set_nullable(true);
    return ok_status();
  });
}

Status update_type(Field& container, std::span<const std::string_view> walk, std::string_view leaf,
                   std::string_view path, const DataType& dtype) {
  return descend(container, walk, path, [&](std::vector<Field>& children) -> Status {
    TM_ASSIGN_OR_RETURN(Field* found, leaf_in(children, leaf, path));
    // can_promote knows only the two types, so its refusal is rebuilt here with the path appended,
    // keeping format and position. An error of another kind passes through unchanged.
    if (Status allowed = can_promote(found->dtype(), dtype); !allowed.ok()) {
      const err::Codec* refusal = allowed.error().as<err::Codec>();
      if (refusal == nullptr) return allowed;
      return Error(err::Codec{refusal->format, refusal->position, refusal->reason + " at " + quoted(path)});
    }
    // The retyped field is derived from the old one, not built from scratch, which carries over
    // its name, field id and doc.
    TM_ASSIGN_OR_RETURN(Field retyped, found->with_dtype(dtype));
    *found = std::move(retyped);
    return ok_status();
  });
}

// Works on its own copy and goes depth first: each child is cleaned with all its descendants
// before the parent's type is rebuilt around it.
Result<Field> remove_field_ids(Field field) {
  // The entry is gone even when its text did not read.
  (void)field.remove_parquet_field_id();
  if (field.dtype().child_count() == 0) return field;
  std::vector<Field> children = field.dtype().children_copy();
  for (Field& child : children) {
    TM_ASSIGN_OR_RETURN(child, remove_field_ids(std::move(child)));
  }
  // Rebuilding from the existing type keeps its kind, so a list stays a list; making a new struct
  // here would not.
  TM_ASSIGN_OR_RETURN(DataType dtype, field.dtype().with_children(std::move(children)));
  return field.with_dtype(std::move(dtype));
}

Status clear_field_ids(Field& field) {
  // The field is copied into the call, so the original is still whole if the removal fails.
  TM_ASSIGN_OR_RETURN(Field cleared, remove_field_ids(field));
  field = std::move(cleared);
  return ok_status();
}

}  // namespace tessmar::iceberg::evolve
