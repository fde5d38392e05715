#include "iceberg/evolve.h"

#include <string>

#include "datatype/datatype.h"
#include "field/field.h"

namespace tessmar::iceberg::evolve {
namespace {

constexpr std::size_t kShortQuoted = 64;

bool narrow_decimal(const DataType& dtype) {
  const DataTypeTag tag = dtype.tag();
  return tag == DataTypeTag::Decimal32 || tag == DataTypeTag::Decimal64 || tag == DataTypeTag::Decimal128;
}

bool legal(const DataType& from, const DataType& to) {
  if (from == to) return true;
  if (from.tag() == DataTypeTag::Int32 && to.tag() == DataTypeTag::Int64) return true;
  if (from.tag() == DataTypeTag::Float32 && to.tag() == DataTypeTag::Float64) return true;
  return narrow_decimal(from) && narrow_decimal(to) && to.precision() <= 38 && from.scale() == to.scale() &&
         to.precision() >= from.precision();
}

}  // namespace

Status can_promote(const DataType& from, const DataType& to) {
  if (legal(from, to)) return ok_status();
  return Error(err::Codec{"iceberg", 0,
                          "expected an Iceberg-legal promotion, got " + from.display() + " to " + to.display()});
}

Error missing_column_error(std::string_view name, std::span<const Field> children, std::string_view path) {
  std::string listed = "[";
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i != 0) listed += ", ";
    listed += quoted_form(children[i].name());
  }
  listed += "]";
  return Error(err::Codec{"iceberg", 0,
                          "expected a column " + quoted_form_cut(name, kShortQuoted) + " at " +
                              quoted_form_cut(path, kShortQuoted) + ", got " + listed});
}

}  // namespace tessmar::iceberg::evolve
