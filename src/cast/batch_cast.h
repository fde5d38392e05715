// Record-batch casts: the columns of incoming batches reconciled to the
// children of a record root, compiled once per batch schema and run per batch.
#pragma once

#include <memory>

#include "cast/cast_options.h"
#include "error/record_result.h"

namespace arrow {
class RecordBatch;
class Schema;
}  // namespace arrow

namespace tessmar {

class Field;

/// A compiled batch cast. This form converts through the platform's own cast
/// kernels: a target column is matched to a source column by name (exact,
/// else ASCII case ignored), kept when its Arrow type and extension identity
/// (name and parameters) already agree, else cast value by value; a nullable column the source lacks
/// is filled with nulls. What it cannot do faithfully is refused when it is
/// compiled, naming the column and the reason: a conversion into an extension
/// type, the "bits" representation of a conversion, a required column the
/// source lacks. Immutable once compiled; one plan serves any number of
/// batches and threads.
class ArrowCastPlan {
 public:
  /// Compiles the cast of batches of `schema` to the children of `target`, a
  /// non-nullable struct root. The two flags say whether transform columns and
  /// digest holders are filled after the cast.
  static RecordResult<ArrowCastPlan> compile_batch(std::shared_ptr<arrow::Schema> schema, const Field& target,
                                                   CastOptions options, bool transform_follows = false,
                                                   bool digest_holder_follows = false);

  /// Casts one batch of the compiled schema; the input batch itself when
  /// nothing changes. The batch must be valid in full (offsets, text): data
  /// from outside is validated once, where it is imported, before any plan
  /// sees it. A required column holding nulls fails
  /// ("required Arrow field {path} holds {n} null values"), as does a value
  /// the platform cast refuses. Without `safe` values may truncate or
  /// overflow; text never becomes invalid UTF-8.
  RecordResult<std::shared_ptr<arrow::RecordBatch>> cast_batch(std::shared_ptr<arrow::RecordBatch> batch) const;

  /// The schema of every batch the plan answers.
  const std::shared_ptr<arrow::Schema>& target_schema() const;
  /// The schema the plan was compiled for.
  const std::shared_ptr<arrow::Schema>& batch_schema() const;
  const CastOptions& options() const;
  /// Whether every batch is answered as it is.
  bool is_identity() const;

  struct Compiled;

 private:
  explicit ArrowCastPlan(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace tessmar
