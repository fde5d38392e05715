// Text values as byte ranges of shared pages: a line's body, a capture, an
// entry's key and value all point into one page of line bytes, which is
// written only while one holder has it alone.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace tessmar::text {

class TextPageRef;

/// A page of bytes shared by an intrusive reference count.
class TextPage {
 public:
  TextPage(const TextPage&) = delete;
  TextPage& operator=(const TextPage&) = delete;

  /// A new page holding the bytes, held by the answer alone.
  static TextPageRef make(std::string bytes);
  /// A page of `stated` bytes of which only `bytes` exist: lets range checks
  /// past 32 bits run without allocating them. Never read past `bytes`.
  static TextPageRef with_stated_length_for_testing(std::string bytes, std::uint64_t stated);

  /// The page's length in bytes.
  std::uint64_t length() const { return length_; }
  /// The bytes [start, end) of the page (within what exists).
  std::string_view bytes(std::uint32_t start, std::uint32_t end) const {
    return std::string_view(bytes_).substr(start, end - start);
  }
  /// Whether one holder has the page: the only time it may be written.
  bool held_alone() const { return count_.load(std::memory_order_acquire) == 1; }
  /// The first byte of what exists (for readers that address past 32 bits).
  const char* data() const { return bytes_.data(); }
  /// The bytes to write; only while `held_alone`.
  std::string& bytes_for_writing() { return bytes_; }

 private:
  friend class TextPageRef;
  TextPage(std::string bytes, std::uint64_t length) : bytes_(std::move(bytes)), length_(length) {}
  mutable std::atomic<std::uint32_t> count_{1};
  std::string bytes_;
  std::uint64_t length_;
};

/// One reference to a page; copying takes another.
class TextPageRef {
 public:
  TextPageRef() = default;
  TextPageRef(const TextPageRef& other) noexcept : page_(other.page_) { acquire(); }
  TextPageRef(TextPageRef&& other) noexcept : page_(std::exchange(other.page_, nullptr)) {}
  TextPageRef& operator=(TextPageRef other) noexcept {
    std::swap(page_, other.page_);
    return *this;
  }
  ~TextPageRef() { release(); }

  TextPage* get() const { return page_; }
  TextPage* operator->() const { return page_; }
  TextPage& operator*() const { return *page_; }
  explicit operator bool() const { return page_ != nullptr; }
  friend bool operator==(const TextPageRef& a, const TextPageRef& b) { return a.page_ == b.page_; }

 private:
  friend class TextPage;
  explicit TextPageRef(TextPage* adopted) : page_(adopted) {}
  void acquire() const {
    if (page_) page_->count_.fetch_add(1, std::memory_order_relaxed);
  }
  // Inline up to the last reference: a moved-from reference (most of those
  // destroyed) costs one test, where a call to the whole release cost more.
  void release() {
    if (page_ && page_->count_.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(page_);
    page_ = nullptr;
  }
  static void destroy(TextPage* page);
  TextPage* page_ = nullptr;
};

/// A half-open byte range [start, end) of one page with 32-bit offsets. An
/// empty range holds no page and has start = end = 0.
class TextRange {
 public:
  /// The empty range.
  TextRange() = default;

  /// The range [start, end) of the page; refused when it leaves the page or
  /// is not addressable in 32 bits (`InvalidRecord` at "$.body").
  [[nodiscard]] static Result<TextRange> in_page(const TextPageRef& page, std::uint64_t start, std::uint64_t end) {
    // Every capture of every line is placed here: the refusals are kept out of line.
    if (page && start <= end && end <= page->length() && end < (std::uint64_t{1} << 32)) [[likely]] {
      if (start == end) return TextRange();
      return TextRange(page, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
    }
    return checked_in_page(page, start, end);
  }
  /// The same, taking the reference the caller gives up rather than another one.
  [[nodiscard]] static Result<TextRange> in_page(TextPageRef&& page, std::uint64_t start, std::uint64_t end) {
    if (page && start < end && end <= page->length() && end < (std::uint64_t{1} << 32)) [[likely]] {
      return TextRange(std::move(page), static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
    }
    return checked_in_page(page, start, end);
  }
  /// The part [start, end) of this range, offsets relative to its start.
  [[nodiscard]] Result<TextRange> subrange(std::uint64_t start, std::uint64_t end) const;
  /// Drops the first `n` bytes (the whole range when `n` reaches its size),
  /// keeping the reference it holds.
  void drop_prefix(std::uint64_t n) {
    if (n >= size()) {
      *this = TextRange();
    } else {
      start_ += static_cast<std::uint32_t>(n);
    }
  }

  std::string_view bytes() const { return page_ ? page_->bytes(start_, end_) : std::string_view(); }
  std::uint32_t size() const { return end_ - start_; }
  bool empty() const { return start_ == end_; }
  std::uint32_t start() const { return start_; }
  std::uint32_t end() const { return end_; }
  const TextPageRef& page() const { return page_; }

  /// Byte order: unsigned, shorter prefix first.
  friend std::strong_ordering operator<=>(const TextRange& a, const TextRange& b) {
    return a.bytes().compare(b.bytes()) <=> 0;
  }
  /// Equal bytes, wherever they lie.
  friend bool operator==(const TextRange& a, const TextRange& b) { return a.bytes() == b.bytes(); }

  /// The range as valid UTF-8 and how many input bytes had to be decoded:
  /// valid text is the same range; otherwise a new page where each byte of a
  /// broken run is read as windows-1252 (unassigned bytes as U+FFFD).
  [[nodiscard]] Result<std::pair<TextRange, std::uint64_t>> into_text() &&;

 private:
  TextRange(TextPageRef page, std::uint32_t start, std::uint32_t end)
      : page_(std::move(page)), start_(start), end_(end) {}
  static Result<TextRange> checked_in_page(const TextPageRef& page, std::uint64_t start, std::uint64_t end);
  TextPageRef page_;
  std::uint32_t start_ = 0;
  std::uint32_t end_ = 0;
};

/// Up to `kCapacity` byte spans [start, end) of one page, each possibly
/// none, held without a reference each: where the captures of a row header
/// lie in the page of the line that holds that page.
class PageSpans {
 public:
  static constexpr std::size_t kCapacity = 8;

  std::size_t size() const { return size_; }
  /// Appends a span of none; false when full.
  bool push_none() {
    if (size_ == kCapacity) return false;
    offsets_[2 * size_] = kNone;
    offsets_[2 * size_ + 1] = kNone;
    ++size_;
    return true;
  }
  /// Makes span `i` [start, end) (`start <= end < 2^32`).
  void set(std::size_t i, std::uint32_t start, std::uint32_t end) {
    offsets_[2 * i] = start;
    offsets_[2 * i + 1] = end;
  }
  bool present(std::size_t i) const { return offsets_[2 * i] != kNone; }
  std::uint32_t start(std::size_t i) const { return offsets_[2 * i]; }
  std::uint32_t end(std::size_t i) const { return offsets_[2 * i + 1]; }
  /// The bytes of span `i` of the page; none for a span of none.
  std::optional<std::string_view> bytes(const TextPage& page, std::size_t i) const {
    if (!present(i)) return std::nullopt;
    return std::string_view(page.data() + start(i), end(i) - start(i));
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t offsets_[2 * kCapacity] = {};
  std::uint8_t size_ = 0;
};

namespace bytes {

/// A range over a new page holding a copy of the bytes (the empty range for
/// none); refused when it cannot be addressed in 32 bits.
[[nodiscard]] Result<TextRange> shared_line(std::string_view bytes);

/// The spans as ranges of the page they lie in, each holding a reference.
[[nodiscard]] Result<std::vector<std::optional<TextRange>>> span_ranges(const TextPageRef& page,
                                                                        const PageSpans& spans);

/// The span [start, end) of the first JSON object or array embedded in a
/// line: a '{' followed by '"' or a '[' followed by '{' (white space
/// between), not preceded by '=', up to its matching bracket.
std::optional<std::pair<std::size_t, std::size_t>> find_json_start(std::string_view line);

}  // namespace bytes

/// `InvalidRecord` at `path`: "expected {message}, at byte {offset} of the value".
Error invalid_value_at(std::string_view path, std::uint64_t offset, std::string_view message);

}  // namespace tessmar::text
