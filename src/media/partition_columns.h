// The partition columns of a partitioned tree and of the batches written
// into it: which columns the stored paths (or the declared root) name, where
// a batch holds them, and a batch split into groups of rows that share their
// partition values, each value spelled as the text its leaf path carries.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"
#include "media/partition/text.h"

namespace arrow {
class Field;
class RecordBatch;
class Schema;
}  // namespace arrow

namespace tessmar {
class Url;
}  // namespace tessmar

namespace tessmar::iobase {
struct RecordOptions;
}  // namespace tessmar::iobase

namespace tessmar::media::partition {

/// A (column name, value text) pair, one per partition column.
using PartitionPairs = std::vector<std::pair<std::string, std::string>>;

/// The partition columns of a tree: those its stored paths spell (the first
/// listed location spelling more pairs than every one before it gives them,
/// in path order; pairs read below `root` when given, else along the whole
/// path), else the declared root's children marked "FIELD:partition" =
/// "true". When both exist they must match in length and in names (ASCII
/// case ignored), else the refusal at "$" naming both lists.
Result<std::vector<std::string>> check_partition_columns(std::span<const std::optional<Url>> locations,
                                                         const std::optional<Url>& root,
                                                         const iobase::RecordOptions& options);

/// The path segments (escaped as stored) of a location below a root: by
/// `Url::relative_to`, or for members of an archive (a location naming its
/// member in the fragment) the fragment's segments below the root's; none
/// when the location is not below the root.
std::optional<std::vector<std::string_view>> segments_below(const Url& location, const Url& root);

/// The pairs a location spells, each segment read with its escapes decoded:
/// below `base` when given, else along the whole path; none without a location.
/// With `stored_path` (the path inside a caller's file system that a bound
/// location stands for), the segments are that path's own pieces.
PartitionPairs handle_partition_pairs(const std::optional<Url>& location, const std::optional<Url>& base,
                                      const std::string* stored_path = nullptr);

/// The decoded path of a location below the root, its segments joined by
/// "/"; none when it is not below it, is the root itself, or a segment's
/// escapes hide a separator or a dot segment.
std::optional<std::string> relative_leaf_path(const Url& location, const Url& root);

/// Where a batch schema holds one partition column and how its cells become text.
struct ResolvedPartitionColumn {
  int index = 0;
  std::shared_ptr<arrow::Field> field;
  PartitionTextColumn text;
};
using ResolvedPartitionColumns = std::vector<ResolvedPartitionColumn>;

/// The partition columns of a batch schema, one per name in order, each
/// found with ASCII case ignored. A name the schema lacks is refused at
/// "$." and the name. Every type has a partition text.
Result<ResolvedPartitionColumns> check_partition_column(const arrow::Schema& schema,
                                                        std::span<const std::string> names);

/// The rows of one batch that share their partition values, without the
/// partition columns; `pairs` spells the values in the order of the names,
/// each value in its partition text.
struct PartitionGroup {
  PartitionPairs pairs;
  std::shared_ptr<arrow::RecordBatch> rows;
};

/// The batch split by partition values: groups in the order their first row
/// comes, rows in input order. With no partition columns, one group without
/// pairs holding the whole batch. `columns` is what `check_partition_column`
/// answered for the batch's schema.
Result<std::vector<PartitionGroup>> group_by_partition(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                       std::span<const std::string> names,
                                                       const ResolvedPartitionColumns& columns);

}  // namespace tessmar::media::partition
