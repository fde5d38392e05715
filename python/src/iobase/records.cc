// The record reads of `IOBase`: `read_arrow_reader`, `read_arrow`,
// `read_arrow_field`, the rows as Python values (`read_records`), as pandas
// and polars frames and as scans, each "(*, options=None, **properties)",
// and the counts `row_size` and `column_size`. The options are assembled
// here for every record read and write (None, a media type, an options
// object), the keyword properties set on a copy in call order, and the
// handle's record operation does the rest.
#include "lib/instance.h"
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

#include <arrow/record_batch.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "arrow/root_schema.h"
#include "codec/record_options.h"
#include "expression/type_names.h"
#include "iceberg/schema_field.h"
#include "lib/records.h"
#include "media_type/media_type.h"
#include "expression/pyarrow_io.h"
#include "field/field.h"
#include "field/object.h"
#include "iobase/record_options.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "mime_type/mime_type.h"
#include "serie/reader.h"
#include "serie/serie_reader.h"
#include "text/codec/text_options.h"
#include "text/options.h"
#include "uri/classes.h"

namespace nb = nanobind;

namespace tessmar::py::iobase {
namespace {

using ::tessmar::iobase::RecordEncoding;
using ::tessmar::iobase::RecordOptions;

// "(*, options=None, **properties)", or with `positional` named, one
// argument before them that may also be given by that keyword.
bool parse_call(const char* name, Py_ssize_t nargs, PyObject* const* args, PyObject* kwnames, RecordCall* out,
                const char* positional_name = nullptr, PyObject** positional_value = nullptr) {
  // The flag bit that vectorcall may set in `nargs` is masked off, leaving the plain count. `self`
  // isn't in `args`, so both numbers in the message below add one for it: `read_arrow(1)` has
  // `most` 0 and `positional` 1 and reports "takes 1 positional argument but 2 were given".
  const Py_ssize_t positional = PyVectorcall_NARGS(nargs);
  const Py_ssize_t most = positional_name != nullptr ? 1 : 0;
  if (positional > most) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd were given", name, most + 1,
                 most == 0 ? "" : "s", positional + 1);
    return false;
  }
  // The caller must have set `*positional_value` to null beforehand, because the keyword branch
  // below reads a non-null value as "already given". Values stored here and in `out` are borrowed
  // from the argument array, so they hold for the duration of the call and no longer.
  if (positional > 0) *positional_value = args[0];
  // `kwnames` is null when the call has no keywords.
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    Py_ssize_t length = 0;
    const char* key = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(kwnames, i), &length);
    if (key == nullptr) return false;
    // Keyword values follow the positional ones in the same array. For `read_records(C,
    // safe=True)`, `positional` is 1, so keyword 0 takes its value from `args[1]`.
    PyObject* value = args[positional + i];
    std::string text(key, static_cast<std::size_t>(length));
    if (text == "options") {
      // An explicit `options=None` is stored as null and so can't be told from an absent one by
      // the code that follows.
      out->options = value == Py_None ? nullptr : value;
    } else if (positional_name != nullptr && text == positional_name) {
      // A positional None is still a non-null pointer here, so `read_records(None, cls=C)` is
      // rejected as a duplicate too. Callers must turn None into null after parsing, not before.
      if (*positional_value != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", name, positional_name);
        return false;
      }
      *positional_value = value;
    } else {
      // Any other name is accepted at this point. Whether it is a real setting is decided when
      // `resolve_record_options` assigns it as an attribute, and the vector keeps the order in
      // which the keywords were written.
      out->properties.emplace_back(std::move(text), value);
    }
  }
  return true;
}

// The native options of an `options` value; false with the exception set.
bool options_of_value(PyObject* value, RecordOptions* out) {
  // Both probes answer in three ways: positive when `value` was of their type and `out` is filled,
  // negative when an exception is set, and 0 when the value is of another type and the next form
  // should be tried. What neither recognises is taken as a media type, so that conversion words
  // the error for a value of the wrong type.
  const int is_record = codec::record_options_from_python(value, out);
  if (is_record != 0) return is_record > 0;
  const int is_text = text_options_value(value, out);
  if (is_text != 0) return is_text > 0;
  std::optional<MediaType> media = uri::extract_media_type(value);
  if (!media) return false;
  // A media type that parses may still have no record options, which is reported as `ValueError`.
  // `base()` is what selects them.
  Result<RecordOptions> made = RecordOptions::for_media_type(media->base());
  if (!made.ok()) {
    error_to_value_error(made.error());
    return false;
  }
  *out = std::move(made).value();
  return true;
}

// A strong reference to a Python object that native readers can hold; it is
// dropped under the interpreter lock, and not at all once the interpreter is
// finalizing.
std::shared_ptr<const void> python_owner(PyObject* object) {
  // The count is raised before the pointer is built, so it must be called with the interpreter
  // lock held. Should allocating the control block throw, `shared_ptr` runs the deleter on the
  // object, which keeps the count balanced.
  Py_INCREF(object);
  return std::shared_ptr<const void>(object, [](const void* held) {
    // The last native holder may let go on a thread that doesn't hold the lock, hence the attach
    // here. When attaching fails, the reference is left undropped, since touching the count
    // without the lock would corrupt it.
    const py::Attach attached;
    if (attached) Py_DECREF(const_cast<PyObject*>(static_cast<const PyObject*>(held)));
  });
}

// The common frame of the reads that take nothing but options: parse the arguments, reach the
// native handle, resolve the options, then run `body`. A null return from any step means that the
// exception is already set, and it passes straight through. `read_records` and `scan_rows` repeat
// these steps themselves, the first for its `cls` argument and the second because it needs a
// mutable handle.
template <class Body>
PyObject* record_read(PyObject* self, const char* name, OptionsForm form, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, Body&& body) {
  return guard([&]() -> PyObject* {
    RecordCall call;
    if (!parse_call(name, nargs, args, kwnames, &call)) return nullptr;
    return read_core(self, [&](const CoreHandle& handle) -> PyObject* {
      std::optional<RecordOptions> options;
      if (!resolve_record_options(&handle, call, form, &options)) return nullptr;
      // `options` can be empty here under `OptionsForm::Optional` alone. A body used with
      // `Required` may dereference it without a check.
      return body(handle, options);
    });
  });
}

// Failures go through `error_to_python`, whereas the pandas, polars and row reads use
// `value_reader` and answer each one as `ValueError`.
PyObject* read_arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_read(self, "read_arrow_reader", OptionsForm::Required, args, nargs, kwnames,
                     [](const CoreHandle& handle, const std::optional<RecordOptions>& options) -> PyObject* {
                       auto reader = open_released(handle, [&] { return handle.read_arrow_reader(*options); });
                       if (!reader.ok()) return error_to_python(reader.error());
                       return expression::reader_into_pyarrow(std::move(reader).value());
                     });
}

PyObject* read_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_read(self, "read_arrow", OptionsForm::Optional, args, nargs, kwnames,
                     [self](const CoreHandle& handle, const std::optional<RecordOptions>& options) -> PyObject* {
                       // A bare `read_arrow()` leaves `options` empty and passes null, which
                       // leaves the choice to the handle. As soon as an option or a keyword is
                       // given, the resolved options are passed by address and live until the body
                       // returns.
                       auto reader = open_released(handle, [&] { return handle.read_arrow(options ? &*options : nullptr); });
                       if (!reader.ok()) return error_to_python(reader.error());
                       // A document's reader reads through the handle: it keeps the handle alive.
                       reader->keep_alive(python_owner(self));
                       return serie::serie_reader_to_python(std::move(reader).value());
                     });
}

PyObject* read_arrow_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_read(self, "read_arrow_field", OptionsForm::Required, args, nargs, kwnames,
                     [](const CoreHandle& handle, const std::optional<RecordOptions>& options) -> PyObject* {
                       auto field = open_released(handle, [&] { return handle.read_arrow_field(*options); });
                       if (!field.ok()) return error_to_value_error(field.error());
                       return py::field::new_field(std::move(field).value());
                     });
}

// ----- counts -------------------------------------------------------------

// The counts answer every failure, a missing resource included, as
// `ValueError` with its text.
template <Result<std::uint64_t> (CoreHandle::*Count)() const>
PyObject* count_getter(PyObject* self, void*) {
  // The member to call is a template argument because a getter slot takes a plain function
  // pointer. Each property gets its own instantiation, and the slot's `void*` closure stays
  // unused.
  return guard([&]() -> PyObject* {
    return read_core(self, [](const CoreHandle& handle) -> PyObject* {
      Result<std::uint64_t> count = open_released(handle, [&] { return (handle.*Count)(); });
      if (!count.ok()) return error_to_value_error(count.error());
      return PyLong_FromUnsignedLongLong(*count);
    });
  });
}

// The null setters make both properties read-only, and the entry of nulls ends the table.
PyGetSetDef g_record_getsets[] = {
    {"row_size", count_getter<&CoreHandle::row_size>, nullptr,
     "The number of logical rows, counted without building them: a `Text`\n"
     "under its own text settings, any other resource in the record encoding\n"
     "its media type names (`ValueError` when it names none).",
     nullptr},
    {"column_size", count_getter<&CoreHandle::column_size>, nullptr,
     "The number of columns of the stored records' root field, no row read.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ----- rows as Python values ----------------------------------------------

// The boxed reader of a read that hands rows to Python objects: every
// failure as `ValueError` with its text. Null with the exception set.
std::shared_ptr<arrow::RecordBatchReader> value_reader(const CoreHandle& handle, const RecordOptions& options) {
  // The arrow reads convert errors with `error_to_python` instead, so swapping this helper into
  // them would change which exceptions their callers see.
  Result<std::shared_ptr<arrow::RecordBatchReader>> reader =
      open_released(handle, [&] { return handle.read_arrow_reader(options); });
  if (!reader.ok()) {
    error_to_value_error(reader.error());
    return nullptr;
  }
  return std::move(reader).value();
}

// 1 when `cls` is a dataclass type, 0 with `TypeError` set when it is not,
// -1 with what `is_dataclass` raised.
int dataclass_type(PyObject* cls) {
  // `dataclasses.is_dataclass` is also true for an instance of a dataclass, so the type check has
  // to come first. Without it `read_records(point)` would pass where only `read_records(Point)` is
  // meant.
  if (PyType_Check(cls)) {
    nb::object dataclasses = nb::steal(PyImport_ImportModule("dataclasses"));
    if (!dataclasses) return -1;
    nb::object answer = nb::steal(PyObject_CallMethod(dataclasses.ptr(), "is_dataclass", "O", cls));
    if (!answer) return -1;
    const int truth = PyObject_IsTrue(answer.ptr());
    // This returns for 1 and for -1, the latter with the exception from the truth test set. A 0
    // falls through to the `TypeError` below, which therefore covers both a class that isn't a
    // dataclass and a value that isn't a class.
    if (truth != 0) return truth;
  }
  PyErr_Format(PyExc_TypeError, "expected a dataclass type or None, got %s",
               expression::qualified_type_name(cls).c_str());
  return 0;
}

// The order matters: the class must shape the options before the reader is opened, and the row
// field is taken from the opened reader's schema, so it describes the rows as projected and cast
// rather than as stored.
PyObject* read_records(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    RecordCall call;
    PyObject* cls = nullptr;
    if (!parse_call("read_records", nargs, args, kwnames, &call, "cls", &cls)) return nullptr;
    // From here on null stands for "no class", whether `cls` was omitted or given as None.
    if (cls == Py_None) cls = nullptr;
    return read_core(self, [&](const CoreHandle& handle) -> PyObject* {
      std::optional<RecordOptions> options;
      if (!resolve_record_options(&handle, call, OptionsForm::Required, &options)) return nullptr;
      if (cls != nullptr) {
        // Both 0 and -1 leave an exception set, so one test covers them.
        if (dataclass_type(cls) <= 0) return nullptr;
        // The class projects and casts the read unless the options declare a field.
        if (options->field() == nullptr) {
          // The field derived from the class takes the name held in the options, so a name given
          // as a keyword still applies. A declared `field` wins over the class, which then serves
          // only to build the row objects.
          std::optional<Field> root = iceberg::extract_schema_field(cls, options->field_name());
          if (!root) return nullptr;
          options->set_declared_field(std::move(root));
        }
      }
      std::shared_ptr<arrow::RecordBatchReader> reader = value_reader(handle, *options);
      if (reader == nullptr) return nullptr;
      // The schema must be read while `reader` still owns the stream, as the pointer is moved into
      // the iterator below.
      Result<Field> row = arrow_records::root_field_from_schema("row", *reader->schema());
      if (!row.ok()) return error_to_value_error(row.error());
      // Stays null without a class, and the iterator receives that null as its factory.
      nb::object factory;
      if (cls != nullptr) {
        factory = nb::steal(lib::record_factory(cls));
        if (!factory) return nullptr;
      }
      return new_record_iterator(std::move(reader), std::move(row).value(), factory.ptr());
    });
  });
}

// ----- frames and scans ----------------------------------------------------

// One frame per batch, converted when the caller steps:
// `map(to_pandas, reader)` or `map(polars.from_arrow, reader)`.
PyObject* reader_to_frames(std::shared_ptr<arrow::RecordBatchReader> reader, lib::FrameKind kind) {
  // Importing first makes a missing library fail before the reader is exported. For pandas the
  // module isn't used afterwards, as the conversion goes through the `to_pandas` method of each
  // PyArrow batch.
  nb::object library = nb::steal(lib::import_frame_library(kind));
  if (!library) return nullptr;
  nb::object convert;
  if (kind == lib::FrameKind::Pandas) {
    nb::object operator_module = nb::steal(PyImport_ImportModule("operator"));
    if (!operator_module) return nullptr;
    // `methodcaller("to_pandas")` builds a callable that runs `batch.to_pandas()` on its argument,
    // the one-argument shape that `map` needs. Polars has such a function already in `from_arrow`.
    convert = nb::steal(PyObject_CallMethod(operator_module.ptr(), "methodcaller", "s", "to_pandas"));
  } else {
    convert = nb::steal(PyObject_GetAttrString(library.ptr(), "from_arrow"));
  }
  if (!convert) return nullptr;
  nb::object exported = nb::steal(expression::reader_into_pyarrow(std::move(reader)));
  if (!exported) return nullptr;
  nb::object builtins = nb::steal(PyImport_ImportModule("builtins"));
  if (!builtins) return nullptr;
  // `map` is lazy and holds its own references to the callable and the reader, so both outlive the
  // locals here. A batch that fails to read or convert raises when the caller steps to it, not
  // from this call.
  return PyObject_CallMethod(builtins.ptr(), "map", "OO", convert.ptr(), exported.ptr());
}

// Every row in one frame of the library.
PyObject* reader_to_one_frame(std::shared_ptr<arrow::RecordBatchReader> reader, lib::FrameKind kind) {
  nb::object library = nb::steal(lib::import_frame_library(kind));
  if (!library) return nullptr;
  nb::object exported = nb::steal(expression::reader_into_pyarrow(std::move(reader)));
  if (!exported) return nullptr;
  // `read_all` drains the stream into one table, so every batch is in memory before the conversion
  // begins.
  nb::object table = nb::steal(PyObject_CallMethod(exported.ptr(), "read_all", nullptr));
  if (!table) return nullptr;
  if (kind == lib::FrameKind::Pandas) return PyObject_CallMethod(table.ptr(), "to_pandas", nullptr);
  return PyObject_CallMethod(library.ptr(), "from_arrow", "O", table.ptr());
}

// The two template arguments choose one of four methods at compile time. `reader_to_frames` with
// `Polars` gives `kOne` false and the name "read_polars", which is used in argument errors and so
// must match the name in the method table.
template <PyObject* (*Convert)(std::shared_ptr<arrow::RecordBatchReader>, lib::FrameKind), lib::FrameKind Kind>
PyObject* frame_read(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr bool kOne = Convert == &reader_to_one_frame;
  constexpr const char* kName = Kind == lib::FrameKind::Pandas ? (kOne ? "read_pandas_frame" : "read_pandas")
                                                                : (kOne ? "read_polars_frame" : "read_polars");
  return record_read(self, kName, OptionsForm::Required, args, nargs, kwnames,
                     [](const CoreHandle& handle, const std::optional<RecordOptions>& options) -> PyObject* {
                       std::shared_ptr<arrow::RecordBatchReader> reader = value_reader(handle, *options);
                       if (reader == nullptr) return nullptr;
                       // `Convert` takes over the reader, and its null result passes on the
                       // exception it set.
                       return Convert(std::move(reader), Kind);
                     });
}

// The path of a local, uncompressed Parquet file that PyArrow or polars can
// scan themselves, the handle closed first so they read what it published;
// none for any other resource. False with the exception set.
bool local_parquet_path(CoreHandle& handle, std::optional<std::string>* out) {
  // True with `out` left empty means "use the native reader" and isn't an error. The cheap tests
  // come first and have no side effects, so a handle that doesn't qualify is left open.
  const MediaType media = handle.media_type();
  // A non-empty list of encodings, such as gzip around the file, rules the path out, because an
  // outside scanner would find the encoded bytes rather than Parquet.
  if (!media.encodings().empty() || media.mime().as_str() != "application/vnd.apache.parquet") return true;
  std::optional<Url> url = handle.url();
  if (!url) return true;
  Result<std::string> path = url->uri().into_path();
  // A URL that can't be turned into a path is no failure of the scan, so its error is dropped and
  // the native reader serves the call.
  if (!path.ok()) return true;
  // Closing precedes filling `out`, so a path is handed on only after the close succeeded. A
  // failed close is the one case that returns false.
  Status closed = open_released(handle, [&] { return handle.close(); });
  if (!closed.ok()) {
    error_to_python(closed.error());
    return false;
  }
  *out = std::move(path).value();
  return true;
}

// A scan of the handle: the library's own of a local Parquet file when the
// call gives neither options nor properties (which its scan would not
// apply), else one over the native reader.
template <bool Polars>
PyObject* scan_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    RecordCall call;
    if (!parse_call(Polars ? "scan_polars" : "scan_arrow", nargs, args, kwnames, &call)) return nullptr;
    // `change_core` rather than `read_core`, because the local path may close the handle and needs
    // it mutable.
    return change_core(self, [&](CoreHandle& handle) -> PyObject* {
      std::optional<RecordOptions> options;
      // Options are resolved even when the library's own scan will be used, so a handle that can't
      // supply any raises `ValueError` in both cases.
      if (!resolve_record_options(&handle, call, OptionsForm::Required, &options)) return nullptr;
      // The import precedes the path test, so a missing library raises before the handle is
      // closed.
      nb::object library = nb::steal(PyImport_ImportModule(Polars ? "polars" : "pyarrow.dataset"));
      if (!library) return nullptr;
      std::optional<std::string> path;
      // The tests run left to right, so the handle is closed only for a call without options.
      // `scan_arrow(options=None)` still qualifies, while `scan_arrow(safe=...)` doesn't: a
      // keyword given as `...` changes no setting but is still in `properties`.
      if (call.options == nullptr && call.properties.empty() && !local_parquet_path(handle, &path)) return nullptr;
      if (path) {
        nb::object text = nb::steal(PyUnicode_DecodeUTF8(path->data(), static_cast<Py_ssize_t>(path->size()),
                                                         "replace"));
        if (!text) return nullptr;
        if constexpr (Polars) {
          return PyObject_CallMethod(library.ptr(), "scan_parquet", "O", text.ptr());
        } else {
          // `format` goes by keyword, which is why the call is built from a tuple and a dict.
          nb::object dataset_function = nb::steal(PyObject_GetAttrString(library.ptr(), "dataset"));
          nb::object positional = nb::steal(PyTuple_Pack(1, text.ptr()));
          nb::object keywords = nb::steal(Py_BuildValue("{s:s}", "format", "parquet"));
          if (!dataset_function || !positional || !keywords) return nullptr;
          nb::object dataset = nb::steal(PyObject_Call(dataset_function.ptr(), positional.ptr(), keywords.ptr()));
          if (!dataset) return nullptr;
          return PyObject_CallMethod(dataset.ptr(), "scanner", nullptr);
        }
      }
      if constexpr (Polars) {
        // The rows are read in full here, and `lazy()` defers only the operations added later.
        // This is unlike `scan_parquet`, which reads when the query is collected.
        std::shared_ptr<arrow::RecordBatchReader> reader = value_reader(handle, *options);
        if (reader == nullptr) return nullptr;
        nb::object frame = nb::steal(reader_to_one_frame(std::move(reader), lib::FrameKind::Polars));
        if (!frame) return nullptr;
        return PyObject_CallMethod(frame.ptr(), "lazy", nullptr);
      } else {
        auto reader = open_released(handle, [&] { return handle.read_arrow_reader(*options); });
        if (!reader.ok()) return error_to_python(reader.error());
        nb::object exported = nb::steal(expression::reader_into_pyarrow(std::move(reader).value()));
        if (!exported) return nullptr;
        nb::object scanner = nb::steal(PyObject_GetAttrString(library.ptr(), "Scanner"));
        if (!scanner) return nullptr;
        // The scanner draws on the single reader exported above, a stream whose batches can be
        // consumed once, and not on a dataset that could be opened again.
        return PyObject_CallMethod(scanner.ptr(), "from_batches", "O", exported.ptr());
      }
    });
  });
}

// Each docstring begins with the signature and a "--" line, the form from which CPython takes
// `__text_signature__`, so that `help()` and `inspect.signature` show the keywords. The first line
// of each must be kept in step with what its function parses.
PyMethodDef g_record_methods[] = {
    method_def("read_arrow_reader", read_arrow_reader,
               "read_arrow_reader($self, *, options=None, **properties)\n--\n\n"
               "The stored records as a `pyarrow.RecordBatchReader`.\n\n"
               "`options` is a `RecordOptions`, a `TextOptions` or a media type (the\n"
               "handle's own record options when absent). Further keywords are set as\n"
               "attributes of a copy of them, in call order, so the options class\n"
               "checks each (`field`, `name`, `safe`, `batch_row_size`, `max_row_size`,\n"
               "...; plain text also `framing`, `rowheader`, ...); a keyword given as\n"
               "`...` leaves its setting as it is."),
    method_def("read_arrow", read_arrow,
               "read_arrow($self, *, options=None, **properties)\n--\n\n"
               "The stored records as a `SerieReader`; options as `read_arrow_reader`."),
    method_def("read_arrow_field", read_arrow_field,
               "read_arrow_field($self, *, options=None, **properties)\n--\n\n"
               "The non-null struct root field of the stored records, as the options\n"
               "shape them."),
    method_def("read_records", read_records,
               "read_records($self, cls=None, *, options=None, **properties)\n--\n\n"
               "The stored rows one at a time: a `dict` per row (nested structs as\n"
               "nested dicts), or with a dataclass `cls` an instance of it built by\n"
               "`from_dict`; the class projects and casts the read to its fields unless\n"
               "the options declare a `field`. One batch is held at a time."),
    method_def("read_pandas", (frame_read<reader_to_frames, lib::FrameKind::Pandas>),
               "read_pandas($self, *, options=None, **properties)\n--\n\n"
               "A lazy iterator of pandas frames, one per stored batch."),
    method_def("read_polars", (frame_read<reader_to_frames, lib::FrameKind::Polars>),
               "read_polars($self, *, options=None, **properties)\n--\n\n"
               "A lazy iterator of polars frames, one per stored batch."),
    method_def("read_pandas_frame", (frame_read<reader_to_one_frame, lib::FrameKind::Pandas>),
               "read_pandas_frame($self, *, options=None, **properties)\n--\n\n"
               "Every stored row in one pandas frame."),
    method_def("read_polars_frame", (frame_read<reader_to_one_frame, lib::FrameKind::Polars>),
               "read_polars_frame($self, *, options=None, **properties)\n--\n\n"
               "Every stored row in one polars frame."),
    method_def("scan_arrow", scan_rows<false>,
               "scan_arrow($self, *, options=None, **properties)\n--\n\n"
               "A `pyarrow.dataset.Scanner`: PyArrow's own over a local, uncompressed\n"
               "Parquet file when neither `options` nor properties are given (the\n"
               "handle is closed first), else one over the native reader, which\n"
               "applies the options."),
    method_def("scan_polars", scan_rows<true>,
               "scan_polars($self, *, options=None, **properties)\n--\n\n"
               "A `polars.LazyFrame`: polars' own scan of a local, uncompressed Parquet\n"
               "file when neither `options` nor properties are given, else the rows\n"
               "the native reader answers, read into one frame."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Without properties the options go straight to native form. With properties they pass through a
// Python object, are assigned there and are converted back. `out` is written only on success;
// false means that an exception is set. `handle` is dereferenced only when the call gives no
// options, so a null handle requires `call.options`.
bool resolve_record_options(const CoreHandle* handle, const RecordCall& call, OptionsForm form,
                            std::optional<RecordOptions>* out) {
  // The handle's own options; a handle that has none falls back by the form.
  auto own = [&](RecordOptions* base) {
    // Any failure of the handle to answer leads to the fallback, not just an absent media type.
    // `Optional` then takes IPC and `PlainText` takes text, and the handle's error is discarded;
    // under `Required` it becomes the `ValueError`.
    Result<RecordOptions> answered = open_released(*handle, [&] { return handle->record_options(); });
    if (answered.ok()) {
      *base = std::move(answered).value();
    } else if (form == OptionsForm::Optional) {
      *base = RecordOptions::of_encoding(RecordEncoding::Ipc);
    } else if (form == OptionsForm::PlainText) {
      *base = RecordOptions::of_encoding(RecordEncoding::Text);
    } else {
      error_to_value_error(answered.error());
      return false;
    }
    return true;
  };
  if (call.properties.empty()) {
    // The one way to succeed with `out` left empty. A single keyword is enough to leave this path,
    // so `read_arrow(safe=True)` resolves the handle's options, or IPC when it has none, and
    // passes them on.
    if (call.options == nullptr && form == OptionsForm::Optional) return true;
    RecordOptions options;
    if (!(call.options != nullptr ? options_of_value(call.options, &options) : own(&options))) return false;
    *out = std::move(options);
    return true;
  }
  // The properties are attribute assignments on an object of the call's
  // own, so the options class (a subclass too) checks and words each one.
  nb::object target;
  // The probe's native result is thrown away. It only tells whether the value is already an
  // options object, which can be copied, or something else, such as a media type, which has to be
  // converted first.
  if (call.options != nullptr) {
    RecordOptions probe;
    int given = codec::record_options_from_python(call.options, &probe);
    if (given == 0) given = text_options_value(call.options, &probe);
    if (given < 0) return false;
    if (given > 0) {
      // Assigning to the caller's own object would leak this call's keywords into later calls that
      // share it. `__copy__` also lets a subclass keep its type and its own attribute checks.
      target = nb::steal(PyObject_CallMethod(call.options, "__copy__", nullptr));
      if (!target) return false;
    }
  }
  // Reached with a media type or with no options at all. The native options are wrapped in a new
  // Python object, so the assignments below work the same way in every case.
  if (!target) {
    RecordOptions base;
    if (!(call.options != nullptr ? options_of_value(call.options, &base) : own(&base))) return false;
    target = nb::steal(codec::record_options_into_python(std::move(base)));
    if (!target) return false;
  }
  // Assignment stops at the first failure with the exception that the class raised. The settings
  // made up to then are on the copy, which is dropped, so a failed call changes nothing the caller
  // can see.
  for (const auto& [name, value] : call.properties) {
    if (value == Py_Ellipsis) continue;
    if (PyObject_SetAttrString(target.ptr(), name.c_str(), value) != 0) return false;
  }
  RecordOptions options;
  // The conversion back runs after the last assignment, so a setting that follows from several
  // attributes is read in its final state.
  if (!options_of_value(target.ptr(), &options)) return false;
  *out = std::move(options);
  return true;
}

// The methods are added first, and the properties only if that succeeded.
bool add_record_members(PyObject* type) {
  return add_methods(type, g_record_methods) && add_getsets(type, g_record_getsets);
}

}  // namespace tessmar::py::iobase
