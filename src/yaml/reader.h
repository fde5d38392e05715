// YAML streams read into document trees over libyaml's event parser: the
// character source that hands it validated UTF-8 within the byte limit, the
// reader that applies the limits, tags, anchors and aliases while the events
// come, and the streams of documents built from it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/decode_limits.h"
#include "codec/decoded_node.h"
#include "error/error.h"
#include "iobase/byte_stream.h"

namespace tessmar {
class Scalar;
}

namespace tessmar::yaml {

/// What the character source learned of one reading: how far it got, how
/// character positions map to bytes, and its first input error.
class InputTally {
 public:
  explicit InputTally(std::uint64_t max_input_bytes) : bound_(max_input_bytes), reported_(max_input_bytes) {}

  /// The first input error, kept only when none is kept yet.
  struct InputError {
    std::string message;
    std::uint64_t offset = 0;
    bool limit = false;
  };
  void record_error(std::string message, std::uint64_t offset, bool limit = false);
  const std::optional<InputError>& error() const { return error_; }

  /// Counts one character of `width` bytes.
  void consume(unsigned width);
  /// Counts `count` one-byte characters.
  void consume_ascii(std::uint64_t count);

  /// The byte offset of a character position: the position plus the extra
  /// bytes of the wider characters before it, never past the bytes consumed.
  std::uint64_t byte_offset(std::uint64_t characters) const;

  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t characters() const { return characters_; }
  /// The bytes past which input is refused: at first the byte limit.
  std::uint64_t bound() const { return bound_; }
  /// The offset a refusal at the bound is reported at.
  std::uint64_t reported_bound() const { return reported_; }
  /// Moves the bound; a refusal at it is then reported at `reported`.
  void set_bound(std::uint64_t bound, std::uint64_t reported) {
    bound_ = bound;
    reported_ = reported;
  }

 private:
  // A run of characters of one width, from a character and byte position on.
  struct Run {
    std::uint64_t character;
    std::uint64_t byte;
    unsigned width;
  };
  void extend(unsigned width, std::uint64_t count);

  std::uint64_t bound_;
  std::uint64_t reported_;
  std::uint64_t bytes_ = 0;
  std::uint64_t characters_ = 0;
  std::vector<Run> runs_;
  std::optional<InputError> error_;
};

/// The validated UTF-8 a byte reader holds, whole characters at a time, up
/// to the tally's byte limit. Never fails: a fault is recorded in the tally
/// and ends the characters.
class YamlCharSource {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  YamlCharSource(iobase::ByteReader& source, InputTally& tally, std::size_t buffer_bytes = kBufferBytes);

  /// Fills `out` with whole characters; 0 at the end (or after a fault).
  std::size_t fill(unsigned char* out, std::size_t size);
  /// The next character's code point, or none at the end.
  std::optional<char32_t> next();

 private:
  // Makes at least `count` bytes available unless the input ends first;
  // false after recording a read failure.
  bool ensure(std::size_t count);
  void fault(std::string message);

  iobase::ByteReader& source_;
  InputTally& tally_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool input_ended_ = false;
  bool finished_ = false;
};

/// One YAML reading: the event parser over a character source, and the
/// state of the document being read.
class YamlReader {
 public:
  /// A reader over bytes it keeps a copy of.
  static YamlReader from_bytes(std::string bytes, const codec::DecodeLimits& limits);
  /// A reader over a borrowed slice, which must outlive it.
  static YamlReader from_slice(std::string_view bytes, const codec::DecodeLimits& limits);
  /// A reader owning a byte reader.
  static YamlReader from_reader(std::unique_ptr<iobase::ByteReader> source, const codec::DecodeLimits& limits);
  /// A reader over a borrowed byte reader, which must outlive it.
  static YamlReader over(iobase::ByteReader& source, const codec::DecodeLimits& limits);

  YamlReader(YamlReader&&) noexcept;
  YamlReader& operator=(YamlReader&&) noexcept;
  ~YamlReader();

  /// The tree of the next document, none after the last, or the failure that
  /// ends the reading; a finished reader answers none.
  Result<std::optional<codec::DecodedNode>> parse_value();
  /// Whether the reader answers none from now on.
  bool finished() const;
  /// The byte offset where the last document began.
  std::uint64_t document_offset() const;
  /// The byte offset where the last finished document ended.
  std::uint64_t document_end() const;
  /// From the next document on, `max_input_bytes` bounds each document
  /// rather than the whole stream (the document limit is the caller's), so
  /// a long stream is read a bounded document at a time.
  void bound_each_document();
  const codec::DecodeLimits& limits() const;

  struct State;

 private:
  explicit YamlReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// `parse_value`, every tree converted into its value (a fresh node count
/// each); the first error is kept in `error()` and ends the iteration.
class DocumentIter {
 public:
  explicit DocumentIter(YamlReader reader) : reader_(std::move(reader)) {}
  /// The next value, or none at the end or after an error.
  std::optional<Scalar> next();
  const std::optional<Error>& error() const { return error_; }
  YamlReader& reader() { return reader_; }

 private:
  YamlReader reader_;
  std::optional<Error> error_;
  bool done_ = false;
};

/// Every document of a reader's stream, or its first error.
Result<std::vector<Scalar>> decode_documents(YamlReader reader);

/// A stream of documents handed out one at a time (a Python iterator's steps).
class DocumentStream {
 public:
  explicit DocumentStream(YamlReader reader) : reader_(std::move(reader)) {}
  /// None at the end; else the next value or the failure that ends the stream.
  std::optional<Result<Scalar>> next_document();
  /// Steps over up to `n` documents (a failure counts as one and ends the
  /// stream); answers how many could not be taken.
  std::uint64_t skip_documents(std::uint64_t n);
  /// The document after `n` skipped, none when the stream ends first.
  std::optional<Result<Scalar>> nth_document(std::uint64_t n);
  /// The rest of the stream's values, or its first failure.
  Result<std::vector<Scalar>> decode_all_documents();

 private:
  YamlReader reader_;
  bool finished_ = false;
};

/// A document stream over an owned byte reader.
DocumentStream open_document_stream(std::unique_ptr<iobase::ByteReader> source, const codec::DecodeLimits& limits);

/// Exactly one document of a reader: none fails with "expected one YAML
/// document" at 0; a second document is converted and then refused with the
/// trailing-data error at its start (`convert_second`), or only parsed.
Result<Scalar> decode_one_document(YamlReader& reader, bool convert_second);

}  // namespace tessmar::yaml
