/*
 * Adds partition values to record batches as constant columns and takes such columns out again,
 * for a single batch or for a whole reader. Both single-batch functions match columns by name and
 * hand back the input pointer when nothing changes. For readers, an empty batch of the inner
 * schema is first run through the same code, so the announced schema and the later batches come
 * from one path. Widening keeps its compiled columns between batches, while narrowing looks the
 * names up afresh in each one.
 */
#include "media/partition/columns.h"

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/scalar.h>

#include <algorithm>

#include "ascii/ascii.h"
#include "cast/cast_options.h"
#include "cast/plan.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"

namespace tessmar::media::partition {
namespace {

// One pair's column: its Arrow field and, into a declared child, the cast
// from text, both compiled on first use and kept for every later batch.
// Into a byte column the cast is from the bytes the folder name spells.
struct PartitionColumn {
  std::string name;
  std::string value;
  std::optional<Field> declared;
  // Null until compile has succeeded, and so also the mark that tells compile there is nothing
  // left to do.
  std::shared_ptr<arrow::Field> field;
  // Stays empty for an undeclared column, whose text is used as it is.
  std::optional<ArrowCastPlan> cast;
  // The single value that apply repeats to the row count of each batch.
  std::shared_ptr<arrow::Scalar> repeated;
};

// A byte value is written into its folder name as its hexadecimal digits;
// read back, those digits are the bytes again. "null" is the null value,
// and a name in no such form (a folder some other writer named) gives its
// own text's bytes.
std::shared_ptr<arrow::Scalar> bytes_of_folder_text(const std::string& text) {
  // Tested before the digits: the word has an even length but no hexadecimal digits, so below it
  // would come out as its own four bytes instead of a null.
  if (text == "null") return arrow::MakeNullScalar(arrow::binary());
  std::string bytes;
  // Two digits make one byte, so "0aff" gives the bytes 10 and 255, while "abc" has an odd length,
  // skips the loop and stays text.
  bool hex = text.size() % 2 == 0;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; hex && i < text.size(); i += 2) {
    const int high = ascii::hex_value(text[i]);
    const int low = ascii::hex_value(text[i + 1]);
    hex = high >= 0 && low >= 0;
    // A pair with a bad digit still pushes a byte here, but `hex` is then false, which ends the
    // loop and makes the return use the text instead of `bytes`.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return std::make_shared<arrow::BinaryScalar>(hex ? std::move(bytes) : text);
}

bool holds(const arrow::FieldVector& fields, const std::string& name) {
  for (const auto& field : fields) {
    if (field->name() == name) return true;
  }
  return false;
}

// Holds the pairs with what has been compiled for them. Since apply fills these columns in as it
// goes, one object must not serve two calls at the same time.
class Widening {
 public:
  Widening(const std::vector<PartitionPair>& pairs, const std::optional<Field>& declared) {
    columns_.reserve(pairs.size());
    for (const auto& [name, value] : pairs) {
      PartitionColumn column{name, value, std::nullopt, nullptr, std::nullopt, nullptr};
      if (declared) {
        // The child is copied, because a reader keeps this object long after the `declared`
        // argument of its factory has gone.
        if (const Field* child = declared->dtype().child_field(name)) column.declared = *child;
      }
      columns_.push_back(std::move(column));
    }
  }

  Result<std::shared_ptr<arrow::RecordBatch>> apply(const std::shared_ptr<arrow::RecordBatch>& rows) {
    if (columns_.empty()) return rows;
    const std::shared_ptr<arrow::Schema>& schema = rows->schema();
    // Only the lists are copied; the rows' own arrays stay shared. `fields` grows in the loop, so
    // a later pair also meets the names added before it: of y=1 and y=2, only the column with 1 is
    // added.
    arrow::FieldVector fields = schema->fields();
    arrow::ArrayVector arrays = rows->columns();
    for (PartitionColumn& column : columns_) {
      // A column the rows carry (or an earlier pair of the same column) wins.
      if (holds(fields, column.name)) continue;
      TM_TRY(compile(column));
      // With zero rows this array is empty, so a text that cannot be converted is not noticed
      // until a batch with rows arrives.
      auto repeated = arrow::MakeArrayFromScalar(*column.repeated, rows->num_rows());
      if (!repeated.ok()) return arrow_status_error(repeated.status());
      std::shared_ptr<arrow::Array> values = std::move(*repeated);
      if (column.cast) {
        RecordResult<std::shared_ptr<arrow::Array>> cast = column.cast->cast_array(values);
        if (!cast.ok()) return cast.error().into_error();
        values = std::move(*cast);
      }
      fields.push_back(column.field);
      arrays.push_back(std::move(values));
    }
    // Every pair was already carried, so the batch goes back untouched instead of being rebuilt.
    if (fields.size() == static_cast<std::size_t>(schema->num_fields())) return rows;
    return arrow::RecordBatch::Make(arrow::schema(std::move(fields), schema->metadata()), rows->num_rows(),
                                    std::move(arrays));
  }

 private:
  // Prepares one column on its first use. `field` is assigned last, so a failure on the way leaves
  // it null and the next batch tries again rather than using a half-prepared column.
  static Status compile(PartitionColumn& column) {
    if (column.field != nullptr) return ok_status();
    Field target = column.declared ? *column.declared : Field(column.name, DataType(DataTypeTag::Utf8String), false);
    // Set before `target` is used, so that both the cast's target and the final Arrow field carry
    // the mark.
    target.set_partition(true);
    const bool bytes = column.declared && is_binary_tag(column.declared->dtype().tag());
    column.repeated = bytes ? bytes_of_folder_text(column.value) : std::make_shared<arrow::StringScalar>(column.value);
    if (column.declared) {
      // Nullability decides what a bad text does: for an Int32 child, "2024x" turns into null when
      // the child is nullable and fails the cast when it is not.
      const bool safe = column.declared->nullable();
      // The source field is declared nullable whatever the child says, because a byte column's
      // scalar may itself be null.
      RecordResult<ArrowCastPlan> plan =
          ArrowCastPlan::compile(arrow::field(column.name, bytes ? arrow::binary() : arrow::utf8(), true), target,
                                 CastOptions{safe, CastNullability::Default, CastRepresentation::Value});
      if (!plan.ok()) return plan.error().into_error();
      column.cast = std::move(*plan);
    }
    TM_ASSIGN_OR_RETURN(column.field, std::move(target).arrow_field());
    return ok_status();
  }

  std::vector<PartitionColumn> columns_;
};

// Arrow's reader interface can only answer an arrow::Status, so the core error is flattened to its
// display text behind a prefix that tells which step failed.
Error reader_error(std::string_view what, const Error& error) {
  return Error(err::Arrow{ArrowError{"Compute error", std::string(what) + error.display()}});
}

// Widens batches as they are pulled. `schema_` must be the one this same `widening_` gives for the
// inner schema, or the batches would not match what schema() announces.
class WideningReader final : public arrow::RecordBatchReader {
 public:
  WideningReader(std::shared_ptr<arrow::RecordBatchReader> inner, Widening widening,
                 std::shared_ptr<arrow::Schema> schema)
      : inner_(std::move(inner)), widening_(std::move(widening)), schema_(std::move(schema)) {}

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    // Cleared first, so the caller sees null both at the end of the stream and after a failure,
    // never a batch from an earlier pull.
    out->reset();
    std::shared_ptr<arrow::RecordBatch> batch;
    ARROW_RETURN_NOT_OK(inner_->ReadNext(&batch));
    if (batch == nullptr) return arrow::Status::OK();
    Result<std::shared_ptr<arrow::RecordBatch>> widened = widening_.apply(batch);
    if (!widened.ok()) {
      return error_status(reader_error("the partition columns could not be projected: ", widened.error()));
    }
    *out = std::move(*widened);
    return arrow::Status::OK();
  }

  arrow::Status Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<arrow::RecordBatchReader> inner_;
  Widening widening_;
  std::shared_ptr<arrow::Schema> schema_;
};

// The counterpart that drops columns. It keeps nothing between batches except the names and the
// schema worked out beforehand.
class NarrowingReader final : public arrow::RecordBatchReader {
 public:
  NarrowingReader(std::shared_ptr<arrow::RecordBatchReader> inner, std::vector<std::string> names,
                  std::shared_ptr<arrow::Schema> schema)
      : inner_(std::move(inner)), names_(std::move(names)), schema_(std::move(schema)) {}

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    out->reset();
    std::shared_ptr<arrow::RecordBatch> batch;
    ARROW_RETURN_NOT_OK(inner_->ReadNext(&batch));
    if (batch == nullptr) return arrow::Status::OK();
    Result<std::shared_ptr<arrow::RecordBatch>> narrowed = without_partitions(batch, names_);
    if (!narrowed.ok()) {
      return error_status(reader_error("the partition columns could not be removed: ", narrowed.error()));
    }
    *out = std::move(*narrowed);
    return arrow::Status::OK();
  }

  arrow::Status Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<arrow::RecordBatchReader> inner_;
  std::vector<std::string> names_;
  std::shared_ptr<arrow::Schema> schema_;
};

// Gives the factories below a batch without rows, from which the outgoing schema can be had
// without pulling from the inner reader.
Result<std::shared_ptr<arrow::RecordBatch>> empty_batch(const std::shared_ptr<arrow::Schema>& schema) {
  auto batch = arrow::RecordBatch::MakeEmpty(schema);
  if (!batch.ok()) return arrow_status_error(batch.status());
  return std::move(*batch);
}

}  // namespace

Result<std::shared_ptr<arrow::RecordBatch>> with_partitions(const std::shared_ptr<arrow::RecordBatch>& rows,
                                                            const std::vector<PartitionPair>& pairs,
                                                            const std::optional<Field>& declared) {
  // The compiled casts last for this one call; for many batches, widening_reader compiles them
  // once and keeps them.
  return Widening(pairs, declared).apply(rows);
}

Result<std::shared_ptr<arrow::RecordBatch>> without_partitions(const std::shared_ptr<arrow::RecordBatch>& rows,
                                                               std::span<const std::string> names) {
  if (names.empty()) return rows;
  // Indices rather than names, so that if several columns share a listed name, each of them goes.
  // With columns a, b and the name a, this holds just 1.
  std::vector<int> kept;
  const arrow::Schema& schema = *rows->schema();
  for (int i = 0; i < schema.num_fields(); ++i) {
    const std::string& name = schema.field(i)->name();
    if (std::find(names.begin(), names.end(), name) == names.end()) kept.push_back(i);
  }
  if (kept.size() == static_cast<std::size_t>(schema.num_fields())) return rows;
  auto selected = rows->SelectColumns(kept);
  if (!selected.ok()) return arrow_status_error(selected.status());
  return std::move(*selected);
}

Result<std::shared_ptr<arrow::RecordBatchReader>> widening_reader(std::shared_ptr<arrow::RecordBatchReader> inner,
                                                                  std::vector<PartitionPair> pairs,
                                                                  std::optional<Field> declared) {
  if (pairs.empty()) return inner;
  // Copies what it needs from both arguments, so the reader does not depend on them.
  Widening widening(pairs, declared);
  TM_ASSIGN_OR_RETURN(auto empty, empty_batch(inner->schema()));
  // Besides giving the schema, this run compiles the casts, so a cast that cannot be planned fails
  // here. A value that does not convert fails only at ReadNext, as no value is cast yet.
  TM_ASSIGN_OR_RETURN(auto widened, widening.apply(empty));
  // `widening` is moved only after the trial run, which lets the reader start with the columns
  // already compiled.
  return std::shared_ptr<arrow::RecordBatchReader>(
      std::make_shared<WideningReader>(std::move(inner), std::move(widening), widened->schema()));
}

Result<std::shared_ptr<arrow::RecordBatchReader>> narrowing_reader(std::shared_ptr<arrow::RecordBatchReader> inner,
                                                                   std::vector<std::string> names) {
  if (names.empty()) return inner;
  TM_ASSIGN_OR_RETURN(auto empty, empty_batch(inner->schema()));
  TM_ASSIGN_OR_RETURN(auto narrowed, without_partitions(empty, names));
  return std::shared_ptr<arrow::RecordBatchReader>(
      std::make_shared<NarrowingReader>(std::move(inner), std::move(names), narrowed->schema()));
}

}  // namespace tessmar::media::partition
