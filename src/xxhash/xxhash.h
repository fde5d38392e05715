// xxHash digests over libxxhash: one-shot functions and the streaming
// `Digester` every stable hash of a value runs through.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace tessmar {

namespace xxhash {

/// The XXH3 64-bit hash of the bytes with a seed (0: the published default).
std::uint64_t xxh3_64(std::string_view bytes, std::uint64_t seed = 0);

}  // namespace xxhash

/// A streaming digest. The default form computes XXH3-64 with seed 0 and the
/// standard secret; its result equals the one-shot hash of everything fed.
class Digester {
 public:
  Digester();
  ~Digester();
  Digester(const Digester& other);
  Digester& operator=(const Digester& other);
  Digester(Digester&&) noexcept;
  Digester& operator=(Digester&&) noexcept;

  /// Feeds bytes (text is fed as its UTF-8 bytes).
  void update(std::string_view bytes);
  /// Feeds one byte.
  void write_u8(std::uint8_t value);
  /// Feeds an unsigned 64-bit integer as eight little-endian bytes.
  void write_u64_le(std::uint64_t value);

  /// The digest of everything fed so far; the digester stays usable.
  std::uint64_t finish_u64() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessmar
