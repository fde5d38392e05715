#include "parquet/container_writer.h"

#include <arrow/array.h>
#include <arrow/array/builder_binary.h>
#include <arrow/buffer.h>
#include <arrow/chunked_array.h>
#include <arrow/io/memory.h>
#include <arrow/ipc/writer.h>
#include <arrow/record_batch.h>
#include <arrow/util/base64.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>
#include <arrow/util/key_value_metadata.h>
#include <parquet/arrow/schema.h>
#include <parquet/arrow/writer.h>
#include <parquet/file_writer.h>
#include <parquet/properties.h>
#include <parquet/schema.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>
#include <string>

#include "arrow/pool.h"
#include "arrow/rebuilt_array.h"
#include "iobase/record_options.h"
#include "parallel/worker_pool.h"
#include "parquet/footer.h"
#include "parquet/geo_schema.h"
#include "parquet/geospatial.h"

namespace tessmar::parquet {
namespace {

constexpr std::string_view kArrowSchemaKey = "ARROW:schema";
constexpr std::string_view kRootName = "arrow_schema";

ArrowRecordError from_status(const arrow::Status& status) {
  return ArrowRecordError::from_parquet(ParquetFailure::Library, status.ToString());
}

std::shared_ptr<::parquet::ArrowWriterProperties> arrow_properties(parallel::WorkerPool* pool) {
  ::parquet::ArrowWriterProperties::Builder builder;
  builder.store_schema();
  if (pool != nullptr) builder.set_use_threads(true)->set_executor(pool->executor());
  return builder.build();
}

// The schema's top-level nodes under a root group of the writer's own name.
std::shared_ptr<::parquet::schema::GroupNode> rerooted(const ::parquet::schema::GroupNode& root) {
  ::parquet::schema::NodeVector fields;
  fields.reserve(static_cast<std::size_t>(root.field_count()));
  for (int i = 0; i < root.field_count(); ++i) fields.push_back(root.field(i));
  return std::static_pointer_cast<::parquet::schema::GroupNode>(::parquet::schema::GroupNode::Make(
      std::string(kRootName), ::parquet::Repetition::REQUIRED, std::move(fields)));
}

// Layouts whose slot under a null holds a value the library may write as it
// stands: its offsets or its bytes are sound whatever the row held. Views
// and dictionary keys under a null may point anywhere, so their nulls stay.
bool slot_always_sound(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::STRUCT:
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
    case arrow::Type::FIXED_SIZE_LIST:
    case arrow::Type::MAP:
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::BINARY:
    case arrow::Type::LARGE_BINARY:
    case arrow::Type::BOOL: return true;
    default: return arrow::is_fixed_width(type.id()) && type.id() != arrow::Type::DICTIONARY;
  }
}

// Whether a field below the top of `type` refuses nulls.
bool has_required_child(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) return false;
  for (const std::shared_ptr<arrow::Field>& child : type.fields()) {
    if (!child->nullable() || has_required_child(*child->type())) return true;
  }
  return false;
}

// Whether a non-nullable field sits at or below `field`.
bool holds_required(const arrow::Field& field) { return !field.nullable() || has_required_child(*field.type()); }

// One flag a logical row of an array: the row lies under a null ancestor.
using Hidden = std::vector<std::uint8_t>;

// `data` with each null of a field that refuses nulls made a present value
// where a null ancestor hides its row, at every depth. The library counts
// the nulls of such a field whatever its parents hold and refuses the column,
// yet the row reads back null under its ancestor. A null in a row that is
// shown is left to that refusal. The same data when nothing changes.
arrow::Result<std::shared_ptr<arrow::ArrayData>> without_hidden_nulls(const std::shared_ptr<arrow::ArrayData>& data,
                                                                      bool nullable, const Hidden* hidden) {
  const arrow::DataType& type = *data->type;
  if (!slot_always_sound(type)) return data;
  const std::int64_t length = data->length;
  const std::int64_t offset = data->offset;
  const std::uint8_t* validity = data->buffers[0] != nullptr ? data->buffers[0]->data() : nullptr;
  const auto is_null = [&](std::int64_t row) {
    return validity != nullptr && !arrow::bit_util::GetBit(validity, offset + row);
  };
  std::shared_ptr<arrow::ArrayData> out = data;
  if (!nullable && hidden != nullptr && validity != nullptr && data->GetNullCount() > 0) {
    bool every_null_hidden = true;
    for (std::int64_t row = 0; row < length && every_null_hidden; ++row) {
      every_null_hidden = !is_null(row) || (*hidden)[static_cast<std::size_t>(row)] != 0;
    }
    if (every_null_hidden) {
      ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> shown,
                            arrow::internal::CopyBitmap(tessmar::memory_pool(), validity, 0, offset + length));
      arrow::bit_util::SetBitsTo(shown->mutable_data(), offset, length, true);
      out = data->Copy();
      out->buffers[0] = std::move(shown);
      out->null_count = 0;
    }
  }
  if (!has_required_child(type)) return out;
  // A child row is shown only under a row of this level that is: rows under
  // a null or hidden one, and rows no row of this level reaches, are hidden.
  const auto hides = [&](std::int64_t row) {
    return is_null(row) || (hidden != nullptr && (*hidden)[static_cast<std::size_t>(row)] != 0);
  };
  std::vector<std::shared_ptr<arrow::ArrayData>> children = out->child_data;
  bool changed = out != data;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const std::shared_ptr<arrow::ArrayData>& child = children[i];
    Hidden below(static_cast<std::size_t>(child->length), 1);
    for (std::int64_t row = 0; row < length; ++row) {
      if (hides(row)) continue;
      std::int64_t first = 0;
      std::int64_t end = 0;
      switch (type.id()) {
        case arrow::Type::STRUCT:
          first = offset + row;
          end = first + 1;
          break;
        case arrow::Type::FIXED_SIZE_LIST: {
          const std::int64_t size = static_cast<const arrow::FixedSizeListType&>(type).list_size();
          first = (offset + row) * size;
          end = first + size;
          break;
        }
        case arrow::Type::LARGE_LIST:
          first = data->GetValues<std::int64_t>(1)[row];
          end = data->GetValues<std::int64_t>(1)[row + 1];
          break;
        default:
          first = data->GetValues<std::int32_t>(1)[row];
          end = data->GetValues<std::int32_t>(1)[row + 1];
          break;
      }
      for (std::int64_t at = std::max<std::int64_t>(first, 0); at < std::min(end, child->length); ++at) {
        below[static_cast<std::size_t>(at)] = 0;
      }
    }
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ArrayData> shown,
                          without_hidden_nulls(child, type.field(static_cast<int>(i))->nullable(), &below));
    changed = changed || shown != child;
    children[i] = std::move(shown);
  }
  if (!changed) return data;
  if (out == data) out = data->Copy();
  out->child_data = std::move(children);
  return out;
}

// The batch with `rewrite` applied to the data of each column whose field
// `applies` to; the same batch when none changes.
template <class Applies, class Rewrite>
RecordResult<std::shared_ptr<arrow::RecordBatch>> columns_rewritten(const std::shared_ptr<arrow::RecordBatch>& batch,
                                                                    Applies applies, Rewrite rewrite) {
  const arrow::Schema& schema = *batch->schema();
  arrow::ArrayVector columns = batch->columns();
  bool changed = false;
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (!applies(*schema.field(i))) continue;
    const std::shared_ptr<arrow::ArrayData>& data = columns[static_cast<std::size_t>(i)]->data();
    arrow::Result<std::shared_ptr<arrow::ArrayData>> made = rewrite(*schema.field(i), data);
    if (!made.ok()) return from_status(made.status());
    if (*made == data) continue;
    arrow::Result<std::shared_ptr<arrow::Array>> rebuilt = arrow_records::rebuilt_array(std::move(*made));
    if (!rebuilt.ok()) return from_status(rebuilt.status());
    columns[static_cast<std::size_t>(i)] = std::move(*rebuilt);
    changed = true;
  }
  if (!changed) return batch;
  return arrow::RecordBatch::Make(batch->schema(), batch->num_rows(), std::move(columns));
}

// The batch with the nulls that null ancestors hide taken out of the fields
// that refuse nulls (`without_hidden_nulls`); the same batch when none is.
RecordResult<std::shared_ptr<arrow::RecordBatch>> hidden_nulls_shown(const std::shared_ptr<arrow::RecordBatch>& batch) {
  return columns_rewritten(
      batch, [](const arrow::Field& field) { return has_required_child(*field.type()); },
      [](const arrow::Field& field, const std::shared_ptr<arrow::ArrayData>& data) {
        return without_hidden_nulls(data, field.nullable(), nullptr);
      });
}

// Whether a dictionary sits at or below `type`.
bool holds_dictionary(const arrow::DataType& type) {
  if (type.id() == arrow::Type::DICTIONARY) return true;
  for (const std::shared_ptr<arrow::Field>& child : type.fields()) {
    if (holds_dictionary(*child->type())) return true;
  }
  return false;
}

// The values of a dictionary with every null made present: empty for the
// layouts of offsets (a null slot's bytes may be anything, not text), as
// they stand for fixed widths, whose every bit pattern is a value. None for
// other layouts.
arrow::Result<std::shared_ptr<arrow::ArrayData>> values_made_present(const std::shared_ptr<arrow::ArrayData>& values) {
  const arrow::Type::type id = values->type->id();
  if (id == arrow::Type::STRING || id == arrow::Type::BINARY || id == arrow::Type::LARGE_STRING ||
      id == arrow::Type::LARGE_BINARY) {
    const bool large = id == arrow::Type::LARGE_STRING || id == arrow::Type::LARGE_BINARY;
    const std::shared_ptr<arrow::Array> array = arrow::MakeArray(values);
    std::unique_ptr<arrow::ArrayBuilder> builder;
    ARROW_RETURN_NOT_OK(arrow::MakeBuilder(tessmar::memory_pool(), values->type, &builder));
    ARROW_RETURN_NOT_OK(builder->Reserve(values->length));
    for (std::int64_t i = 0; i < values->length; ++i) {
      if (large) {
        auto& out = static_cast<arrow::LargeBinaryBuilder&>(*builder);
        ARROW_RETURN_NOT_OK(array->IsNull(i) ? out.AppendEmptyValue()
                                             : out.Append(static_cast<const arrow::LargeBinaryArray&>(*array).GetView(i)));
      } else {
        auto& out = static_cast<arrow::BinaryBuilder&>(*builder);
        ARROW_RETURN_NOT_OK(array->IsNull(i) ? out.AppendEmptyValue()
                                             : out.Append(static_cast<const arrow::BinaryArray&>(*array).GetView(i)));
      }
    }
    std::shared_ptr<arrow::ArrayData> made;
    ARROW_RETURN_NOT_OK(builder->FinishInternal(&made));
    return made;
  }
  if (!arrow::is_fixed_width(id) || id == arrow::Type::DICTIONARY) return nullptr;
  std::shared_ptr<arrow::ArrayData> present = values->Copy();
  present->buffers[0] = nullptr;
  present->null_count = 0;
  return present;
}

// The rows of a dictionary whose keys name a null value made null, over the
// same keys; its values made present.
template <class Key>
arrow::Result<std::shared_ptr<arrow::ArrayData>> null_values_unnamed(const std::shared_ptr<arrow::ArrayData>& data,
                                                                     std::shared_ptr<arrow::ArrayData> present) {
  const arrow::ArrayData& values = *data->dictionary;
  const std::int64_t n = data->length;
  const std::int64_t offset = data->offset;
  const Key* key = data->GetValues<Key>(1);
  const std::uint8_t* key_bits = data->buffers[0] != nullptr ? data->buffers[0]->data() : nullptr;
  const std::uint8_t* value_bits = values.buffers[0]->data();
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::Buffer> validity,
                        arrow::AllocateBitmap(offset + n, tessmar::memory_pool()));
  std::uint8_t* bits = validity->mutable_data();
  std::int64_t nulls = 0;
  for (std::int64_t row = 0; row < n; ++row) {
    bool valid = key_bits == nullptr || arrow::bit_util::GetBit(key_bits, offset + row);
    if (valid) {
      const auto k = static_cast<std::int64_t>(key[row]);
      if (k < 0 || k >= values.length) {
        return arrow::Status::Invalid("dictionary key ", k, " is past its ", values.length, " values");
      }
      valid = arrow::bit_util::GetBit(value_bits, values.offset + k);
    }
    arrow::bit_util::SetBitTo(bits, offset + row, valid);
    nulls += valid ? 0 : 1;
  }
  std::shared_ptr<arrow::ArrayData> out = data->Copy();
  out->buffers[0] = std::move(validity);
  out->null_count = nulls;
  out->dictionary = std::move(present);
  return out;
}

// `data` with every dictionary whose values hold a null, at any depth, made
// one whose values hold none (`null_values_unnamed`). The library writes no
// dictionary holding a null value, and a cast into a dictionary makes null
// the values no row names; the rows read back as they were. The same data
// when nothing changes, or where the values' layout keeps its nulls.
arrow::Result<std::shared_ptr<arrow::ArrayData>> dictionary_nulls_in_keys(const std::shared_ptr<arrow::ArrayData>& data) {
  std::shared_ptr<arrow::ArrayData> out = data;
  for (std::size_t i = 0; i < data->child_data.size(); ++i) {
    ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ArrayData> child, dictionary_nulls_in_keys(data->child_data[i]));
    if (child == data->child_data[i]) continue;
    if (out == data) out = data->Copy();
    out->child_data[i] = std::move(child);
  }
  if (data->type->id() != arrow::Type::DICTIONARY || data->dictionary == nullptr ||
      data->dictionary->GetNullCount() == 0) {
    return out;
  }
  ARROW_ASSIGN_OR_RAISE(std::shared_ptr<arrow::ArrayData> present, values_made_present(data->dictionary));
  if (present == nullptr) return out;
  switch (static_cast<const arrow::DictionaryType&>(*data->type).index_type()->id()) {
    case arrow::Type::INT8: return null_values_unnamed<std::int8_t>(out, std::move(present));
    case arrow::Type::UINT8: return null_values_unnamed<std::uint8_t>(out, std::move(present));
    case arrow::Type::INT16: return null_values_unnamed<std::int16_t>(out, std::move(present));
    case arrow::Type::UINT16: return null_values_unnamed<std::uint16_t>(out, std::move(present));
    case arrow::Type::INT32: return null_values_unnamed<std::int32_t>(out, std::move(present));
    case arrow::Type::UINT32: return null_values_unnamed<std::uint32_t>(out, std::move(present));
    case arrow::Type::INT64: return null_values_unnamed<std::int64_t>(out, std::move(present));
    case arrow::Type::UINT64: return null_values_unnamed<std::uint64_t>(out, std::move(present));
    default: return out;
  }
}

// The batch with `dictionary_nulls_in_keys` applied to every column holding
// a dictionary; the same batch when none changes.
RecordResult<std::shared_ptr<arrow::RecordBatch>> dictionary_values_present(
    const std::shared_ptr<arrow::RecordBatch>& batch) {
  return columns_rewritten(
      batch, [](const arrow::Field& field) { return holds_dictionary(*field.type()); },
      [](const arrow::Field&, const std::shared_ptr<arrow::ArrayData>& data) { return dictionary_nulls_in_keys(data); });
}

// Parquet spells no null under a required field: the library writes such a
// row of a list, map or struct as an empty list or a default value. Those
// nulls are refused instead, wherever their parents hold a value: a
// struct's children in the rows where the struct is not null, the items of
// the lists that are not null.
RecordStatus require_values(const arrow::Field& field, const std::shared_ptr<arrow::Array>& array,
                            const std::string& path) {
  if (!field.nullable() && array->null_count() > 0) {
    return ArrowRecordError(rec::RequiredField{path, static_cast<std::uint64_t>(array->null_count())});
  }
  const arrow::FieldVector& children = field.type()->fields();
  if (std::none_of(children.begin(), children.end(), [](const auto& child) { return holds_required(*child); })) {
    return {};
  }
  arrow::Result<std::shared_ptr<arrow::Array>> values;
  switch (array->type_id()) {
    case arrow::Type::STRUCT: {
      const auto& structs = static_cast<const arrow::StructArray&>(*array);
      for (int i = 0; i < structs.num_fields(); ++i) {
        const arrow::Field& child = *children[static_cast<std::size_t>(i)];
        if (!holds_required(child)) continue;
        const std::shared_ptr<arrow::Array> column = structs.field(i);
        const std::string at = path + "." + child.name();
        if (structs.null_count() == 0) {
          TM_TRY(require_values(child, column, at));
          continue;
        }
        // Only the runs of rows where the struct holds a value count.
        for (std::int64_t row = 0; row < structs.length();) {
          if (structs.IsNull(row)) {
            ++row;
            continue;
          }
          std::int64_t end = row + 1;
          while (end < structs.length() && structs.IsValid(end)) ++end;
          TM_TRY(require_values(child, column->Slice(row, end - row), at));
          row = end;
        }
      }
      return {};
    }
    case arrow::Type::LIST:
    case arrow::Type::MAP: values = static_cast<const arrow::ListArray&>(*array).Flatten(memory_pool()); break;
    case arrow::Type::LARGE_LIST: values = static_cast<const arrow::LargeListArray&>(*array).Flatten(memory_pool()); break;
    case arrow::Type::FIXED_SIZE_LIST:
      values = static_cast<const arrow::FixedSizeListArray&>(*array).Flatten(memory_pool());
      break;
    default: return {};
  }
  if (!values.ok()) return from_status(values.status());
  return require_values(*children.front(), *values, path + "[]");
}

}  // namespace

namespace {
thread_local bool t_decimals_as_integers = false;
}  // namespace

DecimalsAsIntegers::DecimalsAsIntegers() : previous_(std::exchange(t_decimals_as_integers, true)) {}
DecimalsAsIntegers::~DecimalsAsIntegers() { t_decimals_as_integers = previous_; }
bool DecimalsAsIntegers::active() { return t_decimals_as_integers; }

std::shared_ptr<::parquet::WriterProperties> writer_properties(const iobase::RecordOptions& options,
                                                               std::uint64_t rows_per_group) {
  ::parquet::WriterProperties::Builder builder;
  builder.memory_pool(tessmar::memory_pool());
  builder.max_row_group_length(static_cast<std::int64_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(1, rows_per_group), std::numeric_limits<std::int64_t>::max())));
  if (DecimalsAsIntegers::active()) builder.enable_store_decimal_as_integer();
  if (options.compression) {
    builder.compression(options.compression->type);
    if (options.compression->level) builder.compression_level(*options.compression->level);
  }
  return builder.build();
}

RecordResult<std::shared_ptr<const arrow::KeyValueMetadata>> footer_metadata(const iobase::RecordOptions& options,
                                                                             const arrow::Schema& schema) {
  auto pairs = std::make_shared<arrow::KeyValueMetadata>();
  bool dropped = false;
  for (const auto& [key, value] : options.key_value_metadata) {
    if (!dropped && key == kArrowSchemaKey) {
      dropped = true;
      continue;
    }
    pairs->Append(key, value);
  }
  // The schema's own entries (pandas' among them, and those an append read
  // from the stored footer) stand in the footer too, as Arrow's writer puts
  // them, for readers of the footer alone: after the options' own, under
  // keys they do not set.
  if (const std::shared_ptr<const arrow::KeyValueMetadata>& own = schema.metadata()) {
    for (std::int64_t i = 0; i < own->size(); ++i) {
      const std::string& key = own->key(i);
      if (key == kArrowSchemaKey || pairs->FindKey(key) >= 0) continue;
      pairs->Append(key, own->value(i));
    }
  }
  arrow::Result<std::shared_ptr<arrow::Buffer>> serialised =
      arrow::ipc::SerializeSchema(schema, tessmar::memory_pool());
  if (!serialised.ok()) return from_status(serialised.status());
  pairs->Append(std::string(kArrowSchemaKey), arrow::util::base64_encode((*serialised)->ToString()));
  return std::shared_ptr<const arrow::KeyValueMetadata>(std::move(pairs));
}

struct ParquetContainerWriter::State {
  // The pool outlives the writer that fans out on it.
  std::unique_ptr<parallel::WorkerPool> pool;
  // The file's own buffer; none when its bytes go to the caller's sink.
  std::shared_ptr<arrow::io::BufferOutputStream> sink;
  std::unique_ptr<::parquet::arrow::FileWriter> writer;
  std::shared_ptr<arrow::Schema> schema;
  std::uint64_t rows_per_group = 1;
  std::uint64_t rows_in_group = 0;
  std::uint64_t groups = 0;
  bool open_group = false;
  // Without workers a row group's slices wait here and are written column
  // after column straight into the file: the pages are not held apart and
  // copied in at the group's end, as a buffered group does to encode its
  // columns side by side. The pages are the same either way.
  std::vector<std::shared_ptr<arrow::RecordBatch>> pending;

  bool buffered() const { return pool != nullptr; }

  // Writes the waiting slices as one row group.
  RecordStatus write_pending() {
    if (pending.empty()) return {};
    RecordStatus wrote = library_call([&]() -> RecordStatus {
      if (arrow::Status made = writer->NewRowGroup(); !made.ok()) return from_status(made);
      for (int i = 0; i < schema->num_fields(); ++i) {
        arrow::ArrayVector chunks;
        chunks.reserve(pending.size());
        for (const auto& slice : pending) chunks.push_back(slice->column(i));
        auto column = std::make_shared<arrow::ChunkedArray>(std::move(chunks), schema->field(i)->type());
        if (arrow::Status done = writer->WriteColumnChunk(column); !done.ok()) return from_status(done);
      }
      return {};
    });
    pending.clear();
    return wrote;
  }

  ~State() {
    writer.reset();
    if (pool) pool->stop();
  }
};

ParquetContainerWriter::ParquetContainerWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParquetContainerWriter::ParquetContainerWriter(ParquetContainerWriter&&) noexcept = default;
ParquetContainerWriter& ParquetContainerWriter::operator=(ParquetContainerWriter&&) noexcept = default;
ParquetContainerWriter::~ParquetContainerWriter() = default;

RecordResult<ParquetContainerWriter> ParquetContainerWriter::open(std::shared_ptr<arrow::Schema> schema,
                                                                  const iobase::RecordOptions& options,
                                                                  std::uint64_t workers,
                                                                  std::shared_ptr<arrow::io::OutputStream> out) {
  geospatial::install_statistics_factory();
  auto state = std::make_unique<State>();
  state->schema = std::move(schema);
  state->rows_per_group = std::max<std::uint64_t>(1, options.max_row_group_size);
  const std::shared_ptr<::parquet::WriterProperties> properties = writer_properties(options, state->rows_per_group);
  // Columns encode on threads of this write alone, and only where there
  // are columns to spread.
  if (workers >= 2 && state->schema->num_fields() >= 2) {
    try {
      state->pool = parallel::WorkerPool::start(std::min<std::uint64_t>(workers, state->schema->num_fields()));
    } catch (const parallel::SpawnFailure& e) {
      return ArrowRecordError(rec::Arrow{ArrowError::external(e.what())});
    }
  }
  const std::shared_ptr<::parquet::ArrowWriterProperties> arrow_props = arrow_properties(state->pool.get());
  // Geometry and variant columns need annotations the library's own
  // conversion does not give; other schemas are left to it.
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::parquet::SchemaDescriptor> annotated,
                      writer_schema(*state->schema, *properties, *arrow_props));
  TM_ASSIGN_OR_RETURN(std::shared_ptr<const arrow::KeyValueMetadata> footer, footer_metadata(options, *state->schema));
  RecordStatus opened = library_call([&]() -> RecordStatus {
    std::shared_ptr<::parquet::schema::GroupNode> root;
    if (annotated) {
      root = rerooted(*annotated->group_node());
    } else {
      std::shared_ptr<::parquet::SchemaDescriptor> derived;
      if (arrow::Status made = ::parquet::arrow::ToParquetSchema(state->schema.get(), *properties, *arrow_props, &derived);
          !made.ok()) {
        return from_status(made);
      }
      root = rerooted(*derived->group_node());
    }
    if (out == nullptr) {
      auto sink = arrow::io::BufferOutputStream::Create(1 << 16, tessmar::memory_pool());
      if (!sink.ok()) return from_status(sink.status());
      state->sink = std::move(sink).ValueUnsafe();
      out = state->sink;
    }
    std::unique_ptr<::parquet::ParquetFileWriter> file =
        ::parquet::ParquetFileWriter::Open(std::move(out), std::move(root), properties, std::move(footer));
    if (arrow::Status made = ::parquet::arrow::FileWriter::Make(tessmar::memory_pool(), std::move(file),
                                                                 state->schema, arrow_props, &state->writer);
        !made.ok()) {
      return from_status(made);
    }
    return {};
  });
  TM_TRY(opened);
  return ParquetContainerWriter(std::move(state));
}

RecordStatus ParquetContainerWriter::write_batch(const std::shared_ptr<arrow::RecordBatch>& given) {
  State& s = *state_;
  // A null a shown row holds under a required field is refused; those a null
  // ancestor hides are made present, as the library counts them all.
  for (int i = 0; i < given->num_columns(); ++i) {
    const std::shared_ptr<arrow::Field>& field = s.schema->field(i);
    if (holds_required(*field)) TM_TRY(require_values(*field, given->column(i), "$." + field->name()));
  }
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::RecordBatch> shown, hidden_nulls_shown(given));
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<arrow::RecordBatch> batch, dictionary_values_present(shown));
  const auto rows = static_cast<std::uint64_t>(batch->num_rows());
  std::uint64_t offset = 0;
  while (offset < rows) {
    const std::uint64_t take = std::min(rows - offset, s.rows_per_group - s.rows_in_group);
    if (!s.open_group) {
      if (s.groups >= kMaxRowGroups) {
        return ArrowRecordError::from_parquet(
            ParquetFailure::General, "Parquet does not support more than " + std::to_string(kMaxRowGroups - 1) +
                                         " row groups per file (currently: " + std::to_string(s.groups) + ")");
      }
      if (s.buffered()) {
        RecordStatus begun = library_call([&]() -> RecordStatus {
          if (arrow::Status made = s.writer->NewBufferedRowGroup(); !made.ok()) return from_status(made);
          return {};
        });
        TM_TRY(begun);
      }
      ++s.groups;
      s.open_group = true;
    }
    const std::shared_ptr<arrow::RecordBatch> slice =
        take == rows ? batch : batch->Slice(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(take));
    if (s.buffered()) {
      RecordStatus wrote = library_call([&]() -> RecordStatus {
        if (arrow::Status done = s.writer->WriteRecordBatch(*slice); !done.ok()) return from_status(done);
        return {};
      });
      TM_TRY(wrote);
    } else {
      s.pending.push_back(slice);
    }
    s.rows_in_group += take;
    if (s.rows_in_group == s.rows_per_group) {
      s.rows_in_group = 0;
      s.open_group = false;
      TM_TRY(s.write_pending());
    }
    offset += take;
  }
  return {};
}

RecordResult<std::shared_ptr<arrow::Buffer>> ParquetContainerWriter::finish() {
  State& s = *state_;
  if (RecordStatus wrote = s.write_pending(); !wrote.ok()) {
    state_.reset();
    return wrote.error();
  }
  RecordResult<std::shared_ptr<arrow::Buffer>> bytes = library_call([&]() -> RecordResult<std::shared_ptr<arrow::Buffer>> {
    if (arrow::Status closed = s.writer->Close(); !closed.ok()) return from_status(closed);
    if (s.sink == nullptr) return std::shared_ptr<arrow::Buffer>();
    arrow::Result<std::shared_ptr<arrow::Buffer>> buffer = s.sink->Finish();
    if (!buffer.ok()) return from_status(buffer.status());
    return std::move(buffer).ValueUnsafe();
  });
  state_.reset();
  return bytes;
}

std::uint64_t ParquetContainerWriter::row_groups() const { return state_ ? state_->groups : 0; }

}  // namespace tessmar::parquet
