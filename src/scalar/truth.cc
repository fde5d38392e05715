// The truth of a value and the bytes of its stored payload.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "decimal/decimal_value.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {

// A blank text and the spellings of "no" read as false.
bool text_is_truthy(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return false;
  if (text.size() > 5) return true;
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* word : {"0", "f", "n", "no", "off", "false"}) {
    if (lowered == word) return false;
  }
  return true;
}

template <class T>
void append_le(std::string& out, T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
  out.append(reinterpret_cast<const char*>(bytes), sizeof(T));
}

}  // namespace

bool Scalar::is_truthy() const {
  switch (kind_) {
    case ScalarKind::Null: return false;
    case ScalarKind::Boolean: return *as_bool();
    case ScalarKind::F16: case ScalarKind::F32: case ScalarKind::F64: return *as_f64() != 0.0;
    case ScalarKind::D32: return as_d32()->coefficient != 0;
    case ScalarKind::D64: return as_d64()->coefficient != 0;
    case ScalarKind::D128: return as_d128()->coefficient != 0;
    case ScalarKind::D256: return !as_d256()->coefficient.is_zero();
    default: break;
  }
  if (auto s = as_signed()) return *s != 0;
  if (auto u = as_unsigned()) return *u != 0;
  if (is_bytes_kind(kind_)) return !as_bytes()->empty();
  if (auto text = as_text()) return text_is_truthy(*text);
  if (const ScalarList* rows = items()) {
    return std::any_of(rows->begin(), rows->end(), [](const Scalar& v) { return v.is_truthy(); });
  }
  if (const ScalarPairs* pairs = entries()) {
    return std::any_of(pairs->begin(), pairs->end(), [](const auto& e) { return e.second.is_truthy(); });
  }
  if (const ScalarFields* named = fields()) {
    return std::any_of(named->begin(), named->end(), [](const auto& f) { return f.second.is_truthy(); });
  }
  return true;
}

std::optional<std::string> Scalar::payload_bytes() const {
  std::string out;
  switch (kind_) {
    case ScalarKind::Null: case ScalarKind::Version: case ScalarKind::Url: case ScalarKind::Urn:
    case ScalarKind::MediaType: case ScalarKind::Variant:
      return std::nullopt;
    case ScalarKind::Boolean: out += static_cast<char>(*as_bool() ? 1 : 0); return out;
    case ScalarKind::I8: append_le(out, static_cast<std::int8_t>(*as_signed())); return out;
    case ScalarKind::I16: append_le(out, static_cast<std::int16_t>(*as_signed())); return out;
    case ScalarKind::I32: append_le(out, static_cast<std::int32_t>(*as_signed())); return out;
    case ScalarKind::I64: append_le(out, static_cast<std::int64_t>(*as_signed())); return out;
    case ScalarKind::I128: append_le(out, *as_signed()); return out;
    case ScalarKind::U8: append_le(out, static_cast<std::uint8_t>(*as_unsigned())); return out;
    case ScalarKind::U16: append_le(out, static_cast<std::uint16_t>(*as_unsigned())); return out;
    case ScalarKind::U32: append_le(out, static_cast<std::uint32_t>(*as_unsigned())); return out;
    case ScalarKind::U64: append_le(out, static_cast<std::uint64_t>(*as_unsigned())); return out;
    case ScalarKind::U128: append_le(out, *as_unsigned()); return out;
    case ScalarKind::F16: append_le(out, *as_f16_bits()); return out;
    case ScalarKind::F32: append_le(out, *f32_bits()); return out;
    case ScalarKind::F64: append_le(out, std::bit_cast<std::uint64_t>(*as_f64())); return out;
    case ScalarKind::D32: append_le(out, as_d32()->coefficient); return out;
    case ScalarKind::D64: append_le(out, as_d64()->coefficient); return out;
    case ScalarKind::D128: append_le(out, as_d128()->coefficient); return out;
    case ScalarKind::D256: {
      const Decimal256 d = *as_d256();
      for (const std::uint64_t word : d.coefficient.words()) append_le(out, word);
      return out;
    }
    case ScalarKind::Date32: case ScalarKind::Time32: case ScalarKind::Duration32:
      append_le(out, static_cast<std::int32_t>(as_temporal()->first));
      return out;
    case ScalarKind::Date64: case ScalarKind::Time64: case ScalarKind::DateTime64: case ScalarKind::Duration64:
      append_le(out, as_temporal()->first);
      return out;
    case ScalarKind::Interval: {
      const auto p = *as_interval();
      append_le(out, p.months);
      append_le(out, p.days);
      append_le(out, p.nanoseconds);
      return out;
    }
    case ScalarKind::Uuid: {
      const UInt128 number = *as_uuid();
      for (int i = 15; i >= 0; --i) out += static_cast<char>(number >> (8 * i));
      return out;
    }
    case ScalarKind::Timezone: return std::string(as_timezone()->name_view());
    case ScalarKind::MimeType: return std::string(*as_domain_text());
    case ScalarKind::Geometry: case ScalarKind::Geography: return std::string(*as_wkb());
    default: break;
  }
  if (is_bytes_kind(kind_)) return std::string(*as_bytes());
  if (auto text = as_text()) return std::string(*text);
  return std::nullopt;
}

}  // namespace tessmar
