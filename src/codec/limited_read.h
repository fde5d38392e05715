// A whole input read from a byte reader under the input byte limit.
#pragma once

#include <string>

#include "error/error.h"

namespace tessmar::iobase {
class ByteReader;
}

namespace tessmar::codec {

struct DecodeLimits;

/// Everything the reader holds, but never more than `max_input_bytes` + 1
/// bytes (one past the limit tells a long input from one of exactly the
/// limit), into a buffer of at first min(limit, 8,192) bytes. A read failure
/// is passed on.
Result<std::string> read_limited(iobase::ByteReader& reader, const DecodeLimits& limits);

}  // namespace tessmar::codec
