// Listings of folders on a caller-supplied file system: the file system is
// asked when the listing is made (it carries out `recursive` itself, lazily
// where it can), and each pull turns its next entry into a child handle.
#include <algorithm>
#include <functional>
#include <memory_resource>
#include <string>
#include <unordered_set>
#include <vector>

#include "fs/fs_handles.h"
#include "holder/io_base.h"
#include "fs/location.h"
#include "iobase/hierarchy/glob.h"
#include "uri/pattern.h"

namespace tessmar::fs {
namespace {

using iobase::ChildListing;
using iobase::IOBase;
using iobase::ListingItem;

// Whether every '/'-segment of a relative path names a place below (none is
// empty, "." or ".."), and whether one of them begins with '.'.
struct Segments {
  bool below = true;
  bool hidden = false;
};
Segments read_segments(std::string_view relative) {
  Segments out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', at);
    const std::string_view segment = relative.substr(at, slash == std::string_view::npos ? slash : slash - at);
    if (segment.empty() || segment == "." || segment == "..") out.below = false;
    if (!segment.empty() && segment.front() == '.') out.hidden = true;
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

// A test of an entry's path below the listed folder, run before its handle is made.
using PathTest = std::function<bool(std::string_view relative)>;

// The path of an entry below a folder's raw path, trailing '/' dropped; none
// for the folder itself and for what lies elsewhere.
std::optional<std::string_view> below(std::string_view base, std::string_view path) {
  if (!base.empty()) {
    if (path.size() <= base.size() || path.substr(0, base.size()) != base) return std::nullopt;
    path.remove_prefix(base.size());
    if (base.back() != '/') {
      if (path.front() != '/') return std::nullopt;
      path.remove_prefix(1);
    }
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  return path;
}

// The children of a folder as the file system's listing answers them, one
// pull at a time. Dropping the trailing '/' of an entry can make it name what
// another entry names: a file system may answer a folder as "a" and as "a/",
// and the memory file system keeps the "a/" a path like "a//b" makes apart
// from "a". Each child is yielded once, as the first entry that names it.
class FsListing final : public iobase::ChildIterator {
 public:
  FsListing(FsBinding folder, std::unique_ptr<FileInfoIterator> entries, bool include_private, PathTest keep)
      : folder_(std::move(folder)), entries_(std::move(entries)), include_private_(include_private),
        keep_(std::move(keep)) {}

  ListingItem next() override {
    for (;;) {
      Result<std::optional<FileInfo>> pulled = iobase::fused_next(entries_);
      if (!pulled.ok()) return pulled.error();
      if (!pulled->has_value()) return std::optional<IOBase>();
      const FileInfo& entry = **pulled;
      // A path the test refuses is refused under every entry that names
      // it, so only what passes the test needs remembering.
      if (keep_) {
        const std::optional<std::string_view> relative = below(folder_.raw_path(), entry.path);
        if (!relative || !keep_(*relative)) continue;
      }
      if (repeated(entry)) continue;
      std::optional<Result<IOBase>> child = FsFolder::entry_child(folder_, entry, include_private_);
      if (!child) continue;
      if (!child->ok()) return child->error();
      return std::optional<IOBase>(std::move(**child));
    }
  }

 private:
  bool repeated(const FileInfo& entry) {
    const std::optional<std::string_view> relative = below(folder_.raw_path(), entry.path);
    return relative && !named_.emplace(*relative).second;
  }

  FsBinding folder_;
  std::unique_ptr<FileInfoIterator> entries_;
  bool include_private_;
  PathTest keep_;
  // The names seen, nodes and texts alike from one arena released with the
  // listing: no allocation and free per entry.
  std::pmr::monotonic_buffer_resource arena_{64 * 1024};
  std::pmr::unordered_set<std::pmr::string> named_{&arena_};
};

ChildListing list_binding(const FsBinding& binding, bool recursive, bool include_private, PathTest keep = nullptr) {
  Result<std::unique_ptr<FileInfoIterator>> entries =
      binding.filesystem->list_file_info(binding.raw_path(), recursive, /*allow_not_found=*/true);
  if (!entries.ok()) return iobase::one_error_listing(entries.error());
  return std::make_unique<FsListing>(binding, std::move(*entries), include_private, std::move(keep));
}

}  // namespace

std::optional<Result<IOBase>> FsFolder::entry_child(const FsBinding& folder, const FileInfo& entry,
                                                    bool include_private) {
  // Only what lies below the listed folder is joined; an entry the file
  // system answers elsewhere, or the folder itself, is passed over.
  const std::optional<std::string_view> below_folder = below(folder.raw_path(), entry.path);
  if (!below_folder) return std::nullopt;
  const std::string_view relative = *below_folder;
  const Segments segments = read_segments(relative);
  if (!segments.below) return std::nullopt;
  if (!include_private && segments.hidden) return std::nullopt;
  Result<FsBinding> child = folder.join_name(relative);
  if (!child.ok()) return Result<IOBase>(child.error());
  switch (entry.kind) {
    case IOKind::Directory: {
      auto folder = std::make_unique<FsFolder>(std::move(*child));
      folder->mark_listed();
      return Result<IOBase>(IOBase(std::move(folder)));
    }
    case IOKind::File: return Result<IOBase>(IOBase(std::make_unique<FsFile>(std::move(*child))));
    default: return Result<IOBase>(IOBase(std::make_unique<FsPath>(std::move(*child))));
  }
}

ChildListing FsFolder::list(bool recursive, bool include_private) const {
  return list_binding(binding_, recursive, include_private);
}

ChildListing FsFolder::children(bool recursive, bool include_private) const {
  // A folder a listing made is a directory whatever its name holds.
  if (listed_) return list(recursive, include_private);
  return iobase::hierarchy::folder_children(*this, [&] { return list(recursive, include_private); }, include_private,
                                            binding_.raw_path());
}

Result<ChildListing> FsFolder::glob(std::string_view pattern, bool include_private) const {
  // A pattern that starts with a glob piece filters this folder's own
  // listing: the paths are tested before any handle is made for them.
  const iobase::hierarchy::GlobSplit split = iobase::hierarchy::split_glob(pattern);
  const bool own_listing = listed_ || !location::find_glob_segment(binding_.raw_path());
  if (!split.rest || !split.prefix.empty() || !own_listing) {
    return iobase::hierarchy::glob_walk(*this, pattern, include_private);
  }
  const bool recursive = pattern.find('/') != std::string_view::npos || pattern == "**";
  return list_binding(binding_, recursive, include_private,
                      [glob = uri::pattern::CompiledGlob(pattern)](std::string_view relative) {
                        return glob.matches_path(relative);
                      });
}

bool FsFolder::is_tabular() const { return iobase::hierarchy::folder_is_tabular(*this); }

ChildListing FsPath::children(bool recursive, bool include_private) const {
  return folder_view().children(recursive, include_private);
}

bool FsPath::is_tabular() const { return iobase::hierarchy::path_is_tabular(*this); }

}  // namespace tessmar::fs
