// The documents of a byte reader by structured format: exactly one, or all.
#pragma once

#include <vector>

#include "error/error.h"
#include "mime_type/mime_type.h"

namespace tessmar {
class Scalar;
namespace codec {
struct DecodeLimits;
}
namespace iobase {
class ByteReader;
}
}  // namespace tessmar

namespace tessmar::text::io {

/// The one document of a reader: json exactly one value (none: "expected one
/// JSON value" at 0; a second value is decoded, then refused with "expected
/// one JSON value but found trailing data" at its start), json_lines one
/// `serie` of every line's value, yaml exactly one document (a second one is
/// only parsed, then refused likewise), toml the root table.
Result<Scalar> decode_documents(iobase::ByteReader& reader, Format format, const codec::DecodeLimits& limits);

/// Every document of a reader: json every value, json_lines every line's
/// value, yaml every document, toml a list of its one document.
Result<std::vector<Scalar>> decode_all_documents(iobase::ByteReader& reader, Format format,
                                                 const codec::DecodeLimits& limits);

}  // namespace tessmar::text::io
