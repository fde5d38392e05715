/*
 * Builds whole and ranged reads, full writes, appends and whole replacements of a storage handle
 * out of the few operations each kind supplies, chiefly pread, pwrite, try_size, truncate and
 * flush. By default a whole read passes from read_bytes through read_bytes_into to
 * read_range_into, which asks for the size and then fills the caller's target. Since pread and
 * pwrite may move fewer bytes than asked, they are repeated until done or until a call moves
 * nothing. Whole reads, tail reads and appends call refresh_stored before the size lookup, so size
 * and bytes belong to the same value. HandleReader and PositionalWriter add a moving position.
 */
#include "iobase/io_handle.h"

#include <algorithm>
#include <cstring>

#include "fs/fs_handles.h"
#include "coding/coding.h"
#include "iobase/allocation.h"
#include "iobase/kind_support.h"
#include "iobase/read_target.h"
#include "iobase/transfer.h"
#include "holder/io_base.h"
#include "iomedia/write_mode.h"
#include "media/partition.h"
#include "media/partition_columns.h"
#include "uri/uri.h"
#include "xxhash/handle_digest.h"

namespace tessmar::iobase {
namespace {

Error io_failure(IoKind kind, std::string message) { return Error(err::Io{IoError::with_message(kind, std::move(message))}); }

Error invalid_mode(std::string path, std::string reason) {
  return Error(err::InvalidRecord{std::move(path), std::move(reason)});
}

// The exact-read loop shared by `pread_exact` and the whole reads: the
// count placed, short only at the end of the data.
Result<std::size_t> fill_count(const IOHandle& handle, std::uint64_t offset, std::span<char> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, handle.pread(offset + done, buffer.subspan(done)));
    // A count of 0 means the end of the data; without this stop the loop would ask for the same
    // offset forever.
    if (n == 0) break;
    // The clamp keeps a count larger than the room given from pushing done past the buffer, where
    // the next subspan would be out of range.
    done += std::min(n, buffer.size() - done);
  }
  return done;
}

Error shortfall(std::uint64_t wanted, std::uint64_t offset, std::uint64_t got) {
  return io_failure(IoKind::UnexpectedEof, "expected " + std::to_string(wanted) + " bytes at offset " +
                                               std::to_string(offset) + ", got " + std::to_string(got));
}

// `n` bytes from `offset`, exactly. Past the up-front bound the answer
// grows as the bytes arrive, so a size the handle reports wrongly costs no
// more than what it really holds.
}  // namespace

Result<std::string> read_exact(const IOHandle& handle, std::uint64_t offset, std::uint64_t n) {
  std::string out;
  // With n at 0 the first round reads nothing and returns the empty string.
  std::uint64_t step = std::min(n, kUpFrontLimit);
  for (;;) {
    const std::size_t before = out.size();
    if (std::optional<std::string> reason = try_resize(out, before + step)) {
      return io_failure(IoKind::Other, "cannot allocate " + std::to_string(n) + " bytes to read: " + *reason);
    }
    TM_ASSIGN_OR_RETURN(const std::size_t got,
                        fill_count(handle, offset + before, std::span<char>(out.data() + before, out.size() - before)));
    // Compared with this round's step, but reported against the whole request, with the bytes of
    // earlier rounds added.
    if (got < step) return shortfall(n, offset, before + got);
    if (out.size() == n) return out;
    // Each round at most doubles what has arrived. With a limit of 64 MiB, a request of 200 MiB
    // reads 64, then 64, then the last 72.
    step = std::min<std::uint64_t>(n - out.size(), out.size());
  }
}

Result<std::uint64_t> size_for_write(const IOHandle& handle) {
  Result<std::uint64_t> size = handle.try_size();
  if (size.ok()) return size;
  const err::Io* io = size.error().as<err::Io>();
  // A missing resource may be reported as an Io error of kind NotFound or as an Absent error; both
  // count as 0 bytes. A refused permission, for one, goes back to the caller.
  if (io != nullptr && io->error.kind == IoKind::NotFound) return std::uint64_t{0};
  if (size.error().kind() == ErrorKind::Absent) return std::uint64_t{0};
  return size;
}

Error unaddressable(std::uint64_t count) {
  return io_failure(IoKind::Other, "expected a value addressable by usize, got " + std::to_string(count) + " bytes");
}

Status check_write_mode(IOMode mode, const RecordOptions& options, std::string_view operation) {
  // Runs first, so when the options and the mode are both wrong, the options' error is the one
  // reported.
  TM_TRY(iomedia::check_write_mode(options, mode));
  if (mode == IOMode::Readonly || mode == IOMode::Random) {
    return invalid_mode("$.mode", "write mode readonly or random is not supported for " + std::string(operation));
  }
  return ok_status();
}

IOHandle::~IOHandle() = default;

Result<ByteStream> IOHandle::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  if (batch_size == 0) return zero_batch_size_error();
  // The source reads through this very handle, which must outlive the stream.
  return ByteStream::make(std::make_unique<PositionalSource>(*this, position), batch_size);
}

Status IOHandle::pread_exact(std::uint64_t offset, std::span<char> buffer) const {
  TM_ASSIGN_OR_RETURN(const std::size_t got, fill_count(*this, offset, buffer));
  // On a shortfall the bytes that did arrive are already in the buffer. An empty buffer succeeds
  // without a read.
  if (got < buffer.size()) return shortfall(buffer.size(), offset, got);
  return ok_status();
}

// The reads take the fallible size: a lookup that fails fails the read, it
// never reads as no bytes.
Result<std::string> IOHandle::read_bytes() const {
  refresh_stored();
  std::string out;
  StringTarget target(out);
  TM_TRY(read_bytes_into(target));
  return out;
}

// Does not itself call refresh_stored, unlike the whole reads.
Result<std::string> IOHandle::read_range_bytes(std::uint64_t offset, std::uint64_t length) const {
  std::string out;
  StringTarget target(out);
  TM_TRY(read_range_into(offset, length, target));
  return out;
}

Status IOHandle::read_bytes_into(ReadTarget& out) const {
  refresh_stored();
  // The largest length stands for "to the end"; read_range_into cuts it to the size.
  return read_range_into(0, UINT64_MAX, out);
}

Result<Tail> IOHandle::read_tail(std::uint64_t length) const {
  refresh_stored();
  Tail out;
  TM_ASSIGN_OR_RETURN(out.size, try_size());
  // Never more than the size, so the subtraction below cannot wrap. For 10 bytes stored, a length
  // of 4 reads from offset 6 and a length of 20 reads from 0.
  const std::uint64_t take = std::min(length, out.size);
  if (take > 0) {
    TM_ASSIGN_OR_RETURN(out.bytes, read_range_bytes(out.size - take, take));
  }
  return out;
}

Status IOHandle::read_range_into(std::uint64_t offset, std::uint64_t length, ReadTarget& out) const {
  TM_ASSIGN_OR_RETURN(const std::uint64_t total, try_size());
  // An offset at or past the end gives 0 instead of a wrapped difference. With 100 bytes stored,
  // offset 90 and length 20 give 10.
  const std::uint64_t n = std::min(total > offset ? total - offset : 0, length);
  // A size a caller's file system reports is not trusted with the memory.
  const std::uint64_t first = fs_binding() == nullptr ? n : std::min(n, kUpFrontLimit);
  TM_TRY(read_growing(out, n, first,
                      [&](std::uint64_t done, std::span<char> room) { return pread(offset + done, room); }));
  // The resource ended before the size it reported.
  if (out.size() < n) return shortfall(n, offset, out.size());
  return ok_status();
}

// For kinds that override read_bytes. The default read_bytes goes through read_bytes_into, so a
// kind that routes the latter here without its own read_bytes would recurse without end.
Status IOHandle::read_bytes_through_string(ReadTarget& out) const {
  TM_ASSIGN_OR_RETURN(std::string bytes, read_bytes());
  return out.assign(std::move(bytes));
}

// The same condition holds here: the kind must have its own read_range_bytes, whose default calls
// read_range_into.
Status IOHandle::read_range_through_string(std::uint64_t offset, std::uint64_t length, ReadTarget& out) const {
  TM_ASSIGN_OR_RETURN(std::string bytes, read_range_bytes(offset, length));
  return out.assign(std::move(bytes));
}

Status IOHandle::pwrite_all(std::uint64_t offset, std::string_view data) {
  std::size_t written = 0;
  while (written < data.size()) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, pwrite(offset + written, data.substr(written)));
    // A write that places nothing ends the loop and is reported as a stall; what was written
    // before it stays in place.
    if (n == 0) break;
    written += std::min(n, data.size() - written);
  }
  if (written == data.size()) return ok_status();
  return io_failure(IoKind::WriteZero, "expected to write " + std::to_string(data.size()) + " bytes at offset " +
                                           std::to_string(offset) + ", stalled after " + std::to_string(written));
}

Result<std::uint64_t> IOHandle::append_bytes(std::string_view data) {
  refresh_stored();
  // A failed size lookup ends the append here, before any byte is placed.
  TM_ASSIGN_OR_RETURN(const std::uint64_t offset, try_size());
  TM_TRY(pwrite_all(offset, data));
  return offset;
}

SharedBytes SharedBytes::adopt(std::string bytes) {
  if (bytes.empty()) return {};
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  // The view is taken from the string in its final place. A short string keeps its characters
  // inside the object, so a view made before the move would point at the old one.
  const std::string_view view(*owner);
  return {view, std::move(owner)};
}

Status IOHandle::replace_whole(std::string_view data) {
  // Cutting first matters when the new content is shorter: 4 bytes written over 10 would otherwise
  // keep the last 6 old ones. After this step the old content is gone, even if the write then
  // fails.
  TM_TRY(truncate(0));
  TM_TRY(pwrite_all(0, data));
  return flush();
}

Result<std::unique_ptr<StagedReplacement>> IOHandle::stage_replacement() {
  // A null pointer inside a successful result means nothing is staged, so callers must test the
  // pointer as well as the result.
  return std::unique_ptr<StagedReplacement>();
}

Result<std::unique_ptr<CommitHold>> IOHandle::hold_for_commit(bool /*keeps_stored*/) { return std::unique_ptr<CommitHold>(); }

std::optional<std::string> IOHandle::url_text() const {
  std::optional<Url> location = url();
  if (!location) return std::nullopt;
  return location->text();
}

std::vector<PartitionPair> IOHandle::partitions() const {
  // The stored names: a location escapes them, so each segment is decoded once.
  const fs::FsBinding* binding = fs_binding();
  return media::partition::handle_partition_pairs(url(), std::nullopt, binding ? binding->path.get() : nullptr);
}

Result<IOBase> IOHandle::joinpath(std::string_view path) const {
  return join_refusal(path, uri().text(), JoinQuote::Quoted, JoinTarget::Location);
}

bool IOHandle::is_atomic() const {
  const MediaType& media = media_type();
  return !media.is_tabular() && !media.is_directory();
}

bool IOHandle::is_tabular() const { return media_type().is_tabular(); }

Result<Digest> IOHandle::read_digest(DigestAlgorithm algorithm) const { return digest::read_digest(*this, algorithm); }

Result<Digest> IOHandle::read_range_digest(std::uint64_t offset, std::uint64_t length,
                                           DigestAlgorithm algorithm) const {
  return digest::read_range_digest(*this, offset, length, algorithm);
}

Result<std::uint64_t> IOHandle::move_into(IOHandle& target) {
  // Both bindings are checked before the move starts, so a refusal leaves both resources
  // untouched.
  if (fs_binding() == nullptr) return unsupported("move_into from an unbound handle");
  const fs::FsBinding* to = target.fs_binding();
  if (to == nullptr) return unsupported("move_into to an unbound handle");
  return move_between_handles(*fs_binding(), *to);
}

Result<std::size_t> HandleReader::read(std::span<char> dest) {
  TM_ASSIGN_OR_RETURN(const std::size_t n, handle_->pread(position_, dest));
  // Written as a subtraction so that the check cannot overflow itself. The position stays put on
  // this error.
  if (n > UINT64_MAX - position_) return message_error(IoKind::InvalidData, "byte stream position exceeds u64::MAX");
  position_ += n;
  return n;
}

Result<std::uint64_t> IOHandle::compress_into_default(IOHandle& target, ContentCoding coding) const {
  return compress_into(target, coding, coding::kDefaultLevel);
}

Status HandleReader::read_to_end(std::string& out) {
  TM_ASSIGN_OR_RETURN(std::string rest,
                      position_ == 0 ? handle_->read_bytes() : handle_->read_range_bytes(position_, UINT64_MAX));
  // Taken before the swap, which leaves rest empty; counting afterwards would not move the
  // position.
  const std::uint64_t count = rest.size();
  if (out.empty()) {
    // An empty destination takes over the string's storage, so nothing is copied.
    out.swap(rest);
  } else {
    TM_TRY(append_read(out, rest));
  }
  position_ += count;
  return ok_status();
}

Result<std::size_t> PositionalWriter::write(std::string_view bytes) {
  Result<std::size_t> n = handle_->pwrite(position_, bytes);
  // The kind passed here has no effect: into_io_error hands the original error back whole.
  if (!n.ok()) return into_io_error(IoKind::Other, std::move(n).error());
  // Moves by what landed, which may be less than was given; the caller goes on with the remainder.
  position_ += *n;
  return *n;
}

Result<std::size_t> PositionalWriter::write_vectored(std::span<const std::string_view> slices) {
  for (const std::string_view slice : slices) {
    // For the slices "", "ab" and "cd" this writes "ab" and answers at most 2, leaving "cd" to the
    // caller.
    if (!slice.empty()) return write(slice);
  }
  return write(std::string_view());
}

}  // namespace tessmar::iobase
