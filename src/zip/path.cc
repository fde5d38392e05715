/*
 * Carries out operations on the folders and members of one shared archive, through handles that
 * hold the archive pointer, a member path and the location built from both. A path handle asks the
 * archive, call by call, whether it stands for a folder, and then passes the work to a short-lived
 * folder handle or to a leaf. The first change makes a leaf that the path keeps, and byte reads
 * follow that leaf from then on; before it they go to the archive. A listing becomes handles one
 * at a time, as its items are taken.
 */
#include "zip/path.h"

#include "fs/location.h"
#include "holder/io_base.h"
#include "iomedia/container_records.h"
#include "media/overwrite.h"
#include "zip/leaf.h"
#include "zip/mount.h"
#include "zip/name.h"

namespace tessmar::zip {
namespace {

const MediaType& folder_media_type() {
  // One instance, made at the first call, serves every folder, so the reference handed out stays
  // valid after the handle is gone.
  static const MediaType media(MimeType(KnownMime::Directory), std::nullopt, {});
  return media;
}

bool has_glob(std::string_view path) { return path.find_first_of("*?[") != std::string_view::npos; }

Error folder_error(IoKind kind, std::string message) {
  return Error(err::Io{IoError::with_message(kind, std::move(message))});
}

Error folder_truncation_error(const Url& location, std::uint64_t size) {
  return folder_error(IoKind::IsADirectory, "expected a truncation to 0 for the directory " +
                                                fs::location::mask_credentials(location.text()) + ", got " +
                                                std::to_string(size));
}

}  // namespace

// The location is built from the members, not from the parameters, which have been moved from by
// then. This relies on archive_ and path_ being declared before location_.
ZipFolder::ZipFolder(std::shared_ptr<ZipArchive> archive, std::string path)
    : archive_(std::move(archive)), path_(std::move(path)), location_(ZipArchive::member_uri(archive_->location(), path_)) {}

Result<std::size_t> ZipFolder::pwrite(std::uint64_t, std::string_view data) {
  // Writing nothing succeeds even on a folder, so the refusal below is kept for real content.
  if (data.empty()) return std::size_t{0};
  return folder_error(IoKind::IsADirectory, "expected a file to write " + std::to_string(data.size()) +
                                                " bytes into, got the directory " +
                                                fs::location::mask_credentials(location_.text()));
}
Status ZipFolder::reserve(std::uint64_t) { return ok_status(); }
Status ZipFolder::truncate(std::uint64_t size) {
  if (size != 0) return folder_truncation_error(location_, size);
  return archive_->ensure_folder(path_);
}

Status ZipFolder::replace_whole(std::string_view data) {
  TM_TRY(archive_->ensure_folder(path_));
  // pwrite refuses any content that is not empty, so its result holds an error here and error()
  // may be taken unchecked. The folder has been ensured by then, and a refused call does not undo
  // that.
  if (!data.empty()) return pwrite(0, data).error();
  return archive_->flush();
}

Status ZipFolder::clear() { return archive_->clear_folder(path_); }
const MediaType& ZipFolder::media_type() const { return folder_media_type(); }
std::vector<iobase::PartitionPair> ZipFolder::partitions() const { return member_partitions(*archive_, path_); }
std::vector<iobase::PartitionPair> ZipPath::partitions() const { return member_partitions(*archive_, path_); }
namespace {

// The folder above a member path; above the root, what holds the archive.
std::optional<iobase::IOBase> folder_above(const std::shared_ptr<ZipArchive>& archive, std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  // Trailing slashes are gone here: "a/b/" has become "a/b" and leads to "a", while "a" leads to
  // the root folder "". The root itself has no folder above it in the archive, so the archive is
  // asked for its own parent.
  if (path.empty()) return archive->parent();
  const std::size_t slash = path.rfind('/');
  const std::string_view above = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  return iobase::IOBase(std::make_unique<ZipFolder>(archive, std::string(above)));
}

}  // namespace

std::optional<iobase::IOBase> ZipFolder::parent() const { return folder_above(archive_, path_); }

Result<iobase::IOBase> ZipFolder::joinpath(std::string_view path) const {
  // Resolving drops a trailing '/', so the text as it was joined goes along as the source: "sub/"
  // is stored as "sub", yet the handle still reports a directory.
  TM_ASSIGN_OR_RETURN(std::string member, resolve_member_path(path_, path));
  return iobase::IOBase(std::make_unique<ZipPath>(ZipPath::for_member(archive_, std::move(member), path)));
}

Status ZipFolder::remove(bool recursive) {
  // The members below have to go first, because removing a folder that still has children is
  // refused. If clearing fails, the folder itself is left alone.
  if (recursive) TM_TRY(clear());
  Status removed = archive_->remove_path(location_, path_);
  if (!removed.ok()) {
    const err::Io* io = removed.error().as<err::Io>();
    // This one refusal is reworded to name the folder and the recursive option; other errors pass
    // through unchanged.
    if (io != nullptr && io->error.kind == IoKind::DirectoryNotEmpty) {
      return folder_error(IoKind::DirectoryNotEmpty, "expected an empty container to remove, got " +
                                                         fs::location::mask_credentials(location_.text()) +
                                                         ", which still has children; pass recursive to delete them too");
    }
  }
  return removed;
}

Status ZipFolder::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                         const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Folder>(*this, std::move(reader), options);
}

ZipPath::ZipPath(std::shared_ptr<ZipArchive> archive, std::string path)
    : archive_(std::move(archive)), path_(std::move(path)), location_(ZipArchive::member_uri(archive_->location(), path_)) {}

ZipPath ZipPath::for_member(std::shared_ptr<ZipArchive> archive, std::string path, std::string_view source) {
  ZipPath out(std::move(archive), std::move(path));
  // The fallback reads the path stored in the new handle, as the parameter has already been moved
  // from.
  const std::string_view text = source.empty() ? std::string_view(out.path_) : source;
  out.trailing_slash_ = text.ends_with('/');
  out.glob_ = has_glob(text);
  return out;
}

// The archive is asked afresh on each call, so one handle can act as a member now and as a folder
// later, once members appear below its path.
bool ZipPath::is_folder() const {
  Result<bool> folder = archive_->is_folder(path_);
  return folder.ok() && folder.value();
}

// Built only by operations that change the member, which one thread at a
// time runs on a handle; reads of a path without one go to the archive.
ZipLeaf& ZipPath::member() {
  if (!member_) {
    member_ = std::make_unique<ZipLeaf>(archive_, path_);
    if (declared_) member_->set_media_type(*declared_);
  }
  return *member_;
}

// A member role already made keeps the declaration it started with.
void ZipPath::set_media_type(MediaType media_type) { declared_ = std::move(media_type); }

// The temporary folder handle may go at once, since the joined handle shares ownership of the
// archive.
Result<iobase::IOBase> ZipPath::joinpath(std::string_view path) const { return ZipFolder(archive_, path_).joinpath(path); }

Result<std::size_t> ZipPath::pread(std::uint64_t offset, std::span<char> buffer) const {
  // The kept leaf took this handle's writes, so once it exists reads have to go through it to see
  // them. Until then the archive is read directly and no leaf is made.
  if (member_) return member_->pread(offset, buffer);
  return ZipMember::pread(archive_, path_, offset, buffer);
}
Result<std::string> ZipPath::read_bytes() const {
  if (member_) return member_->read_bytes();
  return ZipMember::decode(archive_, path_);
}
Result<std::string> ZipPath::read_range_bytes(std::uint64_t offset, std::uint64_t length) const {
  if (member_) return member_->read_range_bytes(offset, length);
  // A const read cannot set up the kept leaf, so a temporary one serves this call alone.
  return ZipLeaf(archive_, path_).read_range_bytes(offset, length);
}
Result<iobase::ByteStream> ZipPath::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  if (member_) return member_->pstream_bytes(position, batch_size);
  return ZipMember::stream(archive_, path_, position, batch_size);
}
Result<std::size_t> ZipPath::pwrite(std::uint64_t offset, std::string_view data) { return member().pwrite(offset, data); }
Result<std::uint64_t> ZipPath::append_bytes(std::string_view data) { return member().append_bytes(data); }
Status ZipPath::replace_whole(std::string_view data) { return member().write_bytes(data); }
Result<std::unique_ptr<iobase::CommitHold>> ZipPath::hold_for_commit(bool keeps_stored) {
  // A folder gives a successful result holding a null pointer, so callers must test the pointer as
  // well as the result.
  if (is_folder()) return std::unique_ptr<iobase::CommitHold>();
  return member().hold_for_commit(keeps_stored);
}
Status ZipPath::reserve(std::uint64_t) { return ok_status(); }

Status ZipPath::truncate(std::uint64_t size) {
  // The folder test comes before member(), so truncating a folder does not leave a member leaf
  // behind on this handle. A folder takes only the length 0, which makes sure it exists.
  if (is_folder()) {
    if (size != 0) return folder_truncation_error(location_, size);
    return ZipFolder(archive_, path_).truncate(0);
  }
  return member().truncate(size);
}

Status ZipPath::flush() {
  if (member_) return member_->check_member_current();
  return archive_->flush();
}

Status ZipPath::clear() {
  if (is_folder()) return ZipFolder(archive_, path_).clear();
  return member().clear();
}

Status ZipPath::remove(bool recursive) {
  if (is_folder()) return ZipFolder(archive_, path_).remove(recursive);
  return member().remove(recursive);
}

Status ZipPath::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                       const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Resolving>(*this, std::move(reader),
                                                                                        options);
}

std::uint64_t ZipPath::size() const {
  // A failed lookup reads as 0 here, the same as an empty member or a folder; callers that must
  // tell them apart need try_size.
  Result<std::uint64_t> sized = try_size();
  return sized.ok() ? sized.value() : 0;
}

Result<std::shared_ptr<arrow::RecordBatchReader>> ZipPath::read_arrow_reader(const iobase::RecordOptions& options) const {
  if (iomedia::holds_records_beneath(*this)) return RecordTree::read_arrow_reader(options);
  // The flag says whether the kept leaf holds decoded content; with no leaf made yet it is false.
  return read_member_records(*this, archive_, path_, member_ && member_->holds_decoded(), options);
}

Result<std::uint64_t> ZipPath::try_size() const {
  if (is_folder()) return std::uint64_t{0};
  if (member_) return member_->try_size();
  return member_size(archive_, path_);
}

const MediaType& ZipPath::media_type() const {
  // The folder test stands before the declared type, so a declaration does not show while the path
  // is a folder. Without either, the type is worked out from the path at the first call and kept.
  if (is_folder()) return folder_media_type();
  if (declared_) return *declared_;
  return inferred_.get_or_init([&] { return member_media_type(path_); });
}

std::optional<iobase::IOBase> ZipPath::parent() const { return folder_above(archive_, path_); }

IOKind ZipPath::kind() const {
  // The spelling decides before the archive is asked: "logs/" and "*.csv" are directories even if
  // nothing in the archive matches them.
  if (glob_ || trailing_slash_) return IOKind::Directory;
  Result<bool> folder = archive_->is_folder(path_);
  if (folder.ok() && folder.value()) return IOKind::Directory;
  Result<std::optional<ZipEntry>> found = archive_->find_member_locked(path_);
  return found.ok() && found.value() ? IOKind::File : IOKind::Unknown;
}

// A failed listing is kept as an error and not thrown or dropped, so it reaches the caller at the
// first next().
ZipChildren::ZipChildren(std::shared_ptr<ZipArchive> archive, Result<std::vector<ZipChild>> listing)
    : archive_(std::move(archive)) {
  if (listing.ok()) {
    items_ = std::move(listing).value();
  } else {
    error_ = std::move(listing).error();
  }
}

// A pending error counts as one item. With three items and one taken, 2 are left.
std::size_t ZipChildren::remaining() const { return error_ ? 1 : items_.size() - at_; }

std::optional<Result<iobase::IOBase>> ZipChildren::next() {
  // The error is handed out once: it is cleared before returning, so the following call finds no
  // items and ends the listing.
  if (error_) {
    Error error = std::move(*error_);
    error_.reset();
    at_ = items_.size();
    return Result<iobase::IOBase>(std::move(error));
  }
  if (at_ == items_.size()) return std::nullopt;
  // The index moves on before the path is moved out of the item, so no item is handed out twice.
  ZipChild& child = items_[at_++];
  if (child.folder) return Result<iobase::IOBase>(iobase::IOBase(std::make_unique<ZipFolder>(archive_, std::move(child.path))));
  return Result<iobase::IOBase>(iobase::IOBase(std::make_unique<ZipLeaf>(archive_, std::move(child.path))));
}

ZipChildren children(const std::shared_ptr<ZipArchive>& archive, std::string_view path, bool recursive,
                     bool include_private) {
  return ZipChildren(archive, archive->list_children(path, recursive, include_private));
}


}  // namespace tessmar::zip
