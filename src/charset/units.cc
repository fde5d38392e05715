#include "charset/units.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "charset/decode.h"
#include "charset/single_byte.h"
#include "charset/text_sink.h"

namespace tessmar::charset {
namespace {

// The strict decoder names the fault: the measure only has to find one.
Error fault_of(Charset charset, std::string_view bytes) {
  std::string scratch;
  Status status = decode_into(charset, bytes, scratch);
  if (!status.ok()) return std::move(status).error();
  return Charset::unassigned_byte_error(charset.name(), 0, 0);  // unreachable: the measure found a fault
}

std::uint16_t unit_at(const unsigned char* p, bool big_endian) {
  return big_endian ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}

Result<UnitShape> measure_utf8(std::string_view bytes) {
  // One pass: checks each sequence as `check_utf8` does, counting the bytes
  // that do not start a character and keeping the highest lead byte, which
  // tells the width class.
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0, continuations = 0;
  unsigned char top = 0;
  while (i < n) {
    if (data[i] < 0x80) {
      i += detail::ascii_prefix(bytes.data() + i, n - i);
      continue;
    }
    const std::size_t len = detail::valid_sequence_at(data, i, n);
    if (len == 0) return fault_of(Charset::Utf8, bytes);
    top = std::max(top, data[i]);
    continuations += len - 1;
    i += len;
  }
  const char32_t max_char = n == 0 ? 0 : top == 0 ? 0x7F : top <= 0xC3 ? 0xFF : top < 0xF0 ? 0xFFFF : 0x10FFFF;
  return UnitShape{n - continuations, max_char};
}

// The highest unit and whether any unit is a surrogate: a branch-free scan
// the compiler turns into vector code.
template <bool kBigEndian>
std::pair<std::uint16_t, bool> scan_units(const unsigned char* data, std::size_t units) {
  std::uint16_t top = 0;
  unsigned surrogates = 0;
  for (std::size_t k = 0; k < units; ++k) {
    std::uint16_t unit;
    std::memcpy(&unit, data + 2 * k, 2);
    if constexpr (kBigEndian) unit = __builtin_bswap16(unit);
    top = std::max(top, unit);
    surrogates |= (unit & 0xF800) == 0xD800;
  }
  return {top, surrogates != 0};
}

Result<UnitShape> measure_utf16(Charset charset, std::string_view bytes) {
  const bool big_endian = charset == Charset::Utf16Be;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() % 2 != 0) return fault_of(charset, bytes);
  const auto [top, surrogates] =
      big_endian ? scan_units<true>(data, bytes.size() / 2) : scan_units<false>(data, bytes.size() / 2);
  if (!surrogates) return UnitShape{bytes.size() / 2, top};
  UnitShape shape;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    const std::uint16_t unit = unit_at(data + i, big_endian);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (unit > 0xDBFF || i + 4 > bytes.size()) return fault_of(charset, bytes);
      const std::uint16_t next = unit_at(data + i + 2, big_endian);
      if (next < 0xDC00 || next > 0xDFFF) return fault_of(charset, bytes);
      shape.max_char = 0x10FFFF;
      i += 2;
    } else {
      shape.max_char = std::max<char32_t>(shape.max_char, unit);
    }
    ++shape.length;
  }
  return shape;
}

Result<UnitShape> measure_single_byte(Charset charset, std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n == 0) return UnitShape{};
  if (charset == Charset::Iso8859_1) {
    // Every byte is its own code point: only whether one is high matters.
    unsigned char any = 0;
    for (char ch : bytes) any |= static_cast<unsigned char>(ch);
    return UnitShape{n, any >= 0x80 ? char32_t{0xFF} : char32_t{0x7F}};
  }
  const SingleByteTable& table = *single_byte_table(charset);
  char16_t max_char = 0x7F;
  std::size_t i = 0;
  while (i < n) {
    i += detail::ascii_prefix(bytes.data() + i, n - i);
    for (; i < n && static_cast<unsigned char>(bytes[i]) >= 0x80; ++i) {
      const char16_t c = table.chars[static_cast<unsigned char>(bytes[i]) - 0x80];
      if (c == 0) return fault_of(charset, bytes);
      max_char = std::max(max_char, c);
    }
  }
  return UnitShape{n, max_char};
}

template <class Unit>
void widen(const char* data, std::size_t n, Unit* out) {
  if constexpr (sizeof(Unit) == 1) {
    std::memcpy(out, data, n);
  } else {
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<unsigned char>(data[k]);
  }
}

template <class Unit>
void write_utf8(std::string_view bytes, Unit* out) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (data[i] < 0x80) {
      const std::size_t run = detail::ascii_prefix(bytes.data() + i, n - i);
      widen(bytes.data() + i, run, out);
      out += run;
      i += run;
      continue;
    }
    const unsigned char b = data[i];
    char32_t c;
    if (b < 0xE0) {
      c = (b & 0x1F) << 6 | (data[i + 1] & 0x3F);
      i += 2;
    } else if (b < 0xF0) {
      c = (b & 0x0F) << 12 | (data[i + 1] & 0x3F) << 6 | (data[i + 2] & 0x3F);
      i += 3;
    } else {
      c = (b & 0x07) << 18 | (data[i + 1] & 0x3F) << 12 | (data[i + 2] & 0x3F) << 6 | (data[i + 3] & 0x3F);
      i += 4;
    }
    *out++ = static_cast<Unit>(c);
  }
}

template <class Unit, bool kBigEndian>
void write_units_plain(const unsigned char* data, std::size_t units, Unit* out) {
  for (std::size_t k = 0; k < units; ++k) {
    std::uint16_t unit;
    std::memcpy(&unit, data + 2 * k, 2);
    if constexpr (kBigEndian) unit = __builtin_bswap16(unit);
    out[k] = static_cast<Unit>(unit);
  }
}

template <class Unit>
void write_utf16(std::string_view bytes, bool big_endian, Unit* out) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (sizeof(Unit) < 4) {
    // Narrow units mean the measure found no pair: every unit is a character.
    if (big_endian) {
      write_units_plain<Unit, true>(data, bytes.size() / 2, out);
    } else {
      write_units_plain<Unit, false>(data, bytes.size() / 2, out);
    }
    return;
  }
  for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) {
    const std::uint16_t unit = unit_at(data + i, big_endian);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const std::uint16_t next = unit_at(data + i + 2, big_endian);
      *out++ = static_cast<Unit>(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (next - 0xDC00));
      i += 2;
    } else {
      *out++ = static_cast<Unit>(unit);
    }
  }
}

template <class Unit>
void write_single_byte(Charset charset, std::string_view bytes, Unit* out) {
  if (charset == Charset::Iso8859_1 || charset == Charset::UsAscii) {
    // Every byte is its own code point.
    widen(bytes.data(), bytes.size(), out);
    return;
  }
  const SingleByteTable& table = *single_byte_table(charset);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    *out++ = static_cast<Unit>(b < 0x80 ? b : table.chars[b - 0x80]);
  }
}

template <class Unit>
void write_as(Charset charset, std::string_view bytes, Unit* out) {
  switch (charset.code()) {
    case Charset::Utf8: return write_utf8(bytes, out);
    case Charset::Utf16Le:
    case Charset::Utf16Be: return write_utf16(bytes, charset == Charset::Utf16Be, out);
    default: return write_single_byte(charset, bytes, out);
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
      return UnitShape{bytes.size(), bytes.empty() ? 0 : 0x7F};
    default:
      return measure_single_byte(charset, bytes);
  }
}

void write_units(Charset charset, std::string_view bytes, void* out, int width) {
  switch (width) {
    case 1: return write_as(charset, bytes, static_cast<std::uint8_t*>(out));
    case 2: return write_as(charset, bytes, static_cast<std::uint16_t*>(out));
    default: return write_as(charset, bytes, static_cast<std::uint32_t*>(out));
  }
}

}  // namespace tessmar::charset
