/*
 * Wraps a storage handle as a record medium of one encoding, which answers counts, schemas, reads
 * and writes of rows while byte, naming and hierarchy calls go to the inner handle. While a
 * non-text medium is open, what it learned from storage stays in once-filled cells; closed, it is
 * read again when asked for. Calls that change bytes empty the cells, and record writes refill
 * them or leave that to the next read. Plain text keeps no cells and leans on the inner handle.
 * Media forwards to the medium it holds, and the free functions near the end put a medium on a
 * handle or take it off.
 */
#include "iomedia/media_handles.h"

#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <parquet/metadata.h>

#include <functional>
#include <utility>

#include "arrow/root_schema.h"
#include "fs/file_system.h"
#include "holder/buffered.h"
#include "holder/io_base.h"
#include "iobase/hierarchy/glob.h"
#include "iomedia/container_records.h"
#include "iomedia/leaf_records.h"
#include "iomedia/write_root.h"
#include "media/write_entry.h"
#include "parquet/footer_statistics.h"
#include "parquet/geospatial.h"
#include "media/records/avro_summary.h"
#include "media/records/stored_records.h"
#include "media/records/stored_root.h"
#include "parquet/reader_metadata.h"
#include "serie/serie_reader.h"
#include "text/arrow/records.h"
#include "text/options.h"
#include "text/plan.h"
#include "uri/uri.h"

namespace tessmar::iomedia {
namespace {

using iobase::IOBase;
using iobase::RecordEncoding;
using iobase::RecordOptions;
using Batches = std::shared_ptr<arrow::RecordBatchReader>;
using Footer = std::shared_ptr<const ::parquet::FileMetaData>;
using Summary = std::shared_ptr<const media::records::AvroSummary>;

constexpr std::string_view expectation(RecordEncoding encoding) {
  switch (encoding) {
    case RecordEncoding::Ipc: return "Arrow IPC record options";
    case RecordEncoding::Parquet: return "Parquet record options";
    case RecordEncoding::Avro: return "Avro record options";
    case RecordEncoding::Text: return "plain-text record options";
  }
  // Reached only by a value outside the four enumerators, so the function still returns a string
  // for it.
  return "record options";
}

// The refusal of options of another encoding; nothing reaches the inner handle.
Status check_encoding(RecordEncoding encoding, const RecordOptions& options) {
  if (options.encoding == encoding) return ok_status();
  return iobase::wrong_encoding(expectation(encoding), options);
}

// Makes the options fit the medium whatever the caller passed: the encoding is overwritten, and a
// text medium without settings gets default ones. The text branches of row_size and column_size
// dereference options_.text without a check and rely on this.
RecordOptions own_options(RecordOptions options, RecordEncoding encoding) {
  options.encoding = encoding;
  if (encoding == RecordEncoding::Text && options.text == nullptr) {
    options.text = std::make_shared<const text::TextOptions>();
  }
  return options;
}

}  // namespace

// A null root counts as 0, which is how open arrives at 0 columns for an IPC container without a
// schema. A struct of id, name and price gives 3, a union the number of its members, a map 1, a
// run-end encoded root 2, any other serie type 1, and whatever is left 0.
std::uint64_t root_column_count(const Field* root) {
  if (root == nullptr) return 0;
  const DataType& dtype = root->dtype();
  switch (dtype.tag()) {
    case DataTypeTag::Struct: return dtype.children().size();
    case DataTypeTag::Union: return dtype.members().size();
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: return 1;
    case DataTypeTag::RunEndEncoded: return 2;
    default: return is_serie_tag(dtype.tag()) ? 1 : 0;
  }
}

// ---- RecordMediaHandle ------------------------------------------------------

template <RecordEncoding E>
RecordMediaHandle<E>::RecordMediaHandle(IOBase inner, RecordOptions options)
    : options_(own_options(std::move(options), E)), inner_(std::make_unique<IOBase>(std::move(inner))) {}

template <RecordEncoding E>
RecordMediaHandle<E>::~RecordMediaHandle() = default;

// Gives up the wrapped handle and leaves the medium holding a moved-from one, so the medium must
// not be used for storage calls afterwards. The inner handle is not closed here: it is passed on
// in the state it is in.
template <RecordEncoding E>
IOBase RecordMediaHandle<E>::into_inner() && {
  opened_ = false;
  clear_caches();
  return std::move(*inner_);
}

// Answers from the cell while the medium is open and the cell is filled, and runs compute
// otherwise. A failure is not stored, so the next call tries again, and the result of a closed
// medium is returned without being kept. The held value is handed out by copy, which for a footer
// or a summary copies just a shared pointer.
template <RecordEncoding E>
template <class T, class F>
Result<T> RecordMediaHandle<E>::fetch(const iobase::OnceCell<T>& cell, F&& compute) const {
  if (opened_) {
    if (const T* held = cell.get()) return *held;
  }
  Result<T> made = std::forward<F>(compute)();
  if (!made.ok() || !opened_) return made;
  // The answer is what the cell holds in the end: if it was filled while compute ran, that earlier
  // value wins and the new one is dropped.
  return cell.get_or_init([&] { return std::move(made).value(); });
}

template <RecordEncoding E>
Result<Footer> RecordMediaHandle<E>::load_footer() const {
  // "Holds no bytes" is decided by the fallible size of what is stored: a
  // missing location or a failed lookup is an error, never an absent footer.
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, media::records::stored_size(*inner_));
  // A null footer is a valid answer that can be cached and means zero stored bytes. row_size and
  // column_size turn it into 0, while read_arrow_field and read_parquet_statistics call the footer
  // reader again to get its error.
  if (size == 0) return Footer();
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::parquet::FileMetaData> footer, parquet::read_footer(*inner_));
  return Footer(std::move(footer));
}

template <RecordEncoding E>
Result<Footer> RecordMediaHandle<E>::cached_footer() const {
  // The footer cell is named in the Parquet branch alone. The other instantiations still need a
  // body, because read_parquet_statistics calls this method in each of them, although its encoding
  // check refuses them first.
  if constexpr (E == RecordEncoding::Parquet) {
    return fetch(caches_.footer, [&] { return load_footer(); });
  } else {
    return load_footer();
  }
}

template <RecordEncoding E>
Result<Summary> RecordMediaHandle<E>::load_summary() const {
  // An empty location holds no container; a missing one fails as missing.
  if (Result<std::uint64_t> size = media::records::stored_size(*inner_); !size.ok()) return std::move(size).error();
  // The size above is asked for its error alone; whether there are bytes to parse is a separate
  // question. A null summary therefore stands for two cases, no stored bytes and a reader that
  // finds no container, and row_size counts both as 0 rows.
  TM_ASSIGN_OR_RETURN(const bool stored, stores_bytes(*inner_));
  if (!stored) return Summary();
  TM_ASSIGN_OR_RETURN(std::optional<media::records::AvroSummary> summary,
                      media::records::read_avro_summary(*inner_, options_));
  if (!summary) return Summary();
  return Summary(std::make_shared<const media::records::AvroSummary>(std::move(*summary)));
}

template <RecordEncoding E>
Result<Summary> RecordMediaHandle<E>::cached_summary() const {
  if constexpr (E == RecordEncoding::Avro) {
    return fetch(caches_.summary, [&] { return load_summary(); });
  } else {
    return load_summary();
  }
}

// Empties the cells and, on an open Parquet or Avro medium, reads storage again to refill them;
// for IPC and text it stops after emptying. Clearing has to come first because get_or_init keeps a
// value that is already there. When the load fails its error is returned and the cell stays empty,
// so the next fetch reads again.
template <RecordEncoding E>
Status RecordMediaHandle<E>::reload_caches() {
  clear_caches();
  if constexpr (E == RecordEncoding::Parquet) {
    if (!opened_) return ok_status();
    TM_ASSIGN_OR_RETURN(Footer footer, load_footer());
    caches_.footer.get_or_init([&] { return std::move(footer); });
  } else if constexpr (E == RecordEncoding::Avro) {
    if (!opened_) return ok_status();
    TM_ASSIGN_OR_RETURN(Summary summary, load_summary());
    caches_.summary.get_or_init([&] { return std::move(summary); });
  }
  return ok_status();
}

// Runs the reload whether the write succeeded or not, since a failed overwrite can still have kept
// earlier commits. The caller gets the status of the write itself; a reload error is dropped, and
// the empty cell makes the next question read storage and report what it meets.
template <RecordEncoding E>
Status RecordMediaHandle<E>::after_write(Status wrote) {
  (void)reload_caches();
  return wrote;
}

// After a successful clear of an open medium the facts are known without a read: a null footer or
// summary goes into the cell, and row_size then answers 0 from it. A failed clear, or a closed
// medium, takes the reload instead. IPC and text do nothing here.
template <RecordEncoding E>
void RecordMediaHandle<E>::after_clear(bool cleared) {
  if constexpr (E == RecordEncoding::Parquet || E == RecordEncoding::Avro) {
    if (cleared && opened_) {
      if constexpr (E == RecordEncoding::Parquet) {
        caches_.footer.get_or_init([] { return Footer(); });
      } else {
        caches_.summary.get_or_init([] { return Summary(); });
      }
      return;
    }
    (void)reload_caches();
  }
}

template <RecordEncoding E>
bool RecordMediaHandle<E>::is_dir() const {
  return inner_->is_container();
}

// -- record operations

template <RecordEncoding E>
Result<std::uint64_t> RecordMediaHandle<E>::row_size() const {
  refresh_closed();
  if constexpr (E == RecordEncoding::Text) {
    return text::records::count_framed_rows(*inner_, *options_.text);
  } else if constexpr (E == RecordEncoding::Ipc) {
    return fetch(caches_.row_count, [&]() -> Result<std::uint64_t> {
      TM_ASSIGN_OR_RETURN(const IpcContents contents, scan_ipc_container(*inner_));
      return contents.rows;
    });
  } else if constexpr (E == RecordEncoding::Avro) {
    TM_ASSIGN_OR_RETURN(const Summary summary, cached_summary());
    return summary == nullptr ? std::uint64_t{0} : summary->rows;
  } else {
    TM_ASSIGN_OR_RETURN(const Footer footer, cached_footer());
    if (footer == nullptr) return std::uint64_t{0};
    // The count is signed in the footer, and casting -1 to 64 unsigned bits would report
    // 18446744073709551615 rows, so a negative value is refused before the cast.
    if (footer->num_rows() < 0) {
      return Error(err::InvalidRecord{"$", "Parquet footer contains a negative logical row count"});
    }
    return static_cast<std::uint64_t>(footer->num_rows());
  }
}

// A declared field settles the count in every encoding without the container being parsed: with a
// declared struct of 2 children the answer is 2 even if 5 columns are stored. IPC and Parquet keep
// the result in a cell, declared or not, while the others count again from the root they have. An
// empty container has 0 columns and is not an error.
template <RecordEncoding E>
Result<std::uint64_t> RecordMediaHandle<E>::column_size() const {
  refresh_closed();
  const std::shared_ptr<const Field> declared = options_.field();
  if constexpr (E == RecordEncoding::Text) {
    if (declared != nullptr) return root_column_count(declared.get());
    TM_ASSIGN_OR_RETURN(const Field root, text::source_root_field(*options_.text));
    return root_column_count(&root);
  } else if constexpr (E == RecordEncoding::Ipc) {
    return fetch(caches_.column_count, [&]() -> Result<std::uint64_t> {
      if (declared != nullptr) return root_column_count(declared.get());
      TM_ASSIGN_OR_RETURN(const std::uint64_t size, media::records::stored_size(*inner_));
      if (size == 0) return std::uint64_t{0};
      // On an open medium that declares no field this nested call also fills the root cell, so a
      // later read_arrow_field needs no second read. The size check before it matters because the
      // field read can fail for a missing schema where this method has to answer 0.
      TM_ASSIGN_OR_RETURN(const Field root, read_arrow_field(options_));
      return root_column_count(&root);
    });
  } else if constexpr (E == RecordEncoding::Avro) {
    // Closed, only the header is read: the blocks are counted by `open`.
    if (declared != nullptr) return root_column_count(declared.get());
    if (opened_) {
      TM_ASSIGN_OR_RETURN(const Summary summary, cached_summary());
      return summary == nullptr ? std::uint64_t{0} : root_column_count(&summary->root);
    }
    TM_ASSIGN_OR_RETURN(const std::uint64_t size, media::records::stored_size(*inner_));
    if (size == 0) return std::uint64_t{0};
    TM_ASSIGN_OR_RETURN(const Field root, media::records::read_avro_root(*inner_, options_));
    return root_column_count(&root);
  } else {
    return fetch(caches_.column_count, [&]() -> Result<std::uint64_t> {
      if (declared != nullptr) return root_column_count(declared.get());
      TM_ASSIGN_OR_RETURN(const Footer footer, cached_footer());
      if (footer == nullptr) return std::uint64_t{0};
      TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Schema> schema, parquet::footer_schema(*footer));
      // Counts the top-level fields of the Arrow schema, so a struct column with 3 leaves adds 1
      // and not 3.
      return static_cast<std::uint64_t>(schema->num_fields());
    });
  }
}

template <RecordEncoding E>
Result<RecordOptions> RecordMediaHandle<E>::record_options() const {
  return options_;
}

template <RecordEncoding E>
Result<parquet::ParquetFileStatistics> RecordMediaHandle<E>::read_parquet_statistics() const {
  refresh_closed();
  // Only the Parquet medium holds a footer; it answers from its cell, and
  // an absent footer is read afresh so the footer reader says what is wrong.
  TM_TRY(require_parquet_leaf(options_, false));
  TM_ASSIGN_OR_RETURN(Footer footer, cached_footer());
  if (footer == nullptr) {
    TM_ASSIGN_OR_RETURN(footer, parquet::read_footer(*inner_));
  }
  return parquet::metadata::file_statistics(*footer);
}

template <RecordEncoding E>
Result<parquet::ParquetGeospatialStatistics> RecordMediaHandle<E>::read_parquet_geospatial_statistics(
    std::string_view column) const {
  // Other encodings are refused before any byte is read. No cell holds geospatial results, so each
  // call reads through the inner handle again, open or not.
  TM_TRY(require_parquet_leaf(options_, false));
  // The bytes under the medium are the file: no leaf to look for.
  return parquet::geospatial::read_column_statistics(*inner_, column);
}

// The options passed in, not the medium's own, decide the declared field and the name of the root.
// Each encoding has its own way to the stored root: settings for text, the schema for IPC, the
// summary or header for Avro, the footer for Parquet.
template <RecordEncoding E>
Result<Field> RecordMediaHandle<E>::read_arrow_field(const RecordOptions& options) const {
  TM_TRY(check_encoding(E, options));
  refresh_closed();
  // A declared field wins without reading storage.
  if (const std::shared_ptr<const Field> declared = options.field()) return *declared;
  if constexpr (E == RecordEncoding::Text) {
    // The text root follows from the settings alone: nothing is read.
    return media::records::read_stored_root_field(*inner_, options);
  } else if constexpr (E == RecordEncoding::Ipc) {
    // The cell holds the stored root only for a medium that declares none of
    // its own; it answers under the root name asked for.
    const bool cached = opened_ && options_.field() == nullptr;
    // There are two levels of absence here. An unfilled cell means the root was not read yet, and
    // a filled cell without a field means that a scan found no schema, which is answered as
    // missing without another read.
    if (cached) {
      if (const std::optional<Field>* held = caches_.root_field.get()) {
        if (!*held) return media::records::missing_ipc_schema();
        return Field(**held).with_name(SmallString(options.field_name()));
      }
    }
    TM_ASSIGN_OR_RETURN(Field root, media::records::ipc_root_field(*inner_, options));
    // The root is kept under the medium's own field name and renamed on the way out. If the medium
    // says "row" and a caller asks for "item", this call returns "item", the cell holds "row", and
    // the next caller again gets the name it asks for.
    if (cached) {
      caches_.root_field.get_or_init(
          [&] { return std::optional<Field>(Field(root).with_name(SmallString(options_.field_name()))); });
    }
    return root;
  } else if constexpr (E == RecordEncoding::Avro) {
    // An open medium answers from its summary under the asked root name;
    // with nothing stored the header read says what is missing.
    if (opened_) {
      TM_ASSIGN_OR_RETURN(const Summary summary, cached_summary());
      if (summary != nullptr) return Field(summary->root).with_name(std::string_view(options.field_name()));
    }
    return media::records::read_avro_root(*inner_, options);
  } else {
    TM_ASSIGN_OR_RETURN(Footer footer, cached_footer());
    // Nothing stored: the footer reader says what is missing.
    if (footer == nullptr) {
      TM_ASSIGN_OR_RETURN(footer, parquet::read_footer(*inner_));
    }
    TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::Schema> schema, parquet::reader_schema(*footer));
    return arrow_records::root_field_from_schema(options.field_name(), *schema);
  }
}

template <RecordEncoding E>
Result<Batches> RecordMediaHandle<E>::read_arrow_reader(const RecordOptions& options) const {
  TM_TRY(check_encoding(E, options));
  refresh_closed();
  if constexpr (E == RecordEncoding::Text) {
    return inner_->read_arrow_reader(options);
  } else {
    // Over a folder the rows lie in the leaves beneath it, read through this
    // medium so the listing and the locations are the wrapped handle's.
    if (inner_->is_container()) return read_container_records(*this, options);
    // The rows are read through this medium and not through the inner handle directly. The
    // returned reader pulls its bytes lazily, so the medium must outlive it.
    return read_leaf_records(*this, options);
  }
}

template <RecordEncoding E>
Result<SerieReader> RecordMediaHandle<E>::read_arrow(const RecordOptions* options) const {
  // Plain text frames no records of its own to read: what the inner handle
  // holds decides, as its own read decides it.
  if constexpr (E == RecordEncoding::Text) {
    return inner_->read_arrow(options);
  } else {
    return IOHandle::read_arrow(options);
  }
}

template <RecordEncoding E>
Status RecordMediaHandle<E>::overwrite_arrow_reader(Batches reader, const RecordOptions& options) {
  TM_TRY(check_encoding(E, options));
  if constexpr (E == RecordEncoding::Text) {
    return inner_->overwrite_arrow_reader(std::move(reader), options);
  } else {
    // Asked once, before the write, because the same answer decides afterwards whether the IPC
    // cells may stay. Asking again later could give another answer if the write changed what
    // stands at the location.
    const bool folder = is_dir();
    Status wrote = folder ? overwrite_container(*this, std::move(reader), options)
                          : overwrite_leaf(*this, std::move(reader), options);
    if constexpr (E == RecordEncoding::Ipc) {
      // Each commit's whole write left the root it wrote; rows written
      // beneath a folder, or a failure, leave nothing to keep.
      if (folder || !wrote.ok()) clear_caches();
      return wrote;
    } else {
      return after_write(std::move(wrote));
    }
  }
}

template <RecordEncoding E>
Status RecordMediaHandle<E>::write_container(Batches reader, const RecordOptions& options) {
  TM_TRY(check_encoding(E, options));
  if constexpr (E == RecordEncoding::Text) {
    return inner_->write_container(std::move(reader), options);
  } else if constexpr (E == RecordEncoding::Ipc) {
    // The root is made before the reader is consumed: an open medium then
    // answers it without reading the new stream back.
    std::optional<Field> written;
    // A schema that cannot be turned into a root fails here, before a batch is pulled or a byte is
    // written. A closed medium skips the step because it would not keep the root.
    if (opened_) {
      TM_ASSIGN_OR_RETURN(Field root, arrow_records::root_field_from_schema(options.field_name(), *reader->schema()));
      written = std::move(root);
    }
    Status wrote = iomedia::write_container(*this, std::move(reader), options);
    // Needed although the byte writes empty the cells too: the reader may pull its rows from this
    // same medium and refill a cell with the old content while the write runs. The get_or_init
    // below would then keep that old root. Clearing before the status check covers a failed write
    // as well.
    clear_caches();
    TM_TRY(wrote);
    // Just the root is known at this point. The row and column counts stay empty and are worked
    // out when next asked for.
    if (written) caches_.root_field.get_or_init([&] { return std::move(written); });
    return ok_status();
  } else {
    return after_write(iomedia::write_container(*this, std::move(reader), options));
  }
}

template <RecordEncoding E>
Status RecordMediaHandle<E>::append_arrow_reader(Batches reader, const RecordOptions& options) {
  TM_TRY(check_encoding(E, options));
  if constexpr (E == RecordEncoding::Text) {
    return inner_->append_arrow_reader(std::move(reader), options);
  } else {
    // Every commit's whole write is this medium's own, which settles the caches.
    return media::partition::append_reader(*this, std::move(reader), options);
  }
}

template <RecordEncoding E>
Status RecordMediaHandle<E>::merge_arrow_reader(Batches reader, const RecordOptions& options) {
  TM_TRY(check_encoding(E, options));
  if constexpr (E == RecordEncoding::Text) {
    return inner_->merge_arrow_reader(std::move(reader), options);
  } else {
    return media::partition::merge_reader(*this, std::move(reader), options);
  }
}

// -- bytes: the inner handle's, the caches emptied before any change

template <RecordEncoding E>
Result<std::size_t> RecordMediaHandle<E>::pread(std::uint64_t offset, std::span<char> buffer) const {
  return inner_->pread(offset, buffer);
}
template <RecordEncoding E>
Result<iobase::ByteStream> RecordMediaHandle<E>::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  return inner_->pstream_bytes(position, batch_size);
}
template <RecordEncoding E>
Result<std::size_t> RecordMediaHandle<E>::pwrite(std::uint64_t offset, std::string_view data) {
  // Emptying the cells ahead of the write means that a write which fails or stops halfway leaves
  // no facts about the old bytes behind. Nothing is reloaded here, unlike after a record write,
  // since the bytes may be one piece of a container that cannot be parsed yet; the next fetch on
  // an open medium fills the cell.
  clear_caches();
  return inner_->pwrite(offset, data);
}
template <RecordEncoding E>
std::uint64_t RecordMediaHandle<E>::size() const {
  return inner_->size();
}
template <RecordEncoding E>
Result<std::uint64_t> RecordMediaHandle<E>::try_size() const {
  return inner_->try_size();
}
template <RecordEncoding E>
std::uint64_t RecordMediaHandle<E>::capacity() const {
  return inner_->capacity();
}
template <RecordEncoding E>
Status RecordMediaHandle<E>::reserve(std::uint64_t capacity) {
  return inner_->reserve(capacity);
}
template <RecordEncoding E>
Status RecordMediaHandle<E>::truncate(std::uint64_t size) {
  clear_caches();
  return inner_->truncate(size);
}
template <RecordEncoding E>
std::optional<std::string_view> RecordMediaHandle<E>::memory_bytes() const {
  return inner_->memory_bytes();
}
template <RecordEncoding E>
std::optional<iobase::SharedBytes> RecordMediaHandle<E>::shared_memory_bytes() const {
  return inner_->shared_memory_bytes();
}
template <RecordEncoding E>
Result<std::string> RecordMediaHandle<E>::read_bytes() const {
  return inner_->read_bytes();
}
template <RecordEncoding E>
Result<std::string> RecordMediaHandle<E>::read_range_bytes(std::uint64_t offset, std::uint64_t length) const {
  return inner_->read_range_bytes(offset, length);
}
template <RecordEncoding E>
Status RecordMediaHandle<E>::read_bytes_into(iobase::ReadTarget& out) const {
  return inner_->read_bytes_into(out);
}
template <RecordEncoding E>
Status RecordMediaHandle<E>::read_range_into(std::uint64_t offset, std::uint64_t length, iobase::ReadTarget& out) const {
  return inner_->read_range_into(offset, length, out);
}
template <RecordEncoding E>
Result<iobase::Tail> RecordMediaHandle<E>::read_tail(std::uint64_t length) const {
  return inner_->read_tail(length);
}
template <RecordEncoding E>
Status RecordMediaHandle<E>::replace_whole(std::string_view data) {
  clear_caches();
  return inner_->write_bytes(data);
}
template <RecordEncoding E>
Status RecordMediaHandle<E>::adopt_whole(iobase::SharedBytes data) {
  clear_caches();
  return inner_->write_bytes(std::move(data));
}
namespace {

// The inner handle's staged replacement; the medium's caches are emptied as
// it commits, so none keeps what the reads of the old value filled in.
class ClearingReplacement final : public iobase::StagedReplacement {
 public:
  ClearingReplacement(std::unique_ptr<iobase::StagedReplacement> inner, std::function<void()> clear)
      : inner_(std::move(inner)), clear_(std::move(clear)) {}
  Result<std::size_t> write(std::string_view bytes) override { return inner_->write(bytes); }
  Status flush() override { return inner_->flush(); }
  // The order matters: with the clearing first, a read made during the inner commit could refill a
  // cell from the old value and nothing would empty it afterwards. The status is held back so that
  // the clearing also happens when the commit fails.
  Status commit() override {
    Status committed = inner_->commit();
    clear_();
    return committed;
  }

 private:
  std::unique_ptr<iobase::StagedReplacement> inner_;
  std::function<void()> clear_;
};

}  // namespace

template <RecordEncoding E>
void RecordMediaHandle<E>::refresh_stored() const {
  inner_->refresh_stored();
}

// Called at the start of the record questions. A closed medium lets the inner handle refresh what
// it knows of the storage, while an open one skips this so that it goes on working from the state
// it has.
template <RecordEncoding E>
void RecordMediaHandle<E>::refresh_closed() const {
  if (!opened_) inner_->refresh_stored();
}

template <RecordEncoding E>
Result<std::unique_ptr<iobase::CommitHold>> RecordMediaHandle<E>::hold_for_commit(bool keeps_stored) {
  // The hold is taken first and the cells are emptied second, so whatever was cached before the
  // hold is dropped and reads made under it start from storage. If the hold is refused, the cells
  // stay as they are.
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::CommitHold> held, inner_->hold_for_commit(keeps_stored));
  clear_caches();
  return held;
}

template <RecordEncoding E>
Result<std::unique_ptr<iobase::StagedReplacement>> RecordMediaHandle<E>::stage_replacement() {
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::StagedReplacement> inner, inner_->stage_replacement());
  // Null means that the inner handle stages nothing. It is passed on unwrapped, so the caller can
  // see it and fall back to storing the whole container in one write.
  if (inner == nullptr) return inner;
  // The callback captures this medium by address, so the medium must stay alive until the staged
  // replacement is committed or dropped. Moving a Media does not disturb that, because it holds
  // the medium through a pointer.
  return std::unique_ptr<iobase::StagedReplacement>(
      std::make_unique<ClearingReplacement>(std::move(inner), [this] { clear_caches(); }));
}

template <RecordEncoding E>
Result<std::uint64_t> RecordMediaHandle<E>::append_bytes(std::string_view data) {
  clear_caches();
  return inner_->append_bytes(data);
}

// -- naming and media type

template <RecordEncoding E>
Uri RecordMediaHandle<E>::uri() const {
  return inner_->uri();
}
template <RecordEncoding E>
std::optional<Url> RecordMediaHandle<E>::url() const {
  return inner_->url();
}
template <RecordEncoding E>
bool RecordMediaHandle<E>::has_fs_binding() const {
  return inner_->has_fs_binding();
}
template <RecordEncoding E>
const fs::FsBinding* RecordMediaHandle<E>::fs_binding() const {
  return inner_->fs_binding();
}
template <RecordEncoding E>
const fs::FsBinding* RecordMediaHandle<E>::copy_binding() const {
  return inner_->copy_binding();
}
template <RecordEncoding E>
std::optional<std::int64_t> RecordMediaHandle<E>::modified_time() const {
  return inner_->modified_time();
}
template <RecordEncoding E>
const MediaType& RecordMediaHandle<E>::media_type() const {
  return inner_->media_type();
}
template <RecordEncoding E>
void RecordMediaHandle<E>::set_media_type(MediaType media_type) {
  // The IPC cells depend on the coding the media type names; a Parquet
  // footer is read uncoded whatever it says.
  if constexpr (E == RecordEncoding::Ipc) clear_caches();
  inner_->set_media_type(std::move(media_type));
}

// -- lifecycle

template <RecordEncoding E>
Status RecordMediaHandle<E>::flush() {
  return inner_->flush();
}

// Opens the inner handle, then reads the facts of the encoding once into the cells. Text keeps no
// state of its own and hands the call on. Opening an open medium returns at once and keeps its
// cells; after a failure the flag is still false, so another call runs the whole sequence again.
template <RecordEncoding E>
Status RecordMediaHandle<E>::open() {
  if constexpr (E == RecordEncoding::Text) {
    return inner_->open();
  } else {
    if (opened_) return ok_status();
    TM_TRY(inner_->open());
    clear_caches();
    // Nothing stored at the location yet: the medium opens with nothing
    // cached, so its reads fail as missing and a write may create it.
    if (Result<std::uint64_t> stored = media::records::stored_size(*inner_);
        !stored.ok() && fs::is_absence(stored.error())) {
      opened_ = true;
      return ok_status();
    }
    // A failure from here on leaves the inner handle open, the flag false
    // and the cells empty.
    if constexpr (E == RecordEncoding::Ipc) {
      // One scan fills all three cells, so they describe the same bytes. A stream of 10 rows under
      // a schema of 3 fields gives a root with 3 children, a row count of 10 and a column count of
      // 3; with a declared struct of 2 children the column count is 2 and no root is kept.
      TM_ASSIGN_OR_RETURN(const IpcContents contents, scan_ipc_container(*inner_));
      const std::shared_ptr<const Field> declared = options_.field();
      std::optional<Field> root;
      if (declared == nullptr && contents.schema != nullptr) {
        TM_ASSIGN_OR_RETURN(Field made, arrow_records::root_field_from_schema(options_.field_name(), *contents.schema));
        root = std::move(made);
      }
      const std::uint64_t rows = contents.rows;
      const std::uint64_t columns = root_column_count(declared != nullptr ? declared.get() : root ? &*root : nullptr);
      // A declared root of the medium's own answers without the cell.
      if (declared == nullptr) caches_.root_field.get_or_init([&] { return std::move(root); });
      caches_.row_count.get_or_init([&] { return rows; });
      caches_.column_count.get_or_init([&] { return columns; });
    } else if constexpr (E == RecordEncoding::Avro) {
      TM_ASSIGN_OR_RETURN(Summary summary, load_summary());
      caches_.summary.get_or_init([&] { return std::move(summary); });
    } else {
      TM_ASSIGN_OR_RETURN(Footer footer, load_footer());
      caches_.footer.get_or_init([&] { return std::move(footer); });
    }
    opened_ = true;
    return ok_status();
  }
}

template <RecordEncoding E>
bool RecordMediaHandle<E>::opened() const {
  // A text medium never sets its own flag, so the inner handle has to answer. For the same reason
  // fetch would keep nothing for text, and refresh_closed refreshes the inner handle each time.
  if constexpr (E == RecordEncoding::Text) {
    return inner_->opened();
  } else {
    return opened_;
  }
}

// The flag and the cells are reset before the inner handle closes, so the medium counts as closed
// even if that close returns an error.
template <RecordEncoding E>
Status RecordMediaHandle<E>::close() {
  opened_ = false;
  clear_caches();
  return inner_->close();
}

// -- hierarchy and role: answers are plain handles of the inner kind

template <RecordEncoding E>
std::optional<IOBase> RecordMediaHandle<E>::parent() const {
  return inner_->parent();
}
template <RecordEncoding E>
Result<IOBase> RecordMediaHandle<E>::joinpath(std::string_view path) const {
  return inner_->joinpath(path);
}
template <RecordEncoding E>
iobase::ChildListing RecordMediaHandle<E>::children(bool recursive, bool include_private) const {
  return inner_->children(recursive, include_private);
}
template <RecordEncoding E>
IOKind RecordMediaHandle<E>::kind() const {
  return inner_->kind();
}
template <RecordEncoding E>
bool RecordMediaHandle<E>::is_container() const {
  return inner_->is_container();
}
template <RecordEncoding E>
bool RecordMediaHandle<E>::is_atomic() const {
  if constexpr (E == RecordEncoding::Text) {
    return inner_->is_atomic();
  } else {
    return false;
  }
}

template <RecordEncoding E>
Status RecordMediaHandle<E>::clear() {
  clear_caches();
  // The status is kept aside while after_clear settles the cells, because whether the clear worked
  // decides between storing a known empty answer and reading storage again.
  Status cleared = inner_->clear();
  // The flag stays: IPC computes its facts again on next use.
  after_clear(cleared.ok());
  return cleared;
}

// Unlike clear, this also ends the opened state. A later open then starts from whatever the
// storage holds at that time.
template <RecordEncoding E>
Status RecordMediaHandle<E>::remove(bool recursive) {
  opened_ = false;
  clear_caches();
  return inner_->remove(recursive);
}

// The member templates are defined in this source file, so other translation units can link only
// against the instantiations listed here. Another encoding needs its own line, besides the
// branches in the methods above.
template class RecordMediaHandle<RecordEncoding::Ipc>;
template class RecordMediaHandle<RecordEncoding::Parquet>;
template class RecordMediaHandle<RecordEncoding::Avro>;
template class RecordMediaHandle<RecordEncoding::Text>;

std::unique_ptr<Text> text_over(IOBase inner, text::TextOptions options) {
  RecordOptions record = RecordOptions::of_encoding(RecordEncoding::Text);
  record.adopt_text_settings(std::make_shared<const text::TextOptions>(std::move(options)));
  return std::make_unique<Text>(std::move(inner), std::move(record));
}

namespace {
// Text comes in two forms, a bare text medium or a Media that holds one, and both have to be
// recognised or into_text would wrap text in text.
bool is_text(const IOBase& handle) {
  const auto* media = handle.as<Media>();
  return handle.as<Text>() != nullptr || (media != nullptr && media->encoding() == RecordEncoding::Text);
}
// Looks through one cache layer and returns a reference into the handle, valid only as long as the
// handle itself.
const IOBase& below_cache(const IOBase& handle) {
  const holder::Buffered* cache = handle.as_buffered();
  return cache != nullptr ? cache->inner() : handle;
}
}  // namespace

bool is_record_medium(const IOBase& handle) {
  const IOBase& at = below_cache(handle);
  return at.as<Media>() != nullptr || at.as<Text>() != nullptr;
}

// Takes off one medium and returns any other handle unchanged. It does not look beneath a cache,
// which is why into_text calls it inside the under_cache callback, where the cache is already set
// aside.
IOBase media_inner(IOBase handle) {
  if (auto* media = handle.as<Media>()) return std::move(*media).into_inner();
  if (auto* text = handle.as<Text>()) return std::move(*text).into_inner();
  return handle;
}

// Without options, a handle that is already text keeps its settings and comes back as it is. With
// options, an existing text medium is unwrapped and wrapped anew, so the new settings replace the
// old ones and the layers do not pile up. A medium of another encoding is not unwrapped: the text
// goes over it.
IOBase into_text(IOBase handle, std::optional<text::TextOptions> options) {
  if (!options && is_text(below_cache(handle))) return handle;
  return IOBase::under_cache(std::move(handle), [&](IOBase inner) {
    if (!is_text(inner)) return IOBase(text_over(std::move(inner), options ? std::move(*options) : text::TextOptions()));
    // The options are present here: text without options already returned on the first line of the
    // function, and a non-text handle took the branch above.
    return IOBase(text_over(media_inner(std::move(inner)), std::move(*options)));
  });
}

// A handle that is already a record medium is returned as it is, even when the given type names
// another encoding, and so is one whose type has no record options. This makes repeated calls
// harmless: the second finds the medium of the first, also beneath a cache.
IOBase into_media_by_type(IOBase handle, const MediaType& media_type) {
  if (is_record_medium(handle)) return handle;
  Result<RecordOptions> options = RecordOptions::for_media_type(media_type.base());
  if (!options.ok()) return handle;
  if (options->encoding == RecordEncoding::Text) return into_text(std::move(handle), std::nullopt);
  // The callback moves the inner handle and the options into the new medium, so it is good for one
  // call.
  return IOBase::under_cache(std::move(handle), [&](IOBase inner) {
    switch (options->encoding) {
      case RecordEncoding::Ipc: return IOBase(std::make_unique<Media>(Media::ipc(std::move(inner), std::move(*options))));
      case RecordEncoding::Parquet:
        return IOBase(std::make_unique<Media>(Media::parquet(std::move(inner), std::move(*options))));
      // Only Avro arrives here, since text returned before the switch and the other two encodings
      // have their own cases.
      default: return IOBase(std::make_unique<Media>(Media::avro(std::move(inner), std::move(*options))));
    }
  });
}

IOBase into_media(IOBase handle) {
  // The type is copied out because the next statement moves the handle, and a reference into it
  // would not survive that.
  const MediaType media_type = handle.media_type();
  return into_media_by_type(std::move(handle), media_type);
}

// ---- Media ----------------------------------------------------------------

Media::Media(Held held) : held_(std::move(held)) {}
Media::~Media() = default;
Media::Media(Media&&) noexcept = default;
Media& Media::operator=(Media&&) noexcept = default;

Media Media::ipc(IOBase inner, RecordOptions options) {
  return Media(std::make_unique<Ipc>(std::move(inner), std::move(options)));
}
Media Media::parquet(IOBase inner, RecordOptions options) {
  return Media(std::make_unique<Parquet>(std::move(inner), std::move(options)));
}
Media Media::parquet_with_default_options(IOBase inner) {
  // The default options need not name Parquet: the medium's constructor overwrites their encoding
  // through own_options.
  return parquet(std::move(inner), RecordOptions::default_for_media());
}
Media Media::avro(IOBase inner, RecordOptions options) {
  return Media(std::make_unique<Avro>(std::move(inner), std::move(options)));
}
Media Media::text(IOBase inner, text::TextOptions options) { return Media(text_over(std::move(inner), std::move(options))); }

RecordEncoding Media::encoding() const {
  // Dereferencing the pointer gives a reference type, and decay strips it so that the static
  // constant of the medium's class can be named.
  return std::visit([](const auto& medium) { return std::decay_t<decltype(*medium)>::kEncoding; }, held_);
}

IOBase Media::into_inner() && {
  return std::visit([](auto& medium) { return std::move(*medium).into_inner(); }, held_);
}

const IOBase& Media::inner() const {
  return std::visit([](const auto& medium) -> const IOBase& { return medium->inner(); }, held_);
}

// The single place where the held alternative is turned into the common interface, which the
// forwarding methods below go through. A moved-from Media holds a null pointer and must not be
// asked.
const iobase::IOHandle& Media::held() const {
  return std::visit([](const auto& medium) -> const iobase::IOHandle& { return *medium; }, held_);
}
iobase::IOHandle& Media::held() {
  return std::visit([](auto& medium) -> iobase::IOHandle& { return *medium; }, held_);
}

Result<parquet::ParquetFileStatistics> Media::read_parquet_statistics() const {
  return held().read_parquet_statistics();
}
Result<parquet::ParquetGeospatialStatistics> Media::read_parquet_geospatial_statistics(std::string_view column) const {
  return held().read_parquet_geospatial_statistics(column);
}
Result<SerieReader> Media::read_arrow(const RecordOptions* options) const { return held().read_arrow(options); }

Result<iobase::ByteStream> Media::pstream_bytes(std::uint64_t position, std::uint64_t batch_size) const {
  return held().pstream_bytes(position, batch_size);
}
Uri Media::uri() const { return held().uri(); }
std::optional<Url> Media::url() const { return held().url(); }
std::optional<IOBase> Media::parent() const { return held().parent(); }
Result<IOBase> Media::joinpath(std::string_view path) const { return held().joinpath(path); }
Result<iobase::ChildListing> Media::glob(std::string_view pattern, bool include_private) const {
  // The walk starts from the held medium, so its listings come from that medium's children and
  // thus from the inner handle.
  return iobase::hierarchy::glob_walk(held(), pattern, include_private);
}

}  // namespace tessmar::iomedia
