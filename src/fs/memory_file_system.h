// The in-memory file system: the test double of the file-system handles and
// the staging place of copies. Paths are "/"-separated, read without their
// leading and trailing "/"; the empty path is the root, which always exists.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fs/file_system.h"

namespace tessmar::fs {

class MemoryFileSystem final : public FileSystem {
 public:
  std::string type_name() const override { return "memory"; }
  Result<bool> equals(const FileSystem& other) const override { return &other == this; }
  Result<std::string> normalize_path(std::string_view path) const override;
  Result<FileInfo> get_file_info(std::string_view path) const override;
  Result<std::vector<FileInfo>> get_file_info_selector(std::string_view base, bool recursive,
                                                       bool allow_not_found) const override;
  Status create_dir(std::string_view path, bool recursive) override;
  Status delete_dir(std::string_view path) override;
  Status delete_dir_recursive(std::string_view path) override;
  Status delete_dir_contents(std::string_view path, bool missing_dir_ok) override;
  Status delete_root_dir_contents() override;
  Status delete_file(std::string_view path) override;
  Status copy_file(std::string_view source, std::string_view target) override;
  Status move(std::string_view source, std::string_view target) override;
  Result<std::unique_ptr<InputFile>> open_input_file(std::string_view path) override;
  Result<std::unique_ptr<iobase::ByteReader>> open_input_stream(std::string_view path) override;
  Result<std::unique_ptr<OutputStream>> open_output_stream(std::string_view path) override;
  Result<std::unique_ptr<OutputStream>> open_append_stream(std::string_view path) override;

  /// Stores a file's bytes; a committing stream calls it on close.
  void commit(const std::string& path, std::shared_ptr<const std::string> bytes);

 private:
  struct Entry {
    bool directory = false;
    std::shared_ptr<const std::string> bytes;
  };
  // Under the lock: the entry of a normalised path, null when none (the
  // root is a directory no entry stands for).
  const Entry* find(const std::string& path) const;
  bool has_children(const std::string& path) const;
  void erase_below(const std::string& path);
  Result<std::string> writable_file(std::string_view path);
  Result<std::shared_ptr<const std::string>> file_bytes(std::string_view path) const;

  mutable std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

}  // namespace tessmar::fs
