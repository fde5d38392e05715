// The container writer's four paths. Where the target stages a whole
// replacement (a local file: a private sibling renamed over it), the Arrow
// IPC, Parquet and Avro encoders stream into it and commit it at the end;
// elsewhere each builds the complete bytes first and hands them over to the
// target's `write_bytes` (a memory target keeps them as they are). Either
// way a failure anywhere keeps what the target held.
#include "avro/container/write_container.h"

#include <arrow/array/array_dict.h>
#include <arrow/io/file.h>
#include <arrow/io/interfaces.h>
#include <arrow/ipc/reader.h>
#include <arrow/ipc/writer.h>
#include <arrow/record_batch.h>
#include <arrow/table.h>
#include <arrow/util/bit_util.h>
#include <arrow/util/byte_size.h>
#include <arrow/util/key_value_metadata.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <type_traits>

#include "arrow/growable_buffer.h"
#include "arrow/pool.h"
#include "arrow/rebuilt_array.h"
#include "arrow/root_schema.h"
#include "ascii/ascii_case.h"
#include "avro/arrow.h"
#include "avro/batch.h"
#include "avro/batch_encode.h"
#include "avro/container/format.h"
#include "avro/datum.h"
#include "cast/plan_cache.h"
#include "coding/coding_stream.h"
#include "error/arrow_status.h"
#include "field/field.h"
#include "iobase/finish_writer.h"
#include "iobase/io_handle.h"
#include "iobase/record_options.h"
#include "json/document.h"
#include "json/encode.h"
#include "media/merge/gather.h"
#include "media/merge/spill.h"
#include "media_type/media_type.h"
#include "parallel/processors.h"
#include "parquet/container_writer.h"
#include "parquet/footer.h"
#include "text/arrow/write.h"

namespace tessmar::avro::container {
namespace {

using Batch = std::shared_ptr<::arrow::RecordBatch>;
using Stream = std::shared_ptr<::arrow::RecordBatchReader>;
using iobase::RecordEncoding;
using iobase::RecordOptions;

constexpr std::uint64_t kBlockBytes = 1'048'576;
constexpr std::uint64_t kBlockRows = 1'000'000;
constexpr std::size_t kSchemaTextCut = 64;
// Room kept past a measured batch for the end marker or a file footer.
constexpr std::uint64_t kIpcTail = 64 * 1024;
constexpr std::uint64_t kIpcMeasureFrom = 1 << 20;

Error from_record(const ArrowRecordError& error) { return error_from_arrow_record(error); }

// A failure the stream answered: what it carries comes back as itself.
Error stream_error(const ::arrow::Status& status) { return from_record(ArrowRecordError::from_boxed(status)); }

// The next batch, or none at the end.
Result<Batch> pull(::arrow::RecordBatchReader& stream) {
  Batch batch;
  if (::arrow::Status read = stream.ReadNext(&batch); !read.ok()) return stream_error(read);
  return batch;
}

// Bytes of an Arrow writer into a writer of the core's (a coding encoder, a
// staged replacement); a failure there travels back to the Arrow writer as
// the core error it is.
class EncoderStream final : public ::arrow::io::OutputStream {
 public:
  explicit EncoderStream(iobase::ByteWriter& writer) : writer_(writer) {}
  ::arrow::Status Close() override {
    closed_ = true;
    return ::arrow::Status::OK();
  }
  bool closed() const override { return closed_; }
  ::arrow::Result<std::int64_t> Tell() const override { return position_; }
  ::arrow::Status Write(const void* data, std::int64_t nbytes) override {
    if (Status wrote = writer_.write_all(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(nbytes)));
        !wrote.ok()) {
      return error_status(wrote.error());
    }
    position_ += nbytes;
    return ::arrow::Status::OK();
  }
  ::arrow::Status Flush() override { return ::arrow::Status::OK(); }

 private:
  iobase::ByteWriter& writer_;
  std::int64_t position_ = 0;
  bool closed_ = false;
};

// Appends to a buffer of the core's own: the finished bytes are handed to the
// target as they are, with no second copy.
class GrowableWriter final : public iobase::ByteWriter {
 public:
  explicit GrowableWriter(GrowableBuffer& out) : out_(out) {}
  Result<std::size_t> write(std::string_view bytes) override {
    TM_TRY(reserve(static_cast<std::uint64_t>(out_.size()) + bytes.size()));
    const std::int64_t at = out_.size();
    out_.resize_bytes(at + static_cast<std::int64_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(out_.mutable_data() + at, bytes.data(), bytes.size());
    return bytes.size();
  }
  // Room for `capacity` bytes in all, so large writes land without the
  // buffer growing (and copying) step by step under them.
  Status reserve(std::uint64_t capacity) {
    try {
      if (capacity > static_cast<std::uint64_t>(INT64_MAX)) throw std::bad_alloc();
      out_.reserve_bytes(static_cast<std::int64_t>(capacity));
    } catch (const std::bad_alloc&) {
      return Error(err::Io{IoError::with_message(
          IoKind::OutOfMemory, "unable to grow the written container to " + std::to_string(capacity) + " bytes")});
    }
    return ok_status();
  }

 private:
  GrowableBuffer& out_;
};

// The buffer's bytes with the buffer as their owner.
iobase::SharedBytes handed_over(std::shared_ptr<const ::arrow::Buffer> buffer) {
  if (buffer == nullptr || buffer->size() == 0) return {};
  const std::string_view view(reinterpret_cast<const char*>(buffer->data()), static_cast<std::size_t>(buffer->size()));
  return {view, std::move(buffer)};
}

Error ipc_error(const ::arrow::Status& status) { return from_record(ArrowRecordError::from_arrow_error(status)); }

// Stores what a path encoded: the staged replacement committed, else the
// buffer handed to the target whole.
Status store(iobase::IOHandle& target, std::unique_ptr<iobase::StagedReplacement> staged, iobase::SharedBytes bytes) {
  if (staged != nullptr) return staged->commit();
  return target.write_bytes(std::move(bytes));
}

bool holds_dictionary(const ::arrow::DataType& type) {
  if (type.id() == ::arrow::Type::DICTIONARY) return true;
  if (type.id() == ::arrow::Type::RUN_END_ENCODED) {
    return holds_dictionary(*static_cast<const ::arrow::RunEndEncodedType&>(type).value_type());
  }
  for (const auto& child : type.fields()) {
    if (holds_dictionary(*child->type())) return true;
  }
  return false;
}

bool holds_dictionary(const ::arrow::Schema& schema) {
  for (const auto& field : schema.fields()) {
    if (holds_dictionary(*field->type())) return true;
  }
  return false;
}

// Keys under nulls are valid Arrow whatever they hold (pandas leaves -1
// there), but a key outside the dictionary is read by what transposes keys
// (Arrow's dictionary unification does so without looking at validity) and
// by readers that take every key (polars). Such keys are written as 0.
template <typename Key>
Result<std::shared_ptr<::arrow::ArrayData>> null_keys_zeroed(const std::shared_ptr<::arrow::ArrayData>& data) {
  const std::int64_t bound = data->dictionary != nullptr ? data->dictionary->length : 0;
  auto stray = [bound](Key key) {
    if constexpr (std::is_signed_v<Key>) {
      if (key < 0) return true;
    }
    return static_cast<std::uint64_t>(key) >= static_cast<std::uint64_t>(bound);
  };
  const Key* keys = data->GetValues<Key>(1, 0);
  const std::uint8_t* valid = data->buffers[0]->data();
  std::int64_t first = -1;
  for (std::int64_t i = data->offset; i < data->offset + data->length; ++i) {
    if (!::arrow::bit_util::GetBit(valid, i) && stray(keys[i])) {
      first = i;
      break;
    }
  }
  if (first < 0) return data;
  const std::int64_t end = data->offset + data->length;
  ::arrow::Result<std::unique_ptr<::arrow::Buffer>> copied =
      ::arrow::AllocateBuffer(end * static_cast<std::int64_t>(sizeof(Key)), memory_pool());
  if (!copied.ok()) return ipc_error(copied.status());
  Key* to = reinterpret_cast<Key*>((*copied)->mutable_data());
  std::memcpy(to, keys, static_cast<std::size_t>(end) * sizeof(Key));
  for (std::int64_t i = first; i < end; ++i) {
    if (!::arrow::bit_util::GetBit(valid, i) && stray(to[i])) to[i] = 0;
  }
  auto out = std::make_shared<::arrow::ArrayData>(*data);
  out->buffers[1] = std::shared_ptr<::arrow::Buffer>(std::move(copied).ValueUnsafe());
  return out;
}

Result<std::shared_ptr<::arrow::ArrayData>> keys_in_range(const std::shared_ptr<::arrow::ArrayData>& data) {
  std::shared_ptr<::arrow::ArrayData> out = data;
  auto own = [&] {
    if (out == data) out = std::make_shared<::arrow::ArrayData>(*data);
  };
  for (std::size_t i = 0; i < data->child_data.size(); ++i) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> child, keys_in_range(data->child_data[i]));
    if (child != data->child_data[i]) {
      own();
      out->child_data[i] = std::move(child);
    }
  }
  if (data->type->id() != ::arrow::Type::DICTIONARY) return out;
  if (data->dictionary != nullptr) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> values, keys_in_range(data->dictionary));
    if (values != data->dictionary) {
      own();
      out->dictionary = std::move(values);
    }
  }
  if (data->buffers.size() < 2 || data->buffers[0] == nullptr || data->buffers[1] == nullptr ||
      data->GetNullCount() == 0) {
    return out;
  }
  Result<std::shared_ptr<::arrow::ArrayData>> zeroed = out;
  switch (static_cast<const ::arrow::DictionaryType&>(*data->type).index_type()->id()) {
    case ::arrow::Type::INT8: zeroed = null_keys_zeroed<std::int8_t>(out); break;
    case ::arrow::Type::UINT8: zeroed = null_keys_zeroed<std::uint8_t>(out); break;
    case ::arrow::Type::INT16: zeroed = null_keys_zeroed<std::int16_t>(out); break;
    case ::arrow::Type::UINT16: zeroed = null_keys_zeroed<std::uint16_t>(out); break;
    case ::arrow::Type::INT32: zeroed = null_keys_zeroed<std::int32_t>(out); break;
    case ::arrow::Type::UINT32: zeroed = null_keys_zeroed<std::uint32_t>(out); break;
    case ::arrow::Type::INT64: zeroed = null_keys_zeroed<std::int64_t>(out); break;
    case ::arrow::Type::UINT64: zeroed = null_keys_zeroed<std::uint64_t>(out); break;
    default: break;
  }
  return zeroed;
}

// The batch with every key under a null inside its dictionary.
Result<Batch> with_keys_in_range(const Batch& batch) {
  std::vector<std::shared_ptr<::arrow::ArrayData>> columns;
  bool changed = false;
  for (int c = 0; c < batch->num_columns(); ++c) {
    const std::shared_ptr<::arrow::ArrayData>& column = batch->column_data(c);
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> fixed, keys_in_range(column));
    changed |= fixed != column;
    columns.push_back(std::move(fixed));
  }
  if (!changed) return batch;
  return ::arrow::RecordBatch::Make(batch->schema(), batch->num_rows(), std::move(columns));
}

// A dictionary holding null values, which the library's unification refuses
// ("Cannot yet unify dictionaries with nulls"): the values kept are the valid
// ones, and a key that named a null value becomes a null key. Every row
// stands for what it stood for.
template <typename Key>
Result<std::shared_ptr<::arrow::ArrayData>> null_values_out(const std::shared_ptr<::arrow::ArrayData>& data) {
  const std::shared_ptr<::arrow::Array> values = ::arrow::MakeArray(data->dictionary);
  std::vector<std::int64_t> remap(static_cast<std::size_t>(values->length()), -1);
  std::vector<std::uint32_t> kept;
  for (std::int64_t v = 0; v < values->length(); ++v) {
    if (values->IsValid(v)) {
      remap[static_cast<std::size_t>(v)] = static_cast<std::int64_t>(kept.size());
      kept.push_back(static_cast<std::uint32_t>(v));
    }
  }
  TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::Array> valid_values, media::merge::pick_rows(values, kept));
  const std::int64_t length = data->length;
  ::arrow::Result<std::unique_ptr<::arrow::Buffer>> keys =
      ::arrow::AllocateBuffer(length * static_cast<std::int64_t>(sizeof(Key)), memory_pool());
  if (!keys.ok()) return ipc_error(keys.status());
  ::arrow::Result<std::shared_ptr<::arrow::Buffer>> validity = ::arrow::AllocateBitmap(length, memory_pool());
  if (!validity.ok()) return ipc_error(validity.status());
  const Key* from = data->GetValues<Key>(1);
  Key* to = reinterpret_cast<Key*>((*keys)->mutable_data());
  std::uint8_t* bits = (*validity)->mutable_data();
  std::int64_t nulls = 0;
  for (std::int64_t i = 0; i < length; ++i) {
    const bool present = data->buffers[0] == nullptr || ::arrow::bit_util::GetBit(data->buffers[0]->data(), data->offset + i);
    const std::int64_t key = static_cast<std::int64_t>(from[i]);
    const bool named = present && key >= 0 && key < values->length() && remap[static_cast<std::size_t>(key)] >= 0;
    to[i] = named ? static_cast<Key>(remap[static_cast<std::size_t>(key)]) : Key{0};
    ::arrow::bit_util::SetBitTo(bits, i, named);
    nulls += named ? 0 : 1;
  }
  auto out = std::make_shared<::arrow::ArrayData>(*data);
  out->offset = 0;
  out->buffers = {nulls > 0 ? std::move(*validity) : nullptr, std::shared_ptr<::arrow::Buffer>(std::move(*keys))};
  out->null_count = nulls;
  out->dictionary = valid_values->data();
  return out;
}

Result<std::shared_ptr<::arrow::ArrayData>> without_null_values(const std::shared_ptr<::arrow::ArrayData>& data) {
  std::shared_ptr<::arrow::ArrayData> out = data;
  for (std::size_t i = 0; i < data->child_data.size(); ++i) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> child, without_null_values(data->child_data[i]));
    if (child != data->child_data[i]) {
      if (out == data) out = std::make_shared<::arrow::ArrayData>(*data);
      out->child_data[i] = std::move(child);
    }
  }
  if (data->type->id() != ::arrow::Type::DICTIONARY || data->dictionary == nullptr ||
      data->dictionary->GetNullCount() == 0) {
    return out;
  }
  switch (static_cast<const ::arrow::DictionaryType&>(*data->type).index_type()->id()) {
    case ::arrow::Type::INT8: return null_values_out<std::int8_t>(out);
    case ::arrow::Type::UINT8: return null_values_out<std::uint8_t>(out);
    case ::arrow::Type::INT16: return null_values_out<std::int16_t>(out);
    case ::arrow::Type::UINT16: return null_values_out<std::uint16_t>(out);
    case ::arrow::Type::INT32: return null_values_out<std::int32_t>(out);
    case ::arrow::Type::UINT32: return null_values_out<std::uint32_t>(out);
    case ::arrow::Type::INT64: return null_values_out<std::int64_t>(out);
    case ::arrow::Type::UINT64: return null_values_out<std::uint64_t>(out);
    default: return out;
  }
}

Result<Batch> with_null_values_out(const Batch& batch) {
  std::vector<std::shared_ptr<::arrow::ArrayData>> columns;
  bool changed = false;
  for (int c = 0; c < batch->num_columns(); ++c) {
    TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> column, without_null_values(batch->column_data(c)));
    changed |= column != batch->column_data(c);
    columns.push_back(std::move(column));
  }
  if (!changed) return batch;
  return ::arrow::RecordBatch::Make(batch->schema(), batch->num_rows(), std::move(columns));
}

// Whether two arrays of one type hold the same dictionaries at every place.
bool same_dictionaries(const ::arrow::ArrayData& a, const ::arrow::ArrayData& b) {
  if ((a.dictionary == nullptr) != (b.dictionary == nullptr)) return false;
  if (a.dictionary != nullptr && a.dictionary != b.dictionary &&
      !::arrow::MakeArray(a.dictionary)->Equals(*::arrow::MakeArray(b.dictionary))) {
    return false;
  }
  if (a.child_data.size() != b.child_data.size()) return false;
  for (std::size_t i = 0; i < a.child_data.size(); ++i) {
    if (!same_dictionaries(*a.child_data[i], *b.child_data[i])) return false;
  }
  return true;
}

// An IPC file carries one dictionary per field for all its batches: the
// stream format's replacements are not allowed there, and readers such as
// polars take no deltas either. Batches whose dictionaries differ (stored
// rows and appended ones) are brought onto one vocabulary, every value of
// every batch kept, before the first of them is written. Up to this much the
// batches are held; past it they go to a spill file, read back once the
// whole vocabulary is known.
constexpr std::uint64_t kOneVocabularyBytes = std::uint64_t{64} << 20;

// `batch` onto the dictionaries `written` holds, extended by the values it
// lacks: the same batch where they are the same already.
Result<Batch> onto_written(const Batch& written, const Batch& batch) {
  std::vector<std::shared_ptr<::arrow::Array>> columns;
  bool changed = false;
  for (int c = 0; c < batch->num_columns(); ++c) {
    std::shared_ptr<::arrow::Array> column = batch->column(c);
    if (!same_dictionaries(*written->column_data(c), *column->data())) {
      std::shared_ptr<::arrow::Array> vocabulary = written->column(c)->Slice(0, 0);
      auto unify = [&] {
        return ::arrow::DictionaryUnifier::UnifyChunkedArray(
            std::make_shared<::arrow::ChunkedArray>(::arrow::ArrayVector{vocabulary, column}, column->type()),
            memory_pool());
      };
      ::arrow::Result<std::shared_ptr<::arrow::ChunkedArray>> unified = unify();
      if (!unified.ok() && unified.status().IsInvalid()) {
        TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> plain_vocabulary, without_null_values(vocabulary->data()));
        TM_ASSIGN_OR_RETURN(std::shared_ptr<::arrow::ArrayData> plain_column, without_null_values(column->data()));
        vocabulary = ::arrow::MakeArray(std::move(plain_vocabulary));
        column = ::arrow::MakeArray(std::move(plain_column));
        unified = unify();
      }
      if (!unified.ok()) return ipc_error(unified.status());
      column = (*unified)->chunk(1);
      changed = true;
    }
    columns.push_back(std::move(column));
  }
  if (!changed) return batch;
  return ::arrow::RecordBatch::Make(batch->schema(), batch->num_rows(), std::move(columns));
}

// Writes the held batches on one vocabulary.
Status write_held(::arrow::ipc::RecordBatchWriter& writer, const std::shared_ptr<::arrow::Schema>& schema,
                  std::vector<Batch>& held, bool one_vocabulary) {
  std::vector<Batch> batches;
  if (one_vocabulary) {
    batches = std::move(held);
  } else {
    ::arrow::Result<std::shared_ptr<::arrow::Table>> table = ::arrow::Table::FromRecordBatches(schema, held);
    if (!table.ok()) return ipc_error(table.status());
    ::arrow::Result<std::shared_ptr<::arrow::Table>> unified =
        ::arrow::DictionaryUnifier::UnifyTable(**table, memory_pool());
    if (!unified.ok() && unified.status().IsInvalid()) {
      for (Batch& batch : held) {
        TM_ASSIGN_OR_RETURN(batch, with_null_values_out(batch));
      }
      table = ::arrow::Table::FromRecordBatches(schema, held);
      if (!table.ok()) return ipc_error(table.status());
      unified = ::arrow::DictionaryUnifier::UnifyTable(**table, memory_pool());
    }
    held.clear();
    if (!unified.ok()) return ipc_error(unified.status());
    table->reset();
    ::arrow::TableBatchReader reader(**unified);
    for (;;) {
      std::shared_ptr<::arrow::RecordBatch> batch;
      if (::arrow::Status read = reader.ReadNext(&batch); !read.ok()) return ipc_error(read);
      if (batch == nullptr) break;
      batches.push_back(std::move(batch));
    }
  }
  held.clear();
  for (Batch& batch : batches) {
    if (::arrow::Status wrote = writer.WriteRecordBatch(*batch); !wrote.ok()) return ipc_error(wrote);
    batch.reset();
  }
  return ok_status();
}

// The batches of one IPC file write with dictionaries, held or spilled until
// the vocabulary of the whole write is known.
class OneVocabulary {
 public:
  explicit OneVocabulary(std::shared_ptr<::arrow::Schema> schema) : schema_(std::move(schema)) {}

  Status add(Batch batch) {
    if (spill_writer_ == nullptr) {
      if (!held_.empty() && one_vocabulary_) {
        for (int c = 0; c < batch->num_columns() && one_vocabulary_; ++c) {
          one_vocabulary_ = same_dictionaries(*held_.front()->column_data(c), *batch->column_data(c));
        }
      }
      held_bytes_ += batch_byte_size(*batch);
      held_.push_back(std::move(batch));
      if (held_bytes_ <= kOneVocabularyBytes) return ok_status();
      return spill_held();
    }
    return spill(batch);
  }

  // Every batch, on the vocabulary of them all, into `writer`.
  Status write_all(::arrow::ipc::RecordBatchWriter& writer) {
    if (spill_writer_ == nullptr) return held_.empty() ? ok_status() : write_held(writer, schema_, held_, one_vocabulary_);
    if (::arrow::Status closed = spill_writer_->Close(); !closed.ok()) return ipc_error(closed);
    spill_writer_.reset();
    if (::arrow::Status closed = spill_out_->Close(); !closed.ok()) return ipc_error(closed);
    spill_out_.reset();
    auto in = ::arrow::io::ReadableFile::Open(spill_file_->path(), memory_pool());
    if (!in.ok()) return ipc_error(in.status());
    auto reader = ::arrow::ipc::RecordBatchStreamReader::Open(*in);
    if (!reader.ok()) return ipc_error(reader.status());
    for (;;) {
      Batch batch;
      if (::arrow::Status read = (*reader)->ReadNext(&batch); !read.ok()) return ipc_error(read);
      if (batch == nullptr) return ok_status();
      auto typed = arrow_records::typed_as_written(batch, schema_);
      if (!typed.ok()) return ipc_error(typed.status());
      batch = std::move(typed).ValueUnsafe();
      TM_ASSIGN_OR_RETURN(batch, onto_written(vocabulary_, batch));
      if (::arrow::Status wrote = writer.WriteRecordBatch(*batch); !wrote.ok()) return ipc_error(wrote);
    }
  }

 private:
  Status spill_held() {
    TM_ASSIGN_OR_RETURN(spill_file_, media::merge::reserve_spill_file());
    spill_file_->release();
    auto out = ::arrow::io::FileOutputStream::Open(spill_file_->path());
    if (!out.ok()) return ipc_error(out.status());
    spill_out_ = std::move(out).ValueUnsafe();
    // A stream takes each batch with dictionaries of its own.
    auto opened = ::arrow::ipc::MakeStreamWriter(spill_out_, schema_, ::arrow::ipc::IpcWriteOptions::Defaults());
    if (!opened.ok()) return ipc_error(opened.status());
    spill_writer_ = std::move(opened).ValueUnsafe();
    std::vector<Batch> held = std::move(held_);
    held_.clear();
    for (Batch& batch : held) {
      TM_TRY(spill(batch));
      batch.reset();
    }
    return ok_status();
  }

  Status spill(const Batch& batch) {
    if (vocabulary_ == nullptr) {
      vocabulary_ = batch->Slice(0, 0);
    } else {
      TM_ASSIGN_OR_RETURN(const Batch extended, onto_written(vocabulary_, batch));
      if (extended != batch) vocabulary_ = extended->Slice(0, 0);
    }
    if (::arrow::Status wrote = spill_writer_->WriteRecordBatch(*batch); !wrote.ok()) return ipc_error(wrote);
    return ok_status();
  }

  std::shared_ptr<::arrow::Schema> schema_;
  std::vector<Batch> held_;
  std::uint64_t held_bytes_ = 0;
  bool one_vocabulary_ = true;
  // No rows; every value met so far in its dictionaries.
  Batch vocabulary_;
  std::shared_ptr<media::merge::SpillFile> spill_file_;
  std::shared_ptr<::arrow::io::FileOutputStream> spill_out_;
  std::shared_ptr<::arrow::ipc::RecordBatchWriter> spill_writer_;
};

Status ipc_container(iobase::IOHandle& target, Stream stream, const RecordOptions& options) {
  const std::shared_ptr<::arrow::Schema> schema = stream->schema();
  const ContentCoding coding = target.codec();
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::StagedReplacement> staged, target.stage_replacement());
  std::shared_ptr<GrowableBuffer> bytes;
  // Set while the bytes gather in memory.
  GrowableWriter* raw = nullptr;
  std::unique_ptr<iobase::ByteWriter> sink_bytes;
  if (staged != nullptr) {
    sink_bytes = std::make_unique<iobase::BorrowedWriter>(*staged);
  } else {
    try {
      bytes = GrowableBuffer::with_capacity(1 << 16);
    } catch (const std::bad_alloc&) {
      return Error(err::Io{IoError::with_message(IoKind::OutOfMemory, "unable to allocate the written container")});
    }
    auto grown = std::make_unique<GrowableWriter>(*bytes);
    raw = grown.get();
    sink_bytes = std::move(grown);
  }
  coding::CodingWriter encoder = coding::encoder(coding, std::move(sink_bytes), options.level);
  auto sink = std::make_shared<EncoderStream>(encoder);
  ::arrow::ipc::IpcWriteOptions write = ::arrow::ipc::IpcWriteOptions::Defaults();
  write.alignment = 64;
  write.metadata_version = ::arrow::ipc::MetadataVersion::V5;
  // A file is asked for by its media type, under a content coding too (the
  // footer's offsets count the bytes before coding, as a reader of the
  // decoded file meets them).
  const bool file = target.media_type().base().is(KnownMime::ArrowFile);
  // An append or merge writes the stored file's footer metadata again.
  std::shared_ptr<const ::arrow::KeyValueMetadata> footer;
  if (file && options.stored_ipc_footer_metadata != nullptr) {
    auto pairs = std::make_shared<::arrow::KeyValueMetadata>();
    for (const auto& [key, value] : *options.stored_ipc_footer_metadata) pairs->Append(key, value);
    footer = std::move(pairs);
  }
  auto opened = file ? ::arrow::ipc::MakeFileWriter(sink, schema, write, footer)
                     : ::arrow::ipc::MakeStreamWriter(sink, schema, write);
  if (!opened.ok()) return ipc_error(opened.status());
  std::shared_ptr<::arrow::ipc::RecordBatchWriter> writer = std::move(opened).ValueUnsafe();
  const bool dictionaries = holds_dictionary(*schema);
  std::optional<OneVocabulary> vocabulary;
  if (file && dictionaries) vocabulary.emplace(schema);
  for (;;) {
    TM_ASSIGN_OR_RETURN(Batch batch, pull(*stream));
    if (batch == nullptr) break;
    if (dictionaries) {
      TM_ASSIGN_OR_RETURN(batch, with_keys_in_range(batch));
    }
    if (vocabulary) {
      TM_TRY(vocabulary->add(std::move(batch)));
      continue;
    }
    // Gathered uncoded in memory, a large batch takes the bytes its message
    // measures (and room for the end): one growth for it, not a growing
    // copy per body buffer. Small ones grow the buffer as they come,
    // without the measuring pass.
    std::int64_t measured = 0;
    if (raw != nullptr && coding == ContentCoding::Identity && batch_byte_size(*batch) >= kIpcMeasureFrom &&
        ::arrow::ipc::GetRecordBatchSize(*batch, write, &measured).ok()) {
      TM_TRY(raw->reserve(static_cast<std::uint64_t>(bytes->size()) + static_cast<std::uint64_t>(measured) + kIpcTail));
    }
    if (::arrow::Status wrote = writer->WriteRecordBatch(*batch); !wrote.ok()) return ipc_error(wrote);
  }
  if (vocabulary) TM_TRY(vocabulary->write_all(*writer));
  vocabulary.reset();
  // The rows (which may read the target's old value) are released before
  // anything replaces it.
  stream.reset();
  if (::arrow::Status closed = writer->Close(); !closed.ok()) return ipc_error(closed);
  writer.reset();
  sink.reset();
  TM_TRY(iobase::finish_writer(std::move(encoder)));
  return store(target, std::move(staged), handed_over(std::move(bytes)));
}

bool same_columns(const ::arrow::Schema& written, const ::arrow::Schema& batch) {
  if (written.num_fields() != batch.num_fields()) return false;
  for (int i = 0; i < written.num_fields(); ++i) {
    if (!ascii::equal_ignore_case(written.field(i)->name(), batch.field(i)->name())) return false;
  }
  return true;
}

// A schema's one-line text, cut at 64 bytes on a character boundary.
std::string schema_line(const ::arrow::Schema& schema) {
  std::string text;
  for (int i = 0; i < schema.num_fields(); ++i) {
    if (i > 0) text += ", ";
    text += schema.field(i)->ToString();
  }
  if (text.size() <= kSchemaTextCut) return text;
  std::size_t cut = kSchemaTextCut;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "\u2026";
}

ArrowRecordError batch_error(std::uint64_t index, const ::arrow::Schema& written, const ::arrow::Schema& batch,
                             const std::string& cause) {
  std::string diff = "\u2260 batch " + std::to_string(index) + " " + cause + "\n  \u2212 " + schema_line(written) +
                     "\n  + " + schema_line(batch);
  return rec::SchemaMismatch{index, "$", std::move(diff)};
}

// What a rewrite makes of one data type that is no struct, serie or map (a
// dictionary, a leaf), told whether a nullable struct lies above it; none
// keeps it.
using TypeRewrite = Result<std::optional<DataType>> (*)(const DataType& dtype, bool below_nullable_struct);

Result<std::optional<Field>> rewritten_field(const Field& field, TypeRewrite rewrite, bool below_nullable_struct);

// The data type (of a field of the given nullability) with every type below
// its structs, series and maps replaced by what `rewrite` makes of it; none
// when nothing changes.
Result<std::optional<DataType>> rewritten(const DataType& dtype, bool nullable, TypeRewrite rewrite,
                                          bool below_nullable_struct) {
  switch (dtype.tag()) {
    case DataTypeTag::Struct: {
      const auto children = dtype.children();
      std::vector<Field> rebuilt;
      bool changed = false;
      rebuilt.reserve(children.size());
      for (const Field& child : children) {
        TM_ASSIGN_OR_RETURN(std::optional<Field> made, rewritten_field(child, rewrite, below_nullable_struct || nullable));
        changed = changed || made.has_value();
        rebuilt.push_back(made ? std::move(*made) : child);
      }
      if (!changed) return std::optional<DataType>();
      TM_ASSIGN_OR_RETURN(DataType made, DataType::new_struct(std::move(rebuilt)));
      return std::optional<DataType>(std::move(made));
    }
    case DataTypeTag::Serie:
    case DataTypeTag::LargeSerie:
    case DataTypeTag::SerieView:
    case DataTypeTag::LargeSerieView: {
      TM_ASSIGN_OR_RETURN(std::optional<Field> item, rewritten_field(dtype.item(), rewrite, below_nullable_struct));
      if (!item) return std::optional<DataType>();
      return std::optional<DataType>(DataType::serie_of(dtype.tag(), std::move(*item)));
    }
    case DataTypeTag::FixedSizeSerie: {
      TM_ASSIGN_OR_RETURN(std::optional<Field> item, rewritten_field(dtype.item(), rewrite, below_nullable_struct));
      if (!item) return std::optional<DataType>();
      TM_ASSIGN_OR_RETURN(DataType made, DataType::new_fixed_size_serie(std::move(*item), dtype.length()));
      return std::optional<DataType>(std::move(made));
    }
    case DataTypeTag::Map:
    case DataTypeTag::SortedMap: {
      TM_ASSIGN_OR_RETURN(std::optional<Field> entries, rewritten_field(dtype.entries(), rewrite, below_nullable_struct));
      if (!entries) return std::optional<DataType>();
      TM_ASSIGN_OR_RETURN(DataType made, DataType::new_map(std::move(*entries), dtype.keys_sorted()));
      return std::optional<DataType>(std::move(made));
    }
    default: return rewrite(dtype, below_nullable_struct);
  }
}

Result<std::optional<Field>> rewritten_field(const Field& field, TypeRewrite rewrite, bool below_nullable_struct) {
  TM_ASSIGN_OR_RETURN(std::optional<DataType> made,
                      rewritten(field.dtype(), field.nullable(), rewrite, below_nullable_struct));
  if (!made) return std::optional<Field>();
  return std::optional<Field>(Field(field.small_name(), std::move(*made), field.nullable(), field.metadata()));
}

// Avro has no dictionary encoding: a dictionary is written as the values it
// stands for.
Result<std::optional<DataType>> dictionary_as_values(const DataType& dtype, bool below_nullable_struct) {
  if (dtype.tag() != DataTypeTag::Dictionary) return std::optional<DataType>();
  const DataType& value = dtype.dictionary().value;
  TM_ASSIGN_OR_RETURN(std::optional<DataType> decoded,
                      rewritten(value, true, dictionary_as_values, below_nullable_struct));
  return decoded ? std::move(decoded) : std::optional<DataType>(value);
}

// The text or binary type of offsets a view type stands for, of 64-bit
// offsets with `large` (a view column's bytes may pass what 32-bit offsets
// reach); none for other types.
std::optional<DataTypeTag> offsets_layout_of_view(DataTypeTag tag, bool large) {
  switch (tag) {
    case DataTypeTag::BinaryView: return large ? DataTypeTag::LargeBinary : DataTypeTag::Binary;
    case DataTypeTag::LargeBinaryView: return DataTypeTag::LargeBinary;
    case DataTypeTag::Utf8StringView: return large ? DataTypeTag::LargeUtf8String : DataTypeTag::Utf8String;
    case DataTypeTag::LargeUtf8StringView: return DataTypeTag::LargeUtf8String;
    case DataTypeTag::AsciiStringView: return large ? DataTypeTag::LargeAsciiString : DataTypeTag::AsciiString;
    case DataTypeTag::LargeAsciiStringView: return DataTypeTag::LargeAsciiString;
    case DataTypeTag::Cp1252StringView: return large ? DataTypeTag::LargeCp1252String : DataTypeTag::Cp1252String;
    case DataTypeTag::LargeCp1252StringView: return DataTypeTag::LargeCp1252String;
    default: return std::nullopt;
  }
}

// The data type the Parquet library writes for `dtype`, none when it writes
// `dtype` itself. It writes a dictionary of views by decoding it, which it
// cannot do, and a view below a nullable struct by slicing it, which it
// cannot do either: both are kept in the offsets layout the view stands for
// (64-bit offsets for the rows themselves), which stores the same bytes under
// the same Parquet type (a dictionary still reads back as one).
Result<std::optional<DataType>> storable_in_parquet(const DataType& dtype, bool below_nullable_struct) {
  if (dtype.tag() == DataTypeTag::Dictionary) {
    const DictionaryType& parts = dtype.dictionary();
    // A dictionary's values are its distinct ones: 32-bit offsets hold them.
    const std::optional<DataTypeTag> plain = offsets_layout_of_view(parts.value.tag(), false);
    if (!plain) return std::optional<DataType>();
    TM_ASSIGN_OR_RETURN(DataType made, DataType::new_dictionary(parts.key, DataType(*plain)));
    return std::optional<DataType>(std::move(made));
  }
  const std::optional<DataTypeTag> plain = offsets_layout_of_view(dtype.tag(), true);
  if (!below_nullable_struct || !plain) return std::optional<DataType>();
  return std::optional<DataType>(DataType(*plain));
}

Status parquet_container(iobase::IOHandle& target, Stream stream, const RecordOptions& options) {
  TM_TRY(parquet::require_uncoded_handle(target.codec()));
  std::shared_ptr<::arrow::Schema> written = stream->schema();
  TM_ASSIGN_OR_RETURN(Field root, arrow_records::root_field_from_schema("row", *written));
  // The root's own columns lie below no struct: the file's root is no column.
  TM_ASSIGN_OR_RETURN(std::optional<DataType> columns, rewritten(root.dtype(), false, storable_in_parquet, false));
  std::optional<Field> storable;
  if (columns) storable.emplace(root.small_name(), std::move(*columns), root.nullable(), root.metadata());
  // Every batch of such a stream is cast below, its schema being the stream's.
  const bool recast = storable.has_value();
  if (recast) {
    root = std::move(*storable);
    TM_ASSIGN_OR_RETURN(const std::shared_ptr<::arrow::DataType> layout, root.dtype().to_arrow());
    written = ::arrow::schema(layout->fields(), written->metadata());
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::StagedReplacement> staged, target.stage_replacement());
  // Released before `staged`, which it writes into.
  std::shared_ptr<EncoderStream> into_staged = staged != nullptr ? std::make_shared<EncoderStream>(*staged) : nullptr;
  RecordResult<parquet::ParquetContainerWriter> opened =
      parquet::ParquetContainerWriter::open(written, options, writer_workers(options), into_staged);
  if (!opened.ok()) return from_record(opened.error());
  parquet::ParquetContainerWriter writer = std::move(opened).value();
  cast::BatchPlanSlot slot(CastOptions{false, CastNullability::Strict, CastRepresentation::Value});
  for (std::uint64_t index = 0;; ++index) {
    TM_ASSIGN_OR_RETURN(Batch batch, pull(*stream));
    if (batch == nullptr) break;
    if (recast || batch->schema() != written) {
      if (!same_columns(*written, *batch->schema())) {
        return from_record(batch_columns_error(index, *written, *batch->schema()));
      }
      RecordResult<Batch> cast = slot.cast_batch(batch, root);
      if (!cast.ok()) return from_record(batch_record_error(index, *written, *batch->schema(), cast.error()));
      batch = std::move(cast).value();
    }
    if (batch->num_rows() == 0) continue;
    // Parquet counts rows through the columns it stores: rows of no column
    // would be stored as none.
    if (written->num_fields() == 0) {
      return Error(err::InvalidRecord{"$", "expected a column for Parquet to count the rows through, got " +
                                               std::to_string(batch->num_rows()) + " rows of no column"});
    }
    if (RecordStatus fed = writer.write_batch(batch); !fed.ok()) return from_record(fed.error());
  }
  stream.reset();
  RecordResult<std::shared_ptr<::arrow::Buffer>> bytes = writer.finish();
  if (!bytes.ok()) return from_record(bytes.error());
  into_staged.reset();
  return store(target, std::move(staged), handed_over(std::move(bytes).value()));
}


// The schema and codec entries, then the other entries in order.
void write_header(std::string& out, std::string_view schema_text, std::span<const HeaderEntries::value_type> entries,
                  AvroCodec codec, const SyncMarker& marker) {
  out.append(kMagic);
  datum::write_length(out, 2 + entries.size());
  datum::write_bytes(out, kSchemaKey);
  datum::write_bytes(out, schema_text);
  datum::write_bytes(out, kCodecKey);
  datum::write_bytes(out, codec.name());
  for (const auto& [key, value] : entries) {
    datum::write_bytes(out, key);
    datum::write_bytes(out, value);
  }
  out += '\0';
  out.append(marker.data(), marker.size());
}

// The schema a container is written under, its text in the header and the
// header's other entries.
struct WrittenSchema {
  AvroSchema schema;
  std::string text;
  std::span<const HeaderEntries::value_type> entries;
};

// The writer schema a stored container declared, kept as stored with the
// header's other entries; none when the options carry no stored header.
Result<std::optional<WrittenSchema>> stored_writer_schema(const RecordOptions& options) {
  if (options.stored_avro_header == nullptr) return std::optional<WrittenSchema>();
  const iobase::StoredAvroHeader& stored = *options.stored_avro_header;
  // The default limits, those a stored header's schema was read under.
  const codec::DecodeLimits limits;
  TM_ASSIGN_OR_RETURN(const Scalar document, json::decode_with_limits(stored.schema_text, limits));
  TM_ASSIGN_OR_RETURN(AvroSchema schema, AvroSchema::parse(document, limits));
  return std::optional<WrittenSchema>(WrittenSchema{std::move(schema), stored.schema_text, stored.metadata});
}

// The schema spelled from the stream's root, dictionaries written as their values.
Result<WrittenSchema> spelled_writer_schema(const RecordOptions& options, const ::arrow::Schema& rows) {
  TM_ASSIGN_OR_RETURN(Field root, arrow_records::root_field_from_schema(options.field_name(), rows));
  TM_ASSIGN_OR_RETURN(std::optional<Field> decoded, rewritten_field(root, dictionary_as_values, false));
  if (decoded) root = std::move(*decoded);
  TM_ASSIGN_OR_RETURN(const Scalar document, avro::arrow::writer_schema(root));
  TM_ASSIGN_OR_RETURN(AvroSchema schema, AvroSchema::parse(document, codec::DecodeLimits{}));
  TM_ASSIGN_OR_RETURN(std::string text, json::to_vec_limited(document));
  return WrittenSchema{std::move(schema), std::move(text), {}};
}

Status avro_container(iobase::IOHandle& target, Stream stream, const RecordOptions& options) {
  TM_TRY(batch::require_no_outer_coding(target.media_type()));
  // A stored container written again keeps the schema its writer declared
  // (names, namespaces, enums, docs, defaults) and its header's user
  // entries, in the options' codec; a new one is spelled from the rows.
  TM_ASSIGN_OR_RETURN(std::optional<WrittenSchema> written, stored_writer_schema(options));
  if (!written) {
    TM_ASSIGN_OR_RETURN(WrittenSchema spelled, spelled_writer_schema(options, *stream->schema()));
    written = std::move(spelled);
  }
  AvroSchema& schema = written->schema;
  const std::string& schema_text = written->text;
  TM_ASSIGN_OR_RETURN(const Field cast_target, avro::arrow::record_root_field(schema, options.field_name()));
  TM_ASSIGN_OR_RETURN(const AvroCodec codec, AvroCodec::parse(options.block_codec));
  SyncMarker marker{};
  if (options.sync_marker) {
    std::copy(options.sync_marker->begin(), options.sync_marker->end(), marker.begin());
  } else {
    marker = new_sync_marker();
  }
  TM_ASSIGN_OR_RETURN(std::unique_ptr<iobase::StagedReplacement> staged, target.stage_replacement());
  std::string bytes;
  bytes.reserve(1024);
  write_header(bytes, schema_text, written->entries, codec, marker);
  // Staged, the blocks encoded so far go on to storage, and the buffer is
  // filled again in place.
  const auto hand_on = [&]() -> Status {
    if (staged == nullptr || bytes.empty()) return ok_status();
    TM_TRY(staged->write_all(bytes));
    bytes.clear();
    return ok_status();
  };
  batch::AvroBatchEncoding settings{
      .workers = writer_workers(options), .schema = std::move(schema), .sync_marker = marker, .codec = codec,
      .level = options.level};
  // Batches already laid out as the record surface skip the cast.
  TM_ASSIGN_OR_RETURN(const std::shared_ptr<::arrow::DataType> surface, cast_target.dtype().to_arrow());
  const ::arrow::Schema surface_schema(surface->fields());
  // Strict: a null the record cannot spell (a dictionary's null value, a
  // null item of a required large list) fails the write, never a default.
  cast::BatchPlanSlot slot(CastOptions{false, CastNullability::Strict, CastRepresentation::Value});
  batch::BatchList pending;
  const std::uint64_t flush_at = 2 * settings.workers;
  for (;;) {
    TM_ASSIGN_OR_RETURN(Batch batch, pull(*stream));
    if (batch == nullptr) break;
    if (batch->num_rows() == 0) continue;
    if (!batch->schema()->Equals(surface_schema, false)) {
      RecordResult<Batch> cast = slot.cast_batch(std::move(batch), cast_target);
      if (!cast.ok()) return from_record(cast.error());
      batch = std::move(cast).value();
    }
    const Batch& rows = batch;
    const auto n = static_cast<std::uint64_t>(rows->num_rows());
    const std::uint64_t per_block = rows_per_block(batch_byte_size(*rows), n, static_cast<std::uint64_t>(rows->num_columns()));
    for (std::uint64_t offset = 0; offset < n; offset += per_block) {
      const std::uint64_t take = std::min(per_block, n - offset);
      pending.push_back(take == n ? rows : rows->Slice(static_cast<std::int64_t>(offset), static_cast<std::int64_t>(take)));
      if (pending.size() >= flush_at) {
        TM_TRY(batch::encode_batches_parallel(settings, pending, bytes));
        TM_TRY(hand_on());
      }
    }
  }
  stream.reset();
  TM_TRY(batch::encode_batches_parallel(settings, pending, bytes));
  TM_TRY(hand_on());
  return store(target, std::move(staged), iobase::SharedBytes::adopt(std::move(bytes)));
}

}  // namespace

std::uint64_t writer_workers(const RecordOptions& options) {
  if (options.thread_count) return std::max<std::uint64_t>(1, *options.thread_count);
  return std::max<std::uint64_t>(1, parallel::available_processors());
}

std::uint64_t batch_byte_size(const ::arrow::RecordBatch& batch) {
  std::uint64_t total = 0;
  for (int i = 0; i < batch.num_columns(); ++i) {
    // The buffers held, not the ranges the rows reference: Arrow's range
    // walk reads offsets it trusts and faults on some valid nested layouts,
    // and this only sizes blocks.
    total += static_cast<std::uint64_t>(::arrow::util::TotalBufferSize(*batch.column_data(i)));
  }
  return total;
}

std::uint64_t rows_per_block(std::uint64_t bytes, std::uint64_t rows, std::uint64_t columns) {
  const std::uint64_t per_row = std::max(rows == 0 ? 0 : bytes / rows, columns);
  const std::uint64_t m = std::max<std::uint64_t>(per_row, 1);
  if (m > kBlockBytes) return 1;
  return std::min(kBlockBytes / m, kBlockRows);
}

ArrowRecordError batch_columns_error(std::uint64_t index, const ::arrow::Schema& written, const ::arrow::Schema& batch) {
  return batch_error(index, written, batch, "names different columns than the written root");
}

ArrowRecordError batch_record_error(std::uint64_t index, const ::arrow::Schema& written, const ::arrow::Schema& batch,
                                    const ArrowRecordError& error) {
  return batch_error(index, written, batch, error.display());
}

Status write_container(iobase::IOHandle& target, Stream stream, const RecordOptions& options) {
  switch (options.encoding) {
    case RecordEncoding::Ipc: return ipc_container(target, std::move(stream), options);
    case RecordEncoding::Parquet: return parquet_container(target, std::move(stream), options);
    case RecordEncoding::Avro: return avro_container(target, std::move(stream), options);
    case RecordEncoding::Text: break;
  }
  return text::records::overwrite_text_lines(target, std::move(stream), options);
}

}  // namespace tessmar::avro::container
