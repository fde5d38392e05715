// The leaf a group of rows goes to: its path below the folder (the stored
// one its partition pairs index, else one built from the pairs) and the
// record options it is written or read with.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "iobase/record_options.h"
#include "media/partition/target.h"

namespace tessmar::media::partition {

/// The file name a new leaf takes: "part-0." and the encoding's extension.
std::string new_leaf_name(iobase::RecordEncoding encoding);

/// The stored path the index holds for exactly these pairs (bytes compared,
/// in order), else "column=value/" per pair, in order, then the new leaf name.
std::string leaf_path(const TargetIndex& snapshot, const PartitionPairs& pairs);

/// The snapshot's options for one leaf: no row or byte limits and no commit
/// size (a row-limited Parquet or Avro copy on one worker thread); with
/// pairs, the declared field without the children the pair columns name
/// (exact names) and the merge keys without those columns (ASCII case ignored).
Result<iobase::RecordOptions> dispatch_options(const TargetIndex& snapshot, const PartitionPairs& pairs);

/// Refuses pairs whose column name or value text would not spell exactly one
/// folder segment: a "/" or a NUL in either, an empty column name, or a name
/// or value that is "." or ".."; column names that the folder name would
/// not give back (holding "=" or a space); and, under the storage's limit
/// of a name's bytes, "column=value" names longer than it. The refusal is
/// at "$." and the column.
Status check_partition_pairs(const PartitionPairs& pairs, std::optional<std::size_t> name_limit = std::nullopt);

}  // namespace tessmar::media::partition
