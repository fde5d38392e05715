#include "coding/coding.h"

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the frame header reader
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>
#include <string>

#include "coding/coding_internal.h"
#include "coding/coding_stream.h"
#include "iobase/byte_stream.h"
#include "integer/saturating.h"

namespace tessmar::coding {
namespace {

// zlib counts in 32-bit units: longer inputs and outputs are fed in slices.
constexpr std::size_t kMaxSlice = UINT_MAX;
// DEFLATE cannot expand a byte beyond about 1032 output bytes per input byte.
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Nor can Zstandard beyond a 128 KiB block per three-byte block header.
constexpr std::uint64_t kMaxZstdRatio = 128 * 1024 / 3 + 1;

using detail::corrupt;
using detail::encoder_failed;
using detail::truncated;
using detail::window_bits;

// Points the stream's input at the next slice of what is left.
void refill(z_stream& zs, std::string_view input, std::size_t& consumed) {
  if (zs.avail_in != 0 || consumed == input.size()) return;
  const std::size_t slice = std::min(input.size() - consumed, kMaxSlice);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + consumed));
  zs.avail_in = static_cast<uInt>(slice);
  consumed += slice;
}

// Points the stream's output at the buffer's room, growing it when full.
void make_room(z_stream& zs, ByteBuffer& out) {
  if (out.room() == 0) out.grow();
  zs.next_out = reinterpret_cast<Bytef*>(out.tail());
  zs.avail_out = static_cast<uInt>(std::min(out.room(), kMaxSlice));
}

struct Deflater {
  z_stream zs{};
  bool live = false;
  ~Deflater() {
    if (live) deflateEnd(&zs);
  }
};

struct Inflater {
  z_stream zs{};
  bool live = false;
  ~Inflater() {
    if (live) inflateEnd(&zs);
  }
};

Status deflate_payload(ContentCoding coding, std::string_view input, std::uint8_t level, ByteBuffer& out) {
  Deflater d;
  const int rc = deflateInit2(&d.zs, settle_level(level), Z_DEFLATED, window_bits(coding), 8, Z_DEFAULT_STRATEGY);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) return encoder_failed(coding, d.zs.msg ? d.zs.msg : "cannot start");
  d.live = true;
  gz_header header{};
  if (coding == ContentCoding::Gzip) {
    // A fixed header: no name, time 0 and "unknown" operating system, so the
    // same data always gives the same bytes.
    header.os = 255;
    if (deflateSetHeader(&d.zs, &header) != Z_OK) return encoder_failed(coding, "cannot set the header");
  }
  out.reserve_more(deflateBound(&d.zs, input.size()));
  std::size_t consumed = 0;
  for (;;) {
    refill(d.zs, input, consumed);
    make_room(d.zs, out);
    const uInt before = d.zs.avail_out;
    const int flush = consumed == input.size() ? Z_FINISH : Z_NO_FLUSH;
    const int ret = deflate(&d.zs, flush);
    out.commit(before - d.zs.avail_out);
    if (ret == Z_STREAM_END) return ok_status();
    if (ret == Z_MEM_ERROR) throw std::bad_alloc();
    if (ret != Z_OK && ret != Z_BUF_ERROR) return encoder_failed(coding, d.zs.msg ? d.zs.msg : "stream error");
  }
}

Status inflate_payload(ContentCoding coding, std::string_view input, ByteBuffer& out) {
  Inflater f;
  const int rc = inflateInit2(&f.zs, window_bits(coding));
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) return corrupt(coding, f.zs.msg ? f.zs.msg : "cannot start");
  f.live = true;
  std::size_t consumed = 0;
  for (;;) {
    refill(f.zs, input, consumed);
    make_room(f.zs, out);
    const uInt before = f.zs.avail_out;
    const int ret = inflate(&f.zs, Z_NO_FLUSH);
    out.commit(before - f.zs.avail_out);
    switch (ret) {
      case Z_STREAM_END: {
        if (coding != ContentCoding::Gzip) return ok_status();
        // Members may follow one another (concatenated files, parallel
        // compressors); zero bytes padding the end are not a member.
        std::size_t at = consumed - f.zs.avail_in;
        while (at < input.size() && input[at] == '\0') ++at;
        if (at == input.size()) return ok_status();
        if (inflateReset(&f.zs) != Z_OK) return corrupt(coding, "cannot restart");
        f.zs.avail_in = 0;
        consumed = at;
        continue;
      }
      case Z_OK:
      case Z_BUF_ERROR:
        // Room left over and nothing more to read: the input stops short.
        if (f.zs.avail_in == 0 && consumed == input.size() && f.zs.avail_out != 0) return truncated(coding);
        continue;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      case Z_NEED_DICT:
        return corrupt(coding, "the stream needs a preset dictionary");
      default:
        return corrupt(coding, f.zs.msg ? f.zs.msg : "invalid data");
    }
  }
}

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};
using CCtxPtr = std::unique_ptr<ZSTD_CCtx, CCtxFree>;
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxFree>;

// Building a Zstandard context costs more than coding a small payload, so
// each thread keeps one of each between calls, reset to the library's
// defaults before it is used again. One that a large payload swelled is
// dropped rather than kept.
constexpr std::size_t kKeptContextBytes = 16u << 20;
thread_local CCtxPtr t_cctx;
thread_local DCtxPtr t_dctx;

template <class Ptr, class Create>
class ContextLease {
 public:
  ContextLease(Ptr& slot, Create create) : slot_(slot), ctx_(std::move(slot)) {
    if (!ctx_) ctx_.reset(create());
    if (!ctx_) throw std::bad_alloc();
  }
  ~ContextLease() {
    if (size_of(ctx_.get()) <= kKeptContextBytes && reset(ctx_.get())) slot_ = std::move(ctx_);
  }
  ContextLease(const ContextLease&) = delete;
  ContextLease& operator=(const ContextLease&) = delete;
  auto* get() { return ctx_.get(); }

 private:
  static std::size_t size_of(const ZSTD_CCtx* c) { return ZSTD_sizeof_CCtx(c); }
  static std::size_t size_of(const ZSTD_DCtx* d) { return ZSTD_sizeof_DCtx(d); }
  static bool reset(ZSTD_CCtx* c) { return !ZSTD_isError(ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters)); }
  static bool reset(ZSTD_DCtx* d) { return !ZSTD_isError(ZSTD_DCtx_reset(d, ZSTD_reset_session_and_parameters)); }

  Ptr& slot_;
  Ptr ctx_;
};

bool is_allocation_failure(std::size_t rc) { return ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation; }

Status zstd_encode(std::string_view input, std::uint8_t level, ByteBuffer& out) {
  ContextLease cctx(t_cctx, ZSTD_createCCtx);
  std::size_t rc = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, zstd_level(level));
  if (ZSTD_isError(rc)) return encoder_failed(ContentCoding::Zstd, ZSTD_getErrorName(rc));
  out.reserve_more(ZSTD_compressBound(input.size()));
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  for (;;) {
    if (out.room() == 0) out.grow();
    ZSTD_outBuffer o{out.tail(), out.room(), 0};
    // The whole input with the end directive: the frame records its size.
    rc = ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_end);
    out.commit(o.pos);
    if (ZSTD_isError(rc)) {
      if (is_allocation_failure(rc)) throw std::bad_alloc();
      return encoder_failed(ContentCoding::Zstd, ZSTD_getErrorName(rc));
    }
    if (rc == 0) return ok_status();
  }
}

// The library's one-pass decoder, which it also takes for a frame it is
// handed whole with room for what the frame states, and its streaming
// decoder disagree on some broken frames: the streaming one refuses a block
// that holds more than the frame's window allows (the size its header states,
// one byte for a run) as soon as it reads the block's header, where the other
// holds blocks only to 128 KiB. Such a frame is decoded step by step, as a
// stream read in pieces decodes it, so both give the same answer: this walks
// the block headers that lie in the bytes and answers the size of the frame
// header to hand over alone, or 0 for a frame both decode alike. Anything
// else unusual (a header or block cut short, a reserved block) is left to the
// library, which tells it alike either way.
std::size_t zstd_header_step_if_unfit(const char* data, std::size_t size) {
  constexpr std::size_t kBlockHeaderSize = 3;
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, data, size) != 0 || header.frameType != ZSTD_frame) return 0;
  std::size_t at = header.headerSize;
  while (size - at >= kBlockHeaderSize) {
    const auto* b = reinterpret_cast<const unsigned char*>(data + at);
    const std::uint32_t word = b[0] | (b[1] << 8) | (std::uint32_t{b[2]} << 16);
    const std::uint32_t type = (word >> 1) & 3;
    if (type == 3) return 0;
    const std::size_t content = type == 1 ? 1 : word >> 3;
    // An empty compressed block ends the frame for the streaming decoder
    // (it reads any block of no bytes as empty) and is corrupt for the other.
    if (content > header.blockSizeMax || (type == 2 && content == 0)) return header.headerSize;
    if (word & 1) return 0;
    if (content > size - at - kBlockHeaderSize) return 0;
    at += kBlockHeaderSize + content;
  }
  return 0;
}

Status zstd_decode_pass(std::string_view input, ByteBuffer& out) {
  ContextLease dctx(t_dctx, ZSTD_createDCtx);
  detail::ZstdFrameStart frame = detail::zstd_frame_start(input.data(), input.size());
  if (frame.refusal != nullptr) return corrupt(ContentCoding::Zstd, frame.refusal);
  // Nonzero while the frame's header is to be handed over alone (see above).
  std::size_t header_step = zstd_header_step_if_unfit(input.data(), input.size());
  if (auto hint = decoded_size_hint(ContentCoding::Zstd, input); header_step == 0 && hint && *hint <= out.room()) {
    // The frame states its size and it fits: decode in one step, without a
    // window buffer. Any failure is told by the streaming pass below.
    const std::size_t rc = ZSTD_decompressDCtx(dctx.get(), out.tail(), out.room(), input.data(), input.size());
    if (!ZSTD_isError(rc)) {
      out.commit(rc);
      return ok_status();
    }
    if (is_allocation_failure(rc)) throw std::bad_alloc();
    ZSTD_DCtx_reset(dctx.get(), ZSTD_reset_session_only);
  }
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  // The streaming decoder does not hold a frame to the content size it
  // states once its output went through the window buffer; the one-step
  // decoder does. Each frame is checked here so both agree.
  std::size_t frame_start = out.size();
  for (;;) {
    if (out.room() == 0) out.grow();
    ZSTD_outBuffer o{out.tail(), out.room(), 0};
    in.size = header_step != 0 ? std::min(input.size(), in.pos + header_step) : input.size();
    header_step = 0;
    const std::size_t rc = ZSTD_decompressStream(dctx.get(), &o, &in);
    out.commit(o.pos);
    if (ZSTD_isError(rc)) {
      if (is_allocation_failure(rc)) throw std::bad_alloc();
      return corrupt(ContentCoding::Zstd, detail::zstd_failure_text(rc, frame.stated, out.size() - frame_start));
    }
    // More than the frame states is corrupt at once: whether the library
    // notices depends on the buffers a reused context happens to hold, and
    // the answer must not.
    if (frame.stated != ZSTD_CONTENTSIZE_UNKNOWN && out.size() - frame_start > frame.stated) {
      return corrupt(ContentCoding::Zstd, ZSTD_getErrorString(ZSTD_error_corruption_detected));
    }
    if (rc == 0) {
      if (frame.stated != ZSTD_CONTENTSIZE_UNKNOWN && out.size() - frame_start != frame.stated) {
        return corrupt(ContentCoding::Zstd, ZSTD_getErrorString(ZSTD_error_corruption_detected));
      }
      frame_start = out.size();
      frame = detail::zstd_frame_start(input.data() + in.pos, input.size() - in.pos);
      if (frame.refusal != nullptr) return corrupt(ContentCoding::Zstd, frame.refusal);
      header_step = zstd_header_step_if_unfit(input.data() + in.pos, input.size() - in.pos);
    }
    // A frame ended: the payload is whole when no bytes follow; frames may follow one another.
    if (rc == 0 && in.pos == input.size()) return ok_status();
    if (in.pos == input.size() && o.pos < o.size) return truncated(ContentCoding::Zstd);
  }
}

// A broken frame's fault as a stream read in pieces meets it. That read
// hands the library one step at a time and so stops at the first broken
// block, where a pass over the whole bytes may decode several blocks in one
// call (a frame whole in the input, with room for the size it states) and
// name a later fault. Only failures take this second read.
Status zstd_decode(std::string_view input, ByteBuffer& out) {
  Status whole = zstd_decode_pass(input, out);
  if (whole.ok()) return whole;
  CodingReader reader(ContentCoding::Zstd, std::make_unique<iobase::MemoryReader>(input));
  std::string scratch(std::size_t{1} << 16, '\0');
  for (;;) {
    Result<std::size_t> n = reader.read(std::span<char>(scratch.data(), scratch.size()));
    if (!n.ok()) return std::move(n).error();
    if (*n == 0) return whole;
  }
}

}  // namespace

namespace detail {

ZstdFrameStart zstd_frame_start(const void* data, std::size_t size) {
  // The streaming decoder's default limit: a window of 2^27 bytes, plus one.
  constexpr unsigned long long kMaxWindow = (1ull << ZSTD_WINDOWLOG_LIMIT_DEFAULT) + 1;
  ZSTD_frameHeader header;
  if (size >= 4) {
    // The library also decodes the unstable formats of its releases before
    // 1.0 (magic numbers 0x1EB52FFD and 0xFD2FB522 to 0xFD2FB527), which the
    // zstd content coding does not include. Their decoders keep buffers sized
    // by earlier frames in a reused context and do not hold a frame to the
    // size it states, so the same bytes could decode, wait or fail depending
    // on how and after what they are read: such a frame is refused as the
    // library refuses any unknown frame.
    const auto* b = static_cast<const unsigned char*>(data);
    const std::uint32_t magic = b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
    if (magic == 0x1EB52FFDu || (magic >= 0xFD2FB522u && magic <= 0xFD2FB527u)) {
      return {ZSTD_CONTENTSIZE_UNKNOWN, ZSTD_getErrorString(ZSTD_error_prefix_unknown)};
    }
  }
  if (size == 0 || ZSTD_getFrameHeader(&header, data, size) != 0) return {ZSTD_CONTENTSIZE_UNKNOWN, nullptr};
  if (header.frameType == ZSTD_skippableFrame) return {0, nullptr};
  if (header.windowSize > kMaxWindow) return {ZSTD_CONTENTSIZE_UNKNOWN, ZSTD_getErrorString(ZSTD_error_frameParameter_windowTooLarge)};
  return {header.frameContentSize, nullptr};
}

const char* zstd_failure_text(std::size_t rc, unsigned long long stated, unsigned long long produced) {
  const ZSTD_ErrorCode code = ZSTD_getErrorCode(rc);
  const bool short_frame = code == ZSTD_error_checksum_wrong && stated != ZSTD_CONTENTSIZE_UNKNOWN && produced != stated;
  if (code == ZSTD_error_dstSize_tooSmall || code == ZSTD_error_srcSize_wrong || short_frame) {
    return ZSTD_getErrorString(ZSTD_error_corruption_detected);
  }
  return ZSTD_getErrorName(rc);
}

}  // namespace detail

Status encode(ContentCoding coding, std::string_view input, std::uint8_t level, ByteBuffer& out) {
  switch (coding) {
    case ContentCoding::Identity:
      out.append(input);
      return ok_status();
    case ContentCoding::Zstd:
      return zstd_encode(input, level, out);
    default:
      return deflate_payload(coding, input, level, out);
  }
}

Status decode(ContentCoding coding, std::string_view input, ByteBuffer& out) {
  switch (coding) {
    case ContentCoding::Identity:
      out.append(input);
      return ok_status();
    case ContentCoding::Zstd:
      return zstd_decode(input, out);
    default:
      return inflate_payload(coding, input, out);
  }
}

std::optional<std::size_t> inflate_whole(std::string_view stream, std::span<char> out) {
  // One raw inflater a thread, reset between calls: its state and window are
  // allocated once. zlib also reads every stream a member is read through,
  // so what it accepts whole it accepts in pieces, and the reverse.
  struct Inflater {
    z_stream zs{};
    bool ready = false;
    ~Inflater() {
      if (ready) inflateEnd(&zs);
    }
  };
  thread_local Inflater inflater;
  if (stream.size() > UINT_MAX || out.size() > UINT_MAX) return std::nullopt;
  if (!inflater.ready) {
    if (inflateInit2(&inflater.zs, -MAX_WBITS) != Z_OK) return std::nullopt;
    inflater.ready = true;
  } else if (inflateReset(&inflater.zs) != Z_OK) {
    return std::nullopt;
  }
  z_stream& zs = inflater.zs;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  zs.avail_in = static_cast<uInt>(stream.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  if (inflate(&zs, Z_FINISH) != Z_STREAM_END) return std::nullopt;
  return out.size() - zs.avail_out;
}

std::optional<std::uint64_t> decoded_size_hint(ContentCoding coding, std::string_view input) {
  switch (coding) {
    case ContentCoding::Identity:
      return input.size();
    case ContentCoding::Gzip: {
      // The last member's size field: the whole output when there is one
      // member under 4 GiB, which is nearly always.
      if (input.size() < 18) return std::nullopt;
      const auto* tail = reinterpret_cast<const unsigned char*>(input.data() + input.size() - 4);
      const std::uint64_t size = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<std::uint64_t>(tail[3]) << 24;
      if (size > saturating_mul(input.size(), kMaxDeflateRatio)) return std::nullopt;
      return size;
    }
    case ContentCoding::Zstd: {
      if (detail::zstd_frame_start(input.data(), input.size()).refusal != nullptr) return std::nullopt;
      if (ZSTD_findFrameCompressedSize(input.data(), input.size()) != input.size()) return std::nullopt;
      const unsigned long long size = ZSTD_getFrameContentSize(input.data(), input.size());
      if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) return std::nullopt;
      if (size > saturating_mul(input.size(), kMaxZstdRatio)) return std::nullopt;
      return size;
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::uint64_t> encoded_size_bound(ContentCoding coding, std::uint64_t size, std::uint8_t) {
  if (size > (UINT64_MAX >> 2)) return std::nullopt;
  switch (coding) {
    case ContentCoding::Identity:
      return size;
    case ContentCoding::Zstd:
      return ZSTD_compressBound(size);
    case ContentCoding::Gzip:
      // The zlib bound plus the larger gzip header and trailer.
      return compressBound(size) + 12;
    default:
      return compressBound(size);
  }
}

}  // namespace tessmar::coding
