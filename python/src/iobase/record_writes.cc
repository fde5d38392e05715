// The record writes of `IOBase`: `write_arrow`, and the `write_`,
// `overwrite_`, `append_` and `merge_` methods over eight input kinds, each
// "(input[, mode], *, options=None, **properties)". Every one assembles its
// options and runs the preparation of the write before it looks at its
// input, so a refused call leaves a one-shot input unread; the input is then
// converted under the interpreter lock (pandas and polars export to Arrow
// here) and the write runs with the lock released, every pull of a Python
// source attaching for itself.
#include "lib/instance.h"
#include "iobase/iobase.h"

#include <arrow/record_batch.h>
#include <nanobind/nanobind.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "arrow/root_schema.h"
#include "expression/type_names.h"
#include "field/object.h"
#include "iobase/frame_reader.h"
#include "lib/arrow_import.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/records.h"
#include "lib/rows.h"
#include "media/python_writes.h"
#include "serie/reader.h"
#include "serie/serie_reader.h"
#include "text/format.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

using ::tessmar::iobase::RecordOptions;
using lib::FrameKind;

// A reader whose source may be Python code: each pull takes the interpreter
// lock back, so the write around it can run without it.
class AttachedReader final : public arrow::RecordBatchReader {
 public:
  explicit AttachedReader(std::shared_ptr<arrow::RecordBatchReader> source) : source_(std::move(source)) {}
  ~AttachedReader() override {
    Attach attach;
    source_.reset();
  }
  std::shared_ptr<arrow::Schema> schema() const override { return source_->schema(); }
  arrow::Status ReadNext(std::shared_ptr<arrow::RecordBatch>* batch) override {
    Attach attach;
    if (!attach) return arrow::Status::Cancelled(Attach::kFinalizingMessage);
    return source_->ReadNext(batch);
  }

 private:
  std::shared_ptr<arrow::RecordBatchReader> source_;
};

// A method name as a template argument.
template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&name)[N]) { std::copy_n(name, N, text); }  // NOLINT(google-explicit-constructor)
};

// The input kinds; pandas and polars differ only by their frame library.
enum class Input : std::uint8_t { Reader, Table, Batch, Frames, Frame, Records };

// The mode of a method: fixed by its verb, or its `mode` argument.
enum class Verb : std::uint8_t { Write, Overwrite, Append, Merge };

constexpr const char* input_argument(Input kind) {
  switch (kind) {
    case Input::Reader: return "reader";
    case Input::Table: return "table";
    case Input::Batch: return "batch";
    case Input::Frames: return "frames";
    case Input::Frame: return "frame";
    case Input::Records: return "records";
  }
  return "value";
}

// What a write was called with.
struct WriteCall {
  PyObject* input = nullptr;
  PyObject* mode = nullptr;
  RecordCall record;
};

// "(input[, mode], *, options=None, **properties)": the input and, with
// `with_mode`, the mode are positional-or-keyword; `options` is keyword-only
// and every other keyword is a property. False with `TypeError` set.
bool parse_write(const char* name, const char* input, bool with_mode, bool mode_required, PyObject* const* args,
                 Py_ssize_t nargs, PyObject* kwnames, WriteCall* out) {
  const Py_ssize_t positional = PyVectorcall_NARGS(nargs);
  const Py_ssize_t most = with_mode ? 2 : 1;
  if (positional > most) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zd positional argument%s (%zd given)", name, most,
                 most == 1 ? "" : "s", positional);
    return false;
  }
  PyObject* slots[2] = {positional > 0 ? args[0] : nullptr, positional > 1 ? args[1] : nullptr};
  const char* names[2] = {input, "mode"};
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    Py_ssize_t length = 0;
    const char* key = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(kwnames, i), &length);
    if (key == nullptr) return false;
    const std::string_view text(key, static_cast<std::size_t>(length));
    PyObject* value = args[positional + i];
    int slot = -1;
    if (text == names[0]) slot = 0;
    if (with_mode && text == names[1]) slot = 1;
    if (slot >= 0) {
      if (slots[slot] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", name, names[slot]);
        return false;
      }
      slots[slot] = value;
    } else if (text == "options") {
      out->record.options = value == Py_None ? nullptr : value;
    } else {
      out->record.properties.emplace_back(std::string(text), value);
    }
  }
  for (int slot = 0; slot < (with_mode && mode_required ? 2 : 1); ++slot) {
    if (slots[slot] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %d)", name, names[slot], slot + 1);
      return false;
    }
  }
  if (slots[1] != nullptr && !PyUnicode_Check(slots[1])) {
    PyErr_Format(PyExc_TypeError, "%s() argument 'mode' must be str, not %s", name, Py_TYPE(slots[1])->tp_name);
    return false;
  }
  out->input = slots[0];
  out->mode = slots[1];
  return true;
}

// The mode a `mode` argument names; false with `ValueError` set.
bool parse_mode(PyObject* text, IOMode* out) {
  Py_ssize_t length = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text, &length);
  if (bytes == nullptr) return false;
  Result<IOMode> mode = parse_io_mode(std::string_view(bytes, static_cast<std::size_t>(length)));
  if (!mode.ok()) {
    error_to_value_error(mode.error());
    return false;
  }
  *out = *mode;
  return true;
}

std::nullptr_t expected(const char* what, PyObject* value) {
  PyErr_Format(PyExc_TypeError, "expected %s, got %s", what, expression::qualified_type_name(value).c_str());
  return nullptr;
}

// 1 when the object is a `pyarrow.{name}`, 0 when not (also when pyarrow is
// not imported: nothing can be one then), -1 with the exception set.
int is_pyarrow(PyObject* object, const char* name) {
  nb::object module = nb::steal(PyImport_GetModule(nb::str("pyarrow").ptr()));
  if (!module) return PyErr_Occurred() != nullptr ? -1 : 0;
  nb::object cls = nb::steal(PyObject_GetAttrString(module.ptr(), name));
  if (!cls) return -1;
  return PyObject_IsInstance(object, cls.ptr());
}

// An iterator over the value; with `TypeError` (what `expected` says) when
// it is not iterable. Null with the exception set.
nb::object iterator_of(PyObject* value, const char* what) {
  nb::object iterator = nb::steal(PyObject_GetIter(value));
  if (!iterator && PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    expected(what, value);
  }
  return iterator;
}

// How a Python input is cut into batches: the write's batch size and, for
// records, the declared field they are built under.
lib::RecordOptions conversion_options(const RecordOptions& options, bool declared) {
  lib::RecordOptions conversion = lib::RecordOptions::Defaults();
  conversion.batch_rows = options.write_batch_row_size();
  if (declared) conversion.target = options.field();
  // A record the declared field cannot hold fails the write (under the
  // write's own `safe`) rather than being stored as a default.
  conversion.cast = CastOptions{options.safe, CastNullability::Strict, CastRepresentation::Value};
  return conversion;
}

// 1 when the record is a dataclass instance, 0 when not, -1 with the exception set.
int is_dataclass_record(PyObject* record) {
  if (PyType_Check(record)) return 0;
  return PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(record)), "__dataclass_fields__");
}

// Dataclass and sequence records read as mappings (`_record_mappings`): a
// dataclass first record without a declared field declares its class's
// field for this write; sequences are named by the declared field's columns.
// The iterator of mappings, null with the exception set.
nb::object as_mappings(nb::object first, PyObject* rest, RecordOptions& options) {
  const int dataclass = is_dataclass_record(first.ptr());
  if (dataclass < 0) return {};
  nb::object classes = nb::steal(PyImport_ImportModule("tessmar._classes"));
  if (!classes) return {};
  if (dataclass > 0 && options.field() == nullptr) {
    nb::object declared = nb::steal(PyObject_CallMethod(classes.ptr(), "field", "O", first.ptr()));
    if (!declared) return {};
    std::optional<Field> field = py::field::extract_field(declared.ptr());
    if (!field) return {};
    // The class gives the columns; the root keeps the name the options carry.
    options.set_declared_field(std::move(*field).with_name(SmallString(options.field_name())));
  }
  // Sequence rows fill the declared columns in order; without a declared
  // field `_record_mappings` refuses them as they come.
  nb::object names = nb::none();
  if (const std::shared_ptr<const Field> field = options.field()) {
    RecordResult<std::span<const Field>> children = arrow_records::require_tabular_root(*field);
    if (!children.ok()) {
      record_error_to_value_error(children.error());
      return {};
    }
    names = nb::steal(PyList_New(0));
    if (!names) return {};
    for (const Field& child : *children) {
      nb::object name = nb::steal(PyUnicode_FromStringAndSize(child.name().data(),
                                                              static_cast<Py_ssize_t>(child.name().size())));
      if (!name || PyList_Append(names.ptr(), name.ptr()) != 0) return {};
    }
  }
  nb::object itertools = nb::steal(PyImport_ImportModule("itertools"));
  if (!itertools) return {};
  nb::object head = nb::steal(PyTuple_Pack(1, first.ptr()));
  if (!head) return {};
  nb::object records = nb::steal(PyObject_CallMethod(itertools.ptr(), "chain", "OO", head.ptr(), rest));
  if (!records) return {};
  return nb::steal(PyObject_CallMethod(classes.ptr(), "_record_mappings", "OO", records.ptr(), names.ptr()));
}

std::shared_ptr<arrow::RecordBatchReader> records_reader(PyObject* value, RecordOptions& options) {
  // Columns iterate their values, which are no records (an absent struct
  // row of an Arrow array would read as a row of nulls): a column of ours or
  // an Arrow array is written as the rows it holds.
  int column = serie::is_held_column(value) ? 1 : is_pyarrow(value, "Array");
  if (column == 0) column = is_pyarrow(value, "ChunkedArray");
  if (column < 0) return nullptr;
  if (column > 0) {
    const lib::RecordOptions conversion = conversion_options(options, true);
    return serie::held_rows(value, conversion.target.get(), conversion.cast);
  }
  const int mapping = lib::is_mapping(value);
  if (mapping < 0) return nullptr;
  if (mapping > 0) {
    PyErr_SetString(PyExc_TypeError, "expected an iterable of records, got one mapping; wrap it in a list");
    return nullptr;
  }
  nb::object iterator = iterator_of(value, "an iterable of mapping, sequence, or dataclass records");
  if (!iterator) return nullptr;
  nb::object first = nb::steal(PyIter_Next(iterator.ptr()));
  if (!first) {
    if (PyErr_Occurred() != nullptr) return nullptr;
    // No record: the declared field alone gives the shape written.
    if (const std::shared_ptr<const Field> field = options.field()) return serie::empty_rows(*field);
    PyErr_SetString(PyExc_ValueError, "empty records cannot infer a field; declare options.field");
    return nullptr;
  }
  const int first_mapping = lib::is_mapping(first.ptr());
  if (first_mapping < 0) return nullptr;
  if (first_mapping == 0 && PyUnicode_Check(first.ptr())) {
    PyErr_SetString(PyExc_TypeError, "expected a row as a mapping or a sequence of its values, got a string");
    return nullptr;
  }
  // Every row passes `_record_mappings` once the first is a record it reads,
  // so a later dataclass, sequence or string row is read or refused as a first one.
  if (!PyBytes_Check(first.ptr())) {
    const int dataclass = first_mapping > 0 ? 0 : is_dataclass_record(first.ptr());
    if (dataclass < 0) return nullptr;
    if (first_mapping > 0 || dataclass > 0 || PyTuple_Check(first.ptr()) || PyList_Check(first.ptr())) {
      iterator = as_mappings(std::move(first), iterator.ptr(), options);
      if (!iterator) return nullptr;
      first = nb::steal(PyIter_Next(iterator.ptr()));
      if (!first) {
        if (PyErr_Occurred() == nullptr) no_rows_for_schema().raise();
        return nullptr;
      }
    }
  }
  return lib::record_batch_from_pylist(iterator.ptr(), first.ptr(), conversion_options(options, true));
}

std::shared_ptr<arrow::RecordBatchReader> frames_reader(PyObject* value, FrameKind kind, const RecordOptions& options) {
  const int one = is_frame(value, kind);
  if (one < 0) return nullptr;
  if (one > 0) return frame_to_reader(value, kind);
  const std::string what = std::string("a ") + lib::frame_kind_name(kind) + " frame or an iterable of them";
  nb::object iterator = iterator_of(value, what.c_str());
  if (!iterator) return nullptr;
  return lib::schema_from_first_item(iterator.ptr(), conversion_options(options, false), kind);
}

// The reader of every input kind but a held batch; null with the exception set.
std::shared_ptr<arrow::RecordBatchReader> input_reader(Input input, FrameKind kind, PyObject* value,
                                                       RecordOptions& options) {
  switch (input) {
    case Input::Reader: {
      constexpr const char* kReader = "a pyarrow.RecordBatchReader or Arrow C stream reader";
      // Whole tables, batches and frames have methods of their own.
      for (const char* name : {"Table", "RecordBatch"}) {
        const int found = is_pyarrow(value, name);
        if (found != 0) return found < 0 ? nullptr : expected(kReader, value);
      }
      for (FrameKind library : {FrameKind::Pandas, FrameKind::Polars}) {
        const int found = is_frame(value, library);
        if (found != 0) return found < 0 ? nullptr : expected(kReader, value);
      }
      return arrow_reader_from_python(value);
    }
    case Input::Table: {
      const int found = is_pyarrow(value, "Table");
      if (found <= 0) return found < 0 ? nullptr : expected("a pyarrow.Table", value);
      return arrow_reader_from_python(value);
    }
    case Input::Frames: return frames_reader(value, kind, options);
    case Input::Frame: return frame_to_reader(value, kind);
    case Input::Records: return records_reader(value, options);
    case Input::Batch: break;
  }
  PyErr_SetString(PyExc_SystemError, "a held batch has no reader");
  return nullptr;
}

bool batch_input(PyObject* value, std::shared_ptr<arrow::RecordBatch>* out) {
  const int found = is_pyarrow(value, "RecordBatch");
  if (found <= 0) {
    if (found == 0) expected("a pyarrow.RecordBatch", value);
    return false;
  }
  return arrow_batch_from_python(value, out);
}

constexpr IOMode verb_mode(Verb verb) {
  switch (verb) {
    case Verb::Append: return IOMode::Append;
    case Verb::Merge: return IOMode::Merge;
    default: return IOMode::Overwrite;
  }
}

template <Name Method, Verb V, Input Kind, FrameKind Frames = FrameKind::Any>
PyObject* record_write(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    constexpr bool kParsed = V == Verb::Write;
    WriteCall call;
    if (!parse_write(Method.text, input_argument(Kind), kParsed, kParsed, args, nargs, kwnames, &call)) return nullptr;
    return change_core(self, [&](CoreHandle& handle) -> PyObject* {
      IOMode mode = verb_mode(V);
      if (kParsed && !parse_mode(call.mode, &mode)) return nullptr;
      // Every refusal comes before the input is touched.
      if (call.record.options == nullptr && text::format_from_mime_type(handle.media_type()).ok()) {
        // A structured document holds no records: its media type alone says
        // so, before a remote handle settles its role with a request.
        Result<RecordOptions> refused = RecordOptions::for_media_type(handle.media_type().base());
        if (!refused.ok()) return error_to_value_error(refused.error());
      }
      std::optional<RecordOptions> assembled;
      if (!resolve_record_options(&handle, call.record, OptionsForm::Required, &assembled)) return nullptr;
      Result<std::optional<RecordOptions>> prepared = [&] {
        Release release;
        return media::partition::write_python_records(handle, mode, std::move(*assembled));
      }();
      if (!prepared.ok()) return error_to_python(prepared.error());
      if (!*prepared) Py_RETURN_NONE;
      // A dataclass record may declare the field of this write.
      RecordOptions& options = **prepared;
      Status written = ok_status();
      if constexpr (Kind == Input::Batch) {
        std::shared_ptr<arrow::RecordBatch> batch;
        if (!batch_input(call.input, &batch)) return nullptr;
        {
          Release release;
          written = handle.write_arrow_batch(std::move(batch), mode, options);
        }
        if (!written.ok()) return error_to_value_error(written.error());
        Py_RETURN_NONE;
      } else {
        std::shared_ptr<arrow::RecordBatchReader> source = input_reader(Kind, Frames, call.input, options);
        if (source == nullptr) return nullptr;
        auto reader = std::make_shared<AttachedReader>(std::move(source));
        {
          Release release;
          written = handle.write_arrow_reader(std::move(reader), mode, options);
        }
        if (!written.ok()) return error_to_python(written.error());
        Py_RETURN_NONE;
      }
    });
  });
}

// The value of `write_arrow` as a `SerieReader`, read as `SerieReader.from_`
// reads it but for values that name no rows, which are refused: a stream
// from Python attaches for each pull. None with the exception set.
std::optional<SerieReader> serie_value(PyObject* value, const std::optional<RecordOptions>& options) {
  const std::shared_ptr<const Field> declared = options ? options->field() : nullptr;
  ColumnSource source;
  if (!serie::value_source(value, serie::ValueRows::Only, declared.get(), CastOptions(), &source)) {
    return std::nullopt;
  }
  if (auto* stream = std::get_if<std::shared_ptr<arrow::RecordBatchReader>>(&source.value)) {
    *stream = std::make_shared<AttachedReader>(std::move(*stream));
  }
  RecordResult<SerieReader> reader = serie::reader_from_source(std::move(source), nullptr, CastOptions());
  if (!reader.ok()) {
    record_error_to_value_error(reader.error());
    return std::nullopt;
  }
  return std::move(reader).value();
}

PyObject* write_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    WriteCall call;
    if (!parse_write("write_arrow", "value", true, false, args, nargs, kwnames, &call)) return nullptr;
    return change_core(self, [&](CoreHandle& handle) -> PyObject* {
      std::optional<RecordOptions> options;
      if (!resolve_record_options(&handle, call.record, OptionsForm::Optional, &options)) return nullptr;
      std::optional<SerieReader> value = serie_value(call.input, options);
      if (!value) return nullptr;
      IOMode mode = IOMode::Overwrite;
      if (call.mode != nullptr && !parse_mode(call.mode, &mode)) return nullptr;
      Status written = ok_status();
      {
        Release release;
        written = handle.write_arrow(std::move(*value), mode, options ? &*options : nullptr);
      }
      if (!written.ok()) return error_to_python(written.error());
      Py_RETURN_NONE;
    });
  });
}

// The signatures and docstrings: the verb's sentence, the input, and what
// every write shares (options, refusals, cost, no coordination).
#define TM_VERB_SIGNATURE(name, argument) name "($self, " argument ", *, options=None, **properties)\n--\n\n"
#define TM_MODE_SIGNATURE(name, argument) name "($self, " argument ", mode, *, options=None, **properties)\n--\n\n"
#define TM_WRITE_NOTES                                                                                            \
  "\n\n`options` is a `RecordOptions` (the handle's own record options when\n"                                  \
  "absent); further keywords set its settings on a copy (`merge_by`,\n"                                        \
  "`commit_row_size`, `field`, ...) and an unknown name is refused. The\n"                                       \
  "mode, the merge keys, a `commit_row_size` of 0 and limits beside merge\n"                                     \
  "keys are refused before the input is read, so a refused call leaves an\n"                                     \
  "iterator unconsumed; a `max_row_size` or `max_byte_size` of 0 writes no\n"                                    \
  "row (an overwrite leaves the declared field's shape, empty).\n\n"                                            \
  "Cost: every commit (`commit_row_size` rows, else the whole input) of an\n"                                    \
  "append or merge rereads the stored rows and rewrites the whole container;\n"                                  \
  "an overwrite rewrites it. Two writers of one container are not\n"                                             \
  "coordinated: the last replacement wins. A partitioned folder writes\n"                                       \
  "the leaves of each batch side by side on Arrow's CPU pool, up to the\n"                                      \
  "processors available (and `pyarrow.cpu_count()`) at a time, each leaf on\n"                                  \
  "one thread; an overwrite moves its staged leaves over the stored ones\n"                                     \
  "only once every leaf is written."

#define TM_INPUT_READER "the batches of a `pyarrow.RecordBatchReader` or Arrow C stream"
#define TM_INPUT_TABLE "the rows of a `pyarrow.Table`"
#define TM_INPUT_BATCH "one `pyarrow.RecordBatch`"
#define TM_INPUT_PANDAS "pandas frames (one `DataFrame` or an iterable of them, converted one at a time)"
#define TM_INPUT_POLARS "polars frames (one `DataFrame` or `LazyFrame`, or an iterable of them)"
#define TM_INPUT_PANDAS_FRAME "one pandas `DataFrame`"
#define TM_INPUT_POLARS_FRAME "one polars `DataFrame` or `LazyFrame` (collected)"
#define TM_INPUT_RECORDS "records (mappings, dataclass instances, or sequences in the declared field's column order)"

#define TM_WRITE_FAMILY(prefix, Verb_, signature, before, after)                                                     \
  method_def(prefix "arrow_reader", (record_write<prefix "arrow_reader", Verb_, Input::Reader>),                    \
             signature(prefix "arrow_reader", "reader") before TM_INPUT_READER after TM_WRITE_NOTES),               \
      method_def(prefix "arrow_table", (record_write<prefix "arrow_table", Verb_, Input::Table>),                   \
                 signature(prefix "arrow_table", "table") before TM_INPUT_TABLE after TM_WRITE_NOTES),              \
      method_def(prefix "arrow_batch", (record_write<prefix "arrow_batch", Verb_, Input::Batch>),                   \
                 signature(prefix "arrow_batch", "batch") before TM_INPUT_BATCH after TM_WRITE_NOTES),              \
      method_def(prefix "pandas", (record_write<prefix "pandas", Verb_, Input::Frames, FrameKind::Pandas>),         \
                 signature(prefix "pandas", "frames") before TM_INPUT_PANDAS after TM_WRITE_NOTES),                 \
      method_def(prefix "polars", (record_write<prefix "polars", Verb_, Input::Frames, FrameKind::Polars>),         \
                 signature(prefix "polars", "frames") before TM_INPUT_POLARS after TM_WRITE_NOTES),                 \
      method_def(prefix "pandas_frame",                                                                             \
                 (record_write<prefix "pandas_frame", Verb_, Input::Frame, FrameKind::Pandas>),                     \
                 signature(prefix "pandas_frame", "frame") before TM_INPUT_PANDAS_FRAME after TM_WRITE_NOTES),      \
      method_def(prefix "polars_frame",                                                                             \
                 (record_write<prefix "polars_frame", Verb_, Input::Frame, FrameKind::Polars>),                     \
                 signature(prefix "polars_frame", "frame") before TM_INPUT_POLARS_FRAME after TM_WRITE_NOTES),      \
      method_def(prefix "records", (record_write<prefix "records", Verb_, Input::Records>),                         \
                 signature(prefix "records", "records") before TM_INPUT_RECORDS after TM_WRITE_NOTES)

PyMethodDef g_record_write_methods[] = {
    method_def("write_arrow", write_arrow,
               "write_arrow($self, value, mode=\"overwrite\", *, options=None, **properties)\n--\n\n"
               "Write the rows of any Arrow-convertible value (a `Serie`, `ChunkedSerie`\n"
               "or `SerieReader`, a PyArrow array, table or reader, a pandas or polars\n"
               "frame, a NumPy array, an Arrow C stream, a sequence or iterator of\n"
               "records) in the mode given; a value that names no rows is refused with\n"
               "`TypeError` before anything is written. Without `options` or keywords\n"
               "the handle's media type chooses the record encoding; keywords alone\n"
               "start from the handle's own record options." TM_WRITE_NOTES),
    TM_WRITE_FAMILY("write_", Verb::Write, TM_MODE_SIGNATURE, "Write ", " using an explicit mode (overwrite, append or merge)."),
    TM_WRITE_FAMILY("overwrite_", Verb::Overwrite, TM_VERB_SIGNATURE, "Replace this resource with ", "."),
    TM_WRITE_FAMILY("append_", Verb::Append, TM_VERB_SIGNATURE, "Append ", " after this resource's stored rows."),
    TM_WRITE_FAMILY("merge_", Verb::Merge, TM_VERB_SIGNATURE, "Merge ",
                    " into this resource's stored rows by the match key (`merge_by`): a stored row whose key "
                    "comes in is replaced by the last incoming row of that key, new keys follow."),
    {nullptr, nullptr, 0, nullptr},
};

#undef TM_WRITE_FAMILY
#undef TM_VERB_SIGNATURE
#undef TM_MODE_SIGNATURE

}  // namespace

std::shared_ptr<arrow::RecordBatchReader> records_reader_from_python(PyObject* value,
                                                                     ::tessmar::iobase::RecordOptions& options) {
  return records_reader(value, options);
}

bool add_record_write_members(PyObject* type) { return add_methods(type, g_record_write_methods); }

}  // namespace tessmar::py::iobase
