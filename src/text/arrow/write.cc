#include "text/arrow/write.h"

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/type_traits.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "arrow/text_layout.h"
#include "charset/writer.h"
#include "coding/coded_handle.h"
#include "coding/coding_stream.h"
#include "error/arrow_status.h"
#include "iobase/byte_stream.h"
#include "iobase/io_handle.h"
#include "iobase/record_options.h"
#include "iobase/stream.h"
#include "media/commit_splitter.h"
#include "media_type/media_type.h"
#include "text/display.h"
#include "text/options.h"
#include "s3/file/s3_file.h"
#include "s3/file/s3_path.h"
#include "unicode/unicode.h"
#include "zip/leaf.h"
#include "zip/path.h"

namespace tessmar::text::records {
namespace {

constexpr std::size_t kLineBuffer = 65536;
constexpr std::uint64_t kStoredBatch = 1048576;
constexpr std::size_t kDecodedChunk = 65536;
// The values a streamed batch encodes between two writes: large enough that
// a staged file takes them without gathering, small enough to stay cached.
constexpr std::int64_t kWindowBytes = 1 << 20;
constexpr std::int64_t kWindowRows = 16384;

Error body_error(std::string reason) { return Error(err::InvalidRecord{"$.body", std::move(reason)}); }

Error row_error(std::int64_t row, const char* reason) {
  return Error(err::InvalidRecord{"$[" + std::to_string(row) + "].body", reason});
}

Error stream_error(const arrow::Status& status) {
  return error_from_arrow_record(ArrowRecordError::from_arrow_error(status));
}

bool is_text_type(const arrow::DataType* type) {
  while (type->id() == arrow::Type::DICTIONARY) type = static_cast<const arrow::DictionaryType*>(type)->value_type().get();
  const arrow::Type::type id = type->id();
  return id == arrow::Type::STRING || id == arrow::Type::LARGE_STRING || id == arrow::Type::STRING_VIEW;
}

bool is_body_name(const std::string& name) {
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "body"[i]) return false;
  }
  return true;
}

// A dictionary key as an index, none when it names no value.
std::optional<std::int64_t> dictionary_key(const arrow::Array& indices, std::int64_t row) {
  if (indices.IsNull(row)) return std::nullopt;
  std::int64_t key = -1;
  switch (indices.type_id()) {
    case arrow::Type::INT8: key = static_cast<const arrow::Int8Array&>(indices).Value(row); break;
    case arrow::Type::INT16: key = static_cast<const arrow::Int16Array&>(indices).Value(row); break;
    case arrow::Type::INT32: key = static_cast<const arrow::Int32Array&>(indices).Value(row); break;
    case arrow::Type::INT64: key = static_cast<const arrow::Int64Array&>(indices).Value(row); break;
    case arrow::Type::UINT8: key = static_cast<const arrow::UInt8Array&>(indices).Value(row); break;
    case arrow::Type::UINT16: key = static_cast<const arrow::UInt16Array&>(indices).Value(row); break;
    case arrow::Type::UINT32: key = static_cast<const arrow::UInt32Array&>(indices).Value(row); break;
    case arrow::Type::UINT64: {
      const std::uint64_t wide = static_cast<const arrow::UInt64Array&>(indices).Value(row);
      if (wide > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      key = static_cast<std::int64_t>(wide);
      break;
    }
    default: return std::nullopt;
  }
  if (key < 0) return std::nullopt;
  return key;
}

// The body text of one row of any accepted column; none for a null, a key
// naming no value, or a value that is null.
std::optional<std::string_view> text_at(const arrow::Array& column, std::int64_t row) {
  if (row < 0 || row >= column.length()) return std::nullopt;
  switch (column.type_id()) {
    case arrow::Type::STRING: {
      const auto& text = static_cast<const arrow::StringArray&>(column);
      if (text.IsNull(row)) return std::nullopt;
      return text.GetView(row);
    }
    case arrow::Type::LARGE_STRING: {
      const auto& text = static_cast<const arrow::LargeStringArray&>(column);
      if (text.IsNull(row)) return std::nullopt;
      return text.GetView(row);
    }
    case arrow::Type::STRING_VIEW: {
      const auto& text = static_cast<const arrow::StringViewArray&>(column);
      if (text.IsNull(row)) return std::nullopt;
      return text.GetView(row);
    }
    case arrow::Type::DICTIONARY: {
      const auto& coded = static_cast<const arrow::DictionaryArray&>(column);
      const std::optional<std::int64_t> key = dictionary_key(*coded.indices(), row);
      if (!key) return std::nullopt;
      return text_at(*coded.dictionary(), *key);
    }
    default: return std::nullopt;
  }
}

// Whether every array of the column is of the class its type names, so the
// row reads may cast to it; dictionaries are followed to their values.
bool readable_layout(const arrow::Array& column) {
  if (column.type_id() == arrow::Type::DICTIONARY) {
    const auto* coded = dynamic_cast<const arrow::DictionaryArray*>(&column);
    if (coded == nullptr) return false;
    const arrow::Type::type key = coded->indices()->type_id();
    if (!arrow::is_integer(key)) return false;
    return coded->dictionary() != nullptr && readable_layout(*coded->dictionary());
  }
  return arrow_records::text_column_layout(column).ok();
}

// Whether text holds the terminator; under the default either line end counts.
bool holds_terminator(std::string_view text, bool default_terminator, std::string_view terminator) {
  if (default_terminator) {
    return std::memchr(text.data(), '\n', text.size()) != nullptr ||
           std::memchr(text.data(), '\r', text.size()) != nullptr;
  }
  return text.find(terminator) != std::string_view::npos;
}

// Whether `text` followed by the terminator holds a terminator that ends
// before it: the text's last bytes and the terminator's first would read
// back as one, the line ending early ("ab|" under "||" reads as "ab").
// Only a terminator that begins the way it ends ("||", "aba") can.
bool runs_into_terminator(std::string_view text, std::string_view terminator) {
  if (terminator.size() < 2) return false;
  const std::size_t kept = std::min(text.size(), terminator.size() - 1);
  std::string joined(text.substr(text.size() - kept));
  joined.append(terminator.substr(0, terminator.size() - 1));
  return joined.find(terminator) != std::string::npos;
}

// Whether some text could run into the terminator (see above).
bool overlaps_itself(std::string_view terminator) {
  for (std::size_t border = 1; border < terminator.size(); ++border) {
    if (terminator.substr(0, border) == terminator.substr(terminator.size() - border)) return true;
  }
  return false;
}

// The value bytes of rows [begin, end) of an offset-based text column, the
// bodies one after another; none for views and dictionaries.
std::optional<std::string_view> contiguous_values(const arrow::Array& column, std::int64_t begin, std::int64_t end) {
  if (end <= begin) return std::nullopt;
  const auto span = [&](const auto& text) {
    const auto first = text.value_offset(begin);
    const auto last = text.value_offset(end);
    return std::string_view(reinterpret_cast<const char*>(text.raw_data()) + first,
                            static_cast<std::size_t>(last - first));
  };
  switch (column.type_id()) {
    case arrow::Type::STRING: return span(static_cast<const arrow::StringArray&>(column));
    case arrow::Type::LARGE_STRING: return span(static_cast<const arrow::LargeStringArray&>(column));
    default: return std::nullopt;
  }
}

// The end of the window of rows from `begin` a streamed batch encodes at
// once: about `kWindowBytes` of values for an offset-based column (one row
// at least), `kWindowRows` rows of any other.
std::int64_t window_end(const arrow::Array& column, std::int64_t begin, std::int64_t rows) {
  const auto by_offsets = [&](const auto& text) {
    const std::int64_t limit = static_cast<std::int64_t>(text.value_offset(begin)) + kWindowBytes;
    const auto* offsets = text.raw_value_offsets();
    // Offsets never decrease: the first row ending past the limit closes the window.
    const auto* past = std::upper_bound(offsets + begin + 1, offsets + rows + 1, limit,
                                        [](std::int64_t bound, auto offset) { return bound < offset; });
    return std::max<std::int64_t>(begin + 1, static_cast<std::int64_t>(past - offsets) - 1);
  };
  switch (column.type_id()) {
    case arrow::Type::STRING: return by_offsets(static_cast<const arrow::StringArray&>(column));
    case arrow::Type::LARGE_STRING: return by_offsets(static_cast<const arrow::LargeStringArray&>(column));
    default: return std::min(rows, begin + kWindowRows);
  }
}

// The column of the body, checked to be readable row by row.
Result<const arrow::Array*> body_of(const BodyHandle& body, const arrow::RecordBatch& batch) {
  if (body.index >= batch.num_columns() || !is_text_type(batch.column(body.index)->type().get())) {
    return body_error("expected a utf8 body column to encode text rows");
  }
  const arrow::Array* column = batch.column(body.index).get();
  if (!readable_layout(*column)) {
    return body_error("expected a utf8 body column, got " + column->type()->ToString());
  }
  return column;
}

// The lines of rows [begin, end) of an offset-based column without nulls
// whose values hold no terminator: each value copied from its span, only an
// empty one refused.
template <class TextArray>
Status append_spans(const TextArray& text, std::int64_t begin, std::int64_t end, std::string_view terminator,
                    std::string& lines) {
  const auto* offsets = text.raw_value_offsets();
  const auto* values = reinterpret_cast<const char*>(text.raw_data());
  const std::size_t start = lines.size();
  lines.resize(start + static_cast<std::size_t>(offsets[end] - offsets[begin]) +
               static_cast<std::size_t>(end - begin) * terminator.size());
  char* out = lines.data() + start;
  const char* const last = lines.data() + lines.size();
  for (std::int64_t row = begin; row < end; ++row) {
    const auto size = static_cast<std::size_t>(offsets[row + 1] - offsets[row]);
    // Offsets that decrease would copy past the room made for the lines.
    if (size == 0 || size + terminator.size() > static_cast<std::size_t>(last - out)) {
      lines.resize(static_cast<std::size_t>(out - lines.data()));
      if (size != 0) return body_error("expected a utf8 body column, got value offsets that decrease");
      return row_error(row, "expected a line body, got an empty one");
    }
    std::memcpy(out, values + offsets[row], size);
    out += size;
    std::memcpy(out, terminator.data(), terminator.size());
    out += terminator.size();
  }
  return ok_status();
}

// Appends the lines of rows [begin, end) of a readable body column; rows are
// named by their index in the batch.
Status encode_rows(const arrow::Array& column, std::int64_t begin, std::int64_t end, bool default_terminator,
                   std::string_view terminator, std::string& lines) {
  // The values of a contiguous column are searched once: no terminator in
  // them means none in any body, and only a hit (perhaps across two bodies)
  // asks each body again.
  bool check_each = true;
  const bool check_ends = !default_terminator && overlaps_itself(terminator);
  if (const std::optional<std::string_view> values = contiguous_values(column, begin, end)) {
    check_each = check_ends || holds_terminator(*values, default_terminator, terminator);
    if (!check_each && column.null_count() == 0) {
      if (column.type_id() == arrow::Type::STRING) {
        return append_spans(static_cast<const arrow::StringArray&>(column), begin, end, terminator, lines);
      }
      return append_spans(static_cast<const arrow::LargeStringArray&>(column), begin, end, terminator, lines);
    }
    lines.reserve(lines.size() + values->size() + static_cast<std::size_t>(end - begin) * terminator.size());
  }
  for (std::int64_t row = begin; row < end; ++row) {
    const std::optional<std::string_view> text = text_at(column, row);
    if (!text) return row_error(row, "expected a non-null line body");
    if (text->empty()) return row_error(row, "expected a line body, got an empty one");
    if (check_each && holds_terminator(*text, default_terminator, terminator)) {
      return row_error(row, "expected one line body without its record terminator");
    }
    if (check_ends && runs_into_terminator(*text, terminator)) {
      return row_error(row, "expected one line body without its record terminator, got one whose end begins it");
    }
    lines.append(*text);
    lines.append(terminator);
  }
  return ok_status();
}

bool writes_utf8_bytes(Charset charset) { return charset == Charset::Utf8 || charset == Charset::UsAscii; }

std::string_view terminator_of(const TextOptions& options) {
  return options.linesep && *options.linesep ? std::string_view(**options.linesep) : std::string_view("\n");
}

// The terminator as the stored text holds it; `scratch` keeps its bytes when
// the charset changes them.
Result<std::string_view> encoded_terminator(const TextOptions& options, Charset charset, std::string& scratch) {
  const std::string_view terminator = terminator_of(options);
  if (writes_utf8_bytes(charset)) return terminator;
  if (!unicode::is_valid_utf8(terminator)) {
    std::string listed = "[";
    for (std::size_t i = 0; i < terminator.size(); ++i) {
      if (i > 0) listed += ", ";
      listed += std::to_string(static_cast<unsigned char>(terminator[i]));
    }
    listed += "]";
    return Error(err::InvalidRecord{
        "$.linesep",
        display::expected_got(std::string("a record terminator that is text, to write it as ").append(charset.name().view()),
                              listed)});
  }
  return charset.encode_view(terminator, scratch);
}

const TextOptions& text_options(const iobase::RecordOptions& options) {
  static const TextOptions defaults;
  return options.text ? *options.text : defaults;
}

Charset target_charset(const iobase::IOHandle& handle) {
  return handle.media_type().charset().value_or(Charset::Utf8);
}

// The lines of every batch: without a sink they pile up in `lines`; with
// one, they are written to it window by window from `lines`, emptied before
// each window, so a batch of any size passes through a bounded buffer.
Status stream_lines(std::shared_ptr<arrow::RecordBatchReader> reader, const TextOptions& options, std::string& lines,
                    iobase::ByteWriter* sink) {
  const std::shared_ptr<arrow::Schema> schema = reader->schema();
  TM_ASSIGN_OR_RETURN(const BodyHandle body, body_column(*schema));
  const bool default_terminator = !options.linesep || !*options.linesep;
  const std::string_view terminator = terminator_of(options);
  for (;;) {
    std::shared_ptr<arrow::RecordBatch> batch;
    const arrow::Status read = reader->ReadNext(&batch);
    if (!read.ok()) return stream_error(read);
    if (batch == nullptr) break;
    if (sink == nullptr) {
      TM_TRY(encode_batch_lines(body, *batch, default_terminator, terminator, lines));
      continue;
    }
    TM_ASSIGN_OR_RETURN(const arrow::Array* column, body_of(body, *batch));
    const std::int64_t rows = std::min(batch->num_rows(), column->length());
    for (std::int64_t begin = 0; begin < rows;) {
      const std::int64_t end = window_end(*column, begin, rows);
      lines.clear();
      TM_TRY(encode_rows(*column, begin, end, default_terminator, terminator, lines));
      TM_TRY(sink->write_all(lines));
      begin = end;
    }
  }
  return ok_status();
}

// The stored form of a stream in `out`, emptied first and its room kept, so
// the commits of one write reuse one buffer. Lines that need neither
// transcoding nor a coding are built in `out` itself.
Status encode_into(std::shared_ptr<arrow::RecordBatchReader> reader, const TextOptions& options, Charset charset,
                   ContentCoding coding, std::uint8_t level, std::string& out) {
  out.clear();
  if (coding == ContentCoding::Identity && writes_utf8_bytes(charset)) {
    return stream_lines(std::move(reader), options, out, nullptr);
  }
  coding::CodingWriter encoder = coding::encoder(coding, std::make_unique<iobase::StringWriter>(out), level);
  TM_TRY(write_text_rows(std::move(reader), options, charset, encoder));
  return encoder.finish();
}

// The stored last line, which lacks its terminator, would end early once
// the terminator follows it: the append is refused before anything changes.
Error stored_line_refusal() {
  return body_error("expected stored text whose last line the record terminator can end, got one whose end begins "
                    "the terminator");
}

Status append_uncoded(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                      const TextOptions& options, Charset charset, std::string_view terminator, std::string& lines) {
  // Every row is checked before the handle is touched.
  TM_TRY(encode_into(std::move(reader), options, charset, ContentCoding::Identity, 0, lines));
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, iobase::size_for_write(handle));
  std::uint64_t at = size;
  if (size > 0) {
    bool separate = true;
    // The stored tail: the terminator's bytes, and under a terminator that
    // begins as it ends as many again less one before them, to tell whether
    // the terminator written after it would end the stored last line early.
    const bool overlapping = writes_utf8_bytes(charset) && overlaps_itself(terminator);
    if (size >= terminator.size() || overlapping) {
      const std::uint64_t reach = std::min<std::uint64_t>(size, terminator.size() * (overlapping ? 2 : 1) - overlapping);
      TM_ASSIGN_OR_RETURN(const std::string tail, handle.read_range_bytes(size - reach, reach));
      if (size >= terminator.size()) separate = std::string_view(tail).substr(reach - terminator.size()) != terminator;
      if (separate && overlapping && runs_into_terminator(tail, terminator)) return stored_line_refusal();
    }
    if (separate) {
      TM_TRY(handle.pwrite_all(size, terminator));
      at += terminator.size();
    }
  }
  if (!lines.empty()) TM_TRY(handle.pwrite_all(at, lines));
  return handle.flush();
}

// Replaces the stored bytes with the buffer's; a buffer no later commit
// reuses is handed over rather than copied by a kind that keeps bytes in
// memory.
Status store_whole(iobase::IOHandle& handle, std::string& buffer, bool reused) {
  if (reused) return handle.write_bytes(std::string_view(buffer));
  return handle.write_bytes(iobase::SharedBytes::adopt(std::move(buffer)));
}

Status append_coded(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                    const TextOptions& options, Charset charset, ContentCoding coding, std::string_view terminator,
                    std::string& payload, bool reused) {
  payload.clear();
  coding::CodingWriter encoder = coding::encoder(coding, std::make_unique<iobase::StringWriter>(payload), options.level);
  TM_ASSIGN_OR_RETURN(const std::uint64_t size, iobase::size_for_write(handle));
  if (size > 0) {
    TM_ASSIGN_OR_RETURN(iobase::ByteStream stream, handle.pstream_bytes(0, kStoredBatch));
    std::unique_ptr<iobase::ByteReader> decoded = coding::decoder(
        coding, std::make_unique<iobase::BufferedReader>(std::make_unique<iobase::ByteStreamReader>(std::move(stream)),
                                                         kStoredBatch));
    std::string chunk(kDecodedChunk, '\0');
    // The decoded tail, as the uncoded append reads it.
    const std::size_t reach = 2 * terminator.size() - 1;
    std::string window;
    bool any = false;
    for (;;) {
      TM_ASSIGN_OR_RETURN(const std::size_t got, decoded->read_retrying(std::span<char>(chunk.data(), chunk.size())));
      if (got == 0) break;
      any = true;
      const std::string_view piece(chunk.data(), got);
      if (got >= reach) {
        window.assign(piece.substr(got - reach));
      } else {
        window.append(piece);
        if (window.size() > reach) window.erase(0, window.size() - reach);
      }
      TM_TRY(encoder.write_all(piece));
    }
    const bool separate = any && !std::string_view(window).ends_with(terminator);
    if (separate && writes_utf8_bytes(charset) && runs_into_terminator(window, terminator)) {
      return stored_line_refusal();
    }
    if (separate) TM_TRY(encoder.write_all(terminator));
  }
  TM_TRY(write_text_rows(std::move(reader), options, charset, encoder));
  TM_TRY(encoder.finish());
  return store_whole(handle, payload, reused);
}

}  // namespace

Result<BodyHandle> body_column(const arrow::Schema& schema) {
  for (int i = 0; i < schema.num_fields(); ++i) {
    const std::shared_ptr<arrow::Field>& field = schema.field(i);
    if (!is_body_name(field->name())) continue;
    if (!is_text_type(field->type().get())) {
      return body_error("expected a utf8 body column, got " + field->type()->ToString());
    }
    return BodyHandle{i};
  }
  return body_error("expected a utf8 body column to encode text rows");
}

Status encode_batch_lines(const BodyHandle& body, const arrow::RecordBatch& batch, bool default_terminator,
                          std::string_view terminator, std::string& lines) {
  TM_ASSIGN_OR_RETURN(const arrow::Array* column, body_of(body, batch));
  const std::int64_t rows = std::min(batch.num_rows(), column->length());
  return encode_rows(*column, 0, rows, default_terminator, terminator, lines);
}

Status write_text_rows(std::shared_ptr<arrow::RecordBatchReader> reader, const TextOptions& options, Charset charset,
                       iobase::ByteWriter& writer) {
  std::optional<charset::CharsetWriter> transcoder;
  if (!writes_utf8_bytes(charset)) transcoder.emplace(charset, std::make_unique<iobase::BorrowedWriter>(writer));
  iobase::ByteWriter& sink = transcoder ? static_cast<iobase::ByteWriter&>(*transcoder) : writer;
  std::string lines;
  lines.reserve(kLineBuffer);
  TM_TRY(stream_lines(std::move(reader), options, lines, &sink));
  if (transcoder) return transcoder->finish();
  return ok_status();
}

Result<std::string> encode_text_records(std::shared_ptr<arrow::RecordBatchReader> reader, const TextOptions& options,
                                        Charset charset, ContentCoding coding, std::uint8_t level) {
  std::string out;
  TM_TRY(encode_into(std::move(reader), options, charset, coding, level, out));
  return out;
}

namespace {

// A stream of no batch with the given schema.
std::shared_ptr<arrow::RecordBatchReader> no_batches(std::shared_ptr<arrow::Schema> schema) {
  return *arrow::RecordBatchReader::Make({}, std::move(schema));
}

// Whether each commit would store all the handle holds again: a coding its
// media type names, a handle decoding what it wraps (encoded whole at every
// flush), an object (uploaded whole at every flush) or an archive member
// (compressed whole into its archive at every flush).
bool rewrites_whole(const iobase::IOHandle& handle) {
  if (handle.codec() != ContentCoding::Identity) return true;
  const iobase::IOHandle& kind = handle.handle();
  if (const auto* coded = dynamic_cast<const coding::CodedHandle*>(&kind)) {
    return coded->coding() != ContentCoding::Identity;
  }
  return dynamic_cast<const s3::S3File*>(&kind) != nullptr || dynamic_cast<const s3::S3Path*>(&kind) != nullptr ||
         dynamic_cast<const zip::ZipLeaf*>(&kind) != nullptr || dynamic_cast<const zip::ZipPath*>(&kind) != nullptr;
}

// Text is stored only under codings it is stored in: a name that promises
// another compression would hold plain text.
Status check_codings(const iobase::IOHandle& handle) {
  for (const MimeType& encoding : handle.media_type().encodings()) TM_TRY(require_undone_coding(encoding));
  return ok_status();
}

Status write_commit(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                    const iobase::RecordOptions& options, std::string& buffer, bool reused) {
  TM_TRY(check_codings(handle));
  const TextOptions& text = text_options(options);
  const Charset charset = target_charset(handle);
  std::string scratch;
  TM_ASSIGN_OR_RETURN(const std::string_view terminator, encoded_terminator(text, charset, scratch));
  const ContentCoding coding = handle.codec();
  if (coding == ContentCoding::Identity) {
    return append_uncoded(handle, std::move(reader), text, charset, terminator, buffer);
  }
  return append_coded(handle, std::move(reader), text, charset, coding, terminator, buffer, reused);
}

Status overwrite_commit(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                        const iobase::RecordOptions& options, std::string& buffer, bool reused) {
  TM_TRY(check_codings(handle));
  const TextOptions& text = text_options(options);
  // A kind that stages a replacement takes the lines as they are encoded,
  // and the stored value changes only when every row made it.
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::StagedReplacement> staged, handle.stage_replacement());
  if (staged != nullptr) {
    coding::CodingWriter encoder =
        coding::encoder(handle.codec(), std::make_unique<iobase::BorrowedWriter>(*staged), text.level);
    TM_TRY(write_text_rows(std::move(reader), text, target_charset(handle), encoder));
    TM_TRY(encoder.finish());
    return staged->commit();
  }
  TM_TRY(encode_into(std::move(reader), text, target_charset(handle), handle.codec(), text.level, buffer));
  return store_whole(handle, buffer, reused);
}

}  // namespace

Status write_text_lines(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                        const iobase::RecordOptions& options) {
  std::string buffer;
  return write_commit(handle, std::move(reader), options, buffer, false);
}

Status overwrite_text_lines(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                            const iobase::RecordOptions& options) {
  std::string buffer;
  return overwrite_commit(handle, std::move(reader), options, buffer, false);
}

Status overwrite_text_commits(iobase::IOHandle& handle, std::shared_ptr<arrow::RecordBatchReader> reader,
                              const iobase::RecordOptions& options) {
  std::string buffer;
  if (rewrites_whole(handle)) return overwrite_commit(handle, std::move(reader), options, buffer, false);
  std::shared_ptr<arrow::Schema> schema = reader->schema();
  TM_ASSIGN_OR_RETURN(media::CommitSplitter commits, media::CommitSplitter::create(options, std::move(reader)));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatchReader> first, commits.next());
  if (first == nullptr) first = no_batches(std::move(schema));
  TM_TRY(overwrite_commit(handle, std::move(first), options, buffer, true));
  for (;;) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatchReader> commit, commits.next());
    if (commit == nullptr) return ok_status();
    TM_TRY(write_commit(handle, std::move(commit), options, buffer, true));
  }
}

}  // namespace tessmar::text::records
