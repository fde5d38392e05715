/*
 * Keeps a zip archive's central directory in memory over a byte storage and writes it back after
 * changes. The first call that needs the directory parses it from the storage's end into a map
 * keyed by member path; lookups, listings and data offsets then work from that map. Removing a
 * member only edits the map and marks it changed. A flush, a close or the destructor then packs
 * the remaining members towards the front and writes a new directory behind them. The directory,
 * its pending flags and the progress of an interrupted move are shared state, which the public
 * methods reach under lock().
 */
#include "zip/archive.h"

#include <algorithm>
#include <cstring>

#include "coding/restart_scan.h"
#include "fs/location.h"
#include "holder/io_base.h"
#include "iobase/allocation.h"
#include "log/log.h"
#include "uri/parser.h"
#include "zip/name.h"

namespace tessmar::zip {
namespace {

// The longest end record: 22 bytes and a comment of 65535.
constexpr std::uint64_t kLongestEnd = 65557;
// Compaction copies a member in pieces of this size, so memory stays bounded for large members.
// 150000 bytes go in three pieces: 65536, 65536 and 18928.
constexpr std::size_t kCopyChunk = 65536;

// Stands in for a storage without a URL, so an archive has a location for its messages either way.
// The static is parsed once, on first use.
const Url& fallback_location() {
  static const Url location = Url::parse("mem://0/0x0").value();
  return location;
}

Url location_of(const iobase::IOHandle& storage) {
  std::optional<Url> url = storage.url();
  return url ? std::move(*url) : fallback_location();
}

// The bytes [offset, offset + length) from the tail when it holds them.
std::optional<std::string_view> from_tail(std::string_view tail, std::uint64_t tail_start, std::uint64_t offset,
                                          std::uint64_t length) {
  // The first test keeps the subtraction from wrapping, and the length is compared with what
  // remains so that no sum can overflow. With a 50-byte tail starting at 100, offset 140 and
  // length 10 fit; length 11 does not.
  if (offset < tail_start || offset - tail_start > tail.size() || length > tail.size() - (offset - tail_start)) {
    return std::nullopt;
  }
  return tail.substr(static_cast<std::size_t>(offset - tail_start), static_cast<std::size_t>(length));
}

// Tells an absent storage, which the callers treat as one of size 0, from a failure they must
// handle as an error.
bool is_missing(const Error& error) {
  const err::Io* io = error.as<err::Io>();
  return io != nullptr && io->error.kind == IoKind::NotFound;
}

// A table whose offsets do not strictly increase inside the member is no table.
std::shared_ptr<const Checkpoints> sane_table(std::optional<Checkpoints> table, std::uint64_t compressed) {
  if (!table) return nullptr;
  std::uint64_t previous = 0;
  for (std::size_t k = 0; k < table->offsets.size(); ++k) {
    const std::uint64_t offset = table->offsets[k];
    // The first offset has no predecessor, so a 0 passes here; checkpoint_start answers it with
    // the member's beginning. Offsets 10, 20, 20 lose the whole table, not just the last entry.
    if (offset >= compressed || (k > 0 && offset <= previous)) return nullptr;
    previous = offset;
  }
  return std::make_shared<const Checkpoints>(std::move(*table));
}

// One central record as an entry, keyed; none for a record naming the root.
Result<std::optional<ZipEntry>> entry_of(const CentralHeader& h, std::int64_t shift, std::uint64_t end_position) {
  ZipEntry e;
  std::uint64_t uncompressed = h.uncompressed_size;
  std::uint64_t compressed = h.compressed_size;
  std::uint64_t recorded = h.local_header_offset;
  TM_ASSIGN_OR_RETURN(ExtraFields extra,
                      parse_extra_fields(h.extra, h.extra_position, uncompressed, compressed, recorded));
  std::string name;
  bool from_unicode_path = false;
  // The Unicode name wins only when unicode_path_name yields one that is not empty; otherwise the
  // header's own name is decoded below.
  if (extra.unicode_path) {
    if (std::optional<std::string> unicode = unicode_path_name(h.name, extra.unicode_path->first,
                                                               extra.unicode_path->second)) {
      name = std::move(*unicode);
      from_unicode_path = !name.empty();
    }
  }
  if (name.empty()) name = decode_member_name(h.name);
  // The raw bytes are kept only where decoding changed them, so an unset raw_name means the header
  // holds the name as it stands.
  if (name != h.name) e.raw_name = std::string(h.name);
  e.unicode_path = from_unicode_path;
  e.comment = decode_member_name(h.comment);
  if (e.comment != h.comment) e.raw_comment = std::string(h.comment);
  e.modified = extra.modified ? *extra.modified : dos_time_to_nanos(h.dos_date, h.dos_time);
  e.compressed_size = compressed;
  e.uncompressed_size = uncompressed;
  // A 64-bit offset plus a signed shift can leave the unsigned range at either end, hence the
  // wider sum. Recorded offset 10 with shift -20 gives -10 and is refused.
  const __int128 placed = static_cast<__int128>(recorded) + shift;
  if (placed < 0 || placed > static_cast<__int128>(UINT64_MAX)) return offset_error(recorded, end_position);
  e.local_header_offset = static_cast<std::uint64_t>(placed);
  e.checkpoints = sane_table(std::move(extra.checkpoints), compressed);
  e.crc = h.crc;
  e.external_attributes = h.external_attributes;
  e.version_made_by = h.version_made_by;
  e.flags = h.flags;
  e.method = h.method;
  TM_ASSIGN_OR_RETURN(std::string path, resolve_member_path("", name));
  if (path.empty()) return std::optional<ZipEntry>();
  // The folder mark comes from the slash that ends the decoded name, so a file "a" and a folder
  // "a/" get different keys.
  e.name = !name.empty() && name.back() == '/' ? folder_key(path) : std::move(path);
  return std::optional<ZipEntry>(std::move(e));
}

// Members ordered by header offset may not overlap each other or the
// central directory; each learns the bound its data must stay within.
Status bound_members(std::map<std::string, ZipEntry>& members, std::uint64_t directory_start) {
  // Pointers into the map stay valid because sorting moves only the pointers, never the map's
  // nodes. bound_members relies on this to write each bound into the entry itself.
  std::vector<ZipEntry*> order;
  order.reserve(members.size());
  for (auto& [key, entry] : members) order.push_back(&entry);
  const auto by_offset = [](const ZipEntry* a, const ZipEntry* b) {
    return a->local_header_offset < b->local_header_offset;
  };
  // The check spares the sort when key order already is offset order. Entries sharing an offset
  // stay in key order.
  if (!std::is_sorted(order.begin(), order.end(), by_offset)) std::stable_sort(order.begin(), order.end(), by_offset);
  for (std::size_t k = 0; k < order.size(); ++k) {
    ZipEntry& e = *order[k];
    const std::uint64_t bound = k + 1 < order.size() ? order[k + 1]->local_header_offset : directory_start;
    const std::uint64_t end = e.compressed_size > UINT64_MAX - kLocalHeaderSize - e.local_header_offset
                                  ? UINT64_MAX
                                  : e.local_header_offset + kLocalHeaderSize + e.compressed_size;
    // This end is the least possible, as the name and extra lengths of the local header are not
    // read yet; check_bound repeats the test once they are. A header at 100 with 50 compressed
    // bytes needs 180, so a next header at 170 is refused. Two entries at one offset fail too.
    if (end > bound) {
      return format_error(e.local_header_offset, "expected the member " + e.name + " to end before byte " +
                                                     std::to_string(bound) + ", got an end at byte " +
                                                     std::to_string(end));
    }
    e.end_bound = bound;
  }
  return ok_status();
}

// The local header's own lengths may not carry the data past its bound.
Status check_bound(const ZipEntry& entry, std::uint64_t data_start) {
  // The first comparison must come first: it keeps the subtraction in the second from wrapping
  // when the header's lengths already carry the data start past the bound.
  if (data_start <= entry.end_bound && entry.compressed_size <= entry.end_bound - data_start) return ok_status();
  const std::uint64_t end =
      entry.compressed_size > UINT64_MAX - data_start ? UINT64_MAX : data_start + entry.compressed_size;
  return format_error(entry.local_header_offset, "expected the member " + entry.name + " to end before byte " +
                                                     std::to_string(entry.end_bound) + ", got an end at byte " +
                                                     std::to_string(end));
}

}  // namespace

ZipArchive::ZipArchive(iobase::IOBase storage)
    : ZipArchive(std::unique_ptr<iobase::IOHandle>(std::make_unique<iobase::IOBase>(std::move(storage)))) {}

// location_ is computed from *storage_, so the class must declare storage_ before location_:
// members are initialised in order of declaration.
ZipArchive::ZipArchive(std::unique_ptr<iobase::IOHandle> storage)
    : storage_(std::move(storage)), location_(location_of(*storage_)) {}

ZipArchive::~ZipArchive() {
  // The last handle is gone with changes a failed write-back left pending:
  // one more try, as zipfile's close makes, since nobody can flush later.
  if (!directory_ || !directory_->directory_changed) return;
  // A destructor has no caller to hand the status to, so a failure goes to the log, with the
  // credentials in the location masked.
  Status written = write_back();
  if (!written.ok()) {
    log::write(log::Level::Warn, "tessmar::zip",
               "writing back the directory of " + fs::location::mask_credentials(location_.text()) +
                   " as its last handle went: " + written.error().display());
  }
}

// Loads the directory ahead of a change and drops the pointer, which may be used only while the
// lock is held.
Status ZipArchive::load_for_change() {
  auto held = lock();
  TM_TRY(read_directory_for_change());
  return ok_status();
}

// Drops a cached directory when the storage's size differs from storage_end, so a change starts
// from what is stored now: loaded at 500 bytes and found at 620, it is read again. With changes
// pending it is kept, since a reload would lose them. An absent storage counts as size 0; other
// size failures leave the cache as it is.
Result<ZipDirectory*> ZipArchive::read_directory_for_change() {
  if (directory_ && !directory_->directory_changed && !directory_->data_changed && !directory_->compaction) {
    storage_->refresh_stored();
    Result<std::uint64_t> sized = storage_->try_size();
    const std::uint64_t size = sized.ok() ? sized.value() : 0;
    if ((sized.ok() || is_missing(sized.error())) && size != directory_->storage_end) directory_.reset();
  }
  return read_directory();
}

// Returns the cached directory or parses it; the caller holds the lock. The result is built in a
// local and moved into directory_ at the end, so a failed parse leaves nothing loaded and the next
// call tries again. The pointer lasts until directory_ is reset.
Result<ZipDirectory*> ZipArchive::read_directory() {
  if (directory_) return &*directory_;
  ++read_requests_;
  Result<std::uint64_t> sized = storage_->try_size();
  if (!sized.ok() && !is_missing(sized.error())) return std::move(sized).error();
  const std::uint64_t size = sized.ok() ? sized.value() : 0;
  ZipDirectory dir;
  // An absent or empty storage is an archive without members, not a malformed one, so a new
  // archive can start from nothing.
  if (size == 0) {
    directory_ = std::move(dir);
    return &*directory_;
  }
  if (size < kEndRecordSize) {
    return format_error(0, "expected at least 22 bytes of zip archive, got " + std::to_string(size));
  }
  // The tail covers the longest possible end record, or the whole storage if that is shorter:
  // 100000 bytes start at 34443, 5000 bytes at 0. Small directories often lie in it too and then
  // need no further read.
  const std::uint64_t tail_start = size - std::min(size, kLongestEnd);
  ++read_requests_;
  TM_ASSIGN_OR_RETURN(std::string tail_bytes, storage_->read_range_bytes(tail_start, size - tail_start));
  const std::string_view tail = tail_bytes;

  // The end record: the highest signature whose record ends exactly at the
  // end wins, else the highest whose record still fits.
  std::optional<std::size_t> found;
  std::optional<std::size_t> fallback;
  static constexpr char kSig[4] = {'P', 'K', 5, 6};
  if (tail.size() >= kEndRecordSize) {
    // Walks down from the last place a whole record fits; the decrement inside the test lets the
    // unsigned index reach 0 without wrapping. A 30-byte tail starts at 8.
    for (std::size_t p = tail.size() - kEndRecordSize + 1; p-- > 0;) {
      if (std::memcmp(tail.data() + p, kSig, 4) != 0) continue;
      const auto* b = reinterpret_cast<const unsigned char*>(tail.data() + p + 20);
      // The comment length is little-endian at bytes 20 and 21 of the record. A record at 8 with a
      // comment of 5 ends at 35; a signature whose record would run past the tail counts for
      // neither choice.
      const std::size_t end = p + kEndRecordSize + (b[0] | (b[1] << 8));
      if (end == tail.size()) {
        found = p;
        break;
      }
      if (end < tail.size() && !fallback) fallback = p;
    }
  }
  if (!found) found = fallback;
  if (!found) return format_error(tail_start, "expected an end of central directory record in the archive's last 64 KiB");
  const std::size_t p = *found;
  std::uint64_t end_position = tail_start + p;
  TM_ASSIGN_OR_RETURN(EndRecord end, parse_end_record(tail.substr(p), end_position));
  dir.comment = std::string(tail.substr(p + kEndRecordSize, std::min<std::size_t>(end.comment_length,
                                                                                  tail.size() - p - kEndRecordSize)));
  TM_TRY(check_single_volume(end.volume, end.directory_volume));
  // A total of 0xFFFF is the marker for a count held in the zip64 record, so a mismatch there does
  // not mean a split directory.
  if (end.total_entries != end.volume_entries && end.total_entries != 0xFFFF) {
    return Error(err::Unsupported{
        StaticText::from_static("reading a zip archive whose directory is split across volumes"),
        std::to_string(end.volume_entries) + " of " + std::to_string(end.total_entries) + " records on this volume"});
  }
  std::uint64_t total = end.total_entries;
  std::uint64_t directory_size = end.directory_size;
  std::uint64_t directory_offset = end.directory_offset;
  // A field at its largest value may be a zip64 marker or a true value. When no locator is found
  // below, the values of the plain end record stand.
  const bool wants_zip64 = end.total_entries == 0xFFFF || end.directory_offset == kMax32 || end.directory_size == kMax32;
  if (wants_zip64 && end_position >= kZip64LocatorSize) {
    std::string read_locator;
    // The locator sits directly before the end record. It is read separately only when the tail
    // does not hold it, and read_locator must outlive the view made of it.
    std::optional<std::string_view> locator =
        from_tail(tail, tail_start, end_position - kZip64LocatorSize, kZip64LocatorSize);
    if (!locator) {
      ++read_requests_;
      TM_ASSIGN_OR_RETURN(read_locator, storage_->read_range_bytes(end_position - kZip64LocatorSize, kZip64LocatorSize));
      locator = read_locator;
    }
    TM_ASSIGN_OR_RETURN(std::optional<std::uint64_t> zip64_offset,
                        parse_zip64_locator(*locator, end_position - kZip64LocatorSize));
    if (zip64_offset) {
      std::string read_record;
      std::optional<std::string_view> record = from_tail(tail, tail_start, *zip64_offset, kZip64EndSize);
      if (!record) {
        ++read_requests_;
        TM_ASSIGN_OR_RETURN(read_record, storage_->read_range_bytes(*zip64_offset, kZip64EndSize));
        record = read_record;
      }
      TM_ASSIGN_OR_RETURN(Zip64End zip64, parse_zip64_end_record(*record, *zip64_offset));
      total = zip64.total_entries;
      directory_size = zip64.directory_size;
      directory_offset = zip64.directory_offset;
      // The directory ends where the zip64 record begins, so the placement below must count back
      // from there and not from the plain end record.
      end_position = *zip64_offset;
    }
  }

  // Placement: bytes prepended to the archive shift every recorded offset.
  if (directory_offset > UINT64_MAX - directory_size) {
    return format_error(end_position, "the central directory extends past the address space");
  }
  // Refusing a directory larger than the space before its end keeps the next subtraction from
  // wrapping.
  if (directory_size > end_position || end_position > size) return offset_error(directory_offset, end_position);
  const std::uint64_t start = end_position - directory_size;
  // The start is counted back from the end record and compared with the recorded offset. An end at
  // 1000 and a size of 200 give start 800; with 300 recorded, the shift is 500, and entry_of adds
  // it to each member's offset.
  const __int128 signed_shift = static_cast<__int128>(start) - static_cast<__int128>(directory_offset);
  if (signed_shift > INT64_MAX || signed_shift < INT64_MIN) return offset_error(directory_offset, end_position);
  const auto shift = static_cast<std::int64_t>(signed_shift);
  dir.central_directory_start = start;
  dir.leading_bytes = shift > 0 ? static_cast<std::uint64_t>(shift) : 0;

  // Owns the bytes when the directory is not wholly in the tail; the cursor and the header views
  // point into it, so it must live through the loop.
  std::string read_central;
  std::optional<std::string_view> central = from_tail(tail, tail_start, start, directory_size);
  if (!central) {
    ++read_requests_;
    TM_ASSIGN_OR_RETURN(read_central, storage_->read_range_bytes(start, directory_size));
    if (read_central.size() != directory_size) return offset_error(directory_offset, end_position);
    central = read_central;
  }
  ZipCursor cursor(*central, start);
  // The loop stops at the count or when less than one header remains, so an overlarge count cannot
  // drive it past the bytes.
  for (std::uint64_t k = 0; k < total && cursor.remaining() >= kCentralHeaderSize; ++k) {
    TM_ASSIGN_OR_RETURN(CentralHeader header, parse_central_header(cursor));
    TM_ASSIGN_OR_RETURN(std::optional<ZipEntry> entry, entry_of(header, shift, end_position));
    if (!entry) continue;
    std::string key = entry->name;
    // Archives list their members mostly in key order: append at the end
    // without a search when the key sorts last.
    if (dir.members.empty() || dir.members.rbegin()->first < key) {
      dir.members.emplace_hint(dir.members.end(), std::move(key), std::move(*entry));
    } else {
      // Also taken when the key equals the last one. For a repeated name the later record replaces
      // the earlier, so one entry a key remains.
      dir.members.insert_or_assign(std::move(key), std::move(*entry));
    }
  }
  TM_TRY(bound_members(dir.members, start));
  // Bytes before the first member (a self-extractor's stub) stay where they
  // are, whether the recorded offsets count from them or from the file's start.
  std::uint64_t first = start;
  // With no members this stays the directory's start, so everything before the directory counts as
  // leading bytes and compaction keeps it. With shift 0 and the first header at 512, the leading
  // bytes become 512.
  for (const auto& [key, entry] : dir.members) first = std::min(first, entry.local_header_offset);
  dir.leading_bytes = std::max(dir.leading_bytes, first);
  dir.storage_end = size;
  directory_ = std::move(dir);
  return &*directory_;
}

Status ZipArchive::open() {
  auto held = lock();
  TM_TRY(read_directory());
  return ok_status();
}

// Only looks, and unlike the other queries never triggers a read of the storage.
bool ZipArchive::directory_loaded() {
  auto held = lock();
  return directory_.has_value();
}

Status ZipArchive::flush() {
  auto held = lock();
  return write_back();
}

// The directory is dropped only after a successful write-back; on failure it stays loaded with its
// changes, so that a later flush can try again.
Status ZipArchive::close() {
  auto held = lock();
  TM_TRY(write_back());
  directory_.reset();
  return ok_status();
}

// Returns a copy, because a pointer into the map could dangle once the lock is released. An
// unknown key is an empty optional, not an error.
Result<std::optional<ZipEntry>> ZipArchive::find_member_locked(std::string_view key) {
  auto held = lock();
  TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory());
  auto it = dir->members.find(std::string(key));
  if (it == dir->members.end()) return std::optional<ZipEntry>();
  return std::optional<ZipEntry>(it->second);
}

Result<bool> ZipArchive::is_folder(std::string_view path) {
  if (path.empty()) return true;
  auto held = lock();
  TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory());
  const std::string prefix = folder_key(path);
  // Keys are sorted, so the first one not below the prefix settles the question. "a/b/c.txt" makes
  // "a/b" a folder even without a record of its own.
  auto it = dir->members.lower_bound(prefix);
  return it != dir->members.end() && it->first.starts_with(prefix);
}

Result<std::vector<ZipChild>> ZipArchive::list_children(std::string_view path, bool recursive, bool include_private) {
  auto held = lock();
  TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory());
  std::map<std::string, bool> found;  // path → folder
  // Several members can imply the same child, and folder wins whatever the order: members "a" and
  // "a/b" list "a" once, as a folder.
  const auto add = [&](std::string child, bool folder) {
    auto [it, fresh] = found.try_emplace(std::move(child), folder);
    if (!fresh && folder) it->second = true;
  };
  for (const auto& [key, entry] : dir->members) {
    std::string_view k = key;
    const bool folder_member = k.ends_with('/');
    while (k.ends_with('/')) k.remove_suffix(1);
    std::string_view rest = k;
    if (!path.empty()) {
      // The slash test keeps siblings out: under "a", "a/b" passes and "ab/c" does not. The size
      // test comes first, so the index stays in range and the folder's own record is skipped.
      if (k.size() <= path.size() || !k.starts_with(path) || k[path.size()] != '/') continue;
      rest = k.substr(path.size() + 1);
    }
    if (rest.empty()) continue;
    if (!include_private) {
      bool hidden = false;
      for (std::size_t at = 0; at <= rest.size();) {
        // A dot at the start of a segment hides the member. Only segments below the listed path
        // count: "src/.cache/x" is hidden under "src" but shown under "src/.cache". The index
        // stays in range because trailing slashes were stripped above.
        if (rest[at] == '.') hidden = true;
        const std::size_t slash = rest.find('/', at);
        if (slash == std::string_view::npos) break;
        at = slash + 1;
      }
      if (hidden) continue;
    }
    const std::size_t first = rest.find('/');
    if (!recursive) {
      // A deeper member stands only for its first segment: listing "a", the member "a/b/c" yields
      // the folder "a/b".
      if (first != std::string_view::npos) {
        add(join_member_path(path, rest.substr(0, first)), true);
      } else {
        add(join_member_path(path, rest), folder_member);
      }
      continue;
    }
    if (folder_member) {
      if (first != std::string_view::npos) add(join_member_path(path, rest.substr(0, first)), true);
      add(join_member_path(path, rest), true);
    } else {
      // Adds each parent of a file as a folder, since archives need not hold records for them:
      // "x/y/z" adds "x" and "x/y" before the file itself.
      for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/', slash + 1)) {
        add(join_member_path(path, rest.substr(0, slash)), true);
      }
      add(join_member_path(path, rest), false);
    }
  }
  std::vector<ZipChild> out;
  out.reserve(found.size());
  for (auto& [child, folder] : found) out.push_back({child, folder});
  return out;
}

// Removes the file and the folder record of a path from the map; the storage is untouched until
// the next write-back. data_changed makes that write-back compact the members over the gap.
// Returns false, with nothing marked, when neither record exists.
Result<bool> ZipArchive::unlink_member(std::string_view path) {
  TM_ASSIGN_OR_RETURN(std::string key, resolve_member_path("", path));
  auto held = lock();
  TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory_for_change());
  const std::string folder = folder_key(key);
  const bool removed = (dir->members.erase(key) + dir->members.erase(folder)) > 0;
  if (removed) {
    dir->data_offsets.erase(key);
    dir->data_offsets.erase(folder);
    dir->directory_changed = true;
    dir->data_changed = true;
  }
  return removed;
}

Status ZipArchive::remove_path(const Url& location, std::string_view path) {
  // The empty path is the archive itself, so the whole storage goes.
  if (path.empty()) return delete_storage();
  // One level is enough to see whether a folder is empty, and private names are included so that a
  // folder holding only dot files is refused too.
  TM_ASSIGN_OR_RETURN(std::vector<ZipChild> children, list_children(path, false, true));
  if (!children.empty()) {
    return Error(err::Io{IoError::with_message(IoKind::DirectoryNotEmpty, fs::location::mask_credentials(location.text()))});
  }
  TM_TRY(unlink_member(path));
  return flush();
}

std::optional<iobase::IOBase> ZipArchive::parent() {
  auto held = lock();
  return storage_->parent();
}

Status ZipArchive::delete_storage() {
  auto held = lock();
  // Pending changes go with the directory, so the destructor finds nothing to write back to a
  // storage just removed.
  directory_.reset();
  ++write_requests_;
  return storage_->remove(false);
}

Result<std::uint64_t> ZipArchive::data_offset(const ZipEntry& entry) {
  auto held = lock();
  return data_offset_locked(entry);
}

Result<std::uint64_t> ZipArchive::data_offset_locked(const ZipEntry& entry) {
  TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory());
  // The data start depends on the name and extra lengths in the local header, which may differ
  // from the central record's, so it takes one read a member and is then remembered.
  if (auto it = dir->data_offsets.find(entry.name); it != dir->data_offsets.end()) return it->second;
  char header[kLocalHeaderSize];
  ++read_requests_;
  TM_TRY(storage_->pread_exact(entry.local_header_offset, header));
  TM_ASSIGN_OR_RETURN(std::uint64_t start,
                      local_data_offset(std::string_view(header, sizeof header), entry.local_header_offset));
  // Checked before it is stored, so a remembered offset has passed the bound. A header at 100 with
  // a 5-byte name and no extra field puts the data at 135.
  TM_TRY(check_bound(entry, start));
  TM_ASSIGN_OR_RETURN(dir, read_directory());
  dir->data_offsets[entry.name] = start;
  return start;
}

Result<std::string> ZipArchive::read_storage_range(std::uint64_t offset, std::uint64_t length) {
  auto held = lock();
  return read_storage_range_locked(offset, length);
}

Result<std::string> ZipArchive::read_storage_range_locked(std::uint64_t offset, std::uint64_t length) {
  ++read_requests_;
  return storage_->read_range_bytes(offset, length);
}

Result<std::size_t> ZipArchive::pread_storage(std::uint64_t offset, std::span<char> buffer) {
  auto held = lock();
  ++read_requests_;
  return storage_->pread(offset, buffer);
}

// Picks where decoding can begin to reach `offset`, as a pair of compressed and decoded positions;
// {0, 0} means from the member's start. Table entry k stands for decoded position interval * (k +
// 1). With interval 1000 and offsets 400 and 790, offset 2500 gives {790, 2000}, and 5000 gives
// the same, being past the last entry.
Result<std::pair<std::uint64_t, std::uint64_t>> ZipArchive::checkpoint_start(const ZipEntry& entry,
                                                                             std::uint64_t data_start,
                                                                             std::uint64_t offset) {
  using Start = std::pair<std::uint64_t, std::uint64_t>;
  const Checkpoints* table = entry.checkpoints.get();
  // An offset below one interval has no checkpoint before it; returning here also keeps the index
  // computation below from wrapping under 0.
  if (table == nullptr || table->interval == 0 || table->offsets.empty() || offset < table->interval) {
    return Start{0, 0};
  }
  const std::uint64_t k = std::min<std::uint64_t>(table->offsets.size() - 1, offset / table->interval - 1);
  const std::uint64_t compressed = table->offsets[k];
  const std::uint64_t decoded = table->interval * (k + 1);
  if (compressed == 0) return Start{0, 0};
  TM_ASSIGN_OR_RETURN(ContentCoding coding, method_coding(entry.method));
  std::string window;
  {
    // The lock covers only the lookup and the read. The window is judged without it, and the
    // directory is fetched again afterwards because it may have been reset meanwhile.
    auto held = lock();
    TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory());
    if (dir->checked_names.contains(entry.name)) return Start{compressed, decoded};
    // The probe takes 4 bytes on either side of the checkpoint and must stay inside the member:
    // for 400 it reads positions 396 to 403. Where that does not fit, the window stays empty and
    // the check fails.
    if (compressed >= 4 && compressed <= entry.compressed_size && entry.compressed_size - compressed >= 4) {
      ++read_requests_;
      TM_ASSIGN_OR_RETURN(window, storage_->read_range_bytes(data_start + compressed - 4, 8));
    }
  }
  const bool good = window.size() == 8 && coding::RestartScan::is_restart_window(coding, window);
  auto held = lock();
  TM_ASSIGN_OR_RETURN(ZipDirectory * dir, read_directory());
  dir->checked_names.insert(entry.name);
  if (good) return Start{compressed, decoded};
  // A table that failed its check is dropped from the cached entry, so entries looked up later
  // carry none and decode from the start.
  if (auto it = dir->members.find(entry.name); it != dir->members.end()) it->second.checkpoints = nullptr;
  return Start{0, 0};
}

// Names a member through the location's fragment. A location already inside an archive is
// extended: fragment "inner.zip" and member "a.txt" give "inner.zip//a.txt". When the fragment
// cannot be decoded or set, the location comes back unchanged.
Url ZipArchive::member_uri(const Url& location, std::string_view member) {
  while (member.ends_with('/')) member.remove_suffix(1);
  std::string fragment;
  std::optional<std::string_view> current = location.uri().fragment();
  bool nested = false;
  if (current) {
    Result<uri::parser::BorrowedOrOwned> decoded =
        uri::parser::percent_decode(*current, StaticText::from_static("uri fragment"));
    if (!decoded.ok()) return location;
    const std::string_view text = decoded.value().view();
    if (!text.empty()) {
      fragment = std::string(text) + "//" + std::string(member);
      nested = true;
    }
  }
  if (!nested) {
    if (member.empty()) return location;
    fragment = std::string(member);
  }
  Url out = location;
  if (!out.set_fragment(fragment).ok()) return location;
  return out;
}

std::string ZipArchive::member_display(const Url& location, std::string_view member) {
  return fs::location::mask_credentials(member_uri(location, member).text());
}

// --- write-back ------------------------------------------------------------

Status ZipArchive::move_member(ZipDirectory& directory, CompactionProgress& progress) {
  // Everything a retry needs is kept in progress: whether the header is written, how many bytes
  // have moved and the piece in hand. A failed call can thus be repeated and continues where it
  // stopped.
  if (!progress.header_written) {
    ++write_requests_;
    TM_TRY(storage_->pwrite_all(progress.to, progress.header));
    progress.header_written = true;
  }
  const std::uint64_t m = progress.header.size();
  auto it = directory.members.find(progress.key);
  // Counts what follows the bytes in progress.header: the rest of the local header, then the data.
  // A 35-byte header of which 30 are held, with 50 compressed bytes, leaves 55.
  const std::uint64_t total = progress.header_length - m + it->second.compressed_size;
  if (progress.from == progress.to) {
    progress.moved = total;  // in place: only the header needed rewriting
    return ok_status();
  }
  while (progress.moved < total || !progress.pending.empty()) {
    // A piece whose write failed is still pending and is written again without a new read: when
    // the move is shorter than the piece, the failed write may already have overwritten its own
    // source. Copying front to back to a lower place leaves bytes not yet read intact.
    if (progress.pending.empty()) {
      const std::uint64_t n = std::min<std::uint64_t>(kCopyChunk, total - progress.moved);
      if (auto failed = iobase::try_resize(progress.pending, n)) {
        return Error(err::Io{IoError::with_message(IoKind::OutOfMemory, *failed)});
      }
      ++read_requests_;
      Status read = storage_->pread_exact(progress.from + m + progress.moved, progress.pending);
      if (!read.ok()) {
        // A failed read may have filled part of the buffer; left in place, it would be taken for a
        // piece ready to write on the next try.
        progress.pending.clear();
        return read;
      }
    }
    ++write_requests_;
    TM_TRY(storage_->pwrite_all(progress.to + m + progress.moved, progress.pending));
    progress.moved += progress.pending.size();
    progress.pending.clear();
  }
  return ok_status();
}

Status ZipArchive::compact(ZipDirectory& dir) {
  std::vector<ZipEntry*> order;
  order.reserve(dir.members.size());
  for (auto& [key, entry] : dir.members) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const ZipEntry* a, const ZipEntry* b) {
    return a->local_header_offset < b->local_header_offset;
  });
  // Members already moved sit front to back from the leading bytes, below
  // every member still to move, so the order holds across a retry.
  std::uint64_t out = dir.leading_bytes;
  for (ZipEntry* e : order) {
    // Saved progress is reused only for the same member at the same place. An interrupted move
    // must not read its header again, as the new header may already lie over the old one.
    if (!dir.compaction || dir.compaction->key != e->name || dir.compaction->from != e->local_header_offset) {
      char fixed[kLocalHeaderSize];
      ++read_requests_;
      TM_TRY(storage_->pread_exact(e->local_header_offset, fixed));
      TM_ASSIGN_OR_RETURN(std::uint64_t data_start,
                          local_data_offset(std::string_view(fixed, sizeof fixed), e->local_header_offset));
      // A move stays within the member's bound, off bytes not yet moved.
      TM_TRY(check_bound(*e, data_start));
      CompactionProgress progress;
      progress.key = e->name;
      progress.from = e->local_header_offset;
      progress.to = out;
      progress.header_length = data_start - e->local_header_offset;
      // Sizes that do not fit 32 bits live in the zip64 extra field, so the whole local header is
      // loaded to patch it. For other members the fixed part suffices, and the name and extra
      // bytes are copied along with the data.
      const bool large = e->compressed_size >= kMax32 || e->uncompressed_size >= kMax32;
      if (large) {
        if (auto failed = iobase::try_resize(progress.header, progress.header_length)) {
          return Error(err::Io{IoError::with_message(IoKind::OutOfMemory, *failed)});
        }
        ++read_requests_;
        TM_TRY(storage_->pread_exact(e->local_header_offset, progress.header));
      } else {
        progress.header.assign(fixed, sizeof fixed);
      }
      std::string& h = progress.header;
      // The checksum and sizes are filled into the header, so the flag announcing a descriptor
      // after the data is cleared. The descriptor itself is left behind, since the copy ends with
      // the compressed data.
      patch16(h, 6, static_cast<std::uint16_t>(e->flags & ~kFlagDescriptor));
      patch32(h, 14, e->crc);
      patch32(h, 18, static_cast<std::uint32_t>(std::min<std::uint64_t>(e->compressed_size, kMax32)));
      patch32(h, 22, static_cast<std::uint32_t>(std::min<std::uint64_t>(e->uncompressed_size, kMax32)));
      if (large) {
        // The extra fields begin after the name, each with a 4-byte id and size. With a 5-byte
        // name the first is at 35; if it holds 9 bytes, the next is at 48.
        const std::size_t name_length = static_cast<unsigned char>(h[26]) | (static_cast<unsigned char>(h[27]) << 8);
        std::size_t at = kLocalHeaderSize + name_length;
        while (at + 4 <= h.size()) {
          const std::uint16_t id = static_cast<unsigned char>(h[at]) | (static_cast<unsigned char>(h[at + 1]) << 8);
          const std::size_t size = static_cast<unsigned char>(h[at + 2]) | (static_cast<unsigned char>(h[at + 3]) << 8);
          const std::size_t data = at + 4;
          if (id == kZip64Field) {
            // The field holds the uncompressed size first, then the compressed one. Each is
            // patched only if the field has room for it, so the header keeps its length.
            const std::size_t avail = std::min(size, h.size() - data);
            if (avail >= 8) patch64(h, data, e->uncompressed_size);
            if (avail >= 16) patch64(h, data + 8, e->compressed_size);
            break;
          }
          at = data + size;
        }
      }
      dir.compaction = std::move(progress);
    }
    TM_TRY(move_member(dir, *dir.compaction));
    // Moved: the entry names its new place at once, so a later failure
    // leaves the directory true to what the storage holds.
    dir.data_offsets.erase(e->name);
    e->local_header_offset = dir.compaction->to;
    e->flags = static_cast<std::uint16_t>(e->flags & ~kFlagDescriptor);
    // The member's end is also the next one's place, so the packed members lie without gaps.
    e->end_bound = out + dir.compaction->header_length + e->compressed_size;
    out = e->end_bound;
    dir.compaction.reset();
  }
  dir.central_directory_start = out;
  dir.data_offsets.clear();
  // Cleared here and not only after the whole write-back: if writing the directory fails,
  // directory_changed still stands and a retry writes it without moving members again.
  dir.data_changed = false;
  return ok_status();
}

// Writes pending changes: members first, as the new directory needs their final offsets, then the
// directory and end records, then the cut and the flush. Does nothing when the directory is not
// loaded or not changed. The caller holds the lock, except in the destructor.
Status ZipArchive::write_back() {
  if (!directory_ || !directory_->directory_changed) return ok_status();
  ZipDirectory& dir = *directory_;
  if (dir.data_changed) TM_TRY(compact(dir));
  std::string buffer;
  // A header is 46 bytes, a short name and a timestamp block: one
  // allocation for most directories.
  buffer.reserve(dir.members.size() * 96 + 64);
  for (const auto& [key, entry] : dir.members) write_central_header(buffer, entry);
  const std::uint64_t start = dir.central_directory_start;
  // buffer.size() here is the size of the central headers alone, taken before the end records are
  // appended.
  write_end_records(buffer, start, buffer.size(), dir.members.size(), dir.comment);
  ++write_requests_;
  TM_TRY(storage_->pwrite_all(start, buffer));
  const std::uint64_t end = start + buffer.size();
  // An archive that shrank still has old bytes behind the new end record, which are cut off: from
  // 1000 bytes to a new end at 700, the last 300 go. One that did not shrink has overwritten its
  // old end.
  if (end < dir.storage_end) {
    ++write_requests_;
    TM_TRY(storage_->truncate(end));
  }
  ++write_requests_;
  TM_TRY(storage_->flush());
  // The flags fall only after the flush succeeds, so a failure at any earlier step leaves the
  // change pending for the next flush, close or the destructor.
  dir.directory_changed = false;
  dir.data_changed = false;
  dir.storage_end = end;
  return ok_status();
}

}  // namespace tessmar::zip
