// One-slot caches of compiled plans, kept by the code that casts: a stream of
// batches or arrays of one layout compiles its plan once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include <arrow/type_fwd.h>

#include "cast/plan.h"
#include "error/record_result.h"

namespace tessmar::cast {

/// The batch plan of the last field list a reader or writer met. One owner,
/// no lock.
class BatchPlanSlot {
 public:
  BatchPlanSlot() = default;
  /// A slot whose plans cast under `safe`.
  explicit BatchPlanSlot(bool safe) : options_{safe, CastNullability::Default, CastRepresentation::Value} {}
  /// A slot whose plans compile with these options.
  explicit BatchPlanSlot(CastOptions options) : options_(options) {}

  /// The stored plan when `fields` hits its key, else a plan compiled for
  /// `schema` (the slot's options: safe off, "default", "value" unless
  /// constructed otherwise) that replaces it. A failed
  /// compilation leaves the slot as it was.
  RecordResult<const ArrowCastPlan*> get_or_compile(const arrow::FieldVector& fields,
                                                    const std::shared_ptr<arrow::Schema>& schema, const Field& target);
  /// Looks up or compiles for the batch's schema, then casts the batch.
  RecordResult<std::shared_ptr<arrow::RecordBatch>> cast_batch(std::shared_ptr<arrow::RecordBatch> batch,
                                                               const Field& target);

 private:
  std::optional<arrow::FieldVector> key_;
  std::optional<ArrowCastPlan> plan_;
  CastOptions options_{false, CastNullability::Default, CastRepresentation::Value};
};

/// Column plans shared by threads: a primary plan fixed by the first array's
/// type and read without a lock, and a secondary one, replaced on every miss,
/// under a mutex. Casts never run under the lock.
class CastPlanSlot {
 public:
  CastPlanSlot() = default;
  ~CastPlanSlot();
  CastPlanSlot(const CastPlanSlot&) = delete;
  CastPlanSlot& operator=(const CastPlanSlot&) = delete;

  /// `array` cast under `target` by the plan of its data type.
  RecordResult<std::shared_ptr<arrow::Array>> get_or_compile(
      const Field& target, const std::shared_ptr<const arrow::KeyValueMetadata>& metadata,
      const std::shared_ptr<arrow::Array>& array, CastOptions options);

  /// The column plan for arrays of `type`: from a nullable Arrow field named
  /// like the target carrying `metadata`.
  static RecordResult<ArrowCastPlan> compile_for_type(const Field& target,
                                                      const std::shared_ptr<const arrow::KeyValueMetadata>& metadata,
                                                      CastOptions options, const std::shared_ptr<arrow::DataType>& type);

 private:
  std::atomic<const ArrowCastPlan*> primary_{nullptr};
  std::mutex secondary_lock_;
  std::optional<arrow::FieldVector> secondary_key_;
  std::shared_ptr<const ArrowCastPlan> secondary_;
};

/// The hit rule of both slots: the same list, or fields pairwise the same
/// object or equal in name, type, nullability and metadata.
bool same_field_list(const arrow::FieldVector& stored, const arrow::FieldVector& incoming);

}  // namespace tessmar::cast
