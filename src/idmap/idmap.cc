#include "idmap/idmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <emmintrin.h>

#include "datatype/datatype.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::idmap {
namespace {

// Words are read from bytes as the platform stores them: byte i at bits 8i.
static_assert(std::endian::native == std::endian::little);

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[gnu::noinline]] bool is_listed_null_spelling(std::string_view text) {
  static constexpr std::string_view kNull[] = {"", "n/a", "null", "none", "[n/a]"};
  return std::any_of(std::begin(kNull), std::end(kNull), [&](std::string_view spelling) {
    return spelling.size() == text.size() &&
           std::equal(text.begin(), text.end(), spelling.begin(), [](char a, char b) { return lower(a) == b; });
  });
}

// Most values are told from every null spelling by their length or first
// byte here, inline; the others are compared with the list.
[[gnu::always_inline]] inline bool is_null_spelling(std::string_view text) {
  if (text.size() > 5 || text.size() == 1 || text.size() == 2) return false;
  // Every spelling but the empty one starts with "n", "N" or "[".
  if (!text.empty() && (text[0] | 0x20) != 'n' && text[0] != '[') return false;
  return is_listed_null_spelling(text);
}

Error refusal(std::string_view given, std::string_view what, std::size_t limit, const AsciiTextFailure& failure) {
  return err::InvalidRecord{std::string(given), "expected a " + std::string(what) + " of 1 to " +
                                                    std::to_string(limit) + " ASCII bytes, got " + failure.display()};
}

// The first 1 to 8 bytes of `p` in a word, byte i at bits 8i; the bytes
// past `n` are zero. No byte outside [p, p + n) is read: two overlapping
// loads cover 4 to 8 bytes, three single ones 1 to 3.
[[gnu::always_inline]] inline std::uint64_t load_short(const char* p, std::size_t n) {
  if (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  if (n >= 4) {
    std::uint32_t lo;
    std::uint32_t hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    // `hi` ends with byte n - 1: dropping its first 8 - n bytes puts byte 4 first.
    return lo | ((std::uint64_t{hi} >> (8 * (8 - n))) << 32);
  }
  if (n == 0) return 0;
  const auto at = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
  return at(0) | (n > 1 ? at(1) << 8 : 0) | (n > 2 ? at(2) << 16 : 0);
}

// The word of eight bytes most significant first, so that unsigned word
// order is the bytes' order.
std::uint64_t in_byte_order(std::uint64_t w) { return __builtin_bswap64(w); }

// Unsigned byte order, a prefix first. Keys are at most 32 bytes, so the
// bytes are compared here, eight at a time, rather than through a call.
int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t at = 0; at < n; at += 8) {
    const std::size_t k = std::min<std::size_t>(8, n - at);
    const std::uint64_t x = load_short(a.data() + at, k);
    const std::uint64_t y = load_short(b.data() + at, k);
    if (x != y) return in_byte_order(x) < in_byte_order(y) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// The first eight bytes of a key as a word in byte order, zero past a
// shorter key. Two heads that differ order their keys as `compare_bytes`
// does: at the first differing byte either both keys have a byte, or the
// one that ends there is a prefix of the other and the zero puts it first.
std::uint64_t key_head(std::string_view key) {
  return in_byte_order(load_short(key.data(), std::min<std::size_t>(8, key.size())));
}

std::string_view entry_key(const SmallString& entry) {
  const std::string_view text = entry.view();
  return text.substr(1, static_cast<unsigned char>(text[0]));
}

// `key_head` of an entry's key, read as one word: the eight bytes after the
// length byte lie within a text of nine bytes or more, or within the 24 bytes
// of an inline string (zero past its text); the bytes past the key are
// masked off. Only a short text held elsewhere is read byte by byte.
//
// An inline entry is read as its first two words, each within one store of
// the text's making: a word read across two stores just made would wait
// for both to reach the cache.
[[gnu::always_inline]] inline std::uint64_t entry_key_head(const SmallString& entry) {
  static_assert(SmallString::kInlineCapacity >= 9);
  const std::string_view text = entry.view();
  if (text.size() < 9 && !entry.is_inline()) return key_head(entry_key(entry));
  const std::size_t key_size = static_cast<unsigned char>(text[0]);
  std::uint64_t w;
  if (entry.is_inline()) {
    std::uint64_t first;
    std::uint64_t second;
    std::memcpy(&first, text.data(), 8);
    std::memcpy(&second, text.data() + 8, 8);
    w = (first >> 8) | (second << 56);
  } else {
    std::memcpy(&w, text.data() + 1, 8);
  }
  if (key_size < 8) w &= (std::uint64_t{1} << (8 * key_size)) - 1;
  return in_byte_order(w);
}

// The value of an entry, computed in place: a pair answered through memory
// is read back as one wide load right after two narrow stores, which stalls.
std::string_view entry_value(const SmallString& entry) {
  const std::string_view text = entry.view();
  return text.substr(1 + static_cast<unsigned char>(text[0]));
}

}  // namespace

std::string AsciiTextFailure::display() const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto byte_at = [&](std::string_view what) {
    std::string out(what);
    out += " 0x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    out += " at " + std::to_string(at);
    return out;
  };
  switch (kind) {
    case Kind::Empty: return "\"\"";
    case Kind::NonAscii: return byte_at("a non-ASCII byte");
    case Kind::Control: return byte_at("a control byte");
    case Kind::TooLong: return std::to_string(at) + " bytes";
  }
  return {};
}

AsciiChecked check_ascii(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return {{}, AsciiTextFailure{AsciiTextFailure::Kind::Empty, 0, 0}};
  for (std::size_t at = 0; at < trimmed.size(); ++at) {
    const auto byte = static_cast<unsigned char>(trimmed[at]);
    if (byte >= 0x80) return {{}, AsciiTextFailure{AsciiTextFailure::Kind::NonAscii, byte, at}};
    if (byte < 0x20 || byte == 0x7F) return {{}, AsciiTextFailure{AsciiTextFailure::Kind::Control, byte, at}};
  }
  if (trimmed.size() > limit) return {{}, AsciiTextFailure{AsciiTextFailure::Kind::TooLong, 0, trimmed.size()}};
  return {trimmed, std::nullopt};
}

AsciiChecked normalize_key(std::string_view key, KeyBuffer& buffer) {
  AsciiChecked checked = check_ascii(key, kKeyLimit);
  if (!checked.ok()) return checked;
  std::transform(checked.text.begin(), checked.text.end(), buffer.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  checked.text = std::string_view(buffer.data(), checked.text.size());
  return checked;
}

namespace {

// Whether every byte is printable ASCII (0x20 to 0x7E), with no space at
// either end (the other blanks are control bytes): such a text is its own
// trimmed form and passes `check_ascii` at any limit of its length or more.
// `kNoLower` also counts a to z as a miss. Eight bytes a word, no branch per
// byte: the tests below answer whether any byte of a word is below, above or
// between bounds, exactly for every byte value (a borrow or carry out of one
// byte only ever follows a hit in it). A tail is read as an overlapping word of
// the text's own bytes, a text of four to seven bytes as two overlapping
// halves, and a shorter one is padded with its first byte.
template <bool kNoLower>
[[gnu::always_inline]] inline bool is_plain(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const auto miss = [](std::uint64_t w) {
    const std::uint64_t below = (w - kOnes * 0x20) & ~w;  // some byte < 0x20
    const std::uint64_t above = (w + kOnes * (127 - 0x7E)) | w;  // some byte > 0x7E
    std::uint64_t hits = below | above;
    if constexpr (kNoLower) {
      // Some byte in 'a' to 'z' (0x60 < b < 0x7B).
      const std::uint64_t low = w & kLow7;
      hits |= (kOnes * (127 + 0x7B) - low) & ~w & (low + kOnes * (127 - 0x60));
    }
    return hits & kHigh;
  };
  const char* p = text.data();
  const std::size_t n = text.size();
  std::uint64_t hits = 0;
  if (n >= 8) {
    std::size_t at = 0;
    for (; at + 8 <= n; at += 8) hits |= miss(load_short(p + at, 8));
    if (at < n) hits |= miss(load_short(p + n - 8, 8));
  } else if (n >= 4) {
    // Four to seven bytes: two overlapping halves hold every byte, some twice.
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    hits = miss(first | (std::uint64_t{last} << 32));
  } else {
    // One to three bytes: the first byte fills the word past them.
    const std::uint64_t fill = static_cast<unsigned char>(p[0]) * kOnes;
    hits = miss(load_short(p, n) | (fill & (~std::uint64_t{0} << (8 * n))));
  }
  return hits == 0;
}

// Whether a key is in its normal form already (the usual case): it is then
// used as it stands, without the copy into the buffer.
[[gnu::always_inline]] inline bool is_normal_key(std::string_view key) {
  return key.size() <= kKeyLimit && is_plain<true>(key);
}

// `normalize_key`, answering a key already in its normal form as it stands.
AsciiChecked normal_key(std::string_view key, KeyBuffer& buffer) {
  if (is_normal_key(key)) return {key, std::nullopt};
  return normalize_key(key, buffer);
}

// The value check of a value that is not plain, without the error value: a
// null spelling answers an empty text and no failure; the error is built
// only by the callers that refuse.
AsciiChecked checked_other_value(std::string_view value) {
  if (is_null_spelling(trim(value))) return {};
  return check_ascii(value, kValueLimit);
}

AsciiChecked checked_value(std::string_view value) {
  if (value.size() <= kValueLimit && is_plain<false>(value)) {
    if (is_null_spelling(value)) return {};
    return {value, std::nullopt};
  }
  return checked_other_value(value);
}

}  // namespace

Result<std::optional<std::string_view>> check_value(std::string_view key, std::string_view value) {
  const AsciiChecked checked = checked_value(value);
  if (!checked.ok()) return refusal(key, "value", kValueLimit, *checked.failure);
  if (checked.text.empty()) return std::optional<std::string_view>();
  return std::optional<std::string_view>(checked.text);
}

namespace {

using PackedBytes = std::array<char, 1 + kKeyLimit + kValueLimit>;

// Copies `n` bytes, at most 64, in fixed-width moves the compiler keeps
// inline: overlapping pairs of 16, 8 or 4 bytes, single bytes below 4. A
// call into the library's copy costs more than these short texts.
void copy_short(char* to, const char* from, std::size_t n) {
  const auto move = [&]<std::size_t kWidth>(std::size_t at) { std::memcpy(to + at, from + at, kWidth); };
  if (n >= 16) {
    for (std::size_t at = 0; at + 16 < n; at += 16) move.template operator()<16>(at);
    move.template operator()<16>(n - 16);
  } else if (n >= 8) {
    move.template operator()<8>(0);
    move.template operator()<8>(n - 8);
  } else if (n >= 4) {
    move.template operator()<4>(0);
    move.template operator()<4>(n - 4);
  } else if (n != 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// The first 0 to 16 bytes of `p` as a number, byte i at bits 8i, zero past `n`.
unsigned __int128 load_pair(const char* p, std::size_t n) {
  const std::uint64_t low = load_short(p, std::min<std::size_t>(n, 8));
  const std::uint64_t high = n > 8 ? load_short(p + 8, n - 8) : 0;
  return low | (static_cast<unsigned __int128>(high) << 64);
}

// The entry text in `bytes`; both parts were checked by the caller. An
// entry of at most 16 bytes is made in registers and stored in one move:
// the text's constructor reads it back at once, and a word read across the
// several narrow stores of a byte-wise copy would wait for all of them to
// reach the cache.
std::string_view pack_text(std::string_view key, std::string_view value, PackedBytes& bytes) {
  const std::size_t key_size = std::min(key.size(), kKeyLimit);
  const std::size_t value_size = std::min(value.size(), kValueLimit);
  if (1 + key_size + value_size <= 16) {
    const unsigned __int128 packed = key_size | (load_pair(key.data(), key_size) << 8) |
                                     (load_pair(value.data(), value_size) << (8 * (1 + key_size)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes.data()),
                     _mm_set_epi64x(static_cast<long long>(static_cast<std::uint64_t>(packed >> 64)),
                                    static_cast<long long>(static_cast<std::uint64_t>(packed))));
    return {bytes.data(), 1 + key_size + value_size};
  }
  bytes[0] = static_cast<char>(key_size);
  copy_short(bytes.data() + 1, key.data(), key_size);
  copy_short(bytes.data() + 1 + key_size, value.data(), value_size);
  return {bytes.data(), 1 + key_size + value_size};
}

}  // namespace

SmallString pack_entry(std::string_view key, std::string_view value) {
  PackedBytes bytes;
  return SmallString(pack_text(key, value, bytes));
}

std::pair<std::string_view, std::string_view> split_entry(const SmallString& entry) {
  const std::string_view text = entry.view();
  const std::size_t key_size = static_cast<unsigned char>(text[0]);
  return {text.substr(1, key_size), text.substr(1 + key_size)};
}

namespace {

// The order of two keys past equal heads: equal keys of at most eight
// bytes, or keys that both go on past them (a shorter key would have shown
// its end as a zero where the other holds a byte).
// The sizes are compared inline (most keys are eight bytes or fewer); only
// the bytes past the heads go through a call.
[[gnu::noinline]] int compare_tails(std::string_view a, std::string_view b) {
  return compare_bytes(a.substr(8), b.substr(8));
}

inline int compare_after_heads(std::string_view a, std::string_view b) {
  if (a.size() <= 8 || b.size() <= 8) return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  return compare_tails(a, b);
}

// The binary search itself, inlined into the map operations (as a call of
// its own, it saves and restores more registers than one probe of a small
// map costs). Most keys are told apart by their first eight bytes: the
// probe's head is made once and each entry's compared with it before any
// byte after them.
[[gnu::always_inline]] inline Found find_key(const IdMap& map, std::string_view key) {
  const std::size_t size = map.size();
  if (size == 0) return {false, 0};
  const std::uint64_t probe = key_head(key);
  std::size_t low = 0;
  std::size_t high = size;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint64_t head = entry_key_head(map[mid]);
    const int c = head < probe ? -1 : head > probe ? 1 : compare_after_heads(entry_key(map[mid]), key);
    if (c == 0) return {true, mid};
    if (c < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return {false, low};
}

}  // namespace

Found search(const IdMap& map, std::string_view key) { return find_key(map, key); }

namespace {

// Maps of at most this many entries are scanned in order rather than
// searched: past the few entries most maps hold, the search's halving wins.
constexpr std::size_t kScanLimit = 4;

// A key as the start of an entry reads: its length byte, then its bytes, as
// three words zero past them, with the masks that keep those bytes of an
// entry's words. A key of at most 23 bytes so starts within the 24 bytes of
// an inline text or a held one (which is longer), and one entry is matched
// with three loads and no branch.
struct EntryStart {
  std::uint64_t words[3];
  std::uint64_t masks[3];
};
constexpr std::size_t kEntryStartKey = 23;

[[gnu::always_inline]] inline EntryStart entry_start(std::string_view key) {
  const std::size_t k = key.size();
  const std::size_t length = 1 + k;
  const auto bytes_in = [&](std::size_t word) {
    return std::min<std::size_t>(8, length > 8 * word ? length - 8 * word : 0);
  };
  const auto mask = [](std::size_t n) { return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1; };
  EntryStart start;
  start.words[0] = k | (load_short(key.data(), bytes_in(0) - 1) << 8);
  start.words[1] = load_short(key.data() + 7, bytes_in(1));
  start.words[2] = load_short(key.data() + 15, bytes_in(2));
  for (std::size_t i = 0; i < 3; ++i) start.masks[i] = mask(bytes_in(i));
  return start;
}

// Whether an entry's key is the one `start` was made from (`key`).
[[gnu::always_inline]] inline bool entry_has_key(const SmallString& entry, const EntryStart& start,
                                                 std::string_view key) {
  const std::string_view text = entry.view();
  if (!entry.is_inline() && text.size() < 8 * std::size(start.words)) [[unlikely]] return entry_key(entry) == key;
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + 8 * i, 8);
    differ |= (w ^ start.words[i]) & start.masks[i];
  }
  return differ == 0;
}

// `find_key` by a scan in order, for the small maps.
[[gnu::always_inline]] inline Found scan_key(const IdMap& map, std::string_view key) {
  const std::uint64_t probe = key_head(key);
  const std::size_t size = map.size();
  for (std::size_t at = 0; at < size; ++at) {
    const std::uint64_t head = entry_key_head(map[at]);
    if (head < probe) continue;
    if (head > probe) return {false, at};
    const int c = compare_after_heads(entry_key(map[at]), key);
    if (c >= 0) return {c == 0, at};
  }
  return {false, size};
}

// The lookup of a key not held as it stands: only a key out of its normal
// form may still be held, under that form.
[[gnu::noinline]] std::optional<std::string_view> lookup_normalized(const IdMap& map, std::string_view key) {
  if (is_normal_key(key)) return std::nullopt;
  KeyBuffer buffer;
  const AsciiChecked checked = normalize_key(key, buffer);
  if (!checked.ok()) return std::nullopt;
  const Found at = find_key(map, checked.text);
  if (!at.found) return std::nullopt;
  return entry_value(map[at.index]);
}

// `check_key` past its usual case: a key out of its normal form, a value
// that is not plain or may be a null spelling, or a refusal.
[[gnu::noinline]] Result<bool> check_other_key(IdMap& map, std::string_view key, std::string_view value) {
  KeyBuffer buffer;
  std::string_view normal = key;
  if (!is_normal_key(key)) {
    const AsciiChecked checked = normalize_key(key, buffer);
    if (!checked.ok()) return refusal(key, "key", kKeyLimit, *checked.failure);
    normal = checked.text;
  }
  std::string_view text = value;
  if (value.size() <= kValueLimit && is_plain<false>(value)) {
    if (is_null_spelling(value)) return false;
  } else {
    const AsciiChecked checked = checked_other_value(value);
    if (!checked.ok()) return refusal(key, "value", kValueLimit, *checked.failure);
    if (checked.text.empty()) return false;
    text = checked.text;
  }
  const Found at = find_key(map, normal);
  if (at.found) return false;
  PackedBytes bytes;
  map.insert_packed(at.index, pack_text(normal, text, bytes));
  return true;
}

// Whether a plain value is surely none of the null spellings, told inline
// from its length and first byte (`is_null_spelling` without its list).
[[gnu::always_inline]] inline bool is_surely_stated(std::string_view value) {
  return value.size() > 5 || value.size() == 1 || value.size() == 2 ||
         (!value.empty() && (value[0] | 0x20) != 'n' && value[0] != '[');
}

}  // namespace

// Flattened: every step of the usual case inline, the rest out of line.
[[gnu::flatten]] std::optional<std::string_view> lookup(const IdMap& map, std::string_view key) {
  // Every held key is in normal form: a key found as it stands is one, and
  // only a key that is not found needs the checks (and a second search when
  // its normal form differs).
  if (map.size() <= kScanLimit && key.size() <= kEntryStartKey) {
    const EntryStart start = entry_start(key);
    for (const SmallString& entry : map) {
      if (entry_has_key(entry, start, key)) return entry_value(entry);
    }
    return lookup_normalized(map, key);
  }
  const Found at = find_key(map, key);
  if (!at.found) return lookup_normalized(map, key);
  return entry_value(map[at.index]);
}

[[gnu::flatten]] Result<bool> check_key(IdMap& map, std::string_view key, std::string_view value) {
  // The usual case, a key in normal form and a plain value that is no null
  // spelling, passes without the checks' answers; all else goes out of line.
  if (!(is_normal_key(key) && value.size() <= kValueLimit && is_plain<false>(value) && is_surely_stated(value)))
      [[unlikely]] {
    return check_other_key(map, key, value);
  }
  const Found at = map.size() <= kScanLimit ? scan_key(map, key) : find_key(map, key);
  if (at.found) return false;
  // Built straight into the map: a returned entry, moved in, would be read
  // back right after its bytes were stored, which stalls the load.
  PackedBytes bytes;
  map.insert_packed(at.index, pack_text(key, value, bytes));
  return true;
}

std::optional<std::string> remove_key(IdMap& map, std::string_view key) {
  KeyBuffer buffer;
  const AsciiChecked normal = normal_key(key, buffer);
  if (!normal.ok()) return std::nullopt;
  const Found at = find_key(map, normal.text);
  if (!at.found) return std::nullopt;
  std::string value(entry_value(map[at.index]));
  map.erase_entry(at.index);
  return value;
}

bool merge_missing(IdMap& map, const IdMap& other) {
  bool added = false;
  std::size_t cursor = 0;
  for (const SmallString& entry : other) {
    const std::string_view key = entry_key(entry);
    while (cursor < map.size() && compare_bytes(entry_key(map[cursor]), key) < 0) ++cursor;
    if (cursor < map.size() && entry_key(map[cursor]) == key) {
      ++cursor;
      continue;
    }
    map.insert_entry(cursor++, entry);
    added = true;
  }
  return added;
}

DataType map_datatype() {
  tessmar::Field entries(SmallString::from_static("entries"),
                         DataType::struct_unchecked({
                             tessmar::Field(SmallString::from_static("key"), DataType(DataTypeTag::Utf8String), false),
                             tessmar::Field(SmallString::from_static("value"), DataType(DataTypeTag::Utf8String), false),
                         }),
                         false);
  // A non-null struct of two fields always makes a map.
  return DataType::new_map(std::move(entries), true).value();
}

Scalar to_scalar(const IdMap& map) {
  ScalarPairs pairs;
  pairs.reserve(map.size());
  for (const SmallString& entry : map) {
    const auto [key, value] = split_entry(entry);
    pairs.emplace_back(Scalar::utf8(key), Scalar::utf8(value));
  }
  // The keys are unique and sorted, so the construction cannot refuse them.
  return Scalar::sorted_map_from_pairs(std::move(pairs)).value();
}

}  // namespace tessmar::idmap
