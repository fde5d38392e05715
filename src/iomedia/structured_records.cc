#include "iomedia/structured_records.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <arrow/array.h>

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
#include "json/encode.h"
#include "media/inference.h"
#include "scalar/scalar.h"
#include "serie/serie.h"
#include "serie/serie_reader.h"
#include "text/document_io.h"
#include "text/format.h"
#include "text/structured_source.h"
#include "chunked_serie/chunked_serie.h"
#include "iomedia/record_media.h"
#include "json/document.h"
#include "toml/toml.h"
#include "yaml/yaml.h"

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

template <class T>
Status put_integer(std::string& text, const arrow::Array& array, std::int64_t row) {
  auto out = codec::out_of(text);
  return codec::put_signed(out, static_cast<const arrow::NumericArray<T>&>(array).Value(row));
}

Status put_float(std::string& text, double value) {
  if (!std::isfinite(value)) return Error(err::Codec{"json", 0, "JSON cannot represent a non-finite float"});
  text.append(json::float_text(value).view());
  return ok_status();
}

Status put_leaf(std::string& text, const arrow::Array& array, std::int64_t row) {
  if (array.IsNull(row)) {
    text.append("null");
    return ok_status();
  }
  switch (array.type_id()) {
    case arrow::Type::BOOL:
      text.append(static_cast<const arrow::BooleanArray&>(array).Value(row) ? "true" : "false");
      return ok_status();
    case arrow::Type::INT8: return put_integer<arrow::Int8Type>(text, array, row);
    case arrow::Type::INT16: return put_integer<arrow::Int16Type>(text, array, row);
    case arrow::Type::INT32: return put_integer<arrow::Int32Type>(text, array, row);
    case arrow::Type::INT64: return put_integer<arrow::Int64Type>(text, array, row);
    case arrow::Type::UINT8: return put_integer<arrow::UInt8Type>(text, array, row);
    case arrow::Type::UINT16: return put_integer<arrow::UInt16Type>(text, array, row);
    case arrow::Type::UINT32: return put_integer<arrow::UInt32Type>(text, array, row);
    case arrow::Type::UINT64: return put_integer<arrow::UInt64Type>(text, array, row);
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
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < children.size(); ++i) {
    columns.push_back(rows.field(static_cast<int>(i)));
    if (!flat_leaf(children[i], *columns.back())) return false;
    std::string key;
    auto out = codec::out_of(key);
    TM_TRY(codec::put_quoted(out, children[i].name(), kJsonQuotes));
    key.push_back(':');
    keys.push_back(std::move(key));
  }
  for (std::int64_t row = 0; row < rows.length(); ++row) {
    begin();
    text.push_back('{');
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i != 0) text.push_back(',');
      text.append(keys[i]);
      TM_TRY(put_leaf(text, *columns[i], row));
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
  return handle.write_bytes(bytes);
}

}  // namespace tessmar::iomedia

namespace tessmar::text::io {
namespace {

// The rows the documents hold, and the name a TOML table gives them.
ScalarList document_rows(std::vector<Scalar> documents, Format format) {
  if (documents.size() == 1) {
    const Scalar& only = documents.front();
    if (format == Format::Json || format == Format::Yaml) {
      if (const ScalarList* items = only.items()) return *items;
    }
    if (format == Format::Toml) {
      if (const ScalarFields* fields = only.fields(); fields != nullptr && fields->size() == 1) {
        if (const ScalarList* items = fields->front().second.items()) return *items;
      }
    }
  }
  return ScalarList(std::make_move_iterator(documents.begin()), std::make_move_iterator(documents.end()));
}

// The lines of a JSON Lines text in windows of at most 1,024 lines and 64
// MiB, so a long file decodes under the per-document limits it was written
// for. A single line past 64 MiB is handed out alone, one byte over, and
// fails in decoding as the limit says.
class LineWindows {
 public:
  explicit LineWindows(std::unique_ptr<iobase::ByteReader> text) : text_(std::move(text)) {}

  Result<std::optional<std::string>> next() {
    if (done_ && carry_.empty()) return std::optional<std::string>();
    std::string window = std::move(carry_);
    carry_.clear();
    std::size_t lines = window.empty() ? 0 : 1;
    while (!done_ && lines < kWindowLines && window.size() <= kWindowBytes) {
      std::string line;
      TM_TRY(read_line(line));
      if (line.empty()) break;
      if (!window.empty() && window.size() + line.size() > kWindowBytes) {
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
  static constexpr std::size_t kWindowLines = 1024;
  static constexpr std::size_t kWindowBytes = 64ull * 1024 * 1024;

  // One line with its line feed, at most one byte past the window size.
  Status read_line(std::string& line) {
    while (line.size() <= kWindowBytes) {
      TM_ASSIGN_OR_RETURN(const std::string_view buffered, text_.fill_buf());
      if (buffered.empty()) {
        done_ = true;
        return ok_status();
      }
      const std::size_t feed = buffered.find('\n');
      const std::size_t take =
          std::min(feed == std::string_view::npos ? buffered.size() : feed + 1, kWindowBytes + 1 - line.size());
      line.append(buffered.substr(0, take));
      text_.consume(take);
      if (feed != std::string_view::npos && take == feed + 1) return ok_status();
    }
    done_ = true;  // the overlong line ends the reading: its window fails
    return ok_status();
  }

  iobase::BufferedReader text_;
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

}  // namespace

Result<SerieReader> read_structured_records(const iobase::IOHandle& handle, const Field* declared) {
  const MediaType& media = handle.media_type();
  TM_ASSIGN_OR_RETURN(const Format format, text::format_from_mime_type(media));
  // The content opens as a scalar read opens it (coding and mark sniffed,
  // the declared charset); only the format must be the declared one.
  TM_ASSIGN_OR_RETURN(StructuredSource source, open_structured_source(handle));
  std::vector<ScalarList> windows;
  if (format == Format::JsonLines) {
    LineWindows lines(std::move(source.reader));
    while (true) {
      TM_ASSIGN_OR_RETURN(std::optional<std::string> text, lines.next());
      if (!text) break;
      Result<std::vector<Scalar>> decoded = json::decode_lines_with_limits(*text, codec::DecodeLimits{});
      if (!decoded.ok()) return in_whole_text(std::move(decoded).error(), lines.start());
      std::vector<Scalar> rows = std::move(decoded).value();
      if (!rows.empty()) windows.emplace_back(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  } else {
    codec::DecodeLimits limits;
    // A document of rows holds as many documents as it has nodes to spend.
    limits.max_documents = limits.max_nodes;
    TM_ASSIGN_OR_RETURN(std::vector<Scalar> documents, decode_all_documents(*source.reader, format, limits));
    windows.push_back(document_rows(std::move(documents), format));
  }
  std::optional<Field> root;
  if (declared != nullptr) {
    root = *declared;
  } else if (windows.empty() || windows.front().empty()) {
    TM_ASSIGN_OR_RETURN(DataType empty, DataType::new_struct({}));
    root.emplace(SmallString("row"), std::move(empty), false);
  } else {
    TM_ASSIGN_OR_RETURN(Field inferred, media::inference::infer_struct_field(Scalar::serie(windows.front())));
    root = std::move(inferred);
  }
  if (windows.size() <= 1) {
    TM_ASSIGN_OR_RETURN(Serie run,
                        Serie::from_values(std::move(*root), windows.empty() ? ScalarList() : std::move(windows.front())));
    return iomedia::run_field(std::move(run));
  }
  std::vector<Serie> batches;
  batches.reserve(windows.size());
  for (ScalarList& rows : windows) {
    TM_ASSIGN_OR_RETURN(Serie batch, Serie::from_values(*root, std::move(rows)));
    rows = ScalarList();
    batches.push_back(std::move(batch));
  }
  const FieldRef field = batches.front().field();
  return iomedia::chunked_run_reader(ChunkedSerie::from_parts(field, std::move(batches)));
}

}  // namespace tessmar::text::io
