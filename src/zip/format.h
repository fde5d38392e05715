// The bytes of the zip format as the archive code reads and writes them:
// the end records, the central and local headers, the extra fields it
// understands, method numbers, MS-DOS times and the CRC-32. Every routine
// that touches record bytes lives here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding/content_coding.h"
#include "error/error.h"

namespace tessmar::zip {

inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;

inline constexpr std::size_t kEndRecordSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kLocalHeaderSize = 30;

inline constexpr std::uint16_t kZip64Field = 0x0001;
inline constexpr std::uint16_t kTimestampField = 0x5455;
inline constexpr std::uint16_t kCheckpointField = 0x5465;
inline constexpr std::uint16_t kUnicodePathField = 0x7075;

inline constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
inline constexpr std::uint16_t kFlagEncrypted = 1;
inline constexpr std::uint16_t kFlagDescriptor = 8;

/// A member's checkpoint table: decoded bytes between checkpoints and the
/// compressed offsets (from the data start) where decoding may restart.
struct Checkpoints {
  std::vector<std::uint64_t> offsets;
  std::uint64_t interval = 0;
};

/// One member as the directory records it.
struct ZipEntry {
  std::string name;
  std::string comment;
  /// The comment bytes as stored, kept when they differ from `comment`'s UTF-8.
  std::optional<std::string> raw_comment;
  /// Shared between copies of the entry; null when the member has no table.
  std::shared_ptr<const Checkpoints> checkpoints;
  std::int64_t modified = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  /// The first byte the member's header and data may not reach: the next
  /// member's header or the central directory.
  std::uint64_t end_bound = UINT64_MAX;
  std::optional<std::string> raw_name;
  /// The name came from a Unicode path block over `raw_name`: the block is
  /// written again with it, so a rewrite renames no member.
  bool unicode_path = false;
  std::uint32_t crc = 0;
  std::uint32_t external_attributes = 0;
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
};

/// The codec error of the format at an absolute offset.
Error format_error(std::uint64_t position, std::string reason);
/// A 32-bit value as "0x" and eight lower-case hexadecimal digits.
std::string hex32(std::uint32_t value);
/// "a recorded offset of {recorded} does not lie in the archive".
Error offset_error(std::uint64_t recorded, std::uint64_t position);
/// "expected the member {key} to hash to {stored}, got {computed}".
Error checksum_error(std::string_view key, std::uint32_t stored, std::uint32_t computed, std::uint64_t position);

/// The CRC-32 of zip and gzip, continued from `crc`.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

/// Reads the fields of one record, little-endian.
class ZipCursor {
 public:
  ZipCursor(std::string_view bytes, std::uint64_t base) : bytes_(bytes), base_(base) {}
  Result<std::string_view> take(std::uint64_t n);
  Result<std::uint16_t> u16();
  Result<std::uint32_t> u32();
  Result<std::uint64_t> u64();
  std::size_t position() const { return at_; }
  std::size_t remaining() const { return bytes_.size() - at_; }
  std::uint64_t absolute() const { return base_ + at_; }

 private:
  std::string_view bytes_;
  std::uint64_t base_;
  std::size_t at_ = 0;
};

/// Success when both volumes are 0, else the split-archive refusal.
Status check_single_volume(std::uint64_t volume, std::uint64_t directory_volume);

/// The classic end record's fields.
struct EndRecord {
  std::uint16_t volume = 0;
  std::uint16_t directory_volume = 0;
  std::uint16_t volume_entries = 0;
  std::uint16_t total_entries = 0;
  std::uint32_t directory_size = 0;
  std::uint32_t directory_offset = 0;
  std::uint16_t comment_length = 0;
};
Result<EndRecord> parse_end_record(std::string_view bytes, std::uint64_t position);

/// The zip64 end record offset a locator names; none when the bytes are no locator.
Result<std::optional<std::uint64_t>> parse_zip64_locator(std::string_view bytes, std::uint64_t position);

struct Zip64End {
  std::uint64_t total_entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};
Result<Zip64End> parse_zip64_end_record(std::string_view bytes, std::uint64_t position);

/// One central file header, its variable parts borrowed from the bytes.
struct CentralHeader {
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint32_t local_header_offset = 0;
  std::string_view name;
  std::string_view extra;
  std::string_view comment;
  std::uint64_t extra_position = 0;
};
/// Parses the header at the cursor and moves past it.
Result<CentralHeader> parse_central_header(ZipCursor& cursor);

/// What the extra fields of a central header say, beyond the fixed fields.
struct ExtraFields {
  std::optional<std::int64_t> modified;
  std::optional<Checkpoints> checkpoints;
  /// The Unicode path block: CRC-32 of the header name and the name bytes.
  std::optional<std::pair<std::uint32_t, std::string_view>> unicode_path;
};
/// Walks the extra area; the zip64 values replace the sizes and the offset
/// that are 0xFFFFFFFF.
Result<ExtraFields> parse_extra_fields(std::string_view extra, std::uint64_t position, std::uint64_t& uncompressed,
                                       std::uint64_t& compressed, std::uint64_t& offset);

/// The data start named by a local header's first 30 bytes.
Result<std::uint64_t> local_data_offset(std::string_view header, std::uint64_t position);

/// The Unicode path block's name when its CRC-32 matches the raw name and it is UTF-8.
std::optional<std::string> unicode_path_name(std::string_view raw_name, std::uint32_t crc, std::string_view name);

/// UTF-8 bytes kept, anything else read as code page 437.
std::string decode_member_name(std::string_view raw);

std::int64_t dos_time_to_nanos(std::uint16_t date, std::uint16_t time);
/// MS-DOS date and time of an instant, clamped to 1980-2107.
std::pair<std::uint16_t, std::uint16_t> nanos_to_dos_time(std::int64_t nanos);

/// The content coding of a method number: 0, 8 and 93.
Result<ContentCoding> method_coding(std::uint16_t method);

/// Little-endian appends for assembling records.
void put16(std::string& out, std::uint16_t value);
void put32(std::string& out, std::uint32_t value);
void put64(std::string& out, std::uint64_t value);
void patch16(std::string& out, std::size_t at, std::uint16_t value);
void patch32(std::string& out, std::size_t at, std::uint32_t value);
void patch64(std::string& out, std::size_t at, std::uint64_t value);

/// Appends the central file header of an entry (name, extra fields, comment).
void write_central_header(std::string& out, const ZipEntry& entry);
/// Appends the local file header of an entry. The provisional form always
/// carries the zip64 sizes, so a rewrite with the final sizes keeps its length.
void write_local_header(std::string& out, const ZipEntry& entry, bool provisional);
/// Appends the end records of a central directory of `count` members and
/// `size` bytes at `start`, zip64 records first when a value needs them.
void write_end_records(std::string& out, std::uint64_t start, std::uint64_t size, std::uint64_t count,
                       std::string_view comment);

}  // namespace tessmar::zip
