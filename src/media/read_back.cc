#include "media/read_back.h"

#include <arrow/record_batch.h>
#include <arrow/status.h>
#include <arrow/type.h>

#include <memory>
#include <string>
#include <utility>

#include "arrow/root_schema.h"
#include "cast/cast_options.h"
#include "cast/plan_cache.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "expression/selector.h"
#include "field/field.h"
#include "iobase/io_handle.h"
#include "iobase/record_options.h"
#include "iobase/write_moments.h"
#include "iomedia/write_root.h"
#include "ipc/stored_stream.h"
#include "media/records/avro_summary.h"
#include "media/records/stored_records.h"
#include "parquet/stored_read.h"
#include "serie/serie_reader.h"

namespace tessmar::media::partition {
namespace {

// Every stored batch, then every incoming one. The first pull of the
// incoming side is where the encoder of the new container stands in the
// middle of its work.
class StoredThenIncoming final : public arrow::RecordBatchReader {
 public:
  StoredThenIncoming(std::shared_ptr<arrow::Schema> schema, Batches stored, Batches incoming)
      : schema_(std::move(schema)), stored_(std::move(stored)), incoming_(std::move(incoming)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    if (stored_ != nullptr) {
      ARROW_RETURN_NOT_OK(stored_->ReadNext(batch));
      if (*batch != nullptr) return arrow::Status::OK();
      stored_.reset();
      iobase::reach_write_moment(iobase::WriteMoment::Encoding);
    }
    return incoming_->ReadNext(batch);
  }

 private:
  std::shared_ptr<arrow::Schema> schema_;
  Batches stored_;
  Batches incoming_;
};

// The stored batches in the root's layout, values kept as stored: a batch
// already in it passes as it is (a null under a non-nullable column
// included, which a cast would fill with a default), any other takes the
// strict cast, so a value the root cannot carry unchanged fails the commit
// before a stored byte changes.
class StoredAsRoot final : public arrow::RecordBatchReader {
 public:
  StoredAsRoot(std::shared_ptr<arrow::Schema> schema, const Field& root, Batches stored, bool safe)
      : schema_(std::move(schema)), root_(root), stored_(std::move(stored)),
        strict_(CastOptions{safe, CastNullability::Strict, CastRepresentation::Value}) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    std::shared_ptr<arrow::RecordBatch> next;
    ARROW_RETURN_NOT_OK(stored_->ReadNext(&next));
    if (next == nullptr) {
      *batch = nullptr;
      return arrow::Status::OK();
    }
    if (next->schema()->Equals(*schema_, /*check_metadata=*/false)) {
      // Same layout: only the root's own metadata is put on it.
      *batch = next->schema() == schema_ ? std::move(next)
                                         : arrow::RecordBatch::Make(schema_, next->num_rows(), next->columns());
      return arrow::Status::OK();
    }
    RecordResult<std::shared_ptr<arrow::RecordBatch>> cast = strict_.cast_batch(std::move(next), root_);
    if (!cast.ok()) return record_error_status(cast.error());
    *batch = std::move(cast).value();
    return arrow::Status::OK();
  }
  arrow::Status Close() override { return stored_->Close(); }

 private:
  std::shared_ptr<arrow::Schema> schema_;
  Field root_;
  Batches stored_;
  cast::BatchPlanSlot strict_;
};

}  // namespace

// Whether a nanosecond timestamp lies anywhere in the type.
bool holds_nanosecond_timestamps(const arrow::DataType& type) {
  if (type.id() == arrow::Type::TIMESTAMP) {
    return static_cast<const arrow::TimestampType&>(type).unit() == arrow::TimeUnit::NANO;
  }
  if (type.id() == arrow::Type::DICTIONARY) {
    return holds_nanosecond_timestamps(*static_cast<const arrow::DictionaryType&>(type).value_type());
  }
  for (const std::shared_ptr<arrow::Field>& child : type.fields()) {
    if (holds_nanosecond_timestamps(*child->type())) return true;
  }
  return false;
}

bool holds_nanosecond_timestamps(const Field& root) {
  RecordResult<std::shared_ptr<arrow::Schema>> schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return true;
  for (const std::shared_ptr<arrow::Field>& field : (*schema)->fields()) {
    if (holds_nanosecond_timestamps(*field->type())) return true;
  }
  return false;
}

Result<Batches> open_stored_rows(const iobase::IOHandle& handle, const iobase::RecordOptions& options,
                                 const Field& root) {
  iobase::RecordOptions shaped = options;
  shaped.set_declared_field(root);
  TM_ASSIGN_OR_RETURN(const bool stored, iomedia::stores_bytes(handle));
  if (stored) {
    // INT96 timestamps read as nanoseconds: those the nanoseconds cannot
    // hold would be written back changed.
    if (options.encoding == iobase::RecordEncoding::Parquet && holds_nanosecond_timestamps(root)) {
      TM_TRY(parquet::check_int96_nanoseconds(handle));
    }
    TM_ASSIGN_OR_RETURN(Batches batches, media::records::read_stored_batches(handle, shaped));
    RecordResult<std::shared_ptr<arrow::Schema>> schema = arrow_records::root_field_to_schema(root);
    if (!schema.ok()) return error_from_arrow_record(schema.error());
    return Batches(std::make_shared<StoredAsRoot>(std::move(schema).value(), root, std::move(batches), options.safe));
  }
  RecordResult<Batches> empty = media::records::empty_reader(&root, shaped);
  if (!empty.ok()) return error_from_arrow_record(empty.error());
  return std::move(empty).value();
}

Result<Batches> chain_after_stored(Batches stored, Batches incoming, const Field& root, bool safe) {
  // Strict: a null or a value the stored column cannot hold fails the
  // commit (the container stays) instead of being written as a default.
  RecordResult<Batches> cast = SerieReader::make(
      &root, std::move(incoming), CastOptions{safe, CastNullability::Strict, CastRepresentation::Value});
  if (!cast.ok()) return error_from_arrow_record(cast.error());
  RecordResult<std::shared_ptr<arrow::Schema>> schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return error_from_arrow_record(schema.error());
  return Batches(std::make_shared<StoredThenIncoming>(std::move(schema).value(), std::move(stored),
                                                      std::move(cast).value()));
}

Result<iobase::RecordOptions> rewrite_options(const iobase::IOHandle& handle, const iobase::RecordOptions& options) {
  iobase::RecordOptions written = options;
  written.remove_field();
  written.set_merge_by({});
  written.stored_avro_header.reset();
  written.stored_ipc_footer_metadata.reset();
  const bool ipc_file = options.encoding == iobase::RecordEncoding::Ipc &&
                        handle.media_type().base().is(KnownMime::ArrowFile) && handle.codec() == ContentCoding::Identity;
  if (options.encoding != iobase::RecordEncoding::Avro && !ipc_file) return written;
  TM_ASSIGN_OR_RETURN(const bool stored, iomedia::stores_bytes(handle));
  if (!stored) return written;
  if (ipc_file) {
    // A coded file's footer lies at the end of its decoded bytes, which only
    // the whole decode reaches: the metadata is written again for uncoded
    // files only.
    TM_ASSIGN_OR_RETURN(const std::uint64_t size, media::records::stored_size(handle));
    std::vector<std::pair<std::string, std::string>> pairs = ipc::read_file_footer_metadata(handle, size);
    if (!pairs.empty()) {
      written.stored_ipc_footer_metadata =
          std::make_shared<const std::vector<std::pair<std::string, std::string>>>(std::move(pairs));
    }
    return written;
  }
  TM_ASSIGN_OR_RETURN(iobase::StoredAvroHeader header, media::records::read_avro_stored_header(handle));
  written.stored_avro_header = std::make_shared<const iobase::StoredAvroHeader>(std::move(header));
  return written;
}

Status read_back_stored_rows(iobase::IOHandle& handle, Batches group, const iobase::RecordOptions& options,
                             const Field& root) {
  // The root is checked before the stored side is opened, so a root that
  // is no table fails the same way whether or not bytes are stored.
  if (RecordResult<std::span<const Field>> tabular = arrow_records::require_tabular_root(root); !tabular.ok()) {
    return error_from_arrow_record(tabular.error());
  }
  TM_ASSIGN_OR_RETURN(const iobase::RecordOptions written, rewrite_options(handle, options));
  TM_ASSIGN_OR_RETURN(Batches stored, open_stored_rows(handle, options, root));
  iobase::reach_write_moment(iobase::WriteMoment::StoredRowsOpened);
  TM_ASSIGN_OR_RETURN(Batches joined, chain_after_stored(std::move(stored), std::move(group), root, options.safe));
  // Sound only because the container writer pulls the whole joined stream,
  // stored rows included, before it changes a byte the handle reads (a
  // staged replacement is written beside the stored container).
  TM_TRY(handle.write_container(std::move(joined), written));
  iobase::reach_write_moment(iobase::WriteMoment::Replaced);
  return ok_status();
}

}  // namespace tessmar::media::partition
