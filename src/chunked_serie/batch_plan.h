// Applying a record root to Arrow batches: reconcile each batch to the root,
// then compute the columns the root declares. Planned once per batch schema.
#pragma once

#include <memory>
#include <optional>

#include "cast/batch_cast.h"
#include "error/record_result.h"

namespace arrow {
class RecordBatch;
class RecordBatchReader;
class Schema;
}  // namespace arrow

namespace tessmar {

class Field;

namespace chunked_serie {

/// What applying a root does: fill digest holders, compute declared
/// transforms, cast the batch to the root first.
struct BatchApplication {
  bool digest = true;
  bool transform = true;
  bool cast = true;
  CastOptions options;
};

/// The plan of applying a root to batches of one schema.
class BatchPlan {
 public:
  /// The resolved digest holders and what fills them; opaque outside the plan.
  struct DigestLayer;
  /// The declared root and its transform tree; opaque outside the plan.
  struct TransformLayer;
  /// The schema of every batch the plan answers.
  const std::shared_ptr<arrow::Schema>& output_schema() const { return output_schema_; }

 private:
  friend RecordResult<BatchPlan> plan_batch_cast(const Field&, std::shared_ptr<arrow::Schema>,
                                                 const BatchApplication&);
  friend RecordResult<std::shared_ptr<arrow::RecordBatch>> apply_batch_plan(const BatchPlan&,
                                                                             std::shared_ptr<arrow::RecordBatch>);
  std::optional<ArrowCastPlan> cast_;
  std::shared_ptr<const TransformLayer> transform_;
  std::shared_ptr<const DigestLayer> digest_;
  std::optional<ArrowCastPlan> final_;
  std::shared_ptr<arrow::Schema> output_schema_;
};

/// Plans the application of `root` to batches of `schema`. With `digest` or
/// `transform` the root must be a struct root. With `cast` the batch cast to
/// the root is compiled; with `transform` the columns the root declares
/// (TRANSFORM: or PARTITION: declarations, through nested structs) get one
/// transform tree, computed after the cast wherever a column holds only its
/// default; with `digest` the digest holders ("DIGEST:role" = "holder") the
/// root declares are resolved, filled last under a fresh xxh3-64 state, after
/// a safe cast of their own to the root when `cast` is off. When transforms
/// or holders are planned and nullability is strict, the batch is cast once
/// more under the caller's options. The output schema is what the plan makes
/// of a batch with no rows, so a declaration that does not read or bind
/// fails here.
RecordResult<BatchPlan> plan_batch_cast(const Field& root, std::shared_ptr<arrow::Schema> schema,
                                        const BatchApplication& application);

/// Applies a plan to one batch of its schema: the cast, then the declared
/// transforms, then the digest holders over the rows as they stand (a column
/// holding anything but its default is left alone), each when planned.
RecordResult<std::shared_ptr<arrow::RecordBatch>> apply_batch_plan(const BatchPlan& plan,
                                                                   std::shared_ptr<arrow::RecordBatch> batch);

/// The schema `plan_batch_cast` would answer batches of.
RecordResult<std::shared_ptr<arrow::Schema>> plan_batch_schema(const Field& root,
                                                               std::shared_ptr<arrow::Schema> schema,
                                                               const BatchApplication& application);

/// A reader whose every batch is the source's applied: planned once, from the
/// source's schema, before any batch is pulled (planning errors are answered
/// here). A batch that fails surfaces at its pull as an invalid Arrow status
/// carrying the error's text.
RecordResult<std::shared_ptr<arrow::RecordBatchReader>> casting_batch_reader(
    const Field& root, std::shared_ptr<arrow::RecordBatchReader> source, const BatchApplication& application);

}  // namespace chunked_serie
}  // namespace tessmar
