// The block codecs. Deflate and Zstandard go through the content codings'
// streaming decoders so a bomb stops one byte past the bound; Snappy through
// the Arrow library's codec, its preamble read here first so an oversized
// block is refused before any output exists.
#include <arrow/util/compression.h>
#include <zlib.h>

#include <cstdio>
#include <memory>

#include "avro/container/format.h"
#include "coding/coding.h"
#include "coding/coding_stream.h"
#include "iobase/allocation.h"
#include "iobase/byte_stream.h"

namespace tessmar::avro::container {
namespace {

// Turns the payload of one container block into its datum bytes and back, picking the path by the
// codec value. Every failure comes back as a container error at position 0, since only the payload
// is known here and not its place in the container. Decoding writes into a caller's string that is
// cleared first and grown through try_resize, so a refused allocation becomes an error too. Snappy
// blocks carry a trailing checksum of the uncompressed bytes, which both directions compute with
// the same helper.
constexpr std::uint64_t kReadPiece = 64 * 1024;

Error codec_error(std::string reason) { return container_error(0, std::move(reason)); }

// crc32_z takes a z_size_t length, where plain crc32 takes a 32-bit one, so large blocks keep
// their full length. Empty input gives 0.
std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

std::string hex8(std::uint32_t value) {
  // Eight hex digits and the terminating NUL; the zero padding keeps a checksum of 1 as 00000001.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

Result<::arrow::util::Codec*> snappy_codec() {
  // Made on the first call and kept, a failed creation included, so later calls repeat the same
  // answer. The pointer returned is borrowed from this static and must not be deleted.
  static const auto made = ::arrow::util::Codec::Create(::arrow::Compression::SNAPPY);
  if (!made.ok()) return codec_error("expected a valid snappy block, got " + made.status().ToString());
  return made.ValueUnsafe().get();
}

// The uncompressed length a Snappy block announces: a little-endian base-128
// integer of at most five bytes that must fit 32 bits.
Result<std::uint64_t> snappy_preamble(std::string_view data) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    // Guards each byte, so an empty block or one whose last byte still has its continuation bit
    // set ends here and not in a read past the view.
    if (i >= data.size()) return codec_error("expected a valid snappy block, got a cut length preamble");
    const auto b = static_cast<unsigned char>(data[i]);
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) {
      // Five groups of seven bits can hold 35 bits, so the fifth byte may push the value past 32.
      // The bytes FF FF FF FF 7F give 34359738367 and are refused here.
      if (value > 0xFFFFFFFFull) {
        return codec_error("expected a valid snappy block, got a length preamble of " + std::to_string(value) +
                           " bytes");
      }
      return value;
    }
  }
  return codec_error("expected a valid snappy block, got a length preamble longer than five bytes");
}

Status decompress_snappy(std::string_view payload, std::uint64_t max_decoded, std::string& out) {
  if (payload.size() < 4) {
    return codec_error("expected a snappy block carrying a four-byte CRC-32, got " + std::to_string(payload.size()) +
                       " bytes");
  }
  // The length check above keeps this subtraction from wrapping. A payload of exactly four bytes
  // leaves data empty, which the preamble reader then refuses.
  const std::string_view data = payload.substr(0, payload.size() - 4);
  const auto* tail = reinterpret_cast<const unsigned char*>(payload.data() + data.size());
  // The checksum is stored big-endian, unlike the little-endian preamble. The unsigned view of the
  // bytes avoids sign extension in the shifts.
  const std::uint32_t stored = (std::uint32_t{tail[0]} << 24) | (std::uint32_t{tail[1]} << 16) |
                               (std::uint32_t{tail[2]} << 8) | std::uint32_t{tail[3]};
  TM_ASSIGN_OR_RETURN(const std::uint64_t n, snappy_preamble(data));
  if (n > max_decoded) {
    return codec_error("expected a block of at most " + std::to_string(max_decoded) + " decoded bytes, got " +
                       std::to_string(n));
  }
  // The output must have its full announced size before the call, because the codec writes
  // straight into it and is told n as its capacity.
  if (auto refused = iobase::try_resize(out, n)) return codec_error("expected a valid snappy block, got " + *refused);
  TM_ASSIGN_OR_RETURN(::arrow::util::Codec * snappy, snappy_codec());
  const auto decoded = snappy->Decompress(static_cast<std::int64_t>(data.size()),
                                          reinterpret_cast<const std::uint8_t*>(data.data()),
                                          static_cast<std::int64_t>(n), reinterpret_cast<std::uint8_t*>(out.data()));
  if (!decoded.ok()) return codec_error("expected a valid snappy block, got " + decoded.status().message());
  if (static_cast<std::uint64_t>(*decoded) != n) {
    return codec_error("expected a valid snappy block, got " + std::to_string(*decoded) + " bytes of " +
                       std::to_string(n) + " announced");
  }
  // Taken over the decoded bytes, so it can only be checked after decompression has filled out.
  const std::uint32_t computed = crc32_of(out);
  if (computed != stored) {
    return codec_error("expected a snappy CRC-32 of " + hex8(computed) + ", got " + hex8(stored));
  }
  return ok_status();
}

Status decompress_streamed(ContentCoding coding, std::string_view name, std::string_view payload,
                           std::uint64_t max_decoded, std::string& out) {
  // The extra byte tells a block that exactly fits from one that is too long: with a bound of 999,
  // a 1000-byte block fills the limit of 1000 and is refused below. UINT64_MAX is kept as it is,
  // since adding one would wrap to 0 and the loop would read nothing.
  const std::uint64_t limit = max_decoded == UINT64_MAX ? UINT64_MAX : max_decoded + 1;
  auto reader = coding::decoder(coding, std::make_unique<iobase::MemoryReader>(payload));
  std::uint64_t filled = 0;
  while (filled < limit) {
    // Capping the piece at what is left of the limit keeps filled from passing it, so the
    // subtraction cannot wrap.
    const std::uint64_t piece = std::min(kReadPiece, limit - filled);
    if (out.size() < filled + piece) {
      // Grows geometrically, never past the bound plus one byte.
      const std::uint64_t want = std::min(limit, std::max(filled + piece, std::uint64_t{out.size()} * 2));
      if (auto refused = iobase::try_resize(out, want)) {
        return codec_error("expected a valid " + std::string(name) + " block, got " + *refused);
      }
    }
    const auto got = reader->read_retrying(std::span<char>(out.data() + filled, static_cast<std::size_t>(piece)));
    if (!got.ok()) {
      // An I/O error is unwrapped to its inner error, so the text names the decoder's complaint
      // without the wrapper's own wording.
      const auto* io = got.error().as<err::Io>();
      return codec_error("expected a valid " + std::string(name) + " block, got " +
                         (io != nullptr ? io->error.display() : got.error().display()));
    }
    if (*got == 0) break;
    filled += *got;
  }
  // Drops the room that was grown but not filled. After an error out may still hold partial bytes,
  // so it has meaning only with an ok status.
  out.resize(static_cast<std::size_t>(filled));
  if (filled > max_decoded) {
    return codec_error("expected a block of at most " + std::to_string(max_decoded) + " decoded bytes");
  }
  return ok_status();
}

}  // namespace

Status AvroCodec::decompress_block(std::string_view payload, std::uint64_t max_decoded, std::string& out) const {
  out.clear();
  switch (value_) {
    case Null:
      // The payload already is the datums, so max_decoded plays no part here; a six-byte payload
      // passes under a bound of 2.
      if (auto refused = iobase::try_resize(out, payload.size())) return codec_error(*refused);
      // An empty view may have a null data pointer, which memcpy must not be given even for zero
      // bytes.
      if (!payload.empty()) std::memcpy(out.data(), payload.data(), payload.size());
      return ok_status();
    case Snappy: return decompress_snappy(payload, max_decoded, out);
    case Deflate: return decompress_streamed(ContentCoding::Deflate, "deflate", payload, max_decoded, out);
    case Zstandard: return decompress_streamed(ContentCoding::Zstd, "zstandard", payload, max_decoded, out);
  }
  return ok_status();
}

Result<std::string> AvroCodec::decompress(std::string_view payload, const codec::DecodeLimits& limits) const {
  std::string out;
  // The input limit doubles as the bound on the decoded size.
  TM_TRY(decompress_block(payload, limits.max_input_bytes, out));
  return out;
}

Result<std::string> AvroCodec::compress_block(std::string_view datums, std::uint8_t level) const {
  switch (value_) {
    // The level matters only to the two streamed codecs; Null and Snappy ignore it.
    case Null: return std::string(datums);
    case Deflate: return coding::encode_all(ContentCoding::Deflate, datums, level);
    case Zstandard: return coding::encode_all(ContentCoding::Zstd, datums, level);
    case Snappy: break;
  }
  TM_ASSIGN_OR_RETURN(::arrow::util::Codec * snappy, snappy_codec());
  const std::int64_t bound = snappy->MaxCompressedLen(static_cast<std::int64_t>(datums.size()),
                                                      reinterpret_cast<const std::uint8_t*>(datums.data()));
  std::string out;
  // Reserves the worst-case compressed length plus four, so the checksum written after the real
  // end always fits.
  if (auto refused = iobase::try_resize(out, static_cast<std::uint64_t>(bound) + 4)) {
    return codec_error("expected snappy to encode, got " + *refused);
  }
  const auto written = snappy->Compress(static_cast<std::int64_t>(datums.size()),
                                        reinterpret_cast<const std::uint8_t*>(datums.data()), bound,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (!written.ok()) return codec_error("expected snappy to encode, got " + written.status().message());
  const std::uint32_t crc = crc32_of(datums);
  const auto n = static_cast<std::size_t>(*written);
  // Big-endian, matching how decompress_snappy puts the stored value together; the final resize
  // then cuts the unused worst-case room.
  out[n] = static_cast<char>(crc >> 24);
  out[n + 1] = static_cast<char>(crc >> 16);
  out[n + 2] = static_cast<char>(crc >> 8);
  out[n + 3] = static_cast<char>(crc);
  out.resize(n + 4);
  return out;
}

}  // namespace tessmar::avro::container
