// The file system over a Python `pyarrow.fs.FileSystem`: every operation
// attaches to the interpreter for its own call, so a caller may hold the
// file-system handles with the interpreter released.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "fs/file_system.h"

namespace tessmar::py::iobase {

class PyFileSystem final : public fs::FileSystem {
 public:
  /// Wraps the object under the name its `type_name` attribute gives (a
  /// `str`); null with the Python error of that read set. Attached.
  static std::shared_ptr<PyFileSystem> from_python(PyObject* object);
  ~PyFileSystem() override;
  PyFileSystem(const PyFileSystem&) = delete;
  PyFileSystem& operator=(const PyFileSystem&) = delete;

  /// The Python object (borrowed).
  PyObject* object() const { return object_; }

  std::string type_name() const override { return type_name_; }
  Result<bool> equals(const fs::FileSystem& other) const override;
  Result<std::string> normalize_path(std::string_view path) const override;
  Result<fs::FileInfo> get_file_info(std::string_view path) const override;
  Result<std::vector<fs::FileInfo>> get_file_info_selector(std::string_view base, bool recursive,
                                                           bool allow_not_found) const override;
  /// Over a `pyarrow.fs.LocalFileSystem`, paths and kinds from the
  /// directory entries' own types where they settle every entry (no size or
  /// time); otherwise the selector's answer.
  Result<std::unique_ptr<fs::FileInfoIterator>> list_file_info(std::string_view base, bool recursive,
                                                               bool allow_not_found) const override;
  Status create_dir(std::string_view path, bool recursive) override;
  /// Refused: pyarrow offers no deletion of one empty directory.
  Status delete_dir(std::string_view path) override;
  Status delete_dir_recursive(std::string_view path) override;
  Status delete_dir_contents(std::string_view path, bool missing_dir_ok) override;
  Status delete_root_dir_contents() override;
  Status delete_file(std::string_view path) override;
  Status copy_file(std::string_view source, std::string_view target) override;
  Status move(std::string_view source, std::string_view target) override;
  Result<std::unique_ptr<fs::InputFile>> open_input_file(std::string_view path) override;
  Result<std::unique_ptr<fs::InputStream>> open_input_stream(std::string_view path) override;
  Result<std::unique_ptr<fs::OutputStream>> open_output_stream(std::string_view path) override;
  Result<std::unique_ptr<fs::OutputStream>> open_append_stream(std::string_view path) override;
  /// The real path of a `pyarrow.fs.LocalFileSystem` path, through any
  /// `SubTreeFileSystem` layers; none for any other file system.
  std::optional<std::string> local_file_path(std::string_view path) const override;

 private:
  PyFileSystem(PyObject* object, std::string type_name, bool native_files, bool arrow_local)
      : object_(object), type_name_(std::move(type_name)), native_files_(native_files), arrow_local_(arrow_local) {}
  Status wrong_role(Status failed, std::string_view path, IOKind found, IoKind kind, const char* message) const;
  PyObject* object_;
  std::string type_name_;
  // Whether the files it opens are pyarrow's own, each with a position of its own.
  bool native_files_;
  // Whether it is exactly a `pyarrow.fs.LocalFileSystem`, whose selector
  // listing is Arrow's own local listing: that listing runs here directly.
  bool arrow_local_;
};

/// Whether the object is a `pyarrow.fs.FileSystem` (no import while the module
/// defining the class is not loaded); -1 with the import's error set.
int is_pyarrow_filesystem(PyObject* object);

}  // namespace tessmar::py::iobase
