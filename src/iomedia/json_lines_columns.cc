#include "iomedia/json_lines_columns.h"

#include <arrow/array.h>
#include <arrow/buffer_builder.h>
#include <arrow/record_batch.h>
#include <arrow/type.h>
#include <arrow/util/bit_util.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/decode_limits.h"
#include "datatype/datatype.h"
#include "datatype/datatype_id.h"
#include "field/field.h"
#include "json/document.h"
#include "json/parser.h"

namespace tessmar::text::io {
// The columns' machinery, named so that the plan's members may hold it.
namespace json_lines {

// Narrow integers are written as the low bytes of their 64-bit value.
static_assert(std::endian::native == std::endian::little);

enum class Leaf : std::uint8_t { Boolean, Signed, Unsigned, Float64, Utf8, LargeUtf8 };

struct LeafShape {
  Leaf leaf;
  int width;  // bytes of a fixed-width value
  arrow::Type::type arrow;
};

// The children the direct read takes, with the Arrow type each is built as.
std::optional<LeafShape> leaf_of(DataTypeTag tag) {
  switch (tag) {
    case DataTypeTag::Boolean: return LeafShape{Leaf::Boolean, 0, arrow::Type::BOOL};
    case DataTypeTag::Int8: return LeafShape{Leaf::Signed, 1, arrow::Type::INT8};
    case DataTypeTag::Int16: return LeafShape{Leaf::Signed, 2, arrow::Type::INT16};
    case DataTypeTag::Int32: return LeafShape{Leaf::Signed, 4, arrow::Type::INT32};
    case DataTypeTag::Int64: return LeafShape{Leaf::Signed, 8, arrow::Type::INT64};
    case DataTypeTag::UInt8: return LeafShape{Leaf::Unsigned, 1, arrow::Type::UINT8};
    case DataTypeTag::UInt16: return LeafShape{Leaf::Unsigned, 2, arrow::Type::UINT16};
    case DataTypeTag::UInt32: return LeafShape{Leaf::Unsigned, 4, arrow::Type::UINT32};
    case DataTypeTag::UInt64: return LeafShape{Leaf::Unsigned, 8, arrow::Type::UINT64};
    case DataTypeTag::Float64: return LeafShape{Leaf::Float64, 8, arrow::Type::DOUBLE};
    case DataTypeTag::Utf8String: return LeafShape{Leaf::Utf8, 0, arrow::Type::STRING};
    case DataTypeTag::LargeUtf8String: return LeafShape{Leaf::LargeUtf8, 0, arrow::Type::LARGE_STRING};
    default: return std::nullopt;
  }
}

struct Column {
  std::string name;
  LeafShape shape;
  bool nullable = false;
  std::shared_ptr<arrow::DataType> type;
  // The bounds an integer child takes; a value past them is the general
  // read's refusal.
  std::int64_t min = 0;
  std::uint64_t max = 0;

  arrow::BufferBuilder values;  // fixed-width values, or the bytes of texts
  arrow::TypedBufferBuilder<bool> bits;
  arrow::TypedBufferBuilder<std::int64_t> offsets;  // narrowed to 32 bits for utf8 at the end
  std::vector<std::int64_t> null_rows;
  std::uint64_t stamp = 0;  // 1 + the last row that gave this member

  bool ok(const arrow::Status& status) { return status.ok(); }

  bool fixed(const void* value) { return ok(values.Append(value, shape.width)); }

  bool integer(const json::parser::Number& n) {
    using Kind = json::parser::Number::Kind;
    if (n.kind == Kind::U64) {
      if (n.u64 > max) return false;
      return fixed(&n.u64);
    }
    if (n.kind == Kind::I64 && shape.leaf == Leaf::Signed) {
      if (n.i64 < min) return false;
      return fixed(&n.i64);
    }
    return false;
  }

  bool append_null(std::int64_t row) {
    null_rows.push_back(row);
    switch (shape.leaf) {
      case Leaf::Boolean: return ok(bits.Append(false));
      case Leaf::Utf8:
      case Leaf::LargeUtf8: return ok(offsets.Append(values.length()));
      default: {
        const std::uint64_t zero = 0;
        return fixed(&zero);
      }
    }
  }

  void reset() {
    values.Reset();
    bits.Reset();
    offsets.Reset();
    null_rows.clear();
    stamp = 0;
  }

  // The column of `rows` cells; null when its texts outgrow 32-bit offsets.
  std::shared_ptr<arrow::Array> finish(std::int64_t rows) {
    std::shared_ptr<arrow::Buffer> validity;
    if (!null_rows.empty()) {
      auto made = arrow::AllocateBitmap(rows);
      if (!made.ok()) return nullptr;
      validity = std::move(made).ValueOrDie();
      arrow::bit_util::SetBitsTo(validity->mutable_data(), 0, rows, true);
      for (const std::int64_t row : null_rows) arrow::bit_util::ClearBit(validity->mutable_data(), row);
    }
    const auto nulls = static_cast<std::int64_t>(null_rows.size());
    std::vector<std::shared_ptr<arrow::Buffer>> buffers{validity};
    std::shared_ptr<arrow::Buffer> out;
    switch (shape.leaf) {
      case Leaf::Boolean:
        if (!bits.Finish(&out).ok()) return nullptr;
        buffers.push_back(out);
        break;
      case Leaf::Utf8:
      case Leaf::LargeUtf8: {
        if (!offsets.Append(values.length()).ok()) return nullptr;
        if (shape.leaf == Leaf::Utf8) {
          if (values.length() > INT32_MAX) return nullptr;
          arrow::TypedBufferBuilder<std::int32_t> narrow;
          if (!narrow.Reserve(offsets.length()).ok()) return nullptr;
          for (std::int64_t i = 0; i < offsets.length(); ++i) {
            narrow.UnsafeAppend(static_cast<std::int32_t>(offsets.data()[i]));
          }
          if (!narrow.Finish(&out).ok()) return nullptr;
        } else if (!offsets.Finish(&out).ok()) {
          return nullptr;
        }
        buffers.push_back(out);
        if (!values.Finish(&out).ok()) return nullptr;
        buffers.push_back(out);
        break;
      }
      default:
        if (!values.Finish(&out).ok()) return nullptr;
        buffers.push_back(out);
        break;
    }
    reset();
    return arrow::MakeArray(arrow::ArrayData::Make(type, rows, std::move(buffers), nulls));
  }
};

// The parser's events for one line: an object whose members each name a
// child once and hold a value of its kind exactly; missing members are null
// where the child takes a null. Anything else answers false, which stops the
// parse (the window then goes the general way).
class RowBuilder {
 public:
  struct Mark {};

  explicit RowBuilder(std::vector<Column>& columns) : columns_(columns) {}

  std::int64_t rows() const { return row_; }

  bool null() {
    Column* column = take();
    return column != nullptr && column->nullable && column->append_null(row_);
  }
  bool boolean(bool b) {
    Column* column = take();
    return column != nullptr && column->shape.leaf == Leaf::Boolean && column->ok(column->bits.Append(b));
  }
  bool number(const json::parser::Number& n) {
    Column* column = take();
    if (column == nullptr) return false;
    switch (column->shape.leaf) {
      case Leaf::Signed:
      case Leaf::Unsigned: return column->integer(n);
      case Leaf::Float64: return n.kind == json::parser::Number::Kind::F64 && column->fixed(&n.f64);
      default: return false;
    }
  }
  bool text(const json::parser::Text& t) {
    Column* column = take();
    if (column == nullptr || (column->shape.leaf != Leaf::Utf8 && column->shape.leaf != Leaf::LargeUtf8)) return false;
    return column->ok(column->offsets.Append(column->values.length())) &&
           column->ok(column->values.Append(t.bytes.data(), static_cast<std::int64_t>(t.bytes.size())));
  }
  bool open(Mark*) {
    // Only the row's own object: a nested value is the general read's.
    if (in_row_) return false;
    in_row_ = true;
    given_ = 0;
    return true;
  }
  bool close_array(const Mark&) { return false; }
  bool key(const json::parser::Text& t, std::uint64_t) {
    if (!in_row_ || current_ != nullptr) return false;
    const std::size_t n = columns_.size();
    // Members mostly come in the order of the row before.
    std::size_t at = next_ < n ? next_ : 0;
    for (std::size_t tried = 0; tried < n && columns_[at].name != t.bytes; ++tried) at = at + 1 < n ? at + 1 : 0;
    Column& column = columns_[at];
    // An unknown or repeated member is the general read's to refuse.
    if (column.name != t.bytes || column.stamp == static_cast<std::uint64_t>(row_) + 1) return false;
    column.stamp = static_cast<std::uint64_t>(row_) + 1;
    ++given_;
    next_ = at + 1;
    current_ = &column;
    return true;
  }
  bool close_object(const Mark&, std::optional<std::uint64_t>*) {
    if (!in_row_ || current_ != nullptr) return false;
    if (given_ != columns_.size()) {
      for (Column& column : columns_) {
        if (column.stamp == static_cast<std::uint64_t>(row_) + 1) continue;
        if (!column.nullable || !column.append_null(row_)) return false;
      }
    }
    in_row_ = false;
    ++row_;
    return true;
  }

 private:
  Column* take() {
    Column* column = current_;
    current_ = nullptr;
    return column;
  }

  std::vector<Column>& columns_;
  Column* current_ = nullptr;
  std::size_t next_ = 0;
  std::size_t given_ = 0;
  std::int64_t row_ = 0;
  bool in_row_ = false;
};

}  // namespace json_lines

struct JsonLinesColumns::Columns {
  std::vector<json_lines::Column> columns;
  std::shared_ptr<arrow::Schema> schema;
};

JsonLinesColumns::JsonLinesColumns(std::unique_ptr<Columns> columns) : columns_(std::move(columns)) {}
JsonLinesColumns::~JsonLinesColumns() = default;

std::unique_ptr<JsonLinesColumns> JsonLinesColumns::plan(const Field& root, std::shared_ptr<arrow::Schema> schema) {
  if (root.dtype().tag() != DataTypeTag::Struct || schema == nullptr) return nullptr;
  const std::span<const Field> children = root.dtype().children();
  if (children.empty() || static_cast<std::size_t>(schema->num_fields()) != children.size()) return nullptr;
  auto columns = std::make_unique<Columns>();
  columns->columns.resize(children.size());
  for (std::size_t i = 0; i < children.size(); ++i) {
    const std::optional<json_lines::LeafShape> shape = json_lines::leaf_of(children[i].dtype().tag());
    const std::shared_ptr<arrow::DataType>& type = schema->field(static_cast<int>(i))->type();
    if (!shape || type->id() != shape->arrow) return nullptr;
    json_lines::Column& column = columns->columns[i];
    column.name = std::string(children[i].name());
    column.shape = *shape;
    column.nullable = children[i].nullable();
    column.type = type;
    const int bits = shape->width * 8;
    if (shape->leaf == json_lines::Leaf::Signed) {
      column.min = bits == 64 ? INT64_MIN : -(std::int64_t{1} << (bits - 1));
      column.max = bits == 64 ? INT64_MAX : (std::uint64_t{1} << (bits - 1)) - 1;
    } else if (shape->leaf == json_lines::Leaf::Unsigned) {
      column.max = bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
    }
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (columns->columns[i].name == columns->columns[j].name) return nullptr;
    }
  }
  columns->schema = std::move(schema);
  return std::unique_ptr<JsonLinesColumns>(new JsonLinesColumns(std::move(columns)));
}

std::optional<std::shared_ptr<arrow::RecordBatch>> JsonLinesColumns::batch(std::string_view window,
                                                                           const codec::DecodeLimits& limits) {
  std::vector<json_lines::Column>& columns = columns_->columns;
  const auto decline = [&]() -> std::optional<std::shared_ptr<arrow::RecordBatch>> {
    for (json_lines::Column& column : columns) column.reset();
    return std::nullopt;
  };
  json_lines::RowBuilder rows(columns);
  const Status read = json::each_line(window, limits, [&](std::string_view line, std::uint64_t) -> Status {
    std::optional<Error> fault;
    const std::int64_t before = rows.rows();
    if (!json::parser::parse_document(line, limits, rows, &fault) || rows.rows() != before + 1) {
      return Error(err::Codec{"json", 0, "taken by the general read"});
    }
    return ok_status();
  });
  if (!read.ok()) return decline();
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  arrays.reserve(columns.size());
  for (json_lines::Column& column : columns) {
    arrays.push_back(column.finish(rows.rows()));
    if (arrays.back() == nullptr) return decline();
  }
  return arrow::RecordBatch::Make(columns_->schema, rows.rows(), std::move(arrays));
}

}  // namespace tessmar::text::io
