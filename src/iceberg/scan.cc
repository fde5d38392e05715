#include "iceberg/scan.h"

#include <string>

namespace tessmar::iceberg::scan {

Result<std::int32_t> parse_parquet_field_id(std::string_view text) {
  const auto refuse = [] {
    return Error(err::InvalidMetadataValue{"PARQUET:field_id", "must be a signed 32-bit decimal integer"});
  };
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return refuse();
  // Counted in 64 bits: any value past the 32-bit range stops the loop before
  // the count itself could overflow.
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return refuse();
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > 2147483648LL) return refuse();
  }
  if (!negative && magnitude > 2147483647LL) return refuse();
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace tessmar::iceberg::scan
