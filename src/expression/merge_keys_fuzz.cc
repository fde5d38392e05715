// Merge keys under outside text: a select clause either is refused or reads
// as keys whose display reads back to the same keys.
#include <string>

#include "expression/selector.h"
#include "fuzz/fuzz.h"

using namespace tessmar;

TESSMAR_FUZZ_TARGET(merge_keys) {
  const Result<expression::Selector> keys = expression::Selector::from_value(Scalar::utf8(fuzz::as_text(data, size)));
  if (!keys.ok()) return 0;
  const std::string display = keys->display();
  const Result<expression::Selector> again = expression::Selector::parse(display);
  TESSMAR_FUZZ_CHECK(again.ok() && *again == *keys && again->display() == display);
  return 0;
}
