// Outside bytes opened as one structured document under a media type the
// first byte picks: the read never crashes and answers the same twice.
#include <iterator>
#include <string_view>

#include "fuzz/fuzz.h"
#include "holder/buffer.h"
#include "media_type/media_type.h"
#include "scalar/scalar.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(open_structured) {
  static constexpr std::string_view kTypes[] = {
      "application/json",         "application/x-ndjson", "application/yaml",
      "application/toml",         "application/octet-stream", "application/json;charset=utf-16le",
      "text/plain;charset=windows-1252", "application/json;encodings=application/gzip",
  };
  const std::string_view bytes = fuzz::as_text(data, size);
  if (bytes.empty()) return 0;
  const std::string_view type = kTypes[static_cast<unsigned char>(bytes[0]) % std::size(kTypes)];
  const holder::Buffer buffer(bytes.substr(1), MediaType::parse(type).value());
  const Result<Scalar> first = buffer.read_scalar();
  const Result<Scalar> second = buffer.read_scalar();
  TESSMAR_FUZZ_CHECK(first.ok() == second.ok());
  TESSMAR_FUZZ_CHECK(!first.ok() || first->debug() == second->debug());
  return 0;
}
