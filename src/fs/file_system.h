// The file-system interface a binding reaches storage through (a Python
// file system behind its adapter, or the in-memory one), what it reports of
// a path, and its streams.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "iobase/byte_stream.h"
#include "iobase/fused.h"
#include "iobase/readers.h"
#include "iokind/iokind.h"

namespace tessmar::fs {

/// What a file system reports of one path: nothing there is kind unknown.
struct FileInfo {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified_ns;
  std::string path;
  IOKind kind = IOKind::Unknown;
};

/// A stream that creates or extends one file; released after use.
class OutputStream {
 public:
  virtual ~OutputStream();
  /// Takes a prefix of the bytes and answers its length.
  virtual Result<std::size_t> write(std::string_view bytes) = 0;
  /// The position the next write lands at.
  virtual Result<std::uint64_t> tell() const = 0;
  /// Hands on what the stream still holds; a closed stream refuses.
  virtual Status flush() = 0;
  virtual Status close() = 0;
  virtual bool closed() const = 0;
};

/// Writes every byte, then closes the stream whatever happened: a write of
/// 0 bytes or one claiming more than it was given fails, and the first
/// failure wins over the close's.
Status write_all(OutputStream& stream, std::string_view bytes);

/// A file read in order from its start. Once closed, reads fail; `tell`
/// and `closed` still answer.
class InputStream : public iobase::ByteReader {
 public:
  ~InputStream() override;
  /// The position the next read starts at.
  virtual Result<std::uint64_t> tell() const = 0;
  /// Always succeeds, also when repeated.
  virtual Status close() = 0;
  virtual bool closed() const = 0;
};

/// A file read in order or at offsets, with a cursor that can move.
class InputFile : public InputStream {
 public:
  ~InputFile() override;
  /// Copies at most the buffer's length from the offset; 0 at the end. The
  /// cursor does not move.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) = 0;
  /// Moves the cursor: from the start by an unsigned offset, from the end or
  /// the current position by a signed delta. It may land past the end (where
  /// reads answer 0), never before the start.
  virtual Result<std::uint64_t> seek(iobase::SeekFrom origin, std::int64_t delta) = 0;
  virtual Result<std::uint64_t> size() = 0;
};

/// The entries below a directory, one per pull: an entry, an error (which
/// ends the listing) or the end.
class FileInfoIterator : public iobase::FallibleIterator<FileInfo> {
 public:
  ~FileInfoIterator() override;
  /// Pulls and drops up to `n` entries; answers how many of the `n` were
  /// missing when the listing ended early (0 when all were dropped). An
  /// error counts as a dropped entry and ends the pulls.
  std::uint64_t advance_by(std::uint64_t n);
  /// Drops `n` entries as `advance_by` does, then answers the next pull.
  Result<std::optional<FileInfo>> nth(std::uint64_t n);
};

/// The entries of one eager answer, handed out in order.
std::unique_ptr<FileInfoIterator> listing_of(std::vector<FileInfo> entries);

/// The operations of a file system, in their fixed order. Paths are raw:
/// handed over exactly as the caller spelled them; the empty path is the root.
class FileSystem {
 public:
  virtual ~FileSystem();
  /// The name messages and refusals give the file system ("memory", "local", ...).
  virtual std::string type_name() const = 0;
  /// Whether the other is the same file system.
  virtual Result<bool> equals(const FileSystem& other) const = 0;
  virtual Result<std::string> normalize_path(std::string_view path) const = 0;
  /// A missing path is reported as kind unknown, not as an error.
  virtual Result<FileInfo> get_file_info(std::string_view path) const = 0;
  /// What lies below a directory, sorted by path bytes.
  virtual Result<std::vector<FileInfo>> get_file_info_selector(std::string_view base, bool recursive,
                                                               bool allow_not_found) const = 0;
  /// The same entries one at a time, by path and kind: a size or a time
  /// may be left out where only a status query per entry would give it. By
  /// default the answer of `get_file_info_selector`; a file system that can
  /// walk lazily does.
  virtual Result<std::unique_ptr<FileInfoIterator>> list_file_info(std::string_view base, bool recursive,
                                                                   bool allow_not_found) const;
  virtual Status create_dir(std::string_view path, bool recursive) = 0;
  /// Deletes one empty directory.
  virtual Status delete_dir(std::string_view path) = 0;
  /// Deletes a directory and everything below it.
  virtual Status delete_dir_recursive(std::string_view path) = 0;
  /// Empties a directory (a file there fails with `NotADirectory`).
  virtual Status delete_dir_contents(std::string_view path, bool missing_dir_ok) = 0;
  virtual Status delete_root_dir_contents() = 0;
  /// Deletes one file (a directory there fails with `IsADirectory`).
  virtual Status delete_file(std::string_view path) = 0;
  virtual Status copy_file(std::string_view source, std::string_view target) = 0;
  virtual Status move(std::string_view source, std::string_view target) = 0;
  virtual Result<std::unique_ptr<InputFile>> open_input_file(std::string_view path) = 0;
  virtual Result<std::unique_ptr<InputStream>> open_input_stream(std::string_view path) = 0;
  virtual Result<std::unique_ptr<OutputStream>> open_output_stream(std::string_view path) = 0;
  virtual Result<std::unique_ptr<OutputStream>> open_append_stream(std::string_view path) = 0;
  /// The real path on the local disk a path reaches, when this file system
  /// is the local one (directly or below a sub-tree); none otherwise. Moves
  /// ask it so one file is never copied onto itself and then deleted.
  virtual std::optional<std::string> local_file_path(std::string_view) const { return std::nullopt; }
};

/// Whether an error says nothing is there: `Absent`, or `Io` of kind `NotFound`.
bool is_absence(const Error& error);
/// Whether an error is `Io` of the kind.
bool is_io_kind(const Error& error, IoKind kind);

}  // namespace tessmar::fs
