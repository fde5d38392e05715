#include "serie/enums.h"

#include <arrow/array.h>
#include <arrow/array/data.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include <cstring>
#include <string>
#include <utility>

#include "cast/dictionary_key.h"
#include "datatype/datatype.h"
#include "error/internal_fault.h"
#include "field/field.h"
#include "serie/arrow_bridge.h"
#include "serie/check.h"
#include "serie/primitive.h"

namespace tessmar::serie::enums {

namespace {

constexpr StaticText kKeysPoint = "a dictionary column's keys point into its values: no public path misaligns them";
constexpr StaticText kIntegerKeys =
    "a dictionary field's keys are an integer column: the field's contract picked the width";

std::uint64_t widened(const std::uint8_t* at, SerieTag tag) {
  switch (tag) {
    case SerieTag::Int8: { std::int8_t v; std::memcpy(&v, at, 1); return static_cast<std::uint64_t>(v); }
    case SerieTag::Int16: { std::int16_t v; std::memcpy(&v, at, 2); return static_cast<std::uint64_t>(v); }
    case SerieTag::Int32: { std::int32_t v; std::memcpy(&v, at, 4); return static_cast<std::uint64_t>(v); }
    case SerieTag::Int64: { std::int64_t v; std::memcpy(&v, at, 8); return static_cast<std::uint64_t>(v); }
    case SerieTag::UInt8: return *at;
    case SerieTag::UInt16: { std::uint16_t v; std::memcpy(&v, at, 2); return v; }
    case SerieTag::UInt32: { std::uint32_t v; std::memcpy(&v, at, 4); return v; }
    case SerieTag::UInt64: { std::uint64_t v; std::memcpy(&v, at, 8); return v; }
    default: internal_fault(kIntegerKeys);
  }
}

ArrowRecordError not_held(const Field& field, const ::arrow::DataType& type) {
  return rec::IncompatibleSchema{"Arrow type " + type.ToString() + " holds no column of dictionary field " +
                                 std::string(field.name()) + " of data type " +
                                 std::string(field.dtype().id().name())};
}

}  // namespace

Serie wrap(DictionarySerie record) { return Serie::wrap(SerieTag::Dictionary, std::move(record)); }

std::optional<std::uint64_t> key_at(const Serie& keys, std::uint64_t row) {
  const std::uint32_t width = primitive_width(keys.tag());
  if (width == 0 || keys.tag() > SerieTag::UInt64) internal_fault(kIntegerKeys);
  const ::arrow::ArrayData& data = *keys.record<PrimitiveSerie>().array;
  if (row >= static_cast<std::uint64_t>(data.length)) return std::nullopt;
  const std::uint64_t at = static_cast<std::uint64_t>(data.offset) + row;
  if (data.buffers[0] != nullptr && !::arrow::bit_util::GetBit(data.buffers[0]->data(), static_cast<std::int64_t>(at))) {
    return std::nullopt;
  }
  return widened(data.buffers[1]->data() + at * width, keys.tag());
}

std::uint64_t null_count(const DictionarySerie& record) {
  if (record.values.null_count() == 0) return record.keys.null_count();
  std::uint64_t nulls = 0;
  const std::uint64_t n = record.keys.len();
  for (std::uint64_t row = 0; row < n; ++row) {
    const std::optional<std::uint64_t> key = key_at(record.keys, row);
    if (!key) {
      ++nulls;
      continue;
    }
    Result<bool> null = record.values.is_null(*key);
    if (!null.ok()) internal_fault(kKeysPoint);
    nulls += *null ? 1 : 0;
  }
  return nulls;
}

Result<Scalar> get(const DictionarySerie& record, std::uint64_t row) {
  TM_TRY(check_row(record.field->name(), row, record.keys.len()));
  const std::optional<std::uint64_t> key = key_at(record.keys, row);
  if (!key) return Scalar();
  return record.values.get(*key);
}

Result<bool> is_null(const DictionarySerie& record, std::uint64_t row) {
  TM_TRY(check_row(record.field->name(), row, record.keys.len()));
  const std::optional<std::uint64_t> key = key_at(record.keys, row);
  if (!key) return true;
  Result<bool> null = record.values.is_null(*key);
  if (!null.ok()) internal_fault(kKeysPoint);
  return *null;
}

Result<DictionarySerie> slice(const DictionarySerie& record, std::uint64_t offset, std::uint64_t count) {
  TM_ASSIGN_OR_RETURN(Serie keys, record.keys.slice(offset, count));
  return DictionarySerie{std::move(keys), record.values, record.field};
}

std::shared_ptr<::arrow::Array> to_array(const DictionarySerie& record) {
  Result<ProjectionRef> projection = record.field->arrow_projection();
  if (!projection.ok()) internal_fault(kKeysPoint);
  const std::shared_ptr<::arrow::DataType>& type = (*projection)->type();
  if (type->id() != ::arrow::Type::DICTIONARY) internal_fault(kKeysPoint);
  const std::shared_ptr<::arrow::Array> keys = record.keys.to_array();
  const std::shared_ptr<::arrow::Array> values = record.values.to_array();
  if (keys == nullptr || values == nullptr) internal_fault(kKeysPoint);
  std::shared_ptr<::arrow::ArrayData> data = keys->data()->Copy();
  data->type = type;
  data->dictionary = values->data();
  std::shared_ptr<::arrow::Array> array = ::arrow::MakeArray(std::move(data));
  if (!array->Validate().ok()) internal_fault(kKeysPoint);
  return array;
}

RecordResult<DictionarySerie> from_valid_array(FieldRef field, const std::shared_ptr<::arrow::ArrayData>& data) {
  const DictionaryType& dict = field->dtype().dictionary();
  TM_TRY(cast::check_dictionary_key_type(dict.key));
  const std::optional<::arrow::Type::type> key_id = cast::arrow_integer_id(dict.key.tag());
  const ::arrow::DataType& type = *data->type;
  if (type.id() != ::arrow::Type::DICTIONARY || data->dictionary == nullptr ||
      static_cast<const ::arrow::DictionaryType&>(type).index_type()->id() != *key_id) {
    return not_held(*field, type);
  }
  std::shared_ptr<::arrow::ArrayData> keys_data = data->Copy();
  keys_data->type = static_cast<const ::arrow::DictionaryType&>(type).index_type();
  keys_data->dictionary = nullptr;
  auto keys_field = std::make_shared<const Field>(field->small_name(), dict.key, field->nullable());
  auto values_field = std::make_shared<const Field>(field->small_name(), dict.value, true);
  TM_ASSIGN_OR_RETURN(Serie keys, arrow::serie_from_valid_array(std::move(keys_field), std::move(keys_data)));
  TM_ASSIGN_OR_RETURN(Serie values, arrow::serie_from_valid_array(std::move(values_field), data->dictionary));
  DictionarySerie record{std::move(keys), std::move(values), std::move(field)};
  // Every key is checked once here, so reads never follow one past the values.
  const std::uint64_t n = record.keys.len();
  const std::uint64_t vocabulary = record.values.len();
  for (std::uint64_t row = 0; row < n; ++row) {
    const std::optional<std::uint64_t> key = key_at(record.keys, row);
    if (key && *key >= vocabulary) {
      return ArrowRecordError(rec::IncompatibleSchema{"dictionary column " + std::string(record.field->name()) +
                                                      " row " + std::to_string(row) + " has key " +
                                                      std::to_string(static_cast<std::int64_t>(*key)) +
                                                      " past its " + std::to_string(vocabulary) + " values"});
    }
  }
  return record;
}

}  // namespace tessmar::serie::enums
