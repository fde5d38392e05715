// JSON Lines and JSON sequences read from byte readers without holding the
// stream whole: a budget of `max_input_bytes` while the bytes flow, one value
// (or line) at a time, every error at its offset in the whole stream.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "error/error.h"
#include "iobase/byte_stream.h"
#include "json/skip.h"

namespace tessmar {
class Scalar;
}

namespace tessmar::json {

/// The starts of the most recent lines of a stream (a bounded ring), for
/// turning a line and column back into a byte offset. Guarded by its lock.
class LineIndex {
 public:
  /// One start (offset 0) for line 1, nothing passed through yet.
  explicit LineIndex(std::uint64_t capacity);

  /// Records the line starts of the next chunk of the stream.
  void record(std::string_view chunk);
  /// The offset that line `line`, column `column` (from 1; 0 counts as 1)
  /// stand for: the total for line 0 or a line no longer held, never past it.
  std::uint64_t offset_of(std::uint64_t line, std::uint64_t column) const;
  std::uint64_t first_line() const;
  std::uint64_t total() const;
  std::vector<std::uint64_t> starts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint64_t> ring_;
  std::size_t head_ = 0;  // index of the oldest start
  std::size_t held_ = 0;
  std::uint64_t first_line_ = 1;
  std::uint64_t total_ = 0;
};

/// A byte reader that lets at most a budget of bytes through: once it is
/// spent, one probe byte tells the end (read 0) from more ("input byte limit
/// exceeded", an `Io` error of the kind `InvalidData`; the probe is lost).
class LimitedReader final : public iobase::ByteReader {
 public:
  LimitedReader(iobase::ByteReader& source, std::uint64_t budget, std::shared_ptr<LineIndex> index = nullptr)
      : source_(source), remaining_(budget), index_(std::move(index)) {}
  Result<std::size_t> read(std::span<char> dest) override;
  /// Lets `budget` more bytes through from now on, whatever was spent.
  void renew(std::uint64_t budget) { remaining_ = budget; }

 private:
  iobase::ByteReader& source_;
  std::uint64_t remaining_;
  std::shared_ptr<LineIndex> index_;
  bool exhausted_ = false;
};

/// The bytes a reader hands on through a buffer of fixed size, one at a time.
class BufferedBytes {
 public:
  BufferedBytes(iobase::ByteReader& source, std::size_t capacity) : source_(source), buffer_(capacity) {}
  /// The next byte, `skip::kEnd`, or `skip::kSourceFailed` with `failure()` set.
  int fetch();
  /// The rest of the current line, its line feed included, appended to `line`;
  /// false at a failure.
  bool read_line(std::string& line);
  const std::optional<Error>& failure() const { return failure_; }
  /// The bytes read from the source and not handed on yet.
  std::size_t pending() const { return end_ - at_; }

 private:
  bool refill();

  iobase::ByteReader& source_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::optional<Error> failure_;
};

/// The values of a JSON Lines stream, one non-blank line at a time.
class JsonLinesReader {
 public:
  JsonLinesReader(std::unique_ptr<iobase::ByteReader> source, const codec::DecodeLimits& limits);
  JsonLinesReader(iobase::ByteReader& source, const codec::DecodeLimits& limits);

  /// Nothing at the end; else the next line's value or error. A line that
  /// does not decode yields its error and the reader goes on; a read failure
  /// (the budget included) and the document limit finish it.
  std::optional<Result<Scalar>> next();

 private:
  std::unique_ptr<iobase::ByteReader> owned_;
  LimitedReader limited_;
  BufferedBytes buffered_;
  std::string line_;
  std::uint64_t consumed_ = 0;
  std::uint64_t documents_ = 0;
  codec::DecodeLimits limits_;
  bool finished_ = false;
};

/// Every value of a JSON Lines stream, or the first error.
Result<std::vector<Scalar>> read_lines_with_limits(iobase::ByteReader& source, const codec::DecodeLimits& limits);

/// The JSON values of a stream one after another: each cut by the syntactic
/// skip, then decoded alone. A value that does not decode yields its error
/// and the reader goes on; a fault of the cut or of the source finishes it,
/// as does the document limit.
class JsonSequenceReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;
  static constexpr std::uint64_t kLineStarts = 8193;

  JsonSequenceReader(std::unique_ptr<iobase::ByteReader> source, const codec::DecodeLimits& limits);

  /// Nothing when no value follows (not final: the source is asked again);
  /// else the next value or an error.
  std::optional<Result<Scalar>> next();
  /// The stream offset of the first byte of the last value decoded.
  std::uint64_t value_start() const { return value_start_; }
  /// The stream offset just past the last value decoded.
  std::uint64_t value_end() const { return offset_mark_; }
  /// From the next value on, `max_input_bytes` bounds each value (with the
  /// white space after it) rather than the whole stream, so a long stream
  /// is read a bounded value at a time.
  void bound_each_value() { per_value_ = true; }

 private:
  std::optional<Result<Scalar>> failure(const char* message, bool source_failed);

  std::unique_ptr<iobase::ByteReader> source_;
  std::shared_ptr<LineIndex> index_;
  LimitedReader limited_;
  BufferedBytes buffered_;
  skip::Cursor<BufferedBytes> cursor_;
  std::string captured_;
  codec::DecodeLimits limits_;
  std::uint64_t offset_mark_ = 0;
  std::uint64_t documents_ = 0;
  std::uint64_t value_start_ = 0;
  bool cut_failed_ = false;
  bool finished_ = false;
  bool per_value_ = false;
};

}  // namespace tessmar::json
