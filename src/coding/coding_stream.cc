#include "coding/coding_stream.h"

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "coding/byte_buffer.h"
#include "coding/coding.h"
#include "coding/coding_internal.h"

namespace tessmar::coding {
namespace {

using detail::corrupt;
using detail::encoder_failed;
using detail::truncated;

// The size of every encoder's output buffer and of the DEFLATE decoders'
// input buffer.
constexpr std::size_t kBufferSize = 32768;
// zlib counts in 32-bit units.
constexpr std::size_t kStreamMaxSlice = UINT_MAX;

Error io_other(const char* message) { return Error(err::Io{IoError::with_message(IoKind::Other, message)}); }

Error released() { return io_other("the encoder was already finished"); }

// ---------------------------------------------------------------------------
// DEFLATE family: gzip, zlib and raw deflate.

class DeflateEncoder final : public CodingEncoder {
 public:
  DeflateEncoder(ContentCoding coding, std::unique_ptr<iobase::ByteWriter> sink)
      : coding_(coding), sink_(std::move(sink)), out_(new char[kBufferSize]) {}
  ~DeflateEncoder() override {
    // Released unfinished, gzip and zlib complete their stream into the sink,
    // whatever it answers; raw deflate has no end to write.
    if (live_ && sink_ && !abandoned_ && coding_ != ContentCoding::Deflate) (void)finish_stream();
    if (live_) deflateEnd(&zs_);
  }

  void abandon() override { abandoned_ = true; }

  // Sets up the compressor; a failure is the error the encoder then stands for.
  Status start(std::uint8_t level) {
    const int rc = deflateInit2(&zs_, settle_level(level), Z_DEFLATED, detail::window_bits(coding_), 8,
                                Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) return encoder_failed(coding_, zs_.msg ? zs_.msg : "cannot start");
    live_ = true;
    if (coding_ == ContentCoding::Gzip) {
      // No name, comment or extra field, time 0 and the "unknown" operating
      // system: the same input always gives the same bytes. zlib writes the
      // extra-flags byte from the level.
      header_.os = 255;
      if (deflateSetHeader(&zs_, &header_) != Z_OK) return encoder_failed(coding_, "cannot set the header");
    }
    return ok_status();
  }

  Result<std::size_t> write(std::string_view bytes) override {
    if (!sink_) return released();
    std::size_t consumed = 0;
    while (consumed < bytes.size()) {
      const std::size_t slice = std::min(bytes.size() - consumed, kStreamMaxSlice);
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + consumed));
      zs_.avail_in = static_cast<uInt>(slice);
      consumed += slice;
      TM_TRY(run(Z_NO_FLUSH));
    }
    return bytes.size();
  }

  Status flush() override {
    if (!sink_) return released();
    TM_TRY(run(Z_SYNC_FLUSH));
    return sink_->flush();
  }

  Result<bool> restart() override {
    if (coding_ != ContentCoding::Deflate) return false;
    if (!sink_) return released();
    TM_TRY(run(Z_FULL_FLUSH));
    return true;
  }

  Status finish() override {
    if (!sink_) return released();
    Status status = finish_stream();
    // Flushing at the end holds for every coding: a buffered sink released
    // unflushed would lose the tail wherever releasing does not flush it.
    if (status.ok()) status = sink_->flush();
    sink_.reset();
    deflateEnd(&zs_);
    live_ = false;
    return status;
  }

 private:
  // Rounds of the compressor under one flush kind until the input is taken
  // and a round leaves room in the output buffer.
  Status run(int flush) {
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(out_.get());
      zs_.avail_out = static_cast<uInt>(kBufferSize);
      const int rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) return encoder_failed(coding_, zs_.msg ? zs_.msg : "stream error");
      const std::size_t produced = kBufferSize - zs_.avail_out;
      if (produced != 0) TM_TRY(sink_->write_all({out_.get(), produced}));
      if (zs_.avail_in == 0 && produced < kBufferSize) return ok_status();
    }
  }

  Status finish_stream() {
    zs_.next_in = nullptr;
    zs_.avail_in = 0;
    for (;;) {
      zs_.next_out = reinterpret_cast<Bytef*>(out_.get());
      zs_.avail_out = static_cast<uInt>(kBufferSize);
      const int rc = deflate(&zs_, Z_FINISH);
      const std::size_t produced = kBufferSize - zs_.avail_out;
      if (produced != 0) TM_TRY(sink_->write_all({out_.get(), produced}));
      if (rc == Z_STREAM_END) return ok_status();
      if (rc != Z_OK && rc != Z_BUF_ERROR) return encoder_failed(coding_, zs_.msg ? zs_.msg : "stream error");
      if (produced == 0) return io_other("the DEFLATE encoder stopped before the stream ended");
    }
  }

  ContentCoding coding_;
  std::unique_ptr<iobase::ByteWriter> sink_;
  std::unique_ptr<char[]> out_;
  z_stream zs_{};
  gz_header header_{};
  bool live_ = false;
  bool abandoned_ = false;
};

// Reads a source that may be waiting for more bytes into `buffer`.
Result<std::size_t> refill(iobase::ByteReader& source, char* buffer, std::size_t size) {
  return source.read_retrying(std::span<char>(buffer, size));
}

// A decoder's fault, kept for every later read; the bytes it decoded before
// meeting it are answered first. Dropping them would make how much decodes
// before a fault depend on the size of the reads.
Result<std::size_t> fail_after(std::optional<Error>& failure, std::size_t produced, Error error) {
  failure = error;
  if (produced != 0) return produced;
  return error;
}

class InflateDecoder final : public iobase::ByteReader {
 public:
  InflateDecoder(ContentCoding coding, std::unique_ptr<iobase::ByteReader> source)
      : coding_(coding), source_(std::move(source)) {}
  ~InflateDecoder() override {
    if (live_) inflateEnd(&zs_);
  }

  Result<std::size_t> read(std::span<char> dest) override {
    if (dest.empty()) return std::size_t{0};
    if (failure_) return *failure_;
    if (done_) return std::size_t{0};
    if (!live_) TM_TRY(start());
    for (;;) {
      if (member_ended_) {
        // Between gzip members: zero bytes pad, anything else starts a member.
        while (zs_.avail_in != 0 && *zs_.next_in == 0) {
          ++zs_.next_in;
          --zs_.avail_in;
        }
        if (zs_.avail_in == 0) {
          if (eof_) {
            done_ = true;
            return std::size_t{0};
          }
          TM_TRY(fill());
          continue;
        }
        if (inflateReset(&zs_) != Z_OK) return fail(corrupt(coding_, "cannot restart"));
        member_ended_ = false;
      }
      if (zs_.avail_in == 0 && !eof_) TM_TRY(fill());
      zs_.next_out = reinterpret_cast<Bytef*>(dest.data());
      zs_.avail_out = static_cast<uInt>(std::min(dest.size(), kStreamMaxSlice));
      const uInt room = zs_.avail_out;
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      const std::size_t produced = room - zs_.avail_out;
      switch (rc) {
        case Z_STREAM_END:
          if (coding_ == ContentCoding::Gzip) {
            member_ended_ = true;
          } else {
            done_ = true;
          }
          if (produced != 0 || done_) return produced;
          continue;
        case Z_OK:
        case Z_BUF_ERROR:
          if (produced != 0) return produced;
          if (zs_.avail_in == 0 && eof_) return fail(truncated(coding_));
          continue;
        case Z_MEM_ERROR:
          throw std::bad_alloc();
        case Z_NEED_DICT:
          return fail_after(failure_, produced, corrupt(coding_, "the stream needs a preset dictionary"));
        default:
          return fail_after(failure_, produced, corrupt(coding_, zs_.msg ? zs_.msg : "invalid data"));
      }
    }
  }

 private:
  Status start() {
    const int rc = inflateInit2(&zs_, detail::window_bits(coding_));
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) return fail(corrupt(coding_, zs_.msg ? zs_.msg : "cannot start"));
    live_ = true;
    in_.reset(new char[kBufferSize]);
    return ok_status();
  }

  Status fill() {
    TM_ASSIGN_OR_RETURN(const std::size_t n, refill(*source_, in_.get(), kBufferSize));
    zs_.next_in = reinterpret_cast<Bytef*>(in_.get());
    zs_.avail_in = static_cast<uInt>(std::min(n, kBufferSize));
    if (n == 0) eof_ = true;
    return ok_status();
  }

  Error fail(Error error) {
    failure_ = error;
    return error;
  }

  ContentCoding coding_;
  std::unique_ptr<iobase::ByteReader> source_;
  std::unique_ptr<char[]> in_;
  z_stream zs_{};
  bool live_ = false;
  bool eof_ = false;
  bool member_ended_ = false;
  bool done_ = false;
  std::optional<Error> failure_;
};

// ---------------------------------------------------------------------------
// Zstandard.

struct StreamCCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct StreamDCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

Error zstd_failed(std::size_t rc) {
  if (ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) throw std::bad_alloc();
  return encoder_failed(ContentCoding::Zstd, ZSTD_getErrorName(rc));
}

Error frame_closed() { return io_other("the Zstandard frame was already closed"); }

class ZstdEncoder final : public CodingEncoder {
 public:
  ZstdEncoder(std::unique_ptr<ZSTD_CCtx, StreamCCtxFree> cctx, std::unique_ptr<iobase::ByteWriter> sink,
              std::uint8_t level)
      : cctx_(std::move(cctx)), sink_(std::move(sink)), out_(new char[kBufferSize]), level_(level) {}

  // Sets the level on a fresh or reset context.
  static Status configure(ZSTD_CCtx* cctx, std::uint8_t level) {
    const std::size_t rc = ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, zstd_level(level));
    if (ZSTD_isError(rc)) return zstd_failed(rc);
    return ok_status();
  }

  Result<std::size_t> write(std::string_view bytes) override {
    if (closed_) return frame_closed();
    TM_TRY(pass_on());
    if (bytes.empty()) return std::size_t{0};
    for (;;) {
      ZSTD_outBuffer out{out_.get(), kBufferSize, 0};
      ZSTD_inBuffer in{bytes.data(), bytes.size(), 0};
      const std::size_t rc = ZSTD_compressStream2(cctx_.get(), &out, &in, ZSTD_e_continue);
      if (ZSTD_isError(rc)) return zstd_failed(rc);
      out_len_ = out.pos;
      out_at_ = 0;
      if (in.pos != 0) return in.pos;
      if (out.pos == 0) return encoder_failed(ContentCoding::Zstd, "no progress");
      TM_TRY(pass_on());
    }
  }

  Status flush() override {
    if (closed_) return frame_closed();
    TM_TRY(drain(ZSTD_e_flush));
    return sink_->flush();
  }

  Status finish() override {
    if (!sink_) return released();
    if (closed_) {
      sink_.reset();
      return frame_closed();
    }
    closed_ = true;
    Status status = drain(ZSTD_e_end);
    if (status.ok()) status = sink_->flush();
    sink_.reset();
    cctx_.reset();
    return status;
  }

  Result<bool> restart() override {
    if (closed_) return frame_closed();
    // Closed until the new frame is open: a failure here leaves every later
    // write, flush and finish refused.
    closed_ = true;
    TM_TRY(drain(ZSTD_e_end));
    const std::size_t rc = ZSTD_CCtx_reset(cctx_.get(), ZSTD_reset_session_only);
    if (ZSTD_isError(rc)) return zstd_failed(rc);
    TM_TRY(configure(cctx_.get(), level_));
    closed_ = false;
    return true;
  }

 private:
  // Writes the buffered output from the passed-on offset with the sink's
  // single write, retrying an interrupted one.
  Status pass_on() {
    while (out_at_ < out_len_) {
      Result<std::size_t> n = sink_->write({out_.get() + out_at_, out_len_ - out_at_});
      if (!n.ok()) {
        if (iobase::is_interrupted(n.error())) continue;
        return std::move(n).error();
      }
      if (*n == 0) return Error(err::Io{IoError::with_message(IoKind::WriteZero, "writer will not accept any more data")});
      out_at_ += std::min(*n, out_len_ - out_at_);
    }
    out_len_ = out_at_ = 0;
    return ok_status();
  }

  // Runs an end directive with no input until the library holds no more output.
  Status drain(ZSTD_EndDirective directive) {
    TM_TRY(pass_on());
    for (;;) {
      ZSTD_outBuffer out{out_.get(), kBufferSize, 0};
      ZSTD_inBuffer in{nullptr, 0, 0};
      const std::size_t rc = ZSTD_compressStream2(cctx_.get(), &out, &in, directive);
      if (ZSTD_isError(rc)) return zstd_failed(rc);
      out_len_ = out.pos;
      out_at_ = 0;
      TM_TRY(pass_on());
      if (rc == 0) return ok_status();
    }
  }

  std::unique_ptr<ZSTD_CCtx, StreamCCtxFree> cctx_;
  std::unique_ptr<iobase::ByteWriter> sink_;
  std::unique_ptr<char[]> out_;
  std::size_t out_len_ = 0;
  std::size_t out_at_ = 0;
  std::uint8_t level_;
  bool closed_ = false;
};

class ZstdDecoder final : public iobase::ByteReader {
 public:
  ZstdDecoder(std::unique_ptr<ZSTD_DCtx, StreamDCtxFree> dctx, std::unique_ptr<iobase::ByteReader> source)
      : dctx_(std::move(dctx)), source_(std::move(source)), in_size_(ZSTD_DStreamInSize()) {}

  Result<std::size_t> read(std::span<char> dest) override {
    if (dest.empty()) return std::size_t{0};
    if (failure_) return *failure_;
    if (done_) return std::size_t{0};
    if (!in_) in_.reset(new char[in_size_]);
    for (;;) {
      if (at_frame_start_) {
        TM_TRY(gather(ZSTD_FRAMEHEADERSIZE_MAX));
        if (in_pos_ == in_len_ && eof_) {
          // The bytes end between frames: whole when there was a frame.
          if (!seen_frame_) return fail(truncated(ContentCoding::Zstd));
          done_ = true;
          return std::size_t{0};
        }
        const detail::ZstdFrameStart frame = detail::zstd_frame_start(in_.get() + in_pos_, in_len_ - in_pos_);
        if (frame.refusal != nullptr) return fail(corrupt(ContentCoding::Zstd, frame.refusal));
        stated_ = frame.stated;
        header_step_ = ZSTD_frameHeaderSize(in_.get() + in_pos_, in_len_ - in_pos_);
        if (ZSTD_isError(header_step_)) header_step_ = in_size_;
        frame_out_ = 0;
        at_frame_start_ = false;
        seen_frame_ = true;
      }
      // The library is handed one step of input at a time (the frame header
      // whole, then a block header, a block, as it states them): after a
      // fault it does not say how many bytes it already wrote in the same
      // call, so a call decodes at most one block and the bytes before a
      // fault come first whatever the read's size.
      std::size_t step = header_step_ != 0 ? header_step_ : ZSTD_nextSrcSizeToDecompress(dctx_.get());
      header_step_ = 0;
      if (step == 0 || step > in_size_) step = in_size_;
      // Output the last call had no room for goes out first, with no input:
      // the step after it may fail.
      if (filled_) step = 0;
      if (in_len_ - in_pos_ < step && !eof_) TM_TRY(gather(step));
      ZSTD_outBuffer out{dest.data(), dest.size(), 0};
      ZSTD_inBuffer in{in_.get(), in_pos_ + std::min(step, in_len_ - in_pos_), in_pos_};
      const std::size_t rc = ZSTD_decompressStream(dctx_.get(), &out, &in);
      in_pos_ = in.pos;
      filled_ = out.pos == out.size;
      if (ZSTD_isError(rc)) {
        if (ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        return fail(corrupt(ContentCoding::Zstd, detail::zstd_failure_text(rc, stated_, frame_out_ + out.pos)));
      }
      frame_out_ += out.pos;
      // More than the frame states is corrupt at once, as in the whole decode;
      // the bytes up to the stated size come first, as reads of any size meet them.
      if (stated_ != ZSTD_CONTENTSIZE_UNKNOWN && frame_out_ > stated_) {
        return fail_after(failure_, static_cast<std::size_t>(out.pos - (frame_out_ - stated_)),
                          corrupt(ContentCoding::Zstd, ZSTD_getErrorString(ZSTD_error_corruption_detected)));
      }
      if (rc == 0) {
        // The streaming decoder does not hold a frame to the size it states
        // once its output went through the window buffer; the whole decode does.
        if (stated_ != ZSTD_CONTENTSIZE_UNKNOWN && frame_out_ != stated_) {
          return fail_after(failure_, out.pos, corrupt(ContentCoding::Zstd, ZSTD_getErrorString(ZSTD_error_corruption_detected)));
        }
        at_frame_start_ = true;
      }
      if (out.pos != 0) return out.pos;
      if (rc != 0 && in_pos_ == in_len_ && eof_) return fail(truncated(ContentCoding::Zstd));
    }
  }

 private:
  // Reads until at least `want` unread bytes are buffered or the source ends,
  // moving the unread bytes to the front first.
  Status gather(std::size_t want) {
    while (!eof_ && in_len_ - in_pos_ < want) {
      if (in_pos_ != 0) {
        std::memmove(in_.get(), in_.get() + in_pos_, in_len_ - in_pos_);
        in_len_ -= in_pos_;
        in_pos_ = 0;
      }
      TM_ASSIGN_OR_RETURN(const std::size_t n, refill(*source_, in_.get() + in_len_, in_size_ - in_len_));
      if (n == 0) eof_ = true;
      in_len_ += std::min(n, in_size_ - in_len_);
    }
    return ok_status();
  }

  Error fail(Error error) {
    failure_ = error;
    return error;
  }

  std::unique_ptr<ZSTD_DCtx, StreamDCtxFree> dctx_;
  std::unique_ptr<iobase::ByteReader> source_;
  std::unique_ptr<char[]> in_;
  std::size_t in_size_;
  std::size_t in_len_ = 0;
  std::size_t in_pos_ = 0;
  unsigned long long stated_ = ZSTD_CONTENTSIZE_UNKNOWN;
  std::uint64_t frame_out_ = 0;
  // The size of the frame header the next call is handed, while it is unread.
  std::size_t header_step_ = 0;
  // Whether the last call filled its output: the library may hold more.
  bool filled_ = false;
  bool eof_ = false;
  bool at_frame_start_ = true;
  bool seen_frame_ = false;
  bool done_ = false;
  std::optional<Error> failure_;
};

CodingWriter zstd_writer(std::unique_ptr<iobase::ByteWriter> sink, std::uint8_t level) {
  std::unique_ptr<ZSTD_CCtx, StreamCCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) {
    return CodingWriter(ContentCoding::Zstd,
                        std::make_unique<UnconstructedEncoder>(encoder_failed(ContentCoding::Zstd, "no context")),
                        true);
  }
  if (Status set = ZstdEncoder::configure(cctx.get(), level); !set.ok()) {
    return CodingWriter(ContentCoding::Zstd, std::make_unique<UnconstructedEncoder>(std::move(set).error()), true);
  }
  return CodingWriter(ContentCoding::Zstd, std::make_unique<ZstdEncoder>(std::move(cctx), std::move(sink), level),
                      true);
}

}  // namespace

// ---------------------------------------------------------------------------

Error UnconstructedEncoder::take() {
  if (error_) {
    Error error = std::move(*error_);
    error_.reset();
    return error;
  }
  return io_other("the Zstandard encoder could not be constructed");
}

Result<std::size_t> UnconstructedEncoder::write(std::string_view) { return take(); }

Status UnconstructedEncoder::finish() { return take(); }

Result<std::size_t> UnconstructedDecoder::read(std::span<char>) {
  if (error_) {
    Error error = std::move(*error_);
    error_.reset();
    return error;
  }
  return io_other("the Zstandard decoder could not be constructed");
}

Result<std::size_t> CodingWriter::write(std::string_view bytes) {
  if (!writer_) return released();
  return writer_->write(bytes);
}

Status CodingWriter::flush() {
  if (!writer_) return released();
  return writer_->flush();
}

Result<bool> CodingWriter::restart() {
  if (!writer_) return released();
  if (!is_encoder_) return false;
  return encoder()->restart();
}

Status CodingWriter::finish() {
  std::unique_ptr<iobase::ByteWriter> writer = std::move(writer_);
  if (!writer) return released();
  if (is_encoder_) return static_cast<CodingEncoder*>(writer.get())->finish();
  return writer->flush();
}

void CodingWriter::abandon() {
  if (CodingEncoder* encoding = encoder()) encoding->abandon();
  writer_.reset();
}

CodingWriter encoder(ContentCoding coding, std::unique_ptr<iobase::ByteWriter> sink, std::uint8_t level) {
  switch (coding) {
    case ContentCoding::Identity:
      return CodingWriter(coding, std::move(sink), false);
    case ContentCoding::Zstd:
      return zstd_writer(std::move(sink), level);
    default: {
      auto deflater = std::make_unique<DeflateEncoder>(coding, std::move(sink));
      if (Status started = deflater->start(level); !started.ok()) {
        return CodingWriter(coding, std::make_unique<UnconstructedEncoder>(std::move(started).error()), true);
      }
      return CodingWriter(coding, std::move(deflater), true);
    }
  }
}

Result<std::string> encode_all(ContentCoding coding, std::string_view input, std::uint8_t level) {
  // Straight into the string when the library bounds the output, as it does
  // for every coding; moved only if it ever outgrows that.
  std::string out;
  if (auto bound = encoded_size_bound(coding, input.size(), level)) out.resize(*bound);
  ByteBuffer buffer(out.data(), out.size());
  TM_TRY(encode(coding, input, level, buffer));
  if (buffer.is_external()) {
    out.resize(buffer.size());
    return out;
  }
  return std::string(buffer.view());
}

std::unique_ptr<iobase::ByteReader> decoder(ContentCoding coding, std::unique_ptr<iobase::ByteReader> source) {
  switch (coding) {
    case ContentCoding::Identity:
      return source;
    case ContentCoding::Zstd: {
      std::unique_ptr<ZSTD_DCtx, StreamDCtxFree> dctx(ZSTD_createDCtx());
      if (!dctx) return std::make_unique<UnconstructedDecoder>(corrupt(ContentCoding::Zstd, "no context"));
      return std::make_unique<ZstdDecoder>(std::move(dctx), std::move(source));
    }
    default:
      return std::make_unique<InflateDecoder>(coding, std::move(source));
  }
}

Result<std::size_t> CodingReader::read(std::span<char> dest) {
  if (dest.empty()) return std::size_t{0};
  if (!decoder_) decoder_ = decoder(coding_, std::move(source_));
  return decoder_->read(dest);
}

}  // namespace tessmar::coding
