// The copies and coding copies every handle kind answers with one algorithm:
// copies staged through a private in-memory file system, compressing copies
// through a coding's encoder, decompressing copies through its decoder.
#include <algorithm>
#include <vector>

#include "coding/coding_stream.h"
#include "fs/fs_handles.h"
#include "fs/memory_file_system.h"
#include "iobase/finish_writer.h"
#include "iobase/io_handle.h"
#include "iobase/kind_support.h"
#include "iobase/staging.h"
#include "iobase/transfer.h"
#include "mime_type/mime_type.h"

namespace tessmar::iobase {
namespace {

constexpr std::uint64_t kBatch = 65536;
// The blocks a compressing copy reads from a source that does not hold its
// bytes in memory: large, so the encoder runs long stretches per call.
constexpr std::uint64_t kCodingBlock = 1 << 20;
constexpr const char* kStagePath = "copy-stage";

Error copied_overflow() { return message_error(IoKind::Other, "copied byte stream exceeds u64::MAX"); }

// Reads a file-system input stream as a byte source.
class InputStreamSource final : public ByteSource {
 public:
  explicit InputStreamSource(std::unique_ptr<ByteReader> input) : input_(std::move(input)) {}
  Result<std::size_t> read(std::span<char> buffer) override { return input_->read(buffer); }

 private:
  std::unique_ptr<ByteReader> input_;
};

// The encoding a compressing copy records: none for identity, and one type
// for zlib and raw deflate alike, since no media type names raw deflate.
std::vector<MimeType> recorded_encoding(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Gzip: return {MimeType(KnownMime::Gzip)};
    case ContentCoding::Zlib:
    case ContentCoding::Deflate: return {MimeType(KnownMime::Zlib)};
    case ContentCoding::Zstd: return {MimeType(KnownMime::Zstd)};
    default: return {};
  }
}

// Writes every staged byte into a target without binding, then declares and
// flushes it.
Status commit_staged_copy(IOHandle& target, fs::FileSystem& stage, const std::string& path, MediaType media) {
  TM_TRY(target.truncate(0));
  TM_ASSIGN_OR_RETURN(std::unique_ptr<ByteReader> reader, stage.open_input_stream(path));
  std::vector<char> buffer(kBatch);
  std::uint64_t offset = 0;
  for (;;) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, reader->read(std::span<char>(buffer.data(), buffer.size())));
    if (n == 0) break;
    TM_TRY(target.pwrite_all(offset, std::string_view(buffer.data(), n)));
    if (offset > UINT64_MAX - n) return copied_overflow();
    offset += n;
  }
  reader.reset();
  target.set_media_type(std::move(media));
  return target.flush();
}

// The bytes of `source` through a coding's encoder, finished.
Status encode_source(const IOHandle& source, coding::CodingWriter writer) {
  // On any failure below the writer is abandoned: the target then holds a
  // stream every decoder refuses, never a complete one of a prefix.
  struct Abandon {
    coding::CodingWriter* writer;
    ~Abandon() {
      if (writer != nullptr) writer->abandon();
    }
  } on_failure{&writer};
  // Bytes held in memory go to the encoder in place, in one write: no copy
  // and no block boundaries for the compressor to stop at. The owner keeps
  // them unchanged while the target (which may be this handle) is written.
  if (std::optional<SharedBytes> held = source.shared_memory_bytes()) {
    TM_TRY(writer.write_all(held->bytes));
  } else {
    TM_ASSIGN_OR_RETURN(ByteStream stream, source.pstream_bytes(0, kCodingBlock));
    std::vector<char> buffer(kCodingBlock);
    for (;;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(stream.batch_size(), kCodingBlock));
      TM_ASSIGN_OR_RETURN(const std::size_t n, stream.fill(std::span<char>(buffer.data(), want)));
      if (n == 0) break;
      TM_TRY(writer.write_all(std::string_view(buffer.data(), n)));
    }
  }
  on_failure.writer = nullptr;
  return finish_writer(std::move(writer));
}

// A file of a bound file system takes a coding copy whole or not at all:
// the bytes are made in memory first and then move in by the file system's
// own staged copy (a temporary beside the target, moved over it), so a
// failing source leaves the target as it was, and a target that is the
// source itself is read to its end before it is replaced.
Status deliver_to_bound(std::string bytes, const fs::FsBinding& target) {
  auto stage = std::make_shared<fs::MemoryFileSystem>();
  TM_ASSIGN_OR_RETURN(fs::FsBinding staged, copy_stage_location(stage, std::nullopt));
  TM_ASSIGN_OR_RETURN(std::unique_ptr<fs::OutputStream> writer, stage->open_output_stream(kStagePath));
  std::string_view rest(bytes);
  while (!rest.empty()) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, writer->write(rest));
    if (n == 0 || n > rest.size()) return message_error(IoKind::WriteZero, "copy staging stream stopped");
    rest.remove_prefix(n);
  }
  TM_TRY(writer->close());
  bytes.clear();
  TM_TRY(copy_between_handles(staged, target));
  return ok_status();
}

}  // namespace

Result<fs::FsBinding> copy_stage_location(std::shared_ptr<fs::FileSystem> filesystem, std::optional<std::string> uri) {
  return fs::FsBinding::make(std::move(filesystem), kStagePath, std::move(uri));
}

Result<std::uint64_t> stage_stream(ByteStream& stream, fs::OutputStream& writer) {
  std::uint64_t total = 0;
  for (;;) {
    TM_ASSIGN_OR_RETURN(std::optional<std::string> batch, stream.next_batch());
    if (!batch) return total;
    std::string_view rest(*batch);
    while (!rest.empty()) {
      TM_ASSIGN_OR_RETURN(const std::size_t n, writer.write(rest));
      if (n == 0) return message_error(IoKind::WriteZero, "copy staging stream stopped");
      if (n > rest.size()) return message_error(IoKind::InvalidData, "copy staging stream over-reported a write");
      rest.remove_prefix(n);
    }
    if (total > UINT64_MAX - batch->size()) return copied_overflow();
    total += batch->size();
  }
}

Result<std::uint64_t> IOHandle::copy_into(IOHandle& target) const {
  const fs::FsBinding* from = copy_binding();
  if (from != nullptr) {
    if (const fs::FsBinding* to = target.copy_binding()) return copy_between_handles(*from, *to);
  }
  auto stage = std::make_shared<fs::MemoryFileSystem>();
  TM_ASSIGN_OR_RETURN(fs::FsBinding staged, copy_stage_location(stage, std::nullopt));
  TM_ASSIGN_OR_RETURN(std::unique_ptr<fs::OutputStream> writer, stage->open_output_stream(kStagePath));
  Result<ByteStream> stream = [&]() -> Result<ByteStream> {
    if (from == nullptr) return pstream_bytes(0, kBatch);
    TM_ASSIGN_OR_RETURN(std::unique_ptr<ByteReader> input, from->filesystem->open_input_stream(from->raw_path()));
    return ByteStream::make(std::make_unique<InputStreamSource>(std::move(input)), kBatch);
  }();
  if (!stream.ok()) return stream.error();
  Result<std::uint64_t> count = stage_stream(*stream, *writer);
  Status closed = writer->close();
  if (!count.ok()) return count.error();
  TM_TRY(closed);
  MediaType media = media_type();

  if (const fs::FsBinding* to = target.copy_binding()) {
    Result<std::uint64_t> delivered = copy_between_handles(staged, *to);
    if (!delivered.ok()) return delivered.error();
    target.set_media_type(std::move(media));
    return *count;
  }
  // A target that stored nothing is not given an empty resource by a failed
  // commit: what the commit left is removed instead of put back.
  const bool stored_before = target.kind() != IOKind::Unknown;
  TM_ASSIGN_OR_RETURN(std::string backup, target.read_bytes());
  MediaType backup_media = target.media_type();
  Status committed = commit_staged_copy(target, *stage, kStagePath, std::move(media));
  if (!committed.ok()) {
    // Put the target back as it was; the commit's failure is the one told.
    if (stored_before) {
      (void)target.write_bytes(backup);
      target.set_media_type(std::move(backup_media));
      (void)target.flush();
    } else {
      target.set_media_type(std::move(backup_media));
      (void)target.remove(false);
    }
    return committed.error();
  }
  return *count;
}

Result<std::uint64_t> IOHandle::compress_into(IOHandle& target, ContentCoding coding, std::int32_t level) const {
  const auto scale = static_cast<std::uint8_t>(std::clamp(level, 0, 9));
  MediaType media = media_type();
  TM_TRY(media.set_encodings(recorded_encoding(coding)));
  if (const fs::FsBinding* bound = target.copy_binding()) {
    std::string encoded;
    TM_TRY(encode_source(*this, coding::encoder(coding, std::make_unique<StringWriter>(encoded), scale)));
    const std::uint64_t size = encoded.size();
    TM_TRY(deliver_to_bound(std::move(encoded), *bound));
    target.set_media_type(std::move(media));
    return size;
  }
  TM_TRY(target.truncate(0));
  TM_TRY(encode_source(*this, coding::encoder(coding, std::make_unique<PositionalWriter>(target), scale)));
  TM_TRY(target.flush());
  target.set_media_type(std::move(media));
  return target.size();
}

Result<std::uint64_t> IOHandle::decompress_into(IOHandle& target, ContentCoding coding) const {
  const fs::FsBinding* bound = target.copy_binding();
  if (bound == nullptr) TM_TRY(target.truncate(0));
  TM_ASSIGN_OR_RETURN(ByteStream stream, pstream_bytes(0, kBatch));
  std::unique_ptr<ByteReader> decoder = coding::decoder(coding, std::make_unique<ByteStreamReader>(std::move(stream)));
  std::vector<char> buffer(kBatch);
  std::uint64_t count = 0;
  std::string decoded;
  for (;;) {
    TM_ASSIGN_OR_RETURN(const std::size_t n, decoder->read(std::span<char>(buffer.data(), buffer.size())));
    if (n == 0) break;
    if (bound != nullptr) {
      decoded.append(buffer.data(), n);
    } else {
      TM_TRY(target.pwrite_all(count, std::string_view(buffer.data(), n)));
    }
    if (count > UINT64_MAX - n) return message_error(IoKind::Other, "decoded byte stream exceeds u64::MAX");
    count += n;
  }
  decoder.reset();
  if (bound != nullptr) {
    TM_TRY(deliver_to_bound(std::move(decoded), *bound));
  } else {
    TM_TRY(target.flush());
  }
  MediaType media = media_type();
  std::vector<MimeType> rest(media.encodings().begin(), media.encodings().end());
  if (!rest.empty()) rest.pop_back();
  TM_TRY(media.set_encodings(std::move(rest)));
  target.set_media_type(std::move(media));
  return count;
}

}  // namespace tessmar::iobase
