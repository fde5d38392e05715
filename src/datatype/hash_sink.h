// The byte feed that every stable hash of a value goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xxhash/xxhash.h"

namespace tessmar {

/// Receives the bytes a value feeds to a hash. Numbers go in as little-endian
/// bytes of their stated width; a text as its bytes followed by 0xFF, so that
/// adjacent texts cannot run into each other.
class HashSink {
 public:
  virtual ~HashSink() = default;
  virtual void write(const void* data, std::size_t size) = 0;

  void write_u8(std::uint8_t v) { write(&v, 1); }
  void write_i8(std::int8_t v) { write(&v, 1); }
  void write_bool(bool v) { write_u8(v ? 1 : 0); }
  void write_u32(std::uint32_t v) { put(v); }
  void write_i32(std::int32_t v) { put(static_cast<std::uint32_t>(v)); }
  void write_u64(std::uint64_t v) { put(v); }
  void write_i64(std::int64_t v) { put(static_cast<std::uint64_t>(v)); }
  void write_text(std::string_view text) {
    write(text.data(), text.size());
    write_u8(0xFF);
  }

 private:
  template <class U>
  void put(U v) {
    unsigned char bytes[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    write(bytes, sizeof bytes);
  }
};

/// A sink that keeps every byte (for tests and for callers that hash later).
class ByteCollector final : public HashSink {
 public:
  void write(const void* data, std::size_t size) override {
    bytes_.append(static_cast<const char*>(data), size);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

/// The streaming XXH3-64 digest with seed 0: the stable 64-bit hash of values.
class Xxh3Sink final : public HashSink {
 public:
  void write(const void* data, std::size_t size) override {
    digester_.update(std::string_view(static_cast<const char*>(data), size));
  }
  /// The digest of everything written so far.
  std::uint64_t digest() const { return digester_.finish_u64(); }

 private:
  Digester digester_;
};

/// The stable hash of anything with a `hash(HashSink&) const` feed.
template <class T>
std::uint64_t stable_hash(const T& value) {
  Xxh3Sink sink;
  value.hash(sink);
  return sink.digest();
}

}  // namespace tessmar
