#include "uri/classes.h"

#include <nanobind/nanobind.h>

#include <string>
#include <utility>

#include "lib/binding.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "uri/object.h"
#include "xxhash/xxhash.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace uri {
namespace {

// One core value; the two classes share every slot but their text. A
// `MediaType` may be changed in place, so its readers take a shared borrow.
template <class V>
struct Holder {
  explicit Holder(V v) : value(std::move(v)) {}
  V value;
};

// The value a constructor called without one gives.
inline MimeType default_mime() { return MimeType(KnownMime::OctetStream); }

template <>
struct Holder<MediaType> {
  explicit Holder(MediaType v) : value(std::move(v)) {}
  MediaType value;
  BorrowFlag borrow;
};

template <class V>
struct Traits;

template <>
struct Traits<MimeType> {
  static constexpr const char* kName = "MimeType";
  static constexpr const char* kDoc = "MimeType(text)\n--\n\nA MIME type from its essence or a filename extension.";
  static std::string text(const MimeType& v) { return std::string(v.as_str()); }
  static Result<MimeType> parse(std::string_view text) { return MimeType::parse(text); }
};

template <>
struct Traits<MediaType> {
  static constexpr const char* kName = "MediaType";
  static constexpr const char* kDoc =
      "MediaType(text)\n--\n\nA MIME type with an optional charset and ordered content codings.";
  static std::string text(const MediaType& v) { return v.fmt(); }
  static Result<MediaType> parse(std::string_view text) { return MediaType::parse(text); }
};

template <class V>
PyTypeObject* g_type = nullptr;

template <class V>
Holder<V>* holder_of(PyObject* object) {
  if (g_type<V> == nullptr || !PyObject_TypeCheck(object, g_type<V>) || !nb::inst_ready(nb::handle(object))) {
    return nullptr;
  }
  return nb::inst_ptr<Holder<V>>(nb::handle(object));
}

template <class V>
const V& value_of(PyObject* self) {
  return nb::inst_ptr<Holder<V>>(nb::handle(self))->value;
}

// Runs `read` on the value of `self`; a `MediaType` is read under a shared
// borrow, refused with `RuntimeError` while another call holds it exclusively.
template <class V, class F>
PyObject* with_value(PyObject* self, F&& read) {
  if constexpr (std::is_same_v<V, MediaType>) {
    MediaTypeAccess access = read_media_type_object(self);
    if (!access) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return nullptr;
    }
    return read(*access);
  } else {
    return read(value_of<V>(self));
  }
}

template <class V>
PyObject* new_object(V value) {
  if (g_type<V> == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "the %s class is not registered", Traits<V>::kName);
    return nullptr;
  }
  return new_instance<Holder<V>>(g_type<V>, std::move(value));
}

template <class V>
std::optional<V> extract(PyObject* object) {
  if constexpr (std::is_same_v<V, MimeType>) {
    return extract_mime_type(object);
  } else {
    return extract_media_type(object);
  }
}

// Omitted or None gives application/octet-stream; anything else goes through
// the argument reader every other call uses.
template <class V>
PyObject* shared_construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params(Traits<V>::kName, {"value"}, 0);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  if (!a.given(0)) if constexpr (std::is_same_v<V, MimeType>) {
    return new_instance<Holder<V>>(type, default_mime());
  } else {
    return new_instance<Holder<V>>(type, MediaType());
  }
  std::optional<V> value = extract<V>(a[0]);
  if (!value) return nullptr;
  return new_instance<Holder<V>>(type, std::move(*value));
}

template <class V>
PyObject* type_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] { return construct_from_tuple(shared_construct<V>, type, args, kwargs); });
}

template <class V>
PyObject* type_str(PyObject* self) {
  return guard([&] { return with_value<V>(self, [](const V& v) { return to_str(Traits<V>::text(v)); }); });
}

template <class V>
PyObject* type_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    nb::object text = nb::steal(with_value<V>(self, [](const V& v) { return to_str(Traits<V>::text(v)); }));
    if (!text.is_valid()) return nullptr;
    return PyUnicode_FromFormat("%s(%R)", Traits<V>::kName, text.ptr());
  });
}

template <class V>
PyObject* type_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    if constexpr (std::is_same_v<V, MimeType>) {
      Holder<V>* b = holder_of<V>(other);
      if (b == nullptr) Py_RETURN_NOTIMPLEMENTED;
      const bool equal = value_of<V>(self).as_str() == b->value.as_str();
      return PyBool_FromLong(equal == (op == Py_EQ));
    } else {
      MediaTypeAccess a = read_media_type_object(self);
      if (!a) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return nullptr;
      }
      MediaTypeAccess b = read_media_type_object(other);
      if (b.refusal() == MediaTypeAccess::Refusal::kNotMediaType) Py_RETURN_NOTIMPLEMENTED;
      if (!b) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return nullptr;
      }
      const bool equal = a->fmt() == b->fmt();
      return PyBool_FromLong(equal == (op == Py_EQ));
    }
  });
}

template <class V>
Py_hash_t type_hash(PyObject* self) {
  return python_hash(xxhash::xxh3_64(Traits<V>::text(value_of<V>(self))));
}

template <class V>
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(type_new<V>)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {Py_tp_str, reinterpret_cast<void*>(type_str<V>)},
    {Py_tp_repr, reinterpret_cast<void*>(type_repr<V>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(type_richcompare<V>)},
    {Py_tp_hash, reinterpret_cast<void*>(type_hash<V>)},
    {0, nullptr},
};

PyObject* media_mime_type(PyObject* self, void*) {
  return guard([&] {
    return with_value<MediaType>(self, [](const MediaType& v) { return new_mime_type(v.mime()); });
  });
}

PyObject* media_charset(PyObject* self, void*) {
  return guard([&] {
    return with_value<MediaType>(self, [](const MediaType& v) -> PyObject* {
      if (!v.charset()) Py_RETURN_NONE;
      return to_str(v.charset()->name().view());
    });
  });
}

PyObject* encodings_list(const MediaType& v) {
  const auto& encodings = v.encodings();
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(encodings.size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    PyObject* item = new_mime_type(encodings[i]);
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
}

PyObject* media_encodings(PyObject* self, void*) {
  return guard([&] { return with_value<MediaType>(self, encodings_list); });
}

PyGetSetDef g_media_getsets[] = {
    {"mime_type", media_mime_type, nullptr, "The base MIME type.", nullptr},
    {"charset", media_charset, nullptr, "The charset name, or None.", nullptr},
    {"encodings", media_encodings, nullptr, "The content codings as MIME types, outermost last.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <class V>
PyObject* shared_from_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_str", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::text_argument(a[0], "value", &text)) return nullptr;
    auto value = Traits<V>::parse(text);
    if (!value.ok()) return error_to_python(value.error());
    return new_object<V>(std::move(*value));
  });
}

// A class method reading one `str` argument named "value" with a core reader.
template <class V, Result<V> (*Read)(std::string_view)>
PyObject* from_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name) {
  return guard([&]() -> PyObject* {
    const Params params(name, {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::text_argument(a[0], "value", &text)) return nullptr;
    auto value = Read(text);
    if (!value.ok()) return error_to_python(value.error());
    return new_object<V>(std::move(*value));
  });
}

PyObject* mime_from_content_coding(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_text<MimeType, MimeType::from_content_coding>(cls, args, nargs, kwnames, "from_content_coding");
}

PyObject* mime_from_content_type(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_text<MimeType, MimeType::from_content_type>(cls, args, nargs, kwnames, "from_content_type");
}

// An optional `str` argument: absent when omitted or None.
bool header_optional_text(PyObject* object, const char* name, std::optional<std::string_view>* out) {
  if (object == nullptr || object == Py_None) return true;
  std::string_view text;
  if (!host::text_argument(object, name, &text)) return false;
  *out = text;
  return true;
}

PyObject* media_from_content_headers(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_content_headers", {"content_type", "content_encoding"}, 0);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string_view> content_type;
    std::optional<std::string_view> content_encoding;
    if (!header_optional_text(a[0], "content_type", &content_type)) return nullptr;
    if (!header_optional_text(a[1], "content_encoding", &content_encoding)) return nullptr;
    auto media = MediaType::from_content_headers(content_type, content_encoding);
    if (!media.ok()) return error_to_python(media.error());
    return new_object<MediaType>(std::move(*media));
  });
}

PyObject* media_from_parts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_parts", {"base", "encodings"}, 2);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<MimeType> base = extract_mime_type(a[0]);
    if (!base) return nullptr;
    std::optional<std::vector<MimeType>> encodings = extract_encodings(a[1]);
    if (!encodings) return nullptr;
    auto media = MediaType::from_parts(std::move(*base), std::move(*encodings));
    if (!media.ok()) return error_to_python(media.error());
    return new_object<MediaType>(std::move(*media));
  });
}

template <class V>
PyMethodDef g_shared_methods[] = {
    method_def("from_str", shared_from_str<V>, "from_str(value)\n--\n\nRead the text form.", METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_mime_methods[] = {
    method_def("from_content_coding", mime_from_content_coding,
               "from_content_coding($cls, value)\n--\n\nThe encoding one HTTP Content-Encoding token names.",
               METH_CLASS),
    method_def("from_content_type", mime_from_content_type,
               "from_content_type($cls, value)\n--\n\nThe type of an HTTP Content-Type value; its parameters are "
               "checked and dropped.",
               METH_CLASS),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_media_methods[] = {
    method_def("from_content_headers", media_from_content_headers,
               "from_content_headers($cls, content_type=None, content_encoding=None)\n--\n\nThe media type "
               "HTTP Content-Type and Content-Encoding values describe.",
               METH_CLASS),
    method_def("from_parts", media_from_parts,
               "from_parts($cls, base, encodings)\n--\n\nA base type and its encodings, innermost first; no "
               "charset.",
               METH_CLASS),
    {nullptr, nullptr, 0, nullptr},
};

template <class V>
bool register_class(PyObject* module) {
  if (int added = add_existing_class<Holder<V>>(module, Traits<V>::kName)) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<Holder<V>> cls(nb::handle(module), Traits<V>::kName, nb::type_slots(g_slots<V>), nb::is_final(),
                              Traits<V>::kDoc);
    g_type<V> = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (!add_methods(cls.ptr(), g_shared_methods<V>)) return false;
    if constexpr (std::is_same_v<V, MediaType>) {
      return add_methods(cls.ptr(), g_media_methods) && add_getsets(cls.ptr(), g_media_getsets);
    } else {
      return add_methods(cls.ptr(), g_mime_methods);
    }
  });
}

// A text argument of a typed conversion: a `str`, read by its parser.
template <class V>
std::optional<V> parse_text(PyObject* object) {
  std::string_view text;
  if (!host::text(object, &text)) return std::nullopt;
  auto value = Traits<V>::parse(text);
  if (!value.ok()) {
    error_to_python(value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace

PyObject* new_mime_type(MimeType mime) { return new_object<MimeType>(std::move(mime)); }
PyObject* new_media_type(MediaType media) { return new_object<MediaType>(std::move(media)); }

std::optional<MimeType> extract_mime_type(PyObject* object) {
  if (Holder<MimeType>* mime = holder_of<MimeType>(object)) return mime->value;
  if (PyUnicode_Check(object)) return parse_text<MimeType>(object);
  PyErr_SetString(PyExc_TypeError, "expected a tessmar.MimeType or MIME/extension string");
  return std::nullopt;
}

std::optional<MediaType> extract_media_type(PyObject* object) {
  // One held exclusively elsewhere is not read; it ends in the TypeError below.
  if (MediaTypeAccess media = read_media_type_object(object)) return *media;
  if (Holder<MimeType>* mime = holder_of<MimeType>(object)) return MediaType(mime->value, std::nullopt, {});
  if (PyUnicode_Check(object)) return parse_text<MediaType>(object);
  PyErr_SetString(PyExc_TypeError, "expected a tessmar.MediaType, tessmar.MimeType, or media string");
  return std::nullopt;
}

bool next_mime_type(PyObject* iterator, std::optional<MimeType>* out) {
  out->reset();
  nb::object item = nb::steal(PyIter_Next(iterator));
  if (!item.is_valid()) return PyErr_Occurred() == nullptr;
  *out = extract_mime_type(item.ptr());
  return out->has_value();
}

std::optional<std::vector<MimeType>> extract_encodings(PyObject* object) {
  if (PyUnicode_Check(object)) {
    PyErr_SetString(PyExc_TypeError, "encodings must be an iterable of MimeType values or strings, not one string");
    return std::nullopt;
  }
  nb::object iterator = nb::steal(PyObject_GetIter(object));
  if (!iterator.is_valid()) return std::nullopt;
  std::vector<MimeType> encodings;
  for (;;) {
    std::optional<MimeType> item;
    if (!next_mime_type(iterator.ptr(), &item)) return std::nullopt;
    if (!item) return encodings;
    encodings.push_back(std::move(*item));
  }
}

MediaTypeAccess read_media_type_object(PyObject* object) {
  Holder<MediaType>* media = holder_of<MediaType>(object);
  if (media == nullptr) return MediaTypeAccess(nullptr, nullptr, MediaTypeAccess::Refusal::kNotMediaType);
  if (!media->borrow.try_shared()) {
    return MediaTypeAccess(nullptr, nullptr, MediaTypeAccess::Refusal::kHeldExclusively);
  }
  return MediaTypeAccess(&media->value, &media->borrow, MediaTypeAccess::Refusal::kNone);
}

}  // namespace uri

bool register_uri_classes(PyObject* module) {
  return uri::register_class<MimeType>(module) && uri::register_class<MediaType>(module) &&
         uri::register_identifier_classes(module) && uri::register_path_iterator(module) &&
         uri::register_parameters_classes(module);
}

}  // namespace tessmar::py
