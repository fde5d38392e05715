// The line door and the walk of its frames under outside bytes, on the frame
// tests' dictionary with every message type admitted: nothing crashes,
// decoding a line twice answers the same items, and what fails is a frame
// refused by its reader or builder, never the machinery.
#include <string>
#include <vector>

#include "fix/build/frame_test_support.h"
#include "fix/codec/lines.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

const fix::codec::FixCodec& fuzz_codec() {
  static const fix::codec::FixCodec codec = [] {
    fix::codec::FixCodec made = fix::codec::default_codec(fix::testing::frame_dictionary());
    fix::codec::with_exclude_msgtypes(made, {});
    made.default_sending_time = 1'700'000'000'000'000'000LL;
    return made;
  }();
  return codec;
}

std::vector<std::string> walk(const fix::codec::FixCodec& codec, const text::TextRange& line) {
  std::vector<std::string> items;
  fix::codec::LineMessages messages = fix::codec::LineMessages::from(fix::codec::decode_line(codec, line));
  while (auto item = fix::codec::decoded_lines_next(messages)) {
    if (item->ok()) {
      items.push_back("message " + item->value().into_bytes('|'));
    } else {
      const ErrorKind kind = item->error().kind();
      TESSMAR_FUZZ_CHECK(kind == ErrorKind::Parse || kind == ErrorKind::InvalidRecord);
      items.push_back("error " + item->error().display());
    }
    TESSMAR_FUZZ_CHECK(items.size() <= line.size() + 1);
  }
  TESSMAR_FUZZ_CHECK(!fix::codec::decoded_lines_next(messages).has_value());
  return items;
}

}  // namespace

TESSMAR_FUZZ_TARGET(fix_line) {
  Result<text::TextRange> line = text::bytes::shared_line(fuzz::as_text(data, size));
  if (!line.ok()) return 0;
  const std::vector<std::string> first = walk(fuzz_codec(), *line);
  TESSMAR_FUZZ_CHECK(walk(fuzz_codec(), *line) == first);
  return 0;
}
