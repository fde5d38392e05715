#include "zip/path.h"

#include "holder/io_base.h"
#include "zip/leaf.h"
#include "zip/name.h"

namespace tessmar::zip {
namespace {

const MediaType& folder_media_type() {
  static const MediaType media(MimeType(KnownMime::Directory), std::nullopt, {});
  return media;
}

bool has_glob(std::string_view path) { return path.find_first_of("*?[") != std::string_view::npos; }

}  // namespace

ZipFolder::ZipFolder(std::shared_ptr<ZipArchive> archive, std::string path)
    : archive_(std::move(archive)), path_(std::move(path)), location_(ZipArchive::member_uri(archive_->location(), path_)) {}

Result<std::size_t> ZipFolder::pwrite(std::uint64_t, std::string_view) { return zip_unsupported("writing a zip folder"); }
Status ZipFolder::reserve(std::uint64_t) { return ok_status(); }
Status ZipFolder::truncate(std::uint64_t) { return zip_unsupported("writing a zip folder"); }
Status ZipFolder::clear() { return zip_unsupported("clearing a zip folder"); }
const MediaType& ZipFolder::media_type() const { return folder_media_type(); }
std::optional<iobase::IOBase> ZipFolder::parent() const { return std::nullopt; }

Result<iobase::IOBase> ZipFolder::joinpath(std::string_view path) const {
  TM_ASSIGN_OR_RETURN(std::string member, resolve_member_path(path_, path));
  return iobase::IOBase(std::make_unique<ZipPath>(ZipPath::for_member(archive_, std::move(member))));
}

Status ZipFolder::remove(bool) { return archive_->remove_path(location_, path_); }

ZipPath::ZipPath(std::shared_ptr<ZipArchive> archive, std::string path)
    : archive_(std::move(archive)), path_(std::move(path)), location_(ZipArchive::member_uri(archive_->location(), path_)) {}

ZipPath ZipPath::for_member(std::shared_ptr<ZipArchive> archive, std::string path) {
  return ZipPath(std::move(archive), std::move(path));
}

Result<std::size_t> ZipPath::pread(std::uint64_t offset, std::span<char> buffer) const {
  return ZipMember::pread(archive_, path_, offset, buffer);
}
Result<std::size_t> ZipPath::pwrite(std::uint64_t, std::string_view) { return zip_unsupported("writing a zip member"); }
Status ZipPath::reserve(std::uint64_t) { return ok_status(); }
Status ZipPath::truncate(std::uint64_t) { return zip_unsupported("writing a zip member"); }
Status ZipPath::clear() { return zip_unsupported("writing a zip member"); }

std::uint64_t ZipPath::size() const {
  Result<std::uint64_t> sized = try_size();
  return sized.ok() ? sized.value() : 0;
}

Result<std::uint64_t> ZipPath::try_size() const { return member_size(archive_, path_); }

const MediaType& ZipPath::media_type() const {
  if (declared_) return *declared_;
  return inferred_.get_or_init([&] {
    if (kind() == IOKind::Directory) return folder_media_type();
    return member_media_type(path_);
  });
}

std::optional<iobase::IOBase> ZipPath::parent() const { return std::nullopt; }

IOKind ZipPath::kind() const {
  if (has_glob(path_) || (!path_.empty() && path_.ends_with('/'))) return IOKind::Directory;
  Result<bool> folder = archive_->is_folder(path_);
  if (folder.ok() && folder.value()) return IOKind::Directory;
  Result<std::optional<ZipEntry>> found = archive_->find_member_locked(path_);
  return found.ok() && found.value() ? IOKind::File : IOKind::Unknown;
}

Status ZipPath::remove(bool) { return archive_->remove_path(location_, path_); }

ZipChildren::ZipChildren(std::shared_ptr<ZipArchive> archive, Result<std::vector<ZipChild>> listing)
    : archive_(std::move(archive)) {
  if (listing.ok()) {
    items_ = std::move(listing).value();
  } else {
    error_ = std::move(listing).error();
  }
}

std::size_t ZipChildren::remaining() const { return error_ ? 1 : items_.size() - at_; }

std::optional<Result<iobase::IOBase>> ZipChildren::next() {
  if (error_) {
    Error error = std::move(*error_);
    error_.reset();
    at_ = items_.size();
    return Result<iobase::IOBase>(std::move(error));
  }
  if (at_ == items_.size()) return std::nullopt;
  ZipChild& child = items_[at_++];
  if (child.folder) return Result<iobase::IOBase>(iobase::IOBase(std::make_unique<ZipFolder>(archive_, std::move(child.path))));
  return Result<iobase::IOBase>(iobase::IOBase(std::make_unique<ZipLeaf>(archive_, std::move(child.path))));
}

ZipChildren children(const std::shared_ptr<ZipArchive>& archive, std::string_view path, bool recursive,
                     bool include_private) {
  return ZipChildren(archive, archive->list_children(path, recursive, include_private));
}

}  // namespace tessmar::zip
