/*
 * Holds a column of union values in Arrow's layout: a buffer of one-byte type ids, one child
 * column per member and, for a dense union only, a buffer of 32-bit offsets into the children. A
 * non-null `offsets` is what marks a record as dense; without it a row sits at its own number in
 * every child. Reads turn a row into a member and child row through `find_row` or `locate`, and
 * `column_of` refuses an Arrow array in which some row has no such place. Writes expect
 * `check_rows` to have passed, then prepare the new buffers and child changes before `commit`
 * installs them. Rows travel in both directions as the pair [type id, payload].
 */
#include "serie/union.h"

#include "arrow/empty_union.h"
#include "arrow/rebuilt_array.h"
#include "serie/arrow/exposure.h"

#include <arrow/array.h>
#include <arrow/array/concatenate.h>
#include <arrow/array/util.h>
#include <arrow/array/data.h>
#include <arrow/buffer.h>
#include <arrow/type.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "budget/budget.h"
#include "datatype/datatype.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "error/internal_fault.h"
#include "field/field.h"
#include "arrow/pool.h"
#include "serie/arrow_bridge.h"
#include "serie/arrow/checked_buffers.h"
#include "serie/arrow/exposure.h"
#include "serie/buffer_splice.h"
#include "serie/check.h"
#include "serie/pending_splice.h"
#include "serie/structure.h"

namespace tessmar::serie::union_ {

namespace {

constexpr StaticText kRowShape = "a canonical union row is [type id, payload]: the contract rewrote it";
constexpr StaticText kCellsChecked =
    "check ran on these rows: the layout holds them and every child takes its cells";
// The largest signed 32-bit value, so the highest cell number an offset can name. The code
// compares row and cell counts with it as well as offsets.
constexpr std::uint64_t kDenseLimit = 2147483647;

const std::uint8_t* bytes_of(const std::shared_ptr<::arrow::Buffer>& buffer) {
  return buffer ? buffer->data() : nullptr;
}

// Reads without a bounds check, so the caller must know that `row` is below `len(record)`. The
// cast brings back the sign: a stored byte 0xFF is type id -1.
std::int8_t type_id_at(const UnionSerie& record, std::uint64_t row) {
  return static_cast<std::int8_t>(bytes_of(record.type_ids)[row]);
}

// Arrow sparse children keep the parent's offset; dense children are whole.
std::shared_ptr<::arrow::Buffer> window(const std::shared_ptr<::arrow::Buffer>& buffer, std::int64_t offset,
                                        std::int64_t length) {
  // An absent buffer becomes an empty one, not a null one, because a null `offsets` would make a
  // dense record read as sparse.
  if (buffer == nullptr) return std::make_shared<::arrow::Buffer>(nullptr, 0);
  return ::arrow::SliceBuffer(buffer, offset, length);
}

// The member and child row of a row, nothing when the row, its type id or its
// offset reaches no stored cell: every row followed is checked against its child.
std::optional<std::pair<std::size_t, std::uint64_t>> find_row(const UnionSerie& record, std::uint64_t row) {
  if (row >= len(record)) return std::nullopt;
  const std::int8_t id = type_id_at(record, row);
  const std::span<const UnionMember> members = record.field->dtype().members();
  // Type ids need not equal member positions: with members of ids 5 and 7, id 7 selects child 1.
  // The search ends at `members.size()` for an unknown id, which the next test turns into no
  // result.
  std::size_t member = 0;
  while (member < members.size() && members[member].type_id != id) ++member;
  if (member >= members.size() || member >= record.children.size()) return std::nullopt;
  std::uint64_t child_row = row;
  if (record.offsets != nullptr) {
    // The buffer size is in bytes, four to an offset, so 12 bytes serve rows 0 to 2 and row 3
    // finds nothing.
    if (static_cast<std::uint64_t>(record.offsets->size()) / 4 <= row) return std::nullopt;
    std::int32_t offset = 0;
    // Copying the bytes reads the offset without asking the buffer to be aligned for 32-bit
    // access.
    std::memcpy(&offset, record.offsets->data() + row * 4, 4);
    if (offset < 0) return std::nullopt;
    child_row = static_cast<std::uint64_t>(offset);
  }
  if (child_row >= record.children[member].len()) return std::nullopt;
  return std::pair{member, child_row};
}

ArrowRecordError not_held(const Field& field, const ::arrow::DataType& type) {
  return serie::arrow::not_held(field, type, "union");
}

}  // namespace

Serie wrap(UnionSerie record) { return Serie::wrap(SerieTag::Union, std::move(record)); }

// Each row has exactly one type id byte, so the byte size of the buffer is the row count. The
// children can't give it: a dense child may hold cells that no row reaches.
std::uint64_t len(const UnionSerie& record) {
  return record.type_ids ? static_cast<std::uint64_t>(record.type_ids->size()) : 0;
}

// For rows already known to be in range. A row without a cell is a broken record here, so it ends
// in a fault and not in an error the caller could handle.
std::pair<std::size_t, std::uint64_t> locate(const UnionSerie& record, std::uint64_t row) {
  std::optional<std::pair<std::size_t, std::uint64_t>> place = find_row(record, row);
  if (!place) internal_fault(fault::kUnionChildren);
  return *place;
}

// A union has no validity bitmap of its own; a row is null when the cell it selects is null. Child
// counts can't simply be added, since a child may hold nulls in cells that no row selects, such as
// the filler of a sparse union. They serve only as a shortcut: when no child has a null, no row
// can be null.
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

// Builds the row as [type id, payload], with the stored type id and not the member's position, the
// same shape `row_parts` takes apart on a write. The bounds check must come before `locate`, which
// faults on a row out of range.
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

// A sparse slice cuts every child to the same window, since child row and union row must stay
// equal. A dense slice cuts only type ids and offsets and keeps all child cells, so a short slice
// may carry far more cells than rows until a write lays it out afresh.
Result<UnionSerie> slice(const UnionSerie& record, std::uint64_t offset, std::uint64_t count) {
  TM_TRY(check_window(record.field->name(), offset, count, len(record)));
  UnionSerie out{{}, record.field, nullptr, nullptr};
  const auto start = static_cast<std::int64_t>(offset);
  const auto rows = static_cast<std::int64_t>(count);
  if (record.offsets != nullptr) {
    // Offsets keep pointing into the whole children.
    out.children = record.children;
    // Offsets take four bytes each: a slice from row 2 of 3 rows covers bytes 8 to 19.
    out.offsets = ::arrow::SliceBuffer(record.offsets, start * 4, rows * 4);
  } else {
    out.children.reserve(record.children.size());
    for (const Serie& child : record.children) {
      TM_ASSIGN_OR_RETURN(Serie cut, child.slice(offset, count));
      out.children.push_back(std::move(cut));
    }
  }
  out.type_ids = ::arrow::SliceBuffer(record.type_ids, start, rows);
  // Rows that share no cell still share none within a window, so a true flag stays true. A false
  // flag is kept without looking again, which costs only the in-place write.
  out.distinct_cells = record.distinct_cells;
  return out;
}

// Joins the children's arrays with the union's own buffers under the Arrow type the field projects
// to. Any mismatch between record and field is a fault, as the record should have been built to
// fit.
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
  // The field's projected type and the record's buffers each say whether the union is dense, and
  // they must agree. Otherwise a dense array would carry a null offsets buffer, or a sparse one
  // would lose the offsets its rows depend on.
  if ((type->id() == ::arrow::Type::DENSE_UNION) != (record.offsets != nullptr)) internal_fault(fault::kUnionChildren);
  // The first buffer slot, for validity, is null and the null count is 0, because nulls live in
  // the children. The array offset is 0 because the record's buffers already begin at its first
  // row.
  std::shared_ptr<::arrow::ArrayData> data =
      ::arrow::ArrayData::Make(type, n, std::move(buffers), std::move(children), 0, 0);
  auto array = arrow_records::rebuilt_array(std::move(data));
  if (!array.ok()) internal_fault(fault::kUnionChildren);
  return std::move(*array);
}

// An empty optional means the data is no union at all; an error means it is one that doesn't fit
// the field or whose rows don't hold together. All layout checks run before the first child is
// converted, as the loops below index raw buffers by row.
RecordResult<std::optional<Serie>> column_of(const FieldRef& field, const std::shared_ptr<::arrow::ArrayData>& data,
                                             const arrow::Exposure& exposure, const arrow::ConversionContext& context,
                                             arrow::ConversionBudget& budget) {
  const ::arrow::DataType& type = *data->type;
  if (type.id() != ::arrow::Type::SPARSE_UNION && type.id() != ::arrow::Type::DENSE_UNION) {
    return std::optional<Serie>();
  }
  const DataType& dtype = field->dtype();
  if (dtype.tag() != DataTypeTag::Union) return ArrowRecordError(rec::Internal{"serie::union::column_of"});
  const bool dense = dtype.union_mode() == UnionMode::Dense;
  if (type.id() != (dense ? ::arrow::Type::DENSE_UNION : ::arrow::Type::SPARSE_UNION)) {
    return not_held(*field, type);
  }
  const auto& arrow_union = static_cast<const ::arrow::UnionType&>(type);
  const std::span<const UnionMember> members = dtype.members();
  // Members and Arrow children are paired by position from here on, so both counts must match
  // before the loop compares type codes index by index. The same ids in another order are refused
  // too.
  if (arrow_union.type_codes().size() != members.size() || data->child_data.size() != members.size()) {
    return not_held(*field, type);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (arrow_union.type_codes()[i] != members[i].type_id) return not_held(*field, type);
  }
  const std::int64_t offset = data->offset;
  const std::int64_t rows = data->length;
  // The type ids, dense offsets and sparse children are read row by row
  // below: each must cover the window, even in data a caller vouched for.
  TM_ASSIGN_OR_RETURN(std::span<const std::int8_t> ids, arrow::checked_int8_buffer(*data, 1));
  (void)ids;
  if (dense) {
    TM_ASSIGN_OR_RETURN(std::span<const std::int32_t> offsets, arrow::checked_int32_buffer(*data, 2));
    (void)offsets;
  } else {
    for (const std::shared_ptr<::arrow::ArrayData>& child : data->child_data) {
      // A sparse child is indexed from the parent's offset, so with offset 2 and 3 rows it needs
      // at least 5 cells.
      if (child->length < offset + rows) {
        return ArrowRecordError(rec::IncompatibleSchema{"sparse union child array is shorter than its parent"});
      }
    }
  }
  // Every row must reach a cell of its member before any member is read.
  {
    // `GetValues` already adds the array's offset, so index 0 is the first row of the window for
    // both type ids and offsets.
    const std::int8_t* row_ids = data->GetValues<std::int8_t>(1);
    const std::int32_t* row_offsets = dense ? data->GetValues<std::int32_t>(2) : nullptr;
    for (std::int64_t row = 0; row < rows; ++row) {
      std::size_t member = 0;
      while (member < members.size() && members[member].type_id != row_ids[row]) ++member;
      // A dense offset counts from the start of the whole child, so the parent's offset is not
      // added. A sparse row has to add it: row 1 of an array with offset 2 reads child cell 3.
      const std::int64_t cell = dense ? row_offsets[row] : offset + row;
      if (member >= members.size() || cell < 0 || cell >= data->child_data[member]->length) {
        return ArrowRecordError(rec::IncompatibleSchema{"union column " + std::string(field->name()) + " row " +
                                                        std::to_string(row) + " selects no row of its members"});
      }
    }
  }
  // An exposure of another length than the rows hides nothing here.
  const bool row_exposure =
      exposure && exposure->buffer != nullptr && exposure->length == static_cast<std::uint64_t>(rows);
  UnionSerie record{{}, field, window(data->buffers[1], offset, rows), nullptr};
  if (dense) record.offsets = window(data->buffers[2], offset * 4, rows * 4);
  record.children.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::shared_ptr<::arrow::ArrayData> child = data->child_data[i];
    // Sparse children are cut to the window so that child row equals union row in the record,
    // which stores no offset. Dense children stay whole, since their offsets point into all of
    // them.
    if (!dense && (offset != 0 || child->length != rows)) child = child->Slice(offset, rows);
    auto member_field = std::make_shared<const Field>(members[i].field);
    // A member answers to its field only in the slots its exposed rows
    // select: the other slots of a non-nullable member may hold anything,
    // nulls included, and a nested member drops what they own.
    const auto slots = static_cast<std::uint64_t>(child->length);
    const std::span<const std::int8_t> row_ids(data->GetValues<std::int8_t>(1), static_cast<std::size_t>(rows));
    std::span<const std::int32_t> row_offsets;
    if (dense) row_offsets = {data->GetValues<std::int32_t>(2), static_cast<std::size_t>(rows)};
    // Kept to see whether `selection_exposure` charged the budget. If the amount hasn't moved
    // after the call, the bitmap charge is added by hand; if it has, the member isn't charged a
    // second time.
    const std::uint64_t charged = budget.fixed_bytes;
    TM_ASSIGN_OR_RETURN(const arrow::Exposure selected,
                        arrow::selection_exposure(slots, static_cast<std::uint64_t>(rows),
                                                  row_exposure ? exposure : arrow::Exposure(),
                                                  arrow::UnionChildSelection{row_ids, row_offsets, members[i].type_id},
                                                  budget));
    // Every member pays for its selection, also when every slot is selected.
    if (budget.fixed_bytes == charged) TM_TRY(budget::charge_bitmap(budget, slots));
    TM_ASSIGN_OR_RETURN(Serie column, arrow::column_of(std::move(member_field), std::move(child), selected,
                                                       context.child(i), budget));
    record.children.push_back(std::move(column));
  }
  // Checked once here, so `locate` never meets a misaligned row of an import.
  const std::uint64_t n = len(record);
  // Offsets rising within each member prove that no two rows share a cell.
  std::vector<std::uint64_t> next_cell(record.children.size(), 0);
  // Assumed true until a row steps back. For one member, offsets 0, 1, 1 clear the flag at the
  // third row, where cell 1 is below the next expected 2. Offsets 1, 0 clear it too although they
  // share nothing: the flag may be false without need, and then only the in-place write is given
  // up. A sparse union keeps it, as its cells rise with the rows.
  record.distinct_cells = true;
  for (std::uint64_t row = 0; row < n; ++row) {
    const auto place = find_row(record, row);
    if (!place) {
      return ArrowRecordError(rec::IncompatibleSchema{"union column " + std::string(field->name()) + " row " +
                                                      std::to_string(row) + " selects no row of its members"});
    }
    if (place->second < next_cell[place->first]) record.distinct_cells = false;
    next_cell[place->first] = place->second + 1;
  }
  return std::optional<Serie>(wrap(std::move(record)));
}

Result<std::shared_ptr<::arrow::DataType>> check_layout(const Field& field) {
  TM_ASSIGN_OR_RETURN(ProjectionRef projection, field.arrow_projection());
  const std::shared_ptr<::arrow::DataType>& type = projection->type();
  // A type that holds a union without members is refused here with an error naming the column,
  // before anything is laid out for it.
  if (arrow_records::holds_empty_union(*type)) {
    return error_from_arrow_record(rec::Unsupported{
        "union", "column " + std::string(field.name()) + " lays out as " + type->ToString() +
                     ", and a union of no member lays out no column"});
  }
  return type;
}

RecordResult<std::shared_ptr<::arrow::Array>> concat_child(const Field& child,
                                                           std::vector<std::shared_ptr<::arrow::Array>> pieces) {
  // Pieces without rows add nothing to the result. Dropping them also leaves one test for both no
  // pieces and only empty ones, where `Concatenate` would have no array to take a type from; the
  // empty array is then made from the child field's own type.
  std::erase_if(pieces, [](const std::shared_ptr<::arrow::Array>& piece) { return piece->length() == 0; });
  if (pieces.empty()) {
    Result<ProjectionRef> projection = child.arrow_projection();
    if (!projection.ok()) internal_fault(fault::kUnionChildren);
    auto empty = ::arrow::MakeEmptyArray((*projection)->type(), memory_pool());
    if (!empty.ok()) return arrow_status_record_error(empty.status());
    return *empty;
  }
  auto joined = ::arrow::Concatenate(pieces, memory_pool());
  if (!joined.ok()) return arrow_status_record_error(joined.status());
  return *joined;
}

// The returned pointer leads into `row`, which must outlive it. A row of another shape is a fault,
// since rows are expected to be in canonical form by now.
std::pair<std::int8_t, const Scalar*> row_parts(const Scalar& row) {
  constexpr StaticText kShape = kRowShape;
  const ScalarList* items = row.items();
  if (items == nullptr || items->size() != 2 || !Scalar::is_integer_kind((*items)[0].kind())) internal_fault(kShape);
  const std::optional<std::int64_t> id = (*items)[0].as_i64();
  // Tested before the cast to eight bits, which would otherwise turn an id of 200 into -56 and
  // could pick a wrong member.
  if (!id || *id < -128 || *id > 127) internal_fault(kShape);
  return {static_cast<std::int8_t>(*id), &(*items)[1]};
}

// The placeholder that fills a sparse child's slot in rows belonging to another member. A type for
// which none can be made gives an error here, which `check_rows` passes on to its caller.
Result<Scalar> filler(const DataType& dtype) {
  RecordResult<Scalar> placeholder = budget::null_placeholder(dtype);
  if (!placeholder.ok()) return error_from_arrow_record(placeholder.error());
  return std::move(placeholder).value();
}

namespace {

// Turns a type id into a child position. It faults on an id no member has, so callers can index
// `children` with the result directly.
std::size_t member_of(const UnionSerie& record, std::int8_t id) {
  const std::span<const UnionMember> members = record.field->dtype().members();
  for (std::size_t i = 0; i < members.size() && i < record.children.size(); ++i) {
    if (members[i].type_id == id) return i;
  }
  internal_fault(kRowShape);
}

// The member and payload of every row, in order.
std::vector<std::pair<std::size_t, const Scalar*>> split_rows(const UnionSerie& record, const ScalarList& rows) {
  // The payload pointers lead into `rows`, so the result is good only while that list stays alive
  // and unchanged.
  std::vector<std::pair<std::size_t, const Scalar*>> parts;
  parts.reserve(rows.size());
  for (const Scalar& row : rows) {
    const auto [id, payload] = row_parts(row);
    parts.emplace_back(member_of(record, id), payload);
  }
  return parts;
}

// The filler of child i when some row belongs to another member of a sparse
// union; nothing otherwise.
Result<std::optional<Scalar>> child_filler(const UnionSerie& record, std::size_t child,
                                           const std::vector<std::pair<std::size_t, const Scalar*>>& parts) {
  // Dense children take only their own payloads and need no filler. For a sparse union the filler
  // is made on meeting the first row of another member, so a write whose rows all belong to this
  // child doesn't depend on a placeholder existing for its type.
  if (record.offsets != nullptr) return std::optional<Scalar>();
  for (const auto& part : parts) {
    if (part.first != child) {
      TM_ASSIGN_OR_RETURN(Scalar fill, filler(record.field->dtype().members()[child].field.dtype()));
      return std::optional<Scalar>(std::move(fill));
    }
  }
  return std::optional<Scalar>();
}

// The cells child i takes: its own payloads, and in a sparse union the filler
// in every other row.
ScalarList child_cells(std::size_t child, const std::vector<std::pair<std::size_t, const Scalar*>>& parts,
                       const std::optional<Scalar>& fill) {
  // For members of ids 5 and 7 and rows [5, a], [7, b], [5, c], child 0 takes a, filler, c in a
  // sparse union, and a, c in a dense one, where `fill` is empty.
  ScalarList cells;
  for (const auto& [member, payload] : parts) {
    if (member == child) {
      cells.push_back(*payload);
    } else if (fill) {
      cells.push_back(*fill);
    }
  }
  return cells;
}

// The cells of a write the check passed: a filler failing now is a fault.
ScalarList checked_cells(const UnionSerie& record, std::size_t child,
                         const std::vector<std::pair<std::size_t, const Scalar*>>& parts) {
  Result<std::optional<Scalar>> fill = child_filler(record, child, parts);
  if (!fill.ok()) internal_fault(kCellsChecked);
  return child_cells(child, parts, *fill);
}

// Arrow wants each child's dense offsets increasing in row order. Payloads
// joining a child's end keep that order unless a later row of that child follows.
bool appends_keep_order(const UnionSerie& record, std::uint64_t end,
                        const std::vector<std::pair<std::size_t, const Scalar*>>& parts) {
  // Marks the children that would gain cells. Say rows 0 to 2 use cells 0, 1, 2 of one child:
  // replacing row 1 within it by appending gives 0, 3, 2, and the later row 2 makes the answer
  // false. A new row of a member that no later row uses keeps the order.
  std::vector<bool> grows(record.children.size(), false);
  for (const auto& part : parts) grows[part.first] = true;
  const std::uint64_t n = len(record);
  for (std::uint64_t row = end; row < n; ++row) {
    if (grows[member_of(record, static_cast<std::int8_t>(record.type_ids->data()[row]))]) return false;
  }
  return true;
}

// The rows laid out afresh in order, every child holding only the cells its
// rows reach. The old record is only read.
UnionSerie rebuilt(const UnionSerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows) {
  const std::uint64_t old_len = len(record);
  ScalarList all;
  all.reserve(old_len - (end - start) + rows.size());
  // Old rows are read back through `get`, so they have the same [type id, payload] shape as the
  // new rows and the whole list can go through one `splice`.
  const auto read = [&](std::uint64_t row) {
    Result<Scalar> value = get(record, row);
    if (!value.ok()) internal_fault(fault::kStoredRow);
    all.push_back(std::move(value).value());
  };
  for (std::uint64_t row = 0; row < start; ++row) read(row);
  all.insert(all.end(), rows.begin(), rows.end());
  for (std::uint64_t row = end; row < old_len; ++row) read(row);
  // Both buffers are empty but not null, so the fresh record still counts as dense.
  UnionSerie fresh{{}, record.field, std::make_shared<::arrow::Buffer>(nullptr, 0),
                   std::make_shared<::arrow::Buffer>(nullptr, 0)};
  fresh.children.reserve(record.children.size());
  for (const Serie& child : record.children) {
    // An empty slice gives a child with no cells but of the right column type, ready to be
    // appended to.
    Result<Serie> empty = child.slice(0, 0);
    if (!empty.ok()) internal_fault(fault::kUnionChildren);
    fresh.children.push_back(std::move(empty).value());
  }
  fresh.distinct_cells = true;
  // This calls back into `PreparedUnion` but can't loop. On an empty record with start and end 0
  // the write is a pure append, and the cell count equals the new row count, so neither reason for
  // a rebuild applies.
  splice(fresh, 0, 0, all);
  return fresh;
}

}  // namespace

// The new record is complete before it replaces the old one, so a failed
// allocation leaves the column as it was.
void rebuild_dense(UnionSerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows) {
  record = rebuilt(record, start, end, rows);
}

namespace {

Error dense_limit_error(const Field& field, std::uint64_t rows) {
  const std::string name(field.name());
  return err::InvalidRecord{name, std::to_string(rows) + " rows are past the " + std::to_string(kDenseLimit) +
                                      " a dense union's offsets reach in " + name};
}

}  // namespace

// Finds out whether a write would be accepted, without changing the record. It splits the rows and
// works out the cells per child as the write itself does, so a change to how `PreparedUnion` hands
// out cells has to be matched here.
Status check_rows(const UnionSerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows) {
  const bool dense = record.offsets != nullptr;
  // An inverted window counts as removing nothing, since the unsigned subtraction would wrap to a
  // huge number. Replacing rows 2 to 4 of 10 with four rows gives 10 - 3 + 4 = 11.
  const std::uint64_t removed = start <= end ? end - start : 0;
  const std::uint64_t after = len(record) - removed + rows.size();
  if (dense && after > kDenseLimit) return dense_limit_error(*record.field, after);
  if (!dense) {
    // Every member takes a cell per new row: one tally charges them all.
    MaterializationBudget tally;
    for (const UnionMember& member : record.field->dtype().members()) {
      RecordStatus charged = budget::expanded_slots(tally, member.field.dtype(), rows.size());
      if (!charged.ok()) return error_from_arrow_record(charged.error());
    }
  }
  const auto parts = split_rows(record, rows);
  for (std::size_t i = 0; i < record.children.size(); ++i) {
    const Serie& child = record.children[i];
    TM_ASSIGN_OR_RETURN(std::optional<Scalar> fill, child_filler(record, i, parts));
    const ScalarList cells = child_cells(i, parts, fill);
    if (dense) {
      const std::uint64_t l = child.len();
      // Every dense write appends to the children, which the 32-bit offsets must still reach.
      if (l + cells.size() > kDenseLimit) return dense_limit_error(*record.field, l + cells.size());
      // A dense child is checked for an append at its own end, because union row numbers mean
      // nothing inside it. A sparse child is checked at the union's own window.
      if (!cells.empty()) TM_TRY(child.check_splice(l, l, cells));
    } else {
      TM_TRY(child.check_splice(start, end, cells));
    }
  }
  return ok_status();
}

namespace {

// Counts all cells in the children, including those no row reaches any more, which is what the
// rebuild test in `PreparedUnion` weighs against the rows.
std::uint64_t stored_cells(const UnionSerie& record) {
  std::uint64_t cells = 0;
  for (const Serie& child : record.children) cells += child.len();
  return cells;
}

// Every buffer of the union and every child prepared before any changes.
class PreparedUnion final : public PreparedWrite {
 public:
  // Takes one of four ways: a sparse splice of every child, a dense write in place, a dense
  // rebuild, or a dense append to the children. Each fills only the fields it needs, and `commit`
  // acts on whichever are set. `rows` is needed only during construction, while `record` must
  // outlive the object.
  PreparedUnion(UnionSerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows)
      : record_(record) {
    const auto parts = split_rows(record, rows);
    const std::uint64_t n = parts.size();
    const std::uint64_t old_len = len(record);
    ids_.reserve(n);
    for (const auto& part : parts) {
      ids_.push_back(static_cast<std::uint8_t>(record.field->dtype().members()[part.first].type_id));
    }
    if (record.offsets == nullptr) {
      // Type ids take one byte each, so row numbers serve directly as byte positions. Every child
      // is then spliced over the same window with one cell per new row, which keeps all children
      // as long as the union.
      type_ids_.emplace(record.type_ids, 0, old_len, start, end, n, true);
      children_.reserve(record.children.size());
      for (std::size_t i = 0; i < record.children.size(); ++i) {
        children_.emplace_back(record.children[i], start, end, checked_cells(record, i, parts));
      }
      return;
    }
    // The write may stay in place only if no other row reads the cell: were rows 3 and 4 both at
    // cell 2, setting row 3 would change row 4 as well. The member must also stay the same, or the
    // type id would have to change. `locate` comes late in the test, once the window is known to
    // be one row.
    if (record.distinct_cells && n == 1 && end == start + 1 && locate(record, start).first == parts[0].first) {
      // A set within one member rewrites its cell where it lies: offsets and type ids stay.
      const auto [member, child_row] = locate(record, start);
      children_.emplace_back(record.children[member], child_row, child_row + 1, ScalarList{*parts[0].second});
      return;
    }
    // Cells of replaced rows stay in their children until they outnumber the
    // rows: then the union is laid out afresh, which keeps the stored cells
    // within twice the rows at an amortised cost per replaced row.
    const std::uint64_t new_len = old_len - (end - start) + n;
    // The total the children would hold after an append. With 10 rows, 20 stored cells and one row
    // replaced it is 21, and 21 - 10 exceeds 10, so the union is rebuilt; at 20 it would not be.
    // The test subtracts instead of doubling the row count, and compares first so that the
    // subtraction can't wrap.
    const std::uint64_t cells = stored_cells(record) + n;
    const bool compact = cells > new_len && cells - new_len > new_len;
    // A write at the very end has no row after it, so it skips the scan of later rows.
    if (compact || (start != old_len && !appends_keep_order(record, end, parts))) {
      fresh_.emplace(rebuilt(record, start, end, rows));
      return;
    }
    std::vector<std::uint64_t> next(record.children.size());
    for (std::size_t i = 0; i < next.size(); ++i) next[i] = record.children[i].len();
    offsets_.reserve(n);
    for (const auto& part : parts) {
      // `next` holds the cell each child hands out next: a child of 7 cells taking two payloads
      // gives offsets 7 and 8, whatever rows of other members lie between. The limit is tested
      // before the narrowing cast, and a cell number equal to it still fits.
      if (next[part.first] > kDenseLimit) internal_fault(fault::kUnionChildren);
      offsets_.push_back(static_cast<std::int32_t>(next[part.first]++));
    }
    type_ids_.emplace(record.type_ids, 0, old_len, start, end, n, true);
    // The same window as for the type ids, in bytes: row 3 begins at byte 12.
    offset_bytes_.emplace(record.offsets, 0, old_len * 4, start * 4, end * 4, n * 4, true);
    children_.reserve(record.children.size());
    for (std::size_t i = 0; i < record.children.size(); ++i) {
      ScalarList new_cells = child_cells(i, parts, std::nullopt);
      if (new_cells.empty()) continue;
      const std::uint64_t l = record.children[i].len();
      children_.emplace_back(record.children[i], l, l, std::move(new_cells));
    }
  }

  // A rebuilt record replaces the old one whole. Otherwise the children change first, then type
  // ids and offsets where they were prepared; a write in place prepared neither, so only its one
  // cell changes. It is meant to run once, as it moves the prepared record out.
  void commit() override {
    if (fresh_) {
      record_ = std::move(*fresh_);
      return;
    }
    for (PendingSplice& child : children_) child.commit();
    if (type_ids_) record_.type_ids = type_ids_->commit(ids_.data());
    if (offset_bytes_) record_.offsets = offset_bytes_->commit(reinterpret_cast<const std::uint8_t*>(offsets_.data()));
  }

 private:
  UnionSerie& record_;
  // The new type ids and offsets are kept as fields because `commit` hands pointers to them to the
  // byte splices, long after the constructor's locals are gone.
  std::vector<std::uint8_t> ids_;
  std::vector<std::int32_t> offsets_;
  std::optional<ByteSplice> type_ids_;
  std::optional<ByteSplice> offset_bytes_;
  // Not indexed by member in a dense write, where children without new cells have no entry.
  std::vector<PendingSplice> children_;
  // When set, it is the whole write and the splices above stay unused.
  std::optional<UnionSerie> fresh_;
};

}  // namespace

// The result refers to `record` and was worked out from its present lengths and cells, so the
// record must stay alive and unchanged until `commit`.
std::unique_ptr<PreparedWrite> prepare_splice(UnionSerie& record, std::uint64_t start, std::uint64_t end,
                                              const ScalarList& rows) {
  return std::make_unique<PreparedUnion>(record, start, end, rows);
}

// Expects `check_rows` to have accepted the same window and rows: a malformed row or a missing
// filler is a fault here, not an error.
void splice(UnionSerie& record, std::uint64_t start, std::uint64_t end, const ScalarList& rows) {
  PreparedUnion(record, start, end, rows).commit();
}

}  // namespace tessmar::serie::union_

namespace tessmar::serie::union_ {

bool append(UnionSerie& record, const UnionSerie& other) {
  const std::span<const UnionMember> mine = record.field->dtype().members();
  const std::span<const UnionMember> theirs = other.field->dtype().members();
  const bool dense = record.offsets != nullptr;
  // Type ids say which child a row lives in: both columns must read them alike.
  if (dense != (other.offsets != nullptr) || mine.size() != theirs.size() ||
      record.children.size() != other.children.size() || record.children.size() != mine.size()) {
    return false;
  }
  for (std::size_t i = 0; i < mine.size(); ++i) {
    if (mine[i].type_id != theirs[i].type_id) return false;
  }
  const std::uint64_t n = len(record);
  const std::uint64_t m = len(other);
  // Comes after the layout comparison, so an empty column with other type ids is still turned
  // down.
  if (m == 0) return true;
  std::vector<Serie> sources;
  std::vector<std::int32_t> offsets;
  if (dense) {
    if (n + m > kDenseLimit) return false;
    // Each child gives the window of cells other's rows reach, not its cells
    // left behind around them; the offsets are rebased onto this child's end.
    const std::size_t k = record.children.size();
    // `low` and `high` bound the cells reached in each child, with `high` one past the last. Cells
    // 4 and 6 give 4 and 7, a window of three that carries the unreached cell 5 along. A `low`
    // still at UINT64_MAX marks a member that no row of `other` selects.
    std::vector<std::uint64_t> low(k, UINT64_MAX), high(k, 0);
    std::vector<std::pair<std::size_t, std::uint64_t>> places;
    places.reserve(m);
    for (std::uint64_t row = 0; row < m; ++row) {
      const auto [member, child_row] = locate(other, row);
      low[member] = std::min(low[member], child_row);
      high[member] = std::max(high[member], child_row + 1);
      places.emplace_back(member, child_row);
    }
    sources.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
      if (low[i] == UINT64_MAX) continue;
      // The row total checked above isn't enough: a child may hold cells that no row reaches, and
      // the window may have gaps, so its length is tested on its own.
      if (record.children[i].len() + (high[i] - low[i]) > kDenseLimit) return false;
      Result<Serie> cut = other.children[i].slice(low[i], high[i] - low[i]);
      if (!cut.ok()) internal_fault(fault::kUnionChildren);
      sources[i] = std::move(cut).value();
    }
    offsets.reserve(m);
    for (const auto& [member, child_row] : places) {
      // With 10 cells already in this child and a window starting at cell 4, cell 6 of the other
      // child becomes 10 + (6 - 4) = 12. It has to be worked out before the children are appended,
      // while `len()` still gives the old end.
      offsets.push_back(static_cast<std::int32_t>(record.children[member].len() + (child_row - low[member])));
    }
  } else {
    sources = other.children;
  }
  // Every buffer of the union itself is prepared before any child changes.
  const std::uint8_t* ids = bytes_of(other.type_ids);
  // An empty window at the end, [n, n), makes the splice an insertion of `m` new bytes after the
  // existing ids.
  ByteSplice type_ids(record.type_ids, 0, n, n, n, m, true);
  std::optional<ByteSplice> offset_bytes;
  if (dense) offset_bytes.emplace(record.offsets, 0, n * 4, n * 4, n * 4, m * 4, true);
  // If the children can't be joined, neither commit below has run, so the type ids and offsets
  // aren't extended for rows that were not added.
  if (!structure::append_children(record.children, sources)) return false;
  record.type_ids = type_ids.commit(ids);
  if (dense) record.offsets = offset_bytes->commit(reinterpret_cast<const std::uint8_t*>(offsets.data()));
  return true;
}

}  // namespace tessmar::serie::union_
