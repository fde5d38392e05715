// The two sinks the document writers are compiled for: a growable buffer,
// appended to in place, and a byte writer (a charset writer among them),
// written whole. The writers are templates over these, so the buffer path
// makes no virtual call per piece and every sink gets the same bytes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "error/error.h"
#include "iobase/byte_stream.h"

namespace tessmar::codec {

/// Appends to a string; never fails.
struct BufferOut {
  std::string& out;
  Status put(std::string_view bytes) {
    out.append(bytes);
    return ok_status();
  }
  Status put(char c) {
    out.push_back(c);
    return ok_status();
  }
};

/// Hands every piece to a byte writer with write-all semantics; the writer's
/// failure is answered unchanged.
struct WriterOut {
  iobase::ByteWriter& writer;
  Status put(std::string_view bytes) { return bytes.empty() ? ok_status() : writer.write_all(bytes); }
  Status put(char c) { return writer.write_all(std::string_view(&c, 1)); }
};

/// The sink of a string or of a byte writer.
inline BufferOut out_of(std::string& out) { return {out}; }
inline WriterOut out_of(iobase::ByteWriter& out) { return {out}; }

/// Writes an integer of up to 128 bits in decimal, "-" before a negative one.
template <class Out>
Status put_decimal(Out& out, unsigned __int128 magnitude, bool negative) {
  char buffer[41];
  char* at = buffer + sizeof buffer;
  auto low = static_cast<std::uint64_t>(magnitude);
  if (magnitude >> 64 != 0) {
    // Peel 19 digits at a time until the rest fits 64 bits.
    constexpr std::uint64_t kChunk = 10'000'000'000'000'000'000ull;
    while (magnitude >> 64 != 0) {
      auto chunk = static_cast<std::uint64_t>(magnitude % kChunk);
      magnitude /= kChunk;
      for (int i = 0; i < 19; ++i, chunk /= 10) *--at = static_cast<char>('0' + chunk % 10);
    }
    low = static_cast<std::uint64_t>(magnitude);
  }
  do {
    *--at = static_cast<char>('0' + low % 10);
    low /= 10;
  } while (low != 0);
  if (negative) *--at = '-';
  return out.put(std::string_view(at, static_cast<std::size_t>(buffer + sizeof buffer - at)));
}
template <class Out>
Status put_signed(Out& out, __int128 value) {
  return put_decimal(out, value < 0 ? 0 - static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value),
                     value < 0);
}

/// Writes "[a, b, ...]" of integers on one line.
template <class Out>
Status put_integer_list(Out& out, std::initializer_list<std::int64_t> values) {
  TM_TRY(out.put('['));
  bool first = true;
  for (const std::int64_t v : values) {
    if (!first) TM_TRY(out.put(", "));
    first = false;
    TM_TRY(put_signed(out, v));
  }
  return out.put(']');
}

/// How a double-quoted text is escaped. Every rule writes \b \t \n \f \r \"
/// and \\, and the other controls below U+0020 as \u and four hexadecimal
/// digits; the rest of the text is copied in runs.
struct QuoteRule {
  /// U+007F escaped too.
  bool escape_del = false;
  /// U+0080 to U+009F escaped too.
  bool escape_c1 = false;
  /// Upper-case hexadecimal digits.
  bool upper_hex = false;
  /// U+2028 and U+2029 escaped too.
  bool escape_line_separators = false;
  /// U+FFFE and U+FFFF escaped too.
  bool escape_nonchars = false;
};

/// Writes `text` between double quotes under the rule.
template <class Out>
Status put_quoted(Out& out, std::string_view text, QuoteRule rule) {
  const char* hex = rule.upper_hex ? "0123456789ABCDEF" : "0123456789abcdef";
  TM_TRY(out.put('"'));
  std::size_t plain = 0;  // start of the pending run of unescaped bytes
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    unsigned code = c;
    std::size_t width = 1;
    if (c >= 0x20 && c != '"' && c != '\\') {
      if (c == 0x7F && rule.escape_del) {
        // escaped below
      } else if (c == 0xC2 && rule.escape_c1 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
        code = static_cast<unsigned char>(text[i + 1]);
        width = 2;
      } else if (c == 0xE2 && rule.escape_line_separators && i + 2 < text.size() && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        code = text[i + 2] == '\xA8' ? 0x2028 : 0x2029;
        width = 3;
      } else if (c == 0xEF && rule.escape_nonchars && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                 (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
        code = text[i + 2] == '\xBE' ? 0xFFFE : 0xFFFF;
        width = 3;
      } else {
        continue;
      }
    }
    TM_TRY(out.put(text.substr(plain, i - plain)));
    char escape[6] = {'\\', 0, 0, 0, 0, 0};
    std::size_t length = 2;
    switch (code) {
      case '\b': escape[1] = 'b'; break;
      case '\t': escape[1] = 't'; break;
      case '\n': escape[1] = 'n'; break;
      case '\f': escape[1] = 'f'; break;
      case '\r': escape[1] = 'r'; break;
      case '"': escape[1] = '"'; break;
      case '\\': escape[1] = '\\'; break;
      default:
        escape[1] = 'u';
        escape[2] = hex[code >> 12 & 0xF];
        escape[3] = hex[code >> 8 & 0xF];
        escape[4] = hex[code >> 4 & 0xF];
        escape[5] = hex[code & 0xF];
        length = 6;
    }
    TM_TRY(out.put(std::string_view(escape, length)));
    i += width - 1;
    plain = i + 1;
  }
  TM_TRY(out.put(text.substr(plain)));
  return out.put('"');
}

}  // namespace tessmar::codec
