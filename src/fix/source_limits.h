// What the FIX layer holds to when it reads identifier values: the most bytes
// a value under a source may have, the null spellings, and the anomaly record.
#pragma once

#include <cstdint>
#include <string_view>

#include "string/small_string.h"

namespace tessmar::fix {

namespace field {
/// The most bytes a value under a source name may have: 12 for ISIN and FIGI,
/// 9 for CUSIP and VALOR, 7 for SEDOL, 6 for WKN, 3 for ISOCCY, 2 for ISOCTRY,
/// 32 for every other name.
std::uint32_t source_value_limit(std::string_view source);
}  // namespace field

namespace codec {
/// Whether a text is a built-in null spelling, ignoring ASCII case: the empty
/// text, "n/a", "null", "none" and "[n/a]".
bool is_null_spelling(std::string_view text);
}  // namespace codec

namespace msg {
/// Something a message stated that could not be taken: where (label) and why.
struct Anomaly {
  SmallString label;
  SmallString message;
  friend bool operator==(const Anomaly&, const Anomaly&) = default;
};
}  // namespace msg

}  // namespace tessmar::fix
