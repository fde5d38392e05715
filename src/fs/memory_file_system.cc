#include "fs/memory_file_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "fs/location.h"
#include "iobase/allocation.h"
#include "iobase/kind_support.h"
#include "iobase/readers.h"

namespace tessmar::fs {

struct FileEntry {
  std::optional<std::int64_t> modified;
  // Shared with readers and copies; a write to shared bytes copies them first.
  std::shared_ptr<std::string> data;
};

struct MemoryFileSystem::State {
  std::mutex lock;
  std::map<std::string, FileEntry, std::less<>> files;
  std::set<std::string, std::less<>> directories;
};

namespace {

using iobase::message_error;
using State = MemoryFileSystem::State;

std::string normal(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

bool starts_below(std::string_view text, std::string_view prefix) {
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::int64_t> now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

Error root_refusal(const char* operation) {
  return Error(err::Unsupported{StaticText::from_static(operation), "memory"});
}
Error not_a_directory(std::string_view path) {
  return message_error(IoKind::NotADirectory,
                       "expected a directory at " + location::mask_credentials(path) + ", got a file");
}
Error is_a_directory(std::string_view path) {
  return message_error(IoKind::IsADirectory,
                       "expected a file at " + location::mask_credentials(path) + ", got a directory");
}
Error not_empty(std::string_view path) {
  return message_error(IoKind::DirectoryNotEmpty, "directory " + location::mask_credentials(path) + " is not empty");
}

// Under the lock: whether anything lies below the path (the root: anything at all).
bool has_below(const State& state, const std::string& path) {
  if (path.empty()) return !state.files.empty() || !state.directories.empty();
  const std::string prefix = path + "/";
  auto file = state.files.lower_bound(prefix);
  if (file != state.files.end() && starts_below(file->first, prefix)) return true;
  auto dir = state.directories.lower_bound(prefix);
  return dir != state.directories.end() && starts_below(*dir, prefix);
}

IOKind kind_of(const State& state, const std::string& path) {
  if (path.empty()) return IOKind::Directory;
  if (state.files.contains(path)) return IOKind::File;
  if (state.directories.contains(path) || has_below(state, path)) return IOKind::Directory;
  return IOKind::Unknown;
}

FileInfo info_of(const State& state, const std::string& path) {
  FileInfo info;
  info.path = path;
  info.kind = kind_of(state, path);
  if (info.kind == IOKind::File) {
    const FileEntry& entry = state.files.find(path)->second;
    info.size = entry.data->size();
    info.modified_ns = entry.modified;
  }
  return info;
}

// Under the lock: why no file is at the path (a folder stands there, or nothing).
Error no_file(const State& state, const std::string& path) {
  if (kind_of(state, path) == IOKind::Directory) return is_a_directory(path);
  return Error::absent("file", path);
}

// Under the lock: a file may be created at the path only inside a directory.
Status check_parent(const State& state, const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return ok_status();
  const std::string parent = path.substr(0, slash);
  switch (kind_of(state, parent)) {
    case IOKind::File: return not_a_directory(parent);
    case IOKind::Directory: return ok_status();
    default: return Error::absent("parent directory", parent);
  }
}

std::string_view key_of(const std::pair<const std::string, FileEntry>& entry) { return entry.first; }
std::string_view key_of(const std::string& entry) { return entry; }

// Removes every entry strictly below the path.
template <class Container>
void erase_below(Container& container, const std::string& path) {
  const std::string prefix = path + "/";
  auto at = container.lower_bound(prefix);
  while (at != container.end() && starts_below(key_of(*at), prefix)) at = container.erase(at);
}

// The bytes of the moment it was opened, read in order or at offsets; takes
// no lock, so later changes of the file never reach it.
class MemoryInputFile final : public InputFile {
 public:
  explicit MemoryInputFile(std::shared_ptr<const std::string> data) : size_(data->size()), bytes_(std::move(data)) {}
  Result<std::size_t> read(std::span<char> buffer) override { return bytes_.read(buffer); }
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    return bytes_.read_at(offset, buffer);
  }
  Result<std::uint64_t> seek(iobase::SeekFrom origin, std::int64_t delta) override { return bytes_.seek(origin, delta); }
  Result<std::uint64_t> tell() const override { return bytes_.tell(); }
  Result<std::uint64_t> size() override { return size_; }
  Status close() override {
    bytes_.close();
    return ok_status();
  }
  bool closed() const override { return bytes_.closed(); }

 private:
  std::uint64_t size_;
  iobase::MemoryInputStream bytes_;
};

// Appends under the state's lock. The first failure sticks: every later
// write and the close answer it, so a caller cannot miss that bytes were lost.
class MemoryOutputStream final : public OutputStream {
 public:
  MemoryOutputStream(std::shared_ptr<State> state, std::string path, std::uint64_t position)
      : state_(std::move(state)), path_(std::move(path)), position_(position) {}

  Result<std::size_t> write(std::string_view bytes) override {
    if (error_) return *error_;
    if (closed_) return message_error(IoKind::NotConnected, "cannot write a closed output stream");
    Status appended = append(bytes);
    if (!appended.ok()) {
      error_ = appended.error();
      return *error_;
    }
    position_ += bytes.size();
    return bytes.size();
  }
  Result<std::uint64_t> tell() const override { return position_; }
  // Every write is in the state already: only the refusals remain.
  Status flush() override {
    if (error_) return *error_;
    if (closed_) return message_error(IoKind::NotConnected, "cannot flush a closed output stream");
    return ok_status();
  }
  Status close() override {
    closed_ = true;
    if (error_) return *error_;
    return ok_status();
  }
  bool closed() const override { return closed_; }

 private:
  Status append(std::string_view bytes) {
    std::lock_guard guard(state_->lock);
    auto found = state_->files.find(path_);
    if (found == state_->files.end()) return Error::absent("file", path_);
    FileEntry& entry = found->second;
    if (entry.data.use_count() > 1) entry.data = std::make_shared<std::string>(*entry.data);
    if (position_ != entry.data->size()) return Error(err::Unsupported{"non-sequential write", "memory"});
    if (std::optional<std::string> reason = iobase::try_reserve(*entry.data, entry.data->size() + bytes.size())) {
      return message_error(IoKind::Other, "cannot grow memory file: " + *reason);
    }
    entry.data->append(bytes);
    entry.modified = now_ns();
    return ok_status();
  }

  std::shared_ptr<State> state_;
  std::string path_;
  std::optional<Error> error_;
  std::uint64_t position_;
  bool closed_ = false;
};

// Under the lock: the bytes a reader of the path sees.
Result<std::shared_ptr<const std::string>> snapshot(const State& state, const std::string& path) {
  if (auto found = state.files.find(path); found != state.files.end()) {
    return std::shared_ptr<const std::string>(found->second.data);
  }
  return no_file(state, path);
}

}  // namespace

MemoryFileSystem::MemoryFileSystem() : state_(std::make_shared<State>()) {}

Result<bool> MemoryFileSystem::equals(const FileSystem& other) const {
  const auto* memory = dynamic_cast<const MemoryFileSystem*>(&other);
  return memory != nullptr && memory->state_ == state_;
}

// Offered to callers; no operation here normalises what it is given.
Result<std::string> MemoryFileSystem::normalize_path(std::string_view path) const { return normal(path); }

Result<FileInfo> MemoryFileSystem::get_file_info(std::string_view raw) const {
  const std::string path(raw);
  std::lock_guard guard(state_->lock);
  return info_of(*state_, path);
}

namespace {

// Under no lock: the entries one level below a directory (the folders that
// only occur inside longer paths included), each once and in path order.
Result<std::vector<FileInfo>> list_children(State& state, const std::string& base, bool allow_not_found) {
  std::lock_guard guard(state.lock);
  switch (kind_of(state, base)) {
    case IOKind::File: return not_a_directory(base);
    case IOKind::Directory: break;
    default:
      if (allow_not_found) return std::vector<FileInfo>{};
      return Error::absent("directory", base);
  }
  std::set<std::string, std::less<>> found;
  const std::string prefix = base.empty() ? std::string() : base + "/";
  auto note = [&](const std::string& path) {
    if (!base.empty() && !starts_below(path, prefix)) return;
    if (path.empty()) return;
    for (std::size_t slash = path.find('/', prefix.size()); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      // A path beginning with "/" is no child of the root by its empty first piece.
      if (slash == 0) continue;
      found.insert(path.substr(0, slash));
      return;
    }
    found.insert(path);
  };
  for (auto at = state.files.lower_bound(prefix);
       at != state.files.end() && (base.empty() || starts_below(at->first, prefix)); ++at) {
    note(at->first);
  }
  for (auto at = state.directories.lower_bound(prefix);
       at != state.directories.end() && (base.empty() || starts_below(*at, prefix)); ++at) {
    note(*at);
  }
  std::vector<FileInfo> out;
  out.reserve(found.size());
  for (const std::string& path : found) out.push_back(info_of(state, path));
  return out;
}

// The recursive listing, walked as it is pulled: a directory's children are
// listed only when the walk reaches it. The smallest known entry comes out
// first, and children enter the frontier only after their parent came out,
// so the walk answers every entry below the base in ascending byte order
// of the full paths. No lock is held between pulls: what changes in a
// directory not yet listed is seen, what changes in one listed is not.
class MemoryWalk final : public FileInfoIterator {
 public:
  MemoryWalk(std::shared_ptr<State> state, std::string base) : state_(std::move(state)), pending_dir_(std::move(base)) {}

  Result<std::optional<FileInfo>> next() override {
    if (done_) return std::optional<FileInfo>();
    if (pending_error_) {
      done_ = true;
      return *std::exchange(pending_error_, std::nullopt);
    }
    if (pending_dir_) {
      const std::string dir = *std::exchange(pending_dir_, std::nullopt);
      if (Status listed = push_children(dir); !listed.ok()) {
        done_ = true;
        return listed.error();
      }
    }
    if (frontier_.empty()) return std::optional<FileInfo>();
    std::pop_heap(frontier_.begin(), frontier_.end(), Later{});
    FileInfo entry = std::move(frontier_.back());
    frontier_.pop_back();
    if (entry.kind == IOKind::Directory) {
      if (Status listed = push_children(entry.path); !listed.ok()) pending_error_ = listed.error();
    }
    return std::optional<FileInfo>(std::move(entry));
  }

 private:
  // The heap order: the smallest path first, ties by kind, size, then time.
  struct Later {
    bool operator()(const FileInfo& a, const FileInfo& b) const {
      return std::tie(a.path, a.kind, a.size, a.modified_ns) > std::tie(b.path, b.kind, b.size, b.modified_ns);
    }
  };

  Status push_children(const std::string& dir) {
    TM_ASSIGN_OR_RETURN(std::vector<FileInfo> children, list_children(*state_, dir, false));
    for (FileInfo& child : children) {
      frontier_.push_back(std::move(child));
      std::push_heap(frontier_.begin(), frontier_.end(), Later{});
    }
    return ok_status();
  }

  std::vector<FileInfo> frontier_;
  std::optional<std::string> pending_dir_;
  std::optional<Error> pending_error_;
  bool done_ = false;
  std::shared_ptr<State> state_;
};

}  // namespace

Result<std::vector<FileInfo>> MemoryFileSystem::get_file_info_selector(std::string_view raw, bool recursive,
                                                                       bool allow_not_found) const {
  if (!recursive) return list_children(*state_, std::string(raw), allow_not_found);
  TM_ASSIGN_OR_RETURN(std::unique_ptr<FileInfoIterator> walk, list_file_info(raw, true, allow_not_found));
  std::vector<FileInfo> out;
  for (;;) {
    TM_ASSIGN_OR_RETURN(std::optional<FileInfo> entry, walk->next());
    if (!entry) return out;
    out.push_back(std::move(*entry));
  }
}

Result<std::unique_ptr<FileInfoIterator>> MemoryFileSystem::list_file_info(std::string_view raw, bool recursive,
                                                                           bool allow_not_found) const {
  if (!recursive) return FileSystem::list_file_info(raw, recursive, allow_not_found);
  const std::string base(raw);
  IOKind kind = IOKind::Unknown;
  {
    std::lock_guard guard(state_->lock);
    kind = kind_of(*state_, base);
  }
  switch (kind) {
    case IOKind::File: return not_a_directory(base);
    case IOKind::Directory: return std::unique_ptr<FileInfoIterator>(std::make_unique<MemoryWalk>(state_, base));
    default:
      // Nothing there: the one-level answer, which is empty or the refusal.
      return FileSystem::list_file_info(raw, false, allow_not_found);
  }
}

Status MemoryFileSystem::create_dir(std::string_view raw, bool recursive) {
  const std::string path(raw);
  std::lock_guard guard(state_->lock);
  if (path.empty()) return ok_status();
  if (state_->files.contains(path)) return not_a_directory(path);
  if (recursive) {
    for (std::size_t slash = path.find('/'); ; slash = path.find('/', slash + 1)) {
      const std::string prefix = path.substr(0, slash);
      if (!prefix.empty()) {
        if (state_->files.contains(prefix)) return not_a_directory(prefix);
        state_->directories.insert(prefix);
      }
      if (slash == std::string::npos) break;
    }
    return ok_status();
  }
  if (const std::size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    const std::string parent = path.substr(0, slash);
    if (kind_of(*state_, parent) != IOKind::Directory) return Error::absent("parent directory", parent);
  }
  state_->directories.insert(path);
  return ok_status();
}

Status MemoryFileSystem::delete_dir(std::string_view raw) {
  const std::string path(raw);
  if (path.empty()) return root_refusal("delete_dir at filesystem root");
  std::lock_guard guard(state_->lock);
  switch (kind_of(*state_, path)) {
    case IOKind::File: return not_a_directory(path);
    case IOKind::Directory: break;
    default: return Error::absent("directory", path);
  }
  if (has_below(*state_, path)) return not_empty(path);
  state_->directories.erase(path);
  return ok_status();
}

Status MemoryFileSystem::delete_dir_recursive(std::string_view raw) {
  const std::string path(raw);
  if (path.empty()) return root_refusal("recursive delete at filesystem root");
  std::lock_guard guard(state_->lock);
  switch (kind_of(*state_, path)) {
    case IOKind::File: return not_a_directory(path);
    case IOKind::Directory: break;
    default: return Error::absent("directory", path);
  }
  erase_below(state_->files, path);
  erase_below(state_->directories, path);
  state_->directories.erase(path);
  return ok_status();
}

Status MemoryFileSystem::delete_dir_contents(std::string_view raw, bool missing_dir_ok) {
  const std::string path(raw);
  if (path.empty()) return root_refusal("delete_dir_contents at filesystem root; use delete_root_dir_contents");
  std::lock_guard guard(state_->lock);
  switch (kind_of(*state_, path)) {
    case IOKind::File: return not_a_directory(path);
    case IOKind::Directory: break;
    default: return missing_dir_ok ? ok_status() : Error::absent("directory", path);
  }
  erase_below(state_->files, path);
  erase_below(state_->directories, path);
  // A directory that existed only through its contents stays once emptied.
  state_->directories.insert(path);
  return ok_status();
}

Status MemoryFileSystem::delete_root_dir_contents() {
  std::lock_guard guard(state_->lock);
  state_->files.clear();
  state_->directories.clear();
  return ok_status();
}

Status MemoryFileSystem::delete_file(std::string_view raw) {
  const std::string path(raw);
  std::lock_guard guard(state_->lock);
  if (state_->files.erase(path) > 0) return ok_status();
  return no_file(*state_, path);
}

Status MemoryFileSystem::copy_file(std::string_view raw_source, std::string_view raw_target) {
  const std::string source(raw_source);
  const std::string target(raw_target);
  std::lock_guard guard(state_->lock);
  auto found = state_->files.find(source);
  if (found == state_->files.end()) return no_file(*state_, source);
  if (kind_of(*state_, target) == IOKind::Directory) return is_a_directory(target);
  TM_TRY(check_parent(*state_, target));
  std::shared_ptr<std::string> data = found->second.data;
  state_->files[target] = FileEntry{now_ns(), std::move(data)};
  return ok_status();
}

Status MemoryFileSystem::move(std::string_view raw_source, std::string_view raw_target) {
  const std::string source(raw_source);
  const std::string target(raw_target);
  std::lock_guard guard(state_->lock);
  auto found = state_->files.find(source);
  if (found == state_->files.end()) return no_file(*state_, source);
  if (source == target) return ok_status();
  if (kind_of(*state_, target) == IOKind::Directory) return is_a_directory(target);
  TM_TRY(check_parent(*state_, target));
  FileEntry moved = std::move(found->second);
  state_->files.erase(found);
  state_->files[target] = std::move(moved);
  return ok_status();
}

Result<std::unique_ptr<InputFile>> MemoryFileSystem::open_input_file(std::string_view raw) {
  const std::string path(raw);
  std::lock_guard guard(state_->lock);
  TM_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> data, snapshot(*state_, path));
  return std::unique_ptr<InputFile>(new MemoryInputFile(std::move(data)));
}

Result<std::unique_ptr<InputStream>> MemoryFileSystem::open_input_stream(std::string_view raw) {
  const std::string path(raw);
  std::lock_guard guard(state_->lock);
  TM_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> data, snapshot(*state_, path));
  return std::unique_ptr<InputStream>(new MemoryInputFile(std::move(data)));
}

Result<std::unique_ptr<OutputStream>> MemoryFileSystem::open_output_stream(std::string_view raw) {
  const std::string path(raw);
  std::lock_guard guard(state_->lock);
  if (kind_of(*state_, path) == IOKind::Directory) return is_a_directory(path);
  TM_TRY(check_parent(*state_, path));
  state_->files[path] = FileEntry{now_ns(), std::make_shared<std::string>()};
  return std::unique_ptr<OutputStream>(new MemoryOutputStream(state_, path, 0));
}

Result<std::unique_ptr<OutputStream>> MemoryFileSystem::open_append_stream(std::string_view raw) {
  const std::string path(raw);
  std::lock_guard guard(state_->lock);
  std::uint64_t position = 0;
  if (auto found = state_->files.find(path); found != state_->files.end()) {
    position = found->second.data->size();
  } else {
    if (kind_of(*state_, path) == IOKind::Directory) return is_a_directory(path);
    TM_TRY(check_parent(*state_, path));
    state_->files[path] = FileEntry{now_ns(), std::make_shared<std::string>()};
  }
  return std::unique_ptr<OutputStream>(new MemoryOutputStream(state_, path, position));
}

}  // namespace tessmar::fs
