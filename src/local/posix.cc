/*
 * Wraps the POSIX calls for status, directory creation and recursive removal, turning errno into
 * results. Removal is a mutual recursion: remove_entry_at() unlinks a name or opens it as a
 * directory, and remove_all_in() calls it back for each entry found. Both work relative to open
 * descriptors rather than full paths, so renaming a parent during the walk does not redirect it.
 */
#include "local/posix_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "iobase/kind_support.h"

namespace tessmar::local::posix {
namespace {

using iobase::errno_error;

// Removes one entry of the directory `parent`; `name` is one segment.
Status remove_entry_at(int parent, const char* name);

// Removes every entry of an open directory; takes the descriptor over.
Status remove_all_in(int dir) {
  // On success the stream owns dir and closedir() releases it. On failure dir is still open here,
  // and errno is saved because close() may overwrite it.
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    const int failure = errno;
    ::close(dir);
    return errno_error(failure);
  }
  Status result = ok_status();
  for (;;) {
    // readdir() returns null both at the end and on error, and only errno tells them apart, so it
    // is cleared on every pass.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      if (errno != 0) result = errno_error(errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    result = remove_entry_at(::dirfd(stream), entry->d_name);
    if (!result.ok()) break;
  }
  ::closedir(stream);
  return result;
}

Status remove_entry_at(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0) return ok_status();
  if (errno == ENOENT) return ok_status();
  // These two codes can mean that the name is a directory, which plain unlink refuses.
  if (errno != EISDIR && errno != EPERM) return errno_error(errno);
  // A directory: opened without following a link, so an entry swapped for a
  // link since the unlink above is unlinked on the next pass, never entered.
  int dir;
  do {
    dir = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) {
    if (errno == ENOENT) return ok_status();
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return ok_status();
    }
    return errno_error(errno);
  }
  // remove_all_in() closes dir on every path. One descriptor stays open per level while the walk
  // goes down.
  TM_TRY(remove_all_in(dir));
  if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return ok_status();
  return errno_error(errno);
}

}  // namespace

StatResult stat_path(const std::string& path) {
  StatResult result;
  while (::stat(path.c_str(), &result.info) != 0) {
    if (errno != EINTR) {
      result.failure = errno;
      break;
    }
  }
  return result;
}

std::int64_t modified_ns(const struct stat& info) {
  // Widened before multiplying: 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

std::optional<std::int64_t> modified_at(const std::string& path) {
  const StatResult status = stat_path(path);
  if (!status.ok()) return std::nullopt;
  return modified_ns(status.info);
}

std::string trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

Status create_directories(const std::string& path) {
  const std::string target = trimmed(path);
  if (target.empty()) return ok_status();
  if (::mkdir(target.c_str(), 0777) == 0) return ok_status();
  int failure = errno;
  if (failure == EEXIST) {
    // EEXIST also comes from a regular file, so the type is checked. stat() follows links, so a
    // link to a directory passes.
    const StatResult status = stat_path(target);
    if (status.ok() && S_ISDIR(status.info.st_mode)) return ok_status();
    return errno_error(EEXIST);
  }
  if (failure != ENOENT) return errno_error(failure);
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos || slash == 0) return errno_error(failure);
  // For "a/b/c" with only "a" present, this call makes "a/b" and the mkdir below makes "c".
  TM_TRY(create_directories(target.substr(0, slash)));
  if (::mkdir(target.c_str(), 0777) == 0) return ok_status();
  failure = errno;
  // Someone else may have created the directory since the first attempt.
  if (failure == EEXIST) {
    const StatResult status = stat_path(target);
    if (status.ok() && S_ISDIR(status.info.st_mode)) return ok_status();
  }
  return errno_error(failure);
}

Status remove_tree(const std::string& path) {
  const std::string target = trimmed(path);
  const std::size_t slash = target.rfind('/');
  // "/a/b/" splits into "/a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b".
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // The root has no name within a parent, so its contents are removed instead.
  if (name.empty()) return remove_contents(target);
  int dir;
  do {
    dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) return errno == ENOENT ? ok_status() : errno_error(errno);
  Status result = remove_entry_at(dir, name.c_str());
  ::close(dir);
  return result;
}

Status remove_contents(const std::string& path) {
  int dir;
  do {
    dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dir < 0 && errno == EINTR);
  if (dir < 0) return errno == ENOENT ? ok_status() : errno_error(errno);
  return remove_all_in(dir);
}

}  // namespace tessmar::local::posix
