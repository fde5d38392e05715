#include "lib/instance.h"
#include "coding/handles.h"

#include <nanobind/nanobind.h>

#include "iobase/iobase.h"
#include "lib/binding.h"

namespace nb = nanobind;

namespace tessmar::py::coding {
namespace {

using iobase::CodedStream;
using iobase::Consumed;
using iobase::IOBase;

// One C++ type per Python class; the storage is the base handle's.
struct Coded : IOBase {};
struct Identity : Coded {};
struct Gzip : Coded {};
struct Zlib : Coded {};
struct Zstd : Coded {};

PyObject* level_getter(PyObject* self, void*) {
  return guard([&]() -> PyObject* {
    IOBase& handle = iobase::handle_of(self);
    SharedBorrow borrow(handle.borrow);
    if (!borrow) return nullptr;
    if (std::holds_alternative<Consumed>(handle.state)) {
      PyErr_SetString(PyExc_ValueError, iobase::kConsumedMessage);
      return nullptr;
    }
    const auto* coded = std::get_if<CodedStream>(&handle.state);
    if (coded == nullptr) {
      PyErr_SetString(PyExc_ValueError, "this handle no longer presents a content coding");
      return nullptr;
    }
    return PyLong_FromLong(coded->level.value_or(0));
  });
}

PyGetSetDef g_coded_getsets[] = {
    {"level", level_getter, nullptr,
     "The compression level writes through this coding are encoded at.\n\n"
     "`IOBase.codec` asks which coding; this asks how hard it works.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <class T, class Base>
nb::handle add_class(PyObject* module, const char* name, const char* doc) {
  nb::class_<T, Base> cls(nb::handle(module), name, doc);
  return cls;
}

template <class T>
PyObject* make_handle(ContentCoding coding, std::optional<std::uint8_t> level) {
  return guard([&]() -> PyObject* {
    nb::handle type = nb::type<T>();
    if (!type.is_valid()) {
      PyErr_SetString(PyExc_RuntimeError, "the coding-handle classes are not registered");
      return nullptr;
    }
    nb::object object = nb::inst_alloc(type);
    T* handle = new (nb::inst_ptr<T>(object)) T();
    handle->state = CodedStream{coding, level};
    nb::inst_mark_ready(object);
    return object.release().ptr();
  });
}

}  // namespace

bool register_coding_handles(PyObject* module) {
  if (int added = add_existing_class<Coded>(module, "Coded")) {
    return added > 0 && add_existing_class<Identity>(module, "Identity") > 0 &&
           add_existing_class<Gzip>(module, "Gzip") > 0 && add_existing_class<Zlib>(module, "Zlib") > 0 &&
           add_existing_class<Zstd>(module, "Zstd") > 0;
  }
  return run_register_step(module, [](PyObject* module) {
    nb::handle coded = add_class<Coded, IOBase>(module, "Coded",
                                                "The handles that present decoded bytes, whatever the framing.");
    if (!add_getsets(coded.ptr(), g_coded_getsets)) return false;
    add_class<Identity, Coded>(module, "Identity",
                               "Bytes that pass through unchanged: the coding a name declaring none takes.");
    add_class<Gzip, Coded>(module, "Gzip", "RFC 1952 gzip framing over DEFLATE.");
    add_class<Zlib, Coded>(module, "Zlib",
                           "RFC 1950 zlib framing over DEFLATE, which is also where raw DEFLATE lands.");
    add_class<Zstd, Coded>(module, "Zstd", "RFC 8878 Zstandard.");
    return true;
  });
}

PyObject* new_coded_handle(ContentCoding coding, std::optional<std::uint8_t> level) {
  switch (coding) {
    case ContentCoding::Identity: return make_handle<Identity>(coding, level);
    case ContentCoding::Gzip: return make_handle<Gzip>(coding, level);
    case ContentCoding::Zlib:
    case ContentCoding::Deflate: return make_handle<Zlib>(coding, level);
    case ContentCoding::Zstd: return make_handle<Zstd>(coding, level);
  }
  PyErr_SetString(PyExc_ValueError, "unknown content coding");
  return nullptr;
}

}  // namespace tessmar::py::coding
