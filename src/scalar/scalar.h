// The value of one cell. This first form carries the null, boolean, integer,
// float, decimal and UTF-8 text kinds, the sequence kinds as lists of scalars,
// the two map kinds and struct; the other kinds join it with their value records.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "decimal/decimal_value.h"
#include "error/error.h"
#include "string/small_string.h"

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

class Scalar;

/// The items of a sequence kind, in order.
using ScalarList = std::vector<Scalar>;
/// The (key, value) entries of a map kind, in their stored order.
using ScalarPairs = std::vector<std::pair<Scalar, Scalar>>;
/// The (name, value) fields of a struct, ordered by name byte for byte.
using ScalarFields = std::vector<std::pair<SmallString, Scalar>>;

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
  static Scalar d32(Decimal32 v) { return Scalar(ScalarKind::D32, v); }
  static Scalar d64(Decimal64 v) { return Scalar(ScalarKind::D64, v); }
  static Scalar d128(Decimal128 v) { return Scalar(ScalarKind::D128, v); }
  static Scalar d256(Decimal256 v) { return Scalar(ScalarKind::D256, v); }
  /// A UTF-8 text value.
  static Scalar utf8(std::string text) { return Scalar(ScalarKind::Utf8, std::move(text)); }

  /// A `serie` of the items, in order.
  static Scalar serie(ScalarList items) { return sequence(ScalarKind::Serie, std::move(items)); }
  /// A value of one of the five sequence kinds (serie to large_serie_view) holding
  /// the items; any other kind is taken as serie.
  static Scalar sequence(ScalarKind kind, ScalarList items);
  /// A `map` keeping the pairs in the given order. A key equal to an earlier one
  /// fails with `Codec` of format "value" at the index of the repeating pair
  /// ("mapping contains a duplicate key"); no pairs give the shared empty map.
  static Result<Scalar> map_from_pairs(ScalarPairs pairs);
  /// A `sorted_map` of the pairs ordered by key, refused as `map_from_pairs` refuses.
  static Result<Scalar> sorted_map_from_pairs(ScalarPairs pairs);
  /// A `struct` whose fields are the pairs ordered by name, byte for byte. A name
  /// given twice fails with `Codec` of format "value" at the index of the pair
  /// repeating it ("record contains a duplicate field name"); no pairs give the
  /// shared empty record.
  static Result<Scalar> struct_from_pairs(std::vector<std::pair<SmallString, Scalar>> pairs);

  ScalarKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ScalarKind::Null; }
  /// The value of `f16`, `f32` or `f64`, or nothing for every other value.
  std::optional<double> as_f64() const;
  /// The value of a `boolean`, or nothing for every other value.
  std::optional<bool> as_bool() const;
  /// The items of a sequence kind, or null for every other value.
  const ScalarList* items() const;
  /// The entries of `map` or `sorted_map`, or null for every other value.
  const ScalarPairs* entries() const;
  /// The fields of a `struct`, or null for every other value.
  const ScalarFields* fields() const;
  /// The value under a key: in a map kind the first entry whose key carries
  /// exactly that text, in a struct the field of that name; nothing otherwise.
  const Scalar* lookup(std::string_view key) const;

  /// Whether the kind is one of the five sequence kinds.
  static bool is_sequence_kind(ScalarKind kind) {
    return kind >= ScalarKind::Serie && kind <= ScalarKind::LargeSerieView;
  }
  /// Whether the kind is one of the map kinds or struct, which `lookup` reads.
  static bool is_mapping_kind(ScalarKind kind) {
    return kind == ScalarKind::Map || kind == ScalarKind::SortedMap || kind == ScalarKind::Struct;
  }

  /// The order of scalars: kinds in kind order, except that the integer kinds
  /// of every width rank as one and compare by value; within a kind by value,
  /// sequences, entries and fields element by element.
  static std::strong_ordering compare(const Scalar& a, const Scalar& b);
  friend bool operator==(const Scalar& a, const Scalar& b) { return compare(a, b) == 0; }

  /// An integer value as a signed 64-bit integer when it fits; nothing for
  /// every other value.
  std::optional<std::int64_t> as_i64() const;
  /// The text of a text-carrying value; nothing for every other value.
  std::optional<std::string_view> as_text() const;
  /// The value of a signed integer kind (i8 to i128); nothing for every other value.
  std::optional<Int128> as_signed() const;
  /// The value of an unsigned integer kind (u8 to u128); nothing for every other value.
  std::optional<UInt128> as_unsigned() const;
  /// The record of a decimal kind of that width, or null for every other value.
  const Decimal32* as_d32() const { return std::get_if<Decimal32>(&payload_); }
  const Decimal64* as_d64() const { return std::get_if<Decimal64>(&payload_); }
  const Decimal128* as_d128() const { return std::get_if<Decimal128>(&payload_); }
  const Decimal256* as_d256() const { return std::get_if<Decimal256>(&payload_); }

  /// The wire type name of the kind ("i64", "d128", "string", "bytes", ...).
  std::string_view type_name() const { return type_name(kind_); }
  static std::string_view type_name(ScalarKind kind);

 private:
  using Payload = std::variant<std::monostate, bool, Int128, UInt128, double, std::string,
                               Decimal32, Decimal64, Decimal128, Decimal256,
                               std::shared_ptr<const ScalarList>, std::shared_ptr<const ScalarPairs>,
                               std::shared_ptr<const ScalarFields>>;
  Scalar(ScalarKind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  ScalarKind kind_ = ScalarKind::Null;
  Payload payload_;
};

}  // namespace tessmar
