// Coding streams: the streaming encoder a writer pushes bytes through, the
// reader that decodes a coded byte source, and the whole-buffer encoder,
// for every content coding. Levels are those of the shared 0-9 scale.
//
// Decoding follows the whole-payload rules of `coding::decode` exactly, so a
// payload read in any pieces gives the same bytes or the same error: gzip
// reads every member (zero bytes between and after members skipped, any
// other trailing byte refused), zstd every frame (trailing bytes refused),
// zlib and deflate one stream, ignoring what follows; a stream cut short
// fails in every coding. Decoders keep their state between reads: reading n
// decoded bytes costs O(n) whatever the read sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "coding/content_coding.h"
#include "error/error.h"
#include "iobase/byte_stream.h"

namespace tessmar::coding {

/// The streaming encoder of one coding over a sink. Compressed output goes
/// to the sink in pieces of at most 32768 bytes.
class CodingEncoder : public iobase::ByteWriter {
 public:
  /// Makes everything written so far decodable from the sink, then flushes
  /// the sink.
  Status flush() override = 0;
  /// Ends the stream (the coding's trailer or frame end), flushes the sink
  /// and releases it, in every case. The encoder takes nothing afterwards.
  virtual Status finish() = 0;
  /// Ends the current independently decodable segment, so that decoding may
  /// begin afresh at the next output byte; answers whether the coding can
  /// (deflate and zstd). The encoder stays open; the sink is not flushed.
  virtual Result<bool> restart() = 0;
  /// Marks the encoder to be released without completing its stream, so the
  /// sink keeps a stream every decoder refuses. Without it a gzip or zlib
  /// encoder released unfinished completes its stream on the way out.
  virtual void abandon() {}
};

/// Takes the place of an encoder whose context could not be set up: every
/// non-empty write fails, the first time with the construction error,
/// afterwards with "the Zstandard encoder could not be constructed".
class UnconstructedEncoder final : public CodingEncoder {
 public:
  explicit UnconstructedEncoder(Error error) : error_(std::move(error)) {}
  Result<std::size_t> write(std::string_view bytes) override;
  Status flush() override { return ok_status(); }
  Status finish() override;
  Result<bool> restart() override { return false; }

 private:
  Error take();
  std::optional<Error> error_;
};

/// What `encoder` answers: an encoder, or for identity the sink itself.
class CodingWriter final : public iobase::ByteWriter {
 public:
  CodingWriter(ContentCoding coding, std::unique_ptr<iobase::ByteWriter> writer, bool is_encoder)
      : writer_(std::move(writer)), coding_(coding), is_encoder_(is_encoder) {}

  ContentCoding coding() const { return coding_; }
  bool is_encoder() const { return is_encoder_; }
  /// The encoder; null for identity and once finished.
  CodingEncoder* encoder() const { return is_encoder_ ? static_cast<CodingEncoder*>(writer_.get()) : nullptr; }

  /// After `finish` every call fails with "the encoder was already finished".
  Result<std::size_t> write(std::string_view bytes) override;
  Status flush() override;
  /// The encoder's restart; identity has no restart points and answers false.
  Result<bool> restart();
  /// Ends the stream: the encoder's `finish`, or for identity a flush of the
  /// sink. The writer is released either way and takes nothing afterwards.
  Status finish();
  /// Releases the writer leaving its stream incomplete (`CodingEncoder::abandon`).
  void abandon();

 private:
  std::unique_ptr<iobase::ByteWriter> writer_;
  ContentCoding coding_;
  bool is_encoder_;
};

/// The streaming encoder of a coding at a scale level (above 9 acts as 9).
/// Never fails: a Zstandard context that cannot be set up becomes an
/// `UnconstructedEncoder`, which fails at its first write.
CodingWriter encoder(ContentCoding coding, std::unique_ptr<iobase::ByteWriter> sink, std::uint8_t level);

/// A whole buffer encoded at a level: `coding::encode` into a new string.
/// Failures are `Io` errors.
Result<std::string> encode_all(ContentCoding coding, std::string_view input, std::uint8_t level);

/// Takes the place of a decoder whose context could not be set up: every
/// read into a non-empty buffer fails, the first time with the construction
/// error, afterwards with "the Zstandard decoder could not be constructed".
class UnconstructedDecoder final : public iobase::ByteReader {
 public:
  explicit UnconstructedDecoder(Error error) : error_(std::move(error)) {}
  Result<std::size_t> read(std::span<char> dest) override;

 private:
  std::optional<Error> error_;
};

/// The decoder of a coding over a source; identity answers the source
/// itself. Never fails: a bad header or a context that cannot be set up is
/// answered by the first read.
std::unique_ptr<iobase::ByteReader> decoder(ContentCoding coding, std::unique_ptr<iobase::ByteReader> source);

/// Decodes a coded source lazily: the decoder (and its memory) is built at
/// the first read that asks for a byte and kept from then on.
class CodingReader final : public iobase::ByteReader {
 public:
  CodingReader(ContentCoding coding, std::unique_ptr<iobase::ByteReader> source)
      : source_(std::move(source)), coding_(coding) {}
  Result<std::size_t> read(std::span<char> dest) override;
  ContentCoding coding() const { return coding_; }

 private:
  std::unique_ptr<iobase::ByteReader> source_;
  std::unique_ptr<iobase::ByteReader> decoder_;
  ContentCoding coding_;
};

}  // namespace tessmar::coding
