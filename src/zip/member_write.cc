// Member writes: the encoder of a member's coding streams into a sink that
// gathers up to 1 MiB before each storage request, a checkpoint list of
// restart offsets, and the directory records of what was written; folders
// made, members emptied and folders cleared on top of them.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "coding/coding_stream.h"
#include "fs/location.h"
#include "iobase/allocation.h"
#include "iobase/io_handle.h"
#include "log/log.h"
#include "zip/archive.h"
#include "zip/name.h"

namespace tessmar::zip {
namespace {

constexpr std::size_t kChunk = 65536;
// Compared with `>`, so gathered bytes go out once they reach 1,048,576. It is a threshold and not
// a cap: the encoder's last write is never split, and the first request carries the local header
// as well.
constexpr std::size_t kLongestRequest = 1048575;
// A zip record stores a name's length in 16 bits, so a longer key could not be written.
constexpr std::size_t kLongestName = 65535;
constexpr std::size_t kMostCheckpoints = 2047;

Error io_error(IoKind kind, std::string message) { return Error(err::Io{IoError::with_message(kind, std::move(message))}); }

// Restart offsets at decoded offsets I, 2I, …: a full list is thinned to
// every second offset and the interval doubled, so it never outgrows what
// one extra field holds.
struct CheckpointList {
  explicit CheckpointList(std::uint64_t interval) : interval(interval), next(interval) {}
  void push(std::uint64_t offset) {
    offsets.push_back(offset);
    next += interval;
    if (offsets.size() > kMostCheckpoints) {
      std::size_t kept = 0;
      for (std::size_t k = 1; k < offsets.size(); k += 2) offsets[kept++] = offsets[k];
      offsets.resize(kept);
      interval *= 2;
      next = (kept + 1) * interval;
    }
  }
  std::vector<std::uint64_t> offsets;
  std::uint64_t interval;
  std::uint64_t next;
};

}  // namespace

/// Receives a member's encoded bytes and places them after its local header.
class ZipMemberSink {
 public:
  ZipMemberSink(ZipArchive& archive, ZipEntry entry) : archive_(archive), entry_(std::move(entry)) {}

  // Counts bytes as produced when they arrive, not when they are sent, so `produced()` is the
  // encoded offset even while up to a request's worth is still pending.
  Status write(std::string_view bytes) {
    pending_.append(bytes);
    produced_ += bytes.size();
    if (pending_.size() > kLongestRequest) return flush_pending(false);
    return ok_status();
  }

  // The first call puts the local header and the pending bytes into one request, and later calls
  // append after what was sent. `header_length_`, `sent_` and `pending_` change only after the
  // request succeeds. With `final` false, the CRC-32 and sizes are not known yet, so the header is
  // marked provisional.
  Status flush_pending(bool final) {
    if (header_length_) {
      if (pending_.empty()) return ok_status();
      TM_TRY(send(entry_.local_header_offset + *header_length_ + sent_, pending_));
    } else {
      std::string request;
      write_local_header(request, entry_, !final);
      const std::size_t header = request.size();
      provisional_ = !final;
      request += pending_;
      TM_TRY(send(entry_.local_header_offset, request));
      header_length_ = header;
    }
    sent_ += pending_.size();
    pending_.clear();
    return ok_status();
  }

  // Takes the completed entry before the last flush, so a member that fits in one request gets its
  // final header at once. A longer member already has a provisional header, which is overwritten
  // in place. The rewrite passes the same `true` as the provisional header did, because it must
  // have the same length: the data starts right behind it. Returns the storage offset of that
  // data.
  Result<std::uint64_t> finish(ZipEntry completed) {
    entry_ = std::move(completed);
    TM_TRY(flush_pending(true));
    if (provisional_) {
      std::string header;
      write_local_header(header, entry_, true);
      TM_TRY(send(entry_.local_header_offset, header));
    }
    return entry_.local_header_offset + *header_length_;
  }

  std::uint64_t produced() const { return produced_; }
  /// One past the highest storage byte a request may have reached.
  std::uint64_t reached() const { return reached_; }
  std::optional<Error>& storage_error() { return storage_error_; }

 private:
  // Raises `reached_` before the write, because a failed request may still have placed some of its
  // bytes. Keeps the first storage error in its original form, since `SinkWriter` passes on only
  // its text.
  Status send(std::uint64_t offset, std::string_view bytes) {
    ++archive_.write_requests_;
    reached_ = std::max(reached_, offset + bytes.size());
    Status written = archive_.storage_->pwrite_all(offset, bytes);
    if (!written.ok() && !storage_error_) storage_error_ = written.error();
    return written;
  }

  ZipArchive& archive_;
  ZipEntry entry_;
  // Unset until the request carrying the local header has succeeded; `flush_pending` uses this to
  // tell the first request from later ones.
  std::optional<std::size_t> header_length_;
  bool provisional_ = false;
  std::string pending_;
  // Encoded bytes already in storage, without the header; the next request's offset is computed
  // from it.
  std::uint64_t sent_ = 0;
  std::uint64_t produced_ = 0;
  std::uint64_t reached_ = 0;
  std::optional<Error> storage_error_;
};

namespace {

// The byte-writer face the encoder writes through; the sink stays with the caller.
class SinkWriter final : public iobase::ByteWriter {
 public:
  // The encoder owns this writer but the writer only refers to the sink, so the sink has to
  // outlive the encoder. `encode_member` ensures this by declaring the sink first.
  explicit SinkWriter(ZipMemberSink& sink) : sink_(sink) {}
  Result<std::size_t> write(std::string_view bytes) override {
    Status sent = sink_.write(bytes);
    if (!sent.ok()) return io_error(IoKind::Other, sent.error().display());
    return bytes.size();
  }

 private:
  ZipMemberSink& sink_;
};

}  // namespace

// The trailing slash that marks a folder is tested before `key` is moved into the entry. Sizes,
// CRC-32 and the local header offset are left for the caller and `encode_member` to fill in.
ZipEntry new_member_entry(std::string key, std::uint16_t method, std::int64_t modified) {
  ZipEntry e;
  e.external_attributes = key.ends_with('/') ? 0x41ED0010u : 0x81A40000u;
  e.name = std::move(key);
  e.modified = modified;
  e.version_made_by = 0x032D;
  e.flags = 0x0800;
  e.method = method;
  return e;
}

// Carries the stored member's attributes and comment over to its replacement. The modification
// time, method and sizes stay those of the new write.
void keep_member_attributes(ZipEntry& entry, const ZipEntry& stored) {
  entry.version_made_by = stored.version_made_by;
  entry.external_attributes = stored.external_attributes;
  entry.comment = stored.comment;
  entry.raw_comment = stored.raw_comment;
}

// A file member where the archive holds a folder of its name, or below a
// member that is a file, makes an archive no extractor can lay out (the one
// path would be a file and a folder): refused as the local disk refuses it.
Status check_place(const ZipDirectory& dir, const Url& location, std::string_view key) {
  // For the key `a/b/c` this looks up `a` and then `a/b`, each without a trailing slash, which is
  // how a file member is named.
  for (std::size_t slash = key.find('/'); slash != std::string_view::npos; slash = key.find('/', slash + 1)) {
    const std::string above(key.substr(0, slash));
    if (dir.members.contains(above)) {
      return io_error(IoKind::NotADirectory, "expected a folder to write " + ZipArchive::member_display(location, key) +
                                                 " below, got the member " + ZipArchive::member_display(location, above));
    }
  }
  const std::string folder = std::string(key) + "/";
  // The members are ordered by name, so the first one at or after `a/` shows whether anything lies
  // below `a`. This also finds a folder that has no entry of its own and exists only through a
  // member such as `a/x`.
  if (auto below = dir.members.lower_bound(folder); below != dir.members.end() && below->first.starts_with(folder)) {
    return io_error(IoKind::IsADirectory, "expected a file to write, got the folder " +
                                              ZipArchive::member_display(location, folder));
  }
  return ok_status();
}

// A clock set before the epoch gives 0 instead of a negative time.
std::int64_t now_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return nanos < 0 ? 0 : static_cast<std::int64_t>(nanos);
}

// Checks only what can be decided without the directory, so callers run it before taking the lock
// and a refused write touches no storage. Returns the resolved key with the zip method number for
// the coding.
Result<std::pair<std::string, std::uint16_t>> ZipArchive::check_write(std::string_view path,
                                                                      ContentCoding coding) const {
  TM_ASSIGN_OR_RETURN(std::string key, resolve_member_path("", path));
  if (key.empty()) {
    return io_error(IoKind::IsADirectory,
                    "expected a member to write into, got the archive root " + member_display(location_, ""));
  }
  std::uint16_t method = 0;
  switch (coding) {
    case ContentCoding::Identity: method = 0; break;
    case ContentCoding::Deflate: method = 8; break;
    case ContentCoding::Zstd: method = 93; break;
    case ContentCoding::Gzip:
    case ContentCoding::Zlib:
      return Error(err::Unsupported{
          StaticText::from_static("a zip member compressed with framing this format has no method for"),
          coding == ContentCoding::Gzip ? "gzip" : "zlib"});
  }
  if (key.size() > kLongestName) {
    return io_error(IoKind::InvalidInput, "expected a member name of at most " + std::to_string(kLongestName) +
                                              " bytes, got " + std::to_string(key.size()));
  }
  return std::pair<std::string, std::uint16_t>(std::move(key), method);
}

// Encodes the member over the stored central directory, at the append position, and changes the
// directory in memory only. It does not flush, so the new directory still has to be written
// afterwards. The lock is held from reading the directory to committing the entry, because `dir`
// and the append position must not change in between.
Result<ZipEntry> ZipArchive::write_member(std::string_view path, std::string_view content, ContentCoding coding) {
  TM_ASSIGN_OR_RETURN(auto checked, check_write(path, coding));
  auto held = lock();
  TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory_for_change());
  TM_TRY(check_place(*dir, location_, checked.first));
  ZipEntry e = new_member_entry(std::move(checked.first), checked.second, now_nanos());
  if (auto it = dir->members.find(e.name); it != dir->members.end()) keep_member_attributes(e, it->second);
  e.local_header_offset = dir->central_directory_start;
  // An interval of 0 turns checkpoints off: stored bytes need no restart offsets, as a decoded
  // offset is also an offset into the data.
  const std::uint64_t interval = coding == ContentCoding::Identity ? 0 : checkpoint_interval_;
  return encode_member(*dir, std::move(e), content, coding, interval);
}

// Takes no lock and chooses no position: the caller holds the lock and has set
// `local_header_offset`. The encoder is still finished, so any bytes the coding emits for empty
// input are written and counted.
Result<ZipEntry> ZipArchive::write_empty_member(ZipEntry entry, ContentCoding coding) {
  TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory());
  return encode_member(*dir, std::move(entry), std::string_view(), coding, 0);
}

Result<ZipEntry> ZipArchive::encode_member(ZipDirectory& dir, ZipEntry entry, std::string_view content,
                                           ContentCoding coding, std::uint64_t interval) {
  // Borrows the archive's buffer to spare an allocation per member; it is handed back after
  // encoding, whether that succeeded or failed.
  std::string buffer = std::move(write_buffer_);
  if (buffer.size() < kChunk) {
    if (auto failed = iobase::try_resize(buffer, kChunk)) return io_error(IoKind::OutOfMemory, *failed);
  }
  ZipMemberSink sink(*this, entry);
  coding::CodingWriter writer = coding::encoder(coding, std::make_unique<SinkWriter>(sink), write_level_);
  CheckpointList checkpoints(interval);
  std::uint32_t crc = 0;
  std::uint64_t fed = 0;
  const auto encode = [&]() -> Result<std::uint64_t> {
    for (std::size_t at = 0; at < content.size();) {
      const std::size_t chunk = std::min(kChunk, content.size() - at);
      std::memcpy(buffer.data(), content.data() + at, chunk);
      for (std::size_t done = 0; done < chunk;) {
        std::uint64_t n = chunk - done;
        // Cuts each piece at the next checkpoint, so `fed` never passes `next` and the subtraction
        // cannot wrap. With an interval of 100000, the pieces are 65536 and 34464 bytes, then n is
        // 0 and the encoder restarts. Content ending exactly on a checkpoint leaves the loop
        // first, so no restart is recorded at its end.
        if (interval != 0) n = std::min<std::uint64_t>(n, checkpoints.next - fed);
        if (n == 0) {
          TM_TRY(writer.restart());
          // Read after the restart, so that bytes the restart itself emits lie before the recorded
          // offset.
          checkpoints.push(sink.produced());
          continue;
        }
        const std::string_view piece(buffer.data() + done, static_cast<std::size_t>(n));
        TM_TRY(writer.write_all(piece));
        crc = crc32(piece, crc);
        fed += n;
        done += static_cast<std::size_t>(n);
      }
      at += chunk;
    }
    // Must come before the sizes are taken, since finishing can emit further encoded bytes.
    TM_TRY(writer.finish());
    entry.crc = crc;
    entry.uncompressed_size = fed;
    entry.compressed_size = sink.produced();
    if (!checkpoints.offsets.empty()) {
      entry.checkpoints = std::make_shared<const Checkpoints>(Checkpoints{checkpoints.offsets, checkpoints.interval});
    }
    return sink.finish(entry);
  };
  Result<std::uint64_t> data_start = encode();
  write_buffer_ = std::move(buffer);
  if (!data_start.ok()) {
    // Prefers the storage's own error to the one returned through the encoder, which `SinkWriter`
    // reduced to a general input-output error.
    Error first = sink.storage_error() ? *sink.storage_error() : data_start.error();
    // Zero means no request was attempted, so the stored directory is intact and needs no repair.
    if (sink.reached() > 0) {
      // The sink wrote over the stored directory: write it back at the
      // unchanged append position, trimming the stray bytes.
      dir.directory_changed = true;
      dir.storage_end = std::max(dir.storage_end, sink.reached());
      Status restored = write_back();
      if (!restored.ok()) {
        log::write(log::Level::Warn, "tessmar::zip",
                   "writing back the directory of " + fs::location::mask_credentials(location_.text()) +
                       " after a failed member write: " + restored.error().display());
      }
    }
    return first;
  }
  commit_entry(dir, entry, data_start.value());
  return entry;
}

// Moves the append position behind the new data: a header at 1000 that is 50 bytes long gives a
// data start of 1050, and 300 encoded bytes move the position to 1350. `storage_end` never shrinks
// here, because the old directory may extend past a short member. The name is copied before the
// entry is moved into the map.
void ZipArchive::commit_entry(ZipDirectory& dir, ZipEntry entry, std::uint64_t data_start) {
  dir.central_directory_start = data_start + entry.compressed_size;
  dir.storage_end = std::max(dir.storage_end, dir.central_directory_start);
  const std::string key = entry.name;
  dir.members.insert_or_assign(key, std::move(entry));
  dir.data_offsets[key] = data_start;
  dir.checked_names.erase(key);
  dir.directory_changed = true;
}

// Replaces an existing member with an empty one under the same name and attributes. A missing
// member is a success that writes nothing. The inner block releases the lock before `flush()`
// runs.
Status ZipArchive::clear_member(std::string_view key, ContentCoding coding) {
  TM_ASSIGN_OR_RETURN(auto checked, check_write(key, coding));
  {
    auto held = lock();
    TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory_for_change());
    auto it = dir->members.find(checked.first);
    if (it == dir->members.end()) return ok_status();
    ZipEntry e = new_member_entry(std::move(checked.first), checked.second, now_nanos());
    keep_member_attributes(e, it->second);
    e.local_header_offset = dir->central_directory_start;
    TM_TRY(write_empty_member(std::move(e), coding));
  }
  return flush();
}

Status ZipArchive::ensure_folder(std::string_view path) {
  TM_ASSIGN_OR_RETURN(std::string key, resolve_member_path("", path));
  {
    auto held = lock();
    TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory_for_change());
    if (key.empty()) {
      // An empty storage becomes an archive with no members.
      dir->directory_changed = true;
    } else {
      std::string folder = folder_key(key);
      // Looks only for the folder's own entry, so a folder known just through the members below it
      // still gets one.
      if (dir->members.contains(folder)) return ok_status();
      ZipEntry e = new_member_entry(std::move(folder), 0, now_nanos());
      e.local_header_offset = dir->central_directory_start;
      TM_TRY(write_empty_member(std::move(e), ContentCoding::Identity));
    }
  }
  return flush();
}

Status ZipArchive::clear_folder(std::string_view path) {
  {
    TM_ASSIGN_OR_RETURN(std::string key, resolve_member_path("", path));
    auto held = lock();
    TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory_for_change());
    bool removed = false;
    if (key.empty()) {
      removed = !dir->members.empty();
      dir->members.clear();
      dir->data_offsets.clear();
    } else {
      const std::string prefix = folder_key(key);
      // Starts at the folder's own entry, if it has one, and removes that too. The data offset is
      // erased first, while the iterator still points to the name.
      for (auto it = dir->members.lower_bound(prefix); it != dir->members.end() && it->first.starts_with(prefix);) {
        dir->data_offsets.erase(it->first);
        it = dir->members.erase(it);
        removed = true;
      }
    }
    // When nothing matched, this call marks no change for the flush to write.
    if (removed) {
      dir->directory_changed = true;
      dir->data_changed = true;
    }
  }
  return flush();
}

}  // namespace tessmar::zip
