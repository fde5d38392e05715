// Listings and globs of archive folders, their tabular walk, and the
// mounting of a zip member location. The archive's directory is read at a
// listing's first pull, under the archive lock, and every name below the
// folder comes back sorted; a zip glob lists at the depth its pattern needs
// and filters member paths, resolving nothing by name.
#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"
#include "local/local_file.h"
#include "local/local_path.h"
#include "uri/parser.h"
#include "uri/pattern.h"
#include "zip/mount.h"
#include "zip/path.h"

namespace tessmar::zip {
namespace {

using iobase::ChildListing;
using iobase::IOBase;
using iobase::ListingItem;

class ZipNameListing final : public iobase::ChildIterator {
 public:
  explicit ZipNameListing(ZipChildren children) : children_(std::move(children)) {}
  ListingItem next() override {
    std::optional<Result<IOBase>> child = children_.next();
    if (!child) return std::optional<IOBase>();
    if (!child->ok()) return child->error();
    if (ZipFolder* folder = (*child)->as<ZipFolder>()) folder->mark_listed();
    return std::optional<IOBase>(std::move(**child));
  }
  iobase::SizeHint size_hint() const override { return {0, children_.remaining()}; }

 private:
  ZipChildren children_;
};

// The member path of a listed zip handle; none for any other kind.
const std::string* member_path(const IOBase& item) {
  if (const ZipFolder* folder = item.as_zip_folder()) return &folder->path();
  if (const ZipPath* path = item.as_zip_path()) return &path->path();
  if (const ZipLeaf* leaf = item.as_zip_leaf()) return &leaf->key();
  return nullptr;
}

}  // namespace

ChildListing ZipFolder::list(bool recursive, bool include_private) const {
  return iobase::deferred_listing([archive = archive_, path = path_, recursive, include_private]() -> ChildListing {
    return std::make_unique<ZipNameListing>(zip::children(archive, path, recursive, include_private));
  });
}

ChildListing ZipFolder::children(bool recursive, bool include_private) const {
  if (listed_) return list(recursive, include_private);
  // The member path stands in the location's fragment, where no glob segment
  // of the path is looked for: it is the text to look in.
  return iobase::hierarchy::folder_children(*this, [&] { return list(recursive, include_private); }, include_private,
                                            path_);
}

Result<ChildListing> ZipFolder::glob(std::string_view pattern, bool include_private) const {
  const bool recursive = pattern.find('/') != std::string_view::npos || pattern == "**";
  auto keep = [prefix = path_, glob = uri::pattern::CompiledGlob(pattern)](const IOBase& item) {
    const std::string* member = member_path(item);
    if (member == nullptr) return false;
    std::string_view relative = *member;
    if (!prefix.empty()) {
      if (relative.size() <= prefix.size() || !relative.starts_with(prefix) || relative[prefix.size()] != '/') {
        return false;
      }
      relative.remove_prefix(prefix.size() + 1);
    }
    return glob.matches_path(relative);
  };
  return iobase::filter_listing(children(recursive, include_private), std::move(keep));
}

bool ZipFolder::is_tabular() const { return iobase::hierarchy::folder_is_tabular(*this); }

ChildListing ZipPath::children(bool recursive, bool include_private) const {
  return ZipFolder(archive_, path_).children(recursive, include_private);
}

Result<ChildListing> ZipPath::glob(std::string_view pattern, bool include_private) const {
  return ZipFolder(archive_, path_).glob(pattern, include_private);
}

bool ZipPath::is_tabular() const { return iobase::hierarchy::path_is_tabular(*this); }

Result<IOBase> mount_location(const Url& location) {
  std::string member;
  if (std::optional<std::string_view> fragment = location.uri().fragment()) {
    TM_ASSIGN_OR_RETURN(uri::parser::BorrowedOrOwned decoded,
                        uri::parser::percent_decode(*fragment, StaticText::from_static("uri fragment")));
    member = std::string(decoded.view());
  }
  Url archive = location;
  TM_TRY(archive.set_fragment(std::nullopt));
  if (!archive.uri().scheme().is(KnownScheme::File)) {
    return Error(err::Unsupported{StaticText::from_static("mounting a zip archive from a location this backend cannot hold"),
                                  std::string(archive.uri().scheme().name())});
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<local::LocalPath> file, local::LocalPath::from_url(std::move(archive)));
  return resolve_member_path_in(mount_handle(IOBase(std::move(file))), member);
}

}  // namespace tessmar::zip
