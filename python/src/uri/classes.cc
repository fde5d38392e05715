#include "uri/classes.h"

#include <nanobind/nanobind.h>

#include <sys/stat.h>

#include <iterator>
#include <string>
#include <utility>

#include "lib/binding.h"
#include "lib/host.h"
#include "iobase/iobase.h"
#include "json/json.h"
#include "lib/instance.h"
#include "mime_type/line_class.h"
#include "text/format.h"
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
  static constexpr const char* kDoc = "MimeType(value=None)\n--\n\nAn immutable validated canonical MIME `type/subtype` value.";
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
    if constexpr (std::is_same_v<V, MimeType>) {
      // JSON's string escapes are the backslash escapes of the text form.
      std::string shown = "MimeType.from_str(";
      json::write_string(value_of<V>(self).as_str(), shown);
      shown += ')';
      return to_str(shown);
    } else {
      nb::object text = nb::steal(with_value<V>(self, [](const V& v) { return to_str(Traits<V>::text(v)); }));
      if (!text.is_valid()) return nullptr;
      return PyUnicode_FromFormat("%s(%R)", Traits<V>::kName, text.ptr());
    }
  });
}

template <class V>
PyObject* type_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    if constexpr (std::is_same_v<V, MimeType>) {
      Holder<V>* b = holder_of<V>(other);
      if (b == nullptr) Py_RETURN_NOTIMPLEMENTED;
      const int order = value_of<V>(self).as_str().compare(b->value.as_str());
      Py_RETURN_RICHCOMPARE(order, 0, op);
    } else {
      if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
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

// XXH3-64, seed 0, of the essence alone.
std::uint64_t mime_stable_hash(const MimeType& mime) {
  Digester digester;
  digester.write(mime.as_str());
  return digester.finish_u64();
}

template <class V>
Py_hash_t type_hash(PyObject* self) {
  if constexpr (std::is_same_v<V, MimeType>) {
    return python_hash(mime_stable_hash(value_of<V>(self)));
  } else {
    return python_hash(xxhash::xxh3_64(Traits<V>::text(value_of<V>(self))));
  }
}

// The class holds its constants, which hold the class: the collector sees
// the cycle through the type each object visits.
int type_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return 0;
}

int type_clear(PyObject*) { return 0; }

template <class V>
PyType_Slot g_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(type_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(type_clear)},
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

// ---- MimeType members ------------------------------------------------------

// The constants in the order the class dictionary lists them.
struct MimeConstant {
  const char* name;
  KnownMime known;
};
constexpr MimeConstant kMimeConstants[] = {
    {"OCTET_STREAM", KnownMime::OctetStream}, {"DIRECTORY", KnownMime::Directory},
    {"FILE", KnownMime::File},                {"JSON", KnownMime::Json},
    {"JSON_LINES", KnownMime::JsonLines},     {"YAML", KnownMime::Yaml},
    {"TOML", KnownMime::Toml},                {"CSV", KnownMime::Csv},
    {"TSV", KnownMime::Tsv},                  {"PARQUET", KnownMime::Parquet},
    {"ARROW_FILE", KnownMime::ArrowFile},     {"ARROW_STREAM", KnownMime::ArrowStream},
    {"AVRO", KnownMime::Avro},                {"ORC", KnownMime::Orc},
    {"PUFFIN", KnownMime::Puffin},            {"PLAIN_TEXT", KnownMime::PlainText},
    {"ULLINK", KnownMime::Ullink},            {"FIX", KnownMime::Fix},
    {"FIXUL", KnownMime::Fixul},              {"KEYVALUE", KnownMime::KeyValue},
    {"FIXML", KnownMime::Fixml},              {"MARKDOWN", KnownMime::Markdown},
    {"HTML", KnownMime::Html},                {"CSS", KnownMime::Css},
    {"JAVASCRIPT", KnownMime::JavaScript},    {"XML", KnownMime::Xml},
    {"PDF", KnownMime::Pdf},                  {"CBOR", KnownMime::Cbor},
    {"MESSAGE_PACK", KnownMime::MessagePack}, {"PROTOBUF", KnownMime::Protobuf},
    {"SQLITE3", KnownMime::Sqlite3},          {"PNG", KnownMime::Png},
    {"JPEG", KnownMime::Jpeg},                {"GIF", KnownMime::Gif},
    {"WEBP", KnownMime::WebP},                {"SVG", KnownMime::Svg},
    {"MP3", KnownMime::Mp3},                  {"WAV", KnownMime::Wav},
    {"OGG", KnownMime::Ogg},                  {"FLAC", KnownMime::Flac},
    {"MP4", KnownMime::Mp4},                  {"WEBM", KnownMime::WebM},
    {"WOFF", KnownMime::Woff},                {"WOFF2", KnownMime::Woff2},
    {"TTF", KnownMime::Ttf},                  {"OTF", KnownMime::Otf},
    {"XLS", KnownMime::Xls},                  {"XLSX", KnownMime::Xlsx},
    {"ODS", KnownMime::Ods},                  {"DOC", KnownMime::Doc},
    {"DOCX", KnownMime::Docx},                {"GZIP", KnownMime::Gzip},
    {"ZSTD", KnownMime::Zstd},                {"BROTLI", KnownMime::Brotli},
    {"ZLIB", KnownMime::Zlib},                {"COMPRESS", KnownMime::Compress},
    {"BZIP2", KnownMime::Bzip2},              {"XZ", KnownMime::Xz},
    {"LZ4", KnownMime::Lz4},                  {"SNAPPY", KnownMime::Snappy},
    {"ZIP", KnownMime::Zip},                  {"SEVEN_ZIP", KnownMime::SevenZip},
    {"RAR", KnownMime::Rar},                  {"TAR", KnownMime::Tar},
};
static_assert(std::size(kMimeConstants) == kKnownMimeCount);

bool add_mime_constants(PyObject* cls) {
  for (const MimeConstant& constant : kMimeConstants) {
    nb::object value = nb::steal(new_mime_type(constant.known));
    if (!value.is_valid() || PyObject_SetAttrString(cls, constant.name, value.ptr()) != 0) return false;
  }
  return true;
}

PyObject* optional_text(std::optional<std::string_view> text) {
  if (!text) Py_RETURN_NONE;
  return to_str(*text);
}

// A read-only property of the value, answered by `read`.
template <PyObject* (*Read)(const MimeType&)>
PyObject* mime_property(PyObject* self, void*) {
  return guard([&] { return Read(value_of<MimeType>(self)); });
}

PyObject* mime_top_level(const MimeType& v) { return to_str(v.top_level()); }
PyObject* mime_subtype(const MimeType& v) { return to_str(v.subtype()); }
PyObject* mime_suffix(const MimeType& v) { return optional_text(v.structured_suffix()); }
PyObject* mime_extension(const MimeType& v) { return optional_text(v.extension()); }
PyObject* mime_format(const MimeType& v) {
  const std::optional<Format> format = v.format();
  if (!format) Py_RETURN_NONE;
  return to_str(::tessmar::text::format_name(*format));
}
PyObject* mime_content_coding(const MimeType& v) { return optional_text(v.content_coding()); }

PyGetSetDef g_mime_getsets[] = {
    {"top_level", mime_property<mime_top_level>, nullptr, "The essence before its first \"/\".", nullptr},
    {"subtype", mime_property<mime_subtype>, nullptr, "The essence after its first \"/\".", nullptr},
    {"structured_suffix", mime_property<mime_suffix>, nullptr,
     "The text after the last \"+\" of the subtype, or None.", nullptr},
    {"extension", mime_property<mime_extension>, nullptr, "The canonical filename extension, or None.", nullptr},
    {"format", mime_property<mime_format>, nullptr,
     "The structured text format: \"json\", \"json_lines\", \"yaml\", \"toml\", or None.", nullptr},
    {"content_coding", mime_property<mime_content_coding>, nullptr,
     "The HTTP content-coding token of an encoding, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <bool (MimeType::*Test)() const>
PyObject* mime_predicate(PyObject* self, PyObject*) {
  return PyBool_FromLong((value_of<MimeType>(self).*Test)());
}

PyObject* mime_into_json(PyObject* self, PyObject*) {
  return guard([&] { return to_str(value_of<MimeType>(self).into_json()); });
}

PyObject* mime_hash_method(PyObject* self, PyObject*) {
  return guard([&] { return PyLong_FromUnsignedLongLong(mime_stable_hash(value_of<MimeType>(self))); });
}

PyObject* mime_copy(PyObject* self, PyObject*) {
  return guard([&] { return new_mime_type(value_of<MimeType>(self)); });
}

PyObject* mime_deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__deepcopy__", {"_memo"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return new_mime_type(value_of<MimeType>(self));
  });
}

PyObject* mime_reduce(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    nb::object from_str = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(g_type<MimeType>), "from_str"));
    if (!from_str.is_valid()) return nullptr;
    nb::object text = nb::steal(to_str(value_of<MimeType>(self).as_str()));
    if (!text.is_valid()) return nullptr;
    return Py_BuildValue("(O(O))", from_str.ptr(), text.ptr());
  });
}

// A static constructor reading one `str` argument with a core reader.
template <Result<MimeType> (*Read)(std::string_view)>
PyObject* mime_from_text(const char* name, const char* argument, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    const Params params(name, {argument}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::text_argument(a[0], argument, &text)) return nullptr;
    auto value = Read(text);
    if (!value.ok()) return error_to_python(value.error());
    return new_mime_type(std::move(*value));
  });
}

Result<MimeType> read_extension(std::string_view text) { return MimeType::from_extension(text); }
Result<MimeType> read_json(std::string_view text) { return MimeType::from_json(text); }
Result<MimeType> read_content_type(std::string_view text) { return MimeType::from_content_type(text); }
Result<MimeType> read_content_coding(std::string_view text) { return MimeType::from_content_coding(text); }
Result<MimeType> read_line(std::string_view text) { return mime_type::infer_text(text); }

PyObject* mime_from_extension(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return mime_from_text<read_extension>("from_extension", "value", args, nargs, kwnames);
}
PyObject* mime_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return mime_from_text<read_json>("from_json", "value", args, nargs, kwnames);
}
PyObject* mime_from_content_type(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return mime_from_text<read_content_type>("from_content_type", "value", args, nargs, kwnames);
}
PyObject* mime_from_content_coding(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return mime_from_text<read_content_coding>("from_content_coding", "value", args, nargs, kwnames);
}
PyObject* mime_infer_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return mime_from_text<read_line>("infer_text", "line", args, nargs, kwnames);
}

PyObject* mime_infer_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("infer_bytes", {"line"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyObject* line = a[0];
    if (PyBytes_Check(line)) {
      return new_mime_type(mime_type::infer_text(
          std::string_view(PyBytes_AS_STRING(line), static_cast<std::size_t>(PyBytes_GET_SIZE(line)))));
    }
    if (PyByteArray_Check(line)) {
      // Copied first: the array may change once the bytes are out of our hands.
      const std::string copy(PyByteArray_AS_STRING(line), static_cast<std::size_t>(PyByteArray_GET_SIZE(line)));
      return new_mime_type(mime_type::infer_text(copy));
    }
    if (Py_TYPE(line) == &PyMemoryView_Type) {
      nb::object bytes = nb::steal(PyObject_CallMethod(line, "tobytes", nullptr));
      if (!bytes.is_valid()) return nullptr;
      std::string_view view;
      if (!host::bytes(bytes.ptr(), &view)) return nullptr;
      return new_mime_type(mime_type::infer_text(view));
    }
    PyErr_SetString(PyExc_TypeError, "a captured line must be bytes, bytearray, or memoryview");
    return nullptr;
  });
}

PyObject* mime_from_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_value", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<MimeType> value = extract_mime_type(a[0]);
    if (!value) return nullptr;
    return new_mime_type(std::move(*value));
  });
}

PyObject* mime_from_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_path", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string> path = iobase::extract_path(a[0]);
    if (!path) return nullptr;
    auto value = MimeType::from_path(*path);
    if (!value.ok()) return error_to_python(value.error());
    return new_mime_type(std::move(*value));
  });
}

// One metadata call, links followed, its failure taken as "not a directory";
// then the extension's type, else a plain file.
PyObject* mime_from_local_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_local_path", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string> path = iobase::extract_path(a[0]);
    if (!path) return nullptr;
    struct stat entry {};
    if (::stat(path->c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) return new_mime_type(KnownMime::Directory);
    if (const std::optional<std::string_view> extension = mime_type::path_extension(*path)) {
      if (auto known = MimeType::from_extension(*extension); known.ok()) return new_mime_type(std::move(*known));
    }
    return new_mime_type(KnownMime::File);
  });
}

#define TESSMAR_MIME_PREDICATE(name, doc)                                                           \
  PyMethodDef {                                                                                       \
    #name, reinterpret_cast<PyCFunction>(mime_predicate<&MimeType::name>), METH_NOARGS, #name "($self)\n--\n\n" doc \
  }

PyMethodDef g_mime_methods[] = {
    method_def("from_value", mime_from_value,
               "from_value(value)\n--\n\nA MimeType copied, or read from a MIME essence or extension string.",
               METH_STATIC),
    method_def("from_extension", mime_from_extension,
               "from_extension(value)\n--\n\nThe known type a filename extension names.", METH_STATIC),
    method_def("from_path", mime_from_path,
               "from_path(value)\n--\n\nThe known type the extension of a path's last name names.", METH_STATIC),
    method_def("from_local_path", mime_from_local_path,
               "from_local_path(value)\n--\n\nReport the MIME type of one local path from the file system.",
               METH_STATIC),
    method_def("from_content_type", mime_from_content_type,
               "from_content_type(value)\n--\n\nThe type of an HTTP Content-Type value; its parameters are "
               "checked and dropped.",
               METH_STATIC),
    method_def("from_content_coding", mime_from_content_coding,
               "from_content_coding(value)\n--\n\nThe encoding one HTTP Content-Encoding token names.",
               METH_STATIC),
    method_def("from_json", mime_from_json, "from_json(value)\n--\n\nRead the JSON string form.", METH_STATIC),
    method_def("infer_text", mime_infer_text,
               "infer_text(line)\n--\n\nClassify one captured text line, without a dictionary.", METH_STATIC),
    method_def("infer_bytes", mime_infer_bytes,
               "infer_bytes(line)\n--\n\nClassify one captured byte line, without a dictionary.", METH_STATIC),
    {"into_json", reinterpret_cast<PyCFunction>(mime_into_json), METH_NOARGS,
     "into_json($self)\n--\n\nThe essence as a JSON string."},
    {"stable_hash", reinterpret_cast<PyCFunction>(mime_hash_method), METH_NOARGS,
     "stable_hash($self)\n--\n\nXXH3-64 (seed 0) of the essence, the same in every process."},
    {"__reduce__", reinterpret_cast<PyCFunction>(mime_reduce), METH_NOARGS, nullptr},
    {"__copy__", reinterpret_cast<PyCFunction>(mime_copy), METH_NOARGS, nullptr},
    method_def("__deepcopy__", mime_deepcopy, nullptr),
    TESSMAR_MIME_PREDICATE(is_known, "Return whether this is one of the known types."),
    TESSMAR_MIME_PREDICATE(is_filesystem, "Return whether this names a file system entry, not a content format."),
    TESSMAR_MIME_PREDICATE(is_directory, "Return whether this names a directory rather than a leaf."),
    TESSMAR_MIME_PREDICATE(is_io, "Return whether this has a byte or record surface (anything but a directory)."),
    TESSMAR_MIME_PREDICATE(is_application, "Return whether the top-level type is application."),
    TESSMAR_MIME_PREDICATE(is_audio, "Return whether the top-level type is audio."),
    TESSMAR_MIME_PREDICATE(is_font, "Return whether the top-level type is font."),
    TESSMAR_MIME_PREDICATE(is_haptics, "Return whether the top-level type is haptics."),
    TESSMAR_MIME_PREDICATE(is_image, "Return whether the top-level type is image."),
    TESSMAR_MIME_PREDICATE(is_message, "Return whether the top-level type is message."),
    TESSMAR_MIME_PREDICATE(is_model, "Return whether the top-level type is model."),
    TESSMAR_MIME_PREDICATE(is_multipart, "Return whether the top-level type is multipart."),
    TESSMAR_MIME_PREDICATE(is_text, "Return whether the top-level type is text."),
    TESSMAR_MIME_PREDICATE(is_video, "Return whether the top-level type is video."),
    TESSMAR_MIME_PREDICATE(is_textual, "Return whether the content is read as text."),
    TESSMAR_MIME_PREDICATE(is_structured, "Return whether the content has a syntax of its own."),
    TESSMAR_MIME_PREDICATE(is_tabular, "Return whether the content names rows and columns."),
    TESSMAR_MIME_PREDICATE(is_encoding, "Return whether this is a content coding."),
    TESSMAR_MIME_PREDICATE(is_archive, "Return whether this is an archive."),
    TESSMAR_MIME_PREDICATE(is_binary, "Return whether the content is binary."),
    {nullptr, nullptr, 0, nullptr},
};

#undef TESSMAR_MIME_PREDICATE

template <class V>
PyMethodDef g_shared_methods[] = {
    method_def("from_str", shared_from_str<V>, "from_str(value)\n--\n\nRead the text form.", METH_STATIC),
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
      return add_methods(cls.ptr(), g_mime_methods) && add_getsets(cls.ptr(), g_mime_getsets) &&
             add_mime_constants(cls.ptr());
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
