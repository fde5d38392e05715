#include "iomedia/structured_records.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>
#include <arrow/record_batch.h>
#include <arrow/status.h>
#include <arrow/util/bit_util.h>

#include <cmath>
#include <span>
#include <type_traits>

#include "charset/writer.h"
#include "codec/decode_limits.h"
#include "codec/indent.h"
#include "codec/text_out.h"
#include "coding/coding_stream.h"
#include "datatype/datatype.h"
#include "datatype/datatype_id.h"
#include "field/field.h"
#include "iobase/finish_writer.h"
#include "iobase/io_handle.h"
#include "iomedia/json_lines_columns.h"
#include "json/encode.h"
#include "media/inference.h"
#include "scalar/scalar.h"
#include "serie/serie.h"
#include "serie/serie_reader.h"
#include "text/format.h"
#include "text/structured_source.h"
#include "json/document.h"
#include "toml/toml.h"
#include "yaml/yaml.h"
#include "yaml/reader.h"
#include "json/stream.h"
#include "serie/coerce_value.h"
#include "value/canonical.h"
#include "error/arrow_status.h"

namespace tessmar::iomedia {
namespace {

// Encoded text is handed to the coder in pieces of about this size.
constexpr std::size_t kDocumentPiece = 1 << 16;

// The encoded document on its way into the coded buffer; without a coding
// the text is the document and is never copied on the way.
class DocumentSink {
 public:
  explicit DocumentSink(ContentCoding coding) : identity_(coding == ContentCoding::Identity) {
    if (!identity_) writer_.emplace(coding::encoder(coding, std::make_unique<iobase::StringWriter>(coded_), 6));
  }
  std::string& text() { return text_; }
  Status spill(bool force) {
    if (identity_ || text_.empty() || (!force && text_.size() < kDocumentPiece)) return ok_status();
    TM_TRY(writer_->write_all(text_));
    text_.clear();
    return ok_status();
  }
  Result<std::string> finish() {
    if (identity_) return std::move(text_);
    TM_TRY(spill(true));
    TM_TRY(iobase::finish_writer(std::move(*writer_)));
    return std::move(coded_);
  }

 private:
  bool identity_;
  std::string coded_;
  std::string text_;
  std::optional<coding::CodingWriter> writer_;
};

// A stored value with its records named: a struct value, held positionally,
// becomes a map from its field names in declared order (a record value
// would sort them), through sequences and map entries at any depth.
Result<Scalar> named(const Field& field, Scalar value) {
  if (value.is_null()) return value;
  const DataType& dtype = field.dtype();
  const DataTypeTag tag = dtype.tag();
  if (tag == DataTypeTag::Struct) {
    const ScalarList* items = value.items();
    const std::span<const Field> children = dtype.children();
    if (items == nullptr || items->size() != children.size()) return value;
    ScalarPairs pairs;
    pairs.reserve(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      TM_ASSIGN_OR_RETURN(Scalar child, named(children[i], (*items)[i]));
      pairs.emplace_back(Scalar::utf8(children[i].name()), std::move(child));
    }
    return Scalar::map_from_pairs(std::move(pairs));
  }
  if (is_serie_tag(tag)) {
    const ScalarList* items = value.items();
    if (items == nullptr) return value;
    ScalarList out;
    out.reserve(items->size());
    for (const Scalar& item : *items) {
      TM_ASSIGN_OR_RETURN(Scalar one, named(dtype.item(), item));
      out.push_back(std::move(one));
    }
    return Scalar::sequence(value.kind(), std::move(out));
  }
  if (tag == DataTypeTag::Map || tag == DataTypeTag::SortedMap) {
    const ScalarPairs* entries = value.entries();
    const std::span<const Field> parts = dtype.entries().dtype().children();
    if (entries == nullptr || parts.size() != 2) return value;
    ScalarPairs out;
    out.reserve(entries->size());
    for (const auto& [key, item] : *entries) {
      TM_ASSIGN_OR_RETURN(Scalar k, named(parts[0], key));
      TM_ASSIGN_OR_RETURN(Scalar v, named(parts[1], item));
      out.emplace_back(std::move(k), std::move(v));
    }
    return tag == DataTypeTag::Map ? Scalar::map_from_pairs(std::move(out)) : Scalar::sorted_map_as_given(std::move(out));
  }
  return value;
}

constexpr codec::QuoteRule kJsonQuotes{};

// The leaf kinds a JSON row is written from its Arrow column directly, the
// same text the value writer gives their scalars.
bool flat_leaf(const Field& field, const arrow::Array& array) {
  switch (field.dtype().tag()) {
    case DataTypeTag::Boolean: return array.type_id() == arrow::Type::BOOL;
    case DataTypeTag::Int8: return array.type_id() == arrow::Type::INT8;
    case DataTypeTag::Int16: return array.type_id() == arrow::Type::INT16;
    case DataTypeTag::Int32: return array.type_id() == arrow::Type::INT32;
    case DataTypeTag::Int64: return array.type_id() == arrow::Type::INT64;
    case DataTypeTag::UInt8: return array.type_id() == arrow::Type::UINT8;
    case DataTypeTag::UInt16: return array.type_id() == arrow::Type::UINT16;
    case DataTypeTag::UInt32: return array.type_id() == arrow::Type::UINT32;
    case DataTypeTag::UInt64: return array.type_id() == arrow::Type::UINT64;
    case DataTypeTag::Float32: return array.type_id() == arrow::Type::FLOAT;
    case DataTypeTag::Float64: return array.type_id() == arrow::Type::DOUBLE;
    case DataTypeTag::Utf8String: return array.type_id() == arrow::Type::STRING;
    case DataTypeTag::LargeUtf8String: return array.type_id() == arrow::Type::LARGE_STRING;
    default: return false;
  }
}

// One flat column of a record serie as its rows are written: the array
// with its class's value reads, its validity when a row may be null, and
// the quoted key with its colon.
struct FlatColumn {
  const arrow::Array* array = nullptr;
  arrow::Type::type id = arrow::Type::NA;
  const std::uint8_t* validity = nullptr;
  std::int64_t offset = 0;
  std::string key;
};

template <class T>
void put_integer(std::string& text, const arrow::Array& array, std::int64_t row) {
  auto out = codec::out_of(text);
  (void)codec::put_signed(out, static_cast<const arrow::NumericArray<T>&>(array).Value(row));
}

Status put_float(std::string& text, double value) {
  if (!std::isfinite(value)) return Error(err::Codec{"json", 0, "JSON cannot represent a non-finite float"});
  text.append(json::float_text(value).view());
  return ok_status();
}

Status put_leaf(std::string& text, const FlatColumn& column, std::int64_t row) {
  if (column.validity != nullptr && !arrow::bit_util::GetBit(column.validity, column.offset + row)) {
    text.append("null");
    return ok_status();
  }
  const arrow::Array& array = *column.array;
  // The buffer sink never fails: only a float can be refused.
  switch (column.id) {
    case arrow::Type::BOOL:
      text.append(static_cast<const arrow::BooleanArray&>(array).Value(row) ? "true" : "false");
      return ok_status();
    case arrow::Type::INT8: put_integer<arrow::Int8Type>(text, array, row); return ok_status();
    case arrow::Type::INT16: put_integer<arrow::Int16Type>(text, array, row); return ok_status();
    case arrow::Type::INT32: put_integer<arrow::Int32Type>(text, array, row); return ok_status();
    case arrow::Type::INT64: put_integer<arrow::Int64Type>(text, array, row); return ok_status();
    case arrow::Type::UINT8: put_integer<arrow::UInt8Type>(text, array, row); return ok_status();
    case arrow::Type::UINT16: put_integer<arrow::UInt16Type>(text, array, row); return ok_status();
    case arrow::Type::UINT32: put_integer<arrow::UInt32Type>(text, array, row); return ok_status();
    case arrow::Type::UINT64: put_integer<arrow::UInt64Type>(text, array, row); return ok_status();
    case arrow::Type::FLOAT: return put_float(text, static_cast<const arrow::FloatArray&>(array).Value(row));
    case arrow::Type::DOUBLE: return put_float(text, static_cast<const arrow::DoubleArray&>(array).Value(row));
    case arrow::Type::STRING: {
      auto out = codec::out_of(text);
      return codec::put_quoted(out, static_cast<const arrow::StringArray&>(array).GetView(row), kJsonQuotes);
    }
    case arrow::Type::LARGE_STRING: {
      auto out = codec::out_of(text);
      return codec::put_quoted(out, static_cast<const arrow::LargeStringArray&>(array).GetView(row), kJsonQuotes);
    }
    default: return Error(err::Codec{"json", 0, "unexpected flat column " + array.type()->ToString()});
  }
}

// A record serie of flat leaves written as JSON objects straight from its
// columns, no value built per row; false (nothing written) for any other.
// `begin` runs before every row, `end` after it.
template <class Begin, class End>
Result<bool> flat_rows(const Serie& serie, std::string& text, Begin&& begin, End&& end) {
  const FieldRef& field = serie.field();
  if (field == nullptr || field->dtype().tag() != DataTypeTag::Struct) return false;
  const std::shared_ptr<arrow::Array> array = serie.to_array();
  if (array == nullptr || array->type_id() != arrow::Type::STRUCT || array->null_count() != 0) return false;
  const auto& rows = static_cast<const arrow::StructArray&>(*array);
  const std::span<const Field> children = field->dtype().children();
  if (static_cast<std::size_t>(rows.num_fields()) != children.size()) return false;
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<FlatColumn> columns(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    arrays.push_back(rows.field(static_cast<int>(i)));
    const arrow::Array& leaf = *arrays.back();
    if (!flat_leaf(children[i], leaf)) return false;
    FlatColumn& column = columns[i];
    column.array = &leaf;
    column.id = leaf.type_id();
    column.validity = leaf.null_count() != 0 ? leaf.null_bitmap_data() : nullptr;
    column.offset = leaf.offset();
    if (i != 0) column.key.push_back(',');
    auto out = codec::out_of(column.key);
    TM_TRY(codec::put_quoted(out, children[i].name(), kJsonQuotes));
    column.key.push_back(':');
  }
  for (std::int64_t row = 0; row < rows.length(); ++row) {
    begin();
    text.push_back('{');
    for (const FlatColumn& column : columns) {
      text.append(column.key);
      TM_TRY(put_leaf(text, column, row));
    }
    text.push_back('}');
    TM_TRY(end());
  }
  return true;
}

// Every row of the value, in order, records named; the reader's failure
// ends the walk. A flat record serie goes to `flat` first, when given.
template <class Each, class Flat = std::nullptr_t>
Status each_row(SerieReader& value, Each&& each, Flat&& flat = nullptr) {
  for (;;) {
    RecordResult<std::optional<Serie>> next = value.next();
    if (!next.ok()) return error_from_arrow_record(next.error());
    if (!next->has_value()) return ok_status();
    const Serie& serie = **next;
    if constexpr (!std::is_same_v<std::decay_t<Flat>, std::nullptr_t>) {
      TM_ASSIGN_OR_RETURN(const bool written, flat(serie));
      if (written) continue;
    }
    const std::uint64_t rows = serie.len();
    for (std::uint64_t i = 0; i < rows; ++i) {
      TM_ASSIGN_OR_RETURN(Scalar stored, serie.get(i));
      TM_ASSIGN_OR_RETURN(Scalar row, named(*serie.field(), std::move(stored)));
      TM_TRY(each(std::move(row)));
    }
  }
}

}  // namespace

Status write_structured_records(iobase::IOHandle& handle, SerieReader value) {
  TM_ASSIGN_OR_RETURN(const charset::TextTarget target, charset::resolve_text_target(handle.media_type()));
  const std::string root_name(value.root()->name());
  DocumentSink sink(target.coding);
  std::string& text = sink.text();
  bool first = true;
  switch (target.format) {
    case Format::JsonLines: {
      const auto line_end = [&]() -> Status {
        text.push_back('\n');
        return sink.spill(false);
      };
      TM_TRY(each_row(
          value,
          [&](Scalar row) -> Status {
            TM_TRY(json::check_encoding_depth(row, 0, kDocumentDepthLimit, "json"));
            TM_TRY(json::encode_into(text, row));
            return line_end();
          },
          [&](const Serie& serie) { return flat_rows(serie, text, [] {}, line_end); }));
      break;
    }
    case Format::Yaml:
      TM_TRY(each_row(value, [&](Scalar row) -> Status {
        if (!first) text += "---\n";
        first = false;
        // The block writer checks the nesting (128, "yaml") and ends the document with "\n".
        TM_TRY(yaml::encode_to_vec(row, text, codec::Indent()));
        return sink.spill(false);
      }));
      break;
    case Format::Json: {
      text.push_back('[');
      const auto row_begin = [&] {
        if (!first) text.push_back(',');
        first = false;
      };
      const auto row_end = [&]() -> Status { return sink.spill(false); };
      TM_TRY(each_row(
          value,
          [&](Scalar row) -> Status {
            // Each row sits one level inside the array.
            TM_TRY(json::check_encoding_depth(row, 1, kDocumentDepthLimit, "json"));
            row_begin();
            TM_TRY(json::encode_into(text, row));
            return row_end();
          },
          [&](const Serie& serie) { return flat_rows(serie, text, row_begin, row_end); }));
      text.push_back(']');
      break;
    }
    case Format::Toml: {
      ScalarList rows;
      TM_TRY(each_row(value, [&](Scalar row) -> Status {
        rows.push_back(std::move(row));
        return ok_status();
      }));
      std::vector<std::pair<SmallString, Scalar>> entry;
      entry.emplace_back(SmallString(root_name), Scalar::serie(std::move(rows)));
      TM_ASSIGN_OR_RETURN(Scalar document, Scalar::struct_from_pairs(std::move(entry)));
      TM_TRY(toml::encode_to_vec(document, text, codec::Indent()));
      break;
    }
  }
  TM_ASSIGN_OR_RETURN(std::string bytes, sink.finish());
  // Handed over: a kind holding its bytes in memory keeps the document as it is.
  return handle.write_bytes(iobase::SharedBytes::adopt(std::move(bytes)));
}

}  // namespace tessmar::iomedia

namespace tessmar::text::io {
namespace {

using Documents = std::vector<Scalar>;

// The documents of a content a window at a time: at most `max_documents`
// documents and `max_input_bytes` of text per window, every document under
// the depth and node limits.
class DocumentWindows {
 public:
  virtual ~DocumentWindows() = default;
  /// The documents of the next window; none after the last.
  virtual Result<std::optional<Documents>> next() = 0;
};

// The limits each document of a stream read in windows is decoded under:
// the windows count the documents and the text themselves.
codec::DecodeLimits per_document(codec::DecodeLimits limits) {
  limits.max_documents = UINT64_MAX;
  return limits;
}

// The lines of a JSON Lines text in windows of at most `max_documents`
// lines and `max_input_bytes`, so a long file decodes under the
// per-document limits it was written for. A single line past the byte size
// is handed out alone, one byte over, and fails in decoding as the limit says.
class LineWindows {
 public:
  LineWindows(std::unique_ptr<iobase::ByteReader> text, const codec::DecodeLimits& limits)
      : text_(std::move(text)), lines_(limits.max_documents), bytes_(limits.max_input_bytes) {}

  Result<std::optional<std::string>> next() {
    if (done_ && carry_.empty()) return std::optional<std::string>();
    std::string window = std::move(carry_);
    carry_.clear();
    std::uint64_t lines = window.empty() ? 0 : 1;
    while (!done_ && lines < lines_ && window.size() <= bytes_) {
      std::string line;
      TM_TRY(read_line(line));
      if (line.empty()) break;
      if (!window.empty() && window.size() + line.size() > bytes_) {
        carry_ = std::move(line);
        break;
      }
      window += line;
      ++lines;
    }
    if (window.empty()) return std::optional<std::string>();
    start_ = emitted_;
    emitted_ += window.size();
    return std::optional<std::string>(std::move(window));
  }
  /// Where the last window starts in the whole text.
  std::uint64_t start() const { return start_; }

 private:
  // One line with its line feed, at most one byte past the window size.
  Status read_line(std::string& line) {
    while (line.size() <= bytes_) {
      TM_ASSIGN_OR_RETURN(const std::string_view buffered, text_.fill_buf());
      if (buffered.empty()) {
        done_ = true;
        return ok_status();
      }
      const std::size_t feed = buffered.find('\n');
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(
          feed == std::string_view::npos ? buffered.size() : feed + 1, bytes_ + 1 - line.size()));
      line.append(buffered.substr(0, take));
      text_.consume(take);
      if (feed != std::string_view::npos && take == feed + 1) return ok_status();
    }
    done_ = true;  // the overlong line ends the reading: its window fails
    return ok_status();
  }

  iobase::BufferedReader text_;
  std::uint64_t lines_;
  std::uint64_t bytes_;
  std::string carry_;
  std::uint64_t start_ = 0;
  std::uint64_t emitted_ = 0;
  bool done_ = false;
};

// A decoding error of a window, placed in the whole text.
Error in_whole_text(Error error, std::uint64_t start) {
  const auto* codec = error.as<err::Codec>();
  if (codec == nullptr || start == 0) return error;
  const std::uint64_t at = codec->position > UINT64_MAX - start ? UINT64_MAX : codec->position + start;
  return Error(err::Codec{codec->format, at, codec->reason});
}

class LineDocuments final : public DocumentWindows {
 public:
  LineDocuments(std::unique_ptr<iobase::ByteReader> text, const codec::DecodeLimits& limits)
      : lines_(std::move(text), limits), limits_(limits) {}
  Result<std::optional<Documents>> next() override {
    TM_ASSIGN_OR_RETURN(std::optional<std::string> text, next_text());
    if (!text) return std::optional<Documents>();
    TM_ASSIGN_OR_RETURN(Documents decoded, decode(*text));
    return std::optional<Documents>(std::move(decoded));
  }
  /// The text of the next window, none after the last.
  Result<std::optional<std::string>> next_text() { return lines_.next(); }
  /// The documents of the window `next_text` gave last.
  Result<Documents> decode(std::string_view text) const {
    Result<Documents> decoded = json::decode_lines_with_limits(text, limits_);
    if (!decoded.ok()) return in_whole_text(std::move(decoded).error(), lines_.start());
    return std::move(decoded).value();
  }
  const codec::DecodeLimits& limits() const { return limits_; }

 private:
  LineWindows lines_;
  codec::DecodeLimits limits_;
};

// A document decoded ahead that belongs to the next window, with where it starts.
struct Carried {
  Scalar document;
  std::uint64_t start = 0;
};

// Streamed documents (JSON values, YAML documents) gathered into windows: a
// document that would take a window past its byte size opens the next one.
// `Source::next` answers the next document with its start and end in the
// whole text, none at the end.
template <class Source>
class StreamWindows final : public DocumentWindows {
 public:
  StreamWindows(Source source, const codec::DecodeLimits& limits) : source_(std::move(source)), limits_(limits) {}
  Result<std::optional<Documents>> next() override {
    Documents window;
    std::uint64_t start = 0;
    if (carried_) {
      window.push_back(std::move(carried_->document));
      start = carried_->start;
      carried_.reset();
    }
    while (!ended_ && window.size() < limits_.max_documents) {
      std::uint64_t from = 0;
      std::uint64_t to = 0;
      TM_ASSIGN_OR_RETURN(std::optional<Scalar> document, source_.next(from, to));
      if (!document) {
        ended_ = true;
        break;
      }
      if (window.empty()) {
        start = from;
      } else if (to - start > limits_.max_input_bytes) {
        carried_ = Carried{std::move(*document), from};
        break;
      }
      window.push_back(std::move(*document));
    }
    if (window.empty()) return std::optional<Documents>();
    return std::optional<Documents>(std::move(window));
  }

 private:
  Source source_;
  codec::DecodeLimits limits_;
  std::optional<Carried> carried_;
  bool ended_ = false;
};

// The JSON values of a text, each bounded alone.
class JsonValues {
 public:
  JsonValues(std::unique_ptr<iobase::ByteReader> text, const codec::DecodeLimits& limits)
      : values_(std::make_unique<json::JsonSequenceReader>(std::move(text), per_document(limits))) {
    values_->bound_each_value();
  }
  Result<std::optional<Scalar>> next(std::uint64_t& from, std::uint64_t& to) {
    std::optional<Result<Scalar>> value = values_->next();
    if (!value) return std::optional<Scalar>();
    TM_ASSIGN_OR_RETURN(Scalar decoded, std::move(*value));
    from = values_->value_start();
    to = values_->value_end();
    return std::optional<Scalar>(std::move(decoded));
  }

 private:
  std::unique_ptr<json::JsonSequenceReader> values_;
};

// The documents of a YAML stream, each bounded alone.
class YamlDocuments {
 public:
  YamlDocuments(std::unique_ptr<iobase::ByteReader> text, const codec::DecodeLimits& limits)
      : documents_(std::make_unique<yaml::DocumentIter>(bounded(std::move(text), limits))) {}
  Result<std::optional<Scalar>> next(std::uint64_t& from, std::uint64_t& to) {
    std::optional<Scalar> document = documents_->next();
    if (documents_->error()) return *documents_->error();
    from = documents_->reader().document_offset();
    to = std::max(from, documents_->reader().document_end());
    return document;
  }

 private:
  static yaml::YamlReader bounded(std::unique_ptr<iobase::ByteReader> text, const codec::DecodeLimits& limits) {
    yaml::YamlReader reader = yaml::YamlReader::from_reader(std::move(text), per_document(limits));
    reader.bound_each_document();
    return reader;
  }
  std::unique_ptr<yaml::DocumentIter> documents_;
};

// The one document of a TOML text, read whole.
class TomlDocument final : public DocumentWindows {
 public:
  TomlDocument(std::unique_ptr<iobase::ByteReader> text, const codec::DecodeLimits& limits)
      : text_(std::move(text)), limits_(limits) {}
  Result<std::optional<Documents>> next() override {
    if (text_ == nullptr) return std::optional<Documents>();
    Result<Scalar> document = toml::decode_reader(*text_, limits_);
    text_.reset();
    TM_ASSIGN_OR_RETURN(Scalar table, std::move(document));
    Documents one;
    one.push_back(std::move(table));
    return std::optional<Documents>(std::move(one));
  }

 private:
  std::unique_ptr<iobase::ByteReader> text_;
  codec::DecodeLimits limits_;
};

std::unique_ptr<DocumentWindows> windows_of(StructuredSource source, const codec::DecodeLimits& limits) {
  switch (source.format) {
    case Format::JsonLines: return std::make_unique<LineDocuments>(std::move(source.reader), limits);
    case Format::Json:
      return std::make_unique<StreamWindows<JsonValues>>(JsonValues(std::move(source.reader), limits), limits);
    case Format::Yaml:
      return std::make_unique<StreamWindows<YamlDocuments>>(YamlDocuments(std::move(source.reader), limits), limits);
    case Format::Toml: break;
  }
  return std::make_unique<TomlDocument>(std::move(source.reader), limits);
}

// A refusal of one row names it by its place among all rows of the content.
Error at_row(Error error, std::uint64_t row) {
  const auto* refused = error.as<err::InvalidRecord>();
  if (refused == nullptr || !refused->path.starts_with("$")) return error;
  return Error(err::InvalidRecord{"$[" + std::to_string(row) + "]" + refused->path.substr(1), refused->reason});
}

// One window's rows under the field, as the record batch of its root.
Result<std::shared_ptr<arrow::RecordBatch>> window_batch(const FieldRef& field, ScalarList rows,
                                                         std::uint64_t first_row) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Result<Scalar> coerced = serie::coerce_value(std::move(rows[i]), *field);
    if (coerced.ok()) coerced = value::canonical::canonical_for_field(*field, std::move(coerced).value());
    if (!coerced.ok()) return at_row(std::move(coerced).error(), first_row + i);
    rows[i] = std::move(coerced).value();
  }
  TM_ASSIGN_OR_RETURN(const Serie run, Serie::from_scalars_only(field, rows));
  RecordResult<std::shared_ptr<arrow::RecordBatch>> batch = run.into_record_batch();
  if (!batch.ok()) return error_from_arrow_record(batch.error());
  return std::move(batch).value();
}

// The batches of the windows after the first, each decoded when it is
// pulled; every document of them is one row. Reads the handle through the
// opened source, so the handle must outlive it.
class WindowBatches final : public arrow::RecordBatchReader {
 public:
  WindowBatches(std::unique_ptr<DocumentWindows> windows, FieldRef field, std::shared_ptr<arrow::RecordBatch> first,
                std::optional<Documents> ahead, std::uint64_t rows, LineDocuments* lines)
      : windows_(std::move(windows)),
        field_(std::move(field)),
        schema_(first->schema()),
        first_(std::move(first)),
        ahead_(std::move(ahead)),
        rows_(rows),
        lines_(lines) {
    if (lines_ != nullptr) direct_ = JsonLinesColumns::plan(*field_, schema_);
  }
  std::shared_ptr<arrow::Schema> schema() const override { return schema_; }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* out) override {
    out->reset();
    if (first_ != nullptr) {
      *out = std::move(first_);
      first_.reset();
      return arrow::Status::OK();
    }
    Result<std::shared_ptr<arrow::RecordBatch>> next = pull();
    if (!next.ok() || *next == nullptr) windows_.reset();
    if (!next.ok()) return error_status(next.error());
    *out = std::move(next).value();
    return arrow::Status::OK();
  }

 private:
  Result<std::shared_ptr<arrow::RecordBatch>> pull() {
    while (windows_ != nullptr) {
      std::optional<Documents> documents = std::move(ahead_);
      ahead_.reset();
      if (!documents && direct_ != nullptr) {
        // Lines of a flat root go straight into columns; a window the direct
        // read does not take is decoded the general way.
        TM_ASSIGN_OR_RETURN(std::optional<std::string> text, lines_->next_text());
        if (!text) return std::shared_ptr<arrow::RecordBatch>();
        if (std::optional<std::shared_ptr<arrow::RecordBatch>> batch = direct_->batch(*text, lines_->limits())) {
          if ((*batch)->num_rows() == 0) continue;
          rows_ += static_cast<std::uint64_t>((*batch)->num_rows());
          return std::move(*batch);
        }
        TM_ASSIGN_OR_RETURN(Documents decoded, lines_->decode(*text));
        documents = std::move(decoded);
      }
      if (!documents) {
        TM_ASSIGN_OR_RETURN(documents, windows_->next());
        if (!documents) return std::shared_ptr<arrow::RecordBatch>();
      }
      if (documents->empty()) continue;
      const std::uint64_t first_row = rows_;
      rows_ += documents->size();
      return window_batch(field_, ScalarList(std::make_move_iterator(documents->begin()),
                                             std::make_move_iterator(documents->end())),
                          first_row);
    }
    return std::shared_ptr<arrow::RecordBatch>();
  }

  std::unique_ptr<DocumentWindows> windows_;  // null once spent
  FieldRef field_;
  std::shared_ptr<arrow::Schema> schema_;
  std::shared_ptr<arrow::RecordBatch> first_;
  std::optional<Documents> ahead_;
  std::uint64_t rows_;
  LineDocuments* lines_;  // the windows, when they are lines of text
  std::unique_ptr<JsonLinesColumns> direct_;
};

}  // namespace

ScalarList rows_from_documents(std::vector<Scalar> documents, Format format, std::string_view root_name) {
  if (documents.size() == 1) {
    const Scalar& only = documents.front();
    const Scalar* list = format == Format::Toml ? only.lookup(root_name) : &only;
    if (list != nullptr && Scalar::is_sequence_kind(list->kind())) {
      if (const ScalarList* items = list->items()) return *items;
    }
  }
  return ScalarList(std::make_move_iterator(documents.begin()), std::make_move_iterator(documents.end()));
}

Result<SerieReader> read_structured_records(const iobase::IOHandle& handle, const Field* declared,
                                            const codec::DecodeLimits& window) {
  TM_ASSIGN_OR_RETURN(const Format format, text::format_from_mime_type(handle.media_type()));
  const std::string root_name = declared != nullptr ? std::string(declared->name()) : std::string("row");
  // The content opens as a scalar read opens it (coding and mark sniffed,
  // the declared charset); only the format must be the declared one.
  TM_ASSIGN_OR_RETURN(StructuredSource source, open_structured_source(handle));
  source.format = format;
  std::unique_ptr<DocumentWindows> windows = windows_of(std::move(source), window);
  TM_ASSIGN_OR_RETURN(std::optional<Documents> first, windows->next());
  if (!first) first.emplace();
  // A lone document holds its rows only when no other follows it.
  std::optional<Documents> ahead;
  if (first->size() == 1) {
    while (!ahead || ahead->empty()) {
      TM_ASSIGN_OR_RETURN(ahead, windows->next());
      if (!ahead) break;
    }
  }
  ScalarList rows = ahead ? ScalarList(std::make_move_iterator(first->begin()), std::make_move_iterator(first->end()))
                          : rows_from_documents(std::move(*first), format, root_name);
  first.reset();
  FieldRef field;
  if (declared != nullptr) {
    field = std::make_shared<const Field>(*declared);
  } else {
    TM_ASSIGN_OR_RETURN(Field inferred, media::inference::infer_struct_field(Scalar::serie(rows)));
    field = std::make_shared<const Field>(std::move(inferred));
  }
  const std::uint64_t count = rows.size();
  TM_ASSIGN_OR_RETURN(std::shared_ptr<arrow::RecordBatch> batch, window_batch(field, std::move(rows), 0));
  TM_ASSIGN_OR_RETURN(const Field root, Serie::record_root(*field));
  LineDocuments* lines = format == Format::JsonLines ? static_cast<LineDocuments*>(windows.get()) : nullptr;
  auto batches =
      std::make_shared<WindowBatches>(std::move(windows), field, std::move(batch), std::move(ahead), count, lines);
  RecordResult<SerieReader> reader = SerieReader::create(&root, std::move(batches), CastOptions());
  if (!reader.ok()) return error_from_arrow_record(reader.error());
  return std::move(reader).value();
}

Result<SerieReader> read_structured_records(const iobase::IOHandle& handle, const Field* declared) {
  return read_structured_records(handle, declared, codec::DecodeLimits());
}

}  // namespace tessmar::text::io
