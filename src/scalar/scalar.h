// The value of one cell. This first form carries the null, boolean, integer,
// float and UTF-8 text kinds; the other kinds join it with their value records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessmar {

/// The kinds of scalars in their fixed tag order.
enum class ScalarKind : std::uint8_t {
  Null, Boolean, I8, I16, I32, I64, U8, U16, U32, U64, I128, U128, F16, F32, F64,
  D32, D64, D128, D256, Date32, Date64, Time32, Time64, DateTime64, Duration32, Duration64,
  Interval, Utf8, LargeUtf8, Utf8View, LargeUtf8View, FixedUtf8, SizedUtf8, Ascii, LargeAscii,
  AsciiView, LargeAsciiView, FixedAscii, SizedAscii, Cp1252, LargeCp1252, Cp1252View,
  LargeCp1252View, FixedCp1252, SizedCp1252, Country, Ccy, Mic, Cfi, Side, State, TimeInForce,
  Isin, Cusip, Sedol, Bloomberg, Uuid, Version, Url, Urn, Timezone, MimeType, MediaType,
  Binary, LargeBinary, BinaryView, LargeBinaryView, FixedBinary, SizedBinary, Geometry,
  Geography, Serie, SerieView, FixedSizeSerie, LargeSerie, LargeSerieView, Map, SortedMap,
  Struct, Variant, Figi, Unit,
};

/// A single value.
class Scalar {
 public:
  using Int128 = __int128;
  using UInt128 = unsigned __int128;

  /// The null value.
  Scalar() = default;
  static Scalar boolean(bool value) { return Scalar(ScalarKind::Boolean, value); }
  static Scalar i8(std::int8_t v) { return Scalar(ScalarKind::I8, Int128{v}); }
  static Scalar i16(std::int16_t v) { return Scalar(ScalarKind::I16, Int128{v}); }
  static Scalar i32(std::int32_t v) { return Scalar(ScalarKind::I32, Int128{v}); }
  static Scalar i64(std::int64_t v) { return Scalar(ScalarKind::I64, Int128{v}); }
  static Scalar i128(Int128 v) { return Scalar(ScalarKind::I128, v); }
  static Scalar u8(std::uint8_t v) { return Scalar(ScalarKind::U8, UInt128{v}); }
  static Scalar u16(std::uint16_t v) { return Scalar(ScalarKind::U16, UInt128{v}); }
  static Scalar u32(std::uint32_t v) { return Scalar(ScalarKind::U32, UInt128{v}); }
  static Scalar u64(std::uint64_t v) { return Scalar(ScalarKind::U64, UInt128{v}); }
  static Scalar u128(UInt128 v) { return Scalar(ScalarKind::U128, v); }
  static Scalar f32(float v) { return Scalar(ScalarKind::F32, double{v}); }
  static Scalar f64(double v) { return Scalar(ScalarKind::F64, v); }
  /// A UTF-8 text value.
  static Scalar utf8(std::string text) { return Scalar(ScalarKind::Utf8, std::move(text)); }

  ScalarKind kind() const { return kind_; }

  /// An integer value as a signed 64-bit integer when it fits; nothing for
  /// every other value.
  std::optional<std::int64_t> as_i64() const;
  /// The text of a text-carrying value; nothing for every other value.
  std::optional<std::string_view> as_text() const;

 private:
  using Payload = std::variant<std::monostate, bool, Int128, UInt128, double, std::string>;
  Scalar(ScalarKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  ScalarKind kind_ = ScalarKind::Null;
  Payload payload_;
};

}  // namespace tessmar
