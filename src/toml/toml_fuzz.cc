// The TOML reader under outside text and small limits: a document that reads writes a
// document that reads back, and from then on writing and reading are a fixed
// point.
#include <string>

#include "fuzz/fuzz.h"
#include "scalar/scalar.h"
#include "toml/toml.h"

using namespace tessmar;

namespace {

// Small enough that deep nesting or many keys meet a limit fast.
const codec::DecodeLimits kLimits{48, 1 << 20, 20'000, 1};

}  // namespace

TESSMAR_FUZZ_TARGET(toml) {
  const Result<Scalar> value = toml::decode_with_limits(fuzz::as_text(data, size), kLimits);
  if (!value.ok()) {
    TESSMAR_FUZZ_CHECK(value.error().kind() == ErrorKind::Codec);
    return 0;
  }
  for (const codec::Indent indent : {codec::Indent{}, codec::Indent::of_spaces(4)}) {
    std::string text;
    const Status written = toml::encode_to_vec(*value, text, indent);
    TESSMAR_FUZZ_CHECK(written.ok());
    const Result<Scalar> again = toml::decode_with_limits(text);
    TESSMAR_FUZZ_CHECK(again.ok());
    std::string text_again;
    TESSMAR_FUZZ_CHECK(toml::encode_to_vec(*again, text_again, indent).ok() && text_again == text);
  }
  return 0;
}
