#include "charset/units.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "charset/decode.h"
#include "charset/single_byte.h"
#include "charset/text_sink.h"

namespace tessmar::charset {
namespace {

using detail::high_bits;
using detail::is_high_surrogate;
using detail::is_low_surrogate;
using detail::unit_at;
using detail::widen_block;

constexpr std::size_t kUnitBlock = 16;

unsigned lowest_bit(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }

// The strict decoder names the fault: the measure only has to find one.
Error fault_of(Charset charset, std::string_view bytes) {
  std::string scratch;
  Status status = decode_into(charset, bytes, scratch);
  if (!status.ok()) return std::move(status).error();
  return Charset::unassigned_byte_error(charset.name(), 0, 0);  // unreachable: the measure found a fault
}

const unsigned char* bytes_of(std::string_view bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

// Bytes 0x80 to 0xBF continue a UTF-8 sequence; every other byte of valid
// input starts a character, and the highest byte tells the widest one.
struct Utf8Tally {
  std::size_t continuations = 0;
  unsigned char top = 0;
};

Utf8Tally tally_utf8(const unsigned char* data, std::size_t n) {
  Utf8Tally tally;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i lead_floor = _mm_set1_epi8(static_cast<char>(0xC0));
  __m128i top = zero;
  while (n - i >= kUnitBlock) {
    // Per-byte counters, summed before 255 blocks can overflow them.
    std::size_t blocks = std::min<std::size_t>((n - i) / kUnitBlock, 255);
    __m128i counts = zero;
    for (; blocks != 0; --blocks, i += kUnitBlock) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      top = _mm_max_epu8(top, v);
      counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(v, lead_floor));  // signed: exactly 0x80..0xBF
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    tally.continuations += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
                           static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  top = _mm_max_epu8(top, _mm_srli_si128(top, 8));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
  top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
  tally.top = static_cast<unsigned char>(_mm_cvtsi128_si32(top));
#endif
  for (; i < n; ++i) {
    tally.continuations += (data[i] & 0xC0) == 0x80;
    tally.top = std::max(tally.top, data[i]);
  }
  return tally;
}

UnitShape measure_utf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  const Utf8Tally tally = tally_utf8(bytes_of(bytes), bytes.size());
  // Lead bytes C2 and C3 write U+0080 to U+00FF; E0 and above leave the Latin-1 range; F0 and above the BMP.
  const char32_t max_char = tally.top < 0x80 ? 0x7F : tally.top < 0xC4 ? 0xFF : tally.top < 0xF0 ? 0xFFFF : 0x10FFFF;
  return {bytes.size() - tally.continuations, max_char};
}

// The highest unit and whether any unit is a surrogate, eight units at a time.
template <bool kBigEndian>
std::pair<std::uint16_t, bool> scan_units(const unsigned char* data, std::size_t units) {
  std::uint16_t top = 0;
  bool surrogates = false;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i range = _mm_set1_epi16(static_cast<short>(0xF800));
  const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
  // Two accumulators each, so that consecutive blocks do not wait on one another.
  __m128i top_a = zero, top_b = zero, found_a = zero, found_b = zero;
  const auto load = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * at));
    if constexpr (kBigEndian) return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
  };
  // SSE2 has no unsigned 16-bit maximum: top + (v - top, saturated) is one.
  const auto max16 = [](__m128i a, __m128i b) { return _mm_add_epi16(_mm_subs_epu16(a, b), b); };
  for (; units - k >= 16; k += 16) {
    const __m128i a = load(k), b = load(k + 8);
    top_a = max16(a, top_a);
    top_b = max16(b, top_b);
    found_a = _mm_or_si128(found_a, _mm_cmpeq_epi16(_mm_and_si128(a, range), surrogate));
    found_b = _mm_or_si128(found_b, _mm_cmpeq_epi16(_mm_and_si128(b, range), surrogate));
  }
  __m128i t = max16(top_a, top_b);
  t = max16(t, _mm_srli_si128(t, 8));
  t = max16(t, _mm_srli_si128(t, 4));
  t = max16(t, _mm_srli_si128(t, 2));
  top = static_cast<std::uint16_t>(_mm_cvtsi128_si32(t));
  surrogates = _mm_movemask_epi8(_mm_or_si128(found_a, found_b)) != 0;
#endif
  for (; k < units; ++k) {
    const std::uint16_t unit = unit_at(data + 2 * k, kBigEndian);
    top = std::max(top, unit);
    surrogates |= (unit & 0xF800) == 0xD800;
  }
  return {top, surrogates};
}

// Set bits of a 16-bit mask that come in pairs, counted once each, without
// the POPCNT instruction (not part of the x86-64 baseline).
std::size_t pair_count(unsigned mask) {
  unsigned x = mask & 0x5555;
  x = (x & 0x3333) + ((x >> 2) & 0x3333);
  x = (x + (x >> 4)) & 0x0F0F;
  return (x + (x >> 8)) & 0x1F;
}

// Counts the characters of UTF-16 that holds surrogates, checking that they
// pair; answers false when one does not. They pair exactly when each unit is
// a high surrogate where the next is a low one, the first unit is no low
// surrogate and the last no high one: a test free of branches on the data.
template <bool kBigEndian>
bool count_paired(const unsigned char* data, std::size_t units, std::size_t& length) {
  if (units == 0) return true;
  if (is_low_surrogate(unit_at(data, kBigEndian)) || is_high_surrogate(unit_at(data + 2 * (units - 1), kBigEndian))) {
    return false;
  }
  std::size_t lows = 0;
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i range = _mm_set1_epi16(static_cast<short>(0xFC00));
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xD800));
  const __m128i low = _mm_set1_epi16(static_cast<short>(0xDC00));
  const auto load = [&](std::size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * at));
    if constexpr (kBigEndian) return _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
  };
  for (; units - k >= 9; k += 8) {
    const __m128i highs = _mm_cmpeq_epi16(_mm_and_si128(load(k), range), high);
    const __m128i next_lows = _mm_cmpeq_epi16(_mm_and_si128(load(k + 1), range), low);
    if (_mm_movemask_epi8(_mm_xor_si128(highs, next_lows)) != 0) return false;
    lows += pair_count(static_cast<unsigned>(_mm_movemask_epi8(next_lows)));
  }
#endif
  for (; k + 1 < units; ++k) {
    const bool next_low = is_low_surrogate(unit_at(data + 2 * (k + 1), kBigEndian));
    if (is_high_surrogate(unit_at(data + 2 * k, kBigEndian)) != next_low) return false;
    lows += next_low;
  }
  length = units - lows;
  return true;
}

Result<UnitShape> measure_utf16(Charset charset, std::string_view bytes) {
  const bool big_endian = charset == Charset::Utf16Be;
  const auto* data = bytes_of(bytes);
  const std::size_t units = bytes.size() / 2;
  if (bytes.size() % 2 != 0) return fault_of(charset, bytes);
  const auto [top, surrogates] = big_endian ? scan_units<true>(data, units) : scan_units<false>(data, units);
  if (!surrogates) return UnitShape{units, top};
  std::size_t length = 0;
  const bool paired = big_endian ? count_paired<true>(data, units, length) : count_paired<false>(data, units, length);
  if (!paired) return fault_of(charset, bytes);
  // Every surrogate pairs, and a pair stands beyond the BMP.
  return UnitShape{length, 0x10FFFF};
}

// A single-byte table spread over all 256 bytes, for branch-free lookups:
// each byte's character (ASCII bytes stand for themselves) and what it says
// about the text's shape.
enum : std::uint8_t { kLatin1 = 1, kWide = 2, kUnassigned = 4 };
struct ByteTable {
  char16_t chars[256];
  std::uint8_t flags[256];
};

const ByteTable& byte_table(Charset charset) {
  static const auto tables = [] {
    std::array<ByteTable, Charset::kCount - Charset::Iso8859_1> all{};
    for (std::size_t t = 0; t < all.size(); ++t) {
      const SingleByteTable& table = *single_byte_table(*Charset::from_code(static_cast<std::uint8_t>(Charset::Iso8859_1 + t)));
      for (int b = 0; b < 256; ++b) {
        const char16_t c = b < 0x80 ? static_cast<char16_t>(b) : table.chars[b - 0x80];
        all[t].chars[b] = c;
        all[t].flags[b] = b < 0x80 ? 0 : c == 0 ? kUnassigned : c > 0xFF ? kWide : kLatin1;
      }
    }
    return all;
  }();
  return tables[charset.code() - Charset::Iso8859_1];
}

Result<UnitShape> measure_single_byte(Charset charset, std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return UnitShape{};
  const std::size_t run = detail::ascii_prefix(bytes.data(), n);
  if (run == n) return UnitShape{n, 0x7F};
  // Every byte is its own code point.
  if (charset == Charset::Iso8859_1) return UnitShape{n, 0xFF};
  const std::uint8_t* flags = byte_table(charset).flags;
  const auto* data = bytes_of(bytes);
  unsigned seen = 0;
  std::size_t i = run & ~(kUnitBlock - 1);
  for (; n - i >= kUnitBlock; i += kUnitBlock) {
    if (high_bits(data + i) == 0) continue;
    for (std::size_t k = 0; k < kUnitBlock; ++k) seen |= flags[data[i + k]];
  }
  for (; i < n; ++i) seen |= flags[data[i]];
  if (seen & kUnassigned) return fault_of(charset, bytes);
  return UnitShape{n, (seen & kWide) ? char32_t{0xFFFF} : char32_t{0xFF}};
}

template <class Unit>
void widen(const unsigned char* data, std::size_t n, Unit* out) {
  if constexpr (sizeof(Unit) == 1) {
    std::memcpy(out, data, n);
  } else {
    std::size_t i = 0;
    for (; n - i >= kUnitBlock; i += kUnitBlock) widen_block(data + i, out + i);
    for (; i < n; ++i) out[i] = data[i];
  }
}

// Decodes UTF-8 into at most `length` units, checking each sequence, and
// answers false at the first fault. Written units never pass `length` (the
// tally's count): a valid prefix writes fewer units than the tally counts
// for it and its rest.
template <class Unit>
bool write_utf8(const unsigned char* data, std::size_t n, Unit* out, std::size_t length) {
  Unit* const end = out + length;
  std::size_t i = 0;
  while (i < n) {
    if (n - i >= kUnitBlock && end - out >= static_cast<std::ptrdiff_t>(kUnitBlock)) {
      // A whole block goes out as if ASCII; the units after its first high byte are rewritten.
      const unsigned m = high_bits(data + i);
      widen_block(data + i, out);
      if (m == 0) {
        i += kUnitBlock;
        out += kUnitBlock;
        continue;
      }
      i += lowest_bit(m);
      out += lowest_bit(m);
    } else if (data[i] < 0x80) {
      *out++ = data[i++];
      continue;
    }
    // A stretch of sequences, each checked as it is decoded.
    do {
      const unsigned b0 = data[i];
      const std::size_t left = n - i;
      char32_t c;
      if (b0 < 0xE0) {
        if (b0 < 0xC2 || left < 2 || (data[i + 1] & 0xC0) != 0x80) return false;
        c = (b0 & 0x1F) << 6 | (data[i + 1] & 0x3F);
        i += 2;
      } else if (b0 < 0xF0) {
        if (left < 3) return false;
        const unsigned b1 = data[i + 1];
        // E0 would be overlong below A0; ED would be a surrogate above 9F.
        if (b1 < (b0 == 0xE0 ? 0xA0u : 0x80u) || b1 > (b0 == 0xED ? 0x9Fu : 0xBFu) || (data[i + 2] & 0xC0) != 0x80) {
          return false;
        }
        c = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (data[i + 2] & 0x3F);
        i += 3;
      } else {
        if (b0 > 0xF4 || left < 4) return false;
        const unsigned b1 = data[i + 1];
        // F0 would be overlong below 90; F4 would pass U+10FFFF above 8F.
        if (b1 < (b0 == 0xF0 ? 0x90u : 0x80u) || b1 > (b0 == 0xF4 ? 0x8Fu : 0xBFu) ||
            (data[i + 2] & 0xC0) != 0x80 || (data[i + 3] & 0xC0) != 0x80) {
          return false;
        }
        c = (b0 & 0x07) << 18 | (b1 & 0x3F) << 12 | (data[i + 2] & 0x3F) << 6 | (data[i + 3] & 0x3F);
        i += 4;
      }
      *out++ = static_cast<Unit>(c);
    } while (i < n && data[i] >= 0x80);
  }
  return true;
}

template <class Unit, bool kBigEndian>
void write_units_plain(const unsigned char* data, std::size_t units, Unit* out) {
  if constexpr (sizeof(Unit) == 2 && !kBigEndian && std::endian::native == std::endian::little) {
    std::memcpy(out, data, 2 * units);
    return;
  }
  for (std::size_t k = 0; k < units; ++k) {
    std::uint16_t unit;
    std::memcpy(&unit, data + 2 * k, 2);
    if constexpr (kBigEndian) unit = __builtin_bswap16(unit);
    out[k] = static_cast<Unit>(unit);
  }
}

// Writes UTF-16 whose pairs were checked as four-byte units. Every unit
// writes a character; a low surrogate's is overwritten by the next one's
// (the last unit, which could not be followed, is written on its own).
template <bool kBigEndian>
void write_paired(const unsigned char* data, std::size_t units, std::uint32_t* out) {
  if (units == 0) return;
  for (std::size_t k = 0; k + 1 < units; ++k) {
    const std::uint32_t unit = unit_at(data + 2 * k, kBigEndian);
    const std::uint32_t next = unit_at(data + 2 * k + 2, kBigEndian);
    const std::uint32_t pair = 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
    // A mask rather than a choice: pairs come too irregularly for a branch.
    const std::uint32_t take_pair = 0u - static_cast<std::uint32_t>(is_high_surrogate(static_cast<std::uint16_t>(unit)));
    *out = (pair & take_pair) | (unit & ~take_pair);
    out += !is_low_surrogate(static_cast<std::uint16_t>(unit));
  }
  const std::uint16_t last = unit_at(data + 2 * (units - 1), kBigEndian);
  if (!is_low_surrogate(last)) *out = last;
}

template <class Unit>
void write_utf16(std::string_view bytes, bool big_endian, Unit* out) {
  const auto* data = bytes_of(bytes);
  const std::size_t units = bytes.size() / 2;
  if constexpr (sizeof(Unit) < 4) {
    // Narrow units mean the measure found no pair: every unit is a character.
    if (big_endian) {
      write_units_plain<Unit, true>(data, units, out);
    } else {
      write_units_plain<Unit, false>(data, units, out);
    }
  } else if (big_endian) {
    write_paired<true>(data, units, out);
  } else {
    write_paired<false>(data, units, out);
  }
}

template <class Unit>
void write_single_byte(Charset charset, std::string_view bytes, Unit* out) {
  const auto* data = bytes_of(bytes);
  const std::size_t n = bytes.size();
  if (charset == Charset::Iso8859_1 || charset == Charset::UsAscii) {
    // Every byte is its own code point.
    widen(data, n, out);
    return;
  }
  const char16_t* chars = byte_table(charset).chars;
  std::size_t i = 0;
  for (; n - i >= kUnitBlock; i += kUnitBlock) {
    if (high_bits(data + i) == 0) {
      widen_block(data + i, out + i);
    } else {
      for (std::size_t k = 0; k < kUnitBlock; ++k) out[i + k] = static_cast<Unit>(chars[data[i + k]]);
    }
  }
  for (; i < n; ++i) out[i] = static_cast<Unit>(chars[data[i]]);
}

template <class Unit>
Status write_as(Charset charset, std::string_view bytes, const UnitShape& shape, Unit* out) {
  switch (charset.code()) {
    case Charset::Utf8:
      if (shape.max_char < 0x80) {
        // Only ASCII bytes: valid as they stand.
        widen(bytes_of(bytes), bytes.size(), out);
        return ok_status();
      }
      if (write_utf8(bytes_of(bytes), bytes.size(), out, shape.length)) return ok_status();
      return fault_of(charset, bytes);
    case Charset::Utf16Le:
    case Charset::Utf16Be:
      write_utf16(bytes, charset == Charset::Utf16Be, out);
      return ok_status();
    default:
      write_single_byte(charset, bytes, out);
      return ok_status();
  }
}

}  // namespace

Result<UnitShape> measure_units(Charset charset, std::string_view bytes) {
  switch (charset.code()) {
    case Charset::Utf8:
      return measure_utf8(bytes);
    case Charset::Utf16Le:
    case Charset::Utf16Be:
      return measure_utf16(charset, bytes);
    case Charset::UsAscii:
      if (detail::ascii_prefix(bytes.data(), bytes.size()) != bytes.size()) return fault_of(charset, bytes);
      return UnitShape{bytes.size(), bytes.empty() ? char32_t{0} : char32_t{0x7F}};
    default:
      return measure_single_byte(charset, bytes);
  }
}

Status write_units(Charset charset, std::string_view bytes, const UnitShape& shape, void* out, int width) {
  switch (width) {
    case 1: return write_as(charset, bytes, shape, static_cast<std::uint8_t*>(out));
    case 2: return write_as(charset, bytes, shape, static_cast<std::uint16_t*>(out));
    default: return write_as(charset, bytes, shape, static_cast<std::uint32_t*>(out));
  }
}

bool reads_ascii_bytes(Charset charset) { return charset != Charset::Utf16Le && charset != Charset::Utf16Be; }

bool copy_if_ascii(std::string_view bytes, char* out) {
  const char* data = bytes.data();
  const std::size_t n = bytes.size();
  if (n < kUnitBlock) {
    if (detail::ascii_prefix(data, n) != n) return false;
    std::memcpy(out, data, n);
    return true;
  }
  std::size_t i = 0;
  for (; n - i >= kUnitBlock; i += kUnitBlock) {
    if (high_bits(data + i) != 0) return false;
    std::memcpy(out + i, data + i, kUnitBlock);
  }
  // The last block again, overlapping what was copied.
  if (i == n) return true;
  if (high_bits(data + n - kUnitBlock) != 0) return false;
  std::memcpy(out + n - kUnitBlock, data + n - kUnitBlock, kUnitBlock);
  return true;
}

Status check_units(Charset charset, std::string_view bytes) {
  if (charset != Charset::Utf8) {
    Result<UnitShape> shape = measure_units(charset, bytes);
    if (!shape.ok()) return std::move(shape).error();
    return ok_status();
  }
  if (check_utf8(bytes).valid == bytes.size()) return ok_status();
  return fault_of(charset, bytes);
}

}  // namespace tessmar::charset
