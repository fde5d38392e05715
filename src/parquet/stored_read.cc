#include "parquet/stored_read.h"

#include <arrow/buffer.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/column_reader.h>
#include <parquet/file_reader.h>
#include <arrow/util/key_value_metadata.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <string>

#include "arrow/pool.h"
#include "error/arrow_record_error.h"
#include "error/arrow_status.h"
#include "iobase/io_handle.h"
#include "iobase/record_options.h"
#include "ipc/batch_stream.h"
#include "parquet/chunk_store.h"
#include "parquet/footer.h"
#include "parquet/parallel_read.h"
#include "parquet/pruning.h"
#include "parquet/reader_metadata.h"
#include "parallel/worker_pool.h"

namespace tessmar::parquet {
namespace {

using Batches = std::shared_ptr<arrow::RecordBatchReader>;

ArrowRecordError core(Error error) { return ArrowRecordError::from_core(std::move(error)); }

// Every byte of the handle; a file too large for memory fails as an
// allocation, never as an abort.
RecordResult<std::shared_ptr<arrow::Buffer>> read_whole(const iobase::IOHandle& handle, std::uint64_t size) {
  try {
    Result<std::string> bytes = handle.read_bytes();
    if (!bytes.ok()) return core(std::move(bytes).error());
    return arrow::Buffer::FromString(std::move(bytes).value());
  } catch (const std::bad_alloc&) {
    return ArrowRecordError(rec::Allocation{"Parquet file read", size, AllocationFailure::AllocatorError});
  }
}

::parquet::ReaderProperties reader_properties() { return ::parquet::ReaderProperties(memory_pool()); }

// The batches of a read that selects no leaf column: the rows of each row
// group in batches of at most `batch_rows`, none spanning two groups, made
// as they are read. Arrow's reader makes every one of them up front, as many
// as the footer's row counts ask for, which outside bytes can set to billions.
class RowOnlyBatches final : public arrow::RecordBatchReader {
 public:
  RowOnlyBatches(std::shared_ptr<arrow::Schema> schema, std::vector<std::int64_t> group_rows, std::int64_t batch_rows)
      : schema_(std::move(schema)), group_rows_(std::move(group_rows)), batch_rows_(batch_rows) {}

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    while (left_ == 0) {
      if (next_ == group_rows_.size()) {
        *out = nullptr;
        return arrow::Status::OK();
      }
      left_ = group_rows_[next_++];
    }
    const std::int64_t rows = std::min(left_, batch_rows_);
    left_ -= rows;
    *out = arrow::RecordBatch::Make(schema_, rows, arrow::ArrayVector{});
    return arrow::Status::OK();
  }

 private:
  std::shared_ptr<arrow::Schema> schema_;
  std::vector<std::int64_t> group_rows_;
  std::int64_t batch_rows_;
  std::size_t next_ = 0;
  std::int64_t left_ = 0;
};

// The row counts of the selected row groups, each of at least 0 rows.
Result<std::vector<std::int64_t>> selected_group_rows(const ::parquet::FileMetaData& footer,
                                                      const std::vector<int>& selected) {
  std::vector<std::int64_t> rows;
  rows.reserve(selected.size());
  for (const int group : selected) {
    const std::int64_t count = footer.RowGroup(group)->num_rows();
    if (count < 0) {
      return parquet_codec_error("expected a row group of at least 0 rows, got " + std::to_string(count) +
                                 " in row group " + std::to_string(group));
    }
    rows.push_back(count);
  }
  return rows;
}

// A failed status of the reader: the record error it carries (a chunk the
// store does not hold), else the library's own message.
ArrowRecordError library_error(const arrow::Status& status) {
  if (const ArrowRecordError* carried = carried_record_error(status)) return *carried;
  return ArrowRecordError::from_parquet(ParquetFailure::Library, status.ToString());
}

// For each selected row group, how many of the merged `ranges` must be in
// before it decodes: one past the last range holding one of its chunks.
std::vector<std::size_t> ranges_needed(const ::parquet::FileMetaData& footer, const std::vector<int>& selected,
                                       const std::optional<std::vector<int>>& leaves, std::uint64_t size,
                                       const std::vector<ByteRange>& ranges) {
  std::vector<std::size_t> needed;
  needed.reserve(selected.size());
  for (const int group : selected) {
    std::size_t last = 0;
    for (const ByteRange& chunk : column_chunk_ranges(footer, std::vector<int>{group}, leaves, size)) {
      const auto after = std::upper_bound(ranges.begin(), ranges.end(), chunk.start,
                                          [](std::uint64_t at, const ByteRange& range) { return at < range.start; });
      last = std::max(last, static_cast<std::size_t>(after - ranges.begin()));
    }
    // Row groups are decoded in selection order: a later one waits for the earlier.
    needed.push_back(std::max(last, needed.empty() ? 0 : needed.back()));
  }
  return needed;
}

// The ranges of a pending store read on several threads at once and handed
// on in order, so a row group still starts decoding as soon as its own
// ranges are in. Ending it drops the ranges not begun and waits for those
// being read: the handle is never read after it.
class ConcurrentFill {
 public:
  ConcurrentFill(const iobase::IOHandle& handle, std::shared_ptr<FetchedRanges> store, std::size_t count)
      : handle_(handle), store_(std::move(store)), outcomes_(count) {}
  ~ConcurrentFill() {
    if (pool_ != nullptr) pool_->stop();
  }

  // Queues every range on `threads` threads, lowest first; false when no
  // thread could be started (the caller then reads them itself).
  bool start(std::size_t threads) {
    try {
      pool_ = parallel::WorkerPool::start(threads);
      for (std::size_t i = 0; i < outcomes_.size(); ++i) pool_->submit([this, i] { fill(i); });
    } catch (const std::exception&) {
      if (pool_ != nullptr) pool_->stop();
      pool_.reset();
      return false;
    }
    return true;
  }

  // Waits for range `index`; its failure, if it failed.
  Status wait(std::size_t index) {
    std::unique_lock lock(lock_);
    filled_.wait(lock, [&] { return outcomes_[index].has_value(); });
    return *outcomes_[index];
  }

 private:
  // A range begun after another failed is not read: it answers that first
  // failure, so the opening reports the cause whichever range it waits on.
  void fill(std::size_t index) {
    std::optional<Status> outcome;
    if (!failed_.load()) outcome = store_->fill(handle_, index);
    {
      std::lock_guard guard(lock_);
      if (outcome && !outcome->ok() && !first_failure_) {
        first_failure_ = *outcome;
        failed_.store(true);
      }
      if (!outcome) {
        outcome = first_failure_ ? *first_failure_
                                 : Status(parquet_codec_error("an earlier range of the Parquet file failed"));
      }
      outcomes_[index] = std::move(*outcome);
    }
    filled_.notify_all();
  }

  const iobase::IOHandle& handle_;
  std::shared_ptr<FetchedRanges> store_;
  std::mutex lock_;
  std::condition_variable filled_;
  std::vector<std::optional<Status>> outcomes_;
  std::optional<Status> first_failure_;  // under `lock_`
  std::atomic<bool> failed_{false};
  // Last: its threads stop before the members they use go.
  std::unique_ptr<parallel::WorkerPool> pool_;
};

// Whether a column's type holds a dictionary below its top level.
bool nested_dictionary(const arrow::DataType& type) {
  for (const std::shared_ptr<arrow::Field>& child : type.fields()) {
    const arrow::DataType& child_type = *child->type();
    if (child_type.id() == arrow::Type::DICTIONARY || nested_dictionary(child_type)) return true;
  }
  return false;
}

// The batches of the selected row groups read one group at a time, as the
// library reads a file whose nested columns hold dictionaries: a batch it
// reads across two row groups meets two dictionaries in one nested column,
// which it does not convert. The caller opens the first group's reader, the
// others are opened as the batches reach them.
class RowGroupBatches final : public arrow::RecordBatchReader {
 public:
  RowGroupBatches(std::shared_ptr<::parquet::arrow::FileReader> reader, std::vector<int> groups,
                  std::optional<std::vector<int>> leaves, Batches first)
      : reader_(std::move(reader)), groups_(std::move(groups)), leaves_(std::move(leaves)), current_(std::move(first)) {}

  std::shared_ptr<arrow::Schema> schema() const override { return current_->schema(); }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    for (;;) {
      ARROW_RETURN_NOT_OK(current_->ReadNext(out));
      if (*out != nullptr || next_ == groups_.size()) return arrow::Status::OK();
      try {
        const std::vector<int> group{groups_[next_++]};
        ARROW_ASSIGN_OR_RAISE(Batches opened, leaves_ ? reader_->GetRecordBatchReader(group, *leaves_)
                                                      : reader_->GetRecordBatchReader(group));
        current_ = std::move(opened);
      } catch (const std::exception& e) {
        return arrow::Status::IOError(e.what());
      }
    }
  }

 private:
  std::shared_ptr<::parquet::arrow::FileReader> reader_;
  std::vector<int> groups_;
  std::optional<std::vector<int>> leaves_;
  Batches current_;
  std::size_t next_ = 1;
};

// The decoded bytes of a batch the library may read at once, three times
// the rows asked for (see `library_batch_rows`).
constexpr double kLibraryBatchBytes = 64.0 * 1024 * 1024;

// The rows the library is asked to read a batch of, for batches of `rows`.
// Its record readers hold a batch's values in a buffer of the next power of
// two and grow it, copying what it holds, when a batch comes to fill it: at
// or just under a power of two (the default of 65,536 rows is one) every
// column's values are copied once more, a tenth of the time of a read of
// plain numbers. Three times the rows leave a quarter or more of room and are
// sliced back into batches of `rows`, the same batches, unless the footer
// tells that their decoded size would pass 64 MiB, or a row limit below
// them would have the library decode rows the read does not keep.
std::uint64_t library_batch_rows(const ::parquet::FileMetaData& stored, const std::vector<int>& groups,
                                 const std::optional<std::vector<int>>& leaves, std::uint64_t rows) {
  if (rows == 0 || rows > (std::uint64_t{1} << 40) || (std::bit_ceil(rows) - rows) * 4 >= rows) return rows;
  double bytes = 0;
  double stored_rows = 0;
  for (const int g : groups) {
    const std::unique_ptr<::parquet::RowGroupMetaData> group = stored.RowGroup(g);
    stored_rows += static_cast<double>(std::max<std::int64_t>(group->num_rows(), 0));
    auto add = [&](int c) {
      bytes += static_cast<double>(std::max<std::int64_t>(group->ColumnChunk(c)->total_uncompressed_size(), 0));
    };
    if (leaves) {
      for (const int c : *leaves) add(c);
    } else {
      for (int c = 0; c < group->num_columns(); ++c) add(c);
    }
  }
  if (stored_rows <= 0 || bytes / stored_rows * static_cast<double>(3 * rows) > kLibraryBatchBytes) return rows;
  return 3 * rows;
}

// The batches of an inner reader cut into batches of at most `rows` rows,
// slices of the batches it reads.
class SlicedBatches final : public arrow::RecordBatchReader {
 public:
  SlicedBatches(Batches inner, std::int64_t rows) : inner_(std::move(inner)), rows_(rows) {}

  std::shared_ptr<arrow::Schema> schema() const override { return inner_->schema(); }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    if (current_ == nullptr) {
      ARROW_RETURN_NOT_OK(inner_->ReadNext(&current_));
      offset_ = 0;
      if (current_ == nullptr || current_->num_rows() <= rows_) {
        *out = std::move(current_);
        current_ = nullptr;
        return arrow::Status::OK();
      }
    }
    *out = current_->Slice(offset_, rows_);
    offset_ += rows_;
    if (offset_ >= current_->num_rows()) current_ = nullptr;
    return arrow::Status::OK();
  }

  arrow::Status Close() override { return inner_->Close(); }

 private:
  Batches inner_;
  std::int64_t rows_;
  std::shared_ptr<arrow::RecordBatch> current_;
  std::int64_t offset_ = 0;
};

// `batches`, read `library_rows` at a time, as batches of `rows`.
Batches sliced(Batches batches, std::uint64_t library_rows, std::uint64_t rows) {
  if (library_rows == rows || batches == nullptr) return batches;
  return std::make_shared<SlicedBatches>(std::move(batches), static_cast<std::int64_t>(rows));
}

}  // namespace

std::optional<std::vector<int>> leading_row_groups(const ::parquet::FileMetaData& footer, std::uint64_t limit) {
  std::vector<int> groups;
  std::uint64_t covered = 0;
  const int count = footer.num_row_groups();
  for (int r = 0; r < count && covered < limit; ++r) {
    groups.push_back(r);
    const std::int64_t rows = footer.RowGroup(r)->num_rows();
    if (rows > 0) {
      const auto n = static_cast<std::uint64_t>(rows);
      covered = covered > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max()
                                                                         : covered + n;
    }
  }
  if (static_cast<int>(groups.size()) == count) return std::nullopt;
  return groups;
}

std::uint64_t parquet_batch_rows(const StoredParquetRead& read, std::int64_t footer_rows) {
  std::uint64_t rows = iobase::kDefaultRecordBatchRowSize;
  if (read.batch_row_size) {
    rows = *read.batch_row_size;
  } else if (read.max_row_size && read.keeps_every_row) {
    rows = *read.max_row_size == 0 ? 1 : std::min(*read.max_row_size, rows);
  }
  rows = std::min(rows, footer_rows > 0 ? static_cast<std::uint64_t>(footer_rows) : 0);
  return std::max<std::uint64_t>(rows, 1);
}

RecordResult<Batches> read_stored_parquet(const iobase::IOHandle& handle, std::uint64_t size,
                                          const StoredParquetRead& read) {
  const bool pushdown = read.max_row_size && read.keeps_every_row;
  Footer footer;
  std::optional<std::vector<int>> groups;
  std::shared_ptr<FetchedRanges> store;
  if (size >= 8 && (size > kWholeReadLimit || pushdown)) {
    const std::uint64_t want = size > kWholeReadLimit ? kLargeTail : 8;
    Result<std::string> tail = handle.read_range_bytes(size - want, want);
    if (!tail.ok()) return core(std::move(tail).error());
    Result<std::optional<Footer>> found = footer_from_tail(handle, size, *tail);
    if (!found.ok()) return core(std::move(found).error());
    if (*found) {
      footer = std::move(**found);
      if (pushdown) groups = leading_row_groups(*footer, *read.max_row_size);
    }
  }
  if (footer == nullptr) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes, read_whole(handle, size));
    store = FetchedRanges::whole_file(std::move(bytes));
    TM_ASSIGN_OR_RETURN(footer, library_call([&]() -> RecordResult<Footer> {
                          return ::parquet::ParquetFileReader::Open(store, reader_properties())->metadata();
                        }));
  }
  Result<ReaderMetadata> metadata = load_reader_metadata(std::move(footer));
  if (!metadata.ok()) return core(std::move(metadata).error());
  ReadState state{std::move(metadata).value(), nullptr, std::move(groups)};
  const ::parquet::FileMetaData& stored = *state.metadata.footer;
  const std::optional<std::vector<int>> roots = read.columns ? read.columns(*state.metadata.schema) : std::nullopt;
  std::optional<std::vector<int>> leaves;
  if (roots) leaves = leaves_of_roots(*state.metadata.manifest, *roots);
  if (read.options != nullptr) prune_row_groups(state, *read.options);
  // The bytes come in range by range, each row group's decoding starting
  // once its ranges are in; all of them are read before this returns.
  FetchStep fetch;
  if (store == nullptr) {
    const std::vector<int> selected = state.row_groups ? *state.row_groups : indices_below(stored.num_row_groups());
    const std::vector<ByteRange> ranges = coalesce(column_chunk_ranges(stored, state.row_groups, leaves, size));
    std::vector<std::size_t> needed = ranges_needed(stored, selected, leaves, size, ranges);
    store = FetchedRanges::pending(ranges, size);
    std::shared_ptr<ConcurrentFill> concurrent;
    const std::uint64_t threads = std::min<std::uint64_t>(read.fetch_threads, ranges.size());
    if (threads > 1) {
      concurrent = std::make_shared<ConcurrentFill>(handle, store, ranges.size());
      if (!concurrent->start(static_cast<std::size_t>(threads))) concurrent.reset();
    }
    fetch = [&handle, store, concurrent, needed = std::move(needed), count = ranges.size(),
             next = std::size_t{0}]() mutable -> Result<std::optional<std::size_t>> {
      if (next == count) return std::optional<std::size_t>();
      TM_TRY(concurrent != nullptr ? concurrent->wait(next) : store->fill(handle, next));
      ++next;
      std::size_t ready = 0;
      while (ready < needed.size() && needed[ready] <= next) ++ready;
      return std::optional<std::size_t>(ready);
    };
  }
  state.source = store;
  const std::uint64_t batch_rows = parquet_batch_rows(read, stored.num_rows());
  const bool limited = read.max_row_size && *read.max_row_size / 3 < batch_rows;
  std::uint64_t library_rows = batch_rows;
  try {
    if (!limited) {
      library_rows = library_batch_rows(
          stored, state.row_groups ? *state.row_groups : indices_below(stored.num_row_groups()), leaves, batch_rows);
    }
  } catch (const std::exception&) {
    // A footer the estimate cannot walk is read as asked, and the library words its fault.
  }
  Result<Batches> parallel = read_row_groups_parallel(state, roots, library_rows, read.workers, fetch);
  if (!parallel.ok()) return core(std::move(parallel).error());
  if (*parallel != nullptr) return sliced(std::move(parallel).value(), library_rows, batch_rows);
  while (fetch) {
    Result<std::optional<std::size_t>> step = fetch();
    if (!step.ok()) return core(std::move(step).error());
    if (!*step) break;
  }
  Result<std::shared_ptr<::parquet::arrow::FileReader>> opened = open_file_reader(state, library_rows);
  if (!opened.ok()) return core(std::move(opened).error());
  const std::shared_ptr<::parquet::arrow::FileReader> reader = std::move(opened).value();
  return library_call([&]() -> RecordResult<Batches> {
    const std::vector<int> selected = state.row_groups ? *state.row_groups : indices_below(stored.num_row_groups());
    Batches chosen;
    if (leaves ? leaves->empty() : stored.num_columns() == 0) {
      Result<std::vector<std::int64_t>> group_rows = selected_group_rows(stored, selected);
      if (!group_rows.ok()) return core(std::move(group_rows).error());
      const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      chosen = std::make_shared<RowOnlyBatches>(arrow::schema(arrow::FieldVector{}, state.metadata.schema->metadata()),
                                                std::move(group_rows).value(),
                                                static_cast<std::int64_t>(std::min(batch_rows, most)));
    } else {
      const arrow::Schema& columns = *state.metadata.schema;
      bool by_group = false;
      for (int i = 0; i < columns.num_fields() && selected.size() > 1 && !by_group; ++i) {
        const bool read = !roots || std::find(roots->begin(), roots->end(), i) != roots->end();
        by_group = read && nested_dictionary(*columns.field(i)->type());
      }
      const std::vector<int> first = by_group ? std::vector<int>{selected.front()} : selected;
      auto batches = leaves ? reader->GetRecordBatchReader(first, *leaves) : reader->GetRecordBatchReader(first);
      if (!batches.ok()) return library_error(batches.status());
      chosen = std::move(batches).ValueUnsafe();
      if (by_group) chosen = std::make_shared<RowGroupBatches>(reader, selected, leaves, std::move(chosen));
    }
    Batches validated = sliced(ipc::validated_reader(std::move(chosen), reader), library_rows, batch_rows);
    // The library's batches carry the footer's entries alone, not those
    // the stored Arrow schema adds.
    const std::shared_ptr<const arrow::KeyValueMetadata>& held = validated->schema()->metadata();
    const std::shared_ptr<const arrow::KeyValueMetadata>& stored = state.metadata.schema->metadata();
    const bool same_metadata = held == nullptr || stored == nullptr
                                   ? (held == nullptr || held->size() == 0) == (stored == nullptr || stored->size() == 0)
                                   : held->Equals(*stored);
    if (!state.metadata.retyped && same_metadata) return validated;
    return with_schema(std::move(validated),
                       roots ? projected_schema(state.metadata, *roots) : state.metadata.schema);
  });
}

namespace {

// Julian day of the Unix epoch, and the nanoseconds of a day.
constexpr std::int64_t kEpochJulianDay = 2440588;
constexpr std::int64_t kNanosPerDay = 86'400'000'000'000;

// Whether an INT96 timestamp (nanoseconds of the day, then the Julian day)
// lies within the signed 64-bit nanoseconds the Arrow reader answers.
bool int96_fits_nanoseconds(const ::parquet::Int96& value) {
  const std::uint64_t of_day = value.value[0] | (static_cast<std::uint64_t>(value.value[1]) << 32);
  const __int128 nanos = (static_cast<__int128>(value.value[2]) - kEpochJulianDay) * kNanosPerDay + of_day;
  return nanos >= std::numeric_limits<std::int64_t>::min() && nanos <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

Status check_int96_nanoseconds(const iobase::IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(const Footer footer, read_footer(handle));
  const ::parquet::SchemaDescriptor& schema = *footer->schema();
  std::vector<int> leaves;
  for (int c = 0; c < schema.num_columns(); ++c) {
    if (schema.Column(c)->physical_type() == ::parquet::Type::INT96) leaves.push_back(c);
  }
  if (leaves.empty()) return ok_status();
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, handle.try_size());
  TM_ASSIGN_OR_RETURN(std::shared_ptr<FetchedRanges> store,
                      FetchedRanges::fetch(handle, coalesce(column_chunk_ranges(*footer, std::nullopt, leaves, size)), size));
  RecordResult<std::optional<std::string>> outside = library_call([&]() -> RecordResult<std::optional<std::string>> {
    std::unique_ptr<::parquet::ParquetFileReader> reader =
        ::parquet::ParquetFileReader::Open(store, reader_properties(), footer);
    constexpr std::int64_t kBatch = 4096;
    std::vector<::parquet::Int96> values(kBatch);
    std::vector<std::int16_t> definitions(kBatch), repetitions(kBatch);
    for (int group = 0; group < footer->num_row_groups(); ++group) {
      const std::shared_ptr<::parquet::RowGroupReader> rows = reader->RowGroup(group);
      for (const int c : leaves) {
        auto column = std::static_pointer_cast<::parquet::Int96Reader>(rows->Column(c));
        while (column->HasNext()) {
          std::int64_t read = 0;
          column->ReadBatch(kBatch, definitions.data(), repetitions.data(), values.data(), &read);
          for (std::int64_t i = 0; i < read; ++i) {
            if (!int96_fits_nanoseconds(values[static_cast<std::size_t>(i)])) {
              return std::optional<std::string>(schema.Column(c)->path()->ToDotString());
            }
          }
        }
      }
    }
    return std::optional<std::string>();
  });
  if (!outside.ok()) return error_from_arrow_record(outside.error());
  if (!*outside) return ok_status();
  return Error(err::InvalidRecord{
      "$." + **outside, "expected INT96 timestamps within the nanoseconds the reader answers (1677-09-21 to "
                        "2262-04-11) to write the stored rows again, got one outside them: the reader would answer "
                        "it wrapped around and the write would store that"});
}

}  // namespace tessmar::parquet
