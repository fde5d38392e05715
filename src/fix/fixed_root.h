// The fixed message root: the one Struct every FIX message is written as,
// its ordered tag list, the residual entries column and the per-column facts
// the root is checked with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "field/field.h"
#include "fix/root_plan.h"

namespace tessmar::fix {
class FixRegistry;
}

namespace tessmar::fix::schema {

/// The tags of the fixed row in column order, each once: the static tables
/// with repeats removed, then the tags of the system's own definitions not yet
/// listed (bar 65026, 65027, 65049 and 65068 to 65077), then 65049 and 65027.
/// Never fails: own definitions that do not build add nothing.
std::vector<std::uint32_t> fixed_root_tags();

/// The residual entry Struct at a depth of 1 to 3 (tag, name, value and the
/// entries below it; at depth 3 those are text).
Result<tessmar::Field> fixentry_field(std::uint32_t depth);

/// The residual column `fixentries`: a nullable serie of entries in arrival
/// order, counted by 65027.
Result<tessmar::Field> fixentries_field();

/// The indexes, in the carrier's order, of the carrier's children whose name
/// matches no child of `read` loosely: none when the carrier is not a Struct,
/// every child when `read` is not one.
std::vector<std::size_t> carried_columns(const tessmar::Field& carrier, const tessmar::Field& read);

}  // namespace tessmar::fix::schema

namespace tessmar::fix::batch {

/// The root a capture's rows are written as: the carried columns of the
/// carrier (each made nullable) lead, then the children of `read` unchanged;
/// non-null, named as `read`. Fails only as the Struct refuses the children.
Result<tessmar::Field> carrying_root(const tessmar::Field& carrier, const tessmar::Field& read);

}  // namespace tessmar::fix::batch

namespace tessmar::fix::catalog {

/// The fixed message root named `name`: the registry's definition (else the
/// system's own, else the group counted) of each tag in order, a column whose
/// name matches an earlier one loosely dropped, then `fixentries`. Non-null,
/// without metadata of its own.
Result<tessmar::Field> build_fixed_root(const FixRegistry& registry, std::span<const std::uint32_t> tags,
                                        std::string_view name);

/// The same, its root column plan taken through this thread's plan caches:
/// the registry then counts as shared while the cache entry lives.
Result<tessmar::Field> build_fixed_root(const std::shared_ptr<const FixRegistry>& registry,
                                        std::span<const std::uint32_t> tags, std::string_view name);

}  // namespace tessmar::fix::catalog
