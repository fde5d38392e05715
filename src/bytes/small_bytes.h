// The immutable byte string of every byte value: up to 30 bytes inside the
// value itself, longer ones in one reference-counted allocation that every
// copy shares, or bytes that live for the whole run borrowed.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tessmar {

class TextSink;

namespace bytes::detail {
// The count ahead of a shared allocation's bytes.
struct SharedBlock {
  std::atomic<std::uint32_t> count{1};
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
};
}  // namespace bytes::detail

/// One reference to a shared allocation of bytes.
class SharedBytes {
 public:
  SharedBytes(const SharedBytes& other) noexcept;
  SharedBytes(SharedBytes&& other) noexcept : block_(other.block_), size_(other.size_) {
    other.block_ = nullptr;
    other.size_ = 0;
  }
  SharedBytes& operator=(const SharedBytes&) = delete;
  SharedBytes& operator=(SharedBytes&&) = delete;
  ~SharedBytes();

  std::string_view view() const { return {block_->bytes(), size_}; }
  std::size_t size() const { return size_; }
  /// The references the allocation holds (a test of sharing, not a lock).
  std::uint32_t use_count() const { return block_->count.load(std::memory_order_relaxed); }

 private:
  friend class SmallBytes;
  SharedBytes(bytes::detail::SharedBlock* block, std::size_t size) : block_(block), size_(size) {}
  bytes::detail::SharedBlock* block_;
  std::size_t size_;
};

/// An immutable byte string, 32 bytes wide; equal, ordered, hashed and
/// printed by its bytes alone, whatever its form.
class SmallBytes {
 public:
  /// The most bytes held inline: the form tag and the length take the other two.
  static constexpr std::size_t kInlineCapacity = 30;
  enum class Form : std::uint8_t { Inline = 0, Static = 1, Shared = 2 };

  /// The empty value (inline).
  SmallBytes() noexcept {
    for (auto& b : cell_) b = 0;
  }
  /// A copy of the bytes: inline up to 30, else a new shared allocation.
  explicit SmallBytes(std::string_view bytes);
  /// The bytes of an owned buffer, which is released afterwards (its
  /// allocation is not reused).
  explicit SmallBytes(std::string&& owned) : SmallBytes(std::string_view(owned)) { std::string().swap(owned); }
  /// Borrows bytes that live for the whole run; nothing is copied or released.
  static SmallBytes borrowed_static(std::string_view bytes) noexcept;

  SmallBytes(const SmallBytes& other) noexcept;
  SmallBytes(SmallBytes&& other) noexcept;
  SmallBytes& operator=(const SmallBytes& other) noexcept;
  SmallBytes& operator=(SmallBytes&& other) noexcept;
  ~SmallBytes() { release(); }

  Form form() const { return static_cast<Form>(cell_[kFormAt]); }
  bool is_inline() const { return form() == Form::Inline; }
  /// The bytes, borrowed for as long as this value.
  std::string_view as_slice() const noexcept {
    if (form() == Form::Inline) return {reinterpret_cast<const char*>(cell_), cell_[kLengthAt]};
    return {pointer(), length()};
  }
  std::size_t size() const { return as_slice().size(); }
  bool empty() const { return size() == 0; }

  /// One shared allocation of the bytes: a shared value moves out without a
  /// copy and with its count unchanged; the other forms are copied into a new
  /// allocation whose count is 1. This value is left empty.
  SharedBytes into_shared() &&;

  /// Feeds the length as an unsigned 64-bit little-endian number, then the
  /// bytes, into anything with `write(const void*, std::size_t)`.
  template <class H>
  void hash(H& hasher) const {
    const std::string_view bytes = as_slice();
    unsigned char length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(bytes.size()) >> (8 * i));
    hasher.write(length, sizeof length);
    hasher.write(bytes.data(), bytes.size());
  }
  /// Byte by byte as unsigned bytes; a prefix orders first.
  static std::strong_ordering cmp(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n != 0) {
      // memcmp compares as unsigned bytes.
      if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) {
        return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
      }
    }
    return a.size() <=> b.size();
  }
  static std::strong_ordering cmp(const SmallBytes& a, const SmallBytes& b) noexcept {
    return cmp(a.as_slice(), b.as_slice());
  }
  friend bool operator==(const SmallBytes& a, const SmallBytes& b) noexcept { return a.as_slice() == b.as_slice(); }
  friend std::strong_ordering operator<=>(const SmallBytes& a, const SmallBytes& b) noexcept { return cmp(a, b); }
  /// Two lower-case hexadecimal digits per byte, high digit first, with no
  /// prefix and no separator; the sink's first refusal ends the write.
  Status fmt_hex(TextSink& sink) const { return fmt_hex(as_slice(), sink); }
  /// The same text of any bytes.
  static Status fmt_hex(std::string_view bytes, TextSink& sink);
  /// "0x", then `fmt_hex`: the debug form of a short byte value. The sink's
  /// first refusal ends the write; what it took stays written.
  Status fmt_debug(TextSink& sink) const { return fmt_debug(as_slice(), sink); }
  /// The same form of any bytes.
  static Status fmt_debug(std::string_view bytes, TextSink& sink);

 private:
  static constexpr std::size_t kLengthAt = 30;
  static constexpr std::size_t kFormAt = 31;
  const char* pointer() const;
  std::size_t length() const;
  bytes::detail::SharedBlock* block() const;
  void release() noexcept;

  alignas(8) unsigned char cell_[32];
};

static_assert(sizeof(SmallBytes) == 32);

}  // namespace tessmar
