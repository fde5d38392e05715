// The in-memory file system: the test double of the file-system handles and
// the staging place of copies. Paths are "/"-separated and taken exactly as
// given ("a/" and "a" are two paths; `normalize_path` trims for callers that
// want it); the empty path is the root, which always exists.
// Files are kept with their bytes and modification times, directories when
// created explicitly; a path with something below it is a directory too.
// Copies of a `MemoryFileSystem` share one state, as do its streams.
#pragma once

#include <memory>
#include <string>

#include "fs/file_system.h"

namespace tessmar::fs {

class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem();

  std::string type_name() const override { return "memory"; }
  /// True for a `MemoryFileSystem` sharing this one's state.
  Result<bool> equals(const FileSystem& other) const override;
  Result<std::string> normalize_path(std::string_view path) const override;
  Result<FileInfo> get_file_info(std::string_view path) const override;
  Result<std::vector<FileInfo>> get_file_info_selector(std::string_view base, bool recursive,
                                                       bool allow_not_found) const override;
  /// A recursive listing of an existing directory is a lazy walk, in
  /// ascending byte order of the full paths.
  Result<std::unique_ptr<FileInfoIterator>> list_file_info(std::string_view base, bool recursive,
                                                           bool allow_not_found) const override;
  Status create_dir(std::string_view path, bool recursive) override;
  Status delete_dir(std::string_view path) override;
  Status delete_dir_recursive(std::string_view path) override;
  Status delete_dir_contents(std::string_view path, bool missing_dir_ok) override;
  Status delete_root_dir_contents() override;
  Status delete_file(std::string_view path) override;
  /// The target shares the source's bytes until either is written.
  Status copy_file(std::string_view source, std::string_view target) override;
  /// Files only; the target keeps the source's modification time.
  Status move(std::string_view source, std::string_view target) override;
  /// Readers see the bytes of the moment they were opened, whatever happens later.
  Result<std::unique_ptr<InputFile>> open_input_file(std::string_view path) override;
  Result<std::unique_ptr<InputStream>> open_input_stream(std::string_view path) override;
  /// Writers write through to the state, one locked append per `write`.
  Result<std::unique_ptr<OutputStream>> open_output_stream(std::string_view path) override;
  Result<std::unique_ptr<OutputStream>> open_append_stream(std::string_view path) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tessmar::fs
