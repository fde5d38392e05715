// Folding outside definitions into a FIX registry: one field, a batch of
// fields, or a whole dictionary. Every door copies the registry, folds into
// the copy, validates it whole and only then lets it replace the registry,
// so a refusal anywhere leaves the registry exactly as it was.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "error/error.h"
#include "field/field.h"
#include "fix/registry.h"
#include "fix/registry_edit.h"

namespace tessmar::fix::registry {

/// The fields one fold added and merged; skipped ones count in neither.
struct FoldCounts {
  std::uint64_t added = 0;
  std::uint64_t merged = 0;
  friend bool operator==(const FoldCounts&, const FoldCounts&) = default;
};

/// Folds one field on a copy validated whole: a scalar by the registration
/// rules, a component or group merged into the stored one of its name or added.
Result<FoldOutcome> add_field(FixRegistry& registry, tessmar::Field field);
/// Folds one field into the registry given, with no copy and no whole check:
/// the caller copied it and checks it after the batch.
Result<FoldOutcome> fold_field(FixRegistry& registry, tessmar::Field field);
/// Folds every field in order on one copy, then checks the copy whole.
Result<FoldCounts> add_fields(FixRegistry& registry, std::span<const tessmar::Field> fields);
/// Folds a whole dictionary into the target given (the caller copied it):
/// code sets, scalar fields in tag order, then components and groups, new
/// ones before stored ones are merged. Only scalar fields are counted.
Result<FoldCounts> merge_from(FixRegistry& target, const FixRegistry& source);
/// `merge_from` on a copy of the target that replaces it only on success.
Result<FoldCounts> merge_with(FixRegistry& target, const FixRegistry& source);

}  // namespace tessmar::fix::registry
