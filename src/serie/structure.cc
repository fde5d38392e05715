/*
 * Reads, slices, exports and edits a column of records stored as one child column per field plus
 * an optional validity bitmap and a row count. Children stay aligned by row, so one row index is
 * valid at every level, and the field's child list matches the column list position by position.
 * Row writes go through a check, then a preparation that does the allocating, then a commit that
 * installs the result. Edits of cells and children build on the same layout and first make the
 * record the column's own, so that copies keep their rows.
 */
#include "serie/structure.h"

#include <arrow/array.h>
#include <arrow/array/data.h>
#include <arrow/type.h>

#include <string>
#include <utility>
#include <vector>

#include "arrow/rebuilt_array.h"
#include "datatype/datatype.h"
#include "error/internal_fault.h"
#include "expression/field_path.h"
#include "field/field.h"
#include "serie/check.h"
#include "serie/pending_splice.h"
#include "serie/union.h"

namespace tessmar::serie::structure {

FieldRef child_field(const FieldRef& field, std::size_t i) {
  const std::span<const Field> children = field->dtype().children();
  if (i >= children.size()) internal_fault(fault::kStructChildren);
  // The child lives in the struct field's shared data type: it shares the struct field's lifetime.
  return FieldRef(field, &children[i]);
}

Result<Scalar> get(const StructSerie& layout, std::uint64_t row) {
  TM_TRY(check_row(layout.field->name(), row, layout.len));
  // Validity is consulted before the children, so a null row answers one null scalar whatever its
  // child cells hold. A present row whose cells are all null still answers a list of nulls.
  if (layout.validity && !layout.validity->valid(row)) return Scalar();
  const std::span<const Field> fields = layout.field->dtype().children();
  if (fields.size() != layout.children.size()) internal_fault(fault::kStructChildren);
  // The stored, positional form: the field values in field order. A `struct`
  // value would order them by name and lose the declared order.
  ScalarList values;
  values.reserve(fields.size());
  for (const Serie& child : layout.children) {
    // Wide rows of mostly null children: each value moves once, into its place.
    Result<Scalar> value = child.get(row);
    if (!value.ok()) return std::move(value).error();
    values.push_back(std::move(value).value());
  }
  return Scalar::serie(std::move(values));
}

Result<bool> is_null(const StructSerie& layout, std::uint64_t row) {
  TM_TRY(check_row(layout.field->name(), row, layout.len));
  return layout.validity && !layout.validity->valid(row);
}

Result<StructSerie> slice(const StructSerie& layout, std::uint64_t offset, std::uint64_t count) {
  TM_TRY(check_window(layout.field->name(), offset, count, layout.len));
  std::vector<Serie> children;
  children.reserve(layout.children.size());
  for (const Serie& child : layout.children) {
    TM_ASSIGN_OR_RETURN(Serie cut, child.slice(offset, count));
    children.push_back(std::move(cut));
  }
  // The count is passed on explicitly because a struct without children has no column to take it
  // from.
  return StructSerie{std::move(children), layout.field, slice_bitmap(layout.validity, offset, count), count};
}

namespace {
constexpr StaticText kProjectsToStruct = "a record field projects to a struct";
constexpr StaticText kChildrenHoldRows = "a record column's children hold its rows: no public path misaligns them";
}  // namespace

std::shared_ptr<::arrow::Array> to_array(const StructSerie& layout) {
  Result<ProjectionRef> projection = layout.field->arrow_projection();
  if (!projection.ok()) internal_fault(kProjectsToStruct);
  std::shared_ptr<::arrow::DataType> type = projection.value()->type();
  if (type->id() != ::arrow::Type::STRUCT) internal_fault(kProjectsToStruct);
  // The projected type comes from the field and the arrays from the columns, so their counts have
  // to agree before fields[i] is paired with child i below.
  if (type->num_fields() != static_cast<int>(layout.children.size())) internal_fault(kChildrenHoldRows);
  std::vector<std::shared_ptr<::arrow::ArrayData>> children;
  children.reserve(layout.children.size());
  // A child imported from outside may keep another Arrow type of its field (a
  // large string for a string field): the struct type follows the children.
  std::vector<std::shared_ptr<::arrow::Field>> fields = type->fields();
  bool retyped = false;
  for (std::size_t i = 0; i < layout.children.size(); ++i) {
    std::shared_ptr<::arrow::Array> array = layout.children[i].to_array();
    // Each child must have exactly the struct's row count. A shorter one would leave the struct
    // array with rows that point past the child's data.
    if (array == nullptr || array->length() != static_cast<std::int64_t>(layout.len)) internal_fault(kChildrenHoldRows);
    if (!array->type()->Equals(*fields[i]->type())) {
      // WithType makes a new Arrow field, so the projected type, which is shared, keeps its own
      // fields. Only this array's type is rebuilt, and only when a child differs.
      fields[i] = fields[i]->WithType(array->type());
      retyped = true;
    }
    children.push_back(array->data());
  }
  if (retyped) type = ::arrow::struct_(std::move(fields));
  const auto rows = static_cast<std::int64_t>(layout.len);
  const auto nulls = static_cast<std::int64_t>(layout.validity ? layout.validity->null_count : 0);
  auto out = arrow_records::rebuilt_array(
      ::arrow::ArrayData::Make(type, rows, {validity_buffer(layout.validity)}, std::move(children), nulls));
  if (!out.ok()) internal_fault(kChildrenHoldRows);
  return std::move(*out);
}

namespace {

constexpr StaticText kCellsChecked = "check ran on these rows: a placeholder it built, write builds again";

// A null row is recognised by having neither named members nor items, so a bare integer counts as
// null here too.
bool is_null_row(const Scalar& row) { return row.fields() == nullptr && row.items() == nullptr; }

}  // namespace

Result<ScalarList> member_rows(const StructSerie& layout, const ScalarList& rows, std::size_t i) {
  return StructSerie::child_rows(layout.field, i, rows);
}

}  // namespace tessmar::serie::structure

namespace tessmar {

// Turns rows into one child's column of cells. A record row is looked up by the child's name and a
// sequence row by position: for i = 1, the row [3, "z"] gives "z", while the one-item row [3] is
// too short and gives the filler. The output has one cell per input row, in the same order, which
// keeps the children aligned.
Result<ScalarList> StructSerie::child_rows(const FieldRef& field, std::size_t i, const ScalarList& rows) {
  using namespace serie;
  const std::span<const Field> fields = field->dtype().children();
  if (i >= fields.size()) internal_fault(fault::kStructChildren);
  // A cell no row sets takes the child's filler: null, or for a union child
  // the row of its default member, which a union has no null row for.
  std::optional<Scalar> fill;
  // The filler is made on the first missing cell and then reused, so a child type whose filler
  // fails causes an error only when some row really lacks that cell.
  const auto missing = [&]() -> Result<Scalar> {
    if (!fill) {
      TM_ASSIGN_OR_RETURN(Scalar made, serie::union_::filler(fields[i].dtype()));
      fill = std::move(made);
    }
    return *fill;
  };
  ScalarList out;
  out.reserve(rows.size());
  for (const Scalar& row : rows) {
    const Scalar* member = nullptr;
    if (row.fields() != nullptr) {
      member = row.lookup(fields[i].name());
    } else if (const ScalarList* items = row.items(); items != nullptr && i < items->size()) {
      member = &(*items)[i];
    }
    if (member != nullptr) {
      out.push_back(*member);
    } else {
      TM_ASSIGN_OR_RETURN(Scalar cell, missing());
      out.push_back(std::move(cell));
    }
  }
  return out;
}

}  // namespace tessmar

namespace tessmar::serie::structure {

// Builds the same cells that PreparedStruct builds later, so a missing-cell failure or a child's
// refusal shows up here, while nothing has been written yet.
Status check_splice(const StructSerie& layout, std::uint64_t start, std::uint64_t end, const ScalarList& rows) {
  for (std::size_t i = 0; i < layout.children.size(); ++i) {
    TM_ASSIGN_OR_RETURN(ScalarList cells, member_rows(layout, rows, i));
    TM_TRY(layout.children[i].check_splice(start, end, cells));
  }
  return ok_status();
}

namespace {

// The validity and every child prepared before any of them changes: a failed
// allocation anywhere leaves all the rows as they were, and children the
// record holds alone are written in place, so a splice costs the rows it
// moves rather than the column.
class PreparedStruct final : public PreparedWrite {
 public:
  // Must follow a successful check_splice on the same rows. The row count after the splice is
  // worked out first: 3 rows with rows 1 to 2 (end excluded) replaced by 3 new ones give 5.
  PreparedStruct(StructSerie& layout, std::uint64_t start, std::uint64_t end, ScalarList rows)
      : layout_(layout), new_len_(grown_rows(layout.len, end - start, rows.size())) {
    // One byte for each new row, 1 for present and 0 for null. The old bits outside start to end
    // come from the existing bitmap.
    std::vector<std::uint8_t> valid(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) valid[i] = is_null_row(rows[i]) ? 0 : 1;
    // A named null pointer lets the conditional below yield the old buffer itself. A temporary
    // there would copy the pointer and add an owner to a buffer that is meant to be extended in
    // place when the record holds it alone.
    static const std::shared_ptr<::arrow::Buffer> kNone;
    const std::optional<Bitmap>& old = layout.validity;
    // A bitmap this record alone holds grows in place.
    validity_.emplace(old ? old->buffer : kNone, old ? old->offset : 0, old ? old->null_count : 0, layout.len, start,
                      end, valid, true);
    children_.reserve(layout.children.size());
    for (std::size_t i = 0; i < layout.children.size(); ++i) {
      Result<ScalarList> cells = member_rows(layout, rows, i);
      // check_splice has already built these cells from the same rows, so a failure here means the
      // caller skipped the check or changed the rows in between. It is treated as a broken
      // contract, not as a user error.
      if (!cells.ok()) internal_fault(kCellsChecked);
      children_.emplace_back(layout.children[i], start, end, std::move(cells).value());
    }
  }

  // Installs what the constructor prepared. Until the last line the children already have the new
  // row count while len still has the old one, so the layout must not be read in the middle of a
  // commit.
  void commit() override {
    for (PendingSplice& child : children_) child.commit();
    layout_.validity = validity_->commit();
    layout_.len = new_len_;
  }

 private:
  // Held by reference: the layout must outlive this object and must not be written between
  // preparation and commit, because new_len_ and the prepared validity are based on its rows at
  // construction.
  StructSerie& layout_;
  std::uint64_t new_len_;
  std::optional<ValiditySplice> validity_;
  std::vector<PendingSplice> children_;
};

}  // namespace

std::unique_ptr<PreparedWrite> prepare_splice(StructSerie& layout, std::uint64_t start, std::uint64_t end,
                                              ScalarList rows) {
  return std::make_unique<PreparedStruct>(layout, start, end, std::move(rows));
}

void splice(StructSerie& layout, std::uint64_t start, std::uint64_t end, ScalarList rows) {
  PreparedStruct(layout, start, end, std::move(rows)).commit();
}

// The counter done is the number of targets already handled, and undo cuts back just those. If the
// third of three targets refuses, done is 2, so targets 0 and 1 return to their recorded lengths.
// The refusing target is not touched, which relies on append_in_place leaving its target unchanged
// when it fails.
bool append_children(std::vector<Serie>& targets, std::span<const Serie> sources) {
  if (sources.size() > targets.size()) internal_fault(fault::kStructChildren);
  // Allocated before the first append, so a failure here has nothing to undo.
  std::vector<std::uint64_t> rows(sources.size());
  std::size_t done = 0;
  // Cuts the rows just added; the kept rows were never moved.
  const auto undo = [&] {
    for (std::size_t i = 0; i < done; ++i) {
      // A target whose source was empty still has its recorded length and is skipped. For the
      // others, the rows from the old length to the end are replaced by nothing.
      if (targets[i].len() != rows[i]) targets[i].splice_unchecked(rows[i], targets[i].len(), {});
    }
  };
  try {
    for (; done < sources.size(); ++done) {
      // Recorded before the empty-source test, so undo also finds a valid old length for a target
      // that was skipped.
      rows[done] = targets[done].len();
      if (sources[done].len() == 0) continue;
      if (!targets[done].append_in_place(sources[done])) {
        undo();
        return false;
      }
    }
  } catch (...) {
    undo();
    throw;
  }
  return true;
}

bool append(StructSerie& layout, const StructSerie& other) {
  const std::size_t c = layout.children.size();
  // Tested before the empty case, so a record with too few children is refused even when it has no
  // rows.
  if (other.children.size() < c) return false;
  const std::uint64_t m = other.len;
  if (m == 0) return true;
  const std::uint64_t new_len = grown_rows(layout.len, 0, m);
  // The validity allocates before any child changes.
  static const std::shared_ptr<::arrow::Buffer> kNone;
  const std::optional<Bitmap>& old = layout.validity;
  // Start and end are both the current row count, so no old row is replaced and the m validity
  // bits of the other record go after the existing ones.
  ValiditySplice validity(old ? old->buffer : kNone, old ? old->offset : 0, old ? old->null_count : 0, layout.len,
                          layout.len, layout.len, other.validity, m, true);
  // On a refusal the children are already cut back and the prepared validity is dropped without a
  // commit, so the bitmap and the count still describe the old rows.
  if (!append_children(layout.children, std::span<const Serie>(other.children).first(c))) return false;
  layout.validity = validity.commit();
  layout.len = new_len;
  return true;
}

}  // namespace tessmar::serie::structure

namespace tessmar {
namespace {

Error record_error(const StructSerie& layout, std::string reason) {
  return Error(err::InvalidRecord{std::string(layout.field->name()), std::move(reason)});
}

// Compares names exactly, case included, and answers the first match. The position also indexes
// layout.children, because fields and columns share one order.
std::optional<std::size_t> child_named(const StructSerie& layout, std::string_view name) {
  const std::span<const Field> fields = layout.field->dtype().children();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name() == name) return i;
  }
  return std::nullopt;
}

}  // namespace

Status StructSerie::check_splice(const StructSerie& layout, std::uint64_t start, std::uint64_t end,
                                 const ScalarList& rows) {
  return serie::structure::check_splice(layout, start, end, rows);
}

void StructSerie::write_splice(StructSerie& layout, std::uint64_t start, std::uint64_t end, ScalarList rows) {
  serie::structure::splice(layout, start, end, std::move(rows));
}

// Descends one path step per call with the same row index at each level. For inner.x, the first
// call finds the child inner and calls itself on that record with the remaining step x, which is
// then set as a plain cell. Errors therefore name the record at which the path failed, not the
// outermost one.
Status StructSerie::set_cell(StructSerie& layout, std::span<const FieldSegment> steps, std::uint64_t index,
                             Scalar value) {
  const std::string_view name = layout.field->name();
  TM_TRY(serie::check_row(name, index, layout.len));
  // A cell written under a null row would stay hidden, since get answers null from the validity
  // alone. The caller has to set the whole row instead.
  if (layout.validity && !layout.validity->valid(index)) {
    return record_error(layout, "row " + std::to_string(index) + " of " + std::string(name) +
                                    " is absent; set the whole row");
  }
  if (steps.empty()) return record_error(layout, "a cell of " + std::string(name) + " is a child's name, got an empty path");
  const FieldSegment& step = steps.front();
  if (step.kind != FieldSegment::Kind::Field) {
    std::string shown;
    FieldPath::write_step(step, true, shown);
    return record_error(layout, "a cell of " + std::string(name) + " is a child's name, got " + shown);
  }
  const std::optional<std::size_t> at = child_named(layout, step.name.view());
  if (!at) return record_error(layout, std::string(name) + " has no child named " + step.name.str());
  Serie& child = layout.children[*at];
  if (steps.size() == 1) return child.set(index, std::move(value));
  if (child.tag() != SerieTag::Struct) {
    return record_error(layout, step.name.str() + " of " + std::string(name) + " is not a record column, so it holds no cell " +
                                    std::string(child.field() ? child.field()->name() : std::string_view()));
  }
  // own_record gives the nested record to this column alone before it is changed, so a copy that
  // shares the child keeps its old cell.
  return set_cell(child.own_record<StructSerie>(), steps.subspan(1), index, std::move(value));
}

Status StructSerie::set_child(StructSerie& layout, Serie child) {
  if (child.is_run()) return Error(err::InvalidRecord{std::string(kRunName), "a schema-free run declares no field"});
  if (child.len() != layout.len) {
    return record_error(layout, "a child of " + std::to_string(child.len()) + " rows does not fit the " +
                                    std::to_string(layout.len) + " rows " + std::string(layout.field->name()) +
                                    " holds");
  }
  // The dereference depends on the test above: a schema-free run declares no field and has already
  // been refused.
  const Field& child_field = *child.field();
  // The edit is made on a copy, because the field object is shared and other columns may still
  // describe themselves with it.
  Field updated = *layout.field;
  const std::optional<std::size_t> at = child_named(layout, child_field.name());
  if (at) {
    TM_TRY(updated.set_child_at(*at, child_field));
  } else {
    std::vector<Field> fields = layout.field->dtype().children_copy();
    fields.push_back(child_field);
    TM_ASSIGN_OR_RETURN(DataType rebuilt, DataType::new_struct(std::move(fields)));
    TM_ASSIGN_OR_RETURN(updated, layout.field->with_dtype(std::move(rebuilt)));
  }
  // Every allocation before the first change: the layout stays whole on a throw.
  auto shared = std::make_shared<const Field>(std::move(updated));
  // With the room reserved, the push_back below does not reallocate, so the new field and the new
  // column are installed together and the two lists keep equal length.
  if (!at) layout.children.reserve(layout.children.size() + 1);
  layout.field = std::move(shared);
  if (at) {
    layout.children[*at] = std::move(child);
  } else {
    layout.children.push_back(std::move(child));
  }
  return ok_status();
}

Result<StructSerie> StructSerie::without_child(const StructSerie& layout, std::string_view name) {
  const std::optional<std::size_t> at = child_named(layout, name);
  if (!at) return record_error(layout, std::string(layout.field->name()) + " has no child named " + quoted_form(name));
  Field updated = *layout.field;
  TM_TRY(updated.remove_child_at(*at));
  StructSerie out{{}, std::make_shared<const Field>(std::move(updated)), layout.validity, layout.len};
  // The subtraction cannot wrap: a name was found, so there is at least one child.
  out.children.reserve(layout.children.size() - 1);
  for (std::size_t i = 0; i < layout.children.size(); ++i) {
    if (i != *at) out.children.push_back(layout.children[i]);
  }
  return out;
}

std::shared_ptr<::arrow::Array> StructSerie::to_array(const StructSerie& layout) {
  return serie::structure::to_array(layout);
}

namespace serie::structure {

Status set_cell(Serie& serie, std::span<const FieldSegment> steps, std::uint64_t index, Scalar value) {
  if (serie.tag() != SerieTag::Struct) return not_a_record_error(serie, "holds no cell");
  return StructSerie::set_cell(serie.own_record<StructSerie>(), steps, index, std::move(value));
}

Status set_child(Serie& serie, Serie child) {
  if (serie.tag() != SerieTag::Struct) return not_a_record_error(serie, "holds no child");
  return StructSerie::set_child(serie.own_record<StructSerie>(), std::move(child));
}

Result<Serie> without_child(const Serie& serie, std::string_view name) {
  if (serie.tag() != SerieTag::Struct) return not_a_record_error(serie, "holds no child");
  // Reads the record without taking ownership of it, since the source is left as it is and the new
  // layout shares the remaining children.
  TM_ASSIGN_OR_RETURN(StructSerie layout, StructSerie::without_child(serie.record<StructSerie>(), name));
  return Serie::wrap(SerieTag::Struct, std::move(layout));
}

}  // namespace serie::structure
}  // namespace tessmar
