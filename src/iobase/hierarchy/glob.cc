#include "iobase/hierarchy/glob.h"

#include <set>

#include "fs/fs_handles.h"
#include "fs/location.h"
#include "holder/io_base.h"
#include "iomedia/leaf_records.h"
#include "media/partition.h"
#include "uri/parser.h"
#include "uri/path.h"
#include "uri/pattern.h"
#include "uri/uri.h"

namespace tessmar::iobase {

// The defaults of the interface: a leaf lists nothing, and its glob walks
// itself (a pattern with a fixed part fails as its `joinpath` refuses).
ChildListing IOHandle::children(bool, bool) const { return empty_listing(); }

ChildListing IOHandle::children_where(std::vector<PartitionPair> filters, bool include_private) const {
  return hierarchy::children_where(*this, std::move(filters), include_private);
}

Result<ChildListing> IOHandle::glob(std::string_view pattern, bool include_private) const {
  return hierarchy::glob_walk(*this, pattern, include_private);
}

}  // namespace tessmar::iobase

namespace tessmar::iobase::hierarchy {
namespace {

// The segments of a path from its first glob segment on, joined with "/".
std::optional<std::string> glob_tail(std::string_view path) {
  const std::vector<std::string_view> segments = uri::path::segments(path);
  std::size_t first = 0;
  while (first < segments.size() && !is_glob_piece(segments[first])) ++first;
  if (first == segments.size()) return std::nullopt;
  std::string tail;
  for (std::size_t i = first; i < segments.size(); ++i) {
    if (i > first) tail += '/';
    tail += segments[i];
  }
  return tail;
}

// A listing is recursive only when the pattern needs more than one level.
bool bound_needs_depth(std::string_view pattern) {
  return pattern.find('/') != std::string_view::npos || pattern == "**";
}

// The path below a root path text; none when the path is not at or below it.
std::optional<std::string_view> path_below(std::string_view path, std::string_view root) {
  if (path == root) return std::string_view();
  if (root.empty()) return path;
  if (path.size() < root.size() || path.substr(0, root.size()) != root) return std::nullopt;
  std::string_view rest = path.substr(root.size());
  if (root.back() == '/') {
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return rest;
  }
  if (rest.front() != '/') return std::nullopt;
  return rest.substr(1);
}

// The keep test of the unbound road: the item's location below the root,
// matched anchored at both ends against the names it spells (a location
// escapes "ü", a space or "?" in its path; a glob matches the characters).
class UrlGlobTest {
 public:
  UrlGlobTest(Url root, std::string_view pattern) : root_(std::move(root)), glob_(pattern) {}
  bool operator()(const IOBase& item) const {
    const std::optional<Url> at = item.url();
    if (!at) return false;
    const std::optional<std::vector<std::string_view>> below = at->relative_to(root_);
    if (!below) return false;
    bool escaped = false;
    for (std::string_view segment : *below) escaped = escaped || segment.find('%') != std::string_view::npos;
    if (!escaped) return glob_.matches_segments(*below);
    std::vector<string::BorrowedOrOwned> names;
    names.reserve(below->size());
    for (std::string_view segment : *below) {
      Result<string::BorrowedOrOwned> name = uri::parser::percent_decode(segment, StaticText::from_static("uri path"));
      if (!name.ok()) return false;
      names.push_back(std::move(*name));
    }
    std::vector<std::string_view> views;
    views.reserve(names.size());
    for (const string::BorrowedOrOwned& name : names) views.push_back(name.view());
    return glob_.matches_segments(views);
  }
  const uri::pattern::CompiledGlob& glob() const { return glob_; }

 private:
  Url root_;
  uri::pattern::CompiledGlob glob_;
};

Result<ChildListing> unbound_glob(const IOHandle& walked, std::string_view pattern, bool include_private) {
  const std::vector<std::string_view> segments = uri::path::segments(pattern);
  std::size_t first = 0;
  while (first < segments.size() && !is_glob_piece(segments[first])) ++first;
  if (first == segments.size()) {
    TM_ASSIGN_OR_RETURN(std::optional<IOBase> found, descend(walked, segments));
    if (!found || found->kind() == IOKind::Unknown) return empty_listing();
    return one_item_listing(std::move(*found));
  }
  if (first > 0) {
    // Each fixed segment names a folder, a glob piece following it: joined
    // with its slash, it is the folder on an object store also where an
    // object of its bare name is stored too ("a" beside "a/b.csv").
    std::vector<std::string> folders;
    folders.reserve(first);
    for (std::size_t i = 0; i < first; ++i) folders.push_back(std::string(segments[i]) + "/");
    const std::vector<std::string_view> fixed(folders.begin(), folders.end());
    TM_ASSIGN_OR_RETURN(std::optional<IOBase> resolved, descend(walked, fixed));
    return resolved->glob(*glob_tail(pattern), include_private);
  }
  const std::optional<Url> root = walked.url();
  if (!root) return empty_listing();
  const bool recursive = segments.size() > 1 || segments.front() == "**";
  return url_glob_filter(walked.children(recursive, include_private), *root, pattern);
}

Result<ChildListing> bound_glob(const IOHandle& walked, const fs::FsBinding& binding, std::string_view pattern,
                                bool include_private) {
  const GlobSplit split = split_glob(pattern);
  if (!split.rest) {
    TM_ASSIGN_OR_RETURN(IOBase joined, walked.joinpath(pattern));
    const fs::FsBinding* at = joined.fs_binding();
    if (at == nullptr) return empty_listing();
    TM_ASSIGN_OR_RETURN(const fs::FileInfo info, at->filesystem->get_file_info(at->raw_path()));
    if (info.kind == IOKind::Unknown) return empty_listing();
    return one_item_listing(std::move(joined));
  }
  if (split.prefix.empty()) {
    auto test = [root = binding.raw_path(), glob = uri::pattern::CompiledGlob(pattern)](const IOBase& item) {
      const fs::FsBinding* at = item.fs_binding();
      if (at == nullptr) return false;
      const std::optional<std::string_view> below = path_below(at->raw_path(), root);
      return below && glob.matches_path(*below);
    };
    return filter_listing(walked.children(bound_needs_depth(pattern), include_private), std::move(test));
  }
  TM_ASSIGN_OR_RETURN(IOBase joined, walked.joinpath(split.prefix));
  return joined.glob(*split.rest, include_private);
}

}  // namespace

bool is_glob_piece(std::string_view piece) { return piece.find_first_of("*?[") != std::string_view::npos; }

GlobSplit split_glob(std::string_view pattern) {
  std::size_t offset = 0;
  for (;;) {
    const std::size_t slash = pattern.find('/', offset);
    const std::string_view piece =
        pattern.substr(offset, slash == std::string_view::npos ? std::string_view::npos : slash - offset);
    if (is_glob_piece(piece)) {
      return {offset == 0 ? std::string_view() : pattern.substr(0, offset - 1), pattern.substr(offset)};
    }
    if (slash == std::string_view::npos) return {pattern, std::nullopt};
    offset = slash + 1;
  }
}

ChildListing url_glob_filter(ChildListing inner, Url root, std::string_view pattern) {
  UrlGlobTest test(std::move(root), pattern);
  if (test.glob().last_segment_decides()) {
    // "**/<piece>": a leaf's location below the root ends with its name. The
    // name test holds its own share of the glob, taken before the test moves.
    LeafNameTest leaf_name = [glob = test.glob()](std::string_view name) { return glob.last_piece_matches(name); };
    return filter_listing(std::move(inner), std::move(test), std::move(leaf_name));
  }
  return filter_listing(std::move(inner), std::move(test));
}

Result<std::optional<IOBase>> descend(const IOHandle& walked, const std::vector<std::string_view>& segments) {
  std::optional<IOBase> at;
  for (std::string_view segment : segments) {
    TM_ASSIGN_OR_RETURN(IOBase joined, at ? at->joinpath(segment) : walked.joinpath(segment));
    at = std::move(joined);
  }
  return at;
}

Result<ChildListing> glob_walk(const IOHandle& walked, std::string_view pattern, bool include_private) {
  if (const fs::FsBinding* binding = walked.fs_binding()) return bound_glob(walked, *binding, pattern, include_private);
  return unbound_glob(walked, pattern, include_private);
}

ChildListing folder_children(const IOHandle& folder, const std::function<ChildListing()>& backend,
                             bool include_private, std::optional<std::string_view> raw_path) {
  std::optional<std::string> pattern;
  if (raw_path) {
    if (fs::location::find_glob_segment(*raw_path)) pattern = glob_tail(*raw_path);
  } else if (const std::optional<Url> location = folder.url()) {
    if (fs::location::find_glob_segment(*location)) pattern = location->glob_parts().second;
  }
  if (!pattern) return backend();
  // The start folder is the location with the pattern's segments taken off;
  // a step that finds no parent means there is none, and nothing is listed.
  std::optional<IOBase> start = folder.parent();
  for (std::size_t steps = uri::path::segment_count(*pattern); start && steps > 1; --steps) start = start->parent();
  if (!start) return empty_listing();
  Result<ChildListing> globbed = start->glob(*pattern, include_private);
  if (!globbed.ok()) return one_error_listing(globbed.error());
  return std::move(*globbed);
}

ChildListing mime_filter(ChildListing inner, const MimeType& mime) {
  return filter_listing(std::move(inner), [essence = std::string(mime.as_str())](const IOBase& item) {
    return item.media_type().base().as_str() == essence;
  });
}

ChildListing children_where(const IOHandle& handle, std::vector<PartitionPair> filters, bool include_private) {
  return filter_listing(handle.children(true, include_private), [filters = std::move(filters)](const IOBase& item) {
    return media::partition::carries_partitions(item, filters);
  });
}

bool folder_is_tabular(const IOHandle& folder, DescentGuard* guard) {
  if (Result<bool> table = iomedia::lies_in_table(folder); table.ok() && *table) return true;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  const auto first_visit = [&](const DescentKey& key) { return seen.emplace(key.device, key.inode).second; };
  if (guard != nullptr) {
    if (std::optional<DescentKey> key = guard->root_key()) first_visit(*key);
  }
  ChildListing listing = folder.children(false, false);
  std::vector<IOBase> pending;
  for (;;) {
    ListingItem item = fused_next(listing);
    if (!item.ok()) return false;
    if (item->has_value()) {
      IOBase& child = **item;
      if (child.media_type().is_tabular()) return true;
      if (!is_listed_container(child)) continue;
      if (guard != nullptr) {
        // A folder reached again through a link is not listed twice.
        std::optional<DescentKey> key = guard->key_of(child);
        if (key && !first_visit(*key)) continue;
      }
      pending.push_back(std::move(child));
      continue;
    }
    if (pending.empty()) return false;
    IOBase next = std::move(pending.back());
    pending.pop_back();
    listing = next.children(false, false);
  }
}

bool path_is_tabular(const IOHandle& path, DescentGuard* guard) {
  const MediaType& media = path.media_type();
  if (media.is_directory()) return folder_is_tabular(path, guard);
  return media.is_tabular();
}

}  // namespace tessmar::iobase::hierarchy
