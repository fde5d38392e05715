// Plan, selector and expression documents under outside text; the first byte
// picks which. A document that reads writes one that reads back to a value
// writing the same document again (the write drops only what reads back as
// its default: an always-true where, excluded names alone as merge keys).
#include <string>
#include <string_view>

#include "expression/plan.h"
#include "expression/selector.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

namespace {

template <class Value>
void round_trip(std::string_view text) {
  const Result<Value> value = Value::from_json(text);
  if (!value.ok()) return;
  const Result<std::string> json = value->to_json();
  TESSMAR_FUZZ_CHECK(json.ok());
  const Result<Value> again = Value::from_json(*json);
  TESSMAR_FUZZ_CHECK(again.ok());
  const Result<std::string> rewritten = again->to_json();
  TESSMAR_FUZZ_CHECK(rewritten.ok() && *rewritten == *json);
  const Result<Value> third = Value::from_json(*rewritten);
  TESSMAR_FUZZ_CHECK(third.ok() && *third == *again);
}

}  // namespace

TESSMAR_FUZZ_TARGET(plan_document) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: round_trip<expression::Plan>(text); break;
    case 1: round_trip<expression::Selector>(text); break;
    default: round_trip<expression::Expression>(text); break;
  }
  return 0;
}
