/*
 * Converts between the little-endian byte records of a zip archive and the structs the rest of the
 * program works with, in both directions. Reading starts from the end records, which give the
 * directory's place and size; each central header is then taken through a ZipCursor, its extra
 * area widens the 32-bit sizes and offset, and the local header tells where a member's data
 * begins. Writing mirrors this: the central and local headers share one block of common fields,
 * and the end records close the directory. Parse errors carry absolute archive positions. The only
 * state kept between calls is a per-thread memo of the last DOS time conversion.
 */
#include "zip/format.h"

#include <libdeflate.h>

#include <cstdio>
#include <limits>

#include "charset/decode.h"
#include "datatype/temporal_text.h"
#include "unicode/unicode.h"

namespace tessmar::zip {
namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;

std::uint16_t le16(const char* p) {
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended where char is
  // signed, which would set wrong high bits in the result.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t le32(const char* p) {
  // The upper half is widened before the shift; as a promoted int, a value from 0x8000 up would be
  // shifted into the sign bit.
  return le16(p) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}
std::uint64_t le64(const char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

// Saturates instead of truncating: a value of kMax32 or more becomes kMax32, the marker that tells
// a reader to take the real value from the zip64 field. The header writers therefore test for
// zip64 with the same >= comparison.
std::uint32_t clamp32(std::uint64_t value) { return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value); }

}  // namespace

Error format_error(std::uint64_t position, std::string reason) {
  return err::Codec{StaticText::from_static("zip"), position, std::move(reason)};
}

std::string hex32(std::uint32_t value) {
  // The longest text is "0x" plus eight digits and the terminator, 11 bytes in all.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

Error offset_error(std::uint64_t recorded, std::uint64_t position) {
  return format_error(position, "a recorded offset of " + std::to_string(recorded) + " does not lie in the archive");
}

Error checksum_error(std::string_view key, std::uint32_t stored, std::uint32_t computed, std::uint64_t position) {
  return format_error(position, "expected the member " + std::string(key) + " to hash to " + hex32(stored) +
                                    ", got " + hex32(computed));
}

// `crc` is the checksum of the bytes before these, so content can be hashed in chunks by passing
// each result into the next call.
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

// The fixed-width reads build on this, so they share its bounds checks. A failed take leaves the
// cursor where it was, and the returned view borrows the cursor's bytes instead of copying them.
Result<std::string_view> ZipCursor::take(std::uint64_t n) {
  // Checked first so that the absolute position after the field cannot wrap around 64 bits.
  if (n > UINT64_MAX - absolute()) return format_error(absolute(), "a record field length exceeds the address space");
  if (n > remaining()) {
    return format_error(absolute(), "expected " + std::to_string(n) + " more bytes of the record, got " +
                                        std::to_string(remaining()));
  }
  std::string_view out = bytes_.substr(at_, static_cast<std::size_t>(n));
  at_ += static_cast<std::size_t>(n);
  return out;
}

Result<std::uint16_t> ZipCursor::u16() {
  TM_ASSIGN_OR_RETURN(std::string_view b, take(2));
  return le16(b.data());
}
Result<std::uint32_t> ZipCursor::u32() {
  TM_ASSIGN_OR_RETURN(std::string_view b, take(4));
  return le32(b.data());
}
Result<std::uint64_t> ZipCursor::u64() {
  TM_ASSIGN_OR_RETURN(std::string_view b, take(8));
  return le64(b.data());
}

// Volumes are numbered from zero, so an archive in one piece has zero for both. Anything else is
// reported as unsupported, not as a malformed archive.
Status check_single_volume(std::uint64_t volume, std::uint64_t directory_volume) {
  if (volume == 0 && directory_volume == 0) return ok_status();
  return Error(err::Unsupported{StaticText::from_static("reading a zip archive split across volumes"),
                                "volume " + std::to_string(volume) + " of a directory on volume " +
                                    std::to_string(directory_volume)});
}

// Returns the fields as stored: volumes are not checked here, and a saturated count, size or
// offset stays saturated until the zip64 record supplies the real one. The comment's bytes are not
// read, only their length.
Result<EndRecord> parse_end_record(std::string_view bytes, std::uint64_t position) {
  ZipCursor c(bytes, position);
  TM_ASSIGN_OR_RETURN(std::uint32_t signature, c.u32());
  if (signature != kEndSignature) {
    return format_error(position, "expected an end of central directory record, got " + hex32(signature));
  }
  EndRecord r;
  TM_ASSIGN_OR_RETURN(r.volume, c.u16());
  TM_ASSIGN_OR_RETURN(r.directory_volume, c.u16());
  TM_ASSIGN_OR_RETURN(r.volume_entries, c.u16());
  TM_ASSIGN_OR_RETURN(r.total_entries, c.u16());
  TM_ASSIGN_OR_RETURN(r.directory_size, c.u32());
  TM_ASSIGN_OR_RETURN(r.directory_offset, c.u32());
  TM_ASSIGN_OR_RETURN(r.comment_length, c.u16());
  return r;
}

Result<std::optional<std::uint64_t>> parse_zip64_locator(std::string_view bytes, std::uint64_t position) {
  ZipCursor c(bytes, position);
  TM_ASSIGN_OR_RETURN(std::uint32_t signature, c.u32());
  // The locator is optional, so other bytes in its place mean a plain archive and give an empty
  // result, not an error. Input too short to hold the signature still fails.
  if (signature != kZip64LocatorSignature) return std::optional<std::uint64_t>();
  TM_ASSIGN_OR_RETURN(std::uint32_t volume, c.u32());
  TM_ASSIGN_OR_RETURN(std::uint64_t offset, c.u64());
  TM_ASSIGN_OR_RETURN(std::uint32_t volumes, c.u32());
  // The locator stores a count of volumes while the check wants the number of the last one: a
  // count of 1 gives 0 and passes, 2 gives 1 and is refused. A count of 0 is accepted as a single
  // volume.
  TM_TRY(check_single_volume(volume, volumes == 0 ? 0 : volumes - 1));
  return std::optional<std::uint64_t>(offset);
}

Result<Zip64End> parse_zip64_end_record(std::string_view bytes, std::uint64_t position) {
  ZipCursor c(bytes, position);
  TM_ASSIGN_OR_RETURN(std::uint32_t signature, c.u32());
  if (signature != kZip64EndSignature) {
    return format_error(position, "expected a zip64 end of central directory record, got " + hex32(signature));
  }
  // Skips the record's own size (8 bytes) and the two version fields (2 bytes each).
  TM_TRY(c.take(12));
  TM_ASSIGN_OR_RETURN(std::uint32_t volume, c.u32());
  TM_ASSIGN_OR_RETURN(std::uint32_t directory_volume, c.u32());
  TM_TRY(check_single_volume(volume, directory_volume));
  // Skips the entry count of this volume; with a single volume the total that follows is the one
  // needed.
  TM_TRY(c.take(8));
  Zip64End r;
  TM_ASSIGN_OR_RETURN(r.total_entries, c.u64());
  TM_ASSIGN_OR_RETURN(r.directory_size, c.u64());
  TM_ASSIGN_OR_RETURN(r.directory_offset, c.u64());
  return r;
}

// Leaves the cursor on the next record when it succeeds, so repeated calls walk the directory.
// With a 5-byte name, 9 bytes of extra area and no comment, a record spans 46 + 5 + 9 = 60 bytes.
// Sizes and offset are still the 32-bit values; parse_extra_fields replaces the saturated ones.
Result<CentralHeader> parse_central_header(ZipCursor& c) {
  const std::uint64_t position = c.absolute();
  // The fixed part at once: the directory is walked record by record.
  TM_ASSIGN_OR_RETURN(std::string_view fixed, c.take(kCentralHeaderSize));
  const char* p = fixed.data();
  const std::uint32_t signature = le32(p);
  if (signature != kCentralSignature) {
    return format_error(position, "expected a central directory record, got " + hex32(signature));
  }
  CentralHeader h;
  h.version_made_by = le16(p + 4);
  h.flags = le16(p + 8);
  h.method = le16(p + 10);
  h.dos_time = le16(p + 12);
  h.dos_date = le16(p + 14);
  h.crc = le32(p + 16);
  h.compressed_size = le32(p + 20);
  h.uncompressed_size = le32(p + 24);
  const std::uint16_t name_length = le16(p + 28);
  const std::uint16_t extra_length = le16(p + 30);
  const std::uint16_t comment_length = le16(p + 32);
  h.external_attributes = le32(p + 38);
  h.local_header_offset = le32(p + 42);
  TM_ASSIGN_OR_RETURN(h.name, c.take(name_length));
  // Must be noted before the extra area is taken, since the cursor then moves past it; it lets
  // errors inside that area name their place in the archive.
  h.extra_position = c.absolute();
  TM_ASSIGN_OR_RETURN(h.extra, c.take(extra_length));
  TM_ASSIGN_OR_RETURN(h.comment, c.take(comment_length));
  return h;
}

// `uncompressed`, `compressed` and `offset` come in holding the central header's 32-bit values and
// are overwritten in place where the zip64 field supplies a wider one. Unknown field ids are
// skipped by their length.
Result<ExtraFields> parse_extra_fields(std::string_view extra, std::uint64_t position, std::uint64_t& uncompressed,
                                       std::uint64_t& compressed, std::uint64_t& offset) {
  ExtraFields out;
  ZipCursor c(extra, position);
  // Fewer than 4 trailing bytes cannot hold a field's id and size and are ignored as padding. A
  // field whose size runs past the area is an error.
  while (c.remaining() >= 4) {
    TM_ASSIGN_OR_RETURN(std::uint16_t id, c.u16());
    TM_ASSIGN_OR_RETURN(std::uint16_t size, c.u16());
    TM_ASSIGN_OR_RETURN(std::string_view data, c.take(size));
    switch (id) {
      case kZip64Field: {
        std::size_t at = 0;
        for (std::uint64_t* value : {&uncompressed, &compressed, &offset}) {
          // The zip64 field holds only the values that are saturated in the header, in this fixed
          // order, so a value that fit must not consume 8 bytes. With only `uncompressed` and
          // `offset` saturated, bytes 0-7 go to the first and bytes 8-15 to the second.
          if (*value != kMax32) continue;
          // Leaves only the inner loop: a field that is too short keeps the remaining values at
          // kMax32 without failing the parse.
          if (data.size() - at < 8) break;
          *value = le64(data.data() + at);
          at += 8;
        }
        break;
      }
      case kTimestampField:
        // Bit 0 of the flags byte says that a modification time follows; without it, the next four
        // bytes may be another time.
        if (size >= 5 && (static_cast<unsigned char>(data[0]) & 1) != 0) {
          // The cast through a signed 32-bit type keeps times before 1970 negative.
          out.modified = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(data.data() + 1))) * kNanosPerSecond;
        }
        break;
      case kCheckpointField:
        if (size >= 8) {
          Checkpoints table;
          table.interval = le64(data.data());
          // A 24-byte field gives the interval and two offsets. Trailing bytes that do not fill 8
          // are ignored.
          for (std::size_t at = 8; at + 8 <= data.size(); at += 8) table.offsets.push_back(le64(data.data() + at));
          // A table without an interval or without offsets gives no starting point, so it counts
          // as absent.
          if (table.interval != 0 && !table.offsets.empty()) out.checkpoints = std::move(table);
        }
        break;
      case kUnicodePathField:
        if (size >= 5 && data[0] == 1) out.unicode_path.emplace(le32(data.data() + 1), data.substr(5));
        break;
      default:
        break;
    }
  }
  return out;
}

// The lengths must come from the local header, because its extra area may differ in size from the
// one in the central directory. For a header at 1000 with an 8-byte name and 9 extra bytes, the
// data starts at 1000 + 30 + 8 + 9 = 1047.
Result<std::uint64_t> local_data_offset(std::string_view header, std::uint64_t position) {
  ZipCursor c(header, position);
  TM_ASSIGN_OR_RETURN(std::uint32_t signature, c.u32());
  if (signature != kLocalSignature) return format_error(position, "expected a local file header, got " + hex32(signature));
  // Moves from byte 4 to byte 26, where the name length stands.
  TM_TRY(c.take(22));
  TM_ASSIGN_OR_RETURN(std::uint16_t name_length, c.u16());
  TM_ASSIGN_OR_RETURN(std::uint16_t extra_length, c.u16());
  const std::uint64_t length = kLocalHeaderSize + name_length + extra_length;
  if (position > UINT64_MAX - length) return offset_error(position, position);
  return position + length;
}

std::optional<std::string> unicode_path_name(std::string_view raw_name, std::uint32_t crc, std::string_view name) {
  // The field carries the checksum of the raw name it was made for. A mismatch means the raw name
  // was changed afterwards and the Unicode name is stale, so the caller gets no name.
  if (crc != crc32(raw_name) || !unicode::is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::string decode_member_name(std::string_view raw) { return charset::decode_zip_name(raw); }

// Out-of-range fields are pulled into range instead of refused, so a zero date reads as
// 1980-01-01. The day is not checked against its month: it is added to the first of the month, so
// 31 February 2023 becomes 3 March. The fields carry no time zone and are counted as UTC.
std::int64_t dos_time_to_nanos(std::uint16_t date, std::uint16_t time) {
  const std::int64_t year = 1980 + (date >> 9);
  unsigned month = (date >> 5) & 15;
  month = month == 0 ? 1 : (month > 12 ? 12 : month);
  unsigned day = date & 31;
  if (day == 0) day = 1;
  const std::int64_t hour = std::min(time >> 11, 23);
  const std::int64_t minute = std::min((time >> 5) & 63, 59);
  // Seconds are stored halved; the field values 30 and 31 would give 60 and 62 and are capped at
  // 59.
  const std::int64_t second = std::min(2 * (time & 31), 59);
  const std::int64_t days = temporal::days_from_civil(year, month, 1) + (day - 1);
  return ((days * 24 + hour) * 60 + minute) * 60 * kNanosPerSecond + second * kNanosPerSecond;
}

std::pair<std::uint16_t, std::uint16_t> nanos_to_dos_time(std::int64_t nanos) {
  const std::int64_t seconds = temporal::floor_div(nanos, kNanosPerSecond);
  // A directory written back converts the same few seconds for every
  // member it holds.
  thread_local std::int64_t last_seconds = std::numeric_limits<std::int64_t>::min();
  // Being thread_local, the memo needs no lock. `last_seconds` starts at a value that no
  // nanosecond count divided by a billion can reach, so the empty answer is not returned by
  // mistake.
  thread_local std::pair<std::uint16_t, std::uint16_t> last_answer;
  if (seconds == last_seconds) return last_answer;
  const std::int64_t days = temporal::floor_div(seconds, 86400);
  const std::int64_t of_day = seconds - days * 86400;
  const temporal::CivilDate date = temporal::civil_from_days(days);
  // The year field counts from 1980 in 7 bits, so earlier times become 1980-01-01 00:00:00 and
  // later ones 2107-12-31 23:59:58. Both returns leave the memo untouched.
  if (date.year < 1980) return {0x0021, 0};
  if (date.year > 2107) return {0xFF9F, 0xBF7D};
  const auto dos_date = static_cast<std::uint16_t>(((date.year - 1980) << 9) | (date.month << 5) | date.day);
  // Halving drops odd seconds: 12:30:45 is stored with 22 and reads back as 12:30:44. The
  // timestamp field in the extra area keeps the full second.
  const auto dos_time = static_cast<std::uint16_t>(((of_day / 3600) << 11) | (((of_day / 60) % 60) << 5) |
                                                   ((of_day % 60) / 2));
  last_seconds = seconds;
  last_answer = {dos_date, dos_time};
  return last_answer;
}

Result<ContentCoding> method_coding(std::uint16_t method) {
  switch (method) {
    case 0: return ContentCoding::Identity;
    case 8: return ContentCoding::Deflate;
    case 93: return ContentCoding::Zstd;
    default:
      return Error(err::Unsupported{StaticText::from_static("decoding a zip member"),
                                    "compression method " + std::to_string(method)});
  }
}

// Each field goes in with one append: a directory written back on every
// commit is thousands of them.
void put16(std::string& out, std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  out.append(bytes, sizeof bytes);
}
void put32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
  out.append(bytes, sizeof bytes);
}
void put64(std::string& out, std::uint64_t value) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  out.append(bytes, sizeof bytes);
}
// The patch functions overwrite bytes already in `out` and do not grow it; the whole field must
// exist from `at` on.
void patch16(std::string& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>(value >> 8);
}
void patch32(std::string& out, std::size_t at, std::uint32_t value) {
  patch16(out, at, static_cast<std::uint16_t>(value));
  patch16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}
void patch64(std::string& out, std::size_t at, std::uint64_t value) {
  patch32(out, at, static_cast<std::uint32_t>(value));
  patch32(out, at + 4, static_cast<std::uint32_t>(value >> 32));
}

namespace {

// The extended timestamp block, when the seconds fit 32 signed bits.
void put_timestamp(std::string& extra, std::int64_t modified) {
  const std::int64_t seconds = temporal::floor_div(modified, kNanosPerSecond);
  // Outside this range, which ends in January 2038, no field is written and a reader has only the
  // DOS time.
  if (seconds < INT32_MIN || seconds > INT32_MAX) return;
  put16(extra, kTimestampField);
  put16(extra, 5);
  extra.push_back(1);
  // The signed cast keeps the bit pattern of negative seconds, which parse_extra_fields turns back
  // the same way.
  put32(extra, static_cast<std::uint32_t>(static_cast<std::int32_t>(seconds)));
}

void store16(char* at, std::uint16_t value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>(value >> 8);
}
void store32(char* at, std::uint32_t value) {
  store16(at, static_cast<std::uint16_t>(value));
  store16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

// The fixed fields from the version needed to the uncompressed size, shared
// by the central and the local header: 22 bytes from `at`.
constexpr std::size_t kCommonFieldsSize = 22;
void store_common_fields(char* at, const ZipEntry& entry, bool zip64) {
  const auto [dos_date, dos_time] = nanos_to_dos_time(entry.modified);
  // The version a reader needs: method 93 asks for the highest and so wins over zip64, which in
  // turn wins over the base value of 20.
  store16(at, entry.method == 93 ? 63 : (zip64 ? 45 : 20));
  store16(at + 2, entry.flags);
  store16(at + 4, entry.method);
  store16(at + 6, dos_time);
  store16(at + 8, dos_date);
  store32(at + 10, entry.crc);
  store32(at + 14, clamp32(entry.compressed_size));
  store32(at + 18, clamp32(entry.uncompressed_size));
}

}  // namespace

void write_central_header(std::string& out, const ZipEntry& entry) {
  // The extra area: zip64 values that do not fit, the timestamp when the
  // seconds fit 32 signed bits, the Unicode path the name came from, the
  // checkpoint table while the area stays within its 16-bit length.
  std::string zip64;
  // The order must match the one parse_extra_fields reads in. A small member at an offset of 5 GiB
  // gets an 8-byte field with the offset alone, while its sizes stay in the fixed part.
  for (std::uint64_t value : {entry.uncompressed_size, entry.compressed_size, entry.local_header_offset}) {
    if (value >= kMax32) put64(zip64, value);
  }
  std::string extra;
  if (!zip64.empty()) {
    put16(extra, kZip64Field);
    put16(extra, static_cast<std::uint16_t>(zip64.size()));
    extra += zip64;
  }
  put_timestamp(extra, entry.modified);
  // Needs the raw name, because the field is tied to it by checksum. The 9 bytes are the field's
  // id and size (4), its version (1) and the checksum (4).
  if (entry.unicode_path && entry.raw_name && extra.size() + 9 + entry.name.size() <= 0xFFFF) {
    put16(extra, kUnicodePathField);
    put16(extra, static_cast<std::uint16_t>(5 + entry.name.size()));
    extra.push_back(1);
    put32(extra, crc32(*entry.raw_name));
    extra += entry.name;
  }
  if (entry.checkpoints && !entry.checkpoints->offsets.empty()) {
    const std::uint64_t data = 8 * (entry.checkpoints->offsets.size() + 1);
    // The table is dropped whole when it does not fit, and the member is still written. After the
    // 9 bytes of a timestamp alone, 8189 offsets fit: 9 + 4 + 8 * 8190 = 65533.
    if (data <= 0xFFFF && extra.size() + 4 + data <= 0xFFFF) {
      put16(extra, kCheckpointField);
      put16(extra, static_cast<std::uint16_t>(data));
      put64(extra, entry.checkpoints->interval);
      for (std::uint64_t offset : entry.checkpoints->offsets) put64(extra, offset);
    }
  }
  const std::string_view name = entry.raw_name ? std::string_view(*entry.raw_name) : std::string_view(entry.name);
  std::string_view comment = entry.comment;
  // The length field has 16 bits, so a longer comment is replaced by its raw bytes when the entry
  // has them, else by none, and is not cut in the middle.
  if (comment.size() > 0xFFFF) comment = entry.raw_comment ? std::string_view(*entry.raw_comment) : comment.substr(0, 0);
  // The 46 fixed bytes go in with one append.
  char head[46];
  store32(head, kCentralSignature);
  store16(head + 4, entry.version_made_by);
  store_common_fields(head + 6, entry, !zip64.empty());
  char* rest = head + 6 + kCommonFieldsSize;
  store16(rest, static_cast<std::uint16_t>(name.size()));
  store16(rest + 2, static_cast<std::uint16_t>(extra.size()));
  store16(rest + 4, static_cast<std::uint16_t>(comment.size()));
  // The starting volume and the internal attributes are written as zero.
  store16(rest + 6, 0);
  store16(rest + 8, 0);
  store32(rest + 10, entry.external_attributes);
  store32(rest + 14, clamp32(entry.local_header_offset));
  static_assert(6 + kCommonFieldsSize + 18 == sizeof head);
  out.append(head, sizeof head);
  out += name;
  out += extra;
  out += comment;
}

void write_local_header(std::string& out, const ZipEntry& entry, bool provisional) {
  std::string extra;
  // A provisional header gets the zip64 field whatever the sizes are, so its length does not
  // depend on them. Unlike the central header, both sizes go in together, which fixes the field at
  // 16 bytes of data, ahead of the timestamp.
  if (provisional || entry.uncompressed_size >= kMax32 || entry.compressed_size >= kMax32) {
    put16(extra, kZip64Field);
    put16(extra, 16);
    put64(extra, entry.uncompressed_size);
    put64(extra, entry.compressed_size);
  }
  const bool zip64 = !extra.empty();
  put_timestamp(extra, entry.modified);
  const std::string_view name = entry.raw_name ? std::string_view(*entry.raw_name) : std::string_view(entry.name);
  char head[30];
  store32(head, kLocalSignature);
  store_common_fields(head + 4, entry, zip64);
  store16(head + 4 + kCommonFieldsSize, static_cast<std::uint16_t>(name.size()));
  store16(head + 6 + kCommonFieldsSize, static_cast<std::uint16_t>(extra.size()));
  static_assert(8 + kCommonFieldsSize == sizeof head);
  out.append(head, sizeof head);
  out += name;
  out += extra;
}

// `start` and `size` describe the central directory, and these records must be stored directly
// after it, since the locator points at `start + size`. The comment must fit the 16-bit length
// field.
void write_end_records(std::string& out, std::uint64_t start, std::uint64_t size, std::uint64_t count,
                       std::string_view comment) {
  // One value over its limit is enough to write both the zip64 record and its locator, and they
  // then carry all the values in full. With 70000 members the zip64 record says 70000 and the
  // classic record below says 65535.
  if (start >= kMax32 || count > 0xFFFF || size >= kMax32) {
    const std::uint64_t zip64_end = start + size;
    put32(out, kZip64EndSignature);
    // The record's size without its signature and this field: 56 - 12 = 44.
    put64(out, 44);
    put16(out, 0x032D);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, size);
    put64(out, start);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);
    put64(out, zip64_end);
    put32(out, 1);
  }
  const auto entries = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF));
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, entries);
  put16(out, entries);
  put32(out, clamp32(size));
  put32(out, clamp32(start));
  put16(out, static_cast<std::uint16_t>(comment.size()));
  out += comment;
}

}  // namespace tessmar::zip
