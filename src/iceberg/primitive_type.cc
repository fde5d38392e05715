#include "iceberg/primitive_type.h"

#include <array>
#include <charconv>
#include <string_view>

#include "text/text_sink.h"

namespace tessmar {
namespace {

constexpr std::array<std::string_view, kIcebergPrimitiveKindCount> kPrimitiveNames = {
    "boolean", "int", "long", "float", "double", "decimal", "date", "time", "timestamp", "timestamptz",
    "timestamp_ns", "timestamptz_ns", "unknown", "variant", "string", "uuid", "fixed", "binary",
};
static_assert(kPrimitiveNames.size() == static_cast<std::size_t>(IcebergPrimitiveType::Kind::Binary) + 1);

template <class N>
Status write_number(TextSink& sink, N value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return sink.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

}  // namespace

Status IcebergPrimitiveType::display(TextSink& sink) const {
  switch (kind) {
    case Kind::Decimal:
      TM_TRY(sink.write("decimal("));
      TM_TRY(write_number(sink, static_cast<unsigned>(precision)));
      TM_TRY(sink.write(", "));
      TM_TRY(write_number(sink, static_cast<int>(scale)));
      return sink.write(")");
    case Kind::Fixed:
      TM_TRY(sink.write("fixed["));
      TM_TRY(write_number(sink, length));
      return sink.write("]");
    default: return sink.write(kPrimitiveNames[static_cast<std::size_t>(kind)]);
  }
}

}  // namespace tessmar
