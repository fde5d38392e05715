#include "serie/arrow_bridge.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <arrow/compute/cast.h>
#include <arrow/compute/exec.h>
#include <arrow/extension_type.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/key_value_metadata.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <vector>
#include <utility>

#include "arrow/full_validation.h"
#include "arrow/pool.h"
#include "arrow/rebuilt_array.h"
#include "datatype/timezone.h"
#include "budget/budget.h"
#include "cast/row_comparator.h"
#include "error/arrow_status.h"
#include "field/extension_keys.h"
#include "field/field.h"
#include "serie/arrow/checked_buffers.h"
#include "serie/boolean.h"
#include "serie/mapping.h"
#include "serie/enums.h"
#include "serie/primitive.h"
#include "serie/structure.h"
#include "serie/variant.h"
#include "serie/bytes.h"
#include "serie/runend.h"
#include "serie/sequence.h"
#include "serie/union.h"
#include "serie/value/array_from_scalars.h"
#include "serie/value/scalars_from_array.h"
#include "datatype/tree_predicates.h"
#include "decimal/decimal.h"
#include "default/default_value.h"
#include "default/schema_limits.h"
#include "value/canonical.h"

namespace tessmar::serie::arrow {

namespace {

using ::arrow::Type;

SerieTag unit_tag(const ::arrow::DataType& type, SerieTag second) {
  ::arrow::TimeUnit::type unit = ::arrow::TimeUnit::SECOND;
  if (type.id() == Type::TIMESTAMP) unit = static_cast<const ::arrow::TimestampType&>(type).unit();
  if (type.id() == Type::TIME32) unit = static_cast<const ::arrow::Time32Type&>(type).unit();
  if (type.id() == Type::TIME64) unit = static_cast<const ::arrow::Time64Type&>(type).unit();
  if (type.id() == Type::DURATION) unit = static_cast<const ::arrow::DurationType&>(type).unit();
  // Time32 starts at seconds and Time64 at microseconds; both count from their first unit.
  int step = static_cast<int>(unit);
  if (type.id() == Type::TIME32) step = static_cast<int>(unit) - static_cast<int>(::arrow::TimeUnit::SECOND);
  if (type.id() == Type::TIME64) step = static_cast<int>(unit) - static_cast<int>(::arrow::TimeUnit::MICRO);
  return static_cast<SerieTag>(static_cast<int>(second) + step);
}

// The Utf8 tag of a code-like data type (`Country` to `Unit`), or Utf8String for every other.
SerieTag utf8_tag(DataTypeTag dtype) {
  switch (dtype) {
    case DataTypeTag::Country: return SerieTag::Country;
    case DataTypeTag::Ccy: return SerieTag::Ccy;
    case DataTypeTag::MicCode: return SerieTag::Mic;
    case DataTypeTag::CfiCode: return SerieTag::Cfi;
    case DataTypeTag::IsinCode: return SerieTag::Isin;
    case DataTypeTag::Side: return SerieTag::Side;
    case DataTypeTag::State: return SerieTag::State;
    case DataTypeTag::TimeInForce: return SerieTag::TimeInForce;
    case DataTypeTag::Version: return SerieTag::Version;
    case DataTypeTag::Url: return SerieTag::Url;
    case DataTypeTag::Urn: return SerieTag::Urn;
    case DataTypeTag::Timezone: return SerieTag::Timezone;
    case DataTypeTag::MimeType: return SerieTag::MimeType;
    case DataTypeTag::MediaType: return SerieTag::MediaType;
    case DataTypeTag::CusipCode: return SerieTag::Cusip;
    case DataTypeTag::SedolCode: return SerieTag::Sedol;
    case DataTypeTag::BloombergCode: return SerieTag::Bloomberg;
    case DataTypeTag::FIGICode: return SerieTag::Figi;
    case DataTypeTag::Unit: return SerieTag::Unit;
    default: return SerieTag::Utf8String;
  }
}

std::optional<SerieTag> nested_tag(DataTypeTag dtype) {
  switch (dtype) {
    case DataTypeTag::Null: return SerieTag::Null;
    case DataTypeTag::Boolean: return SerieTag::Boolean;
    case DataTypeTag::Serie: return SerieTag::Serie;
    case DataTypeTag::SerieView: return SerieTag::SerieView;
    case DataTypeTag::FixedSizeSerie: return SerieTag::FixedSizeSerie;
    case DataTypeTag::LargeSerie: return SerieTag::LargeSerie;
    case DataTypeTag::LargeSerieView: return SerieTag::LargeSerieView;
    case DataTypeTag::Struct: return SerieTag::Struct;
    case DataTypeTag::Union: return SerieTag::Union;
    case DataTypeTag::Dictionary: return SerieTag::Dictionary;
    case DataTypeTag::Map: return SerieTag::Map;
    case DataTypeTag::SortedMap: return SerieTag::SortedMap;
    case DataTypeTag::RunEndEncoded: return SerieTag::RunEndEncoded;
    case DataTypeTag::Variant: return SerieTag::Variant;
    default: return std::nullopt;
  }
}

std::optional<SerieTag> primitive_tag(const ::arrow::DataType& type) {
  switch (type.id()) {
    case Type::INT8: return SerieTag::Int8;
    case Type::INT16: return SerieTag::Int16;
    case Type::INT32: return SerieTag::Int32;
    case Type::INT64: return SerieTag::Int64;
    case Type::UINT8: return SerieTag::UInt8;
    case Type::UINT16: return SerieTag::UInt16;
    case Type::UINT32: return SerieTag::UInt32;
    case Type::UINT64: return SerieTag::UInt64;
    case Type::HALF_FLOAT: return SerieTag::Float16;
    case Type::FLOAT: return SerieTag::Float32;
    case Type::DOUBLE: return SerieTag::Float64;
    case Type::TIMESTAMP: return unit_tag(type, SerieTag::DateTimeSecond);
    case Type::DATE32: return SerieTag::Date32;
    case Type::DATE64: return SerieTag::Date64;
    case Type::TIME32: return unit_tag(type, SerieTag::Time32Second);
    case Type::TIME64: return unit_tag(type, SerieTag::Time64Microsecond);
    case Type::DURATION: return unit_tag(type, SerieTag::DurationSecond);
    case Type::INTERVAL_MONTHS: return SerieTag::IntervalYearMonth;
    case Type::INTERVAL_DAY_TIME: return SerieTag::IntervalDayTime;
    case Type::INTERVAL_MONTH_DAY_NANO: return SerieTag::IntervalMonthDayNano;
    case Type::DECIMAL32: return SerieTag::Decimal32;
    case Type::DECIMAL64: return SerieTag::Decimal64;
    case Type::DECIMAL128: return SerieTag::Decimal128;
    case Type::DECIMAL256: return SerieTag::Decimal256;
    default: return std::nullopt;
  }
}

std::optional<SerieTag> byte_tag(const DataType& dtype, const ::arrow::DataType& type) {
  const DataTypeTag d = dtype.tag();
  const bool textual = is_string_tag(d) || dtype.kind() == DataTypeKind::Code;
  switch (type.id()) {
    case Type::BINARY:
      if (textual) return SerieTag::BinaryString;
      if (d == DataTypeTag::Geometry) return SerieTag::Geometry;
      if (d == DataTypeTag::Geography) return SerieTag::Geography;
      return SerieTag::Binary;
    case Type::LARGE_BINARY: return textual ? SerieTag::LargeBinaryString : SerieTag::LargeBinary;
    case Type::BINARY_VIEW: return textual ? SerieTag::BinaryViewString : SerieTag::BinaryView;
    case Type::FIXED_SIZE_BINARY:
      if (textual) return SerieTag::FixedString;
      return d == DataTypeTag::Uuid ? SerieTag::Uuid : SerieTag::FixedBytes;
    case Type::STRING: return utf8_tag(d);
    case Type::LARGE_STRING: return SerieTag::LargeUtf8String;
    case Type::STRING_VIEW: return SerieTag::Utf8ViewString;
    default: return std::nullopt;
  }
}

// A nested array's child cut to its parent's window: Arrow applies the
// parent's offset to the children of a struct.
std::shared_ptr<::arrow::ArrayData> child_window(const ::arrow::ArrayData& parent, int i) {
  const std::shared_ptr<::arrow::ArrayData>& child = parent.child_data[static_cast<std::size_t>(i)];
  if (parent.offset == 0 && child->length == parent.length) return child;
  return child->Slice(parent.offset, parent.length);
}

// Whether a primitive array holds the rows its field's data type lays out as:
// the splice writes canonical rows in the field's own element, unit and scale,
// so any other array would read and export them wrongly. A timestamp's zone
// names no storage (the field's zone is what reads apply), so only its unit counts.
bool fits_field(const DataType& dtype, const ::arrow::DataType& type) {
  Result<std::shared_ptr<::arrow::DataType>> own = dtype.to_arrow();
  if (!own.ok()) return false;
  const ::arrow::DataType& want = **own;
  if (want.id() == Type::TIMESTAMP && type.id() == Type::TIMESTAMP) {
    return static_cast<const ::arrow::TimestampType&>(want).unit() ==
           static_cast<const ::arrow::TimestampType&>(type).unit();
  }
  return want.Equals(type);
}

// A data type of fixed byte width (fixed binary, fixed strings, uuid) lays
// its rows out at that width, so a fixed-size binary array of another width
// could take none of them.
bool fits_fixed_width(const DataType& dtype, const ::arrow::DataType& type) {
  if (type.id() != Type::FIXED_SIZE_BINARY) return true;
  Result<std::shared_ptr<::arrow::DataType>> own = dtype.to_arrow();
  return !own.ok() || (*own)->id() != Type::FIXED_SIZE_BINARY || (*own)->Equals(type);
}

RecordResult<std::optional<Serie>> variant_pair(FieldRef field, const std::shared_ptr<::arrow::ArrayData>& data) {
  if (field->dtype().tag() != DataTypeTag::Variant || data->type->id() != Type::STRUCT) return std::optional<Serie>();
  // The metadata and the value are the first two columns, whatever their names.
  const auto& type = static_cast<const ::arrow::StructType&>(*data->type);
  const int metadata_at = 0;
  const int value_at = 1;
  if (type.num_fields() < 2 || data->child_data.size() < 2 || type.field(metadata_at)->type()->id() != Type::BINARY ||
      type.field(value_at)->type()->id() != Type::BINARY) {
    return ArrowRecordError(rec::Internal{"serie::variant::pair"});
  }
  TM_ASSIGN_OR_RETURN(const std::uint8_t* bits, checked_validity(*data));
  (void)bits;
  std::shared_ptr<::arrow::ArrayData> metadata = child_window(*data, metadata_at);
  std::shared_ptr<::arrow::ArrayData> value = child_window(*data, value_at);
  for (const auto& run : {metadata, value}) {
    if (run->length != data->length) {
      return ArrowRecordError(rec::IncompatibleSchema{"struct child array is shorter than its parent"});
    }
    TM_ASSIGN_OR_RETURN(std::span<const std::int32_t> offsets, checked_offsets32(*run));
    const std::int64_t bytes = run->buffers.size() > 2 && run->buffers[2] ? run->buffers[2]->size() : 0;
    TM_TRY(checked_offset_order(offsets, static_cast<std::uint64_t>(bytes)));
    if (offsets.empty() && run->length > 0) return not_held(*field, *data->type);
  }
  return Serie::wrap(SerieTag::Variant,
                     VariantSerie{std::move(metadata), std::move(value), std::move(field), bitmap_of(*data)});
}

}  // namespace

std::optional<SerieTag> select_tag(const Field& field, const ::arrow::DataType& type) {
  if (std::optional<SerieTag> tag = nested_tag(field.dtype().tag())) {
    // The null and boolean layouts also need the Arrow type that holds them.
    if (*tag == SerieTag::Null && type.id() != Type::NA) return std::nullopt;
    if (*tag == SerieTag::Boolean && type.id() != Type::BOOL) return std::nullopt;
    if (is_sequence_tag(*tag)) {
      // The Arrow layout picks the sequence layout; the field only says it is a sequence.
      switch (type.id()) {
        case Type::LIST: return SerieTag::Serie;
        case Type::LIST_VIEW: return SerieTag::SerieView;
        case Type::FIXED_SIZE_LIST: return SerieTag::FixedSizeSerie;
        case Type::LARGE_LIST: return SerieTag::LargeSerie;
        case Type::LARGE_LIST_VIEW: return SerieTag::LargeSerieView;
        default: return std::nullopt;
      }
    }
    return tag;
  }
  if (std::optional<SerieTag> tag = primitive_tag(type)) return tag;
  return byte_tag(field.dtype(), type);
}

namespace {

// The kinds of primitive Arrow types that differ only in width or unit, so a
// safe cast between two of one kind keeps every value or refuses.
int primitive_kind(const ::arrow::DataType& type) {
  switch (type.id()) {
    case Type::INT8:
    case Type::INT16:
    case Type::INT32:
    case Type::INT64:
    case Type::UINT8:
    case Type::UINT16:
    case Type::UINT32:
    case Type::UINT64: return 1;
    case Type::HALF_FLOAT:
    case Type::FLOAT:
    case Type::DOUBLE: return 2;
    case Type::DECIMAL32:
    case Type::DECIMAL64:
    case Type::DECIMAL128:
    case Type::DECIMAL256: return 3;
    case Type::TIMESTAMP: return 4;
    case Type::DATE32:
    case Type::DATE64: return 5;
    case Type::TIME32:
    case Type::TIME64: return 6;
    case Type::DURATION: return 7;
    default: return 0;
  }
}

// A primitive layout is chosen by the array's Arrow type, but the rows a push
// brings are canonical for the field: the array must already be of the
// field's Arrow type, or is cast to it when only width or unit differ, so the
// layout can hold every row the field accepts.
// `expected` is the field's own Arrow type, as `DataType::to_arrow` answers it.
RecordResult<std::shared_ptr<::arrow::ArrayData>> fit_primitive(
    const Field& field, std::shared_ptr<::arrow::ArrayData> data,
    const Result<std::shared_ptr<::arrow::DataType>>& expected) {
  // Only a duration field takes a duration array (the reader's choice refuses
  // the others), and one whose unit Arrow lacks (days) reads the elements as
  // they are stored.
  const bool duration = data->type->id() == Type::DURATION;
  const DataTypeTag tag = field.dtype().tag();
  if (duration && tag != DataTypeTag::Duration32 && tag != DataTypeTag::Duration64) return data;
  if (!expected.ok()) {
    if (duration) return data;
    return ArrowRecordError::from_core(expected.error());
  }
  const ::arrow::DataType& target = **expected;
  if (data->type->Equals(target)) return data;
  const int kind = primitive_kind(*data->type);
  if (kind == 0 || kind != primitive_kind(target)) return not_held(field, *data->type);
  ::arrow::compute::ExecContext context(memory_pool());
  ::arrow::Result<::arrow::Datum> cast = ::arrow::compute::Cast(::arrow::Datum(data), *expected,
                                                               ::arrow::compute::CastOptions::Safe(), &context);
  if (!cast.ok()) {
    if (cast.status().IsOutOfMemory()) throw std::bad_alloc();
    return ArrowRecordError(rec::IncompatibleSchema{"Arrow type " + data->type->ToString() + " does not fit field " +
                                                    std::string(field.name()) + " of data type " +
                                                    std::string(field.dtype().id().name()) + ": " +
                                                    cast.status().message()});
  }
  return cast->array();
}

// A duration32 field holds 32-bit counts in a 64-bit Arrow duration: a
// count past that range would fail every read of its row, so the column is
// refused instead of holding it.
RecordStatus check_duration32(const Field& field, const ::arrow::ArrayData& data) {
  TM_ASSIGN_OR_RETURN(const std::uint8_t* bits, checked_validity(data));
  const std::int64_t* counts = data.GetValues<std::int64_t>(1);
  for (std::int64_t i = 0; i < data.length; ++i) {
    if (bits != nullptr && !::arrow::bit_util::GetBit(bits, data.offset + i)) continue;
    const std::int64_t count = counts[i];
    if (count < INT32_MIN || count > INT32_MAX) {
      return ArrowRecordError(rec::InvalidValue{"$." + std::string(field.name()), "duration32", std::to_string(count)});
    }
  }
  return {};
}

}  // namespace

RecordResult<RowReader> text_reader_of(const DataType& dtype) {
  RowReader reader = bytes::reader_for(dtype, true);
  if (reader == nullptr) {
    return ArrowRecordError(rec::Unsupported{StaticText::from_static(dtype.id().name()), "no text storage holds it"});
  }
  return reader;
}

RecordResult<RowReader> binary_reader_of(const DataType& dtype) {
  RowReader reader = bytes::reader_for(dtype, false);
  if (reader == nullptr) {
    return ArrowRecordError(
        rec::Unsupported{StaticText::from_static(dtype.id().name()), "no binary storage holds it"});
  }
  return reader;
}

RecordResult<std::optional<Serie>> hold_fixed_width(FieldRef field, std::shared_ptr<::arrow::ArrayData> data) {
  if (!primitive_tag(*data->type)) return std::optional<Serie>();
  // A field whose storage is not fixed-width holds none of these; a duration
  // array goes on to its reader, which names the fields that hold one.
  // The chunks of a column and the batches of a stream come under one field:
  // its Arrow type is made once for it. The last field is held (fields are
  // immutable), so no other field takes over its address.
  struct Own {
    FieldRef field;
    std::optional<Result<std::shared_ptr<::arrow::DataType>>> type;
  };
  thread_local Own last;
  if (last.field != field) {
    last.type.emplace(field->dtype().to_arrow());
    last.field = field;
  }
  const Result<std::shared_ptr<::arrow::DataType>> own = *last.type;
  if (data->type->id() != Type::DURATION) {
    if (!own.ok() || !primitive_tag(**own)) return std::optional<Serie>();
  }
  // Flat records read their buffers row by row (and a fitting cast reads
  // them all): each must cover the window, even in data a caller vouched for.
  TM_TRY(checked_flat_buffers(*data));
  TM_ASSIGN_OR_RETURN(data, fit_primitive(*field, std::move(data), own));
  const std::optional<SerieTag> tag = primitive_tag(*data->type);
  if (!tag) return not_held(*field, *data->type);
  // A duration column reads by its field's duration data type; no other type holds one.
  const RowReader reader = primitive::reader_of(*tag, field->dtype());
  if (reader == nullptr) {
    return ArrowRecordError(
        rec::Unsupported{StaticText::from_static(field->dtype().id().name()), "no duration slot holds it"});
  }
  if (!fits_field(field->dtype(), *data->type)) return not_held(*field, *data->type);
  if (field->dtype().tag() == DataTypeTag::Duration32) TM_TRY(check_duration32(*field, *data));
  return std::optional<Serie>(primitive::wrap(*tag, PrimitiveSerie{std::move(data), std::move(field), reader}));
}

RecordResult<std::optional<Serie>> bytes_column_of(FieldRef field, std::shared_ptr<::arrow::ArrayData> data) {
  const std::optional<SerieTag> tag = byte_tag(field->dtype(), *data->type);
  if (!tag) return std::optional<Serie>();
  TM_TRY(checked_flat_buffers(*data));
  const bool text = data->type->id() == Type::STRING || data->type->id() == Type::LARGE_STRING ||
                    data->type->id() == Type::STRING_VIEW;
  TM_ASSIGN_OR_RETURN(const RowReader reader,
                      text ? text_reader_of(field->dtype()) : binary_reader_of(field->dtype()));
  if (!fits_fixed_width(field->dtype(), *data->type)) return not_held(*field, *data->type);
  return std::optional<Serie>(bytes::wrap(BytesSerie{std::move(data), std::move(field), reader}));
}

RecordResult<std::optional<Serie>> struct_column_of(FieldRef field, const std::shared_ptr<::arrow::ArrayData>& data,
                                                    const Exposure& exposure, const ConversionContext& context,
                                                    ConversionBudget& budget) {
  if (data->type->id() != Type::STRUCT) return std::optional<Serie>();
  const std::span<const Field> fields = field->dtype().children();
  if (field->dtype().tag() != DataTypeTag::Struct || data->child_data.size() != fields.size()) {
    return not_held(*field, *data->type);
  }
  TM_ASSIGN_OR_RETURN(const std::uint8_t* bits, checked_validity(*data));
  (void)bits;
  // A child answers to its field only where its record exists and is
  // exposed: the struct's nulls and the rows its parent hides.
  TM_ASSIGN_OR_RETURN(const Exposure shown,
                      combine_validity(bitmap_of(*data), exposure, static_cast<std::uint64_t>(data->length), budget));
  std::vector<Serie> children;
  children.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (data->child_data[i]->length < data->offset + data->length) {
      return ArrowRecordError(rec::IncompatibleSchema{"struct child array is shorter than its parent"});
    }
    TM_ASSIGN_OR_RETURN(Serie child, column_of(structure::child_field(field, i),
                                               child_window(*data, static_cast<int>(i)), shown, context.child(i),
                                               budget));
    children.push_back(std::move(child));
  }
  const auto len = static_cast<std::uint64_t>(data->length);
  return std::optional<Serie>(
      Serie::wrap(SerieTag::Struct, StructSerie{std::move(children), std::move(field), bitmap_of(*data), len}));
}

namespace {

// The map-key validation of the checking context: where the cast kernels'
// key check runs over the exposed rows of a map. Its refusal reads
// "column {name}: {reason}". Keys are not compared yet.
// Keys arriving from outside are checked once, where the array enters: no
// null or repeated key in an exposed row, ascending keys under a sorted map.
RecordStatus check_keys_at_door(const Field& field, const ::arrow::ArrayData& data, const Exposure& exposure,
                                ConversionBudget& budget) {
  const DataType& dtype = field.dtype();
  const std::shared_ptr<::arrow::Array> array = ::arrow::MakeArray(std::make_shared<::arrow::ArrayData>(data));
  RecordStatus checked = cast::validate_map_keys(dtype.keys_sorted(), dtype.entries(), array, exposure, budget);
  if (checked.ok()) return {};
  const ArrowRecordError& refused = checked.error();
  const auto* schema = refused.as<rec::IncompatibleSchema>();
  return ArrowRecordError(rec::IncompatibleSchema{"column " + std::string(field.name()) + ": " +
                                                  (schema != nullptr ? schema->message : refused.display())});
}

// A map's entries never hold a null, yet entries that no shown row reaches
// (under a hidden row, or under no row at all) would be read hidden and come
// back null: the map keeps only the entries its shown rows reach.
RecordResult<std::optional<sequence::ListParts>> reached_entries_only(std::span<const std::int32_t> offsets,
                                                                     const std::shared_ptr<::arrow::ArrayData>& entries,
                                                                     const DataType& entries_type, const Exposure& rows,
                                                                     ConversionBudget& budget) {
  const std::size_t n = offsets.size() - 1;
  std::vector<SourceRange> ranges;
  std::vector<std::int32_t> kept(n + 1, 0);
  std::int32_t sum = 0;
  bool whole = true;
  std::int64_t next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if ((!rows || rows->valid(i)) && offsets[i + 1] > offsets[i]) {
      const auto start = static_cast<std::uint64_t>(offsets[i]);
      const auto end = static_cast<std::uint64_t>(offsets[i + 1]);
      whole = whole && offsets[i] == next;
      if (!ranges.empty() && ranges.back().end == start) {
        ranges.back().end = end;
      } else {
        ranges.push_back({start, end});
      }
      sum += offsets[i + 1] - offsets[i];
      next = offsets[i + 1];
    }
    kept[i + 1] = sum;
  }
  if (whole && next == entries->length) return std::optional<sequence::ListParts>();
  TM_TRY(charge_fixed_bytes(budget, n + 1, sizeof(std::int32_t)));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> gathered, gather_runs(entries, entries_type, ranges, budget));
  return std::optional<sequence::ListParts>(
      sequence::ListParts{::arrow::Buffer::FromVector(std::move(kept)), std::move(gathered)});
}

}  // namespace

RecordResult<std::optional<Serie>> map_column_of(FieldRef field, const std::shared_ptr<::arrow::ArrayData>& data,
                                                 const Exposure& exposure, const ConversionContext& context,
                                                 ConversionBudget& budget) {
  const std::optional<MapEntries> entries_type = field->dtype().map_entries();
  if (!entries_type || data->type->id() != Type::MAP) return std::optional<Serie>();
  if (data->child_data.size() != 1) return ArrowRecordError(rec::Internal{"serie::arrow::held"});
  TM_ASSIGN_OR_RETURN(const std::uint8_t* bits, checked_validity(*data));
  (void)bits;
  TM_ASSIGN_OR_RETURN(std::span<const std::int32_t> offsets, checked_offsets32(*data));
  // Every offset is followed by a row read: none may run backwards or past the entries.
  std::shared_ptr<::arrow::ArrayData> entries_data = data->child_data[0];
  TM_TRY(checked_offset_order(offsets, static_cast<std::uint64_t>(entries_data->length)));
  if (context.kind() == ContextKind::Checking) TM_TRY(check_keys_at_door(*field, *data, exposure, budget));
  std::shared_ptr<::arrow::Buffer> kept;
  Exposure shown;
  if (offsets.empty()) {
    // An array without rows may leave its offsets out; the record always holds one.
    ::arrow::Result<std::shared_ptr<::arrow::Buffer>> zero =
        ::arrow::AllocateBuffer(sizeof(std::int32_t), tessmar::memory_pool());
    if (!zero.ok()) throw std::bad_alloc();
    std::memset((*zero)->mutable_data(), 0, sizeof(std::int32_t));
    kept = *zero;
  } else {
    kept = ::arrow::SliceBuffer(data->buffers[1], data->offset * static_cast<std::int64_t>(sizeof(std::int32_t)),
                                static_cast<std::int64_t>(offsets.size() * sizeof(std::int32_t)));
    // The entries answer to their field only under the map rows that exist
    // and are exposed; the entries hidden rows alone own are dropped first.
    TM_ASSIGN_OR_RETURN(const Exposure rows,
                        combine_validity(bitmap_of(*data), exposure, static_cast<std::uint64_t>(data->length), budget));
    TM_ASSIGN_OR_RETURN(std::optional<sequence::ListParts> compact,
                        drop_hidden_children(offsets, entries_data, entries_type->entries->dtype(), rows, budget));
    if (compact) {
      kept = std::move(compact->offsets);
      entries_data = std::move(compact->items);
      offsets = std::span<const std::int32_t>(reinterpret_cast<const std::int32_t*>(kept->data()), offsets.size());
    }
    TM_ASSIGN_OR_RETURN(compact, reached_entries_only(offsets, entries_data, entries_type->entries->dtype(), rows, budget));
    if (compact) {
      kept = std::move(compact->offsets);
      entries_data = std::move(compact->items);
      offsets = std::span<const std::int32_t>(reinterpret_cast<const std::int32_t*>(kept->data()), offsets.size());
    }
    TM_ASSIGN_OR_RETURN(shown, child_exposure(offsets, static_cast<std::uint64_t>(entries_data->length), rows, budget));
  }
  TM_ASSIGN_OR_RETURN(Serie entries,
                      column_of(entries_type->entries, std::move(entries_data), shown, context.child(0), budget));
  if (entries.tag() != SerieTag::Struct || entries.record<StructSerie>().children.size() != 2) {
    return not_held(*field, *data->type);
  }
  return std::optional<Serie>(
      mapping::wrap(MapSerie{std::move(entries), std::move(field), std::move(kept), bitmap_of(*data)}));
}

namespace {

// The layout conversions in order; the first that does not refuse the array decides.
RecordResult<Serie> convert_layout(const FieldRef& field, std::shared_ptr<::arrow::ArrayData> data,
                                   const Exposure& exposure, const ConversionContext& context,
                                   ConversionBudget& budget) {
  const DataTypeTag tag = field->dtype().tag();
  if (data->type->id() == Type::NA && tag == DataTypeTag::Null) {
    const auto len = static_cast<std::uint64_t>(data->length);
    return Serie::wrap(SerieTag::Null, NullSerie{field, len});
  }
  if (data->type->id() == Type::BOOL && tag == DataTypeTag::Boolean) {
    TM_TRY(checked_flat_buffers(*data));
    return Serie::wrap(SerieTag::Boolean, BooleanSerie{field, std::move(data)});
  }
  TM_ASSIGN_OR_RETURN(std::optional<Serie> column, hold_fixed_width(field, data));
  if (column) return std::move(*column);
  TM_ASSIGN_OR_RETURN(column, bytes_column_of(field, data));
  if (column) return std::move(*column);
  TM_ASSIGN_OR_RETURN(column, variant_pair(field, data));
  if (column) return std::move(*column);
  TM_ASSIGN_OR_RETURN(column, struct_column_of(field, data, exposure, context, budget));
  if (column) return std::move(*column);
  TM_ASSIGN_OR_RETURN(column, sequence::column_of(field, data, exposure, context, budget));
  if (column) return std::move(*column);
  TM_ASSIGN_OR_RETURN(column, map_column_of(field, data, exposure, context, budget));
  if (column) return std::move(*column);
  TM_ASSIGN_OR_RETURN(column, union_::column_of(field, data, exposure, context, budget));
  if (column) return std::move(*column);
  TM_ASSIGN_OR_RETURN(column, enums::column_of(field, data, exposure, context, budget));
  if (column) return std::move(*column);
  TM_ASSIGN_OR_RETURN(column, runend::column_of(field, data, exposure, context, budget));
  if (column) return std::move(*column);
  return ArrowRecordError(rec::Unsupported{StaticText::from_static("serie"),
                                           "column " + std::string(field->name()) + " lays out as " +
                                               data->type->ToString() + ", which no column holds"});
}

}  // namespace

RecordResult<Serie> serie_from_valid_array(FieldRef field, std::shared_ptr<::arrow::ArrayData> data) {
  ConversionBudget budget;
  return column_of(std::move(field), std::move(data), std::nullopt, ConversionContext(), budget);
}

namespace {

// The data types whose Arrow layout is their projection's: children and
// extension entries included.
bool lays_out_nested(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::SerieView:
    case DataTypeTag::LargeSerieView:
    case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::Struct:
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
    case DataTypeTag::Union:
    case DataTypeTag::Variant: return true;
    default: return false;
  }
}

bool takes_logical_nulls(DataTypeTag tag) {
  return tag == DataTypeTag::Union || tag == DataTypeTag::Dictionary || tag == DataTypeTag::RunEndEncoded;
}

// Whether row `i` of a dictionary array is null once its key is followed;
// a key outside the values counts as a value, which other checks refuse.
bool dictionary_row_null(const ::arrow::DictionaryArray& array, std::int64_t i) {
  if (array.IsNull(i)) return true;
  const std::int64_t key = array.GetValueIndex(i);
  const std::shared_ptr<::arrow::Array>& values = array.dictionary();
  return key >= 0 && key < values->length() && values->IsNull(key);
}

// The null rows of a non-nullable column that count: every null row, or
// only the exposed ones when the exposure covers the array's rows. Unions,
// dictionaries and run-end columns count their nulls through the encoding.
std::uint64_t offending_nulls(const Field& field, const std::shared_ptr<::arrow::ArrayData>& data,
                              const Exposure& exposure) {
  const std::int64_t n = data->length;
  const bool masked = exposure && exposure->buffer != nullptr && exposure->length == static_cast<std::uint64_t>(n);
  const auto exposed = [&](std::int64_t i) { return !masked || exposure->valid(static_cast<std::uint64_t>(i)); };
  if (takes_logical_nulls(field.dtype().tag())) {
    if (!data->MayHaveLogicalNulls()) return 0;
    std::uint64_t count = 0;
    if (data->type->id() == Type::DICTIONARY) {
      const auto array = std::static_pointer_cast<::arrow::DictionaryArray>(::arrow::MakeArray(data));
      for (std::int64_t i = 0; i < n; ++i) count += (exposed(i) && dictionary_row_null(*array, i)) ? 1 : 0;
      return count;
    }
    for (std::int64_t i = 0; i < n; ++i) count += (exposed(i) && data->IsNull(i)) ? 1 : 0;
    return count;
  }
  if (data->type->id() == Type::NA) {
    if (!masked) return static_cast<std::uint64_t>(n);
    return exposure->length - exposure->null_count;
  }
  if (data->buffers.empty() || data->buffers[0] == nullptr || data->GetNullCount() == 0) return 0;
  if (!masked) return static_cast<std::uint64_t>(data->GetNullCount());
  // Null and exposed: the exposure's set bits that the validity leaves clear.
  const std::uint8_t* bits = data->buffers[0]->data();
  std::uint64_t count = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (exposed(i) && !::arrow::bit_util::GetBit(bits, data->offset + i)) ++count;
  }
  return count;
}

// Leaves whose Arrow storage admits values the field refuses: their rows
// are read back and checked. Nested types are checked through their leaves.
bool checks_rows(const DataType& dtype, const ConversionContext& context) {
  if (context.vouched() || is_flat_tree(dtype)) return false;
  switch (dtype.tag()) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::SerieView:
    case DataTypeTag::LargeSerieView:
    case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap:
    case DataTypeTag::RunEndEncoded:
    case DataTypeTag::Dictionary: return false;
    case DataTypeTag::Struct: return dtype.children().empty();
    case DataTypeTag::Union: return dtype.members().empty();
    default: return true;
  }
}

RecordStatus check_rows(const Serie& column, const Field& field, const Exposure& exposure) {
  const std::uint64_t n = column.len();
  const bool masked = exposure && exposure->buffer != nullptr && exposure->length == n;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (masked && !exposure->valid(i)) continue;
    Result<Scalar> row = column.get(i);
    if (!row.ok()) return invalid_value_error(field.name(), i, row.error());
    Result<Scalar> checked = ::tessmar::value::canonical::canonical_for_field(field, std::move(row).value());
    if (!checked.ok()) return invalid_value_error(field.name(), i, checked.error());
  }
  return {};
}

// Whether every span of the offsets, null rows' included, is a length of at
// most `bound` bytes. A negative span counts as too long; the loop has no
// early exit so that it vectorises.
template <typename Offset>
bool spans_within(const ::arrow::ArrayData& data, std::uint64_t bound) {
  const std::int64_t end = data.offset + data.length;
  if (data.buffers.size() < 3 || data.buffers[1] == nullptr || data.offset < 0 || data.length < 0) return false;
  if (data.buffers[1]->size() / static_cast<std::int64_t>(sizeof(Offset)) <= end) return false;
  const Offset* offsets = data.GetValues<Offset>(1);
  using Span = std::make_unsigned_t<Offset>;
  bool pass = true;
  for (std::int64_t i = 0; i < data.length; ++i) {
    pass &= static_cast<std::uint64_t>(static_cast<Span>(offsets[i + 1] - offsets[i])) <= bound;
  }
  return pass;
}

// A sized_binary column passes the row check when no span is longer than its
// maximum (the only thing that check can refuse in a byte row): one pass over
// the offsets proves it, nothing read from the values.
bool sized_rows_pass_in_bulk(const Field& field, const ::arrow::ArrayData& data) {
  const std::uint32_t bound = field.dtype().width();
  if (bound == 0) return false;
  if (data.buffers.empty() || data.offset < 0 || data.length < 0) return false;
  // The layout checks come later: a bitmap too short is left to them.
  const std::shared_ptr<::arrow::Buffer>& bitmap = data.buffers[0];
  if (bitmap != nullptr && bitmap->size() < ::arrow::bit_util::BytesForBits(data.offset + data.length)) return false;
  if (bitmap != nullptr && !field.nullable() && data.GetNullCount() != 0) return false;
  switch (data.type->id()) {
    case Type::BINARY: return spans_within<std::int32_t>(data, bound);
    case Type::LARGE_BINARY: return spans_within<std::int64_t>(data, bound);
    default: return false;
  }
}

// A decimal column of up to 38 digits passes the row check when every present
// slot holds at most the precision's digits (the only thing that check can
// refuse in such a row), and absent rows may stand: one pass over the slots
// proves it. A sized_binary column passes by its offsets. Any other column, or
// one that fails, takes the row check, which names the row.
bool rows_pass_in_bulk(const Field& field, const ::arrow::ArrayData& data) {
  const DataType& dtype = field.dtype();
  if (dtype.tag() == DataTypeTag::SizedBinary) return sized_rows_pass_in_bulk(field, data);
  if (!is_decimal_tag(dtype.tag()) || dtype.tag() == DataTypeTag::Decimal256) return false;
  // The slots are read in the field's own width: an Arrow decimal of another width takes the row check.
  const std::optional<std::uint32_t> own = dtype.fixed_byte_width();
  const auto* decimal = dynamic_cast<const ::arrow::DecimalType*>(data.type.get());
  if (!own || decimal == nullptr || decimal->byte_width() != static_cast<int>(*own)) return false;
  const std::int64_t width = *own;
  if (data.buffers.size() < 2 || data.buffers[1] == nullptr || data.offset < 0 || data.length < 0) return false;
  // The layout checks come later: buffers too short are left to them.
  const std::int64_t end = data.offset + data.length;
  if (data.buffers[1]->size() / width < end) return false;
  const std::shared_ptr<::arrow::Buffer>& bitmap = data.buffers[0];
  if (bitmap != nullptr && bitmap->size() < ::arrow::bit_util::BytesForBits(end)) return false;
  const bool has_validity = bitmap != nullptr && data.GetNullCount() != 0;
  if (has_validity && !field.nullable()) return false;
  return decimal::slots_within_precision(data.buffers[1]->data(), width, data.length,
                                         has_validity ? data.buffers[0]->data() : nullptr, data.offset,
                                         dtype.precision());
}

// A budget met inside a layout conversion names the column whose layout met it.
ArrowRecordError rewrap_limit(const Field& field, ArrowRecordError error) {
  if (error.as<rec::PhysicalLimit>() == nullptr) return error;
  return ArrowRecordError::from_core(err::InvalidRecord{std::string(field.name()), error.display()});
}

std::string render_path(std::span<const PathStep> path) {
  std::string out = "$";
  for (const PathStep& step : path) {
    if (step.index) {
      out.push_back('[');
      out.append(std::to_string(*step.index));
      out.push_back(']');
    } else {
      out.push_back('.');
      out.append(step.name);
    }
  }
  return out;
}

template <class ListArray>
std::optional<std::pair<std::string, std::string>> locate_items(const Field& item, const ::arrow::Array& values,
                                                                std::int64_t start, std::int64_t end,
                                                                std::vector<PathStep>& path) {
  if (start < 0 || end > values.length()) return std::nullopt;
  for (std::int64_t j = start; j < end; ++j) {
    path.push_back(PathStep{{}, static_cast<std::uint64_t>(j - start)});
    auto found = locate_invalid_value(item, values, static_cast<std::uint64_t>(j), path);
    path.pop_back();
    if (found) return found;
  }
  return std::nullopt;
}

}  // namespace

RecordResult<Serie> column_of(FieldRef field, std::shared_ptr<::arrow::ArrayData> data, const Exposure& exposure,
                              const ConversionContext& context, ConversionBudget& budget) {
  if (!field->nullable()) {
    const std::uint64_t absent = offending_nulls(*field, data, exposure);
    // Nulls stand only where a null is the data type's very default.
    const auto twin = [&] {
      const Result<bool> same = defaults::default_value_twin(field->dtype(), "");
      return same.ok() && *same;
    };
    if (absent > 0 && !twin()) {
      return ArrowRecordError(rec::IncompatibleSchema{"column " + std::string(field->name()) + " is not null, got " +
                                                      std::to_string(absent) + " absent of " +
                                                      std::to_string(data->length) + " rows"});
    }
  }
  // Hidden rows of a nested column become nulls of its own validity, so its
  // children never see them; a flat column keeps its array as it is.
  const DataType& dtype = field->dtype();
  // Unions and run-end columns hand the exposure to the values their rows select.
  if (effective_exposure(exposure) && !is_flat_tree(dtype) && dtype.tag() != DataTypeTag::RunEndEncoded &&
      dtype.tag() != DataTypeTag::Union) {
    TM_ASSIGN_OR_RETURN(data, expose(std::move(data), exposure, budget));
  }
  const bool checks = checks_rows(dtype, context);
  const bool passes = checks && rows_pass_in_bulk(*field, *data);
  RecordResult<Serie> column = convert_layout(field, std::move(data), exposure, context, budget);
  if (!column.ok()) return rewrap_limit(*field, std::move(column).error());
  if (checks && !passes && column->len() > 0) TM_TRY(check_rows(*column, *field, exposure));
  return column;
}

namespace {

bool same_zone(const std::string& got, const std::string& want) {
  if (got.empty() || want.empty()) return got.empty() && want.empty();
  const Result<Timezone> a = Timezone::parse(got);
  const Result<Timezone> b = Timezone::parse(want);
  return a.ok() && b.ok() && a->name_view() == b->name_view();
}

// Whether `got` is `want` at every depth but for how its zones are spelled
// ("+0" and "UTC" name one zone) and its registered extensions (their
// storage under the entries of the field holding them), field names,
// nullability and metadata included.
bool same_but_zone_spelling(const ::arrow::DataType& got, const ::arrow::DataType& want) {
  if (got.id() == Type::EXTENSION && want.id() != Type::EXTENSION) {
    return same_but_zone_spelling(*static_cast<const ::arrow::ExtensionType&>(got).storage_type(), want);
  }
  if (got.id() != want.id()) return false;
  if (got.id() == Type::TIMESTAMP) {
    const auto& a = static_cast<const ::arrow::TimestampType&>(got);
    const auto& b = static_cast<const ::arrow::TimestampType&>(want);
    return a.unit() == b.unit() && same_zone(a.timezone(), b.timezone());
  }
  if (got.id() == Type::DICTIONARY) {
    const auto& a = static_cast<const ::arrow::DictionaryType&>(got);
    const auto& b = static_cast<const ::arrow::DictionaryType&>(want);
    return a.ordered() == b.ordered() && a.index_type()->Equals(*b.index_type()) &&
           same_but_zone_spelling(*a.value_type(), *b.value_type());
  }
  if (got.num_fields() == 0 || got.id() == Type::EXTENSION) return got.Equals(want, /*check_metadata=*/true);
  if (got.num_fields() != want.num_fields()) return false;
  for (int i = 0; i < got.num_fields(); ++i) {
    const ::arrow::Field& a = *got.field(i);
    const ::arrow::Field& b = *want.field(i);
    // Arrow's readers answer the extensions its registry knows typed so: their
    // entries count as the field's own, as the C data interface spells them.
    const std::shared_ptr<const ::arrow::KeyValueMetadata> held =
        arrow_records::extension_spelled_metadata(*a.type(), a.metadata());
    const bool same_metadata = held == nullptr || b.metadata() == nullptr
                                   ? (held == nullptr || held->size() == 0) ==
                                         (b.metadata() == nullptr || b.metadata()->size() == 0)
                                   : held->Equals(*b.metadata());
    if (a.name() != b.name() || a.nullable() != b.nullable() || !same_metadata ||
        !same_but_zone_spelling(*a.type(), *b.type())) {
      return false;
    }
  }
  // What the fields leave out: union codes and modes, list sizes, sorted keys.
  switch (got.id()) {
    case Type::SPARSE_UNION:
    case Type::DENSE_UNION:
      return static_cast<const ::arrow::UnionType&>(got).type_codes() ==
             static_cast<const ::arrow::UnionType&>(want).type_codes();
    case Type::FIXED_SIZE_LIST:
      return static_cast<const ::arrow::FixedSizeListType&>(got).list_size() ==
             static_cast<const ::arrow::FixedSizeListType&>(want).list_size();
    case Type::MAP:
      return static_cast<const ::arrow::MapType&>(got).keys_sorted() ==
             static_cast<const ::arrow::MapType&>(want).keys_sorted();
    default: return true;
  }
}

}  // namespace

RecordResult<std::shared_ptr<::arrow::Array>> with_zones_spelled_as(const std::shared_ptr<::arrow::Array>& array,
                                                                    const std::shared_ptr<::arrow::DataType>& expected) {
  if (array->type()->Equals(*expected, /*check_metadata=*/true) || !same_but_zone_spelling(*array->type(), *expected)) {
    return array;
  }
  auto retyped = arrow_records::rebuilt_array(arrow_records::retyped(*array->data(), expected));
  if (!retyped.ok()) return arrow_status_record_error(retyped.status());
  return std::move(*retyped);
}

namespace {

// The Arrow type a field's arrays must carry, once the checks of the field
// alone passed.
RecordResult<std::shared_ptr<::arrow::DataType>> checked_expected_type(const Field& field) {
  const DataType& dtype = field.dtype();
  if (Status limits = defaults::check_schema_limits(dtype, StaticText::from_static("DataType")); !limits.ok()) {
    return ArrowRecordError::from_core(std::move(limits).error());
  }
  if (Status valid = dtype.validate(); !valid.ok()) return ArrowRecordError::from_core(std::move(valid).error());
  // Dictionary values and run-end values decide how the leaves are stored.
  const DataType* storage = &dtype;
  while (storage->tag() == DataTypeTag::Dictionary || storage->tag() == DataTypeTag::RunEndEncoded) {
    storage = storage->tag() == DataTypeTag::Dictionary ? &storage->dictionary().value
                                                        : &storage->run_end().values.dtype();
  }
  const auto& entries = field.metadata().entries();
  const auto ext = entries.lower_bound("ARROW:extension:");
  const bool extension = ext != entries.end() && std::string_view(ext->first).starts_with("ARROW:extension:");
  // The field, not its data type, holds whether a dictionary is ordered.
  const DictionaryOptions* dictionary = field.dictionary_options();
  const bool ordered = dictionary != nullptr && dictionary->dictionary_is_ordered;
  if (lays_out_nested(storage->tag()) || extension || ordered) {
    Result<ProjectionRef> projection = field.arrow_projection();
    if (!projection.ok()) return ArrowRecordError::from_core(std::move(projection).error());
    return (*projection)->type();
  }
  Result<std::shared_ptr<::arrow::DataType>> own = dtype.to_arrow();
  if (!own.ok()) return ArrowRecordError::from_core(std::move(own).error());
  return std::move(own).value();
}

}  // namespace

std::optional<FlatDoor> FlatDoor::open(const FieldRef& field, const std::shared_ptr<::arrow::DataType>& type) {
  const DataType& dtype = field->dtype();
  // Rows of a flat tree need no reading; a duration32 reads every count.
  if (!is_flat_tree(dtype) || dtype.tag() == DataTypeTag::Duration32 || nested_tag(dtype.tag())) return std::nullopt;
  const std::optional<SerieTag> tag = primitive_tag(*type);
  if (!tag) return std::nullopt;
  // The type the general door would require, and the one the layout holds:
  // both must be this type, so neither a cast nor a respelling is due.
  RecordResult<std::shared_ptr<::arrow::DataType>> expected = checked_expected_type(*field);
  if (!expected.ok() || !type->Equals(**expected, /*check_metadata=*/true)) return std::nullopt;
  Result<std::shared_ptr<::arrow::DataType>> own = dtype.to_arrow();
  if (!own.ok() || !type->Equals(**own) || !fits_field(dtype, *type)) return std::nullopt;
  const RowReader reader = primitive::reader_of(*tag, dtype);
  if (reader == nullptr) return std::nullopt;
  return FlatDoor(field, type, *tag, reader);
}

bool FlatDoor::admits(const std::shared_ptr<::arrow::Array>& array, bool flat_checked) const {
  const ::arrow::ArrayData& data = *array->data();
  if (data.buffers.size() != 2 || (data.type != type_ && !data.type->Equals(*type_, /*check_metadata=*/true))) {
    return false;
  }
  // A field that is not nullable takes no null row; counting them is the general door's.
  if (!field_->nullable() && data.buffers[0] != nullptr && data.GetNullCount() != 0) return false;
  // The flat check covers every row's bytes and bit; an array of no rows is
  // left to the buffer checks, which also look at its offset.
  return (flat_checked && data.length != 0) || checked_flat_buffers(data).ok();
}

Serie FlatDoor::enter(const std::shared_ptr<::arrow::Array>& admitted) const {
  return Serie::wrap(tag_, PrimitiveSerie{admitted->data(), field_, reader_, admitted});
}

std::optional<Serie> FlatDoor::column(const std::shared_ptr<::arrow::Array>& array, bool flat_checked) const {
  if (!admits(array, flat_checked)) return std::nullopt;
  return enter(array);
}

RecordResult<Serie> serie_from_array(FieldRef field, const std::shared_ptr<::arrow::Array>& given,
                                     const Exposure& exposure, const ConversionContext& context) {
  std::shared_ptr<::arrow::Array> array = given;
  // A stream converts every batch under one field, a chunked array every
  // chunk: what the field alone decides is decided once for it. The last
  // field that passed is held (fields are immutable), so the identity cannot
  // be taken over by another field.
  struct Checked {
    FieldRef field;
    std::shared_ptr<::arrow::DataType> expected;
  };
  thread_local Checked last;
  if (last.field != field) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::DataType> made, checked_expected_type(*field));
    last.field = field;
    last.expected = std::move(made);
  }
  const std::shared_ptr<::arrow::DataType> expected = last.expected;
  // Child metadata counts: it carries the extension entries of nested fields.
  // A zone Arrow spelled otherwise is the same zone: the data is read under the field's spelling.
  // The arrays of one stream share their type object, compared once: the last
  // pair found equal is held (types are immutable), so neither address is reused.
  thread_local std::shared_ptr<::arrow::DataType> last_type;
  thread_local std::shared_ptr<::arrow::DataType> last_expected;
  if (array->type() != expected && (array->type() != last_type || expected != last_expected)) {
    // A registered extension at the top is the field's own once its entries
    // are the ones the field's projection carries.
    if (array->type()->id() == Type::EXTENSION && expected->id() != Type::EXTENSION) {
      Result<ProjectionRef> projection = field->arrow_projection();
      if (!projection.ok()) return ArrowRecordError::from_core(std::move(projection).error());
      const auto& extension = static_cast<const ::arrow::ExtensionType&>(*array->type());
      const std::shared_ptr<const ::arrow::KeyValueMetadata> want = (*projection)->metadata();
      const auto entry = [&](std::string_view key) {
        const int at = want == nullptr ? -1 : want->FindKey(std::string(key));
        return at < 0 ? std::optional<std::string>() : std::optional<std::string>(want->value(at));
      };
      // An absent metadata entry reads as an empty one, as the C data interface has it.
      if (entry(kArrowExtensionNameKey) != extension.extension_name() ||
          entry(kArrowExtensionMetadataKey).value_or("") != extension.Serialize()) {
        return ArrowRecordError(rec::IncompatibleSchema{"Arrow datatype " + array->type()->ToString() +
                                                        " differs from the " + std::string(field->name()) +
                                                        " field's " + expected->ToString()});
      }
    }
    TM_ASSIGN_OR_RETURN(array, with_zones_spelled_as(array, expected));
    if (!array->type()->Equals(*expected, /*check_metadata=*/true)) {
      return ArrowRecordError(rec::IncompatibleSchema{"Arrow datatype " + array->type()->ToString() +
                                                      " differs from the " + std::string(field->name()) +
                                                      " field's " + expected->ToString()});
    }
    if (array == given) {
      last_type = array->type();
      last_expected = expected;
    }
  }
  ConversionBudget budget;
  return column_of(std::move(field), array->data(), exposure, context, budget);
}

bool enters_as_valid(const Field& field, const ::arrow::DataType& type) {
  const RecordResult<std::shared_ptr<::arrow::DataType>> expected = checked_expected_type(field);
  return expected.ok() && type.Equals(**expected, /*check_metadata=*/true);
}

bool union_with_validity(const ::arrow::ArrayData& data) {
  const bool is_union = data.type->id() == Type::SPARSE_UNION || data.type->id() == Type::DENSE_UNION;
  if (is_union && !data.buffers.empty() && data.buffers[0] != nullptr) return true;
  for (const std::shared_ptr<::arrow::ArrayData>& child : data.child_data) {
    if (child != nullptr && union_with_validity(*child)) return true;
  }
  return data.dictionary != nullptr && union_with_validity(*data.dictionary);
}

RecordResult<Serie> serie_from_array(FieldRef field, const std::shared_ptr<::arrow::Array>& array) {
  const ::arrow::Status valid = arrow_records::validate_full(*array);
  if (!valid.ok()) return arrow_status_record_error(valid);
  if (union_with_validity(*array->data())) {
    return ArrowRecordError(rec::IncompatibleSchema{"Arrow union array carries a validity bitmap"});
  }
  return Serie::from_array(std::move(field), array, std::nullopt, ConversionContext());
}

ArrowRecordError invalid_value_error(std::string_view name, std::uint64_t row, const Error& failure) {
  return rec::InvalidValue{"$." + std::string(name) + "[" + std::to_string(row) + "]", "a value its field accepts",
                           failure.display()};
}

std::optional<std::pair<std::string, std::string>> locate_invalid_value(const Field& field, const ::arrow::Array& array,
                                                                        std::uint64_t row,
                                                                        std::vector<PathStep>& path) {
  const auto r = static_cast<std::int64_t>(row);
  if (r < 0 || r >= array.length() || array.IsNull(r)) return std::nullopt;
  const DataType& dtype = field.dtype();
  switch (dtype.tag()) {
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::SerieView:
    case DataTypeTag::LargeSerieView:
    case DataTypeTag::FixedSizeSerie: {
      const Field& item = dtype.item();
      switch (array.type_id()) {
        case Type::LIST: {
          const auto& list = static_cast<const ::arrow::ListArray&>(array);
          return locate_items<::arrow::ListArray>(item, *list.values(), list.value_offset(r),
                                                  list.value_offset(r + 1), path);
        }
        case Type::LARGE_LIST: {
          const auto& list = static_cast<const ::arrow::LargeListArray&>(array);
          return locate_items<::arrow::LargeListArray>(item, *list.values(), list.value_offset(r),
                                                       list.value_offset(r + 1), path);
        }
        case Type::LIST_VIEW: {
          const auto& list = static_cast<const ::arrow::ListViewArray&>(array);
          const std::int64_t o = list.value_offset(r);
          return locate_items<::arrow::ListViewArray>(item, *list.values(), o, o + list.value_length(r), path);
        }
        case Type::LARGE_LIST_VIEW: {
          const auto& list = static_cast<const ::arrow::LargeListViewArray&>(array);
          const std::int64_t o = list.value_offset(r);
          return locate_items<::arrow::LargeListViewArray>(item, *list.values(), o, o + list.value_length(r), path);
        }
        case Type::FIXED_SIZE_LIST: {
          const auto& list = static_cast<const ::arrow::FixedSizeListArray&>(array);
          const std::int64_t o = list.value_offset(r);
          return locate_items<::arrow::FixedSizeListArray>(item, *list.values(), o, o + list.value_length(r), path);
        }
        default: return std::nullopt;
      }
    }
    case DataTypeTag::Struct: {
      if (array.type_id() != Type::STRUCT) return std::nullopt;
      const auto& record = static_cast<const ::arrow::StructArray&>(array);
      const std::span<const Field> children = dtype.children();
      const std::size_t pairs = std::min<std::size_t>(children.size(), static_cast<std::size_t>(record.num_fields()));
      for (std::size_t i = 0; i < pairs; ++i) {
        path.push_back(PathStep{std::string(children[i].name()), std::nullopt});
        auto found = locate_invalid_value(children[i], *record.field(static_cast<int>(i)), row, path);
        path.pop_back();
        if (found) return found;
      }
      return std::nullopt;
    }
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: {
      if (array.type_id() != Type::MAP) return std::nullopt;
      const auto& map = static_cast<const ::arrow::MapArray&>(array);
      return locate_items<::arrow::MapArray>(dtype.entries(), *map.values(), map.value_offset(r),
                                             map.value_offset(r + 1), path);
    }
    case DataTypeTag::Dictionary:
    case DataTypeTag::RunEndEncoded: return std::nullopt;
    case DataTypeTag::Union:
      if (!dtype.members().empty()) return std::nullopt;
      break;
    default:
      if (is_flat_tree(dtype)) return std::nullopt;
      break;
  }
  RecordResult<Scalar> read = value::scalars_from_array(dtype, array, row);
  std::optional<Error> failure;
  if (!read.ok()) {
    failure = error_from_arrow_record(read.error());
  } else if (Result<Scalar> checked = ::tessmar::value::canonical::canonical_for_field(field, std::move(read).value());
             !checked.ok()) {
    failure = checked.error();
  }
  if (!failure) return std::nullopt;
  const std::string here = render_path(path);
  if (const auto* bad = failure->as<err::InvalidRecord>()) {
    std::string_view own = bad->path;
    if (own.starts_with("$")) own.remove_prefix(1);
    return std::pair(here + std::string(own), bad->reason);
  }
  return std::pair(here, failure->display());
}

ArrowRecordError refine_invalid_value(const Field& field, const ::arrow::Array& array, ArrowRecordError error) {
  if (error.as<rec::InvalidValue>() == nullptr) return error;
  std::vector<PathStep> path;
  for (std::int64_t i = 0; i < array.length(); ++i) {
    path.assign(1, PathStep{{}, static_cast<std::uint64_t>(i)});
    if (auto found = locate_invalid_value(field, array, static_cast<std::uint64_t>(i), path)) {
      return ArrowRecordError::from_core(err::InvalidRecord{std::move(found->first), std::move(found->second)});
    }
  }
  return error;
}

ArrowRecordError not_held(const Field& field, const ::arrow::DataType& type, std::string_view family) {
  std::string text = "Arrow type " + type.ToString() + " holds no column of ";
  if (!family.empty()) text.append(family).append(" ");
  return rec::IncompatibleSchema{text + "field " + std::string(field.name()) + " of data type " +
                                 std::string(field.dtype().id().name())};
}

}  // namespace tessmar::serie::arrow

namespace tessmar {

RecordResult<Serie> Serie::from_array(const FieldRef& field, const std::shared_ptr<::arrow::Array>& array,
                                      const std::optional<Bitmap>& exposure,
                                      const serie::arrow::ConversionContext& context) {
  // Held for the call: the location below reads it after a failure.
  const std::shared_ptr<::arrow::Array> rows = array;
  RecordResult<Serie> column = serie::arrow::serie_from_array(field, rows, exposure, context);
  if (column.ok()) {
    // A record over the array's own data hands the array itself back out.
    if (is_primitive_tag(column->tag()) && column->record<PrimitiveSerie>().array == rows->data()) {
      column->own_record<PrimitiveSerie>().arrow = rows;
    }
    return column;
  }
  return serie::arrow::refine_invalid_value(*field, *rows, std::move(column).error());
}

Result<std::pair<Serie, std::shared_ptr<::arrow::Array>>> Serie::from_scalars(FieldRef field,
                                                                              const ScalarList& scalars) {
  RecordResult<std::shared_ptr<::arrow::Array>> array = serie::value::array_from_scalars(*field, scalars);
  if (!array.ok()) return error_from_arrow_record(array.error());
  std::shared_ptr<::arrow::Array> built = std::move(array).value();
  RecordResult<Serie> column =
      serie::arrow::serie_from_array(std::move(field), built, std::nullopt, serie::arrow::ConversionContext::as_is());
  if (!column.ok()) return error_from_arrow_record(column.error());
  return std::pair(std::move(column).value(), std::move(built));
}

Result<Serie> Serie::from_canonical_scalar(const Field& field, Scalar value) {
  TM_ASSIGN_OR_RETURN(Scalar canonical, value::canonical::canonical_for_field(field, std::move(value)));
  return from_scalars_only(std::make_shared<const Field>(field), ScalarList{std::move(canonical)});
}

Result<Serie> Serie::from_scalars_only(FieldRef field, const ScalarList& scalars) {
  TM_ASSIGN_OR_RETURN(auto made, from_scalars(std::move(field), scalars));
  return std::move(made.first);
}

}  // namespace tessmar
