// The record reads of `IOBase`: `read_arrow_reader`, `read_arrow` and
// `read_arrow_field`, each "(*, options=None, **properties)". The options
// are assembled here (None, a media type, a `TextOptions`), the keyword
// properties set on them in call order, and the handle's record operation
// does the rest. Opening holds the interpreter; pulls release it.
#include "lib/instance.h"
#include "iobase/iobase.h"

#include <nanobind/nanobind.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/record_options.h"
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

bool parse_call(const char* name, Py_ssize_t nargs, PyObject* const* args, PyObject* kwnames, RecordCall* out) {
  const Py_ssize_t positional = PyVectorcall_NARGS(nargs);
  if (positional != 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes 1 positional argument but %zd were given", name, positional + 1);
    return false;
  }
  const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    Py_ssize_t length = 0;
    const char* key = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(kwnames, i), &length);
    if (key == nullptr) return false;
    PyObject* value = args[positional + i];
    std::string text(key, static_cast<std::size_t>(length));
    if (text == "options") {
      out->options = value == Py_None ? nullptr : value;
    } else {
      out->properties.emplace_back(std::move(text), value);
    }
  }
  return true;
}

// Sets one property through the setter of the options class it belongs to,
// so a keyword converts and refuses exactly as the same assignment would:
// plain text through `TextOptions`, but for the settings of other encodings,
// which `RecordOptions` refuses on plain text by name.
bool set_property(RecordOptions& options, const std::string& name, PyObject* value) {
  if (value == Py_Ellipsis) return true;
  if (options.encoding == RecordEncoding::Text &&
      (text_option_settable(name.c_str()) || !codec::record_option_settable(name.c_str()))) {
    return set_text_option(&options, name.c_str(), value);
  }
  return codec::set_record_option(&options, name.c_str(), value);
}

// The native options of an `options` value; false with the exception set.
bool options_of_value(PyObject* value, RecordOptions* out) {
  const int is_record = codec::record_options_from_python(value, out);
  if (is_record != 0) return is_record > 0;
  const int is_text = text_options_value(value, out);
  if (is_text != 0) return is_text > 0;
  std::optional<MediaType> media = uri::extract_media_type(value);
  if (!media) return false;
  Result<RecordOptions> made = RecordOptions::for_media_type(media->base());
  if (!made.ok()) {
    error_to_value_error(made.error());
    return false;
  }
  *out = std::move(made).value();
  return true;
}

// Runs the opening of a read; the interpreter is released around a page
// cache, since the call may wait on the cache lock while its holder calls
// Python, and around the kinds that wait on storage, whose server may run
// in this same process.
template <class F>
auto opening(const CoreHandle& handle, F&& call) {
  if (handle.as_buffered() != nullptr || releases_interpreter(handle)) {
    Release release;
    return call();
  }
  return call();
}



// A strong reference to a Python object that native readers can hold; it is
// dropped under the interpreter lock, and not at all once the interpreter is
// finalizing.
std::shared_ptr<const void> python_owner(PyObject* object) {
  Py_INCREF(object);
  return std::shared_ptr<const void>(object, [](const void* held) {
    const py::Attach attached;
    if (attached) Py_DECREF(const_cast<PyObject*>(static_cast<const PyObject*>(held)));
  });
}

template <class Body>
PyObject* record_read(PyObject* self, const char* name, bool required, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, Body&& body) {
  return guard([&]() -> PyObject* {
    RecordCall call;
    if (!parse_call(name, nargs, args, kwnames, &call)) return nullptr;
    return read_core(self, [&](const CoreHandle& handle) -> PyObject* {
      std::optional<RecordOptions> options;
      if (!resolve_record_options(handle, call, required, &options)) return nullptr;
      return body(handle, options);
    });
  });
}

PyObject* read_arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_read(self, "read_arrow_reader", true, args, nargs, kwnames,
                     [](const CoreHandle& handle, const std::optional<RecordOptions>& options) -> PyObject* {
                       auto reader = opening(handle, [&] { return handle.read_arrow_reader(*options); });
                       if (!reader.ok()) return error_to_python(reader.error());
                       return expression::reader_into_pyarrow(std::move(reader).value());
                     });
}

PyObject* read_arrow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_read(self, "read_arrow", false, args, nargs, kwnames,
                     [self](const CoreHandle& handle, const std::optional<RecordOptions>& options) -> PyObject* {
                       auto reader = opening(handle, [&] { return handle.read_arrow(options ? &*options : nullptr); });
                       if (!reader.ok()) return error_to_python(reader.error());
                       // A document's reader reads through the handle: it keeps the handle alive.
                       reader->keep_alive(python_owner(self));
                       return serie::serie_reader_to_python(std::move(reader).value());
                     });
}

PyObject* read_arrow_field(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return record_read(self, "read_arrow_field", true, args, nargs, kwnames,
                     [](const CoreHandle& handle, const std::optional<RecordOptions>& options) -> PyObject* {
                       auto field = opening(handle, [&] { return handle.read_arrow_field(*options); });
                       if (!field.ok()) return error_to_value_error(field.error());
                       return py::field::new_field(std::move(field).value());
                     });
}

PyMethodDef g_record_methods[] = {
    method_def("read_arrow_reader", read_arrow_reader,
               "read_arrow_reader($self, *, options=None, **properties)\n--\n\n"
               "The stored records as a `pyarrow.RecordBatchReader`.\n\n"
               "`options` is a media type or `TextOptions` (the handle's own record\n"
               "options when absent); the keywords `field`, `name`, `safe`,\n"
               "`batch_row_size`, `max_row_size`, `max_byte_size`, `select` and\n"
               "`filter` set the options of this read. Plain text also takes\n"
               "`framing`, `rowheader`, `linesep`, `leading_fragment`,\n"
               "`max_record_byte_size`, `parse_mtime` and `rename_columns`."),
    method_def("read_arrow", read_arrow,
               "read_arrow($self, *, options=None, **properties)\n--\n\n"
               "The stored records as a `SerieReader`; options as `read_arrow_reader`."),
    method_def("read_arrow_field", read_arrow_field,
               "read_arrow_field($self, *, options=None, **properties)\n--\n\n"
               "The non-null struct root field of the stored records, as the options\n"
               "shape them."),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool resolve_record_options(const CoreHandle& handle, const RecordCall& call, bool required,
                            std::optional<RecordOptions>* out) {
  if (call.options != nullptr) {
    RecordOptions options;
    if (!options_of_value(call.options, &options)) return false;
    *out = std::move(options);
  } else if (required || !call.properties.empty()) {
    Result<RecordOptions> own = opening(handle, [&] { return handle.record_options(); });
    if (own.ok()) {
      *out = std::move(own).value();
    } else if (required) {
      error_to_value_error(own.error());
      return false;
    } else {
      *out = RecordOptions::of_encoding(RecordEncoding::Ipc);
    }
  }
  for (const auto& [name, value] : call.properties) {
    if (!set_property(**out, name, value)) return false;
  }
  return true;
}

bool add_record_members(PyObject* type) { return add_methods(type, g_record_methods); }

}  // namespace tessmar::py::iobase
