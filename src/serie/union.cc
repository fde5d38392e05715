#include "serie/union.h"

#include <arrow/array.h>
#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/type.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "datatype/datatype.h"
#include "error/arrow_status.h"
#include "error/internal_fault.h"
#include "field/field.h"
#include "serie/arrow_bridge.h"
#include "serie/check.h"

namespace tessmar::serie::union_ {

namespace {

const std::uint8_t* bytes_of(const std::shared_ptr<::arrow::Buffer>& buffer) {
  return buffer ? buffer->data() : nullptr;
}

std::int8_t type_id_at(const UnionSerie& record, std::uint64_t row) {
  return static_cast<std::int8_t>(bytes_of(record.type_ids)[row]);
}

// Arrow sparse children keep the parent's offset; dense children are whole.
std::shared_ptr<::arrow::Buffer> window(const std::shared_ptr<::arrow::Buffer>& buffer, std::int64_t offset,
                                        std::int64_t length) {
  if (buffer == nullptr) return std::make_shared<::arrow::Buffer>(nullptr, 0);
  return ::arrow::SliceBuffer(buffer, offset, length);
}

// The member and child row of a row, nothing when the row, its type id or its
// offset reaches no stored cell: every row followed is checked against its child.
std::optional<std::pair<std::size_t, std::uint64_t>> find_row(const UnionSerie& record, std::uint64_t row) {
  if (row >= len(record)) return std::nullopt;
  const std::int8_t id = type_id_at(record, row);
  const std::span<const UnionMember> members = record.field->dtype().members();
  std::size_t member = 0;
  while (member < members.size() && members[member].type_id != id) ++member;
  if (member >= members.size() || member >= record.children.size()) return std::nullopt;
  std::uint64_t child_row = row;
  if (record.offsets != nullptr) {
    if (static_cast<std::uint64_t>(record.offsets->size()) / 4 <= row) return std::nullopt;
    std::int32_t offset = 0;
    std::memcpy(&offset, record.offsets->data() + row * 4, 4);
    if (offset < 0) return std::nullopt;
    child_row = static_cast<std::uint64_t>(offset);
  }
  if (child_row >= record.children[member].len()) return std::nullopt;
  return std::pair{member, child_row};
}

ArrowRecordError not_held(const Field& field, const ::arrow::DataType& type) {
  return rec::IncompatibleSchema{"Arrow type " + type.ToString() + " holds no column of union field " +
                                 std::string(field.name()) + " of data type " +
                                 std::string(field.dtype().id().name())};
}

}  // namespace

Serie wrap(UnionSerie record) { return Serie::wrap(SerieTag::Union, std::move(record)); }

std::uint64_t len(const UnionSerie& record) {
  return record.type_ids ? static_cast<std::uint64_t>(record.type_ids->size()) : 0;
}

std::pair<std::size_t, std::uint64_t> locate(const UnionSerie& record, std::uint64_t row) {
  std::optional<std::pair<std::size_t, std::uint64_t>> place = find_row(record, row);
  if (!place) internal_fault(fault::kUnionChildren);
  return *place;
}

std::uint64_t null_count(const UnionSerie& record) {
  bool any = false;
  for (const Serie& child : record.children) any = any || child.null_count() != 0;
  if (!any) return 0;
  std::uint64_t nulls = 0;
  const std::uint64_t n = len(record);
  for (std::uint64_t row = 0; row < n; ++row) {
    const auto [member, child_row] = locate(record, row);
    Result<bool> null = record.children[member].is_null(child_row);
    if (!null.ok()) internal_fault(fault::kUnionChildren);
    nulls += *null ? 1 : 0;
  }
  return nulls;
}

Result<Scalar> get(const UnionSerie& record, std::uint64_t row) {
  TM_TRY(check_row(record.field->name(), row, len(record)));
  const auto [member, child_row] = locate(record, row);
  TM_ASSIGN_OR_RETURN(Scalar value, record.children[member].get(child_row));
  ScalarList pair;
  pair.reserve(2);
  pair.push_back(Scalar::i64(type_id_at(record, row)));
  pair.push_back(std::move(value));
  return Scalar::serie(std::move(pair));
}

Result<bool> is_null(const UnionSerie& record, std::uint64_t row) {
  TM_TRY(check_row(record.field->name(), row, len(record)));
  const auto [member, child_row] = locate(record, row);
  return record.children[member].is_null(child_row);
}

Result<UnionSerie> slice(const UnionSerie& record, std::uint64_t offset, std::uint64_t count) {
  TM_TRY(check_window(record.field->name(), offset, count, len(record)));
  UnionSerie out{{}, record.field, nullptr, nullptr};
  const auto start = static_cast<std::int64_t>(offset);
  const auto rows = static_cast<std::int64_t>(count);
  if (record.offsets != nullptr) {
    // Offsets keep pointing into the whole children.
    out.children = record.children;
    out.offsets = ::arrow::SliceBuffer(record.offsets, start * 4, rows * 4);
  } else {
    out.children.reserve(record.children.size());
    for (const Serie& child : record.children) {
      TM_ASSIGN_OR_RETURN(Serie cut, child.slice(offset, count));
      out.children.push_back(std::move(cut));
    }
  }
  out.type_ids = ::arrow::SliceBuffer(record.type_ids, start, rows);
  return out;
}

std::shared_ptr<::arrow::Array> to_array(const UnionSerie& record) {
  Result<ProjectionRef> projection = record.field->arrow_projection();
  if (!projection.ok()) internal_fault(fault::kUnionChildren);
  const std::shared_ptr<::arrow::DataType>& type = (*projection)->type();
  if (type->id() != ::arrow::Type::SPARSE_UNION && type->id() != ::arrow::Type::DENSE_UNION) {
    internal_fault("a union field projects to a union");
  }
  std::vector<std::shared_ptr<::arrow::ArrayData>> children;
  children.reserve(record.children.size());
  for (const Serie& child : record.children) {
    std::shared_ptr<::arrow::Array> array = child.to_array();
    if (array == nullptr) internal_fault(fault::kUnionChildren);
    children.push_back(array->data());
  }
  const auto n = static_cast<std::int64_t>(len(record));
  // A sparse union has no offsets slot: Arrow checks the buffer count when it wraps the data.
  std::vector<std::shared_ptr<::arrow::Buffer>> buffers{nullptr, record.type_ids};
  if (type->id() == ::arrow::Type::DENSE_UNION) buffers.push_back(record.offsets);
  if ((type->id() == ::arrow::Type::DENSE_UNION) != (record.offsets != nullptr)) internal_fault(fault::kUnionChildren);
  std::shared_ptr<::arrow::ArrayData> data =
      ::arrow::ArrayData::Make(type, n, std::move(buffers), std::move(children), 0, 0);
  std::shared_ptr<::arrow::Array> array = ::arrow::MakeArray(std::move(data));
  if (!array->Validate().ok()) internal_fault(fault::kUnionChildren);
  return array;
}

RecordResult<UnionSerie> from_valid_array(FieldRef field, const std::shared_ptr<::arrow::ArrayData>& data) {
  const DataType& dtype = field->dtype();
  const ::arrow::DataType& type = *data->type;
  const bool dense = dtype.union_mode() == UnionMode::Dense;
  if (type.id() != (dense ? ::arrow::Type::DENSE_UNION : ::arrow::Type::SPARSE_UNION)) {
    return not_held(*field, type);
  }
  const auto& arrow_union = static_cast<const ::arrow::UnionType&>(type);
  const std::span<const UnionMember> members = dtype.members();
  if (arrow_union.type_codes().size() != members.size() || data->child_data.size() != members.size()) {
    return not_held(*field, type);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (arrow_union.type_codes()[i] != members[i].type_id) return not_held(*field, type);
  }
  const std::int64_t offset = data->offset;
  const std::int64_t rows = data->length;
  UnionSerie record{{}, field, window(data->buffers[1], offset, rows), nullptr};
  if (dense) record.offsets = window(data->buffers[2], offset * 4, rows * 4);
  record.children.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::shared_ptr<::arrow::ArrayData> child = data->child_data[i];
    if (!dense && (offset != 0 || child->length != rows)) child = child->Slice(offset, rows);
    auto member_field = std::make_shared<const Field>(members[i].field);
    TM_ASSIGN_OR_RETURN(Serie column, arrow::serie_from_valid_array(std::move(member_field), std::move(child)));
    record.children.push_back(std::move(column));
  }
  // Checked once here, so `locate` never meets a misaligned row of an import.
  const std::uint64_t n = len(record);
  for (std::uint64_t row = 0; row < n; ++row) {
    if (!find_row(record, row)) {
      return ArrowRecordError(rec::IncompatibleSchema{"union column " + std::string(field->name()) + " row " +
                                                      std::to_string(row) + " selects no row of its members"});
    }
  }
  return record;
}

std::pair<std::int8_t, const Scalar*> row_parts(const Scalar& row) {
  constexpr StaticText kShape = "a canonical union row is [type id, payload]: the contract rewrote it";
  const ScalarList* items = row.items();
  if (items == nullptr || items->size() != 2 || !Scalar::is_integer_kind((*items)[0].kind())) internal_fault(kShape);
  const std::optional<std::int64_t> id = (*items)[0].as_i64();
  if (!id || *id < -128 || *id > 127) internal_fault(kShape);
  return {static_cast<std::int8_t>(*id), &(*items)[1]};
}

}  // namespace tessmar::serie::union_
