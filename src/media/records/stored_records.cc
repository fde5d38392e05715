#include "media/records/stored_records.h"

#include <arrow/buffer.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "arrow/pool.h"
#include "arrow/root_schema.h"
#include "ascii/ascii_case.h"
#include "expression/plan.h"
#include "avro/batch.h"
#include "avro/container/write_container.h"
#include "chunked_serie/batch_plan.h"
#include "coding/coded_handle.h"
#include "datatype/limited_batch_reader.h"
#include "error/arrow_status.h"
#include "expression/read_plan.h"
#include "field/field.h"
#include "fs/fs_handles.h"
#include "holder/buffer.h"
#include "holder/io_base.h"
#include "iobase/io_handle.h"
#include "ipc/batch_stream.h"
#include "iomedia/media_handles.h"
#include "ipc/stored_stream.h"
#include "local/local_file.h"
#include "media/records/handle_file.h"
#include "media/records/text_records.h"
#include "media_type/media_type.h"
#include "mime_type/mime_type.h"
#include "parallel/processors.h"
#include "parquet/footer.h"
#include "parquet/stored_read.h"
#include "s3/file/s3_file.h"
#include "text/line/line.h"
#include "text/options.h"
#include "text/plan.h"
#include "uri/parser.h"
#include "uri/uri.h"

namespace tessmar::media::records {
namespace {

using iobase::IOBase;
using iobase::IOHandle;
using iobase::RecordEncoding;
using iobase::RecordOptions;

// The snapshot reads the stream in pieces of this size.
constexpr std::int64_t kSnapshotStep = 65536;

Error not_built(StaticText what) { return Error(err::Unsupported{what, iobase::kUnboundFilesystem}); }

Result<Batches> into_result_batches(RecordResult<Batches> batches) {
  if (!batches.ok()) return error_from_arrow_record(batches.error());
  return std::move(batches).value();
}

Error from_status(const arrow::Status& status) {
  return error_from_arrow_record(ArrowRecordError::from_arrow_error(status));
}

// The kind a selector value answers for, down to the last level.
const IOHandle& leaf_of(const IOHandle& handle) {
  const IOHandle* at = &handle;
  for (const IOHandle* next = &at->handle(); next != at; next = &at->handle()) at = next;
  return *at;
}

// The handle a record medium reads its bytes through, or null for any other.
const IOHandle* medium_inner(const IOHandle& handle) {
  if (const auto* ipc = dynamic_cast<const iomedia::Ipc*>(&handle)) return &ipc->inner();
  if (const auto* parquet = dynamic_cast<const iomedia::Parquet*>(&handle)) return &parquet->inner();
  if (const auto* avro = dynamic_cast<const iomedia::Avro*>(&handle)) return &avro->inner();
  if (const auto* text = dynamic_cast<const iomedia::Text*>(&handle)) return &text->inner();
  return nullptr;
}

// The handle whose bytes the records are: below the caches and the record
// media, so a coding beneath a medium is seen and its stored bytes are never
// read as though they were plain.
const IOHandle& bytes_of(const IOHandle& handle) {
  const IOHandle* at = &leaf_of(handle);
  while (const IOHandle* inner = medium_inner(*at)) at = &leaf_of(*inner);
  return *at;
}

// A coded handle that still decodes from the bytes it wraps, in a coding a
// media type can declare: raw DEFLATE has none, so those bytes are read
// through the coded handle itself.
const coding::CodedHandle* streaming_coded(const IOHandle& handle) {
  const auto* coded = dynamic_cast<const coding::CodedHandle*>(&bytes_of(handle));
  if (coded == nullptr || coded->coding() == ContentCoding::Identity || !coded->streams_decoded()) return nullptr;
  if (coded->reads_raw_deflate()) return nullptr;
  return coded;
}

// Whether the handle presents other bytes than its location holds (a coded
// handle of a coding other than identity, decoding or holding its decoded
// value): re-bound at that location it would read the coded bytes.
bool decodes(const IOHandle& handle) {
  const auto* coded = dynamic_cast<const coding::CodedHandle*>(&bytes_of(handle));
  return coded != nullptr && coded->coding() != ContentCoding::Identity;
}

// A size of 0 is taken for "no byte" only once the fallible size confirms
// it: a missing resource or a lookup that fails fails the read instead. An
// object the store does not have is no failure: it reads as an empty one.
Status confirm_stored(const IOHandle& handle) {
  if (const coding::CodedHandle* coded = streaming_coded(handle)) return confirm_stored(coded->inner());
  if (dynamic_cast<const s3::S3File*>(&leaf_of(handle)) != nullptr) return ok_status();
  if (handle.size() != 0) return ok_status();
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, handle.try_size());
  if (size == 0 && handle.kind() == IOKind::Unknown) {
    return Error::absent("file", handle.url_text().value_or(handle.uri().display()));
  }
  return ok_status();
}

MimeType coding_mime(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::Gzip: return MimeType(KnownMime::Gzip);
    case ContentCoding::Zstd: return MimeType(KnownMime::Zstd);
    default: return MimeType(KnownMime::Zlib);
  }
}

// The handle bound again at its own location, under `declared`: none when
// the location cannot name it again exactly (no parent, no file name, a
// query or fragment, a name that is no plain segment, or a sibling at
// another location), and the caller takes a snapshot instead. Kinds join
// either the escaped segment or the name it stands for: the one that lands
// on the same location is kept.
Result<std::shared_ptr<const IOHandle>> rebind(const IOHandle& handle, const MediaType& declared) {
  const std::optional<Url> url = handle.url();
  if (!url) return nullptr;
  const Uri& uri = url->uri();
  if (uri.query() || uri.fragment()) return nullptr;
  const std::string_view path = uri.path();
  if (path.empty() || path.back() == '/') return nullptr;
  const std::string_view segment = path.substr(path.rfind('/') + 1);
  Result<string::BorrowedOrOwned> decoded = uri::parser::percent_decode(segment, StaticText::from_static("uri path"));
  if (!decoded.ok()) return nullptr;
  const std::string_view name = decoded->view();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return nullptr;
  std::optional<IOBase> parent = handle.parent();
  if (!parent) return nullptr;
  std::vector<std::string_view> candidates = {segment};
  if (name != segment) candidates.push_back(name);
  std::optional<Error> failure;
  bool joined = false;
  for (const std::string_view candidate : candidates) {
    Result<IOBase> sibling = parent->joinpath(candidate);
    if (!sibling.ok()) {
      if (!failure) failure = std::move(sibling).error();
      continue;
    }
    joined = true;
    if (sibling->url() != url) continue;
    sibling->set_media_type(declared);
    return std::shared_ptr<const IOHandle>(std::make_shared<const IOBase>(std::move(sibling).value()));
  }
  // A join that fails for every spelling fails the read; one that lands
  // elsewhere falls back to the snapshot.
  if (!joined && failure) return std::move(*failure);
  return nullptr;
}

// Bytes a handle shares: the buffer keeps their owner, so they stay alive
// and unchanged for as long as a reader holds them.
class SharedImage final : public arrow::Buffer {
 public:
  explicit SharedImage(iobase::SharedBytes shared)
      : arrow::Buffer(reinterpret_cast<const std::uint8_t*>(shared.bytes.data()),
                      static_cast<std::int64_t>(shared.bytes.size())),
        owner_(std::move(shared.owner)) {}

 private:
  std::shared_ptr<const void> owner_;
};

// Every byte of the handle's stream, in a buffer that grows geometrically
// (the pieces stay 65,536 bytes).
Result<std::shared_ptr<arrow::Buffer>> snapshot(const IOHandle& handle) {
  const auto refused = [] {
    return error_from_arrow_record(rec::Allocation{"IPC stream snapshot", static_cast<std::uint64_t>(kSnapshotStep),
                                                   AllocationFailure::AllocatorError});
  };
  // Bytes the handle shares are read in place; others already in memory
  // are copied once, whole.
  if (std::optional<iobase::SharedBytes> shared = handle.shared_memory_bytes()) {
    return std::shared_ptr<arrow::Buffer>(std::make_shared<SharedImage>(std::move(*shared)));
  }
  if (const std::optional<std::string_view> held = handle.memory_bytes()) {
    auto copy = arrow::AllocateBuffer(static_cast<std::int64_t>(held->size()), memory_pool());
    if (!copy.ok()) return refused();
    if (!held->empty()) std::memcpy((*copy)->mutable_data(), held->data(), held->size());
    return std::shared_ptr<arrow::Buffer>(std::move(*copy));
  }
  TM_ASSIGN_OR_RETURN(iobase::ByteStream stream, handle.pstream_bytes(0, kSnapshotStep));
  auto made = arrow::AllocateResizableBuffer(0, memory_pool());
  if (!made.ok()) return refused();
  std::shared_ptr<arrow::ResizableBuffer> buffer = std::move(*made);
  std::int64_t length = 0;
  for (;;) {
    if (buffer->capacity() - length < kSnapshotStep) {
      const std::int64_t capacity = std::max(length + kSnapshotStep, buffer->capacity() * 2);
      if (!buffer->Reserve(capacity).ok()) return refused();
    }
    if (!buffer->Resize(length + kSnapshotStep, /*shrink_to_fit=*/false).ok()) return refused();
    std::memset(buffer->mutable_data() + length, 0, kSnapshotStep);
    TM_ASSIGN_OR_RETURN(const std::size_t n,
                        stream.fill(std::span<char>(reinterpret_cast<char*>(buffer->mutable_data()) + length,
                                                    static_cast<std::size_t>(kSnapshotStep))));
    if (n == 0) break;
    length += static_cast<std::int64_t>(n);
  }
  if (!buffer->Resize(length, /*shrink_to_fit=*/false).ok()) return refused();
  return std::shared_ptr<arrow::Buffer>(std::move(buffer));
}

Result<std::optional<ByteSource>> into_result(RecordResult<std::optional<ByteSource>> source) {
  if (!source.ok()) return error_from_arrow_record(source.error());
  return std::move(source).value();
}

// The media type a coded handle's inner handle is bound again under: its
// own when it already declares the coding, else the coded handle's with the
// coding pushed on it.
Result<MediaType> declared_coding(const coding::CodedHandle& coded) {
  MediaType declared = coded.inner().media_type();
  if (declared.outermost_encoding() != coded.coding()) {
    declared = coded.media_type();
    TM_TRY(declared.push_encoding(coding_mime(coded.coding())));
  }
  return declared;
}

// The decoded bytes of the stored container, owned: the handle re-bound at
// its location and read through the buffer, else a snapshot of its stream.
// A coded handle declares its own coding on the handle it re-binds.
Result<std::optional<ByteSource>> open_source(const IOHandle& handle) {
  if (const coding::CodedHandle* coded = streaming_coded(handle)) {
    const IOHandle& inner = coded->inner();
    TM_ASSIGN_OR_RETURN(const MediaType declared, declared_coding(*coded));
    TM_ASSIGN_OR_RETURN(std::shared_ptr<const IOHandle> rebound, rebind(inner, declared));
    if (rebound != nullptr) return into_result(buffered_source(coded->coding(), std::move(rebound), 0));
  } else {
    const ContentCoding coding = handle.codec();
    const std::optional<Url> url = handle.url();
    // A name that declares a coding the media type does not: read as stored.
    const bool as_stored = coding == ContentCoding::Identity && url && coding_of_path(url->uri().path()) != coding;
    if (!as_stored && !decodes(handle)) {
      TM_ASSIGN_OR_RETURN(std::shared_ptr<const IOHandle> rebound, rebind(handle, handle.media_type()));
      if (rebound != nullptr) return into_result(buffered_source(coding, std::move(rebound), 0));
    }
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes, snapshot(handle));
  return into_result(decoded_source(handle.codec(), std::move(bytes)));
}

std::vector<std::string> plain_names(std::span<const Field> children) {
  std::vector<std::string> names;
  names.reserve(children.size());
  for (const Field& child : children) names.emplace_back(child.name());
  return names;
}

// The batches of an IPC file in their footer's order, each read by its block.
class FooterBatches final : public arrow::RecordBatchReader {
 public:
  explicit FooterBatches(std::shared_ptr<arrow::ipc::RecordBatchFileReader> file) : file_(std::move(file)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return file_->schema(); }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    batch->reset();
    if (next_ >= file_->num_record_batches()) return arrow::Status::OK();
    ARROW_ASSIGN_OR_RAISE(*batch, file_->ReadRecordBatch(next_++));
    return arrow::Status::OK();
  }

 private:
  std::shared_ptr<arrow::ipc::RecordBatchFileReader> file_;
  int next_ = 0;
};

// An uncoded IPC file whose bytes after the magic are no stream of
// encapsulated messages, read through its footer as Arrow's own file
// reader reads it: polars writes its schema there as a bare flatbuffer, and
// files of the framing before Arrow 0.15 start with a length. None for any
// other handle, which is read as the stream it holds.
Result<std::optional<Batches>> read_ipc_by_footer(const IOHandle& handle, const RecordOptions& options,
                                                  const Field* root) {
  if (handle.codec() != ContentCoding::Identity) return std::optional<Batches>();
  char head[12] = {};
  Result<std::size_t> got = handle.pread(0, std::span<char>(head, sizeof head));
  if (!got.ok() || *got != sizeof head || std::string_view(head, 6) != "ARROW1") return std::optional<Batches>();
  std::uint32_t first = 0;
  std::memcpy(&first, head + 8, sizeof first);
  if (first == 0xFFFFFFFFu) return std::optional<Batches>();
  std::shared_ptr<arrow::io::RandomAccessFile> file;
  TM_ASSIGN_OR_RETURN(std::shared_ptr<const IOHandle> rebound, rebind(handle, handle.media_type()));
  if (rebound != nullptr) {
    TM_ASSIGN_OR_RETURN(const std::uint64_t size, stored_size(*rebound));
    file = std::make_shared<HandleFile>(std::move(rebound), size);
  } else {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes, snapshot(handle));
    file = std::make_shared<arrow::io::BufferReader>(std::move(bytes));
  }
  const auto failed = [](const arrow::Status& status) {
    return error_from_arrow_record(ArrowRecordError::from_arrow_error(status));
  };
  arrow::ipc::IpcReadOptions read = ipc::stored_read_options();
  auto opened = arrow::ipc::RecordBatchFileReader::Open(file, read);
  if (!opened.ok()) return failed(opened.status());
  const bool plans_columns = root == nullptr && options.plan && !options.plan->select.empty();
  if (root != nullptr || plans_columns) {
    const std::shared_ptr<arrow::Schema> stored = (*opened)->schema();
    const std::optional<std::vector<std::string>> names =
        root != nullptr ? std::nullopt : needed_column_names(options, stored.get());
    if (std::optional<std::vector<int>> kept = selected_column_names(root, names, *stored)) {
      read.included_fields = std::move(*kept);
      opened = arrow::ipc::RecordBatchFileReader::Open(file, read);
      if (!opened.ok()) return failed(opened.status());
    }
  }
  auto batches = std::make_shared<FooterBatches>(std::move(opened).ValueUnsafe());
  return std::optional<Batches>(ipc::validated_reader(std::move(batches), std::move(file)));
}

Result<Batches> read_ipc(const IOHandle& handle, const RecordOptions& options, const Field* root) {
  TM_ASSIGN_OR_RETURN(std::optional<Batches> footed, read_ipc_by_footer(handle, options, root));
  if (footed) return std::move(*footed);
  std::shared_ptr<arrow::Schema> stored = arrow::schema({});
  // A plan that reads some columns decodes only those; the stream's schema
  // message tells their positions.
  const bool plans_columns = root == nullptr && options.plan && !options.plan->select.empty();
  if (root != nullptr || plans_columns) {
    RecordResult<std::shared_ptr<arrow::Schema>> head = ipc::read_stream_schema(handle);
    if (!head.ok()) return error_from_arrow_record(head.error());
    if (*head == nullptr) return into_result_batches(empty_reader(root, options));
    stored = std::move(head).value();
  }
  TM_ASSIGN_OR_RETURN(std::optional<ByteSource> source, open_source(handle));
  if (!source) return into_result_batches(empty_reader(root, options));
  ipc::StreamReadOptions read{source->size, {}, nullptr, std::move(source->memory), std::move(source->handle)};
  if (root != nullptr || plans_columns) {
    const std::optional<std::vector<std::string>> names =
        root != nullptr ? std::nullopt : needed_column_names(options, stored.get());
    if (std::optional<std::vector<int>> kept = selected_column_names(root, names, *stored)) {
      read.included_fields = std::move(*kept);
    }
  }
  RecordResult<Batches> opened = ipc::open_stream_reader(std::move(source->reader), std::move(read));
  if (!opened.ok()) return error_from_arrow_record(opened.error());
  return std::move(opened).value();
}

// The ranges of a local Parquet file read at once.
constexpr std::uint64_t kLocalFetchThreads = 8;

// The decode workers of a Parquet or Avro read: one when rows are limited
// (the limit stops the read early), else the options' count, else the host's.
std::uint64_t decode_worker_count(const RecordOptions& options) {
  if (options.max_row_size) return 1;
  if (options.decode_workers) return std::max<std::uint64_t>(1, *options.decode_workers);
  return parallel::available_processors();
}

// The Parquet branch reads by position and decodes from what it fetched:
// the handle is never read after this call. A coded handle reports its
// decoding failure rather than passing for empty.
Result<Batches> read_parquet(const IOHandle& handle, const RecordOptions& options, const Field* root) {
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, handle.try_size());
  if (size == 0) return into_result_batches(empty_reader(root, options));
  TM_TRY(parquet::require_uncoded_handle(handle.codec()));
  parquet::StoredParquetRead read;
  read.max_row_size = options.max_row_size;
  read.keeps_every_row = !options.filter_term();
  read.batch_row_size = options.batch_row_size;
  read.columns = [&](const arrow::Schema& stored) {
    return selected_column_names(root, needed_column_names(options, &stored), stored);
  };
  read.workers = decode_worker_count(options);
  // A local file's positional reads overlap; a few at once keep the
  // page-cache copies of a large projection off one core.
  if (dynamic_cast<const local::LocalFile*>(&leaf_of(handle)) != nullptr) {
    read.fetch_threads = std::min<std::uint64_t>(read.workers, kLocalFetchThreads);
  }
  read.options = &options;
  return into_result_batches(parquet::read_stored_parquet(handle, size, read));
}

Result<Batches> read_avro(const IOHandle& handle, const RecordOptions& options, const Field* root) {
  TM_TRY(avro::batch::require_no_outer_coding(handle.media_type()));
  if (handle.size() == 0) return into_result_batches(empty_reader(root, options));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> image, snapshot(handle));
  if (image->size() == 0) return into_result_batches(empty_reader(root, options));
  avro::batch::ContainerRead read;
  read.root_name = options.field_name();
  if (root != nullptr) {
    RecordResult<std::span<const Field>> children = arrow_records::require_tabular_root(*root);
    if (!children.ok()) return error_from_arrow_record(children.error());
    if (!children->empty()) read.columns = plain_names(*children);
  } else {
    read.columns = needed_column_names(options, nullptr);
  }
  read.batch_row_size = std::max<std::uint64_t>(1, options.batch_row_size.value_or(iobase::kDefaultRecordBatchRowSize));
  read.workers = decode_worker_count(options);
  return avro::batch::read_container(std::move(image), std::move(read));
}

// The text branch reads a handle of its own over the same bytes: a file of
// the same binding, else the handle bound again at its location, else a
// copy that keeps the media type (its charset and codings decode the copy).
Result<Batches> read_text(const IOHandle& handle, const RecordOptions& options) {
  std::shared_ptr<const text::TextOptions> settings =
      options.text != nullptr ? options.text : std::make_shared<const text::TextOptions>();
  if (settings->framing && settings->rowheader == nullptr) {
    return Error(err::InvalidRecord{"$.rowheader", "logical-record framing requires a rowheader expression"});
  }
  // The root's refusals come before the handle is read, also on empty text.
  TM_TRY(text::source_field(*settings));
  TM_TRY(confirm_stored(handle));
  std::optional<text::LineSource> source;
  if (const std::optional<Url> url = handle.url()) {
    source = text::LineSource{std::make_shared<const Uri>(handle.uri()), std::make_shared<const Uri>(url->uri())};
  }
  const std::optional<std::int64_t> modified = settings->parse_mtime ? handle.modified_time() : std::nullopt;
  // A coded handle's binding is the one of the bytes it wraps: those are
  // read again with its coding declared, and a coded handle holding its
  // decoded value is copied.
  std::shared_ptr<const IOHandle> own;
  if (const coding::CodedHandle* coded = streaming_coded(handle)) {
    TM_ASSIGN_OR_RETURN(const MediaType declared, declared_coding(*coded));
    if (const fs::FsBinding* binding = coded->inner().fs_binding()) {
      own = std::make_shared<const fs::FsFile>(*binding, declared);
    } else {
      TM_ASSIGN_OR_RETURN(own, rebind(coded->inner(), declared));
    }
  } else if (decodes(handle)) {
    // Copied below.
  } else if (const fs::FsBinding* binding = handle.fs_binding()) {
    own = std::make_shared<const fs::FsFile>(*binding, handle.media_type());
  } else {
    TM_ASSIGN_OR_RETURN(own, rebind(handle, handle.media_type()));
  }
  if (own == nullptr) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bytes, snapshot(handle));
    own = std::make_shared<const holder::Buffer>(std::string_view(reinterpret_cast<const char*>(bytes->data()),
                                                                  static_cast<std::size_t>(bytes->size())),
                                                 handle.media_type());
  }
  return frame_rowheader_records(std::move(own), std::move(source), modified, std::move(settings), options);
}

}  // namespace

Result<Batches> read_stored_batches(const IOHandle& handle, const RecordOptions& options) {
  const std::shared_ptr<const Field> root = options.field();
  Result<Batches> read = Error(err::Unsupported{"read_stored_records", iobase::kUnboundFilesystem});
  if (options.encoding == RecordEncoding::Text) {
    read = read_text(handle, options);
  } else {
    TM_TRY(confirm_stored(handle));
    switch (options.encoding) {
      case RecordEncoding::Ipc: read = read_ipc(handle, options, root.get()); break;
      case RecordEncoding::Parquet: read = read_parquet(handle, options, root.get()); break;
      case RecordEncoding::Avro: read = read_avro(handle, options, root.get()); break;
      case RecordEncoding::Text: break;
    }
  }
  return read;
}

Result<Batches> read_stored_records(const IOHandle& handle, const RecordOptions& options) {
  const std::shared_ptr<const Field> root = options.field();
  Result<Batches> read = read_stored_batches(handle, options);
  if (!read.ok() || root == nullptr) return read;
  chunked_serie::BatchApplication application;
  application.options.safe = options.safe;
  return into_result_batches(chunked_serie::casting_batch_reader(*root, std::move(read).value(), application));
}

ContentCoding coding_of_path(std::string_view location) {
  if (location.empty() || location.back() == '/') return ContentCoding::Identity;
  const std::size_t slash = location.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? location : location.substr(slash + 1);
  return MediaType::from_path(name).outermost_encoding();
}

std::optional<std::vector<std::string>> needed_column_names(const RecordOptions& options,
                                                            const arrow::Schema* stored) {
  if (!options.plan) return std::nullopt;
  const expression::Selector& select = options.plan->select;
  // `*`, with exclusions or not, publishes every column the where may read.
  if (select.empty()) return std::nullopt;
  std::vector<std::string> names = select.columns();
  const Term& where = options.plan->filter;
  if (Filter{where}.is_always_true()) return names;
  if (stored != nullptr) {
    // A where placed after the select reads its outputs, which the select's
    // own columns compute.
    if (expression::where_runs_after_select(where, select, *stored)) return names;
    for (std::string& column : where.columns()) expression::push_unique_name(names, std::move(column));
    return names;
  }
  // Without the stored names the placement is unknown: a where naming a
  // published name it might read from the input decodes everything.
  std::vector<std::string> published;
  for (const expression::Projection& projection : select.projections()) published.push_back(projection.published_name());
  const auto listed = [](const std::vector<std::string>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& n) { return ascii::equal_ignore_case(n, name); });
  };
  for (std::string& column : where.columns()) {
    if (listed(published, column) && !listed(names, column)) return std::nullopt;
    expression::push_unique_name(names, std::move(column));
  }
  return names;
}

std::optional<std::vector<int>> selected_column_names(const Field* root,
                                                      const std::optional<std::vector<std::string>>& names,
                                                      const arrow::Schema& schema) {
  std::vector<std::string> wanted;
  if (root != nullptr) {
    RecordResult<std::span<const Field>> children = arrow_records::require_tabular_root(*root);
    if (!children.ok() || children->empty()) return std::nullopt;
    wanted = plain_names(*children);
  } else {
    if (!names || names->empty()) return std::nullopt;
    wanted = *names;
  }
  if (wanted.size() >= static_cast<std::size_t>(schema.num_fields())) return std::nullopt;
  std::vector<int> positions;
  positions.reserve(wanted.size());
  for (const std::string& name : wanted) {
    int found = -1;
    for (int i = 0; i < schema.num_fields() && found < 0; ++i) {
      if (ascii::equal_ignore_case(schema.field(i)->name(), name)) found = i;
    }
    if (found < 0) return std::nullopt;
    positions.push_back(found);
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

Result<std::uint64_t> stored_size(const IOHandle& handle) {
  TM_TRY(confirm_stored(handle));
  return handle.try_size();
}

RecordResult<Batches> empty_reader(const Field* root, const RecordOptions&) {
  std::shared_ptr<arrow::Schema> schema = arrow::schema({});
  if (root != nullptr) {
    TM_TRY(arrow_records::require_tabular_root(*root));
    TM_ASSIGN_OR_RETURN(schema, arrow_records::root_field_to_schema(*root));
  }
  auto made = arrow::RecordBatchReader::Make({}, std::move(schema));
  if (!made.ok()) return arrow_status_record_error(made.status());
  return std::move(made).ValueUnsafe();
}

Result<Batches> limit_reader(const RecordOptions& options, Batches reader) {
  if (!options.max_row_size && !options.max_byte_size) return reader;
  TM_TRY(iobase::check_merge_limits(options));
  return LimitedBatchReader::wrap(std::move(reader), options.max_row_size, options.max_byte_size);
}

RecordResult<std::optional<ByteSource>> buffered_source(ContentCoding coding, std::shared_ptr<const IOHandle> handle,
                                                        std::uint64_t position) {
  std::optional<std::uint64_t> size;
  if (coding == ContentCoding::Identity) {
    // Only a size the handle vouches for bounds the lengths read off it.
    if (Result<std::uint64_t> total = handle->try_size(); total.ok() && *total > position) size = *total - position;
  }
  // An uncoded handle of known bytes is read by position; nothing is peeked.
  if (size && position == 0) {
    return std::optional<ByteSource>(ByteSource{std::make_unique<iobase::HandleReader>(handle, position), size,
                                                nullptr, handle});
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::ByteReader> reader,
                      ipc::buffered_prefix_reader(std::make_unique<iobase::HandleReader>(std::move(handle), position),
                                                  coding));
  if (reader == nullptr) return std::optional<ByteSource>();
  return std::optional<ByteSource>(ByteSource{std::move(reader), size, nullptr, nullptr});
}

RecordResult<std::optional<ByteSource>> decoded_source(ContentCoding coding, std::shared_ptr<arrow::Buffer> bytes) {
  if (bytes->size() == 0) return std::optional<ByteSource>();
  if (coding == ContentCoding::Identity) {
    const auto size = static_cast<std::uint64_t>(bytes->size());
    return std::optional<ByteSource>(ByteSource{std::make_unique<ipc::BufferByteReader>(bytes), size, bytes, nullptr});
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::ByteReader> reader,
                      ipc::buffered_prefix_reader(std::make_unique<ipc::BufferByteReader>(std::move(bytes)), coding));
  if (reader == nullptr) return std::optional<ByteSource>();
  return std::optional<ByteSource>(ByteSource{std::move(reader), std::nullopt, nullptr, nullptr});
}

}  // namespace tessmar::media::records
