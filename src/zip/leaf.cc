/*
 * Gives one archive member the behaviour of a random-access file. A read looks the entry up and
 * stacks byte readers over the archive's storage: a window, a buffer, the decoder, a size guard,
 * and then a checksum for reads from the start or a skip for later offsets. A write works on the
 * whole decoded member in memory, and from then on reads of that handle answer from the same
 * buffer. Closing writes changed bytes back, but only if the archive still holds the member they
 * were decoded from, and then drops the buffer.
 */
#include "zip/leaf.h"

#include "media/overwrite.h"
#include "zip/mount.h"
#include "zip/path.h"
#include <algorithm>
#include <cstring>

#include "coding/coding.h"
#include "coding/coding_stream.h"
#include "holder/io_base.h"
#include "iomedia/container_records.h"
#include "iomedia/leaf_records.h"
#include "fs/location.h"
#include "iobase/allocation.h"
#include "iobase/byte_stream.h"
#include "iomedia/leaf_records.h"
#include "parquet/footer_statistics.h"
#include "zip/mount.h"

namespace tessmar::zip {
namespace {

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// Also the smallest step by which read_all grows, and the size of the stack chunk in
// read_range_bytes.
constexpr std::size_t kReadBuffer = 65536;
constexpr std::size_t kSkipChunk = 8192;

Error out_of_memory(std::string reason) { return err::Io{IoError::with_message(IoKind::OutOfMemory, std::move(reason))}; }

// A window of the archive's storage, read under the archive's lock one
// request at a time.
class ZipRangeReader final : public iobase::ByteReader {
 public:
  ZipRangeReader(std::shared_ptr<ZipArchive> archive, std::uint64_t position, std::uint64_t remaining)
      : archive_(std::move(archive)), position_(position), remaining_(remaining) {}
  Result<std::size_t> read(std::span<char> dest) override {
    if (remaining_ == 0 || dest.empty()) return std::size_t{0};
    // The minimum is taken in 64 bits before narrowing, so a window larger than size_t can hold is
    // not cut short.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), remaining_));
    TM_ASSIGN_OR_RETURN(std::size_t n, archive_->pread_storage(position_, dest.first(want)));
    // Advances by what arrived, not by what was asked, so a short answer is continued by the next
    // read.
    position_ += n;
    remaining_ -= n;
    return n;
  }

 private:
  // Shared ownership keeps the archive alive for a stream that outlives the handle it came from.
  std::shared_ptr<ZipArchive> archive_;
  std::uint64_t position_;
  std::uint64_t remaining_;
};

// The declared uncompressed size binds: decoded output passing it fails.
class DeclaredSizeReader final : public iobase::ByteReader {
 public:
  DeclaredSizeReader(std::unique_ptr<iobase::ByteReader> inner, const ZipEntry& entry, std::uint64_t position)
      : inner_(std::move(inner)),
        key_(entry.name),
        declared_(entry.uncompressed_size),
        header_(entry.local_header_offset),
        position_(position) {}
  Result<std::size_t> read(std::span<char> dest) override {
    TM_ASSIGN_OR_RETURN(std::size_t n, inner_->read(dest));
    // The first test keeps `declared_ - n` from wrapping. With 100 declared and 96 already out, a
    // read of 4 passes and a read of 5 fails, as 96 > 95. Too few bytes are not noticed here; on a
    // read from the start the checksum catches them.
    if (n > declared_ || position_ > declared_ - n) {
      return format_error(header_, "expected the member " + key_ + " to decode to " + std::to_string(declared_) +
                                       " bytes, got more");
    }
    position_ += n;
    return n;
  }

 private:
  std::unique_ptr<iobase::ByteReader> inner_;
  std::string key_;
  std::uint64_t declared_;
  std::uint64_t header_;
  // Decoded bytes so far, counted from the member's start. It begins at the checkpoint's offset,
  // so the limit also holds when decoding starts midway.
  std::uint64_t position_;
};

// Discards decoded bytes up to the requested offset before the first answer;
// an end met first is an empty read.
class SkipReader final : public iobase::ByteReader {
 public:
  SkipReader(std::unique_ptr<iobase::ByteReader> inner, std::uint64_t skip) : inner_(std::move(inner)), skip_(skip) {}
  Result<std::size_t> read(std::span<char> dest) override {
    char scratch[kSkipChunk];
    // Runs out on the first read only, as skip_ then stays 0. A skip of 20000 takes 8192, 8192 and
    // 3616 bytes; after an error the next call resumes with what is left.
    while (skip_ > 0) {
      TM_ASSIGN_OR_RETURN(std::size_t n,
                          inner_->read(std::span<char>(scratch, std::min<std::uint64_t>(kSkipChunk, skip_))));
      if (n == 0) {
        skip_ = 0;
        return std::size_t{0};
      }
      skip_ -= n;
    }
    return inner_->read(dest);
  }

 private:
  std::unique_ptr<iobase::ByteReader> inner_;
  std::uint64_t skip_;
};

// The member a key names, looked up under the archive's lock.
Result<std::optional<ZipEntry>> lookup(const std::shared_ptr<ZipArchive>& archive, std::string_view key) {
  // The entry comes back by value, so it outlives the lock but describes the directory as of this
  // call. It is called without the lock held, unlike data_offset_locked and
  // read_storage_range_locked, which are called here under it.
  return archive->find_member_locked(key);
}

// Every byte of a reader into memory: `reserve` up front (bounded), then
// grown as bytes arrive; a failed allocation is an error, never a throw.
Result<std::string> read_all(iobase::ByteReader& reader, std::uint64_t reserve) {
  std::string out;
  // The reserve comes from the archive's own size field, so it is only a hint: capped here, and
  // corrected by the loop when the member turns out longer or shorter.
  if (auto failed = iobase::try_resize(out, std::min(reserve, iobase::kUpFrontLimit))) return out_of_memory(*failed);
  // Bytes before `filled` are real; the rest of `out` is room not yet written.
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      // Full: a small read tells the end from more bytes before any growth.
      char probe[4096];
      TM_ASSIGN_OR_RETURN(std::size_t n, reader.read_retrying(probe));
      // Reading on to this empty read matters: it is the read on which ZipChecksumReader compares
      // the CRC. With an exact size hint it also ends the loop without growing the buffer.
      if (n == 0) break;
      // At least doubles, which keeps copying low for long members, and adds no less than 64 KiB,
      // so the probe's 4096 bytes fit even when `out` was empty.
      const std::uint64_t grown = std::max<std::uint64_t>(filled + kReadBuffer, std::uint64_t{out.size()} * 2);
      if (auto failed = iobase::try_resize(out, grown)) return out_of_memory(*failed);
      std::memcpy(out.data() + filled, probe, n);
      filled += n;
      continue;
    }
    TM_ASSIGN_OR_RETURN(std::size_t n, reader.read_retrying(std::span<char>(out.data() + filled, out.size() - filled)));
    if (n == 0) break;
    filled += n;
  }
  out.resize(filled);
  return out;
}

// A deflate member of at most 64 MiB either way, read whole: its stored
// bytes in one request, decoded in one step into a buffer of the declared
// size, then checked against the CRC-32. Nothing when any of it fails (the
// storage, a corrupt or short stream, more bytes than declared, the CRC):
// the streaming read then answers with its own error.
std::optional<std::string> inflate_declared(ZipArchive& archive, const ZipEntry& entry) {
  if (entry.uncompressed_size > iobase::kUpFrontLimit || entry.compressed_size > iobase::kUpFrontLimit) {
    return std::nullopt;
  }
  std::string stored;
  {
    // Held for the two storage steps only, so other users of the archive are not kept waiting
    // while the bytes are decoded.
    auto held = archive.lock();
    Result<std::uint64_t> data_start = archive.data_offset_locked(entry);
    if (!data_start.ok()) return std::nullopt;
    Result<std::string> read = archive.read_storage_range_locked(*data_start, entry.compressed_size);
    if (!read.ok()) return std::nullopt;
    stored = std::move(*read);
  }
  std::string out;
  // The buffer is exactly the declared size, which is how a stream with more bytes than declared
  // comes to fail.
  if (iobase::try_resize(out, entry.uncompressed_size)) return std::nullopt;
  const std::optional<std::size_t> decoded = coding::inflate_whole(stored, out);
  if (!decoded) return std::nullopt;
  out.resize(*decoded);
  // A stream that decodes to fewer bytes than declared is still accepted when the CRC agrees.
  if (crc32(out) != entry.crc) return std::nullopt;
  return out;
}

// Encrypted members are refused by every read, before anything else is checked.
Error encrypted_refusal(const ZipArchive& archive, const ZipEntry& entry) {
  return Error(err::Unsupported{StaticText::from_static("reading an encrypted zip member"),
                                ZipArchive::member_display(archive.location(), entry.name)});
}

}  // namespace

// The most decoded bytes that decode() accepts as a declared size: 100 times the compressed size
// but no less than 1 GiB, and for deflate also no more than that format can produce. A deflate
// member of 1000 bytes may declare 1000 * 1032 + 1024 = 1033024 bytes; with another method it may
// declare 1 GiB.
std::uint64_t whole_member_limit(const ZipEntry& entry) {
  const std::uint64_t c = entry.compressed_size;
  // Saturates where the product would overflow, since a wrapped value would refuse large members.
  std::uint64_t limit = c > UINT64_MAX / 100 ? UINT64_MAX : std::max(kGiB, c * 100);
  if (entry.method == 8) {
    // Deflate expands by at most about 1032 to 1; the added 1024 leaves slack for very short
    // streams.
    const std::uint64_t deflate = c > (UINT64_MAX - 1024) / 1032 ? UINT64_MAX : c * 1032 + 1024;
    limit = std::min(limit, deflate);
  }
  return limit;
}

Result<std::size_t> ZipChecksumReader::read(std::span<char> dest) {
  if (ended_) return std::size_t{0};
  TM_ASSIGN_OR_RETURN(std::size_t n, inner_->read(dest));
  if (n > 0) {
    // The CRC runs on from call to call, so the verdict depends on the whole member passing
    // through this reader from its first byte.
    crc_ = crc32(std::string_view(dest.data(), n), crc_);
    return n;
  }
  // An empty destination also yields 0 bytes, which says nothing about the end, so no verdict is
  // given on it.
  if (dest.empty()) return std::size_t{0};
  ended_ = true;
  if (crc_ != entry_.crc) {
    const Error mismatch = checksum_error(entry_.name, entry_.crc, crc_, entry_.local_header_offset);
    // Wrapped as an I/O error that keeps the checksum text; decode() returns the checksum error
    // itself for stored members.
    return Error(err::Io{IoError::with_message(IoKind::Other, mismatch.display())});
  }
  return std::size_t{0};
}

Result<std::unique_ptr<iobase::ByteReader>> ZipMember::inflate(const std::shared_ptr<ZipArchive>& archive,
                                                               const ZipEntry& entry, std::uint64_t offset) {
  // Comes first, so an encrypted member is reported as such even when its method is unsupported
  // too.
  if ((entry.flags & kFlagEncrypted) != 0) return encrypted_refusal(*archive, entry);
  TM_ASSIGN_OR_RETURN(ContentCoding coding, method_coding(entry.method));
  TM_ASSIGN_OR_RETURN(std::uint64_t data_start, archive->data_offset(entry));
  std::unique_ptr<iobase::ByteReader> reader;
  if (coding == ContentCoding::Identity) {
    // A stored member is never read past its declared size, whole or not.
    const std::uint64_t stored = std::min(entry.compressed_size, entry.uncompressed_size);
    // An offset past the end gives an empty window, not an error: with 100 stored bytes, offset
    // 130 skips 100 and leaves 0.
    const std::uint64_t skip = std::min(offset, stored);
    reader = std::make_unique<ZipRangeReader>(archive, data_start + skip, stored - skip);
    // The recorded CRC covers the whole member, so a read that starts later has nothing to compare
    // it with.
    if (offset == 0) reader = std::make_unique<ZipChecksumReader>(std::move(reader), entry);
    return reader;
  }
  TM_ASSIGN_OR_RETURN(auto start, archive->checkpoint_start(entry, data_start, offset));
  // The restart point in both measures: where to read in the compressed data and which decoded
  // byte comes out first. With a checkpoint at decoded byte 65536, a read at 70000 starts there
  // and skips 4464.
  const auto [compressed, decoded] = start;
  // Relies on the restart point lying within the compressed data; the unsigned difference would
  // wrap otherwise.
  const std::uint64_t window = entry.compressed_size - compressed;
  // A read buffer of 64 KiB, or less for a member that holds less.
  reader = std::make_unique<iobase::BufferedReader>(
      std::make_unique<ZipRangeReader>(archive, data_start + compressed, window),
      static_cast<std::size_t>(std::min<std::uint64_t>(window, kReadBuffer)));
  reader = std::make_unique<DeclaredSizeReader>(coding::decoder(coding, std::move(reader)), entry, decoded);
  if (offset == 0) return std::unique_ptr<iobase::ByteReader>(std::make_unique<ZipChecksumReader>(std::move(reader), entry));
  if (offset == decoded) return reader;
  return std::unique_ptr<iobase::ByteReader>(std::make_unique<SkipReader>(std::move(reader), offset - decoded));
}

Result<std::string> ZipMember::decode(const std::shared_ptr<ZipArchive>& archive, std::string_view key) {
  TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive, key));
  // A missing member reads as empty, which lets a write to a new key start from nothing.
  if (!found) return std::string();
  const ZipEntry& entry = *found;
  // Repeated here because the stored path and inflate_declared do not go through inflate(), which
  // makes the same test.
  if ((entry.flags & kFlagEncrypted) != 0) return encrypted_refusal(*archive, entry);
  TM_ASSIGN_OR_RETURN(ContentCoding coding, method_coding(entry.method));
  if (coding != ContentCoding::Identity) {
    const std::uint64_t limit = whole_member_limit(entry);
    // Checked before any decoding, so a declared size out of proportion to the compressed data
    // costs no work or memory.
    if (entry.uncompressed_size > limit) {
      return format_error(entry.local_header_offset, "expected at most " + std::to_string(limit) +
                                                         " decoded bytes for the member " + entry.name +
                                                         ", got a declared " + std::to_string(entry.uncompressed_size));
    }
    if (coding == ContentCoding::Deflate) {
      // Any failure falls through to the streaming chain, which reads the member again and
      // produces the precise error.
      if (std::optional<std::string> whole = inflate_declared(*archive, entry)) return std::move(*whole);
    }
    TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::ByteReader> reader, inflate(archive, entry, 0));
    return read_all(*reader, entry.uncompressed_size);
  }
  std::string bytes;
  {
    // One lock spans both steps, so the data start and the bytes read from it belong to the same
    // state of the archive.
    auto held = archive->lock();
    TM_ASSIGN_OR_RETURN(std::uint64_t data_start, archive->data_offset_locked(entry));
    TM_ASSIGN_OR_RETURN(bytes, archive->read_storage_range_locked(
                                   data_start, std::min(entry.compressed_size, entry.uncompressed_size)));
  }
  const std::uint32_t computed = crc32(bytes);
  if (computed != entry.crc) return checksum_error(entry.name, entry.crc, computed, entry.local_header_offset);
  return bytes;
}

Result<std::size_t> ZipMember::pread(const std::shared_ptr<ZipArchive>& archive, std::string_view key,
                                     std::uint64_t offset, std::span<char> buffer) {
  if (buffer.empty()) return std::size_t{0};
  TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive, key));
  if (!found) return std::size_t{0};
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::ByteReader> reader, inflate(archive, *found, offset));
  // Gathers short reads until the buffer is full, so a smaller count means the member ended. Each
  // call builds a new chain and, without checkpoints, decodes a compressed member from its
  // beginning.
  return reader->read_full(buffer);
}

Result<iobase::ByteStream> ZipMember::stream(const std::shared_ptr<ZipArchive>& archive, std::string_view key,
                                             std::uint64_t position, std::uint64_t batch_size) {
  // Tested before the lookup, so a zero batch size is refused for a missing member as well.
  if (batch_size == 0) return iobase::zero_batch_size_error();
  TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive, key));
  if (!found) return iobase::ByteStream::make(std::make_unique<iobase::EmptySource>(), batch_size);
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::ByteReader> reader, inflate(archive, *found, position));
  return iobase::ByteStream::make(std::make_unique<iobase::ReaderSource>(std::move(reader)), batch_size);
}

// --- the member handle --------------------------------------------------------

ZipLeaf::ZipLeaf(std::shared_ptr<ZipArchive> archive, std::string key)
    : archive_(std::move(archive)), key_(std::move(key)), location_(ZipArchive::member_uri(archive_->location(), key_)) {}

Result<std::string*> ZipLeaf::decoded_bytes() {
  // The pointer is good until forget() or truncate(0) replaces the buffer.
  if (decoded_) return &*decoded_;
  TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive_, key_));
  // Recorded before the decode: if another handle rewrites the member between the two, the older
  // offset stays here and check_member_current can notice the change.
  origin_ = found ? MemberOrigin::Present : MemberOrigin::Absent;
  origin_offset_ = found ? std::optional<std::uint64_t>(found->local_header_offset) : std::nullopt;
  TM_ASSIGN_OR_RETURN(std::string bytes, ZipMember::decode(archive_, key_));
  decoded_ = std::move(bytes);
  return &*decoded_;
}

Result<std::size_t> ZipLeaf::pread(std::uint64_t offset, std::span<char> buffer) const {
  if (decoded_) {
    // Also keeps the subtraction below from wrapping for offsets past the end.
    if (offset >= decoded_->size()) return std::size_t{0};
    const std::size_t n = std::min<std::uint64_t>(buffer.size(), decoded_->size() - offset);
    std::memcpy(buffer.data(), decoded_->data() + offset, n);
    return n;
  }
  return ZipMember::pread(archive_, key_, offset, buffer);
}

Result<iobase::ByteStream> ZipLeaf::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  // Once decoded, the buffer may hold changes the archive lacks, so streaming from the archive
  // would return old bytes.
  if (decoded_) return IOHandle::pstream_bytes(position, batch_size);
  return ZipMember::stream(archive_, key_, position, batch_size);
}

Result<std::string> ZipLeaf::read_bytes() const {
  if (decoded_) return *decoded_;
  return ZipMember::decode(archive_, key_);
}

Result<std::string> ZipLeaf::read_range_bytes(std::uint64_t offset, std::uint64_t length) const {
  if (decoded_) {
    if (offset >= decoded_->size()) return std::string();
    return decoded_->substr(static_cast<std::size_t>(offset),
                            static_cast<std::size_t>(std::min<std::uint64_t>(length, decoded_->size() - offset)));
  }
  TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive_, key_));
  if (!found || length == 0) return std::string();
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::ByteReader> reader, ZipMember::inflate(archive_, *found, offset));
  std::string out;
  // What the range can yield by the declared size, 0 when it starts past the end. It only sizes
  // the reservation; the loop goes by what is actually read.
  const std::uint64_t want = std::min(length, found->uncompressed_size > offset ? found->uncompressed_size - offset : 0);
  if (auto failed = iobase::try_reserve(out, std::min(want, iobase::kUpFrontLimit))) return out_of_memory(*failed);
  char chunk[kReadBuffer];
  while (out.size() < length) {
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, length - out.size()));
    TM_ASSIGN_OR_RETURN(std::size_t n, reader->read_retrying(std::span<char>(chunk, ask)));
    if (n == 0) break;
    // Room is made through try_reserve before the append, so running out of memory becomes an
    // error instead of an exception.
    if (out.capacity() - out.size() < n) {
      if (auto failed = iobase::try_reserve(out, std::max<std::uint64_t>(out.size() + n, out.capacity() * 2))) {
        return out_of_memory(*failed);
      }
    }
    out.append(chunk, n);
  }
  return out;
}

Result<std::size_t> ZipLeaf::pwrite(std::uint64_t offset, std::string_view data) {
  TM_ASSIGN_OR_RETURN(std::string * bytes, decoded_bytes());
  // Must come before the sum: an offset near the 64-bit limit would wrap `end` to a small value,
  // skip the resize and copy outside the buffer.
  if (data.size() > UINT64_MAX - offset) {
    return Error(err::Io{IoError::with_message(IoKind::InvalidInput, "the written member range exceeds addressable memory")});
  }
  const std::uint64_t end = offset + data.size();
  // This runs for empty data too, so an empty write past the end still lengthens the member to
  // `offset`.
  if (end > bytes->size()) {
    if (auto failed = iobase::try_resize(*bytes, end)) {
      return Error(err::Io{IoError::with_message(IoKind::InvalidInput, *failed)});
    }
  }
  if (!data.empty()) std::memcpy(bytes->data() + offset, data.data(), data.size());
  // Set only after the bytes are in place; a failed resize returns earlier and marks nothing.
  dirty_ = true;
  return data.size();
}

Result<std::uint64_t> ZipLeaf::append_bytes(std::string_view data) {
  TM_ASSIGN_OR_RETURN(std::string * bytes, decoded_bytes());
  // Taken from the decoded buffer, so an append lands after earlier writes that are not in the
  // archive yet.
  const std::uint64_t offset = bytes->size();
  TM_TRY(pwrite_all(offset, data));
  return offset;
}

Status ZipLeaf::reserve(std::uint64_t capacity) {
  TM_ASSIGN_OR_RETURN(std::string * bytes, decoded_bytes());
  // Capacity is not content, so dirty_ is left alone and close() has nothing to write for it.
  if (auto failed = iobase::try_reserve(*bytes, capacity)) {
    return Error(err::Io{IoError::with_message(IoKind::InvalidInput, *failed)});
  }
  return ok_status();
}

Status ZipLeaf::open() {
  // Decodes ahead of time, so a corrupt member fails here and later reads come from memory.
  TM_TRY(decoded_bytes());
  return ok_status();
}

Status ZipLeaf::close() {
  // Written back before the buffer is dropped: on a conflict or a failed write this returns early
  // and the changes stay in the handle.
  TM_TRY(check_member_current());
  forget();
  return ok_status();
}

std::vector<iobase::PartitionPair> ZipLeaf::partitions() const { return member_partitions(*archive_, key_); }

IOKind ZipLeaf::kind() const {
  Result<std::optional<ZipEntry>> found = lookup(archive_, key_);
  // A lookup that fails is reported like a missing member, since this signature has no room for an
  // error.
  return found.ok() && found.value() ? IOKind::File : IOKind::Unknown;
}

Status ZipLeaf::truncate(std::uint64_t size) {
  // Without an earlier decode origin_ stays Unknown, so the write-back compares nothing and
  // replaces whatever member is there by then.
  if (size == 0) {
    // Nothing of the old member is needed: no read.
    decoded_.emplace();
  } else {
    TM_ASSIGN_OR_RETURN(std::string * bytes, decoded_bytes());
    if (auto failed = iobase::try_resize(*bytes, size)) {
      return Error(err::Io{IoError::with_message(IoKind::InvalidInput, *failed)});
    }
  }
  dirty_ = true;
  return ok_status();
}

Result<ContentCoding> ZipLeaf::member_write_coding() const {
  TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive_, key_));
  if (found) {
    Result<ContentCoding> stored = method_coding(found->method);
    // A rewrite keeps the member's method. One that method_coding does not support falls through
    // and is chosen as for a new member.
    if (stored.ok()) return stored;
  }
  const MediaType& media = media_type();
  // Content that is already compressed, or is itself an archive, gains little from a second
  // compression and is stored as is.
  if (media.outermost_encoding() != ContentCoding::Identity ||
      content_coding_from_media_type(media.mime()) != ContentCoding::Identity || media.mime().is_archive()) {
    return ContentCoding::Identity;
  }
  return archive_->write_coding();
}

// Discards unsaved changes without writing them, so callers that want them kept write back first.
// The four fields reset together because the origin describes the decoded bytes and means nothing
// without them.
void ZipLeaf::forget() {
  decoded_.reset();
  dirty_ = false;
  origin_ = MemberOrigin::Unknown;
  origin_offset_.reset();
}

Result<std::unique_ptr<iobase::CommitHold>> ZipLeaf::hold_for_commit(bool /*keeps_stored*/) {
  TM_TRY(archive_->load_for_change());
  // An unchanged buffer may be older than the directory just loaded, so it is dropped and decoded
  // again on demand. Changed bytes exist nowhere else and are kept.
  if (!dirty_) forget();
  return std::unique_ptr<iobase::CommitHold>();
}

// Makes no origin check, as the new content does not build on the old. Unsaved changes in the
// handle are superseded and dropped once the member is written.
Status ZipLeaf::replace_whole(std::string_view data) {
  TM_ASSIGN_OR_RETURN(ContentCoding coding, member_write_coding());
  TM_TRY(archive_->write_member(key_, data, coding));
  forget();
  return archive_->flush();
}

// Despite its name this also performs the write-back: it compares, writes the member, flushes, and
// leaves the handle unchanged but still decoded.
Status ZipLeaf::check_member_current() {
  if (!dirty_) return ok_status();
  if (origin_ != MemberOrigin::Unknown) {
    TM_TRY(archive_->load_for_change());
    TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive_, key_));
    // The local header offset identifies the version. Bytes decoded from a member at 0 conflict if
    // the key now points to 4096, or to nothing; for a member that was absent, any entry at all is
    // a conflict.
    const bool current = origin_ == MemberOrigin::Absent
                             ? !found.has_value()
                             : found.has_value() && origin_offset_ == found->local_header_offset;
    if (!current) {
      return Error(err::Conflict{StaticText::from_static("the member this value was decoded from"),
                                 StaticText::from_static("a member another handle has since written"),
                                 fs::location::mask_credentials(location_.text())});
    }
  }
  TM_ASSIGN_OR_RETURN(ContentCoding coding, member_write_coding());
  TM_ASSIGN_OR_RETURN(ZipEntry written, archive_->write_member(key_, *decoded_, coding));
  origin_ = MemberOrigin::Present;
  // Takes over the new position, so the next write-back does not mistake this handle's own write
  // for someone else's.
  origin_offset_ = written.local_header_offset;
  dirty_ = false;
  return archive_->flush();
}

Status ZipLeaf::clear() {
  forget();
  TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive_, key_));
  if (!found) return ok_status();
  // Asked while the old entry is still in the directory, so the emptied member keeps its method.
  TM_ASSIGN_OR_RETURN(ContentCoding coding, member_write_coding());
  return archive_->clear_member(key_, coding);
}

std::uint64_t ZipLeaf::size() const {
  Result<std::uint64_t> sized = try_size();
  // An error reads as 0 here; a caller that must tell it from an empty member uses try_size().
  return sized.ok() ? sized.value() : 0;
}

Result<std::uint64_t> member_size(const std::shared_ptr<ZipArchive>& archive, std::string_view key) {
  TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> found, lookup(archive, key));
  // The size the directory declares, with no decoding done to confirm it.
  return found ? found->uncompressed_size : std::uint64_t{0};
}

MediaType member_media_type(std::string_view key) {
  const std::size_t slash = key.rfind('/');
  // Only the last path component counts, so a dot in a folder name cannot affect the type:
  // "a.gz/b.csv" is judged as "b.csv".
  return MediaType::from_path(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

Result<std::uint64_t> ZipLeaf::try_size() const {
  if (decoded_) return std::uint64_t{decoded_->size()};
  return member_size(archive_, key_);
}

const MediaType& ZipLeaf::media_type() const {
  // A declared type wins; otherwise the key is examined once and the result kept.
  if (declared_) return *declared_;
  return inferred_.get_or_init([&] { return member_media_type(key_); });
}

std::optional<iobase::IOBase> ZipLeaf::parent() const { return ZipFolder(archive_, key_).parent(); }

Status ZipLeaf::remove(bool) {
  // Dropped first, so a later close() cannot write the removed member back.
  forget();
  TM_ASSIGN_OR_RETURN(bool removed, archive_->unlink_member(key_));
  return removed ? archive_->flush() : ok_status();
}

Status ZipLeaf::overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                       const iobase::RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Leaf>(*this, std::move(reader), options);
}

Result<std::shared_ptr<arrow::RecordBatchReader>> read_member_records(const iobase::IOHandle& member,
                                                                      const std::shared_ptr<ZipArchive>& archive,
                                                                      std::string_view key, bool holds_decoded,
                                                                      const iobase::RecordOptions& options) {
  // The handle's own bytes must be read here, as they may be newer than the archive's, and reading
  // them at any position needs no decoding.
  if (holds_decoded) return iomedia::read_leaf_records(member, options);
  TM_ASSIGN_OR_RETURN(const std::optional<ZipEntry> entry, archive->find_member_locked(key));
  const bool random_access = options.encoding == iobase::RecordEncoding::Parquet;
  // Whole decoding pays off only for Parquet in a compressed member without checkpoints. Other
  // encodings are not treated as random access, and stored or checkpointed members can be entered
  // midway.
  if (!entry || entry->method == 0 || entry->checkpoints || !random_access) {
    return iomedia::read_leaf_records(member, options);
  }
  // Without checkpoints every positional read would decode from the start.
  TM_ASSIGN_OR_RETURN(std::string decoded, ZipMember::decode(archive, key));
  auto whole = std::make_shared<iobase::IOBase>(holder::Buffer(decoded, member.media_type()));
  // Emptied before the rows are read, so this string does not keep a second copy of a large member
  // in memory.
  decoded = std::string();
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatchReader> rows, iomedia::read_leaf_records(*whole, options));
  // The rows may still read from the buffer after this returns, so the reader takes a share in it.
  return iomedia::reader_owning(std::move(rows), std::move(whole));
}

Result<std::shared_ptr<arrow::RecordBatchReader>> ZipLeaf::read_arrow_reader(const iobase::RecordOptions& options) const {
  return read_member_records(*this, archive_, key_, decoded_.has_value(), options);
}

}  // namespace tessmar::zip
