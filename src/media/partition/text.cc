#include "media/partition/text.h"

#include <arrow/array.h>
#include <arrow/builder.h>
#include <arrow/compute/cast.h>
#include <arrow/extension_type.h>
#include <arrow/scalar.h>
#include <arrow/type.h>
#include <arrow/util/decimal.h>
#include <arrow/util/float16.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "datatype/layout_parameters.h"
#include "datatype/temporal_text.h"
#include "datatype/time_unit.h"
#include "datatype/timezone.h"
#include "expression/term.h"
#include "error/arrow_status.h"
#include "field/field.h"
#include "media/inference.h"
#include "scalar/scalar.h"
#include "serie/serie.h"
#include "value/canonical.h"
#include "cast/cast_options.h"
#include "cast/plan.h"

namespace tessmar::media::partition {
namespace {

using FieldRef = std::shared_ptr<const Field>;

// ---------------------------------------------------------------------------
// Interned value fields.

// Types without parameters: found by tag in a table filled once.
bool is_plain_tag(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Null: case DataTypeTag::Boolean: case DataTypeTag::Int8: case DataTypeTag::Int16:
    case DataTypeTag::Int32: case DataTypeTag::Int64: case DataTypeTag::UInt8: case DataTypeTag::UInt16:
    case DataTypeTag::UInt32: case DataTypeTag::UInt64: case DataTypeTag::Float16: case DataTypeTag::Float32:
    case DataTypeTag::Float64: case DataTypeTag::Date32: case DataTypeTag::Date64: case DataTypeTag::Country:
    case DataTypeTag::Ccy: case DataTypeTag::MicCode: case DataTypeTag::CfiCode: case DataTypeTag::IsinCode:
    case DataTypeTag::Side: case DataTypeTag::State: case DataTypeTag::TimeInForce: case DataTypeTag::Uuid:
    case DataTypeTag::Version: case DataTypeTag::Url: case DataTypeTag::Urn: case DataTypeTag::Timezone:
    case DataTypeTag::MimeType: case DataTypeTag::MediaType: case DataTypeTag::CusipCode:
    case DataTypeTag::SedolCode: case DataTypeTag::BloombergCode: case DataTypeTag::FIGICode:
    case DataTypeTag::Unit:
      return true;
    default:
      return (is_binary_tag(tag) || is_string_tag(tag)) && !has_width(tag);
  }
}

// Types whose parameters are few and flat: decimals, temporal types with
// their units and zones, fixed and sized bytes and strings.
bool is_keyed_tag(DataTypeTag tag) {
  return is_decimal_tag(tag) || is_unit_tag(tag) || tag == DataTypeTag::DateTime64 || has_width(tag);
}

const FieldRef& plain_field(DataTypeTag tag) {
  static const auto* const table = [] {
    auto* fields = new std::vector<FieldRef>(kDataTypeVariantCount);
    for (std::size_t i = 0; i < kDataTypeVariantCount; ++i) {
      const auto t = static_cast<DataTypeTag>(i);
      if (is_plain_tag(t)) (*fields)[i] = std::make_shared<const Field>("value", DataType(t), true);
    }
    return fields;
  }();
  return (*table)[static_cast<std::size_t>(tag)];
}

FieldRef keyed_field(const DataType& dtype) {
  static auto* const lock = new std::shared_mutex;
  static auto* const fields = new std::unordered_map<std::string, FieldRef>;
  std::string key = dtype.debug();
  {
    std::shared_lock read(*lock);
    if (auto found = fields->find(key); found != fields->end()) return found->second;
  }
  std::unique_lock write(*lock);
  auto [at, inserted] = fields->try_emplace(std::move(key));
  if (inserted) at->second = std::make_shared<const Field>("value", dtype, true);
  return at->second;
}

FieldRef interned_field(const DataType& dtype) {
  if (is_plain_tag(dtype.tag())) return plain_field(dtype.tag());
  if (is_keyed_tag(dtype.tag())) return keyed_field(dtype);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Number texts.

template <typename Int>
void append_integer(Int value, std::string& out) {
  char buffer[48];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// The shortest digits of a float that read back to it, placed by the power
// of ten p with 10^(p-1) <= |v| < 10^p.
void append_float(double value, bool narrow, std::string& out) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::signbit(value)) out.push_back('-');
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) {
    out += "inf";
    return;
  }
  if (magnitude == 0) {
    out += "0.0";
    return;
  }
  char buffer[64];
  const char* end = narrow ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(magnitude),
                                           std::chars_format::scientific).ptr
                           : std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const std::string_view power = text.substr(e + 1);
  std::from_chars(power.data() + (power.front() == '+' ? 1 : 0), power.data() + power.size(), exponent);
  const int p = exponent + 1;
  const int n = static_cast<int>(digits.size());
  const int widest = narrow ? 13 : 16;
  const int smallest = narrow ? -6 : -5;
  if (n <= p && p <= widest) {
    out += digits;
    out.append(static_cast<std::size_t>(p - n), '0');
    out += ".0";
  } else if (p > 0 && p <= widest) {
    out.append(digits, 0, static_cast<std::size_t>(p));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(p));
  } else if (p > smallest && p <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-p), '0');
    out += digits;
  } else {
    out.push_back(digits.front());
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    append_integer(p - 1, out);
  }
}

// The unscaled digits with the point placed by the scale.
void append_decimal(std::string digits, std::int32_t scale, std::string& out) {
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.erase(0, 1);
  if (negative) out.push_back('-');
  if (scale <= 0) {
    out += digits;
    if (digits != "0") out.append(static_cast<std::size_t>(-scale), '0');
    return;
  }
  const auto places = static_cast<std::size_t>(scale);
  if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
  out.append(digits, 0, digits.size() - places);
  out.push_back('.');
  out.append(digits, digits.size() - places);
}

std::string decimal_digits(const arrow::FixedSizeBinaryArray& array, std::int64_t row) {
  const std::uint8_t* bytes = array.GetValue(row);
  switch (array.type_id()) {
    case arrow::Type::DECIMAL32: {
      std::int32_t v;
      std::memcpy(&v, bytes, sizeof v);
      return std::to_string(v);
    }
    case arrow::Type::DECIMAL64: {
      std::int64_t v;
      std::memcpy(&v, bytes, sizeof v);
      return std::to_string(v);
    }
    case arrow::Type::DECIMAL128: return arrow::Decimal128(bytes).ToIntegerString();
    default: return arrow::Decimal256(bytes).ToIntegerString();
  }
}

// ---------------------------------------------------------------------------
// Temporal texts.

void append_two(std::int64_t value, std::string& out) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// '.' and three digits for whole milliseconds, six for whole microseconds,
// else nine; nothing for a whole second.
void append_fraction(std::int64_t nanoseconds, std::string& out) {
  if (nanoseconds == 0) return;
  int digits = 9;
  if (nanoseconds % 1'000'000 == 0) {
    digits = 3;
    nanoseconds /= 1'000'000;
  } else if (nanoseconds % 1'000 == 0) {
    digits = 6;
    nanoseconds /= 1'000;
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, ".%0*lld", digits, static_cast<long long>(nanoseconds));
  out += buffer;
}

// HH:MM:SS of seconds into a day, then the fraction.
void append_clock(std::int64_t second_of_day, std::int64_t nanoseconds, std::string& out) {
  append_two(second_of_day / 3600, out);
  out.push_back(':');
  append_two(second_of_day / 60 % 60, out);
  out.push_back(':');
  append_two(second_of_day % 60, out);
  append_fraction(nanoseconds, out);
}

void append_year(std::int64_t year, std::string& out) {
  if (year >= 0 && year <= 9999) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
    out += buffer;
    return;
  }
  if (year < 0) out.push_back('-');
  const std::uint64_t magnitude = year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year);
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  out += digits;
}

void append_day(std::int64_t days, std::string& out) {
  const temporal::CivilDate date = temporal::civil_from_days(days);
  append_year(date.year, out);
  out.push_back('-');
  append_two(date.month, out);
  out.push_back('-');
  append_two(date.day, out);
}

// A count of a resolution since 1970 as its seconds and the nanoseconds past them.
std::pair<std::int64_t, std::int64_t> split_count(std::int64_t count, std::int64_t per_second) {
  const std::int64_t seconds = temporal::floor_div(count, per_second);
  const std::int64_t sub = count - seconds * per_second;
  return {seconds, sub * (1'000'000'000 / per_second)};
}

void append_datetime(std::int64_t seconds, std::int64_t nanoseconds, std::string& out) {
  const std::int64_t days = temporal::floor_div(seconds, 86'400);
  append_day(days, out);
  out.push_back('T');
  append_clock(seconds - days * 86'400, nanoseconds, out);
}

std::int64_t per_second_of(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return 1;
    case arrow::TimeUnit::MILLI: return 1'000;
    case arrow::TimeUnit::MICRO: return 1'000'000;
    default: return 1'000'000'000;
  }
}

TimeUnit unit_of(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND: return TimeUnit::Second;
    case arrow::TimeUnit::MILLI: return TimeUnit::Millisecond;
    case arrow::TimeUnit::MICRO: return TimeUnit::Microsecond;
    default: return TimeUnit::Nanosecond;
  }
}

// A date-time of a zone: its local reading and the offset, "Z" for none.
// A zone without rules keeps the UTC reading.
bool append_zoned(std::int64_t count, std::int64_t per_second, const std::string& zone_name, std::string& out) {
  Result<Timezone> zone = Timezone::parse(zone_name);
  if (!zone.ok()) return false;
  auto [seconds, nanoseconds] = split_count(count, per_second);
  const std::optional<std::int32_t> offset = zone->utc_offset_at(seconds);
  const std::int32_t shift = offset.value_or(0);
  append_datetime(seconds + shift, nanoseconds, out);
  if (shift == 0) {
    out.push_back('Z');
    return true;
  }
  out.push_back(shift < 0 ? '-' : '+');
  const std::int64_t minutes = (shift < 0 ? -static_cast<std::int64_t>(shift) : shift) / 60;
  append_two(minutes / 60, out);
  out.push_back(':');
  append_two(minutes % 60, out);
  return true;
}

// ---------------------------------------------------------------------------
// Byte texts.

void append_hex(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

void append_uuid(std::string_view bytes, std::string& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    append_hex(bytes.substr(i, 1), out);
  }
}

bool is_uuid_extension(const arrow::DataType& type) {
  return type.id() == arrow::Type::EXTENSION &&
         static_cast<const arrow::ExtensionType&>(type).extension_name() == "arrow.uuid";
}

// The Arrow library's display of one row, for the kinds without a text of
// their own (intervals, nested values, geometries).
Status append_arrow_display(const arrow::Array& array, std::int64_t row, std::string& out) {
  auto scalar = array.GetScalar(row);
  if (!scalar.ok()) return arrow_status_error(scalar.status());
  if (!(*scalar)->is_valid) {
    out += kNullPartition;
    return ok_status();
  }
  out += (*scalar)->ToString();
  return ok_status();
}

std::string_view cell_of(const arrow::Array& array, std::int64_t row) {
  switch (array.type_id()) {
    case arrow::Type::STRING:
    case arrow::Type::BINARY: return static_cast<const arrow::BinaryArray&>(array).GetView(row);
    case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY: return static_cast<const arrow::LargeBinaryArray&>(array).GetView(row);
    case arrow::Type::STRING_VIEW:
    case arrow::Type::BINARY_VIEW: return static_cast<const arrow::BinaryViewArray&>(array).GetView(row);
    default: return static_cast<const arrow::FixedSizeBinaryArray&>(array).GetView(row);
  }
}

bool is_byte_layout(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::STRING: case arrow::Type::BINARY: case arrow::Type::LARGE_STRING:
    case arrow::Type::LARGE_BINARY: case arrow::Type::STRING_VIEW: case arrow::Type::BINARY_VIEW:
    case arrow::Type::FIXED_SIZE_BINARY:
      return true;
    default:
      return false;
  }
}

string::CellForm cell_form(arrow::Type::type id) {
  switch (id) {
    case arrow::Type::STRING: case arrow::Type::LARGE_STRING: case arrow::Type::STRING_VIEW:
      return string::CellForm::Text;
    case arrow::Type::FIXED_SIZE_BINARY: return string::CellForm::FixedBytes;
    default: return string::CellForm::Bytes;
  }
}

// One row by its Arrow type alone.
Status append_by_arrow_type(const arrow::Array& array, std::int64_t row, std::string& out) {
  const arrow::Type::type id = array.type_id();
  if (id == arrow::Type::DICTIONARY) {
    const auto& dictionary = static_cast<const arrow::DictionaryArray&>(array);
    if (dictionary.IsNull(row)) {
      out += kNullPartition;
      return ok_status();
    }
    const std::int64_t index = dictionary.GetValueIndex(row);
    const std::shared_ptr<arrow::Array>& values = dictionary.dictionary();
    if (values->IsNull(index)) {
      out += kNullPartition;
      return ok_status();
    }
    return append_by_arrow_type(*values, index, out);
  }
  if (id == arrow::Type::EXTENSION) {
    const auto& extension = static_cast<const arrow::ExtensionArray&>(array);
    if (extension.IsNull(row)) {
      out += kNullPartition;
      return ok_status();
    }
    if (is_uuid_extension(*array.type()) && extension.storage()->type_id() == arrow::Type::FIXED_SIZE_BINARY) {
      append_uuid(cell_of(*extension.storage(), row), out);
      return ok_status();
    }
    return append_by_arrow_type(*extension.storage(), row, out);
  }
  // Unions and run-end columns have no validity of their own.
  if (id == arrow::Type::SPARSE_UNION || id == arrow::Type::DENSE_UNION || id == arrow::Type::RUN_END_ENCODED) {
    return append_arrow_display(array, row, out);
  }
  if (array.IsNull(row)) {
    out += kNullPartition;
    return ok_status();
  }
  switch (id) {
    case arrow::Type::NA: out += kNullPartition; return ok_status();
    case arrow::Type::BOOL:
      out += static_cast<const arrow::BooleanArray&>(array).Value(row) ? "true" : "false";
      return ok_status();
    case arrow::Type::INT8: append_integer(static_cast<const arrow::Int8Array&>(array).Value(row), out); break;
    case arrow::Type::INT16: append_integer(static_cast<const arrow::Int16Array&>(array).Value(row), out); break;
    case arrow::Type::INT32: append_integer(static_cast<const arrow::Int32Array&>(array).Value(row), out); break;
    case arrow::Type::INT64: append_integer(static_cast<const arrow::Int64Array&>(array).Value(row), out); break;
    case arrow::Type::UINT8: append_integer(static_cast<const arrow::UInt8Array&>(array).Value(row), out); break;
    case arrow::Type::UINT16: append_integer(static_cast<const arrow::UInt16Array&>(array).Value(row), out); break;
    case arrow::Type::UINT32: append_integer(static_cast<const arrow::UInt32Array&>(array).Value(row), out); break;
    case arrow::Type::UINT64: append_integer(static_cast<const arrow::UInt64Array&>(array).Value(row), out); break;
    case arrow::Type::HALF_FLOAT: {
      // Half floats take the rules of 32-bit ones.
      const auto bits = static_cast<const arrow::HalfFloatArray&>(array).Value(row);
      append_float(static_cast<double>(arrow::util::Float16::FromBits(bits).ToFloat()), true, out);
      break;
    }
    case arrow::Type::FLOAT: append_float(static_cast<const arrow::FloatArray&>(array).Value(row), true, out); break;
    case arrow::Type::DOUBLE: append_float(static_cast<const arrow::DoubleArray&>(array).Value(row), false, out); break;
    case arrow::Type::DECIMAL32:
    case arrow::Type::DECIMAL64:
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256: {
      const auto& decimals = static_cast<const arrow::FixedSizeBinaryArray&>(array);
      append_decimal(decimal_digits(decimals, row),
                     static_cast<const arrow::DecimalType&>(*array.type()).scale(), out);
      break;
    }
    case arrow::Type::DATE32: append_day(static_cast<const arrow::Date32Array&>(array).Value(row), out); break;
    case arrow::Type::DATE64: {
      auto [seconds, nanoseconds] = split_count(static_cast<const arrow::Date64Array&>(array).Value(row), 1'000);
      append_datetime(seconds, nanoseconds, out);
      break;
    }
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: {
      const auto& type = static_cast<const arrow::TimeType&>(*array.type());
      const std::int64_t count = id == arrow::Type::TIME32 ? static_cast<const arrow::Time32Array&>(array).Value(row)
                                                            : static_cast<const arrow::Time64Array&>(array).Value(row);
      if (count < 0) return append_arrow_display(array, row, out);
      auto [seconds, nanoseconds] = split_count(count, per_second_of(type.unit()));
      append_clock(seconds, nanoseconds, out);
      break;
    }
    case arrow::Type::TIMESTAMP: {
      const auto& type = static_cast<const arrow::TimestampType&>(*array.type());
      const std::int64_t count = static_cast<const arrow::TimestampArray&>(array).Value(row);
      if (type.timezone().empty()) {
        auto [seconds, nanoseconds] = split_count(count, per_second_of(type.unit()));
        append_datetime(seconds, nanoseconds, out);
      } else if (!append_zoned(count, per_second_of(type.unit()), type.timezone(), out)) {
        return append_arrow_display(array, row, out);
      }
      break;
    }
    case arrow::Type::DURATION: {
      const auto& type = static_cast<const arrow::DurationType&>(*array.type());
      std::optional<std::string> text =
          temporal::format_duration(static_cast<const arrow::DurationArray&>(array).Value(row), unit_of(type.unit()));
      if (!text) return append_arrow_display(array, row, out);
      out += *text;
      break;
    }
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::STRING_VIEW: out += cell_of(array, row); break;
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::BINARY_VIEW:
    case arrow::Type::FIXED_SIZE_BINARY: append_hex(cell_of(array, row), out); break;
    default: return append_arrow_display(array, row, out);
  }
  return ok_status();
}

}  // namespace

std::shared_ptr<const Field> value_field_of(const Scalar& value) {
  Result<DataType> dtype = inference::infer_datatype(value);
  if (!dtype.ok()) return nullptr;
  return interned_field(*dtype);
}

Result<SmallString> partition_text(const Scalar& value) {
  if (value.is_null()) return SmallString::from_static(kNullPartition);
  if (Scalar::is_text_kind(value.kind()) || Scalar::is_code_kind(value.kind())) {
    if (std::optional<std::string_view> text = value.as_text()) return SmallString(*text);
  }
  FieldRef field = value_field_of(value);
  if (field == nullptr) {
    TM_ASSIGN_OR_RETURN(DataType dtype, inference::infer_datatype(value));
    field = std::make_shared<const Field>("value", std::move(dtype), false);
  }
  TM_ASSIGN_OR_RETURN(Scalar canonical, value::canonical::canonical_for_field(*field, value));
  TM_ASSIGN_OR_RETURN(auto column, Serie::from_scalars(field, ScalarList{std::move(canonical)}));
  std::string out;
  TM_TRY(PartitionTextColumn::of(field->dtype()).append(*column.second, 0, out));
  return SmallString(out);
}

namespace {

// The name of a column reference of one plain name step; none otherwise.
std::optional<std::string_view> plain_column(const Term& term) {
  const auto* path = term.get<Term::Path>();
  if (path == nullptr || path->segments.size() != 1) return std::nullopt;
  const FieldSegment& step = path->segments[0];
  if (step.kind != FieldSegment::Kind::Field) return std::nullopt;
  return step.name.view();
}

}  // namespace

namespace {

// The partition text of a literal compared with a column the root declares
// of another type: the literal cast to that type (refusing what the cast
// does not carry exactly) and spelled as a write spells the column's rows,
// so that `f = 1` finds the folder a float64 `f` of 1.0 was written to.
Result<SmallString> declared_partition_text(const Scalar& literal, const Field& column) {
  if (literal.is_null()) return SmallString::from_static(kNullPartition);
  TM_ASSIGN_OR_RETURN(DataType own, inference::infer_datatype(literal));
  if (own == column.dtype()) return partition_text(literal);
  auto field = std::make_shared<const Field>("value", own, true);
  TM_ASSIGN_OR_RETURN(Scalar canonical, value::canonical::canonical_for_field(*field, literal));
  TM_ASSIGN_OR_RETURN(auto values, Serie::from_scalars(field, ScalarList{std::move(canonical)}));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Field> source, Field(*field).arrow_field());
  Field target = column;
  target.set_nullable(true);
  RecordResult<ArrowCastPlan> plan =
      ArrowCastPlan::compile(std::move(source), target, CastOptions{false, CastNullability::Default, CastRepresentation::Value});
  if (!plan.ok()) return plan.error().into_error();
  RecordResult<std::shared_ptr<arrow::Array>> cast = plan->cast_array(values.second);
  if (!cast.ok()) return cast.error().into_error();
  if ((*cast)->length() != 1 || (*cast)->IsNull(0)) {
    return Error(err::InvalidRecord{"$", "expected a literal the column's type holds"});
  }
  std::string out;
  TM_TRY(PartitionTextColumn::of(column.dtype()).append(**cast, 0, out));
  return SmallString(out);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> filter_partition_pairs(const Term& filter, const Field* root) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!filter.check_budget().ok()) return pairs;
  for (const Term& conjunct : filter.conjuncts()) {
    if (const auto* test = conjunct.get<Term::IsNull>()) {
      if (const std::optional<std::string_view> column = plain_column(test->operand)) {
        pairs.emplace_back(std::string(*column), std::string(kNullPartition));
      }
      continue;
    }
    const auto* equal = conjunct.get<Term::Compare>();
    if (equal == nullptr || equal->op != Comparison::Eq) continue;
    std::optional<std::string_view> column = plain_column(equal->left);
    const auto* literal = equal->right.get<Term::Literal>();
    if (!column || literal == nullptr) {
      column = plain_column(equal->right);
      literal = equal->left.get<Term::Literal>();
    }
    if (!column || literal == nullptr) continue;
    const Field* declared = root != nullptr ? root->dtype().child_field(*column) : nullptr;
    Result<SmallString> text = declared != nullptr ? declared_partition_text(literal->value.value, *declared)
                                                   : partition_text(literal->value.value);
    if (text.ok()) pairs.emplace_back(std::string(*column), std::string(std::string_view(*text)));
  }
  return pairs;
}

PartitionTextColumn PartitionTextColumn::of(const DataType& dtype) {
  PartitionTextColumn column;
  const DataTypeTag tag = dtype.tag();
  if (tag == DataTypeTag::Uuid) {
    column.reading_ = Uuid{};
  } else if (is_string_tag(tag)) {
    const StringParameters layout = StringParameters::of(dtype);
    StringSource source;
    source.value = StringSource::String{layout.leaf_number(), layout.bound};
    column.reading_ = Text{std::move(source)};
  } else if (dtype.kind() == DataTypeKind::Code) {
    StringSource source;
    source.value = StringSource::Code{dtype};
    column.reading_ = Text{std::move(source)};
  }
  return column;
}

PartitionTextColumn PartitionTextColumn::of(const std::shared_ptr<arrow::Field>& field) {
  Result<Field> logical = Field::from_arrow_field(field, 0);
  if (!logical.ok()) return PartitionTextColumn();
  return of(logical->dtype());
}

Status PartitionTextColumn::append(const arrow::Array& array, std::int64_t row, std::string& out) const {
  if (std::holds_alternative<ByArrowType>(reading_) || !is_byte_layout(array.type_id())) {
    return append_by_arrow_type(array, row, out);
  }
  if (array.IsNull(row)) {
    out += kNullPartition;
    return ok_status();
  }
  const std::string_view cell = cell_of(array, row);
  if (std::holds_alternative<Uuid>(reading_)) {
    append_uuid(cell, out);
    return ok_status();
  }
  std::string scratch;
  TM_ASSIGN_OR_RETURN(std::string_view text, string::read_cell_text(std::get<Text>(reading_).source, 0, 0,
                                                                     cell_form(array.type_id()), cell, scratch));
  out += text;
  return ok_status();
}

Result<std::shared_ptr<arrow::StringArray>> PartitionTextColumn::texts(const arrow::Array& array) const {
  // Text and integer columns without nulls are their values or Arrow's digits.
  if (std::holds_alternative<ByArrowType>(reading_) && array.null_count() == 0) {
    const arrow::Type::type id = array.type_id();
    if (id == arrow::Type::STRING) {
      return std::static_pointer_cast<arrow::StringArray>(arrow::MakeArray(array.data()));
    }
    if (arrow::is_integer(id)) {
      auto digits = arrow::compute::Cast(array, arrow::utf8());
      if (!digits.ok()) return arrow_status_error(digits.status());
      return std::static_pointer_cast<arrow::StringArray>(std::move(*digits));
    }
  }
  arrow::StringBuilder builder;
  if (arrow::Status status = builder.Reserve(array.length()); !status.ok()) return arrow_status_error(status);
  std::string text;
  for (std::int64_t row = 0; row < array.length(); ++row) {
    text.clear();
    TM_TRY(append(array, row, text));
    if (arrow::Status status = builder.Append(text); !status.ok()) return arrow_status_error(status);
  }
  std::shared_ptr<arrow::StringArray> out;
  if (arrow::Status status = builder.Finish(&out); !status.ok()) return arrow_status_error(status);
  return out;
}

}  // namespace tessmar::media::partition
