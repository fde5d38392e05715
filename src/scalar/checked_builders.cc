#include "ascii/ascii.h"
#include "scalar/scalar.h"

namespace tessmar {
namespace {

Result<Scalar> code_of(ScalarKind kind, std::string_view text, std::uint64_t bound) {
  TM_ASSIGN_OR_RETURN(const std::string_view checked, ascii::check_ascii_text(text, bound));
  return Scalar::text_of(kind, checked);
}

}  // namespace

Result<Scalar> Scalar::country_from_text(std::string_view text) { return code_of(ScalarKind::Country, text, 2); }
Result<Scalar> Scalar::ccy_from_text(std::string_view text) { return code_of(ScalarKind::Ccy, text, 3); }
Result<Scalar> Scalar::mic_from_text(std::string_view text) { return code_of(ScalarKind::Mic, text, 4); }
Result<Scalar> Scalar::cfi_from_text(std::string_view text) { return code_of(ScalarKind::Cfi, text, 6); }
Result<Scalar> Scalar::timeinforce_from_text(std::string_view text) {
  return code_of(ScalarKind::TimeInForce, text, 8);
}
Result<Scalar> Scalar::unit_from_text(std::string_view text) { return code_of(ScalarKind::Unit, text, 32); }

Result<Scalar> Scalar::bloomberg_from_text(std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::string_view checked, ascii::check_ascii_text(text, 32));
  if (checked.empty()) {
    return Error(err::InvalidDataType{"bloomberg", "expected a securities identifier, got \"\""});
  }
  return Scalar::text_of(ScalarKind::Bloomberg, checked);
}

}  // namespace tessmar
