// ZIdudi dictionaries under outside bytes: read and folded into a fresh
// registry without a crash; every refusal is a parse error of target "cfb"
// at a byte inside the input.
#include <string>

#include "fix/cfb/fold.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(fix_cfb) {
  const std::string_view text = fuzz::as_text(data, size);
  const Result<fix::cfb::CfbFold> folded = fix::cfb::fold_cfb_bytes(text, std::nullopt);
  if (folded.ok()) return 0;
  const err::Parse* parse = folded.error().as<err::Parse>();
  TESSMAR_FUZZ_CHECK(parse != nullptr);
  TESSMAR_FUZZ_CHECK(parse->target.view() == "cfb");
  TESSMAR_FUZZ_CHECK(parse->position <= size);
  return 0;
}
