/*
 * Forwards operations on an object-store location to an S3File or S3Folder handle built on demand.
 * Byte operations take handle_lock_, get the handle from resolved_for and call it with the lock
 * still held; resolved_for in turn asks resolve for the role. Two states are kept apart: the built
 * handle in resolved_ under handle_lock_, and the listed role in cached_kind_ under kind_lock_.
 * resolve runs with handle_lock_ already held on some paths, so it must not take that lock itself.
 * Listing and globbing go through short-lived folder handles instead, while close and remove drop
 * both states.
 */
#include "s3/file/s3_path.h"

#include "fs/location.h"
#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"
#include "iobase/kind_support.h"
#include "iobase/read_target.h"
#include "iobase/stream.h"
#include "media/overwrite.h"
#include "s3/file/location.h"
#include "s3/file/s3_file.h"
#include "s3/folder/s3_folder.h"
#include "uri/path.h"

namespace tessmar::s3 {

S3Path::S3Path(std::shared_ptr<StoreClient> client, Url location, std::string bucket, std::string key)
    : client_(std::move(client)), location_(std::move(location)), bucket_(std::move(bucket)), key_(std::move(key)) {}

// Defined here because the header only forward-declares S3File and S3Folder, and destroying the
// pointers in resolved_ needs their full types.
S3Path::~S3Path() = default;

Result<std::unique_ptr<S3Path>> S3Path::with_client(std::shared_ptr<StoreClient> client, Url location) {
  // The split comes first because the construction below moves the location away. A location that
  // does not split returns its error before a handle exists.
  TM_ASSIGN_OR_RETURN(auto parts, split_location(location));
  return std::unique_ptr<S3Path>(
      new S3Path(std::move(client), std::move(location), std::move(parts.first), std::move(parts.second)));
}

Result<std::unique_ptr<S3Path>> S3Path::from_location(std::string_view text, StoreOptions options) {
  return handle_at<S3Path>(parse_location(text), std::move(options));
}

Result<std::unique_ptr<S3Path>> S3Path::from_parts(Provider provider, std::string_view container,
                                                   std::string_view key, StoreOptions options) {
  return handle_at<S3Path>(location_from_parts(provider, container, key), std::move(options));
}

std::string S3Path::display() const { return display_location(location_); }

bool S3Path::names_folder() const {
  return key_.empty() || location_.uri().path().ends_with('/') || fs::location::find_glob_segment(location_);
}

const MediaType& S3Path::media_type() const {
  // A location that spells a folder is one before the store is asked.
  if (names_folder()) return iobase::directory_media_type();
  // The folder check above wins even over a declared type. Otherwise the path alone decides, once,
  // and no request is sent: `data` gets its type from its spelling even where the store holds a
  // folder of that name.
  if (declared_) return *declared_;
  return inferred_.get_or_init([&] { return iobase::media_type_of_path(location_.uri().path()); });
}

Result<IOKind> S3Path::resolve() const {
  if (names_folder()) return IOKind::Directory;
  {
    std::lock_guard<std::mutex> guard(kind_lock_);
    if (cached_kind_) return *cached_kind_;
  }
  // kind_lock_ is not held during the requests, so two threads may both list and the later answer
  // stays. A failed listing returns from here with nothing cached, and the next call asks again.
  TM_ASSIGN_OR_RETURN(ListPage first, client_->list_objects(bucket_, key_, std::nullopt, std::nullopt, 1));
  IOKind kind = IOKind::Unknown;
  if (!first.objects.empty()) {
    const std::string& name = first.objects.front().key;
    const std::string folder = key_ + "/";
    // Keys are listed in lexical order, so an object named exactly `data` comes before longer keys
    // such as `data/a.csv`. An object therefore wins over a folder of the same name.
    if (name == key_) {
      kind = IOKind::File;
    } else if (name.starts_with(folder)) {
      kind = IOKind::Directory;
    } else {
      // The first key may merely share the prefix: for `data`, the key `data-old` sorts ahead of
      // `data/a.csv` because `-` comes before `/`. Listing under `data/` settles whether a folder
      // exists as well.
      TM_ASSIGN_OR_RETURN(ListPage second, client_->list_objects(bucket_, folder, std::nullopt, std::nullopt, 1));
      kind = second.objects.empty() ? IOKind::Unknown : IOKind::Directory;
    }
  }
  std::lock_guard<std::mutex> guard(kind_lock_);
  // Unknown is cached too. If another writer then stores an object here, reads through
  // resolved_for still find nothing until the role is reset or a write builds a handle.
  cached_kind_ = kind;
  return kind;
}

// Leaves resolved_ alone: a handle already built goes on answering. close and remove drop that
// handle themselves before calling this.
void S3Path::reset_resolution() const {
  std::lock_guard<std::mutex> guard(kind_lock_);
  cached_kind_.reset();
}

Result<std::unique_ptr<S3File>> S3Path::object_handle() const {
  TM_ASSIGN_OR_RETURN(std::unique_ptr<S3File> file, S3File::with_client(client_, location_));
  // The new handle starts without a declared type, so one set on this location is passed on to it.
  if (declared_) file->set_media_type(*declared_);
  return file;
}

// The returned pointer is owned by resolved_ and is valid only while the caller holds
// handle_lock_. Null comes back only for a read where nothing is stored, so callers passing write
// = true need no null check.
Result<iobase::IOHandle*> S3Path::resolved_for(bool write) const {
  if (auto* file = std::get_if<std::unique_ptr<S3File>>(&resolved_)) return static_cast<iobase::IOHandle*>(file->get());
  if (auto* folder = std::get_if<std::unique_ptr<S3Folder>>(&resolved_))
    return static_cast<iobase::IOHandle*>(folder->get());
  Result<IOKind> resolved = resolve();
  // A key one may put but not list stays writable: a write whose listing
  // fails lands on the object the key names.
  if (!resolved.ok() && !write) return std::move(resolved).error();
  // Reached with an error only for a write, which is then treated like a write to a missing key
  // and gets an object handle.
  const IOKind kind = resolved.ok() ? *resolved : IOKind::Unknown;
  if (kind == IOKind::Directory) {
    TM_ASSIGN_OR_RETURN(std::unique_ptr<S3Folder> folder, S3Folder::with_client(client_, location_));
    // The raw pointer is taken before the move, which leaves the local unique_ptr empty.
    iobase::IOHandle* out = folder.get();
    resolved_ = std::move(folder);
    return out;
  }
  // resolved_ stays empty here, so a later write can still build the object handle.
  if (kind == IOKind::Unknown && !write) return static_cast<iobase::IOHandle*>(nullptr);
  TM_ASSIGN_OR_RETURN(std::unique_ptr<S3File> file, object_handle());
  iobase::IOHandle* out = file.get();
  resolved_ = std::move(file);
  return out;
}

Result<std::size_t> S3Path::pread(std::uint64_t offset, std::span<char> buffer) const {
  // The lock covers the read as well as the lookup: close or remove on another thread could
  // otherwise free the handle in the middle of it.
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(false));
  if (!handle) return std::size_t{0};
  return handle->pread(offset, buffer);
}

Result<iobase::ByteStream> S3Path::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  {
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (std::holds_alternative<std::unique_ptr<S3Folder>>(resolved_)) {
      // The empty stream for a folder checks the batch size here, so zero is an error for a folder
      // too.
      if (batch_size == 0) return iobase::zero_batch_size_error();
      return iobase::ByteStream::make(std::make_unique<iobase::EmptySource>(), batch_size);
    }
    if (auto* file = std::get_if<std::unique_ptr<S3File>>(&resolved_)) {
      // Staged bytes answer from memory; otherwise the stream reads the store.
      if ((*file)->is_staged()) return (*file)->pstream_bytes(position, batch_size);
    }
  }
  TM_ASSIGN_OR_RETURN(IOKind kind, resolve());
  if (kind == IOKind::Directory) {
    if (batch_size == 0) return iobase::zero_batch_size_error();
    return iobase::ByteStream::make(std::make_unique<iobase::EmptySource>(), batch_size);
  }
  // The reader is opened on the client, outside handle_lock_ and independent of the built handle,
  // so closing this location does not take the stream's source away. An Unknown role also gets
  // here and the store is asked, unlike pread, which answers zero bytes.
  TM_ASSIGN_OR_RETURN(std::unique_ptr<ObjectReader> reader,
                      ObjectReader::open(client_, bucket_, key_, position, std::nullopt));
  return iobase::ByteStream::make(std::make_unique<iobase::ReaderSource>(std::move(reader)), batch_size);
}

Result<std::size_t> S3Path::pwrite(std::uint64_t offset, std::string_view data) {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(true));
  return handle->pwrite(offset, data);
}

std::uint64_t S3Path::size() const {
  std::lock_guard<std::mutex> guard(handle_lock_);
  auto handle = resolved_for(false);
  // A failed listing and a missing object both read as 0 here; try_size keeps the error apart.
  if (!handle.ok() || !*handle) return 0;
  return (*handle)->size();
}

Result<std::uint64_t> S3Path::try_size() const {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(false));
  if (!handle) return std::uint64_t{0};
  return handle->try_size();
}

std::uint64_t S3Path::capacity() const {
  std::lock_guard<std::mutex> guard(handle_lock_);
  auto handle = resolved_for(false);
  if (!handle.ok() || !*handle) return 0;
  return (*handle)->capacity();
}

Status S3Path::reserve(std::uint64_t capacity) {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(true));
  return handle->reserve(capacity);
}

Status S3Path::truncate(std::uint64_t size) {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(true));
  return handle->truncate(size);
}

Status S3Path::read_bytes_into(iobase::ReadTarget& out) const {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(false));
  if (!handle) return out.assign_copy({});
  return handle->read_bytes_into(out);
}

Status S3Path::read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(false));
  if (!handle) return out.assign_copy({});
  return handle->read_range_into(offset, length, out);
}

Result<iobase::Tail> S3Path::read_tail(std::uint64_t length) const {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(false));
  if (!handle) return iobase::Tail{};
  return handle->read_tail(length);
}

Result<std::uint64_t> S3Path::append_bytes(std::string_view data) {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(true));
  return handle->append_bytes(data);
}

Status S3Path::replace_whole(std::string_view data) {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(true));
  return handle->replace_whole(data);
}

Result<std::unique_ptr<iobase::CommitHold>> S3Path::hold_for_commit(bool keeps_stored) {
  std::lock_guard<std::mutex> guard(handle_lock_);
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(true));
  return handle->hold_for_commit(keeps_stored);
}

Status S3Path::flush() {
  std::lock_guard<std::mutex> guard(handle_lock_);
  // Only an object handle has staged bytes to publish. An unresolved location is not listed just
  // to flush it.
  if (auto* file = std::get_if<std::unique_ptr<S3File>>(&resolved_)) return (*file)->flush();
  return ok_status();
}

Status S3Path::open() {
  std::lock_guard<std::mutex> guard(handle_lock_);
  // Resolved as for a write, so opening a location where nothing is stored yet yields an object
  // handle instead of null.
  TM_ASSIGN_OR_RETURN(iobase::IOHandle * handle, resolved_for(true));
  return handle->open();
}

bool S3Path::opened() const {
  std::lock_guard<std::mutex> guard(handle_lock_);
  if (auto* file = std::get_if<std::unique_ptr<S3File>>(&resolved_)) return (*file)->opened();
  return false;
}

Status S3Path::close() {
  Resolved taken;
  {
    std::lock_guard<std::mutex> guard(handle_lock_);
    // The handle is moved out under the lock and closed after it is released, so an upload does
    // not block other callers. They find resolved_ empty and resolve afresh.
    taken = std::move(resolved_);
    resolved_ = std::monostate{};
  }
  reset_resolution();
  if (auto* file = std::get_if<std::unique_ptr<S3File>>(&taken)) return (*file)->close();
  return ok_status();
}

std::optional<iobase::IOBase> S3Path::parent() const {
  return folder_above(client_, location_);
}

Result<iobase::IOBase> S3Path::joinpath(std::string_view path) const {
  {
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (auto* folder = std::get_if<std::unique_ptr<S3Folder>>(&resolved_)) return (*folder)->joinpath(path);
    if (auto* file = std::get_if<std::unique_ptr<S3File>>(&resolved_)) return (*file)->joinpath(path);
  }
  // Joining needs no role, so a temporary folder handle does it and resolved_ stays empty.
  TM_ASSIGN_OR_RETURN(std::unique_ptr<S3Folder> folder, S3Folder::with_client(client_, location_));
  return folder->joinpath(path);
}

IOKind S3Path::kind() const {
  {
    std::lock_guard<std::mutex> guard(handle_lock_);
    // A built handle outranks the cached role: after a write to a missing key, cached_kind_ may
    // still say Unknown while the handle is already an object's.
    if (std::holds_alternative<std::unique_ptr<S3File>>(resolved_)) return IOKind::File;
    if (std::holds_alternative<std::unique_ptr<S3Folder>>(resolved_)) return IOKind::Directory;
  }
  auto kind = resolve();
  return kind.ok() ? *kind : IOKind::Unknown;
}

bool S3Path::is_atomic() const { return kind() != IOKind::Directory && IOHandle::is_atomic(); }

Status S3Path::clear() {
  {
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (auto* file = std::get_if<std::unique_ptr<S3File>>(&resolved_)) return (*file)->clear();
    if (auto* folder = std::get_if<std::unique_ptr<S3Folder>>(&resolved_)) return (*folder)->clear();
  }
  TM_ASSIGN_OR_RETURN(IOKind kind, resolve());
  // Nothing is stored, so there is nothing to empty, and no empty object is created.
  if (kind == IOKind::Unknown) return ok_status();
  if (kind == IOKind::Directory) {
    TM_ASSIGN_OR_RETURN(std::unique_ptr<S3Folder> folder, S3Folder::with_client(client_, location_));
    return folder->clear();
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<S3File> file, object_handle());
  return file->clear();
}

Status S3Path::remove(bool recursive) {
  Resolved taken;
  {
    std::lock_guard<std::mutex> guard(handle_lock_);
    taken = std::move(resolved_);
    resolved_ = std::monostate{};
  }
  // The handle's own type gives the role, which saves a listing; only an unresolved location has
  // to ask.
  bool folder_role = std::holds_alternative<std::unique_ptr<S3Folder>>(taken);
  if (!std::holds_alternative<std::monostate>(taken)) {
    // What an object handle staged is dropped, never published by its release.
    if (auto* file = std::get_if<std::unique_ptr<S3File>>(&taken)) (void)(*file)->discard_state();
  } else {
    TM_ASSIGN_OR_RETURN(IOKind kind, resolve());
    folder_role = kind == IOKind::Directory;
  }
  // Releases the old handle before the delete is sent. S3File's destructor publishes staged bytes,
  // so a release after the delete could store the object again had they not been discarded above.
  taken = std::monostate{};
  reset_resolution();
  if (folder_role) {
    TM_ASSIGN_OR_RETURN(std::unique_ptr<S3Folder> folder, S3Folder::with_client(client_, location_));
    return folder->remove(recursive);
  }
  // An Unknown role takes this way too, since removing a missing object is no error.
  TM_ASSIGN_OR_RETURN(std::unique_ptr<S3File> file, object_handle());
  return file->remove(recursive);
}

Status S3Path::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                      const iobase::RecordOptions& options) {
  // Called without handle_lock_: the writer receives this object, and a call back into a method
  // that takes the non-recursive lock would deadlock.
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Resolving>(*this, std::move(reader),
                                                                                        options);
}

iobase::ChildListing S3Path::children(bool recursive, bool include_private) const {
  // Uses resolve, not kind, so a failed listing reaches the caller as an error instead of looking
  // like an empty folder.
  Result<IOKind> role = resolve();
  if (!role.ok()) return iobase::one_error_listing(std::move(role).error());
  if (!iobase::is_container_kind(*role)) return iobase::empty_listing();
  Result<std::unique_ptr<S3Folder>> folder = S3Folder::with_client(client_, location_);
  if (!folder.ok()) return iobase::one_error_listing(std::move(folder).error());
  // The temporary folder is destroyed on return, so the listing must not depend on it staying
  // alive.
  return (*folder)->children(recursive, include_private);
}

Result<iobase::ChildListing> S3Path::glob(std::string_view pattern, bool include_private) const {
  const std::vector<std::string_view> segments = uri::path::segments(pattern);
  if (segments.empty() || !iobase::hierarchy::is_glob_piece(segments.front())) {
    return iobase::hierarchy::glob_walk(*this, pattern, include_private);
  }
  // The glob lists this location's folder: settle the role, then let the
  // folder narrow its keys by the pattern.
  Result<IOKind> role = resolve();
  if (!role.ok()) return iobase::one_error_listing(std::move(role).error());
  if (!iobase::is_container_kind(*role)) return iobase::empty_listing();
  TM_ASSIGN_OR_RETURN(std::unique_ptr<S3Folder> folder, S3Folder::with_client(client_, location_));
  return folder->glob(pattern, include_private);
}

bool S3Path::is_tabular() const { return iobase::hierarchy::path_is_tabular(*this); }

ContentCoding S3Path::codec() const {
  // kind may send a listing when the role is not yet known. Unknown is not a container, so a
  // missing object still gets its coding from the base class.
  if (iobase::is_container_kind(kind())) return ContentCoding::Identity;
  return IOHandle::codec();
}

}  // namespace tessmar::s3
