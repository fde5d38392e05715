#include "iomedia/leaf_records.h"
#include "expression/read_plan.h"
#include "iomedia/write_root.h"

#include <arrow/buffer.h>
#include <arrow/io/interfaces.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>
#include <arrow/record_batch.h>
#include <arrow/status.h>
#include <arrow/util/key_value_metadata.h>
#include <parquet/arrow/reader.h>
#include <parquet/arrow/schema.h>
#include <parquet/arrow/writer.h>
#include <parquet/exception.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>
#include <parquet/properties.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "arrow/pool.h"
#include "arrow/root_schema.h"
#include "avro/container/write_container.h"
#include "cast/cast_options.h"
#include "coding/coding_stream.h"
#include "error/arrow_status.h"
#include "field/field.h"
#include "expression/plan.h"
#include "iobase/allocation.h"
#include "fs/location.h"
#include "holder/io_base.h"
#include "iobase/io_handle.h"
#include "iomedia/media_handles.h"
#include "parquet/footer_statistics.h"
#include "parquet/geospatial.h"
#include "iomedia/record_leaf.h"
#include "iceberg/table/sources.h"
#include "iceberg/table/table.h"
#include "iceberg/partition_values.h"
#include "iomedia/write_mode.h"
#include "ipc/batch_stream.h"
#include "ipc/stored_stream.h"
#include "media/records/handle_file.h"
#include "media/records/stored_counts.h"
#include "media/records/stored_records.h"
#include "media/records/stored_root.h"
#include "media/commit_splitter.h"
#include "media/overwrite.h"
#include "media/read_back.h"
#include "media/partition.h"
#include "media/write_entry.h"
#include "serie/serie_reader.h"
#include "text/arrow/write.h"
#include "text/options.h"
#include "text/plan.h"
#include "datatype/limited_batch_reader.h"
#include "uri/parser.h"
#include "uri/uri.h"

namespace tessmar::iomedia {
namespace {

using iobase::IOHandle;
using iobase::RecordEncoding;
using iobase::RecordOptions;
using Batches = std::shared_ptr<arrow::RecordBatchReader>;

Error from_status(const arrow::Status& status) {
  return error_from_arrow_record(ArrowRecordError::from_arrow_error(status));
}

// The handle borrowed for the length of a call or of a stream it outlives.
std::shared_ptr<const IOHandle> borrow(const IOHandle& handle) {
  return std::shared_ptr<const IOHandle>(std::shared_ptr<const IOHandle>(), &handle);
}

// An uncoded handle that begins with the IPC file magic, opened through its
// footer (nothing else is read yet), every read bounded by the handle's size.
struct OpenIpcFile {
  std::shared_ptr<arrow::ipc::RecordBatchFileReader> file;
  std::shared_ptr<media::records::HandleFile> source;
};
Result<std::optional<OpenIpcFile>> open_ipc_file(const IOHandle& handle) {
  if (handle.codec() != ContentCoding::Identity) return std::optional<OpenIpcFile>();
  char magic[6] = {};
  TM_ASSIGN_OR_RETURN(const std::size_t got, handle.pread(0, std::span<char>(magic, sizeof magic)));
  if (got != sizeof magic || std::string_view(magic, sizeof magic) != "ARROW1") return std::optional<OpenIpcFile>();
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, handle.try_size());
  auto source = std::make_shared<media::records::HandleFile>(borrow(handle), size);
  auto opened = arrow::ipc::RecordBatchFileReader::Open(source, ipc::stored_read_options());
  if (!opened.ok()) return from_status(opened.status());
  return std::optional<OpenIpcFile>(OpenIpcFile{std::move(opened).ValueUnsafe(), std::move(source)});
}

// The last segment of a level's place, trailing "/" dropped: of its
// fragment where that names it (a member path inside an archive), else of
// its path; empty at the top.
std::string last_segment(const IOHandle& level) {
  const std::optional<Url> location = level.url();
  if (!location) return std::string();
  std::string place(location->uri().path());
  if (const std::optional<std::string_view> fragment = location->uri().fragment(); fragment && !fragment->empty()) {
    Result<uri::parser::BorrowedOrOwned> decoded =
        uri::parser::percent_decode(*fragment, StaticText::from_static("uri fragment"));
    if (decoded.ok()) place = std::string(decoded.value().view());
  }
  std::string_view path = place;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The pieces of a location's place split at every "/", empty ones kept
// (trailing "/" dropped):
// of its fragment where that names the place (a member path inside an
// archive), else of its path.
std::vector<std::string> place_segments(const Url& location) {
  std::string place(location.uri().path());
  if (const std::optional<std::string_view> fragment = location.uri().fragment(); fragment && !fragment->empty()) {
    Result<uri::parser::BorrowedOrOwned> decoded =
        uri::parser::percent_decode(*fragment, StaticText::from_static("uri fragment"));
    if (decoded.ok()) place = std::string(decoded.value().view());
  }
  // A folder's location ends in "/": it names the folder, not an empty piece below it.
  while (!place.empty() && place.back() == '/') place.pop_back();
  std::vector<std::string> segments;
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = place.find('/', from);
    segments.push_back(place.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) return segments;
    from = slash + 1;
  }
}

// A table root as the stand-in of an Iceberg table's open knows it: a
// "metadata" folder holding a "*.metadata.json" or a "version-hint.text",
// reached through the level's own `joinpath` and listing. A missing folder,
// or a level that takes no joins, is no table; any other failure is the answer.
// A join refused because the handle is no folder.
bool refuses_joins(const Error& error) {
  const err::Io* io = error.as<err::Io>();
  return io != nullptr && io->error.kind == IoKind::NotADirectory;
}

Result<bool> holds_table(const IOHandle& level) {
  Result<iobase::IOBase> metadata = level.joinpath("metadata");
  if (!metadata.ok()) {
    if (refuses_joins(metadata.error())) return false;
    return std::move(metadata).error();
  }
  iobase::ChildListing listing = metadata->children(false, false);
  for (;;) {
    Result<std::optional<iobase::IOBase>> item = iobase::fused_next(listing);
    if (!item.ok()) {
      const err::Io* io = item.error().as<err::Io>();
      if (io != nullptr && (io->error.kind == IoKind::NotFound || io->error.kind == IoKind::NotADirectory)) return false;
      return std::move(item).error();
    }
    if (!item->has_value()) return false;
    const std::string name = last_segment(**item);
    if (name == "version-hint.text" || (name.size() > 14 && name.ends_with(".metadata.json"))) return true;
  }
}


// A stream of no batch under a schema.
Result<Batches> empty_of(std::shared_ptr<arrow::Schema> schema) {
  auto made = arrow::RecordBatchReader::Make({}, std::move(schema));
  if (!made.ok()) return from_status(made.status());
  return std::move(made).ValueUnsafe();
}

// The stored root an overwrite shapes its rows to. The rows are replaced
// anyway, so a lookup that cannot tell whether anything is stored (a key one
// may put but not list) reads as nothing stored, and so do bytes that hold
// no container of the write's encoding: there is no shape to keep, and what
// was there is replaced as a plain byte write would replace it.
std::optional<Field> stored_root_for_overwrite(const IOHandle& handle, const RecordOptions& options) {
  if (options.encoding == RecordEncoding::Text) return std::nullopt;
  const Result<bool> stored = stores_bytes(handle);
  if (!stored.ok() || !*stored) return std::nullopt;
  // Fresh options of the write's encoding: only its root name carries over.
  RecordOptions probe = RecordOptions::of_encoding(options.encoding);
  probe.set_field_name(options.field_name());
  Result<Field> root = media::records::read_stored_root_field(handle, probe);
  if (!root.ok()) return std::nullopt;
  return std::move(root).value();
}

}  // namespace

Result<Batches> read_stored_records(const IOHandle& handle, const RecordOptions& options) {
  return media::records::read_stored_records(handle, options);
}

Result<Batches> apply_read_plan(const RecordOptions& options, Batches reader) {
  if (!options.plan) return reader;
  return expression::apply_where_select(options.plan->filter, options.plan->select, std::move(reader));
}

Result<Batches> limit_record_reader(const RecordOptions& options, Batches reader) {
  return media::records::limit_reader(options, std::move(reader));
}

Result<Batches> read_leaf_records(const IOHandle& handle, const RecordOptions& options) {
  TM_ASSIGN_OR_RETURN(Batches stored, read_stored_records(handle, options));
  TM_ASSIGN_OR_RETURN(Batches planned, apply_read_plan(options, std::move(stored)));
  return limit_record_reader(options, std::move(planned));
}

Result<Field> leaf_root_field(const IOHandle& handle, const RecordOptions& options) {
  if (const std::shared_ptr<const Field> declared = options.field()) return *declared;
  // A Parquet file's root is its footer's: no column is fetched or decoded.
  // Anything unusual takes the full read, which reports its own errors.
  if (options.encoding == RecordEncoding::Parquet && !options.plan && handle.codec() == ContentCoding::Identity) {
    if (Result<std::uint64_t> size = handle.try_size(); size.ok() && *size > 0) {
      if (Result<std::shared_ptr<::parquet::FileMetaData>> footer = parquet::read_footer(handle); footer.ok()) {
        if (Result<std::shared_ptr<arrow::Schema>> schema = parquet::footer_schema(**footer); schema.ok()) {
          return arrow_records::root_field_from_schema(options.field_name(), **schema);
        }
      }
    }
  }
  TM_ASSIGN_OR_RETURN(Batches planned, read_leaf_records(handle, options));
  return arrow_records::root_field_from_schema(options.field_name(), *planned->schema());
}

Result<RecordOptions> leaf_record_options(const IOHandle& handle) {
  return media::records::handle_record_options(handle);
}

Result<std::uint64_t> leaf_row_size(const IOHandle& handle) { return media::records::location_row_size(handle); }

Result<IpcContents> scan_ipc_container(const IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, media::records::stored_size(handle));
  if (size == 0) return IpcContents{};
  TM_ASSIGN_OR_RETURN(std::optional<OpenIpcFile> file, open_ipc_file(handle));
  if (!file) {
    RecordResult<ipc::IpcStreamSummary> scanned = ipc::scan_stored_stream(handle);
    if (!scanned.ok()) return error_from_arrow_record(scanned.error());
    ipc::IpcStreamSummary summary = std::move(scanned).value();
    return IpcContents{std::move(summary.schema), summary.row_count};
  }
  // A file's rows are the lengths its batches' metadata declare, read
  // through the footer's blocks: no body is read. Arrow's own count reads
  // every body; it answers only what the block count cannot vouch for.
  if (std::optional<std::uint64_t> counted = ipc::count_file_rows(handle, size)) {
    return IpcContents{file->file->schema(), *counted};
  }
  auto rows = file->file->CountRows();
  if (!rows.ok()) return from_status(rows.status());
  if (*rows < 0) return from_status(arrow::Status::Invalid("an IPC file declares a negative row count"));
  return IpcContents{file->file->schema(), static_cast<std::uint64_t>(*rows)};
}

Result<std::shared_ptr<arrow::Schema>> read_ipc_container_schema(const IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, media::records::stored_size(handle));
  if (size == 0) return std::shared_ptr<arrow::Schema>();
  TM_ASSIGN_OR_RETURN(std::optional<OpenIpcFile> file, open_ipc_file(handle));
  if (file) return file->file->schema();
  RecordResult<std::shared_ptr<arrow::Schema>> schema = ipc::read_stream_schema(handle);
  if (!schema.ok()) return error_from_arrow_record(schema.error());
  return std::move(schema).value();
}

Result<std::uint64_t> leaf_column_size(const IOHandle& handle) {
  return media::records::location_column_size(handle);
}

Status write_container(IOHandle& handle, Batches reader, const RecordOptions& options) {
  return avro::container::write_container(handle, std::move(reader), options);
}

Status check_overwrite_options(const RecordOptions& options) {
  TM_TRY(check_write_mode(options, IOMode::Overwrite));
  return iobase::check_commit_row_size(options);
}

Status overwrite_leaf(IOHandle& handle, Batches reader, const RecordOptions& options) {
  return media::partition::overwrite_reader<media::partition::OverwriteForm::Leaf>(handle, std::move(reader), options);
}

Status overwrite_leaf_commits(IOHandle& handle, Batches reader, const RecordOptions& options) {
  // An append or merge into the same value waits, so it never writes back
  // the rows this replaces.
  TM_ASSIGN_OR_RETURN(const std::unique_ptr<iobase::CommitHold> hold, handle.hold_for_commit(false));
  const std::optional<Field> stored = stored_root_for_overwrite(handle, options);
  TM_ASSIGN_OR_RETURN(media::partition::PreparedWrite prepared,
                      media::partition::prepare_write(options, std::move(reader), stored ? &*stored : nullptr));
  Batches shaped = std::move(prepared.stream);
  const RecordOptions& written = prepared.writer_options;
  // The root is made before anything is stored: a stream no root can be
  // made of leaves the leaf as it was.
  const std::shared_ptr<arrow::Schema> schema = shaped->schema();
  TM_ASSIGN_OR_RETURN(Field derived, arrow_records::root_field_from_schema(options.field_name(), *schema));
  // Plain text commits through its own road: lines follow the first commit
  // where storage takes them so, and a target stored whole at every flush
  // (coded, an object, an archive member) takes the stream as one commit.
  if (options.encoding == RecordEncoding::Text) {
    RecordOptions text = written;
    text.commit_row_size = options.commit_row_size;
    return text::records::overwrite_text_commits(handle, std::move(shaped), text);
  }
  // Each whole write is the kind's own, so a record medium keeps its cells in step.
  if (!options.commit_row_size) return handle.write_container(std::move(shaped), written);
  TM_ASSIGN_OR_RETURN(media::CommitSplitter commits, media::CommitSplitter::create(options, std::move(shaped)));
  TM_ASSIGN_OR_RETURN(Batches first, commits.next());
  // No row at all still replaces the leaf: with the container of the schema.
  if (first == nullptr) {
    TM_ASSIGN_OR_RETURN(Batches none, empty_of(schema));
    return handle.write_container(std::move(none), written);
  }
  TM_TRY(handle.write_container(std::move(first), written));
  // Later commits read the stored rows back and follow them under the first
  // commit's root, whatever the options declare.
  const Field root = stored ? *stored : std::move(derived);
  for (;;) {
    TM_ASSIGN_OR_RETURN(Batches group, commits.next());
    if (group == nullptr) return ok_status();
    TM_TRY(media::partition::read_back_stored_rows(handle, std::move(group), written, root));
  }
}

Status require_parquet_leaf(const RecordOptions& options, bool container) {
  if (options.encoding != RecordEncoding::Parquet) {
    return Error(err::InvalidRecord{"$.encoding", "expected Parquet media, got " + std::string(options.mime_name())});
  }
  if (container) return Error(err::InvalidRecord{"$", "expected one Parquet leaf for file statistics, got a container"});
  return ok_status();
}

Status require_parquet_leaf(const IOHandle& handle, const std::function<bool()>& is_container) {
  TM_ASSIGN_OR_RETURN(const RecordOptions options, handle.record_options());
  // The container rule may ask storage: only Parquet options get that far.
  TM_TRY(require_parquet_leaf(options, false));
  return require_parquet_leaf(options, is_container());
}

Result<parquet::ParquetFileStatistics> read_leaf_parquet_statistics(const IOHandle& handle) {
  return read_leaf_parquet_statistics(handle, [] { return false; });
}

Result<parquet::ParquetFileStatistics> read_leaf_parquet_statistics(const IOHandle& handle,
                                                                      const std::function<bool()>& is_container) {
  TM_TRY(require_parquet_leaf(handle, is_container));
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<::parquet::FileMetaData> footer, parquet::read_footer(handle));
  return parquet::metadata::file_statistics(*footer);
}

Result<parquet::ParquetGeospatialStatistics> read_leaf_parquet_geospatial_statistics(
    const IOHandle& handle, std::string_view column, const std::function<bool()>& is_container) {
  TM_TRY(require_parquet_leaf(handle, is_container));
  return parquet::geospatial::read_column_statistics(handle, column);
}

namespace {

// A table found by the climb: its place and what the climb passed.
struct FoundTable {
  EnclosingTable table;
  std::optional<Url> root;
  /// The root itself, when the climb holds it as a handle.
  std::optional<iobase::IOBase> handle;
};

// The root a level names, for the climb's first level, which it holds
// only as the caller's handle: the parent of its "metadata" child.
std::optional<iobase::IOBase> level_handle(const IOHandle& level) {
  Result<iobase::IOBase> metadata = level.joinpath("metadata");
  if (!metadata.ok()) return std::nullopt;
  return metadata->parent();
}

Result<std::optional<FoundTable>> climb_to_table(const IOHandle& handle) {
  // A leaf is no table: its folder is where the climb starts, so a file in
  // a table's data is never rewritten as a plain file.
  std::optional<iobase::IOBase> folder;
  const IOHandle* start = &handle;
  if (!handle.is_container()) {
    folder = handle.parent();
    if (!folder) return std::optional<FoundTable>();
    start = &*folder;
  }
  const std::optional<Url> location = start->url();
  if (!location) return std::optional<FoundTable>();
  const std::vector<std::string> segments = place_segments(*location);
  EnclosingTable found;
  bool left_data = false;
  std::optional<iobase::IOBase> above;
  for (std::size_t level = 0;; ++level) {
    // Every level is joined from the same handle, never from the last one;
    // a kind that takes no joins (a file handle over a folder) climbs by
    // its parents instead.
    const IOHandle* at = start;
    if (level > 0) {
      std::string relative = "..";
      for (std::size_t i = 1; i < level; ++i) relative += "/..";
      Result<iobase::IOBase> joined = start->joinpath(relative);
      if (joined.ok()) {
        above = std::move(joined).value();
      } else if (refuses_joins(joined.error())) {
        std::optional<iobase::IOBase> up = (above ? static_cast<const IOHandle&>(*above) : *start).parent();
        if (!up) break;
        above = std::move(up);
      } else {
        return std::move(joined).error();
      }
      at = &*above;
    }
    TM_ASSIGN_OR_RETURN(const bool table, holds_table(*at));
    if (table) {
      found.root = level == 0 ? std::string() : std::string("..");
      for (std::size_t i = 1; i < level; ++i) found.root += "/..";
      std::optional<iobase::IOBase> root_handle;
      if (level > 0) {
        root_handle = std::move(above);
      } else if (folder) {
        root_handle = std::move(folder);
      } else {
        root_handle = level_handle(*at);
      }
      std::optional<Url> root_url = (root_handle ? static_cast<const IOHandle&>(*root_handle) : *at).url();
      return std::optional<FoundTable>(FoundTable{std::move(found), std::move(root_url), std::move(root_handle)});
    }
    if (level >= segments.size()) break;
    // The segment as its folder is named: a URL may spell "=" as "%3D".
    std::string segment = segments[segments.size() - 1 - level];
    if (Result<uri::parser::BorrowedOrOwned> named =
            uri::parser::percent_decode(segment, StaticText::from_static("uri path"));
        named.ok()) {
      segment = std::string(named.value().view());
    }
    if (const std::size_t eq = segment.find('='); eq != std::string::npos) {
      found.partitions.emplace(found.partitions.begin(), segment.substr(0, eq), segment.substr(eq + 1));
    } else if (segment == "data" && !left_data) {
      left_data = true;
    } else {
      break;
    }
  }
  return std::optional<FoundTable>();
}

}  // namespace

Result<std::optional<EnclosingTable>> find_enclosing_table(const IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(std::optional<FoundTable> found, climb_to_table(handle));
  if (!found) return std::optional<EnclosingTable>();
  const std::string place = found->root ? fs::location::mask_credentials(found->root->text()) : std::string();
  // The root test found a table: it must open, and a root without a current
  // document fails as the table's own opening does. Either way its files are
  // never read or written as plain records.
  if (found->handle) {
    TM_ASSIGN_OR_RETURN(iceberg::OpenOutcome opened, iceberg::Table::open(std::move(*found->handle)));
    if (auto* none = std::get_if<iceberg::Table::NoTable>(&opened)) return iceberg::table::no_metadata_error(none->root);
  }
  return Error(err::Unsupported{kTableRecords, place});
}

namespace {

// The table a folder handle lies in, opened, with its pairs decoded from the
// writers' encoding of the folder names ("+" a space, "%XX" escapes).
Result<std::optional<iceberg::catalog::TableHandle>> open_enclosing_table(const IOHandle& handle) {
  if (!handle.is_container()) return std::optional<iceberg::catalog::TableHandle>();
  TM_ASSIGN_OR_RETURN(std::optional<FoundTable> found, climb_to_table(handle));
  if (!found) return std::optional<iceberg::catalog::TableHandle>();
  if (!found->handle) {
    const std::string place = found->root ? fs::location::mask_credentials(found->root->text()) : std::string();
    return Error(err::Unsupported{kTableRecords, place});
  }
  TM_ASSIGN_OR_RETURN(iceberg::OpenOutcome opened, iceberg::Table::open(std::move(*found->handle)));
  if (auto* none = std::get_if<iceberg::Table::NoTable>(&opened)) return iceberg::table::no_metadata_error(none->root);
  iceberg::FilterPairs pairs;
  for (const auto& [key, value] : found->table.partitions) {
    TM_ASSIGN_OR_RETURN(std::string name, iceberg::partition::decode_storage_text(key));
    TM_ASSIGN_OR_RETURN(std::string text, iceberg::partition::decode_storage_text(value));
    pairs.emplace_back(std::move(name), std::move(text));
  }
  return std::optional<iceberg::catalog::TableHandle>(
      iceberg::catalog::TableHandle{std::move(std::get<iceberg::Table>(opened)), std::move(pairs)});
}

}  // namespace

Result<std::optional<Batches>> read_table_records(const IOHandle& handle, const RecordOptions& options) {
  TM_ASSIGN_OR_RETURN(std::optional<iceberg::catalog::TableHandle> table, open_enclosing_table(handle));
  if (!table) return std::optional<Batches>();
  TM_ASSIGN_OR_RETURN(Batches rows, iceberg::catalog::open_records_reader(*table, options));
  return std::optional<Batches>(std::move(rows));
}

Result<std::optional<std::uint64_t>> table_row_size(const IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(std::optional<iceberg::catalog::TableHandle> table, open_enclosing_table(handle));
  if (!table) return std::optional<std::uint64_t>();
  TM_ASSIGN_OR_RETURN(std::uint64_t rows, iceberg::catalog::row_count(*table));
  return std::optional<std::uint64_t>(rows);
}

Result<std::optional<iceberg::catalog::TableHandle>> enclosing_table_for_write(const IOHandle& handle) {
  return open_enclosing_table(handle);
}

Result<bool> lies_in_table(const IOHandle& handle) {
  TM_ASSIGN_OR_RETURN(const std::optional<FoundTable> found, climb_to_table(handle));
  return found.has_value();
}

}  // namespace tessmar::iomedia

namespace tessmar::iomedia {

// Each read starts from the value stored now (`refresh_stored`).
Result<std::uint64_t> RecordLeaf::row_size() const {
  refresh_stored();
  return leaf_row_size(*this);
}
Result<std::uint64_t> RecordLeaf::column_size() const {
  refresh_stored();
  return leaf_column_size(*this);
}
Result<RecordOptions> RecordLeaf::record_options() const {
  refresh_stored();
  return leaf_record_options(*this);
}
Result<parquet::ParquetFileStatistics> RecordLeaf::read_parquet_statistics() const {
  refresh_stored();
  return read_leaf_parquet_statistics(*this);
}
Result<parquet::ParquetGeospatialStatistics> RecordLeaf::read_parquet_geospatial_statistics(
    std::string_view column) const {
  refresh_stored();
  return read_leaf_parquet_geospatial_statistics(*this, column, [] { return false; });
}
Result<Field> RecordLeaf::read_arrow_field(const RecordOptions& options) const {
  refresh_stored();
  return leaf_root_field(*this, options);
}
Result<Batches> RecordLeaf::read_arrow_reader(const RecordOptions& options) const {
  refresh_stored();
  return read_leaf_records(*this, options);
}
Status RecordLeaf::overwrite_arrow_reader(Batches reader, const RecordOptions& options) {
  return overwrite_leaf(*this, std::move(reader), options);
}
Status RecordLeaf::write_container(Batches reader, const RecordOptions& options) {
  return iomedia::write_container(*this, std::move(reader), options);
}
Status RecordLeaf::append_arrow_reader(Batches reader, const RecordOptions& options) {
  return media::partition::append_reader(*this, std::move(reader), options);
}
Status RecordLeaf::merge_arrow_reader(Batches reader, const RecordOptions& options) {
  return media::partition::merge_reader(*this, std::move(reader), options);
}

}  // namespace tessmar::iomedia
