// Archives mounted over handles, member paths walked across nested
// archives, and the partition pairs a member's location spells.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "iobase/io_handle.h"

namespace tessmar {
class Url;
}  // namespace tessmar

namespace tessmar::zip {

class ZipArchive;

/// The root folder of the archive whose bytes the handle holds; every handle
/// made from it shares that one archive.
iobase::IOBase mount_handle(iobase::IOBase handle);

/// The handle a zip member location names: the local archive file of the
/// location without its fragment, mounted, and the decoded fragment resolved
/// in it as a member path; other schemes are refused.
Result<iobase::IOBase> mount_location(const Url& location);

/// The handle a member path names below an archive root: the path's "//"
/// separate nested archives, each piece joined in the current archive and
/// mounted when a further piece follows.
Result<iobase::IOBase> resolve_member_path_in(iobase::IOBase root, std::string_view member_path);

/// The Hive pairs of the archive location's path, then of the member path
/// in its fragment, then of the handle's own member path, unmerged.
std::vector<iobase::PartitionPair> member_partitions(const ZipArchive& archive, std::string_view member_path);

}  // namespace tessmar::zip
