// The Arrow doors of `FixCodec`: capture batches into FIX rows, FIX rows back
// into messages, messages into rows of a chosen field, FIX rows reshaped
// under another field, and FIX rows written back to the wire.
#include "fix/codec_arrow.h"

#include <arrow/api.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "error/arrow_status.h"
#include "expression/pyarrow_io.h"
#include "field/object.h"
#include "fix/batch/capture_rows.h"
#include "fix/batch/format_rows.h"
#include "fix/message_wrap.h"
#include "fix/messages.h"
#include "fix/msgtype/batches.h"
#include "fix/python_items.h"
#include "fix/schema/rows.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/held.h"
#include "lib/python_reader.h"
#include "lib/python_status.h"
#include "lib/records.h"
#include "scalar/binding.h"

namespace tessmar::py::fix {
namespace arrow_doors {
namespace {

using tessmar::fix::FixMsg;
using tessmar::fix::codec::FixCodec;
namespace core_batch = tessmar::fix::batch;

// A native reader whose failures may stand for a Python exception kept in
// the stream's slot: that exception crosses the export as itself.
class PythonFailingReader final : public arrow::RecordBatchReader {
 public:
  // `error` may be null; `ReadNext` then passes failures through as they are.
  PythonFailingReader(std::shared_ptr<arrow::RecordBatchReader> inner, std::shared_ptr<StreamError> error)
      : inner_(std::move(inner)), error_(std::move(error)) {}
  std::shared_ptr<arrow::Schema> schema() const override { return inner_->schema(); }
  // Good batches and the end of the stream, which also answers OK, go through without touching
  // Python. Only a failure with a slot to look in takes the interpreter lock, since the thread
  // that pulls the batches need not hold it.
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    arrow::Status status = inner_->ReadNext(batch);
    if (status.ok() || !error_) return status;
    Attach attach;
    // `raise` makes the kept exception the pending one, and `python_error_status` turns that into
    // the status. When the slot holds nothing, the failure is a native one and its own status goes
    // out.
    if (attach && error_->raise()) return python_error_status();
    return status;
  }

 private:
  std::shared_ptr<arrow::RecordBatchReader> inner_;
  std::shared_ptr<StreamError> error_;
};

// A Python iterable of `FixMsg` as a message source, pulled on the thread
// that pulls the rows; what ended the iterable stands as one error item.
class PythonMessages final : public core_batch::MessageSource {
 public:
  // `error_` must stay declared before `puller_`: members are set up in declaration order, so the
  // slot is copied here before `std::move` hands the parameter on. In the other order `error_`
  // would be null and `next` would report a failed iterable as a plain end.
  PythonMessages(PyObject* iterator, std::shared_ptr<StreamError> error)
      : error_(error), puller_(std::in_place, iterator, extract_message_copy, std::move(error), true) {}
  // Gives the messages in turn, then at most one error, then nothing for good.
  std::optional<Result<FixMsg>> next() override {
    if (puller_) {
      if (std::optional<FixMsg> message = next_python_item(*puller_)) return Result<FixMsg>(std::move(*message));
      // Dropping the puller makes the end final: a later call skips this block and does not pull
      // the iterator again.
      puller_.reset();
      // `next_python_item` answers empty for a finished iterable and for a failed one; the slot
      // tells them apart.
      if (error_ && error_->holds()) {
        // This text is a placeholder that makes the native reader fail; `PythonFailingReader` then
        // puts the exception kept in the slot in its place.
        return Result<FixMsg>(Error(err::Io{IoError::with_message(IoKind::Other, "the message iterable failed")}));
      }
    }
    return std::nullopt;
  }

 private:
  std::shared_ptr<StreamError> error_;
  std::optional<PythonItems<FixMsg>> puller_;
};

// The messages of FIX rows as the items of a `FixMessages`.
class RowMessageItems final : public tessmar::fix::codec::MessageItems {
 public:
  explicit RowMessageItems(std::unique_ptr<core_batch::MessageSource> source) : source_(std::move(source)) {}
  // Ends after the first error: the item that carries it is still returned, but the source is
  // dropped, so the next call answers nothing. If the source gives two messages and then an error,
  // the caller sees those three items and no more.
  std::optional<tessmar::fix::codec::LineItem> next() override {
    if (!source_) return std::nullopt;
    std::optional<Result<FixMsg>> item = source_->next();
    if (!item || !item->ok()) source_.reset();
    return item;
  }

 private:
  std::unique_ptr<core_batch::MessageSource> source_;
};

// Null means the conversion failed with a Python exception set, so the doors return null without
// raising their own.
std::shared_ptr<arrow::RecordBatchReader> batch_source(PyObject* object) {
  return lib::record_batch_reader_from_python(object);
}


PyObject* parse_text_arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("parse_text_arrow_reader", {"source"}, 1);
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::shared_ptr<arrow::RecordBatchReader> source = batch_source(slot[0]);
    if (!source) return nullptr;
    const FixCodec& codec = codec_of(self);
    // The lambda bounds the stretch without the interpreter lock: `unlocked` ends with it, so the
    // lock is held again when `export_fix_reader` makes Python objects.
    Result<std::shared_ptr<arrow::RecordBatchReader>> built = [&] {
      Release unlocked;
      return core_batch::parse_text_batches(codec, std::move(source));
    }();
    return export_fix_reader(std::move(built));
  });
}

PyObject* messages(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("messages", {"source"}, 1);
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::shared_ptr<arrow::RecordBatchReader> source = batch_source(slot[0]);
    if (!source) return nullptr;
    auto items = std::make_unique<RowMessageItems>(core_batch::row_messages(codec_of(self), std::move(source)));
    return new_fix_messages(std::move(items), nullptr);
  });
}

// Two objects share one `StreamError`: `PythonMessages` records what the iterable raised, and the
// wrapper added by `export_fix_reader` raises it again. With separate slots the caller would get
// only the placeholder text.
PyObject* arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("arrow_reader", {"schema", "messages"}, 2);
    PyObject* slot[2] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    // Read before the iterator is asked for, so a refused schema leaves a one-shot iterable
    // untouched.
    const std::optional<tessmar::Field> schema = field::extract_field(slot[0]);
    if (!schema) return nullptr;
    // A new reference that this function does not release; it goes through `PythonMessages` into
    // its `PythonItems`.
    PyObject* iterator = PyObject_GetIter(slot[1]);
    if (iterator == nullptr) return nullptr;
    auto error = std::make_shared<StreamError>();
    auto source = std::make_unique<PythonMessages>(iterator, error);
    Result<std::shared_ptr<arrow::RecordBatchReader>> built =
        core_batch::message_rows_reader(codec_of(self), *schema, std::move(source));
    return export_fix_reader(std::move(built), std::move(error));
  });
}

// Does all its work before returning, unlike the reader doors: the answer is a list, and one bad
// message or row discards the rows already made. The codec object is not used, so its settings
// have no effect on the rows.
PyObject* format_messages(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("format_messages", {"messages", "field"}, 2);
    PyObject* slot[2] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    const std::optional<tessmar::Field> root = field::extract_field(slot[1]);
    if (!root) return nullptr;
    Held iterator{PyObject_GetIter(slot[0])};
    if (!iterator) return nullptr;
    Held answer{PyList_New(0)};
    if (!answer) return nullptr;
    while (true) {
      Held object{PyIter_Next(iterator.get())};
      if (!object) {
        // `PyIter_Next` answers null both at the end and on an exception. Without this test an
        // iterator that raised would look finished and give a shortened list.
        if (PyErr_Occurred() != nullptr) return nullptr;
        break;
      }
      std::optional<FixMsg> message = extract_message_copy(object.get());
      if (!message) return nullptr;
      Result<Scalar> row = tessmar::fix::schema::format_messages(*message, *root);
      if (!row.ok()) return error_to_value_error(row.error());
      Held value{scalar::scalar_object(std::move(row).value())};
      // `PyList_Append` takes a reference of its own, so `value` can drop its one at the end of
      // the pass.
      if (!value || PyList_Append(answer.get(), value.get()) != 0) return nullptr;
    }
    // `answer` gives up its reference on return, so the caller needs a new one.
    return Py_NewRef(answer.get());
  });
}

PyObject* format_arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("format_arrow_reader", {"source", "field"}, 2);
    PyObject* slot[2] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    // The field is read before the source because opening a source may use it up; a refused field
    // leaves it alone.
    const std::optional<tessmar::Field> field = field::extract_field(slot[1]);
    if (!field) return nullptr;
    std::shared_ptr<arrow::RecordBatchReader> source = batch_source(slot[0]);
    if (!source) return nullptr;
    const FixCodec& codec = codec_of(self);
    Result<std::shared_ptr<arrow::RecordBatchReader>> built = [&] {
      Release unlocked;
      return core_batch::format_batches(codec, std::move(source), *field);
    }();
    return export_fix_reader(std::move(built));
  });
}

// Raises what ended a write: the sink's own exception as itself, else the
// I/O error's text as `ValueError`.
PyObject* write_failed(PythonWriter& writer, const Error& error) {
  if (writer.has_exception()) {
    writer.restore_exception();
    return nullptr;
  }
  return error_to_value_error(error);
}

// Reads runs of framed lines and writes them out until the source is done. The schema checks come
// before the first write, so a refused schema sends nothing to the sink.
PyObject* write_arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("write_arrow_reader", {"source", "sink"}, 2);
    PyObject* slot[2] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::shared_ptr<arrow::RecordBatchReader> source = batch_source(slot[0]);
    if (!source) return nullptr;
    Result<tessmar::Field> root = tessmar::fix::msgtype::fix_root_column(*source->schema());
    if (!root.ok()) return error_to_value_error(root.error());
    bool has_record = false;
    // One child named `fixentries` is enough, wherever it stands among the columns.
    for (const tessmar::Field& child : root->dtype().children()) has_record = has_record || child.name() == "fixentries";
    if (!has_record) {
      return error_to_value_error(Error(err::InvalidRecord{
          "fixentries", "expected a batch carrying its residual entries, got one holding only lifted columns"}));
    }
    const FixCodec& codec = codec_of(self);
    // A codec with no separator set writes SOH (0x01), the standard FIX field delimiter.
    const char separator = static_cast<char>(codec.separator.value_or(0x01));
    std::unique_ptr<core_batch::WireRuns> runs = core_batch::wire_runs(codec, std::move(source), separator);
    PythonWriter writer(slot[1]);
    std::uint64_t lines = 0;
    // A batch's lines are framed on the workers and handed to the sink in
    // pieces of at most this many bytes; the lines before a row that did not
    // read back are written before its error is raised.
    constexpr std::size_t kPieceBytes = 64 * 1024;
    while (true) {
      // The lock is let go only while a run is framed and is back before `writer.write`, which
      // reaches the Python sink.
      std::optional<core_batch::WireRun> run;
      {
        Release unlocked;
        run = runs->next();
      }
      if (!run) break;
      // A view into `run->text`, so `run` has to live until the inner loop is done.
      std::string_view rest = run->text;
      while (!rest.empty()) {
        // Moves on by what was accepted, not by what was offered. A run of 150000 bytes taken
        // whole goes out as 65536, 65536 and 18928; if only 10000 bytes of the first piece were
        // taken, the next would start at byte 10000.
        Result<std::size_t> written = writer.write(rest.substr(0, kPieceBytes));
        if (!written.ok()) {
          // The runs are torn down before the exception is made pending, so their cleanup does not
          // run with one set.
          runs.reset();
          return write_failed(writer, written.error());
        }
        rest.remove_prefix(written.value());
      }
      lines += run->lines;
      if (run->error) {
        runs.reset();
        return error_to_value_error(*run->error);
      }
    }
    // Pieces are cut by byte count, so a multi-byte character can be split between two writes.
    // That is fine while more text follows; a character still unfinished after the last run is an
    // error.
    if (writer.has_incomplete_text()) {
      return error_to_value_error(Error(err::Io{IoError::with_message(IoKind::InvalidData, "native codec emitted incomplete UTF-8")}));
    }
    return PyLong_FromUnsignedLongLong(lines);
  });
}

PyMethodDef g_arrow_methods[] = {
    method_def("parse_text_arrow_reader", parse_text_arrow_reader,
               "parse_text_arrow_reader(self, source)\n--\n\n"
               "Batches of capture rows read into batches of FIX rows led by the capture's own columns."),
    method_def("messages", messages,
               "messages(self, source)\n--\n\nThe messages of batches of FIX rows, read lazily."),
    method_def("arrow_reader", arrow_reader,
               "arrow_reader(self, schema, messages)\n--\n\nMessages laid out as batches of rows of `schema`."),
    method_def("format_messages", format_messages,
               "format_messages(self, messages, field)\n--\n\nEach message laid out as one row of `field`."),
    method_def("format_arrow_reader", format_arrow_reader,
               "format_arrow_reader(self, source, field)\n--\n\nBatches of FIX rows read again under `field`."),
    method_def("write_arrow_reader", write_arrow_reader,
               "write_arrow_reader(self, source, sink)\n--\n\n"
               "Batches of FIX rows written to `sink` as wire lines; answers the number of lines."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace
}  // namespace arrow_doors

PyObject* export_fix_reader(Result<std::shared_ptr<arrow::RecordBatchReader>> built,
                            std::shared_ptr<StreamError> error) {
  if (!built.ok()) return error_to_value_error(built.error());
  std::shared_ptr<arrow::RecordBatchReader> reader = std::move(built).value();
  // A caller with no Python iterable behind its reader leaves the slot null and exports the native
  // reader without the wrapper.
  if (error) reader = std::make_shared<arrow_doors::PythonFailingReader>(std::move(reader), std::move(error));
  return expression::reader_into_pyarrow(std::move(reader));
}

PyMethodDef* codec_arrow_methods() { return arrow_doors::g_arrow_methods; }

}  // namespace tessmar::py::fix
