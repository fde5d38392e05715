/*
 * Gives one handle for a location that may turn out to be a folder or a file. The data operations
 * go through resolve(), which tests the location on first use, keeps the chosen handle in
 * resolved_ and returns it again until remove() drops it. resolve() takes no lock itself, so its
 * caller must already hold lock_. Questions about role, kind and media type pass by the kept
 * handle and test the location afresh.
 */
#include "local/local_path.h"

#include <sys/stat.h>

#include "fs/location.h"
#include "holder/io_base.h"
#include "iobase/kind_support.h"
#include "local/local_file.h"
#include "local/posix_internal.h"
#include "media/overwrite.h"
#include "uri/extensions.h"

namespace tessmar::local {

Result<std::unique_ptr<LocalPath>> LocalPath::from_url(Url location) {
  // The converted path is dropped; the call refuses a URL that has no path form before a handle
  // exists.
  TM_TRY(location.uri().into_path());
  return std::unique_ptr<LocalPath>(new LocalPath(std::move(location)));
}

// Defined here, where LocalFile is a complete type, because destroying resolved_ may delete one.
LocalPath::~LocalPath() = default;

bool LocalPath::is_container() const {
  const std::string_view path = location_.uri().path();
  // The text of the path is tested before is_dir() is asked, so "/data/new/" counts as a container
  // even when nothing is there yet.
  if (fs::location::find_glob_segment(path)) return true;
  if (!path.empty() && path.back() == '/') return true;
  return location_.uri().is_dir();
}

LocalRole LocalPath::role() const {
  // The container test wins over is_file(), so a path ending in "/" is never given the File role.
  if (is_container()) return LocalRole::Directory;
  if (location_.uri().is_file()) return LocalRole::File;
  return LocalRole::Nothing;
}

Result<std::unique_ptr<LocalFile>> LocalPath::to_local_file() const {
  TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, LocalFile::from_url(location_));
  if (declared_) file->set_media_type(*declared_);
  return file;
}

Result<iobase::IOHandle*> LocalPath::resolve() const {
  // A kept handle is returned without asking role() again, so later operations stay with the first
  // decision even if the location changes. The folder lives inside resolved_ itself, so its
  // pointer dies when resolved_ is assigned.
  if (auto* folder = std::get_if<LocalFolder>(&resolved_)) return static_cast<iobase::IOHandle*>(folder);
  if (auto* file = std::get_if<std::unique_ptr<LocalFile>>(&resolved_)) return static_cast<iobase::IOHandle*>(file->get());
  if (role() == LocalRole::Directory) {
    resolved_ = to_local_folder();
    return static_cast<iobase::IOHandle*>(&std::get<LocalFolder>(resolved_));
  }
  // Nothing at the location also leads here, so a write to a new path gets a file handle. On
  // failure resolved_ stays empty and the next call tries again.
  TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, to_local_file());
  // Taken before the move empties file; the LocalFile itself stays at the same address.
  iobase::IOHandle* held = file.get();
  resolved_ = std::move(file);
  return held;
}

// Each resolving operation holds the path's lock while the resolved handle
// takes its own, never the reverse.
#define TM_RESOLVED(handle)                   \
  std::lock_guard guard(lock_);               \
  TM_ASSIGN_OR_RETURN(iobase::IOHandle* handle, resolve())

Result<std::size_t> LocalPath::pread(std::uint64_t offset, std::span<char> buffer) const {
  TM_RESOLVED(held);
  return held->pread(offset, buffer);
}

Result<std::size_t> LocalPath::pwrite(std::uint64_t offset, std::string_view data) {
  TM_RESOLVED(held);
  return held->pwrite(offset, data);
}

Result<std::uint64_t> LocalPath::try_size() const {
  TM_RESOLVED(held);
  return held->try_size();
}

std::uint64_t LocalPath::size() const {
  // try_size() locks lock_, which is not recursive, so this method must not hold it. A failure
  // reads as 0, the same as an empty file.
  Result<std::uint64_t> known = try_size();
  return known.ok() ? *known : 0;
}

std::uint64_t LocalPath::capacity() const {
  std::lock_guard guard(lock_);
  // The macro would return an error, which this return type cannot carry, so a failed resolve
  // becomes 0.
  Result<iobase::IOHandle*> held = resolve();
  return held.ok() ? (*held)->capacity() : 0;
}

Status LocalPath::reserve(std::uint64_t capacity) {
  TM_RESOLVED(held);
  return held->reserve(capacity);
}

Status LocalPath::truncate(std::uint64_t size) {
  TM_RESOLVED(held);
  return held->truncate(size);
}

Status LocalPath::replace_whole(std::string_view data) {
  TM_RESOLVED(held);
  return held->replace_whole(data);
}

Result<std::unique_ptr<iobase::StagedReplacement>> LocalPath::stage_replacement() {
  TM_RESOLVED(held);
  return held->stage_replacement();
}

Result<std::unique_ptr<iobase::CommitHold>> LocalPath::hold_for_commit(bool keeps_stored) {
  TM_RESOLVED(held);
  return held->hold_for_commit(keeps_stored);
}

void LocalPath::refresh_stored() const {
  std::lock_guard guard(lock_);
  if (const auto* file = std::get_if<std::unique_ptr<LocalFile>>(&resolved_)) (*file)->refresh_stored();
}

Status LocalPath::flush() {
  TM_RESOLVED(held);
  return held->flush();
}

Status LocalPath::open() {
  TM_RESOLVED(held);
  return held->open();
}

Status LocalPath::close() {
  TM_RESOLVED(held);
  return held->close();
}

bool LocalPath::opened() const {
  std::lock_guard guard(lock_);
  Result<iobase::IOHandle*> held = resolve();
  return held.ok() && (*held)->opened();
}

#undef TM_RESOLVED

// Asked through a temporary folder handle whatever the role, so resolved_ is neither read nor
// filled.
std::optional<std::int64_t> LocalPath::modified_time() const { return to_local_folder().modified_time(); }

const MediaType& LocalPath::media_type() const {
  // A directory ignores the declared type. After that the declared type wins over the extension,
  // and the inferred type can be kept for good because location_ does not change.
  if (role() == LocalRole::Directory) return iobase::directory_media_type();
  if (declared_) return *declared_;
  if (!uri::extensions::extension(location_.uri().path())) return iobase::file_media_type();
  return inferred_.get_or_init([&] { return iobase::media_type_of_path(location_.uri().path()); });
}

void LocalPath::set_media_type(MediaType media_type) {
  {
    std::lock_guard guard(lock_);
    // An already resolved file needs its own copy, made before the move below empties media_type.
    // A file resolved later gets the type from to_local_file().
    if (auto* file = std::get_if<std::unique_ptr<LocalFile>>(&resolved_)) (*file)->set_media_type(media_type);
  }
  declared_ = std::move(media_type);
}

std::optional<iobase::IOBase> LocalPath::parent() const {
  // The location above, undecided like this one.
  std::optional<Uri> up = location_.uri().parent();
  if (!up) return std::nullopt;
  Result<Url> location = Url::from_uri(std::move(*up));
  if (!location.ok()) return std::nullopt;
  Result<std::unique_ptr<LocalPath>> path = from_url(std::move(*location));
  if (!path.ok()) return std::nullopt;
  return iobase::IOBase(std::move(*path));
}

Result<iobase::IOBase> LocalPath::joinpath(std::string_view path) const {
  // Only an existing file refuses a child. A location with nothing there joins like a directory,
  // so paths below a folder not yet created can be built.
  if (role() == LocalRole::File) {
    TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, to_local_file());
    return iobase::join_refusal(path, file->url()->text(), iobase::JoinQuote::Plain, iobase::JoinTarget::Location);
  }
  TM_ASSIGN_OR_RETURN(Url joined, location_.join_path(path));
  TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalPath> child, from_url(std::move(joined)));
  return iobase::IOBase(std::move(child));
}

IOKind LocalPath::kind() const {
  switch (role()) {
    case LocalRole::Directory: return IOKind::Directory;
    case LocalRole::File: return IOKind::File;
    case LocalRole::Nothing: break;
  }
  return IOKind::Unknown;
}

// Does not call resolve(), which would make a file handle for an absent location; here absence is
// success and resolved_ stays as it was.
Status LocalPath::clear() {
  std::lock_guard guard(lock_);
  if (auto* folder = std::get_if<LocalFolder>(&resolved_)) return folder->clear();
  if (auto* file = std::get_if<std::unique_ptr<LocalFile>>(&resolved_)) return (*file)->clear();
  switch (role()) {
    case LocalRole::Nothing: return ok_status();
    case LocalRole::File: {
      TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, to_local_file());
      return file->clear();
    }
    case LocalRole::Directory: break;
  }
  return to_local_folder().clear();
}

Status LocalPath::remove(bool recursive) {
  // The role is tested now rather than taken from the kept handle, so a file since replaced by a
  // directory is removed as a directory.
  const LocalRole found = role();
  std::lock_guard guard(lock_);
  // Dropped even if the removal below fails, so the next operation decides the role anew.
  resolved_ = std::monostate{};
  switch (found) {
    case LocalRole::Nothing: return ok_status();
    case LocalRole::File: {
      TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, to_local_file());
      return file->remove(recursive);
    }
    case LocalRole::Directory: break;
  }
  return to_local_folder().remove(recursive);
}

Status LocalPath::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                         const iobase::RecordOptions& options) {
  // No lock is held here, because the writer receives this path and its data operations lock lock_
  // themselves.
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Resolving>(*this, std::move(reader),
                                                                                        options);
}


}  // namespace tessmar::local
