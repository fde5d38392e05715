#include "media/write_entry.h"

#include <arrow/record_batch.h>
#include <arrow/status.h>

#include <string>
#include <utility>

#include "arrow/root_schema.h"
#include "cast/cast_options.h"
#include "chunked_serie/batch_plan.h"
#include "error/arrow_record_error.h"
#include "expression/selector.h"
#include "fs/location.h"
#include "iobase/io_handle.h"
#include "iomedia/container_records.h"
#include "iomedia/leaf_records.h"
#include "iomedia/write_mode.h"
#include "iomedia/write_root.h"
#include "media/commit_splitter.h"
#include "media/merge/null_keys.h"
#include "media/read_back.h"
#include "media/records/stored_records.h"
#include "serie/serie_reader.h"
#include "text/arrow/write.h"
#include "uri/uri.h"

namespace tessmar::media::partition {
namespace {

using iobase::IOHandle;
using iobase::RecordEncoding;
using iobase::RecordOptions;

Error from_status(const arrow::Status& status) {
  return error_from_arrow_record(ArrowRecordError::from_arrow_error(status));
}

// The first batch with rows, then the rest of the stream as it comes.
class PeekedReader final : public arrow::RecordBatchReader {
 public:
  PeekedReader(std::shared_ptr<arrow::Schema> schema, std::shared_ptr<arrow::RecordBatch> held, Batches rest)
      : schema_(std::move(schema)), held_(std::move(held)), rest_(std::move(rest)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    if (held_ != nullptr) {
      *batch = std::move(held_);
      held_.reset();
      return arrow::Status::OK();
    }
    return rest_->ReadNext(batch);
  }

 private:
  std::shared_ptr<arrow::Schema> schema_;
  std::shared_ptr<arrow::RecordBatch> held_;
  Batches rest_;
};

// The checks every append and merge makes before it touches the stream or
// the handle, the write-mode check first.
Status check_options(const RecordOptions& options, IOMode mode) {
  TM_TRY(iomedia::check_write_mode(options, mode));
  TM_TRY(iobase::check_commit_row_size(options));
  return iobase::check_merge_limits(options);
}

// A leaf's own folder and those above it may lie in a table: the lookup
// refuses a table it finds, since a table's data file must never be
// rewritten as a plain file.
Status check_leaf_target(const IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(const std::optional<iomedia::EnclosingTable> table, iomedia::find_enclosing_table(handle));
  if (!table) return ok_status();
  const std::optional<Url> location = handle.url();
  return Error(err::Unsupported{iomedia::kTableRecords,
                                location ? fs::location::mask_credentials(location->text())
                                         : std::string(iobase::kUnboundFilesystem)});
}

// One commit per group of `commit_row_size` rows, in order, each finished
// before the next group is pulled; the whole stream as one commit without it.
template <typename Commit>
Status each_commit(const RecordOptions& options, Batches rows, Commit&& commit) {
  if (!options.commit_row_size) return commit(std::move(rows));
  TM_ASSIGN_OR_RETURN(CommitSplitter groups, CommitSplitter::create(options, std::move(rows)));
  for (;;) {
    TM_ASSIGN_OR_RETURN(Batches group, groups.next());
    if (group == nullptr) return ok_status();
    TM_TRY(commit(std::move(group)));
  }
}

Error text_merge_refusal() {
  return Error(err::InvalidRecord{"$.merge_by",
                                  "expected a record encoding with row identity to merge by (Arrow IPC, Parquet, "
                                  "Avro), got text lines, which have none - use overwrite or append"});
}

// The incoming rows carry every merge key. A key column they lack would be
// filled in by the shaping (nulls, or a declared default), and every row
// would then replace the stored rows of that one key and all but the last
// be lost. A plan that selects other than every column may build the key
// itself: its rows are bound after the plan, by the merge.
Status check_incoming_keys(const arrow::RecordBatchReader& stream, const RecordOptions& options) {
  // Text lines are refused for want of row identity, whatever they hold.
  if (options.merge_by->empty() || options.encoding == RecordEncoding::Text) return ok_status();
  if (options.plan != nullptr) {
    TM_ASSIGN_OR_RETURN(const expression::Selector select, options.select_clause());
    if (!select.is_all()) return ok_status();
  }
  TM_ASSIGN_OR_RETURN(const Field incoming, arrow_records::root_field_from_schema(options.field_name(), *stream.schema()));
  Result<expression::BoundSelector> bound = options.merge_by->bind(incoming);
  if (!bound.ok()) {
    // The binding's own words say which key is missing and what the rows hold.
    const auto* refusal = bound.error().as<err::InvalidRecord>();
    return Error(err::InvalidRecord{"$.merge_by", "expected incoming rows holding every merge key: " +
                                                      (refusal != nullptr ? refusal->reason : bound.error().display())});
  }
  return ok_status();
}

}  // namespace

Result<PreparedWrite> prepare_write(const RecordOptions& options, Batches stream, const Field* existing) {
  // A merge casts its key columns as nullable, so that a null key reaches
  // the check of its own (the declared field's "default" nullability would
  // make it the column's default, the key of some stored row perhaps).
  std::optional<merge::NullKeyGuard> declared_keys;
  std::optional<RecordOptions> relaxed;
  if (const std::shared_ptr<const Field> declared = options.field(); declared && !options.merge_by->empty()) {
    declared_keys = merge::NullKeyGuard::make(*declared, *options.merge_by);
    if (declared_keys) {
      relaxed = options;
      relaxed->set_declared_field(declared_keys->relaxed());
    }
  }
  TM_ASSIGN_OR_RETURN(Batches shaped, (relaxed ? *relaxed : options).apply_reader(std::move(stream)));
  if (declared_keys) shaped = merge::refuse_null_keys(std::move(shaped), std::move(*declared_keys));
  if (existing != nullptr) {
    // The write's own `safe`, not the lenient cast of a plain shaping, and
    // strict: a value the stored column cannot hold, or a null under a
    // non-nullable column, fails the commit, never nulled or defaulted.
    std::optional<merge::NullKeyGuard> stored_keys;
    if (!options.merge_by->empty()) stored_keys = merge::NullKeyGuard::make(*existing, *options.merge_by);
    RecordResult<Batches> cast =
        SerieReader::make(stored_keys ? &stored_keys->relaxed() : existing, std::move(shaped),
                          CastOptions{options.safe, CastNullability::Strict, CastRepresentation::Value});
    if (!cast.ok()) return error_from_arrow_record(cast.error());
    shaped = std::move(cast).value();
    if (stored_keys) shaped = merge::refuse_null_keys(std::move(shaped), std::move(*stored_keys));
  } else if (!declared_keys && !options.merge_by->empty()) {
    // The root is then the stream's own: its non-nullable keys take no null
    // either, and the row is named in the whole stream, not in one commit.
    Result<Field> own = arrow_records::root_field_from_schema(options.field_name(), *shaped->schema());
    if (own.ok()) {
      if (std::optional<merge::NullKeyGuard> keys = merge::NullKeyGuard::make(*own, *options.merge_by)) {
        shaped = merge::refuse_null_keys(std::move(shaped), std::move(*keys));
      }
    }
  }
  TM_ASSIGN_OR_RETURN(Batches bounded, media::records::limit_reader(options, std::move(shaped)));
  PreparedWrite prepared{options, std::move(bounded), std::nullopt};
  prepared.declared_field = prepared.writer_options.remove_field();
  prepared.writer_options.plan.reset();
  prepared.writer_options.max_row_size.reset();
  prepared.writer_options.max_byte_size.reset();
  prepared.writer_options.commit_row_size.reset();
  return prepared;
}

Result<Batches> peek_first_rows(Batches stream) {
  std::shared_ptr<arrow::Schema> schema = stream->schema();
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    if (arrow::Status read = stream->ReadNext(&batch); !read.ok()) return from_status(read);
    if (batch == nullptr) return Batches();
    if (batch->num_rows() > 0) {
      return Batches(std::make_shared<PeekedReader>(std::move(schema), std::move(batch), std::move(stream)));
    }
  }
}

Result<LeafWrite> prepare_leaf_write(const IOHandle& handle, Batches stream, const RecordOptions& options) {
  std::optional<Field> stored;
  if (options.encoding != RecordEncoding::Text) {
    TM_ASSIGN_OR_RETURN(stored, iomedia::stored_root_for_write(handle, options));
  }
  TM_ASSIGN_OR_RETURN(PreparedWrite prepared, prepare_write(options, std::move(stream), stored ? &*stored : nullptr));
  LeafWrite leaf{std::move(prepared.writer_options), std::move(prepared.stream), std::move(stored)};
  if (!leaf.root && options.encoding != RecordEncoding::Text) {
    TM_ASSIGN_OR_RETURN(Field made,
                        arrow_records::root_field_from_schema(leaf.options.field_name(), *leaf.stream->schema()));
    leaf.root = std::move(made);
  }
  return leaf;
}

namespace {

// The leaf a write lands in, shaped, its stream from its first row; none
// when the shaping kept no row (a plan or a limit).
Result<std::optional<LeafWrite>> shaped_leaf(const IOHandle& handle, Batches peeked, const RecordOptions& options) {
  TM_TRY(check_leaf_target(handle));
  TM_ASSIGN_OR_RETURN(LeafWrite leaf, prepare_leaf_write(handle, std::move(peeked), options));
  TM_ASSIGN_OR_RETURN(leaf.stream, peek_first_rows(std::move(leaf.stream)));
  if (leaf.stream == nullptr) return std::optional<LeafWrite>();
  return std::optional<LeafWrite>(std::move(leaf));
}

}  // namespace

Status append_reader(IOHandle& handle, Batches source, const RecordOptions& options) {
  TM_TRY(check_options(options, IOMode::Append));
  // A zero limit admits no row: nothing is pulled and nothing is written.
  if (options.max_row_size == 0u || options.max_byte_size == 0u) return ok_status();
  TM_ASSIGN_OR_RETURN(Batches peeked, peek_first_rows(std::move(source)));
  if (peeked == nullptr) return ok_status();
  // A folder's rows go to the leaves beneath it, as the partitioned road puts them.
  if (handle.is_container()) return iomedia::append_container(handle, std::move(peeked), options);
  // From the stored schema's first read to the last replacement, other
  // commits into the same stored value wait.
  TM_ASSIGN_OR_RETURN(const std::unique_ptr<iobase::CommitHold> hold, handle.hold_for_commit(true));
  TM_ASSIGN_OR_RETURN(std::optional<LeafWrite> leaf, shaped_leaf(handle, std::move(peeked), options));
  if (!leaf) return ok_status();
  return each_commit(options, std::move(leaf->stream), [&](Batches group) -> Status {
    if (!leaf->root) return text::records::write_text_lines(handle, std::move(group), leaf->options);
    return read_back_stored_rows(handle, std::move(group), leaf->options, *leaf->root);
  });
}

Status merge_reader(IOHandle& handle, Batches source, const RecordOptions& options) {
  TM_TRY(check_options(options, IOMode::Merge));
  TM_ASSIGN_OR_RETURN(Batches peeked, peek_first_rows(std::move(source)));
  if (peeked == nullptr) return ok_status();
  TM_TRY(check_incoming_keys(*peeked, options));
  if (handle.is_container()) return iomedia::merge_container(handle, std::move(peeked), options);
  TM_ASSIGN_OR_RETURN(const std::unique_ptr<iobase::CommitHold> hold, handle.hold_for_commit(true));
  TM_ASSIGN_OR_RETURN(std::optional<LeafWrite> leaf, shaped_leaf(handle, std::move(peeked), options));
  if (!leaf) return ok_status();
  // Text lines carry no row identity: refused before a group is cut.
  if (!leaf->root) return text_merge_refusal();
  return each_commit(options, std::move(leaf->stream), [&](Batches group) -> Status {
    return merge_with_stored_rows(handle, std::move(group), leaf->options, *options.merge_by, *leaf->root);
  });
}

}  // namespace tessmar::media::partition
