// Partitioned commits over the storage handles: a stage replaces its leaf by
// a rename where both lie on the local disk, by the file system's move where
// both are bound to one, else by a copy of its bytes and its removal; only
// zip members are rewritten in place rather than replaced whole.
#pragma once

#include "iobase/io_handle.h"
#include "media/partition/group_writer.h"
#include "media/partition/target.h"

namespace tessmar::iobase {
class IOBase;
}  // namespace tessmar::iobase

namespace tessmar::media::partition {

template <>
struct LeafStorage<iobase::IOBase> {
  /// The folder's `joinpath` with the path as it is, else with each segment
  /// escaped (local and object-store folders read URI path text, the others
  /// plain names); the answer must lie at exactly that path below the
  /// folder's location, so no value reaches outside it.
  static Result<iobase::IOBase> join(const iobase::IOHandle& folder, std::string_view path,
                                     const std::optional<Url>& location);
  static Status move_over(iobase::IOBase& stage, iobase::IOBase& leaf);
  static bool replaces_atomically(const iobase::IOBase& leaf);
  /// The most bytes one folder name may take where the folder stores: the
  /// platform's limit on the local disk (also through a bound local file
  /// system), none elsewhere (object keys and zip member names are bounded
  /// only as a whole).
  static std::optional<std::size_t> name_limit(const iobase::IOHandle& folder);
  /// Files on the local disk, of a bound file system or of an object store:
  /// not members of one archive.
  static bool parallel_leaves(const iobase::IOBase& leaf);
};

}  // namespace tessmar::media::partition
