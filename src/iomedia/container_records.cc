#include "iomedia/container_records.h"

#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <optional>
#include <utility>
#include <vector>

#include "arrow/root_schema.h"
#include "cast/cast_options.h"
#include "error/arrow_status.h"
#include "expression/selector.h"
#include "expression/term.h"
#include "field/field.h"
#include "fs/fs_handles.h"
#include "fs/location.h"
#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"
#include "iobase/hierarchy/listing.h"
#include "iobase/io_handle.h"
#include "iceberg/table/sources.h"
#include "iomedia/leaf_records.h"
#include "iomedia/table_targets.h"
#include "parquet/footer_statistics.h"
#include "iomedia/record_tree.h"
#include "iomedia/write_mode.h"
#include "media/overwrite.h"
#include "media/partition.h"
#include "media/partition/columns.h"
#include "media/partition_columns.h"
#include "media/partition/entry.h"
#include "media/partition/text.h"
#include "media/records/stored_counts.h"
#include "media/records/stored_root.h"
#include "serie/serie_reader.h"
#include "uri/uri.h"

namespace tessmar::iomedia {
namespace {

using iobase::ChildListing;
using iobase::IOBase;
using iobase::IOHandle;
using iobase::RecordEncoding;
using iobase::RecordOptions;
using Batches = std::shared_ptr<arrow::RecordBatchReader>;

Error not_built(StaticText operation, const IOHandle& handle) {
  const std::optional<Url> location = handle.url();
  return Error(err::Unsupported{operation, location ? fs::location::mask_credentials(location->text())
                                                    : std::string(iobase::kUnboundFilesystem)});
}

Result<Batches> no_rows_stream() {
  auto made = arrow::RecordBatchReader::Make({}, arrow::schema({}));
  if (!made.ok()) return error_from_arrow_record(ArrowRecordError::from_arrow_error(made.status()));
  return std::move(made).ValueUnsafe();
}

// A reader that holds something its stream reads through.
class OwningReader final : public arrow::RecordBatchReader {
 public:
  OwningReader(Batches inner, std::shared_ptr<const void> owned) : inner_(std::move(inner)), owned_(std::move(owned)) {}
  ~OwningReader() override { inner_.reset(); }
  std::shared_ptr<arrow::Schema> schema() const override { return inner_->schema(); }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override { return inner_->ReadNext(batch); }
  arrow::Status Close() override { return inner_->Close(); }

 private:
  Batches inner_;
  std::shared_ptr<const void> owned_;
};

// One leaf of a partitioned read: the listed handle, kept on the heap so the
// stream that borrows it can outlive the pull that opened it, and its rows
// widened by the partition columns its path spells.
struct OpenLeaf {
  std::unique_ptr<IOBase> leaf;
  Batches stored;
};

// The pairs a leaf spells below the folder read (each segment decoded once,
// as the writer spelled it), or along its whole path without a folder location.
std::vector<media::partition::PartitionPair> leaf_pairs(const IOBase& leaf, const std::optional<Url>& base) {
  const fs::FsBinding* binding = leaf.fs_binding();
  return media::partition::handle_partition_pairs(leaf.url(), base, binding ? binding->path.get() : nullptr);
}

// The stored records of a leaf in the tree's encoding, read as stored. The
// leaf keeps the where, whose row-group pruning it can use, but no select:
// the tree's root needs every column of a leaf, and the tree's plan runs
// over the chained stream.
RecordOptions leaf_options(const RecordOptions& options) {
  RecordOptions plain = options;
  plain.remove_field();
  if (plain.plan) plain.set_select(expression::Selector());
  return plain;
}

// Opens a listed leaf under the options; none for a leaf holding no byte.
Result<std::optional<OpenLeaf>> open_leaf(IOBase item, const std::optional<Url>& base, const RecordOptions& options,
                                          const std::shared_ptr<const Field>& root) {
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, item.try_size());
  if (size == 0) return std::optional<OpenLeaf>();
  auto leaf = std::make_unique<IOBase>(std::move(item));
  std::vector<media::partition::PartitionPair> pairs = leaf_pairs(*leaf, base);
  TM_ASSIGN_OR_RETURN(Batches stored, read_stored_records(*leaf, leaf_options(options)));
  TM_ASSIGN_OR_RETURN(Batches widened,
                      media::partition::widening_reader(std::move(stored), std::move(pairs),
                                                        root ? std::optional<Field>(*root) : std::nullopt));
  return std::optional<OpenLeaf>(OpenLeaf{std::move(leaf), std::move(widened)});
}

// The records of a partitioned folder: its leaves in listing order, each
// widened by its partition columns and cast to the tree's root. The first
// failure ends the stream.
class PartitionedRecordReader final : public arrow::RecordBatchReader {
 public:
  PartitionedRecordReader(std::shared_ptr<const Field> root, std::shared_ptr<arrow::Schema> schema,
                          ChildListing listing, std::optional<Url> base, RecordOptions options,
                          std::optional<IOBase> first)
      : root_(std::move(root)),
        schema_(std::move(schema)),
        listing_(std::move(listing)),
        base_(std::move(base)),
        options_(std::move(options)),
        first_(std::move(first)) {}
  ~PartitionedRecordReader() override { drop_current(); }
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    batch->reset();
    while (!done_) {
      if (current_.stored) {
        if (!cast_) {
          RecordResult<Batches> cast = SerieReader::make(root_.get(), current_.stored, CastOptions());
          if (!cast.ok()) return fail(record_error_status(cast.error()));
          cast_ = std::move(cast).value();
        }
        arrow::Status read = cast_->ReadNext(batch);
        if (!read.ok()) return fail(read);
        if (*batch != nullptr) return arrow::Status::OK();
        drop_current();
        continue;
      }
      std::optional<IOBase> next;
      if (first_) {
        next = std::move(first_);
        first_.reset();
      } else {
        Result<std::optional<IOBase>> item = iobase::fused_next(listing_);
        if (!item.ok()) return fail(error_status(item.error()));
        next = std::move(*item);
      }
      if (!next) {
        done_ = true;
        break;
      }
      Result<std::optional<OpenLeaf>> opened = open_leaf(std::move(*next), base_, options_, root_);
      if (!opened.ok()) return fail(error_status(opened.error()));
      if (*opened) current_ = std::move(**opened);
    }
    return arrow::Status::OK();
  }

 private:
  void drop_current() {
    cast_.reset();
    current_.stored.reset();
    current_.leaf.reset();
  }
  arrow::Status fail(arrow::Status status) {
    done_ = true;
    drop_current();
    listing_.reset();
    return status;
  }

  std::shared_ptr<const Field> root_;
  // Set once: every call answers one more reference to this schema, never a copy.
  const std::shared_ptr<arrow::Schema> schema_;
  ChildListing listing_;
  std::optional<Url> base_;
  RecordOptions options_;
  std::optional<IOBase> first_;
  OpenLeaf current_;
  Batches cast_;
  bool done_ = false;
};

// The root of a tree read without a declared field: the stored root of its
// first usable leaf (a container leaf holding no byte is passed over), the
// partition columns that leaf's path spells added after its own columns.
// Answers the leaf too, for the read to open it again; none without a leaf.
struct InferredRoot {
  Field root;
  IOBase leaf;
};
Result<std::optional<InferredRoot>> infer_tree_root(ChildListing& listing, const std::optional<Url>& base,
                                                    const RecordOptions& options) {
  const bool text = options.encoding == RecordEncoding::Text;
  RecordOptions stored_options = text ? options : RecordOptions::of_encoding(options.encoding);
  stored_options.set_field_name(options.field_name());
  for (;;) {
    TM_ASSIGN_OR_RETURN(std::optional<IOBase> item, iobase::fused_next(listing));
    if (!item) return std::optional<InferredRoot>();
    if (!text) {
      TM_ASSIGN_OR_RETURN(const std::uint64_t size, item->try_size());
      if (size == 0) continue;
    }
    TM_ASSIGN_OR_RETURN(const Field stored, media::records::read_stored_root_field(*item, stored_options));
    RecordResult<std::shared_ptr<arrow::Schema>> schema = arrow_records::root_field_to_schema(stored);
    if (!schema.ok()) return error_from_arrow_record(schema.error());
    auto empty = arrow::RecordBatch::MakeEmpty(*schema);
    if (!empty.ok()) return arrow_status_error(empty.status());
    TM_ASSIGN_OR_RETURN(auto widened, media::partition::with_partitions(*empty, leaf_pairs(*item, base), std::nullopt));
    TM_ASSIGN_OR_RETURN(Field root, arrow_records::root_field_from_schema(options.field_name(), *widened->schema()));
    return std::optional<InferredRoot>(InferredRoot{std::move(root), std::move(*item)});
  }
}

}  // namespace

Result<Batches> open_record_reader(const IOHandle& handle, const RecordOptions& options, const Term* filter) {
  ChildListing listing = iobase::filter_listing(
      handle.children_where({}, false),
      [options](const IOBase& item) { return options.stores_mime(item.media_type().base().as_str()); });
  // Pruned before the root is taken from a leaf: a leaf the filter rules out
  // by its path is never opened, not even for its schema.
  if (filter != nullptr) {
    if (std::vector<media::partition::PartitionPair> pinned = media::partition::filter_partition_pairs(*filter, options.field().get());
        !pinned.empty()) {
      listing = iobase::filter_listing(std::move(listing), [pinned = std::move(pinned)](const IOBase& item) {
        return media::partition::admits_partitions(item, pinned);
      });
    }
  }
  std::optional<Url> base = handle.url();
  std::shared_ptr<const Field> root = options.field();
  std::optional<IOBase> first;
  if (!root) {
    TM_ASSIGN_OR_RETURN(std::optional<InferredRoot> inferred, infer_tree_root(listing, base, options));
    if (!inferred) {
      // No leaf: plain text still reads under its text root, other encodings
      // as no column and no row.
      if (options.encoding != RecordEncoding::Text) return no_rows_stream();
      TM_ASSIGN_OR_RETURN(Field text_root, media::records::read_stored_root_field(handle, options));
      root = std::make_shared<const Field>(std::move(text_root));
    } else {
      root = std::make_shared<const Field>(std::move(inferred->root));
      first = std::move(inferred->leaf);
    }
  }
  RecordResult<std::shared_ptr<arrow::Schema>> schema = arrow_records::root_field_to_schema(*root);
  if (!schema.ok()) return error_from_arrow_record(schema.error());
  return Batches(std::make_shared<PartitionedRecordReader>(std::move(root), std::move(schema).value(),
                                                           std::move(listing), std::move(base), options,
                                                           std::move(first)));
}

bool holds_records_beneath(const IOHandle& handle) { return handle.is_container(); }

Result<RecordOptions> container_record_options(const IOHandle& handle) {
  // A table reads through its scan, whatever format its files have.
  TM_ASSIGN_OR_RETURN(const bool in_table, lies_in_table(handle));
  if (in_table) return RecordOptions::default_for_media();
  ChildListing listing = handle.children(true, false);
  std::optional<RecordOptions> text;
  for (;;) {
    TM_ASSIGN_OR_RETURN(const std::optional<IOBase> item, iobase::fused_next(listing));
    if (!item) break;
    Result<RecordOptions> options = RecordOptions::for_media_type(item->media_type().base());
    if (!options.ok()) continue;
    if (options->encoding != RecordEncoding::Text) return options;
    if (!text) text = std::move(options).value();
  }
  if (text) return std::move(*text);
  return RecordOptions::for_media_type(handle.media_type().base());
}

Result<Batches> read_container_records(const IOHandle& handle, const RecordOptions& options) {
  TM_ASSIGN_OR_RETURN(std::optional<Batches> table, read_table_records(handle, options));
  if (table) return std::move(*table);
  // The filter prunes the listing before any leaf is opened; the read plan
  // below answers for the rows.
  const std::optional<Term> filter = options.filter_term();
  TM_ASSIGN_OR_RETURN(Batches chained, open_record_reader(handle, options, filter ? &*filter : nullptr));
  TM_ASSIGN_OR_RETURN(Batches planned, apply_read_plan(options, std::move(chained)));
  return limit_record_reader(options, std::move(planned));
}

Result<Field> container_root_field(const IOHandle& handle, const RecordOptions& options) {
  if (const std::shared_ptr<const Field> declared = options.field()) return *declared;
  TM_ASSIGN_OR_RETURN(const Batches rows, read_container_records(handle, options));
  return arrow_records::root_field_from_schema("row", *rows->schema());
}

Result<std::uint64_t> container_row_size(const IOHandle& handle) { return media::records::location_row_size(handle); }

Result<std::uint64_t> container_column_size(const IOHandle& handle) {
  return media::records::location_column_size(handle);
}

namespace {

// The table a container write lands in, its pairs decoded; a leaf that lies
// in a table is refused, since a table's files are never written as plain
// records.
Result<std::optional<iceberg::catalog::TableHandle>> table_of_write(const IOHandle& handle) {
  if (handle.is_container()) return enclosing_table_for_write(handle);
  Result<std::optional<EnclosingTable>> refused = find_enclosing_table(handle);
  if (!refused.ok()) return std::move(refused).error();
  return std::optional<iceberg::catalog::TableHandle>();
}

}  // namespace

Status overwrite_container(IOHandle& handle, Batches reader, const RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Resolving>(handle, std::move(reader),
                                                                                         options);
}

Status overwrite_tree(IOHandle& handle, Batches reader, const RecordOptions& options) {
  // A pattern names no one folder to write into (and every leaf below it
  // would spell the pattern again).
  if (const std::optional<Url> location = handle.url(); location && fs::location::find_glob_segment(*location)) {
    return Error(err::InvalidRecord{"$", "expected a folder to overwrite, got the glob pattern " +
                                             fs::location::mask_credentials(location->text())});
  }
  TM_ASSIGN_OR_RETURN(std::optional<iceberg::catalog::TableHandle> table, table_of_write(handle));
  if (table) return media::partition::overwrite_into_table(*table, std::move(reader), options);
  return media::partition::overwrite_partitioned_target(handle, std::move(reader), options);
}

Status overwrite_leaf_as_tree(IOHandle& handle, Batches reader, const RecordOptions& options) {
  Result<IOBase> here = handle.joinpath(".");
  if (!here.ok()) return std::move(here).error();
  return overwrite_tree(handle, std::move(reader), options);
}

Status append_container(IOHandle& handle, Batches reader, const RecordOptions& options) {
  TM_ASSIGN_OR_RETURN(std::optional<iceberg::catalog::TableHandle> table, table_of_write(handle));
  if (table) return media::partition::append_into_table(*table, std::move(reader), options);
  return media::partition::write_partitioned_target(handle, std::move(reader), options, true);
}

Status merge_container(IOHandle& handle, Batches reader, const RecordOptions& options) {
  TM_ASSIGN_OR_RETURN(std::optional<iceberg::catalog::TableHandle> table, table_of_write(handle));
  if (table) return media::partition::merge_into_table(*table, std::move(reader), options);
  return media::partition::write_partitioned_target(handle, std::move(reader), options, false);
}

Batches reader_owning(Batches reader, std::shared_ptr<const void> owned) {
  return std::make_shared<OwningReader>(std::move(reader), std::move(owned));
}

// ---- the record surface of a kind that may hold records beneath it --------

Result<std::uint64_t> RecordTree::row_size() const {
  return holds_records_beneath(*this) ? container_row_size(*this) : RecordLeaf::row_size();
}
Result<std::uint64_t> RecordTree::column_size() const {
  return holds_records_beneath(*this) ? container_column_size(*this) : RecordLeaf::column_size();
}
Result<RecordOptions> RecordTree::record_options() const {
  return holds_records_beneath(*this) ? container_record_options(*this) : RecordLeaf::record_options();
}
Result<parquet::ParquetFileStatistics> RecordTree::read_parquet_statistics() const {
  if (!holds_records_beneath(*this)) return RecordLeaf::read_parquet_statistics();
  TM_ASSIGN_OR_RETURN(const RecordOptions options, container_record_options(*this));
  TM_TRY(require_parquet_leaf(options, true));
  return not_built("read_parquet_statistics", *this);
}
Result<parquet::ParquetGeospatialStatistics> RecordTree::read_parquet_geospatial_statistics(
    std::string_view column) const {
  if (!holds_records_beneath(*this)) return RecordLeaf::read_parquet_geospatial_statistics(column);
  TM_ASSIGN_OR_RETURN(const RecordOptions options, container_record_options(*this));
  TM_TRY(require_parquet_leaf(options, true));
  return not_built("read_parquet_geospatial_statistics", *this);
}
Result<Field> RecordTree::read_arrow_field(const RecordOptions& options) const {
  return holds_records_beneath(*this) ? container_root_field(*this, options) : RecordLeaf::read_arrow_field(options);
}
Result<Batches> RecordTree::read_arrow_reader(const RecordOptions& options) const {
  return holds_records_beneath(*this) ? read_container_records(*this, options) : RecordLeaf::read_arrow_reader(options);
}
Status RecordTree::overwrite_arrow_reader(Batches reader, const RecordOptions& options) {
  return overwrite_container(*this, std::move(reader), options);
}

}  // namespace tessmar::iomedia
