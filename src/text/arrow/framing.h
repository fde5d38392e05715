// Logical records of a text: with framing on, a record starts at each line
// whose row header matched and takes the following lines without one, joined
// by line feeds; with it off every physical line is a record. The retained
// limit applies to the whole record after its header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "text/arrow/lines.h"
#include "text/bytes.h"
#include <memory>

namespace tessmar {
class Uri;
}  // namespace tessmar

namespace tessmar::text::records {

/// `InvalidRecord` at "$[index].field" whose reason names the physical line
/// (from 1) and the source (credentials masked; "<anonymous>" for none).
Error line_context(std::uint64_t index, const Uri* source, std::string_view field, std::string message);

/// A record being built.
struct PendingRecord {
  LineBytes bytes;
  std::uint64_t header_length = 0;
  std::optional<HeaderCaptures> captures;
  std::uint64_t index = 0;
  /// Every byte the record holds before the limit, joining line feeds included.
  std::uint64_t total = 0;
  /// The part of the retained bytes exempt from the limit.
  std::uint64_t kept_header = 0;
};

struct FramedRecord {
  /// Present exactly when the limit dropped bytes.
  std::optional<std::uint64_t> dropped_byte_size;
  std::uint64_t header_length = 0;
  std::optional<HeaderCaptures> captures;
  std::uint64_t index = 0;
  /// The retained bytes: the header, then the rest up to the limit.
  TextRange body;
};

PendingRecord start_record(PhysicalLine line, const TextOptions& options);
[[nodiscard]] Status append_continuation(PendingRecord& record, PhysicalLine line, const TextOptions& options);
/// None for a record with no byte past its row header (an empty line).
[[nodiscard]] Result<std::optional<FramedRecord>> finish_record(PendingRecord record);

/// One stream of records over a line reader; one thread at a time.
class RecordFramer {
 public:
  /// `source` names the text in messages.
  explicit RecordFramer(PhysicalLineReader reader, std::shared_ptr<const Uri> source = nullptr)
      : reader_(std::move(reader)), source_(std::move(source)) {}

  /// The next record; none at the end of input. After an error (or the end
  /// with framing on) every call answers the end. Under `skip_repeats` a
  /// record whose body past its header has the XXH3-128 digest of the one
  /// answered just before is skipped.
  [[nodiscard]] Result<std::optional<FramedRecord>> next();

  /// Records as `next` answers them, taken as the reader's `window_lines`
  /// when each physical line is a record kept whole and none is skipped as
  /// a repeat; none otherwise, and none where `next` must read the next.
  std::size_t window_lines(std::span<WindowLine> out, std::uint64_t budget) {
    if (done() || !takes_window_lines()) return 0;
    return reader_.window_lines(out, budget);
  }
  /// Whether the options let `window_lines` take any record.
  bool takes_window_lines() const {
    const TextOptions& settings = options();
    return !settings.framing && !settings.max_record_byte_size && !settings.skip_repeats &&
           reader_.takes_window_lines();
  }
  const TextPageRef& window_page() const { return reader_.window_page(); }

  bool done() const { return done_ || reader_.poisoned(); }
  const PhysicalLineReader& reader() const { return reader_; }
  const TextOptions& options() const { return reader_.options(); }

 private:
  Result<std::optional<FramedRecord>> step();

  PhysicalLineReader reader_;
  std::shared_ptr<const Uri> source_;
  std::optional<PendingRecord> pending_;
  std::optional<unsigned __int128> last_digest_;
  bool done_ = false;
};

/// The same as `RecordFramer::next`, by name.
[[nodiscard]] inline Result<std::optional<FramedRecord>> next_framed_record(RecordFramer& framer) {
  return framer.next();
}

}  // namespace tessmar::text::records
