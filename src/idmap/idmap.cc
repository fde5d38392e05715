#include "idmap/idmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "datatype/datatype.h"
#include "field/field.h"
#include "scalar/scalar.h"

namespace tessmar::idmap {
namespace {

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_null_spelling(std::string_view text) {
  if (text.size() > 5 || text.size() == 1 || text.size() == 2) return false;
  static constexpr std::string_view kNull[] = {"", "n/a", "null", "none", "[n/a]"};
  return std::any_of(std::begin(kNull), std::end(kNull), [&](std::string_view spelling) {
    return spelling.size() == text.size() &&
           std::equal(text.begin(), text.end(), spelling.begin(), [](char a, char b) { return lower(a) == b; });
  });
}

Error refusal(std::string_view given, std::string_view what, std::size_t limit, const AsciiTextFailure& failure) {
  return err::InvalidRecord{std::string(given), "expected a " + std::string(what) + " of 1 to " +
                                                    std::to_string(limit) + " ASCII bytes, got " + failure.display()};
}

// Unsigned byte order, a prefix first. Keys are at most 32 bytes, so the
// bytes are compared here, eight at a time, rather than through a call.
int compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + at, 8);
    std::memcpy(&y, b.data() + at, 8);
    if (x != y) {
      // The first differing byte decides: read both words most significant byte first.
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; at < n; ++at) {
    const auto x = static_cast<unsigned char>(a[at]);
    const auto y = static_cast<unsigned char>(b[at]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string_view entry_key(const SmallString& entry) {
  const std::string_view text = entry.view();
  return text.substr(1, static_cast<unsigned char>(text[0]));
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
// `kNoLower` also counts a to z as a miss. One pass, no branch per byte.
template <bool kNoLower>
bool is_plain(std::string_view text) {
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  unsigned miss = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned>(static_cast<unsigned char>(ch));
    miss |= static_cast<unsigned>(c - 0x20u > 0x5Eu);
    if constexpr (kNoLower) miss |= static_cast<unsigned>(c - 'a' < 26u);
  }
  return miss == 0;
}

// `normalize_key`, answering a key already in its normal form (the usual
// case) as it stands, without the copy into the buffer.
AsciiChecked normal_key(std::string_view key, KeyBuffer& buffer) {
  if (key.size() <= kKeyLimit && is_plain<true>(key)) return {key, std::nullopt};
  return normalize_key(key, buffer);
}

// The value check without the error value: a null spelling answers an empty
// text and no failure; the error is built only by the callers that refuse.
AsciiChecked checked_value(std::string_view value) {
  if (value.size() <= kValueLimit && is_plain<false>(value)) {
    if (is_null_spelling(value)) return {};
    return {value, std::nullopt};
  }
  if (is_null_spelling(trim(value))) return {};
  return check_ascii(value, kValueLimit);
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

// The entry text in `bytes`; both parts were checked by the caller.
std::string_view pack_text(std::string_view key, std::string_view value, PackedBytes& bytes) {
  const std::size_t key_size = std::min(key.size(), kKeyLimit);
  const std::size_t value_size = std::min(value.size(), kValueLimit);
  bytes[0] = static_cast<char>(key_size);
  std::memcpy(bytes.data() + 1, key.data(), key_size);
  if (value_size != 0) std::memcpy(bytes.data() + 1 + key_size, value.data(), value_size);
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

// The binary search itself, inlined into the map operations.
Found find_key(const IdMap& map, std::string_view key) {
  std::size_t low = 0;
  std::size_t high = map.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const int c = compare_bytes(entry_key(map[mid]), key);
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

std::optional<std::string_view> lookup(const IdMap& map, std::string_view key) {
  KeyBuffer buffer;
  const AsciiChecked normal = normal_key(key, buffer);
  if (!normal.ok()) return std::nullopt;
  const Found at = find_key(map, normal.text);
  if (!at.found) return std::nullopt;
  return entry_value(map[at.index]);
}

Result<bool> check_key(IdMap& map, std::string_view key, std::string_view value) {
  KeyBuffer buffer;
  const AsciiChecked normal = normal_key(key, buffer);
  if (!normal.ok()) return refusal(key, "key", kKeyLimit, *normal.failure);
  const AsciiChecked checked = checked_value(value);
  if (!checked.ok()) return refusal(key, "value", kValueLimit, *checked.failure);
  if (checked.text.empty()) return false;
  const Found at = find_key(map, normal.text);
  if (at.found) return false;
  // Built straight into the map: a returned entry, moved in, would be read
  // back right after its bytes were stored, which stalls the load.
  PackedBytes bytes;
  map.insert_packed(at.index, pack_text(normal.text, checked.text, bytes));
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
