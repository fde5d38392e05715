#include "fs/memory_file_system.h"

#include "iobase/kind_support.h"
#include "iobase/readers.h"

namespace tessmar::fs {
namespace {

using iobase::message_error;

std::string normal(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool below(const std::string& path, const std::string& base) {
  if (base.empty()) return !path.empty();
  return path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/';
}

Error root_refusal(const char* operation) {
  return Error(err::Unsupported{StaticText::from_static(operation), "memory"});
}

Error not_found(const std::string& path) {
  return message_error(IoKind::NotFound, "nothing at " + path);
}

class MemoryInputFile final : public InputFile {
 public:
  explicit MemoryInputFile(std::shared_ptr<const std::string> bytes) : stream_(std::move(bytes)) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) override {
    return stream_.read_at(offset, buffer);
  }
  Result<std::uint64_t> size() override {
    TM_ASSIGN_OR_RETURN(const std::uint64_t end, stream_.seek(iobase::SeekFrom::End, 0));
    TM_TRY(stream_.seek(iobase::SeekFrom::Start, 0));
    return end;
  }

 private:
  iobase::MemoryInputStream stream_;
};

// Collects the bytes and stores them when closed.
class MemoryOutputStream final : public OutputStream {
 public:
  MemoryOutputStream(MemoryFileSystem& owner, std::string path, std::string start)
      : owner_(&owner), path_(std::move(path)), bytes_(std::move(start)) {}
  Result<std::size_t> write(std::string_view bytes) override {
    if (closed_) return message_error(IoKind::Other, "write to a closed output stream");
    bytes_.append(bytes);
    return bytes.size();
  }
  Result<std::uint64_t> tell() const override { return bytes_.size(); }
  Status close() override {
    if (!closed_) owner_->commit(path_, std::make_shared<const std::string>(std::move(bytes_)));
    closed_ = true;
    return ok_status();
  }

 private:
  MemoryFileSystem* owner_;
  std::string path_;
  std::string bytes_;
  bool closed_ = false;
};

}  // namespace

const MemoryFileSystem::Entry* MemoryFileSystem::find(const std::string& path) const {
  auto at = entries_.find(path);
  return at == entries_.end() ? nullptr : &at->second;
}

bool MemoryFileSystem::has_children(const std::string& path) const {
  auto at = path.empty() ? entries_.begin() : entries_.lower_bound(path + "/");
  return at != entries_.end() && below(at->first, path);
}

void MemoryFileSystem::erase_below(const std::string& path) {
  for (auto at = entries_.begin(); at != entries_.end();) {
    at = below(at->first, path) ? entries_.erase(at) : std::next(at);
  }
}

Result<std::string> MemoryFileSystem::normalize_path(std::string_view path) const { return normal(path); }

Result<FileInfo> MemoryFileSystem::get_file_info(std::string_view raw) const {
  const std::string path = normal(raw);
  std::lock_guard guard(lock_);
  FileInfo info;
  info.path = path;
  if (path.empty()) {
    info.kind = IOKind::Directory;
  } else if (const Entry* entry = find(path)) {
    info.kind = entry->directory ? IOKind::Directory : IOKind::File;
    if (!entry->directory) info.size = entry->bytes->size();
  }
  return info;
}

Result<std::vector<FileInfo>> MemoryFileSystem::get_file_info_selector(std::string_view raw, bool recursive,
                                                                       bool allow_not_found) const {
  const std::string base = normal(raw);
  std::lock_guard guard(lock_);
  if (!base.empty()) {
    const Entry* entry = find(base);
    if (entry == nullptr) {
      if (allow_not_found) return std::vector<FileInfo>{};
      return not_found(base);
    }
    if (!entry->directory) return message_error(IoKind::NotADirectory, "expected a directory at " + base + ", got a file");
  }
  std::vector<FileInfo> out;
  for (const auto& [path, entry] : entries_) {
    if (!below(path, base)) continue;
    const std::string_view rest = std::string_view(path).substr(base.empty() ? 0 : base.size() + 1);
    if (!recursive && rest.find('/') != std::string_view::npos) continue;
    FileInfo info;
    info.path = path;
    info.kind = entry.directory ? IOKind::Directory : IOKind::File;
    if (!entry.directory) info.size = entry.bytes->size();
    out.push_back(std::move(info));
  }
  return out;
}

Status MemoryFileSystem::create_dir(std::string_view raw, bool recursive) {
  const std::string path = normal(raw);
  std::lock_guard guard(lock_);
  if (path.empty()) return ok_status();
  std::vector<std::string> missing;
  for (std::string at = path; !at.empty(); at = parent_of(at)) {
    if (const Entry* entry = find(at)) {
      if (!entry->directory) {
        return message_error(IoKind::AlreadyExists, "expected a directory at " + at + ", got a file");
      }
      break;
    }
    missing.push_back(at);
    if (!recursive && missing.size() > 1) return not_found(parent_of(path));
  }
  for (const std::string& at : missing) entries_[at] = Entry{true, nullptr};
  return ok_status();
}

Status MemoryFileSystem::delete_dir(std::string_view raw) {
  const std::string path = normal(raw);
  if (path.empty()) return root_refusal("delete_dir at filesystem root");
  std::lock_guard guard(lock_);
  const Entry* entry = find(path);
  if (entry == nullptr) return not_found(path);
  if (!entry->directory) return message_error(IoKind::NotADirectory, "expected a directory at " + path + ", got a file");
  if (has_children(path)) return message_error(IoKind::DirectoryNotEmpty, "directory " + path + " is not empty");
  entries_.erase(path);
  return ok_status();
}

Status MemoryFileSystem::delete_dir_recursive(std::string_view raw) {
  const std::string path = normal(raw);
  if (path.empty()) return root_refusal("recursive delete at filesystem root");
  std::lock_guard guard(lock_);
  const Entry* entry = find(path);
  if (entry == nullptr) return not_found(path);
  if (!entry->directory) return message_error(IoKind::NotADirectory, "expected a directory at " + path + ", got a file");
  erase_below(path);
  entries_.erase(path);
  return ok_status();
}

Status MemoryFileSystem::delete_dir_contents(std::string_view raw, bool missing_dir_ok) {
  const std::string path = normal(raw);
  if (path.empty()) return root_refusal("delete_dir_contents at filesystem root; use delete_root_dir_contents");
  std::lock_guard guard(lock_);
  const Entry* entry = find(path);
  if (entry == nullptr) return missing_dir_ok ? ok_status() : not_found(path);
  if (!entry->directory) return message_error(IoKind::NotADirectory, "expected a directory at " + path + ", got a file");
  erase_below(path);
  return ok_status();
}

Status MemoryFileSystem::delete_root_dir_contents() {
  std::lock_guard guard(lock_);
  entries_.clear();
  return ok_status();
}

Status MemoryFileSystem::delete_file(std::string_view raw) {
  const std::string path = normal(raw);
  std::lock_guard guard(lock_);
  const Entry* entry = path.empty() ? nullptr : find(path);
  if (path.empty() || (entry != nullptr && entry->directory)) {
    return message_error(IoKind::IsADirectory, "expected a file at " + path + ", got a directory");
  }
  if (entry == nullptr) return not_found(path);
  entries_.erase(path);
  return ok_status();
}

Result<std::shared_ptr<const std::string>> MemoryFileSystem::file_bytes(std::string_view raw) const {
  const std::string path = normal(raw);
  std::lock_guard guard(lock_);
  const Entry* entry = path.empty() ? nullptr : find(path);
  if (path.empty() || (entry != nullptr && entry->directory)) {
    return message_error(IoKind::IsADirectory, "expected a file at " + path + ", got a directory");
  }
  if (entry == nullptr) return not_found(path);
  return entry->bytes;
}

// Under the lock: the path a new file may take (its parent must be a directory).
Result<std::string> MemoryFileSystem::writable_file(std::string_view raw) {
  const std::string path = normal(raw);
  if (path.empty()) return message_error(IoKind::IsADirectory, "expected a file at , got a directory");
  if (const Entry* entry = find(path); entry != nullptr && entry->directory) {
    return message_error(IoKind::IsADirectory, "expected a file at " + path + ", got a directory");
  }
  const std::string parent = parent_of(path);
  if (!parent.empty()) {
    const Entry* up = find(parent);
    if (up == nullptr) return not_found(parent);
    if (!up->directory) return message_error(IoKind::NotADirectory, "expected a directory at " + parent + ", got a file");
  }
  return path;
}

Status MemoryFileSystem::copy_file(std::string_view source, std::string_view target) {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> bytes, file_bytes(source));
  std::lock_guard guard(lock_);
  TM_ASSIGN_OR_RETURN(const std::string path, writable_file(target));
  entries_[path] = Entry{false, std::move(bytes)};
  return ok_status();
}

Status MemoryFileSystem::move(std::string_view raw_source, std::string_view raw_target) {
  const std::string source = normal(raw_source);
  std::lock_guard guard(lock_);
  const Entry* entry = source.empty() ? nullptr : find(source);
  if (entry == nullptr) return not_found(source);
  const Entry moved = *entry;
  TM_ASSIGN_OR_RETURN(const std::string target, writable_file(raw_target));
  if (target == source) return ok_status();
  std::vector<std::pair<std::string, Entry>> children;
  for (const auto& [path, child] : entries_) {
    if (below(path, source)) children.emplace_back(target + path.substr(source.size()), child);
  }
  erase_below(source);
  entries_.erase(source);
  entries_[target] = moved;
  for (auto& [path, child] : children) entries_[path] = std::move(child);
  return ok_status();
}

Result<std::unique_ptr<InputFile>> MemoryFileSystem::open_input_file(std::string_view path) {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> bytes, file_bytes(path));
  return std::unique_ptr<InputFile>(new MemoryInputFile(std::move(bytes)));
}

Result<std::unique_ptr<iobase::ByteReader>> MemoryFileSystem::open_input_stream(std::string_view path) {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<const std::string> bytes, file_bytes(path));
  return std::unique_ptr<iobase::ByteReader>(new iobase::MemoryInputStream(std::move(bytes)));
}

Result<std::unique_ptr<OutputStream>> MemoryFileSystem::open_output_stream(std::string_view raw) {
  std::lock_guard guard(lock_);
  TM_ASSIGN_OR_RETURN(std::string path, writable_file(raw));
  entries_[path] = Entry{false, std::make_shared<const std::string>()};
  return std::unique_ptr<OutputStream>(new MemoryOutputStream(*this, std::move(path), std::string()));
}

Result<std::unique_ptr<OutputStream>> MemoryFileSystem::open_append_stream(std::string_view raw) {
  std::lock_guard guard(lock_);
  TM_ASSIGN_OR_RETURN(std::string path, writable_file(raw));
  Entry& entry = entries_[path];
  if (!entry.bytes) entry.bytes = std::make_shared<const std::string>();
  std::string start = *entry.bytes;
  return std::unique_ptr<OutputStream>(new MemoryOutputStream(*this, std::move(path), std::move(start)));
}

void MemoryFileSystem::commit(const std::string& path, std::shared_ptr<const std::string> bytes) {
  std::lock_guard guard(lock_);
  entries_[path] = Entry{false, std::move(bytes)};
}

}  // namespace tessmar::fs
