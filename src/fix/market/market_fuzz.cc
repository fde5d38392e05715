// Bytes read as a tag=value frame and turned into market operations: no
// crash, a refusal only as an invalid record under the message type, the
// market-data entries, the sides or the executions of a trade, and the
// operations of one message in nondecreasing effective instants.
#include "fix/build/frame.h"
#include "fix/market/operations.h"
#include "fix/market/operations_test_support.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

bool market_refusal(const Error& error) {
  const auto* invalid = error.as<err::InvalidRecord>();
  if (invalid == nullptr) return false;
  const std::string_view path = invalid->path;
  for (const std::string_view root : {"$.MsgType(35)", "$.NoMDEntries(268)", "$.NoSides(552)", "$.executions["}) {
    if (path.starts_with(root)) return true;
  }
  return false;
}

}  // namespace

TESSMAR_FUZZ_TARGET(fix_market) {
  static const fix::codec::CodecSettings codec = fix::market::testing::operations_codec();
  auto built = fix::build::build_message_of_bytes(codec, fuzz::as_text(data, size), '\x01');
  if (!built.ok()) return 0;
  const bool admitted = fix::market::admits_market_message(built.value());
  const fix::market::OperationsOfMessage answer = fix::market::message_operations(std::move(built).value());
  if (const auto* error = std::get_if<Error>(&answer)) {
    TESSMAR_FUZZ_CHECK(market_refusal(*error));
    return 0;
  }
  TESSMAR_FUZZ_CHECK(admitted);
  if (const auto* many = std::get_if<std::vector<fix::market::MarketOperation>>(&answer)) {
    for (std::size_t i = 1; i < many->size(); ++i) {
      TESSMAR_FUZZ_CHECK(fix::market::effective_timestamp((*many)[i - 1]) <=
                         fix::market::effective_timestamp((*many)[i]));
    }
  }
  return 0;
}
