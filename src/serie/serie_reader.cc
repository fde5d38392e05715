#include "serie/serie_reader.h"

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include <new>
#include <string>
#include <utility>

#include "arrow/column_batches.h"
#include "arrow/root_schema.h"
#include "chunked_serie/readers.h"
#include "error/arrow_status.h"
#include "field/field.h"
#include "iomedia/record_column.h"
#include "serie/arrow_bridge.h"
#include "serie/structure.h"

namespace tessmar {
namespace {

// Arrow's array classes abort on a union with a validity bitmap, which full
// validation lets through: a batch holding one is refused before any is made.
std::optional<ArrowRecordError> refused_union(const std::vector<std::shared_ptr<arrow::ArrayData>>& columns) {
  for (const std::shared_ptr<arrow::ArrayData>& column : columns) {
    if (serie::arrow::union_with_validity(*column)) {
      return ArrowRecordError(rec::IncompatibleSchema{"Arrow union array carries a validity bitmap"});
    }
  }
  return std::nullopt;
}

std::optional<ArrowRecordError> refused_union(const arrow::RecordBatch& batch) {
  return refused_union(batch.column_data());
}

// Casts every batch through the plan; a refused batch ends the stream with
// its record error boxed, the source released.
class CastingReader final : public arrow::RecordBatchReader {
 public:
  CastingReader(ArrowCastPlan plan, std::shared_ptr<arrow::RecordBatchReader> source)
      : plan_(std::move(plan)), source_(std::move(source)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return plan_.target_schema(); }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    batch->reset();
    if (source_ == nullptr) return arrow::Status::OK();
    std::shared_ptr<arrow::RecordBatch> next;
    if (arrow::Status read = source_->ReadNext(&next); !read.ok()) {
      source_.reset();
      return read;
    }
    if (next == nullptr) {
      source_.reset();
      return arrow::Status::OK();
    }
    if (const std::optional<ArrowRecordError> refused = refused_union(*next)) {
      source_.reset();
      return record_error_status(*refused);
    }
    auto cast = plan_.cast_batch(std::move(next));
    if (!cast.ok()) {
      source_.reset();
      return record_error_status(cast.error());
    }
    *batch = std::move(*cast);
    return arrow::Status::OK();
  }
  arrow::Status Close() override {
    if (source_ == nullptr) return arrow::Status::OK();
    std::shared_ptr<arrow::RecordBatchReader> source = std::move(source_);
    return source->Close();
  }

 private:
  ArrowCastPlan plan_;
  std::shared_ptr<arrow::RecordBatchReader> source_;  // null once ended
};

std::shared_ptr<arrow::DataType> fields_type(const arrow::Schema& schema) { return arrow::struct_(schema.fields()); }

// Whether the plan's cast answers every batch of its schema with the batch's
// own columns, whatever they hold: each column reaches, in place, an
// identity step of a flat type under a nullable field, which fills, checks
// and rebuilds nothing.
bool passes_through(const ArrowCastPlan& plan) {
  const cast::CastNode& root = plan.root();
  if (!plan.is_identity() || root.step != cast::CastStep::Struct || root.strict_nulls || root.blank_to_null ||
      !root.source_type->Equals(*root.target_type) ||
      root.children.size() != static_cast<std::size_t>(root.source_type->num_fields())) {
    return false;
  }
  for (std::size_t i = 0; i < root.children.size(); ++i) {
    const cast::StructChildPlan& child = root.children[i];
    if (!child.source || *child.source != i || child.node >= root.inner.size()) return false;
    const cast::CastNode& node = root.inner[child.node];
    if (node.step != cast::CastStep::Identity || !node.target.nullable() || node.strict_nulls || node.blank_to_null ||
        !node.source_type->Equals(*node.target_type)) {
      return false;
    }
    const arrow::DataType& type = *node.source_type;
    if (type.num_fields() != 0 || type.id() == arrow::Type::NA || type.id() == arrow::Type::DICTIONARY ||
        type.id() == arrow::Type::EXTENSION || type.id() == arrow::Type::RUN_END_ENCODED) {
      return false;
    }
  }
  return true;
}

}  // namespace

SerieReader::SerieReader(State state, FieldRef root, std::shared_ptr<arrow::Schema> schema) noexcept
    : state_(state), root_(std::move(root)), schema_(std::move(schema)) {}

void SerieReader::release() {
  state_ = State::Spent;
  stream_.reset();
  matched_.reset();
  rows_schema_.reset();
  rows_type_.reset();
  through_.reset();
  through_rows_.reset();
  columns_ = nullptr;
  columns_schema_.reset();
  as_valid_.reset();
  rows_data_.reset();
  held_.clear();
  held_.shrink_to_fit();
}

RecordResult<SerieReader> SerieReader::create(const Field* target, std::shared_ptr<arrow::RecordBatchReader> reader,
                                              const CastOptions& options) {
  // The stream is released on every failure: the caller handed it over.
  std::shared_ptr<arrow::RecordBatchReader> stream = std::move(reader);
  const std::shared_ptr<arrow::Schema> source = stream->schema();
  std::optional<Field> derived;
  if (target == nullptr) {
    Result<Field> root = arrow_records::root_field_from_schema("row", *source);
    if (!root.ok()) return ArrowRecordError::from_core(std::move(root).error());
    derived = std::move(root).value();
    target = &*derived;
  }
  // Batches are tables: the target must be a non-null record root before
  // any plan is compiled.
  if (target->dtype().tag() != DataTypeTag::Struct || target->nullable()) {
    return ArrowRecordError(rec::IncompatibleSchema{"cast target " + quoted_form(target->name()) +
                                                    " is not a non-null record root, so it is not a table"});
  }
  RecordResult<ArrowCastPlan> plan = ArrowCastPlan::compile_batch(source, *target, options);
  if (!plan.ok()) return plan.error();
  std::shared_ptr<arrow::Schema> schema = plan->target_schema();
  SerieReader out(State::Reading, std::make_shared<const Field>(*target), std::move(schema));
  out.planned_ = fields_type(*plan->batch_schema());
  out.passes_through_ = passes_through(*plan);
  out.plan_ = std::move(plan).value();
  if (out.passes_through_) {
    out.columns_ = dynamic_cast<arrow_records::ColumnBatchReader*>(stream.get());
    if (out.columns_ != nullptr) out.columns_schema_ = source;
  }
  out.stream_ = std::move(stream);
  return out;
}

RecordResult<SerieReader> SerieReader::from_held(FieldRef root, std::vector<Serie> series) {
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Schema> schema, arrow_records::root_field_to_schema(*root));
  SerieReader out(State::Held, std::move(root), std::move(schema));
  out.held_ = std::move(series);
  return out;
}

RecordResult<SerieReader> SerieReader::from_serie(Serie serie) {
  if (serie.is_run()) return ArrowRecordError::from_core(err::InvalidRecord{"$", "a schema-free run declares no field"});
  Result<Field> made = Serie::record_root(*serie.field());
  if (!made.ok()) return ArrowRecordError::from_core(std::move(made).error());
  // An absent row would be written as a row of nulls: refused now, before
  // any writer holds the reader.
  if (std::optional<ArrowRecordError> refused = iomedia::absent_rows_refusal(serie)) return std::move(*refused);
  FieldRef root = std::make_shared<const Field>(std::move(made).value());
  std::vector<Serie> one;
  if (serie.field()->dtype().tag() == DataTypeTag::Struct) {
    one.push_back(std::move(serie));
  } else {
    // Every pulled serie is a record of the root: a plain column is its one child.
    const std::uint64_t rows = serie.len();
    one.push_back(Serie::wrap(SerieTag::Struct, StructSerie{{std::move(serie)}, root, std::nullopt, rows}));
  }
  return from_held(std::move(root), std::move(one));
}

RecordResult<std::optional<Serie>> SerieReader::next() {
  switch (state_) {
    case State::Spent: return std::optional<Serie>();
    case State::Held: {
      if (cursor_ >= held_.size()) {
        release();
        return std::optional<Serie>();
      }
      return std::optional<Serie>(held_[cursor_++]);
    }
    case State::Reading: break;
  }
  // Once batches of the stream's own schema pass through, a stream that
  // hands its columns alone saves the batch made and freed around them.
  if (columns_ != nullptr && through_ == columns_schema_) return next_columns();
  std::shared_ptr<arrow::RecordBatch> batch;
  if (arrow::Status read = stream_->ReadNext(&batch); !read.ok()) {
    release();
    if (read.IsOutOfMemory()) throw std::bad_alloc();
    return ArrowRecordError::from_arrow_error(read);
  }
  if (batch == nullptr) {
    release();
    return std::optional<Serie>();
  }
  // A stream whose shape changes after planning fails on its first batch of
  // the new shape, and then ends.
  // The batches of one stream share their schema object: it is compared once.
  if (batch->schema() != plan_->batch_schema() && batch->schema() != matched_) {
    const std::shared_ptr<arrow::DataType> got = fields_type(*batch->schema());
    if (!got->Equals(*planned_)) {
      release();
      return ArrowRecordError(rec::IncompatibleSchema{"array changed datatype after cast planning: expected " +
                                                      planned_->ToString() + ", got " + got->ToString()});
    }
    matched_ = batch->schema();
  }
  if (std::optional<ArrowRecordError> refused = refused_union(*batch)) {
    release();
    return std::move(*refused);
  }
  // Once the cast answered a batch of this schema object with its own
  // columns, the plan's cast of any later one would too: it is not run again.
  std::shared_ptr<arrow::RecordBatch> cast_rows;
  std::shared_ptr<arrow::Schema> rows_schema;
  if (passes_through_ && batch->schema() == through_) {
    rows_schema = through_rows_;
    cast_rows = std::move(batch);
  } else {
    const std::shared_ptr<arrow::Schema> source = passes_through_ ? batch->schema() : nullptr;
    std::shared_ptr<arrow::RecordBatch> input = passes_through_ ? batch : nullptr;
    RecordResult<std::shared_ptr<arrow::RecordBatch>> cast = plan_->cast_batch(std::move(batch));
    if (!cast.ok()) {
      release();
      return cast.error();
    }
    cast_rows = std::move(cast).value();
    rows_schema = cast_rows->schema();
    if (input != nullptr && cast_rows->num_columns() == input->num_columns()) {
      bool own = true;
      for (int i = 0; i < input->num_columns() && own; ++i) own = cast_rows->column_data(i) == input->column_data(i);
      if (own) {
        through_ = source;
        through_rows_ = rows_schema;
      }
    }
  }
  return column_of(cast_rows->num_rows(), cast_rows->column_data(), std::move(rows_schema));
}

bool SerieReader::next_in_memory_below(std::int64_t bytes) const {
  switch (state_) {
    case State::Spent:
    case State::Held: return true;
    case State::Reading: break;
  }
  return columns_ != nullptr && through_ == columns_schema_ && columns_->NextInMemoryBelow(bytes);
}

RecordResult<std::optional<Serie>> SerieReader::next_columns() {
  std::int64_t rows = 0;
  std::vector<std::shared_ptr<arrow::ArrayData>> columns;
  arrow::Result<bool> pulled = columns_->ReadNextColumns(&rows, &columns);
  if (!pulled.ok()) {
    release();
    if (pulled.status().IsOutOfMemory()) throw std::bad_alloc();
    return ArrowRecordError::from_arrow_error(pulled.status());
  }
  if (!*pulled) {
    release();
    return std::optional<Serie>();
  }
  if (std::optional<ArrowRecordError> refused = refused_union(columns)) {
    release();
    return std::move(*refused);
  }
  if (through_rows_ != rows_schema_) {
    rows_schema_ = through_rows_;
    rows_type_ = fields_type(*rows_schema_);
  }
  // The columns' struct type is one object for the whole stream: whether it
  // enters the door as it stands is asked once.
  if (!as_valid_.has_value()) as_valid_ = serie::arrow::enters_as_valid(*root_, *rows_type_);
  return column_of(rows, std::move(columns), through_rows_, *as_valid_);
}

RecordResult<std::optional<Serie>> SerieReader::column_of(std::int64_t rows,
                                                           std::vector<std::shared_ptr<arrow::ArrayData>> columns,
                                                           std::shared_ptr<arrow::Schema> rows_schema, bool as_valid) {
  // Cast batches share the plan's schema: its struct type is made once, and
  // the door compares one type object batch after batch.
  if (rows_schema != rows_schema_) {
    rows_schema_ = std::move(rows_schema);
    rows_type_ = fields_type(*rows_schema_);
  }
  std::shared_ptr<arrow::StructArray> array;
  if (as_valid) {
    // What the door runs for such data, with no array object made; a
    // refusal goes the door's way, which also locates a refused value. The
    // struct's own data is the last batch's when nothing kept that.
    std::shared_ptr<arrow::ArrayData> data = std::move(rows_data_);
    if (data != nullptr && data.use_count() == 1 && data->type == rows_type_) {
      data->length = rows;
      data->null_count.store(0);
      data->offset = 0;
      data->child_data.swap(columns);
    } else {
      data = arrow::ArrayData::Make(rows_type_, rows, {nullptr}, std::move(columns), 0);
    }
    RecordResult<Serie> built = serie::arrow::serie_from_valid_array(root_, data);
    if (built.ok()) {
      rows_data_ = std::move(data);
      if (rows_data_.use_count() == 1) rows_data_->child_data.clear();
      return std::optional<Serie>(std::move(built).value());
    }
    array = std::make_shared<arrow::StructArray>(std::move(data));
  } else {
    array = chunked_serie::columns_struct_array(rows, std::move(columns), rows_type_);
  }
  RecordResult<Serie> column = Serie::from_array(root_, array, std::nullopt, serie::arrow::ConversionContext());
  if (!column.ok()) {
    release();
    return std::move(column).error();
  }
  return std::optional<Serie>(std::move(column).value());
}

namespace {

// A batch reader that keeps what its stream reads through alive.
class OwningBatchReader final : public arrow::RecordBatchReader {
 public:
  OwningBatchReader(std::shared_ptr<arrow::RecordBatchReader> inner, std::shared_ptr<const void> owner)
      : owner_(std::move(owner)), inner_(std::move(inner)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return inner_->schema(); }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override { return inner_->ReadNext(batch); }
  arrow::Status Close() override { return inner_->Close(); }

 private:
  std::shared_ptr<const void> owner_;
  std::shared_ptr<arrow::RecordBatchReader> inner_;
};

}  // namespace

RecordResult<std::shared_ptr<arrow::RecordBatchReader>> SerieReader::into_batch_reader(SerieReader reader) {
  std::shared_ptr<const void> owner = std::move(reader.owner_);
  RecordResult<std::shared_ptr<arrow::RecordBatchReader>> out = into_batch_reader_of(std::move(reader));
  if (owner == nullptr || !out.ok()) return out;
  return std::shared_ptr<arrow::RecordBatchReader>(
      std::make_shared<OwningBatchReader>(std::move(out).value(), std::move(owner)));
}

RecordResult<std::shared_ptr<arrow::RecordBatchReader>> SerieReader::into_batch_reader_of(SerieReader reader) {
  switch (reader.state_) {
    case State::Spent: {
      auto empty = arrow::RecordBatchReader::Make({}, reader.schema_);
      if (!empty.ok()) return arrow_status_record_error(empty.status());
      return std::move(empty).ValueUnsafe();
    }
    case State::Held: {
      std::vector<std::shared_ptr<arrow::RecordBatch>> batches;
      batches.reserve(reader.held_.size() - reader.cursor_);
      for (std::size_t i = reader.cursor_; i < reader.held_.size(); ++i) {
        TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> batch,
                            iomedia::record_column(reader.schema_, reader.held_[i]));
        batches.push_back(std::move(batch));
      }
      auto held = arrow::RecordBatchReader::Make(std::move(batches), reader.schema_);
      if (!held.ok()) return arrow_status_record_error(held.status());
      return std::move(held).ValueUnsafe();
    }
    case State::Reading: break;
  }
  if (reader.plan_->is_identity()) return std::move(reader.stream_);
  return std::shared_ptr<arrow::RecordBatchReader>(
      std::make_shared<CastingReader>(std::move(*reader.plan_), std::move(reader.stream_)));
}

RecordResult<std::shared_ptr<arrow::RecordBatchReader>> SerieReader::make(
    const Field* target, std::shared_ptr<arrow::RecordBatchReader> source, const CastOptions& options) {
  if (target == nullptr) return source;
  TM_ASSIGN_OR_RETURN(SerieReader reader, create(target, std::move(source), options));
  return into_batch_reader(std::move(reader));
}

const ArrowRecordError* record_error_of(const arrow::Status& status) { return carried_record_error(status); }

}  // namespace tessmar
