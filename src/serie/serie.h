// The column of the system: a schema-free run of scalars, or one of the typed
// layouts (every tag but `Run`), each a record over the Arrow buffers of one
// field. Every column operation is one switch over the tag that forwards to
// the layout's family.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "error/record_result.h"
#include "scalar/scalar.h"
#include "serie/record_pool.h"
#include "serie/serie_tag.h"

namespace arrow {
class Array;
class ArrayData;
class RecordBatch;
class RecordBatchReader;
}  // namespace arrow

namespace tessmar {

class Field;
class TextSink;
struct Bitmap;
struct CastOptions;
struct ColumnSource;
struct FieldPath;
namespace serie::arrow {
class ConversionContext;
}  // namespace serie::arrow

/// A column's field, shared by every copy and slice of the column.
using FieldRef = std::shared_ptr<const Field>;

/// The family of a tag.
SerieFamily serie_family(SerieTag tag);
/// The layout name of a tag ("Utf8StringSerie" for `Utf8String` and for
/// `Country` to `Unit`).
std::string_view serie_layout_name(SerieTag tag);
/// `Int8` to `IntervalMonthDayNano` and `Decimal32` to `Decimal256`.
bool is_primitive_tag(SerieTag tag);
/// `Binary` to `Uuid`, `Geometry` and `Geography`.
bool is_byte_tag(SerieTag tag);
/// `Serie` to `LargeSerieView`.
bool is_sequence_tag(SerieTag tag);
/// The element width in bytes of a primitive tag; 0 for every other tag.
std::uint32_t primitive_width(SerieTag tag);

/// The name that messages give a schema-free run.
inline constexpr std::string_view kRunName = "$";

/// Many values: a schema-free run, or the Arrow buffers of one field.
/// Copies share the payload; a mutation copies a shared payload first.
class Serie {
 public:
  /// An empty run.
  Serie();
  /// A run of the scalars.
  static Serie run(ScalarList scalars);
  /// A typed column of the record, whose shape the tag names.
  template <class Record>
  static Serie wrap(SerieTag tag, Record record) {
    return Serie(tag, std::allocate_shared<Record>(serie::RecordAllocator<Record>{}, std::move(record)));
  }

  SerieTag tag() const { return tag_; }
  bool is_run() const { return tag_ == SerieTag::Run; }
  /// The scalars of a run; only for `Run`.
  const ScalarList& run_scalars() const;
  /// The record of a typed column, of the shape its tag names.
  template <class Record>
  const Record& record() const { return *static_cast<const Record*>(payload_.get()); }
  /// The record made this column's own: kept when no other `Serie` holds it,
  /// copied (its buffers shared) otherwise.
  template <class Record>
  Record& own_record() {
    if (payload_.use_count() != 1) payload_ = std::make_shared<Record>(record<Record>());
    return *static_cast<Record*>(payload_.get());
  }
  /// Whether the payload is held by this `Serie` alone.
  bool payload_unique() const { return payload_.use_count() == 1; }

  /// The row count.
  std::uint64_t len() const;
  /// The null rows.
  std::uint64_t null_count() const;
  /// The column's field; null for a `Run`.
  const FieldRef& field() const;
  /// The field's name, "$" for a `Run`.
  std::string_view name() const;

  /// The value at a row, after the row check.
  Result<Scalar> get(std::uint64_t row) const;
  /// Whether a row is null, after the row check.
  Result<bool> is_null(std::uint64_t row) const;
  /// Rows offset to offset + count - 1, sharing buffers (a run copies its scalars).
  Result<Serie> slice(std::uint64_t offset, std::uint64_t count) const;
  /// The column's Arrow array sharing its buffers; null for a `Run`.
  std::shared_ptr<arrow::Array> to_array() const;
  /// The column's Arrow array, or `InvalidRecord` at "$" when it has none.
  Result<std::shared_ptr<arrow::Array>> require_array() const;

  /// The column of an Arrow array read under the field: the one door of
  /// Arrow data. The array's Arrow type must be the field's; a row its field
  /// refuses is located and answered as `InvalidRecord` at that value's path.
  /// `exposure` marks the rows that matter (none: every row); `context` says
  /// what the caller vouches for. Arrow's structure is trusted: data from
  /// outside the process is validated in full where it enters.
  static RecordResult<Serie> from_array(const FieldRef& field, const std::shared_ptr<arrow::Array>& array,
                                        const std::optional<Bitmap>& exposure,
                                        const serie::arrow::ConversionContext& context);
  /// The column of scalars under the field and the Arrow array it holds.
  static Result<std::pair<Serie, std::shared_ptr<arrow::Array>>> from_scalars(FieldRef field,
                                                                              const ScalarList& scalars);
  /// A one-row column of the field holding the value made canonical for it.
  static Result<Serie> from_canonical_scalar(const Field& field, Scalar value);
  /// The column of the field holding the scalars, each made canonical for
  /// it first; the first scalar that does not fit answers its error.
  static Result<Serie> from_canonical_scalars(const Field& field, ScalarList scalars);
  /// `from_scalars` without the array.
  static Result<Serie> from_scalars_only(FieldRef field, const ScalarList& scalars);
  /// The record root of a column of the field: a struct field made
  /// non-nullable, any other field the one child of a non-null struct "row".
  static Result<Field> record_root(const Field& field);
  /// The record column of a batch under the root, nothing cast: the batch
  /// viewed as one struct array through the door under the checking context.
  static RecordResult<Serie> from_record_batch_as_is(FieldRef root, const arrow::RecordBatch& batch);

  /// Whether replacing rows start to end - 1 by the scalars keeps the layout in its limits.
  Status check_splice(std::uint64_t start, std::uint64_t end, const ScalarList& scalars) const;
  /// Replaces rows start to end - 1 by the scalars: range check, canonical
  /// form, limit check, then the write. A refusal leaves the column unchanged.
  Status splice(std::uint64_t start, std::uint64_t end, ScalarList scalars);
  /// The write alone, checking nothing: start <= end <= len, canonical
  /// scalars, `check_splice` passed. A shared record is copied first (its
  /// buffers shared), so other holders keep their rows.
  void write_splice(std::uint64_t start, std::uint64_t end, ScalarList scalars);
  /// `write_splice` under its other name.
  void splice_unchecked(std::uint64_t start, std::uint64_t end, ScalarList scalars) {
    write_splice(start, end, std::move(scalars));
  }
  /// Replaces the one row index by value: the row check ("row {} is past the
  /// {} rows {} holds"), then `splice` of index..index + 1.
  Status set(std::uint64_t index, Scalar value);
  /// Appends the rows of other without scalars when both have the same tag
  /// and the family takes it; false, nothing changed, otherwise.
  bool append_in_place(const Serie& other);

  /// The value at a row, nothing past the last row.
  std::optional<Scalar> value_at(std::uint64_t row) const;
  /// The value at a row the caller knows to exist.
  Scalar row_value(std::uint64_t row) const;
  /// Every row as a scalar, in order (`ScalarIter::collect_owned`); throws
  /// `std::bad_alloc` for more rows than a list can hold.
  ScalarList to_scalars() const;

  /// Inserts the scalar before row (row may be the row count).
  Status insert(std::uint64_t row, Scalar scalar);
  /// Removes a row and answers its value.
  Result<Scalar> remove(std::uint64_t row);
  /// Cuts or grows the column to new_len rows, growing with copies of fill.
  Status resize(std::uint64_t new_len, Scalar fill);
  /// Appends every row of other.
  Status append(const Serie& other);

  /// The debug form: a run as "Run" and its scalars' debug forms as a list in
  /// parentheses; a typed column as its layout name, then field, len and
  /// nulls between braces, `pretty` putting one entry per line.
  std::string debug(bool pretty = false) const;

  /// Writes the display form: the field's name (nothing for a run), then every
  /// row in the debug form of `Scalar` between brackets, separated by ", "
  /// ("qty[Int64(1), Null, Int64(3)]"). Stops at the sink's first refusal.
  Status fmt_display(TextSink& sink) const;
  /// The display form as a text.
  std::string display() const;
  /// The total order of the rows: the first differing row decides
  /// (`Scalar::compare`), then a proper prefix comes first. The field and the
  /// layout take no part, so a run and a typed column of equal rows are equal.
  static std::strong_ordering compare(const Serie& a, const Serie& b);
  /// Feeds the row count (8 bytes, least significant first), then every row
  /// through `Scalar::hash`: series that `compare` finds equal feed equal bytes.
  void hash(HashSink& sink) const;

  // Whole-column crossings with record batches, casts and nested paths.

  /// The column a path's name steps reach: sequences are passed through
  /// (a name not the item field's is matched against the items), a map's
  /// entries named, a record's child or a union's member by name. Nothing for
  /// an empty path, another step kind or a missing part.
  const Serie* child_by_path(const FieldPath& path) const;
  /// The record column of a batch: cast into `target` by a batch plan when
  /// given (a nullable struct target is accepted), else under the root "row"
  /// of the batch's schema, nothing cast.
  static RecordResult<Serie> from_record_batch(const Field* target, const std::shared_ptr<arrow::RecordBatch>& batch,
                                               const CastOptions& options);
  /// Every row of a stream as one column: drained one chunk per batch, then joined once.
  static RecordResult<Serie> from_batch_reader(const Field* target, std::shared_ptr<arrow::RecordBatchReader> reader,
                                               const CastOptions& options);
  /// The column as one record batch: a record column's children as the
  /// columns, any other as the one column of a root "row".
  RecordResult<std::shared_ptr<arrow::RecordBatch>> into_record_batch() const;
  /// A reader of the one batch `into_record_batch` answers.
  RecordResult<std::shared_ptr<arrow::RecordBatchReader>> into_batch_reader() const;
  /// The column under the target: itself when the fields compare equal,
  /// else cast by a plan compiled between the two.
  static RecordResult<Serie> cast_to_field(const Serie& serie, const Field& target, const CastOptions& options);
  /// `count` copies of one row, gathered at once.
  RecordResult<Serie> repeat_row(std::uint64_t row, std::uint64_t count) const;
  /// One column of a column source, cast into `target` when given; chunked
  /// and streamed input is joined once.
  static RecordResult<Serie> from_column_source(ColumnSource source, const Field* target, const CastOptions& options);
  /// The values in their canonical form for the field, as one column.
  static Result<Serie> from_values(Field field, ScalarList values);
  /// `from_values` of one value.
  static Result<Serie> from_value(Field field, Scalar value);

 private:
  Serie(SerieTag tag, std::shared_ptr<void> payload) : tag_(tag), payload_(std::move(payload)) {}

  SerieTag tag_;
  // A `ScalarList` for `Run`, else the layout record the tag names.
  std::shared_ptr<void> payload_;
};

namespace serie {
/// `InvalidRecord` for an operation that needs a record column.
Error not_a_record_error(const Serie& serie, std::string_view what);
/// The display form of a typed column: the field's name, "[", its rows in the
/// debug form of `Scalar` separated by ", ", "]" (a run has no name to write).
Status write_text(const Serie& typed, TextSink& sink);
}  // namespace serie

}  // namespace tessmar
