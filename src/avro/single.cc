/*
 * Writes and reads one datum in a self-identifying frame: the marker C3 01, the schema's 64-bit
 * fingerprint with its lowest byte first, then the encoded value. Reading checks size, marker and
 * fingerprint before it decodes the value, and then requires the frame to be used up. The
 * fingerprint functions work over a table built at compile time and can carry a hash on across
 * several pieces of text.
 */
#include "avro/single.h"

#include <array>
#include <cstdio>

#include "avro/datum.h"
#include "avro/schema.h"
#include "scalar/scalar.h"

namespace tessmar::avro::single {
namespace {

// Serves both as the starting state and as the value folded in for each 1 bit shifted out, so the
// fingerprint of no bytes is this constant.
constexpr std::uint64_t kEmpty = 0xc15d213aa4d7a795ULL;

// Each entry is its index after eight single-bit steps. For 128, seven shifts leave 1 and the
// eighth shifts it out, so entry 128 is kEmpty itself.
constexpr std::array<std::uint64_t, 256> fingerprint_table() {
  std::array<std::uint64_t, 256> table{};
  for (std::uint64_t i = 0; i < 256; ++i) {
    std::uint64_t fp = i;
    for (int j = 0; j < 8; ++j) fp = (fp >> 1) ^ ((fp & 1) ? kEmpty : 0);
    table[i] = fp;
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kTable = fingerprint_table();

Error frame_error(std::string message) { return Error(err::Codec{"avro", 0, std::move(message)}); }

std::string hex16(std::uint64_t value) {
  // Sixteen digits and the terminating zero.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string marker_text(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ", ";
    // Without the unsigned cast, a byte such as C3 could be negative and index outside kHex.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out + "]";
}

}  // namespace

std::uint64_t fingerprint_of(std::string_view bytes) { return fingerprint_extend(kEmpty, bytes); }

// Passing an earlier result as state continues it: hashing "a" and then "b" gives the fingerprint
// of "ab".
std::uint64_t fingerprint_extend(std::uint64_t state, std::string_view bytes) {
  std::uint64_t fp = state;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  // Two bytes a round, each with its own table step: the same result as the
  // byte-at-a-time rule with half the loop overhead.
  for (; n >= 2; p += 2, n -= 2) {
    fp = (fp >> 8) ^ kTable[(fp ^ p[0]) & 0xFF];
    fp = (fp >> 8) ^ kTable[(fp ^ p[1]) & 0xFF];
  }
  // An odd length leaves one last byte after the paired rounds.
  if (n == 1) fp = (fp >> 8) ^ kTable[(fp ^ p[0]) & 0xFF];
  return fp;
}

Result<std::string> encode(const AvroSchema& schema, const Scalar& value) {
  const datum::DecodeContext context(schema.named_types(), codec::DecodeLimits{});
  std::string out;
  out.reserve(32);
  out += static_cast<char>(0xC3);
  out += static_cast<char>(0x01);
  const std::uint64_t fp = schema.fingerprint();
  // Lowest byte first: 0x7275D51A3F395C8F begins 8F 5C.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((fp >> (8 * i)) & 0xFF);
  // On failure the partly written frame is dropped with out.
  TM_TRY(datum::encode_value(context, schema.root(), value, out, 0));
  return out;
}

Result<Scalar> decode(std::string_view frame, const AvroSchema& schema, const codec::DecodeLimits& limits) {
  if (frame.size() > limits.max_input_bytes) {
    return frame_error("expected a single-object datum of at most " + std::to_string(limits.max_input_bytes) +
                       " bytes, got " + std::to_string(frame.size()));
  }
  datum::DatumCursor cursor{frame, 0};
  TM_ASSIGN_OR_RETURN(const std::string_view marker, datum::take_bytes(cursor, 2));
  // The length is explicit so that exactly two bytes are compared.
  if (marker != std::string_view("\xC3\x01", 2)) {
    return frame_error("expected a single-object datum starting with [C3, 01], got " + marker_text(marker));
  }
  TM_ASSIGN_OR_RETURN(const std::string_view stamp, datum::take_bytes(cursor, 8));
  std::uint64_t written = 0;
  // Widening through unsigned char keeps a high byte from sign-extending over the others.
  for (int i = 0; i < 8; ++i) written |= static_cast<std::uint64_t>(static_cast<unsigned char>(stamp[i])) << (8 * i);
  if (written != schema.fingerprint()) {
    return frame_error("expected the writer schema fingerprint " + hex16(schema.fingerprint()) + ", got " +
                       hex16(written));
  }
  const datum::DecodeContext context(schema.named_types(), limits);
  std::uint64_t budget = limits.max_nodes;
  TM_ASSIGN_OR_RETURN(Scalar value, datum::decode_value(context, schema.root(), cursor, 0, budget));
  // Leftover bytes fail the whole frame, even though the value decoded.
  if (cursor.position != frame.size()) return frame_error("expected the single-object frame to end after its datum");
  return value;
}

}  // namespace tessmar::avro::single
