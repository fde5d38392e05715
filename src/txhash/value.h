// `TxHash`: an instant in a unix unit coupled with a digest, with its
// canonical bytes, text form and the version-7 UUID projected from it.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "datatype/time_unit.h"
#include "digest/digest.h"
#include "error/error.h"

namespace arrow {
class DataType;
}  // namespace arrow

namespace tessmar {

class HashSink;

/// An instant (a signed count of a unix unit since 1970-01-01T00:00:00 UTC)
/// and a digest. Ordered by unit code, instant, then digest.
class TxHash {
 public:
  using UInt128 = unsigned __int128;

  /// The value of the parts; the unit must be a unix unit.
  static Result<TxHash> make(std::int64_t unix, TimeUnit unit, Digest digest);
  /// Reads "<unix>@<unit>:<algorithm>:<hex>" (surrounding white space allowed).
  static Result<TxHash> parse(std::string_view text);
  /// Reads the canonical bytes under a unit and an algorithm the caller names.
  static Result<TxHash> from_bytes(TimeUnit unit, DigestAlgorithm algorithm, std::string_view bytes);

  /// The byte width of an algorithm's values: 8 instant bytes and the digest.
  static constexpr std::uint32_t width(DigestAlgorithm algorithm) { return 8 + digest_algorithm::width(algorithm); }
  /// The Arrow type of a column of an algorithm's values: fixed_size_binary(width).
  static std::shared_ptr<arrow::DataType> column_datatype(DigestAlgorithm algorithm);

  TimeUnit unit() const { return unit_; }
  std::int64_t unix() const { return unix_; }
  const Digest& digest() const { return digest_; }

  /// The instant big-endian in 8 bytes, then the digest's canonical bytes.
  std::string to_bytes() const;
  /// Writes the canonical bytes to `out`, which holds `width(algorithm)` bytes.
  void write_bytes(unsigned char* out) const;
  /// "<unix>@<unit>:<algorithm>:<hex>".
  std::string to_text() const;
  /// The same digest with the instant restated into another unix unit.
  Result<TxHash> with_unit(TimeUnit unit) const;

  /// Feeds the stable walk: the unit code and the instant (8 bytes each), then the digest's walk.
  void hash(HashSink& sink) const;
  /// XXH3-64 (seed 0) of that walk.
  std::uint64_t stable_hash() const;

  friend bool operator==(const TxHash&, const TxHash&) = default;
  friend std::strong_ordering operator<=>(const TxHash& a, const TxHash& b) {
    if (auto c = a.unit_ <=> b.unit_; c != 0) return c;
    if (auto c = a.unix_ <=> b.unix_; c != 0) return c;
    return a.digest_ <=> b.digest_;
  }

 private:
  TxHash(std::int64_t unix, TimeUnit unit, Digest digest) : unit_(unit), unix_(unix), digest_(digest) {}
  TimeUnit unit_;
  std::int64_t unix_;
  Digest digest_;
};

namespace txhash {

/// The sequence-ordered version-7 UUID of a value with a 64-bit digest: the
/// Unix millisecond (0 to 2^48 - 1), the sequence saturated at 4095, and 62
/// bits of XXH3-64 (seeded) over the digest and the full sequence.
Result<TxHash::UInt128> uuid_v7(const TxHash& value, std::uint64_t sequence, std::uint64_t seed);

/// The latest Unix millisecond a version-7 UUID holds (2^48 - 1).
inline constexpr std::int64_t kUuidMillisMax = 281474976710655;

/// `uuid_v7` of a Unix millisecond already in 0 to `kUuidMillisMax` and
/// the 64 bits of its digest: the value's checks passed by the caller.
TxHash::UInt128 uuid_v7_of_millis(std::uint64_t millis, std::uint64_t digest, std::uint64_t sequence,
                                  std::uint64_t seed);

/// The version-8 UUID a cross code's 64-bit hash names: high 64 bits 0x8000,
/// low 64 bits the RFC 9562 variant over the hash's low 62 bits. Every
/// record of one cross code shares it.
constexpr TxHash::UInt128 cross_uuid_v8(std::uint64_t crosshash) {
  const std::uint64_t low = 0x8000000000000000ULL | (crosshash & 0x3fffffffffffffffULL);
  return (TxHash::UInt128{0x8000} << 64) | low;
}

/// The version-7 UUID of a value with a 64-bit digest d: the Unix
/// microsecond m (0 to 1000 * 2^48 - 1) as millisecond and sub-millisecond
/// lanes, then all 64 bits of d; ordered by microsecond, then digest.
Result<TxHash::UInt128> into_uuid(const TxHash& value);

}  // namespace txhash
}  // namespace tessmar
