#include "media/records/text_records.h"

#include <arrow/array/builder_binary.h>
#include <arrow/record_batch.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <variant>
#include <vector>

#include "arrow/root_schema.h"
#include "arrow/rows/row_batch_reader.h"
#include "error/arrow_status.h"
#include "error/record_result.h"
#include "iobase/io_handle.h"
#include "iobase/record_options.h"
#include "iobase/stream.h"
#include "charset/single_byte.h"
#include "media_type/media_type.h"
#include "regex/matcher.h"
#include "text/arrow/records.h"
#include "text/arrow/row.h"
#include "text/arrow/source.h"
#include "text/arrow/stream.h"
#include "text/line/line.h"
#include "text/options.h"
#include "text/plan.h"
#include "unicode/unicode.h"

namespace tessmar::media::records {
namespace {

using arrow_records::rows::RowItem;
using iobase::IOHandle;
using text::records::ColumnDescriptor;

// The owned handle's bytes, fetched 1 MiB at a time from its start; the
// stream is opened by the first read, so an opening that fails is answered
// by the read that needed it, through the framer. The first opening gives
// the handle up: a read after a failed one fails rather than read as the
// end of the text.
class OwnedHandleReader final : public iobase::ByteReader {
 public:
  explicit OwnedHandleReader(std::shared_ptr<const IOHandle> handle) : handle_(std::move(handle)) {}

  Result<std::size_t> read(std::span<char> dest) override {
    if (lost_) return Error(err::Io{IoError::with_message(IoKind::Other, "text filesystem stream lost its binding")});
    if (dest.empty() || handle_ == nullptr) return std::size_t{0};
    if (!stream_) {
      Result<iobase::ByteStream> opened = handle_->pstream_bytes(0, kFetch);
      if (!opened.ok()) {
        handle_ = nullptr;
        lost_ = true;
        return opened.error();
      }
      stream_.emplace(std::move(opened).value());
    }
    Result<std::size_t> n = stream_->read(dest);
    if (n.ok() && *n == 0) {
      stream_.reset();
      handle_ = nullptr;
    }
    return n;
  }

 private:
  static constexpr std::uint64_t kFetch = 1048576;
  // Declared first: the stream may borrow the handle.
  std::shared_ptr<const IOHandle> handle_;
  std::optional<iobase::ByteStreamReader> stream_;
  bool lost_ = false;
};

std::vector<ColumnDescriptor> descriptors_of(const std::vector<text::SourceColumn>& columns) {
  std::vector<ColumnDescriptor> out;
  out.reserve(columns.size());
  for (const text::SourceColumn& column : columns) {
    switch (column.kind) {
      case text::SourceColumn::Kind::Event:
        out.emplace_back(text::records::EventColumn{static_cast<std::uint8_t>(column.number)});
        break;
      case text::SourceColumn::Kind::MimeType: out.emplace_back(text::records::MimeTypeColumn{}); break;
      case text::SourceColumn::Kind::Body: out.emplace_back(text::records::BodyColumn{}); break;
      case text::SourceColumn::Kind::DroppedByteSize: out.emplace_back(text::records::DroppedColumn{}); break;
      case text::SourceColumn::Kind::Capture:
        out.emplace_back(text::records::CaptureColumn{column.number, column.dtype});
        break;
    }
  }
  return out;
}

// One row of the root per logical record; the first failure ends the rows.
class FramedRows final : public arrow_records::rows::RowSource {
 public:
  FramedRows(text::records::TextLineStream stream, std::vector<ColumnDescriptor> columns)
      : stream_(std::move(stream)), columns_(std::move(columns)) {}

  std::optional<Result<RowItem>> next() override {
    if (done_) return std::nullopt;
    Result<std::optional<text::TextLine>> line = text::records::frame_records(stream_);
    if (!line.ok()) return fail(std::move(line).error());
    if (!*line) {
      done_ = true;
      return std::nullopt;
    }
    Result<std::vector<Scalar>> values = text::records::line_values(columns_, **line);
    if (!values.ok()) return fail(std::move(values).error());
    Scalar row = Scalar::serie(std::move(values).value());
    const std::uint64_t bytes = arrow_records::rows::row_bytes(row);
    return Result<RowItem>(RowItem{std::move(row), bytes, false});
  }

 private:
  std::optional<Result<RowItem>> fail(Error error) {
    done_ = true;
    return Result<RowItem>(std::move(error));
  }

  text::records::TextLineStream stream_;
  std::vector<ColumnDescriptor> columns_;
  bool done_ = false;
};

// The non-empty lines of a decoded text without strip patterns, found by
// terminator search over a buffer of the text's own reads: each line is a
// view into the buffer, valid until the next call, with no line record
// between. Lines are those the line reader reads (the default terminators,
// or a configured one of any length), and a line reaching the retained
// limit fails as it does there.
class BodySplitter {
 public:
  BodySplitter(std::unique_ptr<iobase::ByteReader> source, std::optional<text::RecordTerminator> linesep)
      : source_(std::move(source)),
        linesep_(std::move(linesep)),
        searcher_(text::records::terminator_searcher(linesep_)),
        overlap_(linesep_ && *linesep_ ? (*linesep_)->size() - 1 : 1),
        buffer_(kRead * 2) {}

  // The next line holding a byte; none at the end (and after a failure).
  Result<std::optional<std::string_view>> next() {
    for (;;) {
      if (failed_) return std::optional<std::string_view>();
      const std::string_view pending(buffer_.data() + begin_, end_ - begin_);
      auto found = text::records::find_terminator(pending.substr(searched_), linesep_, searcher_.get(), at_end_);
      if (found) {
        const std::uint64_t at = searched_ + found->first;
        begin_ += at + found->second;
        searched_ = 0;
        if (at == 0) continue;
        return line(pending.substr(0, at));
      }
      searched_ = pending.size() > overlap_ ? pending.size() - overlap_ : 0;
      if (at_end_) {
        if (pending.empty()) return std::optional<std::string_view>();
        begin_ = end_;
        searched_ = 0;
        return line(pending);
      }
      if (pending.size() >= text::records::PhysicalLineReader::retained_limit()) {
        failed_ = true;
        return text::records::retained_too_long(pending.size());
      }
      if (Status status = refill(); !status.ok()) {
        failed_ = true;
        return status.error();
      }
    }
  }

 private:
  // Reads of at least this size into undecoded UTF-8 pass without a copy.
  static constexpr std::size_t kRead = text::records::DecodedTextSource::kRawBufferBytes;

  Result<std::optional<std::string_view>> line(std::string_view bytes) {
    if (bytes.size() >= text::records::PhysicalLineReader::retained_limit()) {
      failed_ = true;
      return text::records::retained_too_long(bytes.size());
    }
    return std::optional<std::string_view>(bytes);
  }

  // Moves the open line to the front, grows the buffer when the line fills
  // it, and reads once more.
  Status refill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (buffer_.size() - end_ < kRead) {
      try {
        buffer_.resize(std::max(buffer_.size() * 2, end_ + kRead));
      } catch (const std::bad_alloc&) {
        return Error(err::Io{IoError::with_message(IoKind::OutOfMemory, "the text line could not grow")});
      }
    }
    TM_ASSIGN_OR_RETURN(const std::size_t n,
                        source_->read_retrying(std::span<char>(buffer_.data() + end_, buffer_.size() - end_)));
    if (n == 0) at_end_ = true;
    end_ += n;
    return ok_status();
  }

  std::unique_ptr<iobase::ByteReader> source_;
  std::optional<text::RecordTerminator> linesep_;
  text::records::TerminatorSearcherPtr searcher_;
  std::uint64_t overlap_;
  std::vector<char> buffer_;
  std::uint64_t begin_ = 0;
  std::uint64_t end_ = 0;
  // Bytes after begin_ already searched in vain.
  std::uint64_t searched_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
};

// A root of the body alone, without a row header, a retained limit or
// repeats to skip: each non-empty line's text goes straight into the one
// string column, with no record, line or row value between. Batches close
// as the row reader closes them (rows of the body's length plus 32 bytes
// each), and a failure after some rows answers them first. Without strip
// patterns the lines come from a terminator search alone.
class BodyBatches final : public arrow::RecordBatchReader {
 public:
  using Lines = std::variant<text::records::PhysicalLineReader, BodySplitter>;

  BodyBatches(Lines lines, std::shared_ptr<arrow::Schema> schema, std::uint64_t batch_rows)
      : lines_(std::move(lines)), schema_(std::move(schema)), batch_rows_(batch_rows) {}

  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }

  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    batch->reset();
    if (pending_) {
      Error error = std::move(*pending_);
      pending_.reset();
      done_ = true;
      return error_status(error);
    }
    if (done_) return arrow::Status::OK();
    arrow::StringBuilder bodies;
    // The batch before is the best guess of this one's size: growing the
    // buffers by doubling costs a copy and fresh pages each time.
    ARROW_RETURN_NOT_OK(bodies.Reserve(last_rows_));
    ARROW_RETURN_NOT_OK(bodies.ReserveData(last_data_));
    std::uint64_t rows = 0;
    std::uint64_t bytes = 0;
    std::string repaired;
    while (rows < batch_rows_ && (rows == 0 || bytes < kTextBatchByteSize)) {
      Result<std::optional<std::string_view>> line = next_body();
      if (!line.ok()) {
        if (rows == 0) {
          done_ = true;
          return error_status(line.error());
        }
        pending_ = std::move(line).error();
        break;
      }
      if (!*line) {
        done_ = true;
        break;
      }
      std::string_view body = **line;
      if (!unicode::is_valid_utf8(body)) {
        repaired.clear();
        charset::single_byte::repair_utf8_lossy(body, repaired);
        body = repaired;
      }
      ARROW_RETURN_NOT_OK(bodies.Append(body.data(), static_cast<std::int64_t>(body.size())));
      ++rows;
      bytes += body.size() + 32;
    }
    if (rows == 0) return arrow::Status::OK();
    last_rows_ = static_cast<std::int64_t>(rows);
    last_data_ = bodies.value_data_length();
    std::shared_ptr<arrow::Array> column;
    ARROW_RETURN_NOT_OK(bodies.Finish(&column));
    *batch = arrow::RecordBatch::Make(schema_, static_cast<std::int64_t>(rows), {std::move(column)});
    return arrow::Status::OK();
  }

 private:
  // The next line holding a byte: a view valid until the next call.
  Result<std::optional<std::string_view>> next_body() {
    if (BodySplitter* splitter = std::get_if<BodySplitter>(&lines_)) return splitter->next();
    auto& reader = std::get<text::records::PhysicalLineReader>(lines_);
    for (;;) {
      Result<std::optional<text::records::PhysicalLine>> line = reader.next_line();
      if (!line.ok()) return line.error();
      if (!*line) return std::optional<std::string_view>();
      // A line of no bytes is no record.
      if ((*line)->line_byte_size == 0) continue;
      held_ = std::move(**line);
      return std::optional<std::string_view>(held_->bytes.bytes());
    }
  }

  Lines lines_;
  std::optional<text::records::PhysicalLine> held_;
  std::shared_ptr<arrow::Schema> schema_;
  std::uint64_t batch_rows_;
  std::int64_t last_rows_ = 0;
  std::int64_t last_data_ = 0;
  std::optional<Error> pending_;
  bool done_ = false;
};

bool reads_body_alone(const std::vector<text::SourceColumn>& columns, const text::TextOptions& text,
                      const arrow::Schema& schema) {
  return columns.size() == 1 && columns[0].kind == text::SourceColumn::Kind::Body && text.rowheader == nullptr &&
         !text.skip_repeats && !text.max_record_byte_size && schema.num_fields() == 1 &&
         schema.field(0)->type()->id() == arrow::Type::STRING;
}

// The columns a declared root names, in their own order: a record then
// resolves only what the batches keep. None when the root names a column
// the text has not (the cast to it reports that) or is no plain struct.
std::optional<std::vector<text::SourceColumn>> declared_columns(const Field& declared,
                                                                const std::vector<text::SourceColumn>& columns) {
  RecordResult<std::span<const Field>> children = arrow_records::require_tabular_root(declared);
  if (!children.ok() || children->empty()) return std::nullopt;
  std::vector<text::SourceColumn> kept;
  for (const text::SourceColumn& column : columns) {
    for (const Field& child : *children) {
      if (child.name() == column.name) {
        kept.push_back(column);
        break;
      }
    }
  }
  if (kept.size() != children->size()) return std::nullopt;
  return kept;
}

Error framing_without_header() {
  return Error(err::InvalidRecord{"$.rowheader", "logical-record framing requires a rowheader expression"});
}

}  // namespace

std::uint64_t text_batch_rows(const iobase::RecordOptions& options) {
  if (options.max_row_size && !options.max_byte_size) return 1;
  return std::max<std::uint64_t>(1, options.batch_row_size.value_or(iobase::kDefaultRecordBatchRowSize));
}

Result<std::shared_ptr<arrow::RecordBatchReader>> frame_rowheader_records(
    std::shared_ptr<const IOHandle> handle, std::optional<text::LineSource> source,
    std::optional<std::int64_t> modified, std::shared_ptr<const text::TextOptions> text,
    const iobase::RecordOptions& options) {
  if (text->framing && text->rowheader == nullptr) return framing_without_header();
  TM_ASSIGN_OR_RETURN(std::vector<text::SourceColumn> columns, text::source_field(*text));
  TM_ASSIGN_OR_RETURN(Field root, text::source_root_field(*text));
  if (const std::shared_ptr<const Field> declared = options.field()) {
    if (std::optional<std::vector<text::SourceColumn>> kept = declared_columns(*declared, columns)) {
      TM_ASSIGN_OR_RETURN(root, text::root_from_columns(*kept, text->name));
      columns = std::move(*kept);
    }
  }
  RecordResult<std::shared_ptr<arrow::Schema>> schema = arrow_records::root_field_to_schema(root);
  if (!schema.ok()) return error_from_arrow_record(schema.error());
  text::records::TextEncoding encoding = text::records::text_encoding(handle->media_type());
  if (reads_body_alone(columns, *text, **schema)) {
    auto decoded = std::make_unique<text::records::DecodedTextSource>(
        std::make_unique<OwnedHandleReader>(std::move(handle)), std::move(encoding.codings), encoding.charset);
    const bool strips = (text->lstrip && !text->lstrip->empty()) || (text->rstrip && !text->rstrip->empty());
    BodyBatches::Lines lines = strips ? BodyBatches::Lines(std::in_place_type<text::records::PhysicalLineReader>,
                                                           std::move(decoded), text, nullptr, false, false)
                                      : BodyBatches::Lines(std::in_place_type<BodySplitter>, std::move(decoded),
                                                           text->linesep);
    return std::shared_ptr<arrow::RecordBatchReader>(
        std::make_shared<BodyBatches>(std::move(lines), std::move(schema).value(), text_batch_rows(options)));
  }
  text::records::TextLineStream stream = text::records::open_text_records(
      std::make_unique<OwnedHandleReader>(std::move(handle)), text, std::move(encoding), std::move(source), modified);
  arrow_records::rows::RowBatchSettings settings;
  settings.batch_rows = text_batch_rows(options);
  settings.batch_bytes = options.batch_byte_size.value_or(kTextBatchByteSize);
  return std::shared_ptr<arrow::RecordBatchReader>(std::make_shared<arrow_records::rows::RowBatchReader>(
      std::make_unique<FramedRows>(std::move(stream), descriptors_of(columns)),
      std::make_shared<const Field>(std::move(root)), std::move(schema).value(), settings));
}

}  // namespace tessmar::media::records
