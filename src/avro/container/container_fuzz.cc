// Object containers under outside bytes: the whole-container decoder under
// small limits, and the header and block frames over a memory source, which
// must answer alike over every source kind.
#include "avro/container/decode.h"
#include "avro/container/source_header.h"
#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "holder/io_base.h"

using namespace tessmar;
using namespace tessmar::avro::container;

namespace {

codec::DecodeLimits small_limits() {
  codec::DecodeLimits limits;
  limits.max_depth = 64;
  limits.max_input_bytes = 1 << 20;
  limits.max_nodes = 10'000;
  return limits;
}

// The block counts of a walk and how it ended.
template <class Source>
std::string walk(const Source& source) {
  auto header = read_header_from_source(source);
  if (!header.ok()) return header.error().display();
  std::string out = std::to_string(header->cursor.position) + ":";
  for (;;) {
    const std::uint64_t before = header->cursor.position;
    auto block = next_block(*header);
    if (!block.ok()) return out + block.error().display();
    if (!*block) {
      // The end answer repeats and moves nothing.
      TESSMAR_FUZZ_CHECK(header->cursor.position == before);
      auto again = next_block(*header);
      TESSMAR_FUZZ_CHECK(again.ok() && !*again);
      return out + "end";
    }
    TESSMAR_FUZZ_CHECK(header->cursor.position > before && header->cursor.position <= header->cursor.end);
    TESSMAR_FUZZ_CHECK(**block <= header->limits.max_nodes);
    out += std::to_string(**block) + ",";
  }
}

}  // namespace

TESSMAR_FUZZ_TARGET(avro_container) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const codec::DecodeLimits limits = small_limits();
  const auto decoded = decode_container(bytes, limits, std::nullopt);
  if (!decoded.ok()) return 0;
  TESSMAR_FUZZ_CHECK(decoded->rows.size() <= limits.max_nodes);
  // A container that decodes walks to its end with the same rows in its blocks.
  const MemorySource source{bytes};
  auto header = read_header_with_limits(source, limits);
  TESSMAR_FUZZ_CHECK(header.ok());
  std::uint64_t rows = 0;
  while (header->cursor.position < header->cursor.end) {
    auto frame = read_block_frame(header->cursor, limits.max_nodes, limits.max_input_bytes);
    TESSMAR_FUZZ_CHECK(frame.ok());
    TESSMAR_FUZZ_CHECK(skip(header->cursor, frame->size).ok());
    TESSMAR_FUZZ_CHECK(check_sync_marker(header->cursor, header->sync_marker).ok());
    rows += frame->count;
  }
  TESSMAR_FUZZ_CHECK(rows == decoded->rows.size());
  TESSMAR_FUZZ_CHECK(header->metadata == decoded->metadata);
  return 0;
}

TESSMAR_FUZZ_TARGET(avro_frames) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string in_memory = walk(MemorySource{bytes});
  const holder::Buffer buffer(bytes);
  TESSMAR_FUZZ_CHECK(walk(buffer) == in_memory);
  const iobase::IOBase base(holder::Buffer{bytes});
  TESSMAR_FUZZ_CHECK(walk(base) == in_memory);
  TESSMAR_FUZZ_CHECK(walk(static_cast<const iobase::IOHandle&>(buffer)) == in_memory);
  return 0;
}
