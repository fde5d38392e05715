// Member reading: where a member's data starts, the readers that decode
// stored, deflate and Zstandard members (checkpoints for reads that start
// inside a member, the CRC-32 for reads from its start, the declared size
// binding every read), and the member handle `ZipLeaf` with its cache of
// decoded bytes, which positional writes edit until a commit writes them
// as the member.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "iobase/io_handle.h"
#include "iobase/once_cell.h"
#include "iomedia/record_leaf.h"
#include "uri/uri.h"
#include "zip/archive.h"

namespace tessmar::zip {

/// Decoded bytes a whole-member read never allocates past: 1 GiB, or 100
/// times the compressed size when that is more; a deflate member at most
/// 1032 times its compressed size and 1 KiB, the format's own bound.
std::uint64_t whole_member_limit(const ZipEntry& entry);

/// Reads a member's bytes out of its archive.
struct ZipMember {
  /// A reader whose first byte is the member's decoded byte at `offset`; a
  /// read from 0 checks the CRC-32 at the end.
  static Result<std::unique_ptr<iobase::ByteReader>> inflate(const std::shared_ptr<ZipArchive>& archive,
                                                             const ZipEntry& entry, std::uint64_t offset);
  /// The whole decoded content of the member with that key, afresh from
  /// storage; empty when there is no such member.
  static Result<std::string> decode(const std::shared_ptr<ZipArchive>& archive, std::string_view key);
  /// Up to `buffer.size()` decoded bytes at an offset (0 past the end or
  /// without such a member).
  static Result<std::size_t> pread(const std::shared_ptr<ZipArchive>& archive, std::string_view key,
                                   std::uint64_t offset, std::span<char> buffer);
  /// A byte stream of the member's decoded bytes from a position.
  static Result<iobase::ByteStream> stream(const std::shared_ptr<ZipArchive>& archive, std::string_view key,
                                           std::uint64_t position, std::uint64_t batch_size);
};

/// Feeds every byte read to a CRC-32 and compares it with the entry's at
/// the end: a mismatch fails that read as an input-output error.
class ZipChecksumReader final : public iobase::ByteReader {
 public:
  ZipChecksumReader(std::unique_ptr<iobase::ByteReader> inner, ZipEntry entry)
      : inner_(std::move(inner)), entry_(std::move(entry)) {}
  Result<std::size_t> read(std::span<char> dest) override;

 private:
  std::unique_ptr<iobase::ByteReader> inner_;
  ZipEntry entry_;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
};

/// What a leaf knows of the stored member its cached bytes came from.
enum class MemberOrigin : std::uint8_t { Unknown, Absent, Present };

/// A member file of an archive as a storage handle.
class ZipLeaf final : public iomedia::RecordLeaf {
 public:
  ZipLeaf(std::shared_ptr<ZipArchive> archive, std::string key);

  const std::shared_ptr<ZipArchive>& archive() const { return archive_; }
  const std::string& key() const { return key_; }
  MemberOrigin origin() const { return origin_; }
  std::optional<std::uint64_t> origin_offset() const { return origin_offset_; }
  bool holds_decoded() const { return decoded_.has_value(); }
  /// The cached decoded bytes, read whole on first use.
  Result<std::string*> decoded_bytes();

  /// The member's stored records, after looking the member up, so a broken
  /// archive reports its own error.
  Result<std::shared_ptr<arrow::RecordBatchReader>> read_arrow_reader(
      const iobase::RecordOptions& options) const override;

  Result<std::size_t> pread(std::uint64_t offset, std::span<char> buffer) const override;
  Result<iobase::ByteStream> pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const override;
  /// Edits the cached decoded bytes (read first); nothing reaches the
  /// storage before the commit of `flush` or `close`.
  Result<std::size_t> pwrite(std::uint64_t offset, std::string_view data) override;
  /// Appends at the end of the decoded bytes, read first: a failed lookup
  /// is an error, never an empty member.
  Result<std::uint64_t> append_bytes(std::string_view data) override;
  /// Writes the member whole at once, whatever another handle wrote.
  Status replace_whole(std::string_view data) override;
  /// No lock: the archive's directory is read again where another archive
  /// over the same storage changed it, and decoded bytes with no write of
  /// this handle's among them are dropped, so the commit reads the member
  /// as stored now.
  Result<std::unique_ptr<iobase::CommitHold>> hold_for_commit(bool keeps_stored) override;
  /// The coding a write of this member uses: the stored member's, else
  /// identity for already-compressed and archive types, else the archive's.
  Result<ContentCoding> member_write_coding() const;
  /// Writes the edited bytes as the member, unless another handle replaced
  /// the member since they were read (a conflict; the bytes are kept).
  Status check_member_current();
  bool dirty() const { return dirty_; }
  /// The decoded size; 0 when there is no such member or the lookup fails.
  std::uint64_t size() const override;
  Result<std::uint64_t> try_size() const override;
  std::uint64_t capacity() const override { return size(); }
  Status reserve(std::uint64_t capacity) override;
  Status truncate(std::uint64_t size) override;
  Result<std::string> read_bytes() const override;
  Result<std::string> read_range_bytes(std::uint64_t offset, std::uint64_t length) const override;
  Status read_bytes_into(iobase::ReadTarget& out) const override { return read_bytes_through_string(out); }
  Status read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const override {
    return read_range_through_string(offset, length, out);
  }

  Uri uri() const override { return location_.uri(); }
  std::optional<Url> url() const override { return location_; }
  const MediaType& media_type() const override;
  void set_media_type(MediaType media_type) override { declared_ = std::move(media_type); }
  std::vector<iobase::PartitionPair> partitions() const override;

  Status flush() override { return check_member_current(); }
  /// Commits, then drops the cached bytes (kept when the commit fails).
  Status close() override;
  /// Reads the decoded bytes into the cache.
  Status open() override;
  /// Whether the decoded bytes are cached.
  bool opened() const override { return decoded_.has_value(); }
  std::optional<iobase::IOBase> parent() const override;
  /// File for a stored member; unknown otherwise (a failed lookup included).
  IOKind kind() const override;
  Status clear() override;
  Status remove(bool recursive) override;
  /// The overwrite writer made for this kind, the leaf form.
  Status overwrite_arrow_reader(std::shared_ptr<arrow::RecordBatchReader> reader,
                                const iobase::RecordOptions& options) override;

 private:
  void forget();

  std::shared_ptr<ZipArchive> archive_;
  std::string key_;
  Url location_;
  MemberOrigin origin_ = MemberOrigin::Unknown;
  std::optional<std::uint64_t> origin_offset_;
  std::optional<std::string> decoded_;
  bool dirty_ = false;
  std::optional<MediaType> declared_;
  iobase::OnceCell<MediaType> inferred_;
};

/// The stored records of a member read through `member` (a leaf or a path
/// handle at `key`): the member is looked up first, and a compressed member
/// without checkpoints read at random (Parquet) is decoded once into a
/// buffer the reader owns rather than once per positional read, unless
/// `member` already holds its decoded bytes.
Result<std::shared_ptr<arrow::RecordBatchReader>> read_member_records(const iobase::IOHandle& member,
                                                                      const std::shared_ptr<ZipArchive>& archive,
                                                                      std::string_view key, bool holds_decoded,
                                                                      const iobase::RecordOptions& options);

/// The decoded size of the member with that key (0 without one).
Result<std::uint64_t> member_size(const std::shared_ptr<ZipArchive>& archive, std::string_view key);
/// The media type a member key's last segment names.
MediaType member_media_type(std::string_view key);

}  // namespace tessmar::zip
