// One decoded text row: the text of a logical record (valid UTF-8), where it
// was read from, and the fields its row header states about it. Fields not
// stated when the line is built are resolved from it on the first ask and
// kept; each has its own one-time cell, so a line may be asked from several
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "scalar/scalar.h"
#include "text/bytes.h"
#include "text/options.h"

namespace tessmar {
class Uri;
}  // namespace tessmar

namespace tessmar::text {

/// What a text was read under and where that resolves to.
struct LineSource {
  std::shared_ptr<const Uri> identifier;
  std::shared_ptr<const Uri> location;
};

class TextLine {
 public:
  /// Refuses an empty body ("$[index].body"); a body that is not UTF-8 is
  /// repaired and counted in `decoded_byte_size`.
  [[nodiscard]] static Result<TextLine> from_body(std::uint64_t index, TextRange body,
                                                  std::shared_ptr<const TextOptions> options);

  TextLine(TextLine&&) noexcept;
  TextLine& operator=(TextLine&&) noexcept;
  ~TextLine();

  std::uint64_t index() const { return index_; }
  const TextRange& body() const { return body_; }
  /// The display text of a line: its body.
  std::string_view text() const { return body_.bytes(); }
  std::uint64_t decoded_byte_size() const { return decoded_byte_size_; }
  std::optional<std::uint64_t> dropped_byte_size() const { return dropped_byte_size_; }
  void set_dropped_byte_size(std::optional<std::uint64_t> size) { dropped_byte_size_ = size; }
  const TextOptions& options() const { return *options_; }
  const std::shared_ptr<const TextOptions>& shared_options() const { return options_; }
  const std::optional<LineSource>& source() const { return source_; }
  void set_source(std::optional<LineSource> source) { source_ = std::move(source); }
  std::optional<std::int64_t> source_mtime() const { return source_mtime_; }
  void set_source_mtime(std::optional<std::int64_t> mtime) { source_mtime_ = mtime; }

  /// States the captures (repaired into text), header end 0; every resolved
  /// field is resolved again on its next ask.
  [[nodiscard]] Status set_captures(std::vector<std::optional<TextRange>> captures);
  /// The body becomes its text after `header_end` and the captures are
  /// stated: how a stream puts a record's row header on its line.
  [[nodiscard]] Status apply_captures(std::vector<std::optional<TextRange>> captures, std::uint64_t header_end);
  /// The text of a capture; none past the list, for an unmatched capture or
  /// bytes that are not UTF-8.
  std::optional<std::string_view> capture_text(std::uint64_t position) const;
  /// The captures, stated or resolved from the body.
  const std::vector<std::optional<TextRange>>& captures() const;
  /// Where the row header ends in the body (0 for stated captures).
  std::uint64_t header_end() const;

  /// The row number: `start_rownum` + index, or the index.
  [[nodiscard]] Result<std::uint64_t> seqnum() const;

  /// The event clocks, each typed from the capture named like it.
  enum class Clock : std::uint8_t { Mtime, Creaunix, Execunix, Recdunix, Exprtime, Prevunix, Snapunix };
  static constexpr std::size_t kClocks = 7;
  /// Nanoseconds since the epoch, UTC; none without a capture (mtime falls
  /// back on the source's modification time).
  [[nodiscard]] Result<std::optional<std::int64_t>> clock(Clock which) const;
  /// The order state the "state" capture names; "00UNKNOWN" without one.
  [[nodiscard]] Result<std::string> state() const;
  /// The text of the capture named `name`; none without one.
  std::optional<std::string_view> capture_named(std::string_view name) const;
  /// The value of an event column by its code: 0 currunix, 1 to 6 the other
  /// clocks, 13 seqnum, 15 state. The identity and digest columns are not
  /// answered yet and fail.
  [[nodiscard]] Result<Scalar> event_value(std::uint8_t code) const;

 private:
  struct Captures {
    std::vector<std::optional<TextRange>> list;
    std::uint64_t header_end = 0;
  };
  struct Cells;
  TextLine(std::uint64_t index, TextRange body, std::uint64_t decoded, std::shared_ptr<const TextOptions> options);
  const Captures& resolved_captures() const;
  Error line_error(std::string_view column, std::string message) const;
  // The value of a clock's cell and its failure, resolved once.
  std::pair<std::optional<std::int64_t>, const std::optional<std::string>*> clock_cell(Clock which) const;

  std::uint64_t index_;
  TextRange body_;
  std::uint64_t decoded_byte_size_;
  std::optional<std::uint64_t> dropped_byte_size_;
  std::shared_ptr<const TextOptions> options_;
  std::optional<LineSource> source_;
  std::optional<std::int64_t> source_mtime_;
  std::optional<Captures> stated_captures_;
  std::unique_ptr<Cells> cells_;
};

/// Every present capture passed through text repair; the first failure ends it.
[[nodiscard]] Result<std::vector<std::optional<TextRange>>> captures_into_text(
    std::vector<std::optional<TextRange>> captures);

}  // namespace tessmar::text
