// Computing the columns a struct root declares (TRANSFORM: and PARTITION:
// declarations) over Arrow record batches. One tree of levels mirrors the
// root's structs; each level compiles its transforms once per batch schema
// and may serve several threads at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <arrow/type_fwd.h>

#include "error/error.h"

namespace tessmar {
class Field;
}  // namespace tessmar

namespace tessmar::expression {

class TransformNode;

/// Which declarations a transform tree computes: every derivation (TRANSFORM:
/// and PARTITION: keys), or the TRANSFORM: expressions and functions alone.
enum class TransformDeclarations : std::uint8_t { All, TransformOnly };

/// The transform state of one struct of a declared root: one node per child,
/// and the state compiled for the last batch schema the level met.
class TransformLevel {
 public:
  /// The compiled state of one batch schema: opaque outside the level.
  struct Compiled;

  TransformLevel();
  ~TransformLevel();
  TransformLevel(const TransformLevel&) = delete;
  TransformLevel& operator=(const TransformLevel&) = delete;

  /// The tree of `field`: one node per child of a struct, nested levels for
  /// struct children; any other field gives a level with no nodes. Never fails.
  static std::unique_ptr<TransformLevel> from_field(const Field& field,
                                                    TransformDeclarations declarations = TransformDeclarations::All);

  /// The batch of `declared`'s columns with every declared column computed,
  /// nested structs first (a parent's transforms read their computed
  /// values); null when nothing changed. A column holding anything but its
  /// default in any row is left alone; rows under a null struct row do not
  /// count.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatch>> apply(
      const Field& declared, const std::shared_ptr<::arrow::RecordBatch>& batch) const;

  /// This level's own transform columns computed over the batch as it came
  /// in (siblings never read each other's fresh values); null when none was.
  [[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatch>> compute(
      const Field& declared, const std::shared_ptr<::arrow::RecordBatch>& batch) const;

  /// How many transforms this level has bound since it was made: each once
  /// per batch schema.
  std::size_t bind_count() const;

 private:
  // `exposure`, when set, marks the rows an enclosing struct shows (offset 0):
  // a hidden row holds whatever its builder left and never keeps a column.
  Result<std::shared_ptr<::arrow::RecordBatch>> apply_exposed(const Field& declared,
                                                              const std::shared_ptr<::arrow::RecordBatch>& batch,
                                                              const std::shared_ptr<::arrow::Buffer>& exposure) const;
  Result<std::shared_ptr<::arrow::RecordBatch>> compute_exposed(const Field& declared,
                                                                const std::shared_ptr<::arrow::RecordBatch>& batch,
                                                                const std::shared_ptr<::arrow::Buffer>& exposure) const;

  std::vector<std::unique_ptr<TransformNode>> nodes_;
  // Guards only the cache check and its replacement.
  mutable std::mutex lock_;
  mutable std::optional<::arrow::FieldVector> cache_key_;
  mutable std::shared_ptr<Compiled> cache_;
  mutable std::atomic<std::size_t> binds_{0};
};

namespace transform {

/// The batch with the columns `root` declares computed: the batch itself
/// (shared) when nothing changed. The root must be a struct root.
[[nodiscard]] Result<std::shared_ptr<::arrow::RecordBatch>> apply_to_batch(
    const Field& root, const std::shared_ptr<::arrow::RecordBatch>& batch,
    TransformDeclarations declarations = TransformDeclarations::All);

}  // namespace transform
}  // namespace tessmar::expression
