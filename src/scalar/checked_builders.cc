#include "ascii/ascii.h"
#include "datatype/layout_parameters.h"
#include "scalar/scalar.h"
#include "wkb/wkb.h"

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

Result<Scalar> Scalar::geometry_from_wkb(std::string_view bytes, bool geography) {
  TM_TRY(wkb::check_whole(bytes));
  return Scalar::bytes_of(geography ? ScalarKind::Geography : ScalarKind::Geometry, bytes);
}

Result<Scalar> Scalar::string_of_layout(std::uint8_t layout, std::uint32_t width, std::string_view text) {
  TM_ASSIGN_OR_RETURN(const std::string_view held, ascii::check_value_for_layout(layout, width, text));
  const auto kind = static_cast<ScalarKind>(static_cast<std::uint8_t>(ScalarKind::Utf8) + layout);
  return Scalar::text_of(kind, held, layout % 6 >= 4 ? width : 0);
}

Result<Scalar> Scalar::bytes_of_layout(std::uint8_t layout, std::uint32_t width, std::string_view bytes) {
  TM_TRY(BytesParameters::check_value(layout, width, bytes));
  const auto kind = static_cast<ScalarKind>(static_cast<std::uint8_t>(ScalarKind::Binary) + layout);
  return Scalar::bytes_of(kind, bytes, layout >= 4 ? width : 0);
}

}  // namespace tessmar
