/*
 * Dispatches the operations of a type-erased column: a Serie is a tag plus an untyped shared
 * payload, and the tag's family decides which record type the payload is read as and which layout
 * module does the work. Reads go straight from that switch to the module, while a schema-free run
 * is handled here on its list of scalars. Writes funnel into splice, which checks the range,
 * brings rows into canonical form, asks check_splice for refusals and only then lets write_splice
 * change the payload; primitives go through their own checked splice instead. Appending tries a
 * buffer-level path first and falls back to splicing scalars. Payloads may have several holders,
 * so writers go through own_record, or payload_unique for runs, before changing anything.
 */
#include "serie/serie.h"

#include <arrow/array.h>
#include <arrow/array/data.h>

#include <string>
#include <utility>

#include "error/internal_fault.h"
#include "field/field.h"
#include "serie/boolean.h"
#include "serie/bytes.h"
#include "serie/check.h"
#include "serie/enums.h"
#include "serie/mapping.h"
#include "serie/primitive.h"
#include "serie/runend.h"
#include "serie/scalar_iter.h"
#include "serie/sequence.h"
#include "serie/structure.h"
#include "serie/union.h"
#include "serie/variant.h"
#include "value/canonical.h"

namespace tessmar {

namespace {

using Family = SerieFamily;

// The switches below branch on the family rather than the tag, so a new tag in an existing family
// needs no new arm. The record type named in an arm must be the one stored for that family,
// because the payload itself carries no type to check against.
constexpr Family family_of(SerieTag tag) { return serie_tag_row(tag).family; }

// Has static lifetime because field() returns a reference: a run has no record to point into, so
// it hands out this empty one.
const FieldRef kNoField;

// Being noreturn, it lets the value-returning switches end in a default arm without a return
// statement.
[[noreturn]] void no_arm() { internal_fault(fault::kNoArm); }

}  // namespace

SerieFamily serie_family(SerieTag tag) { return family_of(tag); }
std::string_view serie_layout_name(SerieTag tag) { return serie_tag_row(tag).layout; }
bool is_primitive_tag(SerieTag tag) { return family_of(tag) == Family::Primitive; }
bool is_byte_tag(SerieTag tag) { return family_of(tag) == Family::Bytes; }
// Variable-size and fixed-size sequences are separate families with different record types, so a
// true result does not tell which record the payload holds.
bool is_sequence_tag(SerieTag tag) {
  return family_of(tag) == Family::Sequence || family_of(tag) == Family::FixedSequence;
}

// Gives 0 for a tag outside the primitive family, whatever width its table row may hold, so 0
// reads as "not a primitive".
std::uint32_t primitive_width(SerieTag tag) { return is_primitive_tag(tag) ? serie_tag_row(tag).width : 0; }

// An empty run, not an empty payload: run_scalars() dereferences the pointer without a null test,
// so even a default column must own a list.
Serie::Serie() : tag_(SerieTag::Run), payload_(std::make_shared<ScalarList>()) {}

Serie Serie::run(ScalarList scalars) {
  return Serie(SerieTag::Run, std::make_shared<ScalarList>(std::move(scalars)));
}

// Valid only while the tag is Run. The cast from the untyped payload is unchecked, so callers must
// have tested the family first.
const ScalarList& Serie::run_scalars() const { return *static_cast<const ScalarList*>(payload_.get()); }

// The length comes from whichever part of the record has one entry per row. For a dictionary that
// is the keys, not the distinct values: keys 0, 1, 0 over two values make three rows. For a
// variant it is the metadata array.
std::uint64_t Serie::len() const {
  switch (family_of(tag_)) {
    case Family::Run: return run_scalars().size();
    case Family::Null: return record<NullSerie>().len;
    case Family::Boolean: return static_cast<std::uint64_t>(record<BooleanSerie>().array->length);
    case Family::Primitive: return static_cast<std::uint64_t>(record<PrimitiveSerie>().array->length);
    case Family::Bytes: return static_cast<std::uint64_t>(record<BytesSerie>().array->length);
    case Family::Sequence: return serie::sequence::len(tag_, record<SequenceSerie>());
    case Family::FixedSequence: return record<FixedSizeSequenceSerie>().len;
    case Family::Struct: return record<StructSerie>().len;
    case Family::Map: return serie::mapping::len(record<MapSerie>());
    case Family::Union: return serie::union_::len(record<UnionSerie>());
    case Family::Dictionary: return record<DictionarySerie>().keys.len();
    case Family::RunEnd: return record<RunEndEncodedSerie>().len;
    case Family::Variant: return static_cast<std::uint64_t>(record<VariantSerie>().metadata->length);
    default: no_arm();
  }
}

std::uint64_t Serie::null_count() const {
  // An absent bitmap means that no row is null, hence 0 rather than an error.
  const auto bitmap_nulls = [](const std::optional<Bitmap>& b) -> std::uint64_t { return b ? b->null_count : 0; };
  switch (family_of(tag_)) {
    case Family::Run: {
      std::uint64_t nulls = 0;
      // A run keeps no bitmap or cached count, so this walks the whole list on each call.
      for (const Scalar& s : run_scalars()) nulls += s.is_null() ? 1 : 0;
      return nulls;
    }
    case Family::Null: return record<NullSerie>().len;
    // GetNullCount() is used instead of the null_count member because Arrow may leave that member
    // as "unknown" (-1) until somebody asks; the cast to unsigned would turn that into a huge
    // number.
    case Family::Boolean: return static_cast<std::uint64_t>(record<BooleanSerie>().array->GetNullCount());
    case Family::Primitive: return static_cast<std::uint64_t>(record<PrimitiveSerie>().array->GetNullCount());
    case Family::Bytes: return static_cast<std::uint64_t>(record<BytesSerie>().array->GetNullCount());
    case Family::Sequence: return bitmap_nulls(record<SequenceSerie>().validity);
    case Family::FixedSequence: return bitmap_nulls(record<FixedSizeSequenceSerie>().validity);
    case Family::Struct: return bitmap_nulls(record<StructSerie>().validity);
    case Family::Map: return bitmap_nulls(record<MapSerie>().validity);
    case Family::Variant: return bitmap_nulls(record<VariantSerie>().validity);
    case Family::RunEnd: return serie::runend::null_count(record<RunEndEncodedSerie>());
    case Family::Union: return serie::union_::null_count(record<UnionSerie>());
    case Family::Dictionary: return serie::enums::null_count(record<DictionarySerie>());
    default: no_arm();
  }
}

// Empty for a run, so callers must test the result before dereferencing it. For the other families
// the reference points into the payload record and is good only as long as that record lives; do
// not keep it across a write.
const FieldRef& Serie::field() const {
  switch (family_of(tag_)) {
    case Family::Run: return kNoField;
    case Family::Null: return record<NullSerie>().field;
    case Family::Boolean: return record<BooleanSerie>().field;
    case Family::Primitive: return record<PrimitiveSerie>().field;
    case Family::Bytes: return record<BytesSerie>().field;
    case Family::Sequence: return record<SequenceSerie>().field;
    case Family::FixedSequence: return record<FixedSizeSequenceSerie>().field;
    case Family::Struct: return record<StructSerie>().field;
    case Family::Union: return record<UnionSerie>().field;
    case Family::Dictionary: return record<DictionarySerie>().field;
    case Family::Map: return record<MapSerie>().field;
    case Family::RunEnd: return record<RunEndEncodedSerie>().field;
    case Family::Variant: return record<VariantSerie>().field;
  }
  no_arm();
}

// A run reports kRunName, which gives the range checks in splice, insert and set a name to put in
// their errors even when there is no field.
std::string_view Serie::name() const {
  const FieldRef& f = field();
  return f ? f->name() : kRunName;
}

// A bad row comes back as an error in the Result, unlike value_at(), which answers with nullopt,
// and row_value(), which treats it as an internal fault.
Result<Scalar> Serie::get(std::uint64_t row) const {
  switch (family_of(tag_)) {
    case Family::Run: {
      const ScalarList& scalars = run_scalars();
      // Must come before the indexing below, which does no bounds check of its own.
      TM_TRY(serie::check_row(kRunName, row, scalars.size()));
      return scalars[row];
    }
    case Family::Null: return serie::null::get(record<NullSerie>(), row);
    case Family::Boolean: return serie::boolean::get(record<BooleanSerie>(), row);
    case Family::Primitive: return serie::primitive::get(record<PrimitiveSerie>(), row);
    case Family::Struct: return serie::structure::get(record<StructSerie>(), row);
    case Family::Map: return serie::mapping::get(record<MapSerie>(), row);
    case Family::Variant: return serie::variant::get(record<VariantSerie>(), row);
    case Family::Bytes: return serie::bytes::get(record<BytesSerie>(), row);
    case Family::RunEnd: return serie::runend::get(record<RunEndEncodedSerie>(), row);
    case Family::Sequence: return serie::sequence::row_at(tag_, record<SequenceSerie>(), row);
    case Family::FixedSequence: return serie::sequence::row_at_fixed(record<FixedSizeSequenceSerie>(), row);
    case Family::Union: return serie::union_::get(record<UnionSerie>(), row);
    case Family::Dictionary: return serie::enums::get(record<DictionarySerie>(), row);
    default: no_arm();
  }
}

Result<bool> Serie::is_null(std::uint64_t row) const {
  switch (family_of(tag_)) {
    case Family::Run: {
      const ScalarList& scalars = run_scalars();
      TM_TRY(serie::check_row(kRunName, row, scalars.size()));
      return scalars[row].is_null();
    }
    case Family::Null: return serie::null::is_null(record<NullSerie>(), row);
    case Family::Boolean: return serie::boolean::is_null(record<BooleanSerie>(), row);
    case Family::Primitive: return serie::primitive::is_null(record<PrimitiveSerie>(), row);
    case Family::Struct: return serie::structure::is_null(record<StructSerie>(), row);
    case Family::Map: return serie::mapping::is_null(record<MapSerie>(), row);
    case Family::Variant: return serie::variant::is_null(record<VariantSerie>(), row);
    case Family::Bytes: return serie::bytes::is_null(record<BytesSerie>(), row);
    case Family::RunEnd: return serie::runend::is_null(record<RunEndEncodedSerie>(), row);
    case Family::Sequence: return serie::sequence::is_null(tag_, record<SequenceSerie>(), row);
    case Family::FixedSequence: return serie::sequence::is_null_fixed(record<FixedSizeSequenceSerie>(), row);
    case Family::Union: return serie::union_::is_null(record<UnionSerie>(), row);
    case Family::Dictionary: return serie::enums::is_null(record<DictionarySerie>(), row);
    default: no_arm();
  }
}

Result<Serie> Serie::slice(std::uint64_t offset, std::uint64_t count) const {
  switch (family_of(tag_)) {
    case Family::Run: {
      const ScalarList& scalars = run_scalars();
      // The window is checked first, so offset + count stays within the list when the iterators
      // are formed. With offset 2 and count 3 the scalars at 2, 3 and 4 are copied into a new run
      // that shares nothing with this one.
      TM_TRY(serie::check_window(kRunName, offset, count, scalars.size()));
      return Serie::run(ScalarList(scalars.begin() + static_cast<std::ptrdiff_t>(offset),
                                   scalars.begin() + static_cast<std::ptrdiff_t>(offset + count)));
    }
    case Family::Null: {
      TM_ASSIGN_OR_RETURN(NullSerie layout, serie::null::slice(record<NullSerie>(), offset, count));
      return Serie::wrap(tag_, std::move(layout));
    }
    case Family::Boolean: {
      TM_ASSIGN_OR_RETURN(BooleanSerie layout, serie::boolean::slice(record<BooleanSerie>(), offset, count));
      return Serie::wrap(tag_, std::move(layout));
    }
    case Family::Primitive: {
      TM_ASSIGN_OR_RETURN(PrimitiveSerie layout, serie::primitive::slice(record<PrimitiveSerie>(), offset, count));
      // Slicing keeps the tag, and some layouts are rewrapped through their own module rather than
      // Serie::wrap. Keep each family on the wrapper it uses here when adding or moving arms.
      return serie::primitive::wrap(tag_, std::move(layout));
    }
    case Family::Struct: {
      TM_ASSIGN_OR_RETURN(StructSerie layout, serie::structure::slice(record<StructSerie>(), offset, count));
      return Serie::wrap(tag_, std::move(layout));
    }
    case Family::Map: {
      TM_ASSIGN_OR_RETURN(MapSerie layout, serie::mapping::slice(record<MapSerie>(), offset, count));
      return Serie::wrap(tag_, std::move(layout));
    }
    case Family::Variant: {
      TM_ASSIGN_OR_RETURN(VariantSerie layout, serie::variant::slice(record<VariantSerie>(), offset, count));
      return Serie::wrap(tag_, std::move(layout));
    }
    case Family::Bytes: {
      TM_ASSIGN_OR_RETURN(BytesSerie layout, serie::bytes::slice(record<BytesSerie>(), offset, count));
      return Serie::wrap(tag_, std::move(layout));
    }
    case Family::RunEnd: {
      TM_ASSIGN_OR_RETURN(RunEndEncodedSerie layout, serie::runend::slice(record<RunEndEncodedSerie>(), offset, count));
      return serie::runend::wrap(std::move(layout));
    }
    case Family::Sequence: {
      TM_ASSIGN_OR_RETURN(SequenceSerie layout, serie::sequence::slice(tag_, record<SequenceSerie>(), offset, count));
      return serie::sequence::wrap(tag_, std::move(layout));
    }
    case Family::FixedSequence: {
      TM_ASSIGN_OR_RETURN(FixedSizeSequenceSerie layout,
                          serie::sequence::slice_fixed(record<FixedSizeSequenceSerie>(), offset, count));
      return serie::sequence::wrap_fixed(std::move(layout));
    }
    case Family::Union: {
      TM_ASSIGN_OR_RETURN(UnionSerie layout, serie::union_::slice(record<UnionSerie>(), offset, count));
      return serie::union_::wrap(std::move(layout));
    }
    case Family::Dictionary: {
      TM_ASSIGN_OR_RETURN(DictionarySerie layout, serie::enums::slice(record<DictionarySerie>(), offset, count));
      return serie::enums::wrap(std::move(layout));
    }
    default: no_arm();
  }
}

// A run yields a null pointer because its scalars have no declared type to build an Arrow array
// from. Callers that cannot handle null should use require_array().
std::shared_ptr<arrow::Array> Serie::to_array() const {
  switch (family_of(tag_)) {
    case Family::Run: return nullptr;
    case Family::Null: return serie::null::to_array(record<NullSerie>());
    case Family::Boolean: return serie::boolean::to_array(record<BooleanSerie>());
    case Family::Primitive: return serie::primitive::to_array(record<PrimitiveSerie>());
    case Family::Struct: return serie::structure::to_array(record<StructSerie>());
    case Family::Map: return serie::mapping::to_array(record<MapSerie>());
    case Family::Variant: return serie::variant::to_array(record<VariantSerie>());
    case Family::Bytes: return serie::bytes::to_array(record<BytesSerie>());
    case Family::RunEnd: return serie::runend::to_array(record<RunEndEncodedSerie>());
    case Family::Sequence: return serie::sequence::to_array(tag_, record<SequenceSerie>());
    case Family::FixedSequence: return serie::sequence::to_array_fixed(record<FixedSizeSequenceSerie>());
    case Family::Union: return serie::union_::to_array(record<UnionSerie>());
    case Family::Dictionary: return serie::enums::to_array(record<DictionarySerie>());
    default: no_arm();
  }
}

// Turns both kinds of absence, no field and no array, into an InvalidRecord error, so a successful
// result is never a null pointer.
Result<std::shared_ptr<arrow::Array>> Serie::require_array() const {
  if (!field()) return Error(err::InvalidRecord{std::string(kRunName), "a schema-free run declares no field"});
  std::shared_ptr<arrow::Array> array = to_array();
  if (!array) return Error(err::InvalidRecord{std::string(kRunName), "a schema-free run names no Arrow layout"});
  return array;
}

// Looks at the rows without changing the column. write_splice() returns nothing and so cannot
// refuse a row, which means that whatever a layout may reject has to be reported from here, before
// the write starts.
Status Serie::check_splice(std::uint64_t start, std::uint64_t end, const ScalarList& scalars) const {
  (void)start;
  (void)end;
  (void)scalars;
  switch (family_of(tag_)) {
    case Family::Run:
    case Family::Null:
    case Family::Boolean:
    // These families add no refusal at this stage: the range and the canonical form of the rows
    // have been dealt with by the caller.
    case Family::Primitive: return ok_status();
    case Family::Bytes: return serie::bytes::check(record<BytesSerie>(), start, end, scalars);
    case Family::Struct: return serie::structure::check_splice(record<StructSerie>(), start, end, scalars);
    case Family::Map: return serie::mapping::check_splice(record<MapSerie>(), start, end, scalars);
    case Family::Variant: return serie::bytes::check_variant_splice(record<VariantSerie>(), start, end, scalars);
    case Family::RunEnd: return serie::runend::check_splice(record<RunEndEncodedSerie>(), start, end, scalars);
    case Family::Sequence: return serie::sequence::check_splice(tag_, record<SequenceSerie>(), start, end, scalars);
    case Family::FixedSequence:
      return serie::sequence::check_splice_fixed(record<FixedSizeSequenceSerie>(), start, end, scalars);
    case Family::Dictionary: return serie::enums::check_rows(record<DictionarySerie>(), scalars);
    case Family::Union: return serie::union_::check_rows(record<UnionSerie>(), start, end, scalars);
    default: no_arm();
  }
}

// Replaces rows [start, end) with the given scalars, whose number may differ from end - start. An
// empty range inserts and an empty list deletes: on five rows, splice(1, 3, {x}) leaves four.
// Insert, set, remove, shrinking and the append fallback are all built on this.
Status Serie::splice(std::uint64_t start, std::uint64_t end, ScalarList scalars) {
  // The checked arm canonicalises the rows itself, straight into the buffers.
  if (family_of(tag_) == Family::Primitive) {
    return serie::primitive::splice(own_record<PrimitiveSerie>(), start, end, std::move(scalars));
  }
  // Comes before everything else because the later steps subtract start from end and form
  // iterators from both without checking them again.
  TM_TRY(serie::check_row_range(name(), start, end, len()));
  switch (family_of(tag_)) {
    // Families with a checked arm of their own take the raw rows here and put
    // them into canonical form themselves, skipping the generic pass below.
    default: break;
  }
  // A run has no field and therefore no type to convert to, so its scalars are stored just as
  // given. For the rest, conversion works on the local list, so a failure halfway through leaves
  // the column untouched.
  if (const FieldRef& f = field()) {
    for (Scalar& s : scalars) {
      TM_ASSIGN_OR_RETURN(s, value::canonical::canonical_for_field(*f, std::move(s)));
    }
  }
  // Runs after the conversion because it must judge the rows in the form that will be written.
  TM_TRY(check_splice(start, end, scalars));
  write_splice(start, end, std::move(scalars));
  return ok_status();
}

// Writes without checking: the caller must already have validated the range, converted the rows
// and passed check_splice().
void Serie::write_splice(std::uint64_t start, std::uint64_t end, ScalarList scalars) {
  switch (family_of(tag_)) {
    case Family::Run: {
      const ScalarList& old = run_scalars();
      if (payload_unique()) {
        // A run held once is edited in place: only the touched scalars move.
        // Room is made before the first scalar moves, so a failed allocation
        // leaves the run as it was.
        auto& own = *static_cast<ScalarList*>(payload_.get());
        // The subtraction cannot wrap because end is within the list. The iterators below are
        // taken only after this call, since reserve may move the storage; the later insert then
        // fits the reserved room.
        own.reserve(own.size() - (end - start) + scalars.size());
        const auto first = own.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = own.begin() + static_cast<std::ptrdiff_t>(end);
        const std::size_t replaced = end - start;
        // The overlap is overwritten and only the difference is inserted or erased. Replacing [1,
        // 3) with three scalars moves two over the old ones and inserts the third at position 3;
        // with one scalar, common is 1 and position 2 is erased. Equal sizes end in erasing an
        // empty range, which does nothing.
        const std::size_t common = std::min(replaced, scalars.size());
        std::move(scalars.begin(), scalars.begin() + static_cast<std::ptrdiff_t>(common), first);
        if (scalars.size() > replaced) {
          own.insert(last, std::make_move_iterator(scalars.begin() + static_cast<std::ptrdiff_t>(common)),
                     std::make_move_iterator(scalars.end()));
        } else {
          own.erase(first + static_cast<std::ptrdiff_t>(common), last);
        }
        return;
      }
      // Another holder still reads the old list, so the result is built separately: the head
      // before start, the new scalars, then the tail from end. The old scalars are copied, not
      // moved, to keep the other holder's list whole.
      ScalarList fresh;
      fresh.reserve(old.size() - (end - start) + scalars.size());
      fresh.insert(fresh.end(), old.begin(), old.begin() + static_cast<std::ptrdiff_t>(start));
      fresh.insert(fresh.end(), std::make_move_iterator(scalars.begin()), std::make_move_iterator(scalars.end()));
      fresh.insert(fresh.end(), old.begin() + static_cast<std::ptrdiff_t>(end), old.end());
      // Swapped in last, so a failed allocation above leaves this column on its old list. The
      // reference old must not be used after this point.
      payload_ = std::make_shared<ScalarList>(std::move(fresh));
      return;
    }
    case Family::Null: return serie::null::splice_scalars(own_record<NullSerie>(), start, end, std::move(scalars));
    case Family::Boolean:
      return serie::boolean::splice_scalars(own_record<BooleanSerie>(), start, end, std::move(scalars));
    case Family::Primitive: return serie::primitive::splice_scalars(own_record<PrimitiveSerie>(), start, end, scalars);
    case Family::Bytes:
      return serie::bytes::splice_scalars(own_record<BytesSerie>(), start, end, std::move(scalars));
    case Family::Struct: return serie::structure::splice(own_record<StructSerie>(), start, end, std::move(scalars));
    case Family::Map: return serie::mapping::splice(own_record<MapSerie>(), start, end, std::move(scalars));
    case Family::Variant: return serie::variant::splice(own_record<VariantSerie>(), start, end, std::move(scalars));
    case Family::RunEnd:
      return serie::runend::splice(own_record<RunEndEncodedSerie>(), start, end, std::move(scalars));
    case Family::Sequence: return serie::sequence::splice(tag_, own_record<SequenceSerie>(), start, end, scalars);
    case Family::FixedSequence:
      return serie::sequence::splice_fixed(own_record<FixedSizeSequenceSerie>(), start, end, scalars);
    case Family::Dictionary: return serie::enums::splice(own_record<DictionarySerie>(), start, end, scalars);
    case Family::Union: return serie::union_::splice(own_record<UnionSerie>(), start, end, scalars);
    default: no_arm();
  }
}

// Adds the other column's rows at the buffer level. False sends append() to the scalar path, which
// adds all the rows again, so an arm that returns false must not have added any.
bool Serie::append_in_place(const Serie& other) {
  if (tag_ != other.tag_) return false;
  switch (family_of(tag_)) {
    case Family::Null: {
      const std::uint64_t added = other.len();
      NullSerie& layout = own_record<NullSerie>();
      layout.len = serie::grown_rows(layout.len, 0, added);
      return true;
    }
    case Family::Boolean: {
      // Held before the record is made this column's own: other may be this column.
      const std::shared_ptr<arrow::ArrayData> rows = other.record<BooleanSerie>().array;
      const std::uint64_t n = len();
      // The empty range [n, n) at the end makes the splice a pure append: nothing is replaced.
      serie::boolean::splice_array(own_record<BooleanSerie>(), n, n, *rows);
      return true;
    }
    case Family::Primitive: {
      // The copied pointer keeps the source array alive while this column's own array changes,
      // which matters when both are the same column.
      const std::shared_ptr<arrow::ArrayData> rows = other.record<PrimitiveSerie>().array;
      // The tag fixes the width only: a decimal's scale or a timestamp's zone may differ.
      if (!rows->type->Equals(*record<PrimitiveSerie>().array->type)) return false;
      const std::uint64_t n = len();
      PrimitiveSerie& own = own_record<PrimitiveSerie>();
      own.arrow.reset();
      serie::primitive::splice_array(own.array, n, n, *rows);
      return true;
    }
    case Family::Bytes: {
      // Held before the record is made this column's own: other may be this column.
      const BytesSerie rows = other.record<BytesSerie>();
      return serie::bytes::append(own_record<BytesSerie>(), rows);
    }
    case Family::Variant: {
      // Held before the record is made this column's own: other may be this column.
      const VariantSerie rows = other.record<VariantSerie>();
      return serie::bytes::append_variant(own_record<VariantSerie>(), rows);
    }
    case Family::RunEnd: {
      // Appending a column to itself reads it through a second holder.
      if (&other == this) {
        const Serie held = other;
        return serie::runend::append(own_record<RunEndEncodedSerie>(), held.record<RunEndEncodedSerie>());
      }
      return serie::runend::append(own_record<RunEndEncodedSerie>(), other.record<RunEndEncodedSerie>());
    }
    case Family::Sequence: {
      // Held before the record is made this column's own: other may be this column.
      const Serie held = other;
      return serie::sequence::append(tag_, own_record<SequenceSerie>(), held.record<SequenceSerie>());
    }
    case Family::FixedSequence: {
      // The second holder serves the same purpose here and in the struct, map and union arms
      // below: the source stays readable when a column is appended to itself.
      const Serie held = other;
      return serie::sequence::append_fixed(own_record<FixedSizeSequenceSerie>(),
                                           held.record<FixedSizeSequenceSerie>());
    }
    case Family::Struct: {
      const Serie held = other;
      return serie::structure::append(own_record<StructSerie>(), held.record<StructSerie>());
    }
    case Family::Map: {
      const Serie held = other;
      return serie::mapping::append(own_record<MapSerie>(), held.record<MapSerie>());
    }
    case Family::Union: {
      const Serie held = other;
      return serie::union_::append(own_record<UnionSerie>(), held.record<UnionSerie>());
    }
    case Family::Dictionary: {
      // Held before the record is made this column's own: other may be this column.
      const std::shared_ptr<const void> hold = other.payload_;
      const auto& rows = *static_cast<const DictionarySerie*>(hold.get());
      // The tag alone does not settle the full data type, so it is compared here too, although
      // append() has already done so on its way in.
      if (!(rows.field->dtype() == record<DictionarySerie>().field->dtype())) return false;
      return serie::enums::append(own_record<DictionarySerie>(), rows);
    }
    default: return false;
  }
}

// Past the end is an ordinary answer here, nullopt. Within range it relies on row_value(), so a
// stored row that cannot be read is a fault, not a missing value.
std::optional<Scalar> Serie::value_at(std::uint64_t row) const {
  if (row >= len()) return std::nullopt;
  return row_value(row);
}

// For callers that already know the row exists. There is no way to report an error, so a row out
// of range or one that fails to decode stops with an internal fault.
Scalar Serie::row_value(std::uint64_t row) const {
  if (is_run()) {
    if (row >= run_scalars().size()) internal_fault(fault::kRowExists);
    return run_scalars()[row];
  }
  Result<Scalar> value = get(row);
  if (!value.ok()) internal_fault(fault::kStoredRow);
  return std::move(value).value();
}

ScalarList Serie::to_scalars() const { return ScalarIter(*this).collect_owned(); }

// The empty range [row, row) removes nothing, and row may equal len(), which appends.
Status Serie::insert(std::uint64_t row, Scalar scalar) {
  TM_TRY(serie::check_row_range(name(), row, row, len()));
  ScalarList rows;
  rows.push_back(std::move(scalar));
  return splice(row, row, std::move(rows));
}

Status Serie::set(std::uint64_t index, Scalar value) {
  // Stricter than the check in insert: the row must exist already. It also keeps index + 1 from
  // wrapping.
  TM_TRY(serie::check_row(name(), index, len()));
  ScalarList rows;
  rows.push_back(std::move(value));
  return splice(index, index + 1, std::move(rows));
}

Result<Scalar> Serie::remove(std::uint64_t row) {
  // Read before the splice, which discards the row. A bad row fails here, before anything has
  // changed.
  TM_ASSIGN_OR_RETURN(Scalar value, get(row));
  TM_TRY(splice(row, row + 1, {}));
  return value;
}

// Shrinking cuts the tail through splice() and never looks at fill, so an unsuitable fill is
// reported only when the column grows. Growing from 3 to 5 rows writes two copies of fill at [3,
// 3).
Status Serie::resize(std::uint64_t new_len, Scalar fill) {
  const std::uint64_t n = len();
  if (new_len == n) return ok_status();
  if (new_len < n) return splice(new_len, n, {});
  if (const FieldRef& f = field()) {
    // Converted once, before copying, instead of once for each new row as splice() would do. That
    // is why the growth below calls check_splice() and write_splice() directly.
    TM_ASSIGN_OR_RETURN(fill, value::canonical::canonical_for_field(*f, std::move(fill)));
  }
  const std::uint64_t extra = new_len - n;
  // Tested before the narrowing cast to size_t. An impossible size surfaces as std::bad_alloc, not
  // as an error Status.
  if (extra > ScalarList().max_size()) throw std::bad_alloc();
  ScalarList copies(static_cast<std::size_t>(extra), fill);
  TM_TRY(check_splice(n, n, copies));
  write_splice(n, n, std::move(copies));
  return ok_status();
}

// Takes the buffer path when both columns have fields of equal dtype and no null would enter a
// non-nullable column. The other rows go through splice(), which converts them to this column's
// field or reports why it cannot.
Status Serie::append(const Serie& other) {
  const FieldRef& mine = field();
  const FieldRef& theirs = other.field();
  // The order of the tests matters: the field pointers are tested before use, nulls are counted
  // only when this column is not nullable, and append_in_place() stands last because it changes
  // the column.
  if (mine && theirs && mine->dtype() == theirs->dtype() && (mine->nullable() || other.null_count() == 0) &&
      append_in_place(other)) {
    return ok_status();
  }
  const std::uint64_t n = len();
  // The scalars are collected into a separate list before the splice begins, so appending a run to
  // itself works: three rows are copied out and written at [3, 3), giving six.
  return splice(n, n, other.to_scalars());
}

// A run prints as its layout name followed by "([a, b])" and ignores pretty. Other columns print
// field, length and null count but no row values, on one line or, with pretty, one indented line
// each.
std::string Serie::debug(bool pretty) const {
  std::string out(serie_layout_name(tag_));
  if (is_run()) {
    // The payload only: the run's scalars as a list.
    out += "([";
    const ScalarList& scalars = run_scalars();
    for (std::size_t i = 0; i < scalars.size(); ++i) {
      if (i > 0) out += ", ";
      out += scalars[i].debug();
    }
    out += "])";
    return out;
  }
  const std::string sep = pretty ? "\n    " : " ";
  out += " {";
  // Dereferenced without a test, which holds because the run, the one family without a field, has
  // returned above.
  out += sep + "field: " + field()->debug() + ",";
  out += sep + "len: " + std::to_string(len()) + ",";
  out += sep + "nulls: " + std::to_string(null_count());
  out += pretty ? ",\n}" : " }";
  return out;
}

namespace serie {

// The text in what must be a verb phrase that completes both sentences. With "has no children", a
// run gives "a schema-free run has no children" and a column named x gives "x is not a record
// column, so it has no children".
Error not_a_record_error(const Serie& serie, std::string_view what) {
  if (serie.is_run()) return err::InvalidRecord{std::string(kRunName), "a schema-free run " + std::string(what)};
  const std::string name(serie.name());
  return err::InvalidRecord{name, name + " is not a record column, so it " + std::string(what)};
}

}  // namespace serie
}  // namespace tessmar
