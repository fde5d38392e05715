// Bytes read as a tag=value frame, built against the fresh dictionary and a
// small one with groups: no crash, a refusal only as an invalid record or a
// missing system field, and a built message re-emitted, built again and
// re-emitted gives the same bytes.
#include "fix/build/frame.h"
#include "fix/build/frame_test_support.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

const fix::codec::CodecSettings& settings(bool groups) {
  static const fix::codec::CodecSettings fresh = [] {
    auto codec = fix::codec::CodecSettings::for_registry(std::make_shared<const fix::FixRegistry>(fix::FixRegistry::fresh()));
    codec.default_sending_time = 1'700'000'000'000'000'000LL;
    codec.null_values = {"null"};
    return codec;
  }();
  static const fix::codec::CodecSettings grouped = [] {
    auto codec = fix::codec::CodecSettings::for_registry(fix::testing::frame_dictionary());
    codec.default_sending_time = 1'700'000'000'000'000'000LL;
    return codec;
  }();
  return groups ? grouped : fresh;
}

}  // namespace

TESSMAR_FUZZ_TARGET(fix_frame) {
  const std::string_view bytes = fuzz::as_text(data, size);
  for (const bool groups : {false, true}) {
    const fix::codec::CodecSettings& codec = settings(groups);
    auto first = fix::build::build_message_of_bytes(codec, bytes, '\x01');
    if (!first.ok()) {
      const auto& payload = first.error().payload();
      TESSMAR_FUZZ_CHECK(std::holds_alternative<err::InvalidRecord>(payload) ||
                         std::holds_alternative<err::Absent>(payload));
      continue;
    }
    const std::string wire = first.value().into_bytes();
    auto second = fix::build::build_message_of_bytes(codec, wire, '\x01');
    TESSMAR_FUZZ_CHECK(second.ok());
    TESSMAR_FUZZ_CHECK(second.value().into_bytes() == wire);
  }
  return 0;
}
