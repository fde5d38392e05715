// Physical lines of a decoded text: the runs of bytes between two record
// terminators, answered as views into the reader's window page when they lie
// whole in it, with the row header of each line measured and its captures
// taken, and the strip patterns and the retained-byte limit applied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/error.h"
#include "iobase/byte_stream.h"
#include "text/bytes.h"
#include "text/options.h"
#include "text/reader/window.h"

namespace tessmar::regex {
class ForwardAutomaton;
}  // namespace tessmar::regex

namespace tessmar::text::records {

/// The working memory of row-header searches, kept by a reader for reuse.
class RowHeaderScratch;
struct RowHeaderScratchDeleter {
  void operator()(RowHeaderScratch* scratch) const;
};
using RowHeaderScratchPtr = std::unique_ptr<RowHeaderScratch, RowHeaderScratchDeleter>;
RowHeaderScratchPtr make_rowheader_scratch();

/// The bytes of one line: a view of a shared page, or a buffer of its own.
class LineBytes {
 public:
  /// An empty owned line.
  LineBytes() = default;
  static LineBytes view(TextPageRef page, std::uint64_t start, std::uint64_t end);

  bool is_view() const { return static_cast<bool>(page_); }
  std::string_view bytes() const;
  std::uint64_t size() const { return is_view() ? end_ - start_ : owned_.size(); }
  const TextPageRef& page() const { return page_; }
  std::uint64_t view_start() const { return start_; }

  /// Appends bytes, making the line owned; a buffer that cannot grow fails
  /// with the `Io` error of the kind `OutOfMemory`.
  [[nodiscard]] Status extend(std::string_view more);
  /// A view becomes an owned copy; an owned line stays as it is.
  [[nodiscard]] Status make_owned();
  /// Keeps the first `n` bytes.
  void truncate(std::uint64_t n);
  /// Keeps the bytes [from, from + n).
  void keep(std::uint64_t from, std::uint64_t n);
  /// The bytes as a range: the view's own page, or a new page of the buffer.
  [[nodiscard]] Result<TextRange> into_range() &&;

 private:
  TextPageRef page_;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
  std::string owned_;
};

/// The captures of one row header, one entry per named capture: spans of
/// the page the line is a view of when it is one and they fit (`spanned`),
/// else ranges holding a reference each.
struct HeaderCaptures {
  // Held apart: most headers hold spans, and a header moves several times
  // on its way to its line.
  std::unique_ptr<std::vector<std::optional<TextRange>>> ranges;
  PageSpans spans;
  bool spanned = false;

  std::size_t size() const { return spanned ? spans.size() : ranges ? ranges->size() : 0; }
  /// Makes spans of `page` ranges holding a reference each.
  [[nodiscard]] Status unspan(const TextPageRef& page);
};

/// The answer of one row-header search: the captures (none when they were
/// not asked for) and the whole match's span (its start 0 where only the end
/// was asked for).
struct RowHeaderMatch {
  HeaderCaptures captures;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

/// The row header a line carries: its length within the retained bytes.
struct LineHeader {
  std::uint64_t length = 0;
  HeaderCaptures captures;
};

struct PhysicalLine {
  /// The retained bytes, terminator excluded.
  LineBytes bytes;
  /// The bytes as read less those the strip patterns removed.
  std::uint64_t line_byte_size = 0;
  std::optional<LineHeader> header;
  /// From 0 within the source.
  std::uint64_t index = 0;
};

/// A prepared search for a terminator of two bytes or more.
class TerminatorSearcher;
struct TerminatorSearcherDeleter {
  void operator()(TerminatorSearcher* searcher) const;
};
using TerminatorSearcherPtr = std::unique_ptr<TerminatorSearcher, TerminatorSearcherDeleter>;

/// A searcher for a terminator of two bytes or more; none otherwise.
TerminatorSearcherPtr terminator_searcher(const std::optional<RecordTerminator>& terminator);

/// The offset and length of the first terminator in `bytes`. Without a
/// configured terminator, "\n", "\r\n" or a lone "\r"; a "\r" at the end
/// ends a line only `at_end` (the next byte could be "\n").
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_terminator(
    std::string_view bytes, const std::optional<RecordTerminator>& terminator, const TerminatorSearcher* searcher,
    bool at_end);

/// The row header in the first `n` bytes of a line: none without a row
/// header or a match; the captures only when `convert_captures` is set.
[[nodiscard]] Result<std::optional<RowHeaderMatch>> match_rowheader(const TextOptions& options,
                                                                    const LineBytes& line, std::uint64_t n,
                                                                    bool convert_captures,
                                                                    RowHeaderScratch& scratch);

/// A line lying whole in a reader's window, read as `next_line` reads it:
/// the bytes [start, end) of the window's page, whose row header of
/// `header_length` bytes matched with its captures as spans of that page.
struct WindowLine {
  std::uint64_t index = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t header_length = 0;
  PageSpans captures;
};

/// One pass over a byte source; belongs to one thread at a time.
class PhysicalLineReader {
 public:
  /// `automaton` lets a line under a retention limit keep only its header
  /// and the limit after it without storing the whole line first.
  PhysicalLineReader(std::unique_ptr<iobase::ByteReader> source, std::shared_ptr<const TextOptions> options,
                     std::unique_ptr<regex::ForwardAutomaton> automaton, bool convert_captures,
                     bool match_every_line);
  PhysicalLineReader(PhysicalLineReader&&) noexcept;
  PhysicalLineReader& operator=(PhysicalLineReader&&) noexcept;
  ~PhysicalLineReader();

  /// The next line; none at the end of input (and after a source failure).
  [[nodiscard]] Result<std::optional<PhysicalLine>> next_line();

  /// Lines as `next_line` answers them, for a reader that keeps lines whole
  /// and matches every line's row header: taken while each lies whole in the
  /// window and its header matches, each with a byte past its header (a
  /// line of its header alone is passed over, as a record framer passes it),
  /// until `out` is full or the bytes past the headers reach `budget`. The
  /// first other line is left to `next_line`. How many were written; the
  /// page they lie in is `window_page`, until the next call.
  std::size_t window_lines(std::span<WindowLine> out, std::uint64_t budget);
  /// Whether the options let `window_lines` take any line.
  bool takes_window_lines() const;
  const TextPageRef& window_page() const { return window_.page; }

  /// Set with every error answered; owners stop reading then.
  bool poisoned() const { return poisoned_; }
  void poison() { poisoned_ = true; }
  std::uint64_t line_count() const { return line_count_; }
  const TextOptions& options() const { return *options_; }
  const std::shared_ptr<const TextOptions>& shared_options() const { return options_; }
  const reader::TextWindow& window() const { return window_; }

  /// The retained bytes one line or record may reach before the read fails;
  /// lowered only by tests.
  static std::uint64_t retained_limit();
  static void set_retained_limit_for_testing(std::uint64_t limit);

 private:
  enum class Mode : std::uint8_t { KeepAll, LimitFromStart, LimitAfterHeader };
  struct Retention;

  Result<std::optional<PhysicalLine>> read_line();
  Status scan_piece(Retention& retention, LineBytes& line, std::uint64_t before, std::string_view piece);
  Result<std::optional<PhysicalLine>> finish_line(Retention& retention, LineBytes line, std::uint64_t count,
                                                  std::uint64_t index);

  std::unique_ptr<regex::ForwardAutomaton> automaton_;
  reader::TextWindow window_;
  RowHeaderScratchPtr scratch_;
  std::shared_ptr<const TextOptions> options_;
  TerminatorSearcherPtr searcher_;
  std::uint64_t line_count_ = 0;
  bool convert_captures_;
  bool match_every_line_;
  bool searcher_built_ = false;
  bool poisoned_ = false;
};

/// The failure of a line or record whose retained bytes reach the limit.
Error retained_too_long(std::uint64_t length);

}  // namespace tessmar::text::records
