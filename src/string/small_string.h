// Immutable short texts for names: inline up to 23 bytes, process-lifetime
// text by reference, longer text in one shared reference-counted block.
#pragma once

#include <atomic>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tessmar {

/// An immutable text held inline (at most 23 bytes), by reference to text that
/// lives for the whole run, or in a shared block that copies share. Copies are
/// constant-time; equality and order look at the content only.
class SmallString {
 public:
  static constexpr std::size_t kInlineCapacity = 23;

  /// The empty text.
  SmallString() noexcept { std::memset(bytes_, 0, sizeof bytes_); }
  /// A copy of the text: inline when short, else one new shared block.
  SmallString(std::string_view text) {  // NOLINT: names convert from text
    // Short texts, the usual case, are copied here without a call.
    if (text.size() > kInlineCapacity) {
      init_shared(text);
      return;
    }
    // The bytes past the text stay zero, so two inline texts compare as three words.
    if constexpr (std::endian::native == std::endian::little) {
      store_inline(text);
    } else {
      std::memset(bytes_, 0, sizeof bytes_);
      if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
      bytes_[kTagByte] = static_cast<unsigned char>(text.size());
    }
  }
  SmallString(const char* text) : SmallString(std::string_view(text)) {}  // NOLINT
  SmallString(const std::string& text) : SmallString(std::string_view(text)) {}  // NOLINT
  /// Text that lives for the whole run (a literal or a table entry), held by reference.
  static SmallString from_static(std::string_view text) noexcept;

  SmallString(const SmallString& other) noexcept;
  SmallString(SmallString&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memset(other.bytes_, 0, sizeof other.bytes_);
  }
  SmallString& operator=(const SmallString& other) noexcept;
  SmallString& operator=(SmallString&& other) noexcept;
  ~SmallString() {
    if (is_shared()) release();
  }

  std::string_view view() const noexcept {
    const unsigned char tag = bytes_[kTagByte];
    if (tag <= kInlineCapacity) return {reinterpret_cast<const char*>(bytes_), tag};
    return outline_view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }

  bool is_inline() const noexcept { return bytes_[kTagByte] <= kInlineCapacity; }
  bool is_static() const noexcept { return bytes_[kTagByte] == kStaticTag; }
  bool is_shared() const noexcept { return bytes_[kTagByte] == kSharedTag; }
  /// Whether both hold the same shared block (copies of one long text).
  bool shares_storage_with(const SmallString& other) const noexcept;

  friend bool operator==(const SmallString& a, const SmallString& b) noexcept {
    if (a.is_inline() && b.is_inline()) return a.same_inline_bytes(b);
    return a.view() == b.view();
  }
  friend bool operator==(const SmallString& a, std::string_view b) noexcept { return a.view() == b; }
  /// Byte order: the first differing byte decides as an unsigned value; a prefix first.
  friend std::strong_ordering operator<=>(const SmallString& a, const SmallString& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  struct Block;
  static constexpr std::size_t kTagByte = 23;
  static constexpr unsigned char kStaticTag = 0xFE;
  static constexpr unsigned char kSharedTag = 0xFF;

  Block* block() const noexcept;
  void release() noexcept;
  void init_shared(std::string_view text);
  std::string_view outline_view() const noexcept;
  // Inline texts keep zeros past their end, so equal words mean equal texts.
  bool same_inline_bytes(const SmallString& other) const noexcept {
    return ((word(0) ^ other.word(0)) | (word(8) ^ other.word(8)) | (word(16) ^ other.word(16))) == 0;
  }
  // The bytes of a text of at most 23 bytes as three words, zero past it,
  // made from loads of the text's own bytes: a part shorter than a word
  // comes from an overlapping load shifted into place. Stored whole, they
  // cost less than a copy of a bounded length (which compiles to a string
  // instruction with a long start-up), and later whole-word reads of the
  // bytes forward from those stores rather than wait for them.
  static void load_words(std::string_view text, std::uint64_t (&words)[3]) noexcept {
    const std::size_t n = text.size();
    const char* p = text.data();
    const auto load = [p]<class T>(std::size_t at) {
      T value;
      std::memcpy(&value, p + at, sizeof value);
      return std::uint64_t{value};
    };
    words[0] = words[1] = words[2] = 0;
    if (n >= 8) {
      const std::uint64_t tail = load.template operator()<std::uint64_t>(n - 8);
      words[0] = load.template operator()<std::uint64_t>(0);
      if (n >= 16) {
        words[1] = load.template operator()<std::uint64_t>(8);
        if (n > 16) words[2] = tail >> (8 * (24 - n));
      } else if (n > 8) {
        words[1] = tail >> (8 * (16 - n));
      }
    } else if (n >= 4) {
      words[0] = load.template operator()<std::uint32_t>(0) |
                 ((load.template operator()<std::uint32_t>(n - 4) >> (8 * (8 - n))) << 32);
    } else if (n != 0) {
      const auto at = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
      words[0] = at(0) | (n > 1 ? at(1) << 8 : 0) | (n > 2 ? at(2) << 16 : 0);
    }
  }
  // The first two words go to the text as one store and the last as
  // another, straight from registers: a load of words just stored waits for
  // them to reach the cache unless one store holds all of its bytes, and
  // every later read of an inline text (a word, a pair of words, the whole)
  // falls within one of these two.
  void store_words(std::uint64_t (&words)[3], std::size_t n) noexcept {
    using Pair = std::uint64_t __attribute__((vector_size(16)));
    const Pair head = {words[0], words[1]};
    const std::uint64_t last = words[2] | (std::uint64_t{n} << (8 * (kTagByte - 16)));
    std::memcpy(bytes_, &head, 16);
    std::memcpy(bytes_ + 16, &last, 8);
  }
  void store_inline(std::string_view text) noexcept {
    std::uint64_t words[3];
    load_words(text, words);
    store_words(words, text.size());
  }
  std::uint64_t word(std::size_t at) const noexcept {
    std::uint64_t w;
    std::memcpy(&w, bytes_ + at, sizeof w);
    return w;
  }

  alignas(8) unsigned char bytes_[24];
};

}  // namespace tessmar
