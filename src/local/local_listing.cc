// Listings of local directories: one read of the names at the first pull,
// sorted in memory, a handle made per pull. The entry type readdir reports
// tells files from directories, so only links and entries of unknown type
// cost a status call. Recursive walks key every directory they enter by
// device and inode: a link back to a folder on the current descent is
// answered but not entered, so a link loop ends.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"
#include "iobase/kind_support.h"
#include "local/local_file.h"
#include "local/local_folder.h"
#include "local/local_path.h"
#include "local/posix_internal.h"
#include "uri/parser.h"

namespace tessmar::local {
namespace {

using iobase::ChildListing;
using iobase::DescentKey;
using iobase::IOBase;
using iobase::ListingItem;

struct Entry {
  std::string name;
  unsigned char type;
  ino_t inode;
};

class SortedLocalListing final : public iobase::ChildIterator {
 public:
  SortedLocalListing(std::string directory, std::vector<Entry> entries, dev_t device)
      : directory_(std::move(directory)), entries_(std::move(entries)), device_(device) {
    // A child's location is the directory's with its name appended: when the
    // directory has one, a name of plain location bytes ends it unchanged.
    plain_names_ = Url::from_path(directory_).ok();
  }

  std::optional<std::string_view> next_plain_name() override {
    if (at_ == entries_.size() || !plain_names_) return std::nullopt;
    const std::string& name = entries_[at_].name;
    for (const char c : name) {
      if (c == '\\' || c == '%' || !uri::parser::is_path_char(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return std::string_view(name);
  }
  // A regular file the directory reported is a leaf; links and entries of
  // unknown type are made to learn what they are.
  std::optional<std::string_view> next_plain_leaf_name() override {
    if (at_ == entries_.size() || entries_[at_].type != DT_REG) return std::nullopt;
    return next_plain_name();
  }

  ListingItem next() override {
    if (at_ == entries_.size()) return std::optional<IOBase>();
    const Entry& entry = entries_[at_++];
    const std::string path = directory_ + entry.name;
    std::optional<DescentKey> folder;
    if (entry.type == DT_DIR) {
      folder = DescentKey{static_cast<std::uint64_t>(device_), static_cast<std::uint64_t>(entry.inode)};
    } else if (entry.type != DT_REG) {
      // Links are followed: a link to a directory is a folder.
      const posix::StatResult status = posix::stat_path(path);
      if (status.ok() && S_ISDIR(status.info.st_mode)) {
        folder = DescentKey{static_cast<std::uint64_t>(status.info.st_dev),
                            static_cast<std::uint64_t>(status.info.st_ino)};
      }
    }
    if (folder) {
      TM_ASSIGN_OR_RETURN(Url location, Url::from_path(path));
      auto made = std::make_unique<LocalFolder>(std::move(location));
      made->set_listed_key(*folder);
      return std::optional<IOBase>(IOBase(std::move(made)));
    }
    TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, LocalFile::from_path(path));
    return std::optional<IOBase>(IOBase(std::move(file)));
  }
  iobase::SizeHint size_hint() const override { return {0, entries_.size() - at_}; }
  std::size_t advance_by(std::size_t n) override {
    const std::size_t skipped = std::min(n, entries_.size() - at_);
    at_ += skipped;
    return n - skipped;
  }

 private:
  std::string directory_;
  std::vector<Entry> entries_;
  dev_t device_;
  std::size_t at_ = 0;
  bool plain_names_ = false;
};

std::optional<DescentKey> key_at(const std::string& path) {
  const posix::StatResult status = posix::stat_path(path);
  if (!status.ok() || !S_ISDIR(status.info.st_mode)) return std::nullopt;
  return DescentKey{static_cast<std::uint64_t>(status.info.st_dev), static_cast<std::uint64_t>(status.info.st_ino)};
}

// Keys local folders: by the key their listing found, else by a status call.
class LocalDescentGuard final : public iobase::DescentGuard {
 public:
  explicit LocalDescentGuard(Url root) : root_(std::move(root)) {}
  std::optional<DescentKey> root_key() override {
    Result<std::string> path = root_.uri().into_path();
    return path.ok() ? key_at(*path) : std::nullopt;
  }
  std::optional<DescentKey> key_of(const IOBase& folder) override {
    const LocalFolder* local = folder.as<LocalFolder>();
    if (local == nullptr) return std::nullopt;
    if (local->listed_key()) return local->listed_key();
    Result<std::string> path = local->location().uri().into_path();
    return path.ok() ? key_at(*path) : std::nullopt;
  }

 private:
  Url root_;
};

}  // namespace

ChildListing list_directory(const Url& location, bool include_private) {
  Result<std::string> path = location.uri().into_path();
  if (!path.ok()) return iobase::one_error_listing(path.error());
  std::string directory = posix::trimmed(*path);
  DIR* stream = nullptr;
  do {
    stream = ::opendir(directory.c_str());
  } while (stream == nullptr && errno == EINTR);
  if (stream == nullptr) {
    if (errno == ENOENT) return iobase::empty_listing();
    return iobase::one_error_listing(iobase::errno_error(errno));
  }
  struct stat own {};
  const dev_t device = ::fstat(::dirfd(stream), &own) == 0 ? own.st_dev : 0;
  std::vector<Entry> entries;
  int failure = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!include_private && name.front() == '.') continue;
    entries.push_back({std::string(name), entry->d_type, entry->d_ino});
  }
  ::closedir(stream);
  if (failure != 0) return iobase::one_error_listing(iobase::errno_error(failure));
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  if (directory.back() != '/') directory += '/';
  return std::make_unique<SortedLocalListing>(std::move(directory), std::move(entries), device);
}

std::unique_ptr<iobase::DescentGuard> descent_guard(Url root) {
  return std::make_unique<LocalDescentGuard>(std::move(root));
}

ChildListing LocalFolder::list(bool recursive, bool include_private) const {
  ChildListing listing = iobase::deferred_listing([location = location_, include_private] {
    return list_directory(location, include_private);
  });
  if (!recursive) return listing;
  return iobase::walk_listing(std::move(listing), include_private, descent_guard(location_));
}

ChildListing LocalFolder::children(bool recursive, bool include_private) const {
  // A folder a listing made is a directory whatever its name holds: it lists
  // its entries, never the glob its name would spell.
  if (listed_key_) return list(recursive, include_private);
  return iobase::hierarchy::folder_children(*this, [&] { return list(recursive, include_private); }, include_private);
}

bool LocalFolder::is_tabular() const {
  std::unique_ptr<iobase::DescentGuard> guard = descent_guard(location_);
  return iobase::hierarchy::folder_is_tabular(*this, guard.get());
}

ChildListing LocalPath::children(bool recursive, bool include_private) const {
  if (role() != LocalRole::Directory) return iobase::empty_listing();
  Result<LocalFolder> folder = LocalFolder::from_url(location_);
  if (!folder.ok()) return iobase::one_error_listing(folder.error());
  return folder->children(recursive, include_private);
}

bool LocalPath::is_tabular() const {
  std::unique_ptr<iobase::DescentGuard> guard = descent_guard(location_);
  return iobase::hierarchy::path_is_tabular(*this, guard.get());
}

}  // namespace tessmar::local
