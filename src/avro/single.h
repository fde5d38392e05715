// Single-object framing: the marker C3 01, the writer schema's fingerprint in
// eight little-endian bytes, then one datum; and the CRC-64-AVRO fingerprint.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codec/decode_limits.h"
#include "error/error.h"

namespace tessmar {
class Scalar;
}

namespace tessmar::avro {
class AvroSchema;
}

namespace tessmar::avro::single {

/// The CRC-64-AVRO (Rabin) fingerprint of some bytes.
std::uint64_t fingerprint_of(std::string_view bytes);
/// The fingerprint of the bytes a fingerprint `state` was taken over followed by `bytes`.
std::uint64_t fingerprint_extend(std::uint64_t state, std::string_view bytes);

/// The frame of one value, encoded with the default limits.
Result<std::string> encode(const AvroSchema& schema, const Scalar& value);

/// The value of a frame written with `schema` (checked by its fingerprint);
/// the frame must end after its datum.
Result<Scalar> decode(std::string_view frame, const AvroSchema& schema, const codec::DecodeLimits& limits);

}  // namespace tessmar::avro::single
