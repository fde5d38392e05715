/*
 * Implements handles for a location on an abstract file system: FsFolder for a directory, FsFile
 * for a file, and FsPath for a location whose kind is not settled. They share FsBinding, which
 * couples the file system with a path and, if given, the URI it was bound from, and which derives
 * parents and children. FsPath mostly forwards to a file view and turns to a folder view when the
 * file system reports a directory. Kinds and sizes are looked up again for each operation, so
 * nothing learned in one call is relied on in the next.
 */
#include "fs/fs_handles.h"

#include "field/field.h"
#include "fs/location.h"
#include "iobase/allocation.h"
#include "holder/io_base.h"
#include "iobase/kind_support.h"
#include "iobase/read_target.h"
#include "iobase/write_moments.h"
#include "iobase/transfer.h"
#include "media/overwrite.h"

namespace tessmar::fs {
namespace {

using iobase::message_error;

// The operation goes through from_static, so callers pass string literals and not text built at
// run time.
Error filesystem_refusal(const char* operation, const FsBinding& binding) {
  return Error(err::Unsupported{StaticText::from_static(operation), binding.filesystem->type_name()});
}

// Absence is success for deletions.
Status absent_ok(Status deleted) {
  if (!deleted.ok() && is_absence(deleted.error())) return ok_status();
  return deleted;
}

// Opens a stream; when nothing is there (the parent is missing) the parent
// directory is created once and the opening tried again.
template <class Open>
Result<std::unique_ptr<OutputStream>> open_with_parent(const FsBinding& binding, Open&& open) {
  // `open` runs at most twice. Failures other than absence come back at once, and a path with no
  // parent returns the first failure unchanged.
  Result<std::unique_ptr<OutputStream>> first = open();
  if (first.ok() || !is_absence(first.error())) return first;
  std::optional<std::string> parent = parent_path(binding.raw_path());
  if (!parent) return first;
  TM_TRY(binding.filesystem->create_dir(*parent, true));
  return open();
}

// The directory created on a retry is the parent of the bound path, not of `path`, so `path`
// should be the bound path or a sibling, such as the temporary file of replace_whole.
Result<std::unique_ptr<OutputStream>> open_output(const FsBinding& binding, const std::string& path) {
  return open_with_parent(binding, [&] { return binding.filesystem->open_output_stream(path); });
}

Result<std::unique_ptr<OutputStream>> open_append(const FsBinding& binding) {
  return open_with_parent(binding, [&] { return binding.filesystem->open_append_stream(binding.raw_path()); });
}

// Drops the reason for a failure: a location that cannot be expressed as a Url just has none.
std::optional<Url> url_of(const Uri& location) {
  Result<Url> url = Url::from_uri(location);
  if (!url.ok()) return std::nullopt;
  return std::move(*url);
}

// The location one level up as a handle of kind `Up`; none for a path with
// no "/" in it (a single relative name, the root) or one that cannot be built.
template <class Up>
std::optional<iobase::IOBase> parent_handle(const FsBinding& binding) {
  Result<std::optional<FsBinding>> parent = binding.parent();
  if (!parent.ok() || !*parent) return std::nullopt;
  return iobase::IOBase(std::make_unique<Up>(std::move(**parent)));
}

// The child is an FsPath because nothing is looked up here; whether it is a file or a directory is
// asked when it is used.
Result<iobase::IOBase> child_path(const FsBinding& binding, std::string_view name) {
  TM_ASSIGN_OR_RETURN(FsBinding child, binding.join_name(name));
  return iobase::IOBase(std::make_unique<FsPath>(std::move(child)));
}

// Reads a file on a file system front to back from a position, opening it
// at the first read; a file that is not there reads as empty.
class FileSource final : public iobase::ByteSource {
 public:
  // Holds its own binding, and with it a share of the file system, so the source can outlive the
  // handle that made it.
  FileSource(FsBinding binding, std::uint64_t position) : binding_(std::move(binding)), position_(position) {}
  Result<std::size_t> read(std::span<char> buffer) override {
    if (!file_ && !ended_) {
      Result<std::unique_ptr<InputFile>> opened = binding_.filesystem->open_input_file(binding_.raw_path());
      if (!opened.ok()) {
        if (!is_absence(opened.error())) return opened.error();
        // Remembered, so that a file appearing later does not start to yield bytes in the middle
        // of a stream that has already ended.
        ended_ = true;
      } else {
        file_ = std::move(*opened);
      }
    }
    if (ended_) return std::size_t{0};
    // A read may fill less than the buffer. The position moves by what arrived: from 10, a read of
    // 3 bytes continues at 13.
    TM_ASSIGN_OR_RETURN(const std::size_t n, file_->read_at(position_, buffer));
    position_ += n;
    return n;
  }

 private:
  FsBinding binding_;
  std::unique_ptr<InputFile> file_;
  std::uint64_t position_;
  bool ended_ = false;
};

Result<std::size_t> read_file_at(const FsBinding& binding, std::uint64_t offset, std::span<char> buffer) {
  // Answered before the file is opened, so an empty buffer succeeds whatever the state of the
  // file.
  if (buffer.empty()) return std::size_t{0};
  Result<std::unique_ptr<InputFile>> file = binding.filesystem->open_input_file(binding.raw_path());
  if (!file.ok()) {
    if (is_absence(file.error())) return std::size_t{0};
    return file.error();
  }
  std::size_t done = 0;
  // Short reads are repeated until the buffer is full or a read gives 0. For 10 bytes from offset
  // 4, a first read of 6 is followed by one at offset 10 for the other 4. The result is below the
  // buffer's size only when the file ended first.
  while (done < buffer.size()) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, (*file)->read_at(offset + done, buffer.subspan(done)));
    if (n == 0) break;
    done += n;
  }
  TM_TRY((*file)->close());
  return done;
}

}  // namespace

// ----- binding --------------------------------------------------------------

std::optional<std::string> parent_path(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now: "a/b/" gives "a", "/a" gives "/", and "C:/x" gives "C:/"
  // with its slash, since "C:" alone is not the drive's root. Both "/" and "name" have no slash
  // left and so no parent.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  if (slash == 2 && path[1] == ':') return std::string(path.substr(0, 3));
  return std::string(path.substr(0, slash));
}

namespace {

// The bound URI one level up: the path part of its head cut at its last
// "/", query and fragment kept; none when the authority is all there is.
std::optional<std::string> parent_uri(std::string_view uri) {
  auto [head, tail] = location::split_query_fragment(uri);
  const std::size_t marker = head.find("://");
  const std::size_t authority = marker == std::string_view::npos ? 0 : marker + 3;
  if (!head.empty() && head.back() == '/') head.remove_suffix(1);
  const std::size_t slash = head.rfind('/');
  if (slash == std::string_view::npos || slash < authority) return std::nullopt;
  std::string out(head.substr(0, slash == authority ? slash + 1 : slash));
  out.append(tail);
  return out;
}

}  // namespace

// The path alone decides whether there is a parent. If the path has one and the URI does not, the
// result is a binding without a URI.
Result<std::optional<FsBinding>> FsBinding::parent() const {
  std::optional<std::string> up = parent_path(*path);
  if (!up) return std::optional<FsBinding>();
  std::optional<std::string> uri;
  if (bound_uri) uri = parent_uri(**bound_uri);
  TM_ASSIGN_OR_RETURN(FsBinding made, make(filesystem, std::move(*up), std::move(uri)));
  return std::optional<FsBinding>(std::move(made));
}

// Only the empty path counts as the root; "/" is refused like any other path.
Status FsBinding::delete_root_dir_contents() const {
  if (!path->empty()) {
    return Error(err::Unsupported{"delete_root_dir_contents from a non-root bound location", filesystem->type_name()});
  }
  return filesystem->delete_root_dir_contents();
}

Result<FsBinding> FsBinding::make(std::shared_ptr<FileSystem> filesystem, std::string path,
                                  std::optional<std::string> uri) {
  // The location is made first because the next statement moves both the file system and the path
  // away.
  TM_ASSIGN_OR_RETURN(Url location, Url::bound(filesystem->type_name(), path));
  FsBinding binding{std::nullopt, std::nullopt, std::move(filesystem),
                    std::make_shared<const std::string>(std::move(path)), std::move(location).into_uri()};
  // The masked and the full URI are set together or not at all. The masked text is taken before
  // the original is moved.
  if (uri) {
    binding.masked_uri = std::make_shared<const std::string>(location::mask_credentials(*uri));
    binding.bound_uri = std::make_shared<const std::string>(std::move(*uri));
  }
  return binding;
}

namespace {

// One path level above a location text; a root (or the start of an
// authority) has nothing above it and is answered as it is.
std::string level_above(std::string at) {
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  // "a/b" gives "a", "/a" gives "/", and a single name gives the empty path.
  const std::size_t slash = at.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  if (at[slash - 1] == '/') return at.substr(0, slash + 1);
  return at.substr(0, slash);
}

}  // namespace

Result<FsBinding> FsBinding::join_name(std::string_view name) const {
  // Both names mean this very location, so the binding is returned with its URI unchanged.
  if (name.empty() || name == ".") return *this;
  // Leading ".." pieces step up one path level each, as location joins do.
  if (name == ".." || name.starts_with("../")) {
    // Path and URI climb in step. Joining "../../x" to "a/b/c" takes the path to "a/b" and then
    // "a", leaves "x", and ends at "a/x".
    std::string at = *path;
    std::optional<std::string> uri;
    if (bound_uri) uri = **bound_uri;
    while (name == ".." || name.starts_with("../")) {
      at = level_above(std::move(at));
      if (uri) uri = level_above(std::move(*uri));
      // A bare ".." is consumed whole and leaves an empty name; otherwise the slash after it goes
      // too.
      name.remove_prefix(name.size() == 2 ? 2 : 3);
    }
    TM_ASSIGN_OR_RETURN(FsBinding up, make(filesystem, std::move(at), std::move(uri)));
    // Recurses once at most, since the loop has used up every leading "..". One further inside the
    // name is not resolved and stays in the path text.
    return up.join_name(name);
  }
  const std::string& base = *path;
  const bool drive_root = base.size() == 3 && std::isalpha(static_cast<unsigned char>(base[0])) && base[1] == ':' &&
                          base[2] == '/';
  const auto joined = [&](const std::string& at) {
    // An empty base is the file system's root, and a separator there would turn a relative name
    // into an absolute one.
    if (at.empty()) return std::string(name);
    if (at == "/" || (&at == &base && drive_root)) return at + std::string(name);
    return at + "/" + std::string(name);
  };
  std::optional<std::string> uri;
  if (bound_uri) uri = location::join_uri_path(**bound_uri, name);
  return make(filesystem, joined(base), std::move(uri));
}

// Without a URI the path is shown, and it goes through the same masking because a path can be
// location text too.
std::string FsBinding::display() const {
  if (masked_uri) return **masked_uri;
  return location::mask_credentials(*path);
}

// Stricter than try_size: an unreported size, a missing file and a directory each give their own
// error instead of 0, so that a copy cannot take an unknown length for an empty file.
Result<std::uint64_t> FsBinding::source_file_size() const {
  TM_ASSIGN_OR_RETURN(const FileInfo info, filesystem->get_file_info(*path));
  if (info.kind == IOKind::File) {
    if (info.size) return *info.size;
    return message_error(IoKind::InvalidData, "filesystem did not report the source file size at " + display());
  }
  if (info.kind == IOKind::Unknown) return Error::absent("source file", display());
  return message_error(IoKind::IsADirectory, "expected a source file at " + display() + ", got a directory");
}

Result<std::uint64_t> FsBinding::copy_to(const FsBinding& target) const {
  return iobase::copy_between_handles(*this, target);
}

Result<std::uint64_t> move_between_bindings(const FsBinding& source, const FsBinding& target) {
  return iobase::move_between_handles(source, target);
}

// ----- folder --------------------------------------------------------------

std::optional<Url> FsFolder::url() const { return url_of(binding_.location); }

Result<std::size_t> FsFolder::pwrite(std::uint64_t, std::string_view data) {
  return iobase::folder_write_refusal(data.size(), binding_.location.text());
}

// Zero is the one length a folder accepts, and it creates the directory; clear() is the call that
// removes contents.
Status FsFolder::truncate(std::uint64_t size) {
  if (size != 0) return iobase::folder_truncate_refusal(size, binding_.location.text());
  return binding_.filesystem->create_dir(binding_.raw_path(), true);
}

const MediaType& FsFolder::media_type() const { return iobase::directory_media_type(); }

std::optional<iobase::IOBase> FsFolder::parent() const { return parent_handle<FsFolder>(binding_); }

Result<iobase::IOBase> FsFolder::joinpath(std::string_view path) const { return child_path(binding_, path); }

Status FsFolder::clear() {
  // An empty path is the whole file system, so emptying it has to be asked for by the separate
  // call the message names.
  if (binding_.raw_path().empty()) return filesystem_refusal("clear at filesystem root; use delete_root_dir_contents", binding_);
  return binding_.filesystem->delete_dir_contents(binding_.raw_path(), true);
}

// Without `recursive` the plain directory deletion is used, and its failures other than absence
// are returned. A directory already gone counts as removed.
Status FsFolder::remove(bool recursive) {
  if (binding_.raw_path().empty()) {
    return filesystem_refusal("remove at filesystem root; use delete_root_dir_contents", binding_);
  }
  return absent_ok(recursive ? binding_.filesystem->delete_dir_recursive(binding_.raw_path())
                             : binding_.filesystem->delete_dir(binding_.raw_path()));
}

Status FsFolder::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                        const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Folder>(*this, std::move(reader), options);
}

// ----- file ----------------------------------------------------------------

std::optional<Url> FsFile::url() const { return url_of(binding_.location); }

Result<std::size_t> FsFile::pread(std::uint64_t offset, std::span<char> buffer) const {
  return read_file_at(binding_, offset, buffer);
}

// A missing file gives an empty result, as do a zero length and an offset past the signed range,
// for which no file is opened.
Status FsFile::read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const {
  // No file a file system holds reaches past the signed 64-bit offsets.
  if (length == 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return out.assign_copy({});
  Result<std::unique_ptr<InputFile>> opened = binding_.filesystem->open_input_file(binding_.raw_path());
  if (!opened.ok()) {
    if (is_absence(opened.error())) return out.assign_copy({});
    return opened.error();
  }
  InputFile& file = **opened;
  // At most the up-front bound is held before bytes arrive: the length is
  // the caller's, not what the file holds. Past it, the size the file
  // reports is a first capacity only.
  std::uint64_t first = std::min(length, iobase::kUpFrontLimit);
  // The size is asked for only when the length exceeds the limit. If the file reports 100 bytes
  // and the offset is 40, at most 60 are set aside first; an offset of 120 gives 0 rather than
  // wrapping below zero. A failed size query is ignored, as the value only affects capacity.
  if (length > iobase::kUpFrontLimit) {
    Result<std::uint64_t> reported = file.size();
    if (reported.ok()) first = std::min(first, *reported > offset ? *reported - offset : 0);
  }
  Status read = iobase::read_growing(
      out, length, first,
      [&](std::uint64_t done, std::span<char> room) -> Result<std::size_t> {
        // Tested as a subtraction because offset + done could wrap around and read from the start
        // of the file.
        if (offset > UINT64_MAX - done) {
          return message_error(IoKind::InvalidInput, "range read position exceeds u64::MAX");
        }
        TM_ASSIGN_OR_RETURN(const std::size_t n, file.read_at(offset + done, room));
        // A count larger than the room offered is refused before read_growing can take it as bytes
        // received.
        if (n > room.size()) return message_error(IoKind::InvalidData, "filesystem read beyond the supplied range buffer");
        return n;
      });
  // The file is closed even after a failed read, and the read's error is reported ahead of the
  // closing one.
  Status closed = file.close();
  TM_TRY(read);
  return closed;
}

Status FsFile::read_bytes_into(iobase::ReadTarget& out) const {
  // The size is fixed before reading, so bytes appended in the meantime are not included.
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, try_size());
  return read_range_into(0, size, out);
}

Result<iobase::ByteStream> FsFile::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  // Refused here, before a source is made. The file itself is opened by the source's first read,
  // so a failure to open appears there.
  if (batch_size == 0) return iobase::zero_batch_size_error();
  return iobase::ByteStream::make(std::make_unique<FileSource>(binding_, position), batch_size);
}

// Only sequential writes are possible. For a file of 10 bytes, offset 10 appends and offset 4 is
// refused; for a missing file, offset 0 creates it and offset 5 is refused. An unreported size
// counts as 0.
Result<std::size_t> FsFile::pwrite(std::uint64_t offset, std::string_view data) {
  TM_ASSIGN_OR_RETURN(const FileInfo info, binding_.filesystem->get_file_info(binding_.raw_path()));
  const std::uint64_t known = info.size.value_or(0);
  // No bytes into a file that is there change nothing: nothing to refuse.
  if (data.empty() && info.kind == IOKind::File && offset <= known) return std::size_t{0};
  std::unique_ptr<OutputStream> stream;
  if (info.kind == IOKind::File && offset == known) {
    TM_ASSIGN_OR_RETURN(stream, open_append(binding_));
  } else if (offset == 0 && info.kind == IOKind::Unknown) {
    TM_ASSIGN_OR_RETURN(stream, open_output(binding_, binding_.raw_path()));
  } else {
    return filesystem_refusal("positional writes that are not a sequential append", binding_);
  }
  TM_TRY(write_all(*stream, data));
  return data.size();
}

// The offset is the size the file system reports before the stream opens:
// the append streams of Python file systems may answer 0 for `tell` whatever
// the file holds. The stream is opened even for no bytes, so a missing file
// is created.
Result<std::uint64_t> FsFile::append_bytes(std::string_view data) {
  TM_ASSIGN_OR_RETURN(const FileInfo info, binding_.filesystem->get_file_info(binding_.raw_path()));
  // Checked before a stream is opened, so that a directory gets the folder's own refusal and not
  // whatever error the file system would raise.
  if (iobase::is_container_kind(info.kind)) return iobase::folder_write_refusal(data.size(), binding_.display());
  TM_ASSIGN_OR_RETURN(std::unique_ptr<OutputStream> stream, open_append(binding_));
  TM_TRY(write_all(*stream, data));
  // Returns where the new bytes begin, not how many were written: 10 for a file that held 10
  // bytes, 0 for a new one.
  return info.size.value_or(0);
}

// Zero stands for a missing file and for an unreported size alike; only a failed lookup is an
// error.
Result<std::uint64_t> FsFile::try_size() const {
  TM_ASSIGN_OR_RETURN(const FileInfo info, binding_.filesystem->get_file_info(binding_.raw_path()));
  return info.size.value_or(0);
}

// Turns a failed lookup into 0 as well, so code that must tell failure from emptiness uses
// try_size.
std::uint64_t FsFile::size() const {
  Result<std::uint64_t> known = try_size();
  return known.ok() ? *known : 0;
}

Status FsFile::reserve(std::uint64_t capacity) {
  // Succeeds only when the file already covers the capacity; no space can be set aside in advance.
  if (capacity <= size()) return ok_status();
  return filesystem_refusal("reserve", binding_);
}

// A file system can replace a file but not cut it: only its own length and 0
// are reachable. A size the file system cannot tell never matches.
Status FsFile::truncate(std::uint64_t size) {
  // A failed lookup is not returned. Truncating to 0 then goes on to open the file, and that
  // attempt reports what is wrong.
  const Result<FileInfo> info = binding_.filesystem->get_file_info(binding_.raw_path());
  if (info.ok() && iobase::is_container_kind(info->kind)) {
    return message_error(IoKind::IsADirectory, "expected a file to truncate, got the directory " + binding_.display());
  }
  if (info.ok() && info->kind == IOKind::File && info->size == size) return ok_status();
  // With a file of 10 bytes, 10 has returned above, 0 goes on to rewrite it as empty, and 4 is
  // refused here. A missing file can only be truncated to 0, which creates it.
  if (size != 0) return filesystem_refusal("non-zero truncation", binding_);
  TM_ASSIGN_OR_RETURN(std::unique_ptr<OutputStream> stream, open_output(binding_, binding_.raw_path()));
  return write_all(*stream, {});
}

// Writes the data to a temporary file and moves it over the target, so a failed write leaves the
// old value in place. A directory is refused before anything is staged.
Status FsFile::replace_whole(std::string_view data) {
  FileSystem& filesystem = *binding_.filesystem;
  const std::string& target = binding_.raw_path();
  TM_ASSIGN_OR_RETURN(const FileInfo info, filesystem.get_file_info(target));
  if (iobase::is_container_kind(info.kind)) {
    return message_error(IoKind::IsADirectory, "expected a file to write " + std::to_string(data.size()) +
                                                   " bytes into, got the directory " + binding_.display());
  }
  // Trailing slashes go first, so that the temporary name is derived from "a/b" and not from
  // "a/b/".
  std::string trimmed = target;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  const std::string temporary = iobase::replacement_name(trimmed);
  Result<std::unique_ptr<OutputStream>> stream = open_output(binding_, temporary);
  // A failure to open is folded into the status rather than returned, so both kinds of failure
  // pass through the same cleanup.
  Status written = stream.ok() ? write_all(**stream, data) : Status(stream.error());
  // The stream is released before the move, since a file still open for writing cannot be renamed
  // on every platform.
  if (stream.ok()) stream->reset();
  if (written.ok()) {
    iobase::reach_write_moment(iobase::WriteMoment::NewBytesStaged);
    // The step that changes the target. Up to here the new bytes exist only under the temporary
    // name.
    written = filesystem.move(temporary, target);
  }
  if (!written.ok()) {
    // The stored value stays whole and nothing of the attempt is left behind.
    (void)filesystem.delete_file(temporary);
  }
  // The first failure is returned; the outcome of deleting the temporary file is dropped, so it
  // cannot hide the cause.
  return written;
}

// No value means either that the lookup failed or that the file system reports no time.
std::optional<std::int64_t> FsFile::modified_time() const {
  Result<FileInfo> info = binding_.filesystem->get_file_info(binding_.raw_path());
  if (!info.ok()) return std::nullopt;
  return info->modified_ns;
}

// Goes by the location's path alone, with no call to the file system, which is why the answer can
// be kept.
const MediaType& FsFile::inferred() const {
  return inferred_.get_or_init([&] { return iobase::media_type_of_path(binding_.location.path()); });
}

const MediaType& FsFile::media_type() const { return declared_ ? *declared_ : inferred(); }

std::optional<iobase::IOBase> FsFile::parent() const { return parent_handle<FsFolder>(binding_); }

Result<iobase::IOBase> FsFile::joinpath(std::string_view path) const {
  return iobase::join_refusal(path, binding_.location.text(), iobase::JoinQuote::Plain, iobase::JoinTarget::File);
}

// A failed lookup looks the same as a missing file.
IOKind FsFile::kind() const {
  Result<FileInfo> info = binding_.filesystem->get_file_info(binding_.raw_path());
  return info.ok() ? info->kind : IOKind::Unknown;
}

// A missing file is left missing, unlike with truncate(0), which creates it. The stream is opened
// without the parent retry because a file that is there already has its directory.
Status FsFile::clear() {
  TM_ASSIGN_OR_RETURN(const FileInfo info, binding_.filesystem->get_file_info(binding_.raw_path()));
  if (iobase::is_container_kind(info.kind)) return message_error(IoKind::IsADirectory, binding_.display());
  if (info.kind == IOKind::Unknown) return ok_status();
  TM_ASSIGN_OR_RETURN(std::unique_ptr<OutputStream> stream, binding_.filesystem->open_output_stream(binding_.raw_path()));
  return write_all(*stream, {});
}

// Rejects directories only. A missing file or a failed lookup passes, so the record call that
// follows is the one to deal with it. The record methods below call this before they delegate to
// RecordTree.
Status FsFile::require_file() const {
  Result<FileInfo> info = binding_.filesystem->get_file_info(binding_.raw_path());
  if (info.ok() && iobase::is_container_kind(info->kind)) {
    return message_error(IoKind::IsADirectory, "expected a source file at " + binding_.display() + ", got a directory");
  }
  return ok_status();
}

Result<std::uint64_t> FsFile::row_size() const {
  TM_TRY(require_file());
  return RecordTree::row_size();
}

Result<std::uint64_t> FsFile::column_size() const {
  TM_TRY(require_file());
  return RecordTree::column_size();
}

Result<Field> FsFile::read_arrow_field(const iobase::RecordOptions& options) const {
  TM_TRY(require_file());
  return RecordTree::read_arrow_field(options);
}

Result<std::shared_ptr<arrow::RecordBatchReader>> FsFile::read_arrow_reader(const iobase::RecordOptions& options) const {
  TM_TRY(require_file());
  return RecordTree::read_arrow_reader(options);
}

// The recursive flag has no meaning for a file and is ignored. A file already gone counts as
// removed.
Status FsFile::remove(bool) { return absent_ok(binding_.filesystem->delete_file(binding_.raw_path())); }

Status FsFile::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                      const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::CheckedLeaf>(*this, std::move(reader),
                                                                                           options);
}

// ----- path ----------------------------------------------------------------

std::optional<Url> FsPath::url() const { return url_of(binding_.location); }

Result<std::size_t> FsPath::pread(std::uint64_t offset, std::span<char> buffer) const {
  return read_file_at(binding_, offset, buffer);
}

// Reads treat the location as a file without asking its kind first, which spares a lookup on each
// call.
Status FsPath::read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const {
  return file_view().read_range_into(offset, length, out);
}

Status FsPath::read_bytes_into(iobase::ReadTarget& out) const { return file_view().read_bytes_into(out); }

Result<iobase::ByteStream> FsPath::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  return file_view().pstream_bytes(position, batch_size);
}

Result<std::size_t> FsPath::pwrite(std::uint64_t offset, std::string_view data) {
  return file_view().pwrite(offset, data);
}

Result<std::uint64_t> FsPath::append_bytes(std::string_view data) { return file_view().append_bytes(data); }
Result<std::uint64_t> FsPath::try_size() const { return file_view().try_size(); }
std::uint64_t FsPath::size() const { return file_view().size(); }
Status FsPath::reserve(std::uint64_t capacity) { return file_view().reserve(capacity); }

// Always the file's truncation: an archive written back through a path
// shrinks a file, and a directory there is refused, never emptied.
Status FsPath::truncate(std::uint64_t size) { return file_view().truncate(size); }

// The kind is looked up first because the two views replace content differently; a missing
// location goes to the file view, which creates it.
Status FsPath::replace_whole(std::string_view data) {
  TM_ASSIGN_OR_RETURN(const FileInfo info, binding_.filesystem->get_file_info(binding_.raw_path()));
  if (iobase::is_container_kind(info.kind)) return folder_view().replace_whole(data);
  return file_view().replace_whole(data);
}

std::optional<std::int64_t> FsPath::modified_time() const { return file_view().modified_time(); }

// A directory reports the directory type even when another type was declared. The lookup is
// repeated on each call, since what is at the location can change; if it fails, the declared or
// inferred type is used.
const MediaType& FsPath::media_type() const {
  Result<FileInfo> info = binding_.filesystem->get_file_info(binding_.raw_path());
  if (info.ok() && iobase::is_container_kind(info->kind)) return iobase::directory_media_type();
  if (declared_) return *declared_;
  return inferred_.get_or_init([&] { return iobase::media_type_of_path(binding_.location.path()); });
}

std::optional<iobase::IOBase> FsPath::parent() const {
  // An unresolved location above: what is there is asked when it is used.
  return parent_handle<FsPath>(binding_);
}

Result<iobase::IOBase> FsPath::joinpath(std::string_view path) const { return child_path(binding_, path); }

IOKind FsPath::kind() const { return file_view().kind(); }

// Tried as a directory first. Only the answer that it is not one leads to the file's clear(); any
// other failure is returned, so an error on a directory never ends in a file being emptied.
Status FsPath::clear() {
  Status emptied = binding_.filesystem->delete_dir_contents(binding_.raw_path(), true);
  if (emptied.ok() || !is_io_kind(emptied.error(), IoKind::NotADirectory)) return emptied;
  return file_view().clear();
}

// Tried as a file first, and absence already counts as success. Only the answer that it is a
// directory leads to the folder's removal, which honours `recursive` and refuses the root.
Status FsPath::remove(bool recursive) {
  Status removed = binding_.filesystem->delete_file(binding_.raw_path());
  if (removed.ok() || is_absence(removed.error())) return ok_status();
  if (!is_io_kind(removed.error(), IoKind::IsADirectory)) return removed;
  return folder_view().remove(recursive);
}

// The form differs by handle: Folder and CheckedLeaf belong to handles of a settled kind, and
// Resolving to this one, whose kind is still open.
Status FsPath::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                      const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Resolving>(*this, std::move(reader),
                                                                                        options);
}


}  // namespace tessmar::fs
