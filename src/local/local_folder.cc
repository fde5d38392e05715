/*
 * Implements the handle for one local directory, which keeps a location and turns it into a
 * platform path again in each call that touches the disk. Byte writes and non-zero truncation are
 * refused, while truncation to zero creates the directory. Removal goes through remove_tree or
 * remove_empty, and child handles come from joinpath by way of from_local_url, which picks folder
 * or file.
 */
#include "local/local_folder.h"

#include <unistd.h>

#include <cerrno>

#include "holder/io_base.h"
#include "iobase/kind_support.h"
#include "local/local_file.h"
#include "local/posix_internal.h"
#include "media/overwrite.h"

namespace tessmar::local {

Result<LocalFolder> LocalFolder::from_url(Url location) {
  // Only the check matters here: the converted path is dropped, so a bad URL fails now and not at
  // the first disk call.
  TM_TRY(location.uri().into_path());
  return LocalFolder(std::move(location));
}

Result<std::size_t> LocalFolder::pwrite(std::uint64_t, std::string_view data) {
  return iobase::folder_write_refusal(data.size(), location_.text());
}

Status LocalFolder::truncate(std::uint64_t size) {
  if (size != 0) return iobase::folder_truncate_refusal(size, location_.text());
  return create_all();
}

Status LocalFolder::create_all() const {
  TM_ASSIGN_OR_RETURN(const std::string path, location_.uri().into_path());
  return posix::create_directories(path);
}

Status LocalFolder::remove_empty() const {
  TM_ASSIGN_OR_RETURN(const std::string path, location_.uri().into_path());
  // ENOENT counts as success, so removing twice gives the same answer as removing once.
  if (::rmdir(posix::trimmed(path).c_str()) == 0 || errno == ENOENT) return ok_status();
  return iobase::errno_error(errno);
}

std::optional<std::int64_t> LocalFolder::modified_time() const {
  Result<std::string> path = location_.uri().into_path();
  if (!path.ok()) return std::nullopt;
  return posix::modified_at(*path);
}

const MediaType& LocalFolder::media_type() const { return iobase::directory_media_type(); }

// Answers nullopt both when the location has no parent and when the parent cannot form a Url, so
// callers cannot tell the two apart.
std::optional<iobase::IOBase> LocalFolder::parent() const {
  std::optional<Uri> up = location_.uri().parent();
  if (!up) return std::nullopt;
  Result<Url> location = Url::from_uri(std::move(*up));
  if (!location.ok()) return std::nullopt;
  return iobase::IOBase(std::make_unique<LocalFolder>(std::move(*location)));
}

Result<iobase::IOBase> LocalFolder::from_local_url(Url location) {
  const std::string_view path = location.uri().path();
  // The trailing slash is tested first, so "/tmp/a/" becomes a folder without asking is_dir,
  // whereas "/tmp/a" depends on its answer.
  if ((!path.empty() && path.back() == '/') || location.uri().is_dir()) {
    return iobase::IOBase(std::make_unique<LocalFolder>(std::move(location)));
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<LocalFile> file, LocalFile::from_url(location));
  return iobase::IOBase(std::move(file));
}

Result<iobase::IOBase> LocalFolder::joinpath(std::string_view path) const {
  TM_ASSIGN_OR_RETURN(Url joined, location_.join_path(path));
  return from_local_url(std::move(joined));
}

Status LocalFolder::clear() {
  TM_ASSIGN_OR_RETURN(const std::string path, location_.uri().into_path());
  return posix::remove_contents(path);
}

Status LocalFolder::remove(bool recursive) {
  if (recursive) {
    TM_ASSIGN_OR_RETURN(const std::string path, location_.uri().into_path());
    return posix::remove_tree(path);
  }
  Status removed = remove_empty();
  // Only DirectoryNotEmpty is reworded, to name the location and the recursive option; other
  // errors, and success, pass through unchanged.
  if (!removed.ok()) {
    const err::Io* io = removed.error().as<err::Io>();
    if (io != nullptr && io->error.kind == IoKind::DirectoryNotEmpty) {
      return iobase::message_error(IoKind::DirectoryNotEmpty,
                                   "expected an empty container to remove, got " + location_.text() +
                                       ", which still has children; pass recursive to delete them too");
    }
  }
  return removed;
}

Status LocalFolder::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                           const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Folder>(*this, std::move(reader), options);
}


}  // namespace tessmar::local
