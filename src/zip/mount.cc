/*
 * Mounts archives over handles, walks a member path through archives nested in one another, and
 * gathers the partition pairs of a member's location. The walk carries one current handle from
 * piece to piece, and mounting gives that handle a new archive root for the next join. Pairs are
 * appended in reading order to one list, outermost location first.
 */
#include "zip/mount.h"

#include "holder/io_base.h"
#include "media/partition.h"
#include "uri/parser.h"
#include "zip/archive.h"
#include "zip/path.h"

namespace tessmar::zip {
namespace {

// Empty segments reach the parser too: "a//k=v" offers "a", "" and "k=v". A trailing '/' ends the
// loop with nothing further offered.
void add_segments(std::vector<iobase::PartitionPair>& out, std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (std::optional<iobase::PartitionPair> pair = media::partition::parse_partition_segment(path.substr(0, slash))) {
      out.push_back(std::move(*pair));
    }
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

iobase::IOBase mount_handle(iobase::IOBase handle) {
  auto archive = std::make_shared<ZipArchive>(std::move(handle));
  return iobase::IOBase(std::make_unique<ZipPath>(ZipPath::for_member(std::move(archive), "")));
}

Result<iobase::IOBase> resolve_member_path_in(iobase::IOBase root, std::string_view member_path) {
  iobase::IOBase current = std::move(root);
  std::string_view rest = member_path;
  // For "in.zip//x.csv" the first turn joins and mounts "in.zip", the second joins "x.csv" and
  // returns it unmounted. "in.zip//" leaves an empty last piece, so the nested root comes back.
  for (;;) {
    const std::size_t split = rest.find("//");
    const std::string_view piece = rest.substr(0, split);
    if (!piece.empty()) {
      TM_ASSIGN_OR_RETURN(iobase::IOBase resolved, current.joinpath(piece));
      current = split == std::string_view::npos ? std::move(resolved) : mount_handle(std::move(resolved));
    }
    if (split == std::string_view::npos) return current;
    rest.remove_prefix(split + 2);
  }
}

std::vector<iobase::PartitionPair> member_partitions(const ZipArchive& archive, std::string_view member_path) {
  std::vector<iobase::PartitionPair> out = media::partition::path_partitions(archive.location());
  if (std::optional<std::string_view> fragment = archive.location().uri().fragment()) {
    Result<uri::parser::BorrowedOrOwned> decoded =
        uri::parser::percent_decode(*fragment, StaticText::from_static("uri fragment"));
    // A fragment that does not decode adds no pairs, as the return type has no room for an error.
    if (decoded.ok()) add_segments(out, decoded.value().view());
  }
  add_segments(out, member_path);
  return out;
}

}  // namespace tessmar::zip
