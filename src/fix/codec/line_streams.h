// Streams of lines into the messages they hold: captured rows (raw bytes)
// and text lines (a text reader's lines with their row-header captures),
// decoded on worker threads by the ordered chunk map and flattened into one
// message stream in input order. A source is pulled only on the thread that
// reads the stream; workers decode under a shared read-only codec.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "error/error.h"
#include "fix/codec/lines.h"
#include "text/bytes.h"
#include "text/line/line.h"

namespace tessmar::fix::codec {

/// A captured row on its way to a worker: its bytes in a shared page, or
/// the error standing in the row's place.
using CapturedRow = Result<text::TextRange>;

/// The pull side of a captured-row stream; none at its end.
class CapturedRowSource {
 public:
  virtual ~CapturedRowSource() = default;
  virtual std::optional<CapturedRow> next() = 0;
  /// Appends up to `count` rows, fewer only at the end; how many. A source
  /// whose every pull has a fixed cost pays it once here.
  virtual std::size_t next_into(std::vector<CapturedRow>& out, std::size_t count);
};

/// The pull side of a text-line stream; none at its end.
class TextLineSource {
 public:
  virtual ~TextLineSource() = default;
  virtual std::optional<text::TextLine> next() = 0;
  /// Appends up to `count` lines, fewer only at the end; how many.
  virtual std::size_t next_into(std::vector<text::TextLine>& out, std::size_t count);
};

/// A stream of messages, each item a message or the error of one line or
/// frame in its place; none at the end, and on every call after it.
class MessageItems {
 public:
  virtual ~MessageItems() = default;
  virtual std::optional<LineItem> next() = 0;
  /// Appends the items that are ready now, up to `bound` of them: items
  /// already decoded, taken with no decoding, no wait and no pull of the
  /// source; how many. The next call of `next` answers the item after them.
  virtual std::size_t take_ready(std::vector<LineItem>& out, std::size_t bound) {
    static_cast<void>(out);
    static_cast<void>(bound);
    return 0;
  }
};

/// Lines a job of a stream holds, and how many jobs per worker are in flight.
inline constexpr std::uint64_t kLinesPerJob = 64;
inline constexpr std::uint64_t kJobsPerWorker = 2;

/// The messages of one captured row: an error row stands for itself; a line
/// is decoded with no facts, and collected when the codec reads on two
/// threads or more.
LineMessages messages_of_captured_line(const FixCodec& codec, CapturedRow row);

/// The facts a text line states: its field captures (by the codec's capture
/// plan, by position), the version capture ("FIX." dropped; an invalid one
/// leaves none), its clock and its identity. A clock that cannot be read is
/// the error.
Result<LineFacts> text_line_facts(const FixCodec& codec, const text::TextLine& line);

/// The messages of one text line: an empty body answers none, a payload
/// nobody could read the line's unknown message. Fails only when the clock
/// cannot be read or the unknown message cannot be built.
Result<LineMessages> parse_text_line(const FixCodec& codec, const text::TextLine& line);

/// `parse_text_line` with its failure in the line's place, collected.
LineMessages messages_of_text_line(const FixCodec& codec, text::TextLine line);

/// A line a worker may own: the same body and captures (shared pages, not
/// copied), stated fields, source and options.
Result<text::TextLine> copy_text_line(const text::TextLine& line);

/// The messages of captured rows on the codec's `threads` workers (one
/// reads on the pulling thread, lazily, a row at a time).
std::unique_ptr<MessageItems> captured_line_messages(const FixCodec& codec, std::unique_ptr<CapturedRowSource> source);

/// The messages of text lines: with one thread a lazy pipeline on the
/// pulling thread (one line pulled when the last one's messages are used
/// up); otherwise the ordered map on the codec's `threads` workers.
std::unique_ptr<MessageItems> text_line_messages(const FixCodec& codec, std::unique_ptr<TextLineSource> source);

/// The messages of one line's stream.
std::unique_ptr<MessageItems> line_messages(LineMessages messages);

}  // namespace tessmar::fix::codec
