// What a compiled plan holds; shared by the files of the cast module only.
#pragma once

#include <memory>

#include <arrow/type_fwd.h>

#include "cast/plan.h"

namespace tessmar {

struct ArrowCastPlan::Compiled {
  explicit Compiled(cast::CastNode node) : root(std::move(node)) {}

  cast::CastCoverage coverage[2];
  cast::CastNode root;
  std::shared_ptr<arrow::Field> source;
  std::shared_ptr<const Field> target;
  std::shared_ptr<arrow::Schema> batch_schema;
  std::shared_ptr<arrow::Schema> target_schema;
  CastOptions options;
  bool is_identity = false;
  /// The value slots one row of the root fills, where that is known (0 otherwise).
  std::uint64_t slots_per_row = 0;
};

namespace cast {

/// The compilation behind `ArrowCastPlan::compile`, answered before it is shared.
RecordResult<std::shared_ptr<ArrowCastPlan::Compiled>> compile_plan(std::shared_ptr<arrow::Field> source,
                                                                    const Field& target, CastOptions options,
                                                                    bool transform_follows,
                                                                    bool digest_holder_follows);

/// The value slots one row fills through a node's conversions: a leaf step
/// that converts fills one, a struct the sum of its children; 0 for
/// identities and for nested layouts whose rows hold any number of values.
std::uint64_t slots_per_row(const CastNode& node);

/// Whether two field lists agree field by field (the batch and cache key rule).
bool same_fields(const arrow::FieldVector& a, const arrow::FieldVector& b);

/// Whether two types name their children alike at every depth (list items,
/// map entries, struct fields, dictionary values), which the library's plain
/// equality does not ask of list items and map entries.
bool same_child_names(const arrow::DataType& a, const arrow::DataType& b);


}  // namespace cast
}  // namespace tessmar
