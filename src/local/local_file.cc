#include "local/local_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "fs/location.h"
#include "holder/io_base.h"
#include "iobase/kind_support.h"
#include "iobase/write_moments.h"
#include "log/log.h"
#include "local/local_folder.h"
#include "local/posix_internal.h"
#include "media/overwrite.h"

namespace tessmar::local {
namespace {

using iobase::errno_error;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int ftruncate_retrying(int fd, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The files whose commit holds this process has taken, by device and inode,
// with the thread that took each: a second hold of one file on the thread
// holding it would wait for itself.
using FileIdentity = std::pair<dev_t, ino_t>;
std::mutex g_held_files_lock;
std::map<FileIdentity, std::thread::id>& held_files() {
  static auto* const held = new std::map<FileIdentity, std::thread::id>();
  return *held;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A commit that keeps the stored rows, into a file not there yet: while it
// lives the file's publication refuses to replace one created meanwhile.
class CreationHold final : public iobase::CommitHold {
 public:
  CreationHold(std::atomic<bool>& exclusive, std::function<void()> ended)
      : exclusive_(exclusive), ended_(std::move(ended)) {
    exclusive_.store(true);
  }
  ~CreationHold() override {
    exclusive_.store(false);
    ended_();
  }

 private:
  std::atomic<bool>& exclusive_;
  std::function<void()> ended_;
};

// An exclusive advisory lock on the stored file, on a descriptor of its own.
class FileCommitHold final : public iobase::CommitHold {
 public:
  FileCommitHold(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
  ~FileCommitHold() override {
    {
      std::lock_guard guard(g_held_files_lock);
      held_files().erase(identity_);
    }
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

 private:
  int fd_;
  FileIdentity identity_;
};

// The exclusive lock of the regular file at `name`, on a descriptor of its
// own, once granted and the file is still the one under the name; none
// where no lock can be had, and `replaced` where the file was replaced while
// this waited. A file this thread holds already is refused (`shown` names it).
struct LockAttempt {
  std::unique_ptr<iobase::CommitHold> hold;
  bool replaced = false;
};
Result<LockAttempt> lock_file_at(const std::string& name, const std::string& shown) {
  // Not blocking on the opening: a FIFO at the name has no writer to wait for.
  const int fd = open_retrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return LockAttempt{};
  struct stat locked {};
  if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
    ::close(fd);
    return LockAttempt{};
  }
  const FileIdentity identity{locked.st_dev, locked.st_ino};
  {
    std::lock_guard guard(g_held_files_lock);
    const auto found = held_files().find(identity);
    if (found != held_files().end() && found->second == std::this_thread::get_id()) {
      ::close(fd);
      return Error(err::Io{IoError::with_message(
          IoKind::WouldBlock, "a record commit into " + fs::location::mask_credentials(shown) +
                                  " is already running on this thread: it would wait for itself")});
    }
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return LockAttempt{};
  }
  struct stat named {};
  if (::stat(name.c_str(), &named) != 0 || !same_file(named, locked)) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return LockAttempt{nullptr, true};
  }
  {
    std::lock_guard guard(g_held_files_lock);
    held_files()[identity] = std::this_thread::get_id();
  }
  return LockAttempt{std::make_unique<FileCommitHold>(fd, identity), false};
}

// The lock of a file this thread has just created, for the later commits of
// the hold that created it; none where it cannot be had.
std::unique_ptr<iobase::CommitHold> lock_created(const std::string& name) {
  Result<LockAttempt> locked = lock_file_at(name, name);
  return locked.ok() ? std::move(locked->hold) : nullptr;
}

// The file a write to the path lands in, links followed; none when the path
// names no existing entry.
std::optional<std::string> resolved_target(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text(resolved);
  std::free(resolved);
  return text;
}

}  // namespace

Result<std::unique_ptr<LocalFile>> LocalFile::from_path(std::string_view path) {
  TM_ASSIGN_OR_RETURN(Url location, Url::from_path(path));
  return std::unique_ptr<LocalFile>(new LocalFile(std::string(path), std::move(location)));
}

Result<std::unique_ptr<LocalFile>> LocalFile::from_url(const Url& location) {
  TM_ASSIGN_OR_RETURN(std::string path, location.uri().into_path());
  return std::unique_ptr<LocalFile>(new LocalFile(std::move(path), location));
}

LocalFile::~LocalFile() {
  // A replacement not yet published is dropped whole (the stored file
  // stays); an in-place change gets its exact length.
  if (state_.fd >= 0 && state_.replacement.temporary.empty()) {
    Status published = publish(state_);
    if (!published.ok()) {
      TM_LOG(Warn, "tessmar::local", "the local file " + fs::location::mask_credentials(path_) +
                                         " was not flushed when its handle ended: " + published.error().display());
    }
  }
  release_locked(state_);
}

void LocalFile::release_locked(State& state) const {
  if (state.fd >= 0) ::close(state.fd);
  if (!state.replacement.temporary.empty()) ::unlink(state.replacement.temporary.c_str());
  state = State{};
}

void LocalFile::discard_state() {
  std::lock_guard guard(lock_);
  release_locked(state_);
}

bool LocalFile::dirty() const {
  std::lock_guard guard(lock_);
  return state_.pending;
}

void LocalFile::grow(State& state, std::uint64_t needed) {
  const std::uint64_t current = std::max(state.capacity, state.length);
  if (current >= needed) {
    state.capacity = current;
    return;
  }
  const std::uint64_t doubled = current > UINT64_MAX / 2 ? UINT64_MAX : current * 2;
  state.capacity = std::max({needed, doubled, std::uint64_t{65536}});
}

Status LocalFile::ensure_open(State& state, bool for_write) const {
  if (state.fd >= 0 && (state.writable || !for_write)) return ok_status();
  if (for_write && exclusive_create_.load()) {
    // A creating commit writing in place: the file must be its own new one.
    if (state.fd >= 0) return Error::conflict("file", "file", path_);
    int fd = open_retrying(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == ENOENT) {
      const std::size_t slash = path_.rfind('/');
      if (slash != std::string::npos && slash != 0) {
        TM_TRY(posix::create_directories(path_.substr(0, slash)));
        fd = open_retrying(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
      }
    }
    if (fd < 0 && errno == EEXIST) return Error::conflict("file", "file", path_);
    if (fd < 0) return fs::location::open_failure_error(IoError::from_errno(errno), path_);
    exclusive_create_.store(false);
    created_hold_ = lock_created(path_);
    state = State{};
    state.fd = fd;
    state.writable = true;
    return ok_status();
  }
  if (state.fd >= 0) {
    // Open for reading only: the file is opened again for writing, keeping
    // the bookkeeping of what was seen.
    const int fd = open_retrying(path_.c_str(), O_RDWR);
    if (fd < 0) return errno_error(errno);
    ::close(state.fd);
    state.fd = fd;
    state.writable = true;
    return ok_status();
  }
  int fd = open_retrying(path_.c_str(), O_RDWR);
  bool writable = true;
  // A file this process may only read is still read; the first write opens
  // it again for writing and fails then. A directory is no file to read.
  if (fd < 0 && !for_write && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    fd = open_retrying(path_.c_str(), O_RDONLY);
    writable = false;
  }
  if (fd < 0 && errno == ENOENT) {
    if (!for_write) return ok_status();
    fd = open_retrying(path_.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0 && errno == ENOENT) {
      const std::size_t slash = path_.rfind('/');
      if (slash == std::string::npos || slash == 0) {
        return fs::location::open_failure_error(IoError::from_errno(ENOENT), path_);
      }
      const std::string parent = path_.substr(0, slash);
      TM_TRY(posix::create_directories(parent));
      fd = open_retrying(path_.c_str(), O_RDWR | O_CREAT, 0666);
      if (fd < 0 && errno == ENOENT) {
        return Error::absent("file", path_ + " (its parent " + parent + " was created)");
      }
      if (fd < 0) return errno_error(errno);
    }
  }
  if (fd < 0) return fs::location::open_failure_error(IoError::from_errno(errno), path_);
  struct stat info {};
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    const int failure = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(fd);
    return errno_error(failure);
  }
  state.fd = fd;
  state.writable = writable;
  state.length = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  state.on_disk = state.length;
  state.pending = false;
  return ok_status();
}

Status LocalFile::open() {
  std::lock_guard guard(lock_);
  return ensure_open(state_, false);
}

bool LocalFile::opened() const {
  std::lock_guard guard(lock_);
  return state_.fd >= 0;
}

namespace {

// Up to `want` bytes at `offset` of `fd`, short only at its end or after a
// failure past the first byte.
Result<std::size_t> pread_fully(int fd, std::uint64_t offset, char* out, std::size_t want) {
  std::size_t done = 0;
  while (done < want) {
    const ssize_t n = ::pread(fd, out + done, std::min<std::size_t>(want - done, 1 << 30),
                              static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return errno_error(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace

Result<std::size_t> LocalFile::pread(std::uint64_t offset, std::span<char> buffer) const {
  {
    // Reads of an open file overlap one another; a writer waits for them.
    std::shared_lock shared(lock_);
    if (state_.fd >= 0) {
      if (offset >= state_.length || buffer.empty()) return std::size_t{0};
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), state_.length - offset));
      return pread_fully(state_.fd, offset, buffer.data(), want);
    }
  }
  std::lock_guard guard(lock_);
  TM_TRY(ensure_open(state_, false));
  if (state_.fd < 0 || offset >= state_.length || buffer.empty()) return std::size_t{0};
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), state_.length - offset));
  return pread_fully(state_.fd, offset, buffer.data(), want);
}

std::optional<std::size_t> LocalFile::pread_cached(std::uint64_t offset, std::span<char> buffer) const {
  std::shared_lock shared(lock_, std::try_to_lock);
  if (!shared.owns_lock() || state_.fd < 0) return std::nullopt;
  if (offset >= state_.length || buffer.empty()) return std::size_t{0};
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), state_.length - offset));
#if defined(RWF_NOWAIT)
  // A file system that cannot answer so refuses the flag; a part of the
  // range outside the page cache comes back short.
  struct iovec into {buffer.data(), want};
  const ssize_t n = ::preadv2(state_.fd, &into, 1, static_cast<off_t>(offset), RWF_NOWAIT);
  if (n >= 0 && static_cast<std::size_t>(n) == want) return want;
#endif
  return std::nullopt;
}

Result<std::size_t> LocalFile::pwrite(std::uint64_t offset, std::string_view data) {
  if (data.size() > UINT64_MAX - offset || offset + data.size() > static_cast<std::uint64_t>(INT64_MAX)) {
    return iobase::unaddressable(offset > UINT64_MAX - data.size() ? UINT64_MAX : offset + data.size());
  }
  std::lock_guard guard(lock_);
  TM_TRY(ensure_open(state_, true));
  State& state = state_;
  // Bytes past the length that a pending cut has not removed yet must read
  // as zeros in the gap this write leaves.
  if (offset > state.length && state.on_disk > state.length) {
    if (ftruncate_retrying(state.fd, state.length) != 0) return errno_error(errno);
    state.on_disk = state.length;
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pwrite(state.fd, data.data() + done, std::min<std::size_t>(data.size() - done, 1 << 30),
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done > 0) break;
      return errno_error(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  const std::uint64_t end = offset + done;
  grow(state, end);
  if (data.empty() && offset > state.length) {
    if (ftruncate_retrying(state.fd, offset) != 0) return errno_error(errno);
    state.on_disk = std::max(state.on_disk, offset);
    state.length = offset;
    state.pending = true;
  }
  if (end > state.length) state.length = end;
  if (end > state.on_disk) state.on_disk = end;
  if (done > 0) state.pending = true;
  return done;
}

std::uint64_t LocalFile::size() const {
  Result<std::uint64_t> known = try_size();
  return known.ok() ? *known : 0;
}

Result<std::uint64_t> LocalFile::try_size() const {
  // Asked before every ranged read: it must not take turns with them.
  std::shared_lock shared(lock_);
  if (state_.fd >= 0) return state_.length;
  const posix::StatResult status = posix::stat_path(path_);
  if (!status.ok()) {
    if (status.failure == ENOENT) return std::uint64_t{0};
    return errno_error(status.failure);
  }
  // A folder at the path holds no bytes of a file: reading it is an error.
  if (S_ISDIR(status.info.st_mode)) return errno_error(EISDIR);
  return S_ISREG(status.info.st_mode) ? static_cast<std::uint64_t>(status.info.st_size) : 0;
}

std::uint64_t LocalFile::capacity() const {
  {
    std::lock_guard guard(lock_);
    if (state_.fd >= 0) return std::max(state_.capacity, state_.length);
  }
  return size();
}

Status LocalFile::reserve(std::uint64_t capacity) {
  if (capacity > static_cast<std::uint64_t>(INT64_MAX)) return iobase::unaddressable(capacity);
  std::lock_guard guard(lock_);
  TM_TRY(ensure_open(state_, true));
  grow(state_, capacity);
  return ok_status();
}

Result<LocalFile::OpenedReplacement> LocalFile::open_replacement(bool whole, bool make_parents) const {
  using Opened = OpenedReplacement;
  std::optional<std::string> target = resolved_target(path_);
  posix::StatResult status{};
  const bool created = !target;
  if (target) {
    status = posix::stat_path(*target);
    // Only a plain file of one name is swapped; anything else (a device, a
    // file with other hard links) is written in place.
    if (!status.ok() || !S_ISREG(status.info.st_mode) || status.info.st_nlink != 1) return Opened();
    // A bare cut of an empty file has nothing to keep whole.
    if (status.info.st_size == 0 && !whole) return Opened();
  } else {
    // A whole value for a file not there yet is staged too, so a crash while
    // its bytes are written leaves no partial file under its name; a bare
    // cut creates the file at once. A dangling link is written through in
    // place, as it always was.
    struct stat entry {};
    if (!whole || path_.empty() || path_.back() == '/') return Opened();
    if (::lstat(path_.c_str(), &entry) == 0 || errno != ENOENT) return Opened();
    target = path_;
  }
  const std::string temporary = iobase::replacement_name(*target);
  // A new file gets the mode a plain creation would give it (the umask
  // applies); a replaced one takes its target's mode when published.
  const mode_t created_mode = created ? 0666 : 0600;
  int fd = open_retrying(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL, created_mode);
  if (fd < 0 && errno == ENOENT && created && make_parents) {
    const std::size_t slash = target->rfind('/');
    if (slash != std::string::npos && slash != 0) {
      TM_TRY(posix::create_directories(target->substr(0, slash)));
      fd = open_retrying(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL, created_mode);
    }
  }
  if (fd < 0) {
    // A directory that takes no new entries still lets the file itself be
    // written: the replacement then happens in place (and the opening of
    // a missing file reports what stands in its way).
    if (errno == EACCES || errno == EPERM || errno == EROFS || (errno == ENOENT && created)) {
      return Opened();
    }
    return errno_error(errno);
  }
  return Opened(std::in_place, fd,
                Replacement{temporary, std::move(*target), static_cast<mode_t>(status.info.st_mode & 07777), created});
}

Status LocalFile::begin_replacement(State& state, bool whole) {
  TM_ASSIGN_OR_RETURN(OpenedReplacement staged, open_replacement(whole, true));
  if (!staged) return ok_status();
  release_locked(state);
  state.fd = staged->first;
  state.writable = true;
  state.replacement = std::move(staged->second);
  state.pending = true;
  return ok_status();
}

Status LocalFile::move_over(int fd, const Replacement& replacement, bool exclusive) {
  if (!replacement.keep_mode && ::fchmod(fd, replacement.target_mode) != 0) return errno_error(errno);
  iobase::reach_write_moment(iobase::WriteMoment::NewBytesStaged);
  if (exclusive) {
    if (::renameat2(AT_FDCWD, replacement.temporary.c_str(), AT_FDCWD, replacement.target.c_str(), RENAME_NOREPLACE) ==
        0) {
      return ok_status();
    }
    if (errno == EEXIST) return Error::conflict("file", "file", replacement.target);
    // A file system without the flag: a hard link is made only where no
    // name is, and one without links is published by the plain rename.
    if (errno == EINVAL || errno == ENOSYS) {
      if (::link(replacement.temporary.c_str(), replacement.target.c_str()) == 0) {
        ::unlink(replacement.temporary.c_str());
        return ok_status();
      }
      if (errno == EEXIST) return Error::conflict("file", "file", replacement.target);
    }
  }
  if (::rename(replacement.temporary.c_str(), replacement.target.c_str()) != 0) return errno_error(errno);
  return ok_status();
}

Status LocalFile::move_over_created(int fd, const Replacement& replacement) const {
  const bool exclusive = exclusive_create_.load();
  TM_TRY(move_over(fd, replacement, exclusive));
  // Created: the later commits of the same hold hold it as any stored file.
  if (exclusive) {
    exclusive_create_.store(false);
    created_hold_ = lock_created(replacement.target);
  }
  return ok_status();
}

Status LocalFile::truncate(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return iobase::unaddressable(size);
  std::lock_guard guard(lock_);
  State& state = state_;
  if (size == 0 && state.replacement.temporary.empty()) TM_TRY(begin_replacement(state, false));
  TM_TRY(ensure_open(state, true));
  // Growth past bytes a pending cut still keeps must read as zeros.
  if (size > state.length && state.on_disk > state.length) {
    if (ftruncate_retrying(state.fd, state.length) != 0) return errno_error(errno);
    state.on_disk = state.length;
  }
  if (size > state.on_disk) {
    if (ftruncate_retrying(state.fd, size) != 0) return errno_error(errno);
    state.on_disk = size;
  }
  if (size > state.length) grow(state, size);
  if (size != state.length) state.pending = true;
  state.length = size;
  return ok_status();
}

Status LocalFile::publish(State& state) {
  if (state.fd < 0 || !state.pending) return ok_status();
  if (state.on_disk != state.length) {
    if (ftruncate_retrying(state.fd, state.length) != 0) return errno_error(errno);
    state.on_disk = state.length;
  }
  if (!state.replacement.temporary.empty()) {
    TM_TRY(move_over_created(state.fd, state.replacement));
    state.replacement = Replacement{};
  }
  state.pending = false;
  state.capacity = state.length;
  return ok_status();
}

Status LocalFile::flush() {
  std::lock_guard guard(lock_);
  return publish(state_);
}

Status LocalFile::close() {
  std::lock_guard guard(lock_);
  if (state_.fd < 0) return ok_status();
  TM_TRY(publish(state_));
  release_locked(state_);
  return ok_status();
}

Status LocalFile::replace_whole(std::string_view data) {
  {
    std::lock_guard guard(lock_);
    if (state_.replacement.temporary.empty()) TM_TRY(begin_replacement(state_, true));
  }
  Status written = truncate(0);
  if (written.ok()) written = pwrite_all(0, data);
  if (written.ok()) written = flush();
  if (!written.ok()) {
    std::lock_guard guard(lock_);
    // A replacement that failed leaves the stored file as it was.
    if (!state_.replacement.temporary.empty()) release_locked(state_);
  }
  return written;
}

// Small writes (an encoder's headers and paddings) gather here before they
// reach the file; larger ones go straight to it.
constexpr std::size_t kStagedGather = 1 << 20;

class LocalFile::StagedFile final : public iobase::StagedReplacement {
 public:
  StagedFile(LocalFile& file, int fd, Replacement replacement)
      : file_(file), fd_(fd), replacement_(std::move(replacement)) {}
  ~StagedFile() override {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(replacement_.temporary.c_str());
  }

  Result<std::size_t> write(std::string_view bytes) override {
    if (fd_ < 0) return iobase::message_error(IoKind::Other, "the staged replacement was already committed");
    if (gathered_.size() + bytes.size() > kStagedGather) TM_TRY(drain());
    if (bytes.size() >= kStagedGather) {
      TM_TRY(write_out(bytes));
    } else {
      if (gathered_.capacity() == 0) gathered_.reserve(kStagedGather);
      gathered_.append(bytes);
    }
    return bytes.size();
  }
  Status flush() override { return drain(); }

  Status commit() override {
    if (fd_ < 0) return iobase::message_error(IoKind::Other, "the staged replacement was already committed");
    TM_TRY(drain());
    std::lock_guard guard(file_.lock_);
    TM_TRY(file_.move_over_created(fd_, replacement_));
    // The handle now holds the new file; what it had open (the old file,
    // or a replacement of its own begun and not published) is dropped.
    State& state = file_.state_;
    file_.release_locked(state);
    state.fd = std::exchange(fd_, -1);
    state.writable = true;
    state.length = written_;
    state.on_disk = written_;
    state.capacity = written_;
    return ok_status();
  }

 private:
  Status drain() {
    if (gathered_.empty()) return ok_status();
    TM_TRY(write_out(gathered_));
    gathered_.clear();
    return ok_status();
  }
  Status write_out(std::string_view bytes) {
    if (bytes.size() > static_cast<std::uint64_t>(INT64_MAX) - written_) return iobase::unaddressable(UINT64_MAX);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::pwrite(fd_, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 30),
                                 static_cast<off_t>(written_ + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error(errno);
      }
      if (n == 0) return iobase::message_error(IoKind::WriteZero, "failed to write whole buffer");
      done += static_cast<std::size_t>(n);
    }
    written_ += done;
    return ok_status();
  }

  LocalFile& file_;
  int fd_;
  Replacement replacement_;
  std::string gathered_;
  std::uint64_t written_ = 0;
};

// Replacements move a new file over the name, so the lock is taken on the
// file the name holds and checked to be still there once granted; a file
// replaced while this waited is locked again. Where no lock can be had (no
// regular file there, a file system without locks) the commit runs as it
// would without one.
Result<std::unique_ptr<iobase::CommitHold>> LocalFile::hold_for_commit(bool keeps_stored) {
  std::unique_ptr<iobase::CommitHold> hold;
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::optional<std::string> target = resolved_target(path_);
    if (!target) {
      if (keeps_stored) hold = std::make_unique<CreationHold>(exclusive_create_, [this] { created_hold_.reset(); });
      break;
    }
    TM_ASSIGN_OR_RETURN(LockAttempt locked, lock_file_at(*target, path_));
    if (!locked.replaced) {
      hold = std::move(locked.hold);
      break;
    }
  }
  drop_replaced_descriptor();
  return hold;
}

void LocalFile::drop_replaced_descriptor() const {
  std::lock_guard guard(lock_);
  State& state = state_;
  // A replacement being written, or a cut not yet made, stays this handle's
  // own; bytes it wrote in place are on disk already.
  if (state.fd < 0 || !state.replacement.temporary.empty() || state.on_disk != state.length) return;
  struct stat open_file {};
  struct stat named {};
  const bool open_ok = ::fstat(state.fd, &open_file) == 0;
  // Another handle may have written the same file in place: the length
  // kept since the last publish is then no longer the file's.
  if (open_ok && ::stat(path_.c_str(), &named) == 0 && same_file(open_file, named) &&
      static_cast<std::uint64_t>(open_file.st_size) == state.length) {
    return;
  }
  release_locked(state);
}

Result<std::unique_ptr<iobase::StagedReplacement>> LocalFile::stage_replacement() {
  TM_ASSIGN_OR_RETURN(OpenedReplacement staged, open_replacement(true, false));
  if (!staged) return std::unique_ptr<iobase::StagedReplacement>();
  return std::unique_ptr<iobase::StagedReplacement>(new StagedFile(*this, staged->first, std::move(staged->second)));
}

std::optional<std::int64_t> LocalFile::modified_time() const { return posix::modified_at(path_); }

const MediaType& LocalFile::media_type() const {
  if (declared_) return *declared_;
  return inferred_.get_or_init([&] { return iobase::media_type_of_path(location_.uri().path()); });
}

std::optional<iobase::IOBase> LocalFile::parent() const { return LocalFolder(location_).parent(); }

Result<iobase::IOBase> LocalFile::joinpath(std::string_view path) const {
  return iobase::join_refusal(path, location_.text(), iobase::JoinQuote::Plain, iobase::JoinTarget::Location);
}

IOKind LocalFile::kind() const { return posix::stat_path(path_).ok() ? IOKind::File : IOKind::Unknown; }

Status LocalFile::clear() {
  discard_state();
  const int fd = open_retrying(path_.c_str(), O_WRONLY | O_TRUNC);
  if (fd < 0) return errno == ENOENT ? ok_status() : errno_error(errno);
  ::close(fd);
  return ok_status();
}

Status LocalFile::remove(bool) {
  discard_state();
  if (::unlink(path_.c_str()) == 0 || errno == ENOENT) return ok_status();
  return errno_error(errno);
}

Status LocalFile::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                         const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Leaf>(*this, std::move(reader), options);
}

Result<LinkOutcome> link_new_name(const std::string& from, const std::string& to) {
  while (::link(from.c_str(), to.c_str()) != 0) {
    switch (errno) {
      case EINTR:
        continue;
      case EEXIST:
        return LinkOutcome::NameTaken;
      case EPERM:
      case ENOTSUP:
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
      case EOPNOTSUPP:
#endif
      case EXDEV:
      case EMLINK:
        return LinkOutcome::Unsupported;
      default:
        return errno_error(errno);
    }
  }
  return LinkOutcome::Linked;
}

}  // namespace tessmar::local
