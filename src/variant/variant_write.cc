// Writing values into the variant encoding: one pass gathers the object keys
// into the sorted dictionary, a second writes the value bytes.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <set>

#include "datatype/temporal.h"
#include "datatype/temporal_text.h"
#include "decimal/decimal_value.h"
#include "variant/variant.h"
#include "variant/variant_internal.h"
#include "version/version.h"

namespace tessmar {
namespace {

using KeyList = std::vector<std::string>;

using variant_internal::fail;
using variant_internal::too_deep;


// Smallest byte count, 1 to 4, that holds the value: 255 takes 1, 256 takes 2, 65536 takes 3.
// Anything past 32 bits still answers 4, so payload sizes must pass length_u32 before they come
// here.
std::uint32_t width_for(std::uint64_t value) {
  return value < 256 ? 1 : value < 65536 ? 2 : value < 16777216 ? 3 : 4;
}

// Appends the low `width` bytes, least significant first, and silently drops the rest, so range
// checks belong to the caller. A negative number sign-extended to 128 bits comes out as two's
// complement at any width: -2 in two bytes is FE FF.
void put_le(std::string& out, unsigned __int128 value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
}

// The type id fills the upper six bits of the header byte; the low two bits stay 00, which marks a
// primitive. Id 6 gives 0x18.
void put_primitive(std::string& out, std::uint8_t id, unsigned __int128 payload, std::size_t width) {
  out.push_back(static_cast<char>(id * 4));
  put_le(out, payload, width);
}

// Up to 63 bytes, the length shares the header byte with the low bits 01, so a 5-byte text opens
// with 0x15. Longer text no longer fits those six bits and takes the long-string header plus a
// four-byte length.
Status write_text(std::string_view text, std::string& out) {
  TM_TRY(Variant::length_u32(text.size(), "a text payload"));
  if (text.size() < 64) {
    out.push_back(static_cast<char>(text.size() * 4 + 1));
  } else {
    out.push_back(0x40);
    put_le(out, text.size(), 4);
  }
  out.append(text);
  return ok_status();
}

Status write_binary(std::string_view bytes, std::string& out) {
  TM_TRY(Variant::length_u32(bytes.size(), "a binary payload"));
  // Id 15 shifted past the two primitive bits. Binary has no short form, so even an empty payload
  // carries four length bytes.
  out.push_back(0x3C);
  put_le(out, bytes.size(), 4);
  out.append(bytes);
  return ok_status();
}

// `narrowest` is 0, 1 or 2 for decimal4, decimal8, decimal16.
Status write_decimal(__int128 coefficient, int scale, int narrowest, std::string& out) {
  const std::uint64_t p = out.size();
  if (scale < 0) {
    const int given = scale;
    // The scale byte written below is not negative, so a negative scale is folded into the
    // coefficient: 12 at scale -2 becomes 1200 at scale 0. The loop stops with a failure once the
    // product leaves 128 bits.
    for (; scale < 0; ++scale) {
      if (__builtin_mul_overflow(coefficient, static_cast<__int128>(10), &coefficient))
        return fail(p, "a decimal of scale " + std::to_string(given) + " past what 128 bits hold at scale 0");
    }
  }
  if (scale > 38) return fail(p, "a scale of " + std::to_string(scale) + ", past the 38 digits a variant holds");
  // Counted after the rescaling above, because the added zeros can push the coefficient into a
  // wider form.
  const std::uint32_t digits = variant_internal::decimal_digits(coefficient);
  if (digits > 38) return fail(p, "a coefficient of more than the 38 digits a variant holds");
  // Takes the wider of the source type's form and what the digits need, as 9 digits fit 32 bits
  // and 18 fit 64. A decimal128 of 5 keeps 16 bytes, while a decimal32 that grew to 12 digits
  // moves up to 8.
  int which = std::max(narrowest, digits <= 9 ? 0 : digits <= 18 ? 1 : 2);
  const std::size_t width = which == 0 ? 4 : which == 1 ? 8 : 16;
  // Ids 8, 9 and 10 are the three decimal widths, in the same order as `which`.
  out.push_back(static_cast<char>((8 + which) * 4));
  out.push_back(static_cast<char>(scale));
  put_le(out, static_cast<unsigned __int128>(coefficient), width);
  return ok_status();
}

// Whatever fits 64 signed bits is written as an int64, however wide its source type. Larger
// values, such as 2^63 from a uint64, become a 16-byte decimal of scale 0, where the limit of 38
// digits still applies.
Status write_integer(__int128 value, std::string& out) {
  if (value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max()) {
    put_primitive(out, 6, static_cast<unsigned __int128>(value), 8);
    return ok_status();
  }
  return write_decimal(value, 0, 2, out);
}

// Restates the count in the target unit or fails; nothing is rounded. A time of 1500 nanoseconds
// is refused for microseconds, while 2000 gives 2.
Result<std::int64_t> temporal_count(const Scalar& value, TimeUnit target, std::uint64_t p) {
  const auto [count, unit] = *value.as_temporal();
  if (auto restated = temporal::restate_exact(count, unit, target)) return *restated;
  return fail(p, "a " + std::string(value.type_name()) + " is not a whole " + std::string(time_unit_text(target)));
}

// A value with no timezone at all counts as naive. Callers run this before appending, so a refusal
// leaves the buffer untouched.
Status require_naive(const Scalar& value, std::string_view what, std::uint64_t p) {
  const Timezone zone = value.as_timezone().value_or(Timezone::naive());
  if (!zone.is_naive())
    return fail(p, "a " + std::string(what) + " carries no zone in a variant; " + zone.name() + " is one");
  return ok_status();
}

// Both passes take map keys through here, so the dictionary and the later lookup agree on the
// spelling. The view returned depends on the key scalar staying alive.
Result<std::string_view> key_text(const Scalar& key) {
  if (Scalar::is_text_kind(key.kind()) || Scalar::is_code_kind(key.kind())) {
    if (auto text = key.as_text()) return *text;
  }
  return fail(0, "a variant object's keys are text; " + std::string(key.type_name()) + " is not");
}

}  // namespace

// Walks the same nesting as write_value with the same depth counting, so that each name
// write_object looks up is already present. Scalars without children add nothing. Repeated names
// collapse in the set; a map that repeats a key is refused only in the write pass.
Status Variant::collect_keys(const Scalar& value, std::uint32_t depth, VariantKeySet& keys) {
  if (depth > kVariantMaxDepth) return too_deep(0);
  if (const auto* items = value.items()) {
    for (const auto& item : *items) TM_TRY(collect_keys(item, depth + 1, keys));
  } else if (const auto* entries = value.entries()) {
    for (const auto& [k, v] : *entries) {
      TM_ASSIGN_OR_RETURN(auto text, key_text(k));
      keys.emplace(text);
      TM_TRY(collect_keys(v, depth + 1, keys));
    }
  } else if (const auto* fields = value.fields()) {
    for (const auto& [name, v] : *fields) {
      keys.emplace(std::string_view(name));
      TM_TRY(collect_keys(v, depth + 1, keys));
    }
  } else if (auto bytes = value.as_variant()) {
    // An embedded variant has field ids that refer to its own dictionary, so it is decoded and its
    // names join this one. The depth stays the same because the decoded value takes the variant's
    // place and adds no level.
    TM_ASSIGN_OR_RETURN(auto decoded, Variant::decode_bytes(bytes->first, bytes->second));
    TM_TRY(collect_keys(decoded, depth, keys));
  }
  return ok_status();
}

namespace {

// Items are encoded into a scratch buffer first, because the header and offsets that precede them
// depend on the payload's total size.
Status write_array_of(const ScalarList& items, const KeyList& keys, std::uint32_t depth, std::string& out) {
  std::string scratch;
  std::vector<std::uint64_t> starts;
  starts.reserve(items.size());
  for (const auto& item : items) {
    // Offsets count from the first item's first byte, not from the array header.
    starts.push_back(scratch.size());
    TM_TRY(Variant::write_value(item, keys, depth + 1, scratch));
  }
  TM_TRY(Variant::length_u32(scratch.size(), "an array payload"));
  const std::uint32_t w = width_for(scratch.size());
  const bool large = items.size() >= 256;
  // Low bits 3 mark an array, the next two hold the offset width less one, and 16 flags a
  // four-byte count. Three items in 300 payload bytes give width 2, header 0x07 and a count byte
  // of 3.
  out.push_back(static_cast<char>(3 + (w - 1) * 4 + (large ? 16 : 0)));
  put_le(out, items.size(), large ? 4 : 1);
  for (auto s : starts) put_le(out, s, w);
  // The closing offset is the payload length, so there is one more offset than items and the last
  // item has an end. An empty array is 03 00 00.
  put_le(out, scratch.size(), w);
  out.append(scratch);
  return ok_status();
}

// Ids and starts are filled in step with the pairs, so position i in both describes the same
// field. As with arrays, the values go to scratch until the widths are known.
Status write_object(const std::vector<std::pair<std::string_view, const Scalar*>>& pairs, const KeyList& keys,
                    std::uint32_t depth, std::string& out) {
  std::string scratch;
  std::vector<std::uint64_t> starts, ids;
  starts.reserve(pairs.size());
  ids.reserve(pairs.size());
  std::uint64_t largest = 0;
  for (const auto& [name, v] : pairs) {
    // The binary search needs `keys` in ascending string order; the index it finds is the field id
    // written out.
    auto it = std::lower_bound(keys.begin(), keys.end(), name);
    // Gathering put every name in the list; a miss is an internal fault.
    if (it == keys.end() || *it != name) return fail(out.size(), "an object field missing from the key dictionary");
    ids.push_back(static_cast<std::uint64_t>(it - keys.begin()));
    largest = std::max(largest, ids.back());
    starts.push_back(scratch.size());
    TM_TRY(Variant::write_value(*v, keys, depth + 1, scratch));
  }
  TM_TRY(Variant::length_u32(scratch.size(), "an object payload"));
  const std::uint32_t f = width_for(largest), w = width_for(scratch.size());
  const bool large = pairs.size() >= 256;
  // Low bits 2 mark an object, followed by two bits of offset width less one, two of id width less
  // one, and the large flag. A largest id of 300 with a 100-byte payload gives f = 2, w = 1 and
  // header 0x12.
  out.push_back(static_cast<char>(2 + ((w - 1) + (f - 1) * 4 + (large ? 16 : 0)) * 4));
  put_le(out, pairs.size(), large ? 4 : 1);
  for (auto id : ids) put_le(out, id, f);
  for (auto s : starts) put_le(out, s, w);
  put_le(out, scratch.size(), w);
  out.append(scratch);
  return ok_status();
}

}  // namespace

// Appends one complete value, recursing through the array and object writers for containers.
// Nested calls write to their container's scratch buffer, so `p` is an offset within that buffer.
// `keys` must be the sorted dictionary gathered from the same value.
Status Variant::write_value(const Scalar& value, const KeyList& keys, std::uint32_t depth, std::string& out) {
  const std::uint64_t p = out.size();
  if (depth > kVariantMaxDepth) return too_deep(p);
  const ScalarKind kind = value.kind();
  using K = ScalarKind;
  switch (kind) {
    case K::Null: out.push_back(0x00); return ok_status();
    case K::Boolean: out.push_back(*value.as_bool() ? 0x04 : 0x08); return ok_status();
    case K::I8: put_primitive(out, 3, static_cast<unsigned __int128>(*value.as_signed()), 1); return ok_status();
    case K::I16: put_primitive(out, 4, static_cast<unsigned __int128>(*value.as_signed()), 2); return ok_status();
    case K::I32: put_primitive(out, 5, static_cast<unsigned __int128>(*value.as_signed()), 4); return ok_status();
    case K::I64: put_primitive(out, 6, static_cast<unsigned __int128>(*value.as_signed()), 8); return ok_status();
    // Unsigned types move up to the next signed width, since the encoding's integers are signed:
    // 200 in one byte would read back as -56.
    case K::U8: put_primitive(out, 4, *value.as_unsigned(), 2); return ok_status();
    case K::U16: put_primitive(out, 5, *value.as_unsigned(), 4); return ok_status();
    case K::U32: put_primitive(out, 6, *value.as_unsigned(), 8); return ok_status();
    case K::U64: return write_integer(static_cast<__int128>(*value.as_unsigned()), out);
    case K::I128: return write_integer(*value.as_signed(), out);
    case K::U128: {
      const auto v = *value.as_unsigned();
      // With the top bit set, the cast below would turn the value negative. Values that pass can
      // still fail in write_decimal for having 39 digits.
      if (v >> 127) return fail(p, "a uint128 past what 128 signed bits, the widest a variant holds, state");
      return write_integer(static_cast<__int128>(v), out);
    }
    case K::F16: case K::F32: {
      // Every binary16 value is exact in binary32; an f32 keeps its stored bits.
      const std::uint32_t bits = value.kind() == K::F32 ? *value.f32_bits()
                                                        : std::bit_cast<std::uint32_t>(static_cast<float>(*value.as_f64()));
      put_primitive(out, 14, bits, 4);
      return ok_status();
    }
    case K::F64: put_primitive(out, 7, std::bit_cast<std::uint64_t>(*value.as_f64()), 8); return ok_status();
    case K::D32: { auto d = *value.as_d32(); return write_decimal(d.coefficient, d.scale, 0, out); }
    case K::D64: { auto d = *value.as_d64(); return write_decimal(d.coefficient, d.scale, 1, out); }
    case K::D128: { auto d = *value.as_d128(); return write_decimal(d.coefficient, d.scale, 2, out); }
    case K::D256: {
      auto d = *value.as_d256();
      auto c = d.coefficient.to_i128();
      if (!c) return fail(p, "a decimal256 coefficient past what 128 bits, the widest a variant holds, state");
      return write_decimal(*c, d.scale, 2, out);
    }
    case K::Date32: case K::Date64: {
      TM_ASSIGN_OR_RETURN(auto days, temporal_count(value, TimeUnit::Day, p));
      // put_primitive keeps only four bytes here, so a day count outside int32 would otherwise
      // wrap to another date.
      if (days < std::numeric_limits<std::int32_t>::min() || days > std::numeric_limits<std::int32_t>::max())
        return fail(p, "a date past what 32 bits of days hold");
      put_primitive(out, 11, static_cast<unsigned __int128>(static_cast<__int128>(days)), 4);
      return ok_status();
    }
    case K::Time32: case K::Time64: {
      TM_TRY(require_naive(value, "time of day", p));
      TM_ASSIGN_OR_RETURN(auto micros, temporal_count(value, TimeUnit::Microsecond, p));
      put_primitive(out, 17, static_cast<unsigned __int128>(static_cast<__int128>(micros)), 8);
      return ok_status();
    }
    case K::DateTime64: {
      // The zone decides only which type id is used; its name is not written, and the count goes
      // out without any shift.
      const bool naive = value.as_timezone().value_or(Timezone::naive()).is_naive();
      const auto [count, unit] = *value.as_temporal();
      // Nanoseconds have ids of their own and keep their count. Other units must restate exactly
      // as microseconds, so 3 seconds become 3,000,000.
      if (unit == TimeUnit::Nanosecond) {
        put_primitive(out, naive ? 19 : 18, static_cast<unsigned __int128>(static_cast<__int128>(count)), 8);
        return ok_status();
      }
      TM_ASSIGN_OR_RETURN(auto micros, temporal_count(value, TimeUnit::Microsecond, p));
      put_primitive(out, naive ? 13 : 12, static_cast<unsigned __int128>(static_cast<__int128>(micros)), 8);
      return ok_status();
    }
    case K::Duration32: case K::Duration64: {
      TM_TRY(require_naive(value, "duration", p));
      const auto [count, unit] = *value.as_temporal();
      // Written as text when the formatter yields one, otherwise as the bare count in an int64,
      // without its unit.
      if (auto text = temporal::format_duration(count, unit)) return write_text(*text, out);
      put_primitive(out, 6, static_cast<unsigned __int128>(static_cast<__int128>(count)), 8);
      return ok_status();
    }
    case K::Interval: {
      const auto parts = *value.as_interval();
      if (parts.layout == TimeUnit::YearMonth) {
        put_primitive(out, 5, static_cast<unsigned __int128>(static_cast<__int128>(parts.months)), 4);
        return ok_status();
      }
      // The other layouts become arrays of int64: days and milliseconds, or months, days and
      // nanoseconds. The division drops any part below a millisecond. Items sit one level deeper,
      // so an interval already at the depth limit fails.
      ScalarList items;
      if (parts.layout == TimeUnit::DayTime) {
        items = {Scalar::i64(parts.days), Scalar::i64(parts.nanoseconds / 1'000'000)};
      } else {
        items = {Scalar::i64(parts.months), Scalar::i64(parts.days), Scalar::i64(parts.nanoseconds)};
      }
      return write_array_of(items, keys, depth, out);
    }
    case K::Uuid: {
      const auto v = *value.as_uuid();
      out.push_back(static_cast<char>(20 * 4));
      // UUID bytes go most significant first, the reverse of put_le, hence the separate loop.
      for (int i = 15; i >= 0; --i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
      return ok_status();
    }
    case K::Version: {
      const auto v = *value.as_version();
      return write_text(Version{v.major, v.minor, v.patch}.display(), out);
    }
    case K::Timezone: return write_text(value.as_timezone()->name(), out);
    case K::Url: case K::Urn: case K::MimeType: case K::MediaType:
      return write_text(value.as_domain_text().value_or(std::string_view()), out);
    case K::Geometry: case K::Geography: return write_binary(*value.as_wkb(), out);
    case K::Map: case K::SortedMap: {
      std::vector<std::pair<std::string_view, const Scalar*>> pairs;
      pairs.reserve(value.entries()->size());
      // The pairs borrow from `value`, holding views of the keys and pointers to the values, so no
      // scalar is copied for sorting.
      for (const auto& [k, v] : *value.entries()) {
        TM_ASSIGN_OR_RETURN(auto text, key_text(k));
        pairs.emplace_back(text, &v);
      }
      // Sorting matches the dictionary's order, so the ids come out ascending, and it places equal
      // spellings side by side for the check below.
      std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 1; i < pairs.size(); ++i)
        if (pairs[i].first == pairs[i - 1].first) {
          return fail(p, "a mapping spelling the key " + variant_internal::quoted(pairs[i].first) + " twice");
        }
      return write_object(pairs, keys, depth, out);
    }
    case K::Struct: {
      std::vector<std::pair<std::string_view, const Scalar*>> pairs;
      pairs.reserve(value.fields()->size());
      for (const auto& [name, v] : *value.fields()) pairs.emplace_back(std::string_view(name), &v);
      return write_object(pairs, keys, depth, out);
    }
    case K::Variant: {
      const auto bytes = *value.as_variant();
      // The stored bytes cannot be copied across, as their field ids index another dictionary.
      // Writing the decoded value again looks each name up in `keys`.
      TM_ASSIGN_OR_RETURN(auto decoded, Variant::decode_bytes(bytes.first, bytes.second));
      return write_value(decoded, keys, depth, out);
    }
    default: break;
  }
  if (const auto* items = value.items()) return write_array_of(*items, keys, depth, out);
  if (Scalar::is_text_kind(kind) || Scalar::is_code_kind(kind)) return write_text(value.as_text().value_or(std::string_view()), out);
  if (Scalar::is_bytes_kind(kind)) return write_binary(*value.as_bytes(), out);
  // Every kind is listed above; reaching here is an internal fault, reported
  // rather than aborting.
  return fail(p, "a " + std::string(value.type_name()) + " has no variant form");
}

// Lengths and offsets occupy at most four bytes, so 2^32 - 1 is the largest accepted. The position
// is not known here and is reported as 0.
Status Variant::length_u32(std::uint64_t length, std::string_view what) {
  if (length >= (std::uint64_t{1} << 32)) return fail(0, std::string(what) + " past four gibibytes");
  return ok_status();
}

// Entry for callers holding a bare list. `depth` is the array's own level, with items one below,
// and `keys` must be sorted and contain each object key inside the items.
Status Variant::write_array(const ScalarList& values, const std::vector<std::string>& keys, std::uint32_t depth,
                            std::string& out) {
  return write_array_of(values, keys, depth, out);
}

// A variant is returned as it is, without decoding. Otherwise all keys are gathered before any
// value is written, because a field id is a position in the finished dictionary. A failure in
// either pass returns no partial result.
Result<Variant> Variant::from_scalar(const Scalar& value) {
  if (value.kind() == ScalarKind::Variant) return Variant(value);
  VariantKeySet set;
  TM_TRY(collect_keys(value, 0, set));
  KeyList keys(set.begin(), set.end());
  std::string out;
  TM_TRY(write_value(value, keys, 0, out));
  std::uint64_t total = 0;
  for (const auto& k : keys) total += k.size();
  TM_TRY(Variant::length_u32(total, "a key dictionary"));
  std::string metadata;
  if (keys.empty()) {
    // Header, a count of zero and the single closing offset. The explicit length matters: without
    // it the string would end at the first zero byte.
    metadata = std::string("\x11\x00\x00", 3);
  } else {
    // One width serves both the count and the offsets, so the larger need wins. The empty key plus
    // 255 one-byte keys total 255 bytes but number 256, which takes two.
    const std::uint32_t w = std::max(width_for(total), width_for(keys.size()));
    metadata.push_back(static_cast<char>((w - 1) * 64 + 0x11));
    put_le(metadata, keys.size(), w);
    std::uint64_t running = 0;
    put_le(metadata, 0, w);
    // Each entry is the end of its key and the start of the next. Keys "a" and "bcd" give offsets
    // 0, 1, 4, followed by the text "abcd".
    for (const auto& k : keys) put_le(metadata, running += k.size(), w);
    for (const auto& k : keys) metadata.append(k);
  }
  return Variant(Scalar::variant(metadata, out));
}

}  // namespace tessmar
