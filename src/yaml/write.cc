// The YAML writer: the inline form of values, the plain-scalar test, the
// double-quoted form and whole documents.
#include <charconv>
#include <cmath>
#include <string>

#include "codec/base64.h"
#include "codec/byte_sink.h"
#include "datatype/temporal_text.h"
#include "decimal/decimal.h"
#include "integer/integer.h"
#include "scalar/scalar.h"
#include "uuid/uuid.h"
#include "variant/variant.h"
#include "version/version.h"
#include "yaml/yaml.h"
#include "yaml/yaml_internal.h"

namespace tessmar::yaml {
namespace {

constexpr std::string_view kLeadingIndicators = "-?:,[]{}#&*!|>'\"%@`";

// Keywords the null and boolean resolvers of YAML 1.1 and 1.2 read as
// something other than text, compared without regard to case.
constexpr std::string_view kKeywords[] = {"~",   "null", "true", "false", "yes", "no", "on",
                                          "off", "y",    "n",    "<<",    "="};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_plain_digit(char c) { return c >= '0' && c <= '9'; }

// Numbers, dates, times, sexagesimal forms, ".inf" and ".nan" all start with
// a digit or a dot, after an optional sign; quoting every such text keeps
// each resolver from reading it as anything but text.
bool starts_like_number(std::string_view text) {
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') i = 1;
  if (i == text.size()) return false;
  return is_plain_digit(text[i]) || text[i] == '.';
}

// The length of the UTF-8 sequence at `i` that must be escaped inside double
// quotes or kept out of plain scalars (C1 controls, U+2028, U+2029, U+FEFF), or 0.
std::size_t special_sequence(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  auto at = [&](std::size_t k) -> unsigned { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  if (c == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;
  if (c == 0xE2 && at(i + 1) == 0x80 && (at(i + 2) == 0xA8 || at(i + 2) == 0xA9)) return 3;
  if (c == 0xEF && at(i + 1) == 0xBB && at(i + 2) == 0xBF) return 3;
  return 0;
}

Error refusal(std::string reason) { return Error(err::Codec{"yaml", 0, std::move(reason)}); }

// The text form of a value that is written as a YAML scalar, or nothing for
// the kinds written otherwise (null, booleans, numbers, bytes, collections).
Result<std::optional<std::string>> text_form(const Scalar& v) {
  if (auto text = v.as_text()) return std::optional<std::string>(std::string(*text));
  if (auto text = v.as_domain_text()) return std::optional<std::string>(std::string(*text));
  auto no_text = [&]() -> Error { return refusal("expected a value with a text form, got " + std::string(v.type_name())); };
  std::optional<std::string> text;
  switch (v.kind()) {
    case ScalarKind::Date32: text = temporal::format_date(static_cast<std::int32_t>(v.as_temporal()->first)); break;
    case ScalarKind::Date64: {
      const std::int64_t ms = v.as_temporal()->first;
      const std::int64_t days = ms / 86'400'000 - (ms % 86'400'000 < 0 ? 1 : 0);
      text = temporal::format_date(static_cast<std::int32_t>(days));
      break;
    }
    case ScalarKind::Time32:
    case ScalarKind::Time64: text = temporal::format_time_of_day(v.as_temporal()->first, v.as_temporal()->second); break;
    case ScalarKind::DateTime64: {
      const auto [count, unit] = *v.as_temporal();
      const Timezone zone = v.as_timezone().value_or(Timezone::naive());
      text = zone.is_naive() ? temporal::format_timestamp(count, unit)
                             : temporal::format_zoned_timestamp(count, unit, zone);
      break;
    }
    case ScalarKind::Duration32:
    case ScalarKind::Duration64: text = temporal::format_duration(v.as_temporal()->first, v.as_temporal()->second); break;
    case ScalarKind::Uuid: text = Uuid::from_value(*v.as_uuid()).to_text(); break;
    case ScalarKind::Version: {
      const Scalar::VersionParts parts = *v.as_version();
      text = Version{parts.major, parts.minor, parts.patch}.display();
      break;
    }
    case ScalarKind::Timezone: text = v.as_timezone()->name(); break;
    case ScalarKind::Interval: return no_text();
    default: return std::optional<std::string>();
  }
  if (!text) return no_text();
  return text;
}

}  // namespace

void append_float(std::string& out, double value, bool single) {
  if (std::isnan(value)) {
    out += ".nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-.inf" : ".inf";
    return;
  }
  char buffer[64];
  const auto result = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                             : std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // A float must show a point to be read back as one: "1.0", "1.0e+16".
  const std::size_t e = digits.find('e');
  if (digits.find('.') != std::string_view::npos) {
    out += digits;
  } else if (e == std::string_view::npos) {
    out += digits;
    out += ".0";
  } else {
    out += digits.substr(0, e);
    out += ".0";
    out += digits.substr(e);
  }
}

void append_double_quoted(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t special = c >= 0x80 ? special_sequence(text, i) : 0;
    if (c >= 0x20 && c != 0x7F && c != '"' && c != '\\' && special == 0) continue;
    out.append(text.data() + plain, i - plain);
    unsigned code = c;
    char short_form = 0;
    switch (c) {
      case '\t': short_form = 't'; break;
      case '\n': short_form = 'n'; break;
      case '\r': short_form = 'r'; break;
      case '"': short_form = '"'; break;
      case '\\': short_form = '\\'; break;
      case '\0': short_form = '0'; break;
      default: break;
    }
    if (short_form != 0) {
      out += '\\';
      out += short_form;
    } else {
      if (special == 2) {
        code = static_cast<unsigned char>(text[i + 1]);
      } else if (special == 3) {
        code = (c & 0x0F) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3F) << 6 |
               (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      }
      const char escape[] = {'\\', 'u', kHex[code >> 12 & 15], kHex[code >> 8 & 15], kHex[code >> 4 & 15],
                             kHex[code & 15]};
      out.append(escape, sizeof escape);
      if (special != 0) i += special - 1;
    }
    plain = i + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_text(std::string_view text, std::string& out) {
  if (is_plain_scalar(text)) {
    out += text;
  } else {
    append_double_quoted(text, out);
  }
}

Status append_inline(const Scalar& v, std::string& out, std::size_t depth) {
  switch (v.kind()) {
    case ScalarKind::Null: out += "null"; return ok_status();
    case ScalarKind::Boolean: out += *v.as_bool() ? "true" : "false"; return ok_status();
    case ScalarKind::F16:
    case ScalarKind::F32:
    case ScalarKind::F64: append_float(out, *v.as_f64(), v.kind() != ScalarKind::F64); return ok_status();
    case ScalarKind::Variant: {
      const auto [metadata, value] = *v.as_variant();
      TM_ASSIGN_OR_RETURN(Scalar decoded, Variant::decode_bytes(metadata, value));
      return append_inline(decoded, out, depth);
    }
    default: break;
  }
  if (auto s = v.as_signed()) {
    const bool negative = *s < 0;
    integer::append_decimal(out, negative ? 0 - static_cast<unsigned __int128>(*s) : static_cast<unsigned __int128>(*s),
                  negative);
    return ok_status();
  }
  if (auto u = v.as_unsigned()) {
    integer::append_decimal(out, *u, false);
    return ok_status();
  }
  // Decimals are numbers: their plain text, never an exponent.
  switch (v.kind()) {
    case ScalarKind::D32: out += Decimal::to_text(*v.as_d32()); return ok_status();
    case ScalarKind::D64: out += Decimal::to_text(*v.as_d64()); return ok_status();
    case ScalarKind::D128: out += Decimal::to_text(*v.as_d128()); return ok_status();
    case ScalarKind::D256: out += Decimal::to_text(*v.as_d256()); return ok_status();
    default: break;
  }
  if (Scalar::is_bytes_kind(v.kind()) || v.kind() == ScalarKind::Geometry || v.kind() == ScalarKind::Geography) {
    const std::string_view bytes = v.as_bytes() ? *v.as_bytes() : v.as_wkb().value_or(std::string_view());
    out += "!!binary ";
    if (bytes.empty()) {
      out += "\"\"";
    } else {
      codec::base64_encode_append(bytes, out);
    }
    return ok_status();
  }
  const ScalarList* items = v.items();
  const ScalarPairs* pairs = v.entries();
  const ScalarFields* fields = v.fields();
  if (items == nullptr && pairs == nullptr && fields == nullptr) {
    TM_ASSIGN_OR_RETURN(std::optional<std::string> text, text_form(v));
    if (!text) return refusal("expected a value YAML can hold, got " + std::string(v.type_name()));
    append_text(*text, out);
    return ok_status();
  }
  if (depth >= kDepthLimit) return refusal("nesting depth limit exceeded while encoding");
  if (items != nullptr) {
    out += '[';
    for (std::size_t i = 0; i < items->size(); ++i) {
      if (i > 0) out += ", ";
      TM_TRY(append_inline((*items)[i], out, depth + 1));
    }
    out += ']';
    return ok_status();
  }
  out += '{';
  // A long key is marked explicit ("? "): readers refuse long implicit keys.
  auto key = [&](std::size_t start) {
    if (out.size() - start > kImplicitKeyLimit) out.insert(start, "? ");
    out += ": ";
  };
  if (pairs != nullptr) {
    for (std::size_t i = 0; i < pairs->size(); ++i) {
      if (i > 0) out += ", ";
      const std::size_t start = out.size();
      TM_TRY(append_inline((*pairs)[i].first, out, depth + 1));
      key(start);
      TM_TRY(append_inline((*pairs)[i].second, out, depth + 1));
    }
  } else {
    for (std::size_t i = 0; i < fields->size(); ++i) {
      if (i > 0) out += ", ";
      const std::size_t start = out.size();
      append_text((*fields)[i].first.view(), out);
      key(start);
      TM_TRY(append_inline((*fields)[i].second, out, depth + 1));
    }
  }
  out += '}';
  return ok_status();
}

bool is_plain_scalar(std::string_view text) {
  if (text.empty()) return false;
  if (kLeadingIndicators.find(text.front()) != std::string_view::npos) return false;
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
  for (std::string_view keyword : kKeywords) {
    if (equals_ignoring_case(text, keyword)) return false;
  }
  if (starts_like_number(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;  // tabs and line breaks among them
    if (c >= 0x80 && special_sequence(text, i) != 0) return false;
    switch (c) {
      case ',':
      case '[':
      case ']':
      case '{':
      case '}':
      case '?': return false;  // they end a plain scalar inside flow collections
      case ':':
        if (i + 1 < text.size() && text[i + 1] == ' ') return false;
        break;
      case '#':
        if (text[i - 1] == ' ') return false;
        break;
      default: break;
    }
  }
  return true;
}

Status write_double_quoted(codec::ByteSink& sink, std::string_view text) {
  std::string out;
  append_double_quoted(text, out);
  return sink.write_all(out);
}

Status write_value(codec::ByteSink& sink, const Scalar& value) {
  std::string out;
  TM_TRY(append_inline(value, out, 0));
  return sink.write_all(out);
}

Status encode_to_vec(const Scalar& value, std::string& out, std::optional<std::uint8_t> indent) {
  if (!indent) {
    TM_TRY(append_inline(value, out, 0));
  } else {
    const std::size_t step = *indent == 0 ? 2 : std::min<std::size_t>(*indent, 16);
    codec::StringSink sink(out);
    TM_TRY(write_block_stepped(sink, value, 0, BlockContext::Top, step, 0));
  }
  out += '\n';
  return ok_status();
}

}  // namespace tessmar::yaml
