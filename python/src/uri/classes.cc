/*
 * Exposes the core `MimeType` and `MediaType` values to Python as two final classes, with an
 * iterator over the codings of a `MediaType`. Each object embeds a `Holder`, and templates over
 * the value type supply what the two classes share. Arguments pass through `Params`, become core
 * values in the `extract_*` functions, and results leave through `new_object`, which needs the
 * type pointer stored by `register_class`; registration therefore has to run first. A `MimeType`
 * is read directly because nothing here changes it. A `MediaType` is read under a shared borrow,
 * changed through `mutate` under an exclusive one, and locked by its first hash.
 */
#include "uri/classes.h"

#include <nanobind/nanobind.h>

#include <sys/stat.h>

#include <atomic>
#include <iterator>
#include <span>
#include <string>
#include <utility>

#include "lib/binding.h"
#include "lib/host.h"
#include "fix/conversions.h"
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

// Mutable until its first hash, which freezes it for good.
template <>
struct Holder<MediaType> {
  explicit Holder(MediaType v) : value(std::move(v)) {}
  MediaType value;
  // Readers take this shared through `read_media_type_object`; `mutate` and `type_hash` take it
  // exclusively. Code that touches `value` without going through one of them breaks that scheme.
  BorrowFlag borrow;
  // Set by `type_hash` and tested by `mutate`; no code here clears it. A new holder starts at
  // false, which is why a copy or an unpickled value of a hashed object can be changed again.
  std::atomic<bool> frozen{false};
};

// What differs between the two classes as far as the shared templates care: the Python name, the
// docstring, the text form and its parser. `text` and `parse` have to stay a matching pair,
// because `repr` and pickling write the one and expect `from_str` to read it back.
template <class V>
struct Traits;

template <>
struct Traits<MimeType> {
  static constexpr const char* kName = "MimeType";
  // The first line, the `--` and the blank line follow CPython's convention for a signature
  // embedded in a docstring, so they are split off rather than shown as help text.
  static constexpr const char* kDoc = "MimeType(value=None)\n--\n\nAn immutable validated canonical MIME `type/subtype` value.";
  static std::string text(const MimeType& v) { return std::string(v.as_str()); }
  static Result<MimeType> parse(std::string_view text) { return MimeType::parse(text); }
};

template <>
struct Traits<MediaType> {
  static constexpr const char* kName = "MediaType";
  static constexpr const char* kDoc =
      "MediaType(value=None)\n--\n\nA base MIME type plus ordered transparent encodings.\n\n"
      "The object stays mutable until it is first hashed: hashing locks that one object so that it can serve "
      "as a mapping key. Copies and deserialized values are independent, unlocked objects.";
  static std::string text(const MediaType& v) { return v.fmt(); }
  static Result<MediaType> parse(std::string_view text) { return MediaType::parse(text); }
};

// One pointer per value type, null until `register_class` fills it. `holder_of` and `new_object`
// test for null, so an early call gets a refusal and not a crash on a missing type.
template <class V>
PyTypeObject* g_type = nullptr;

// Null means "not one of ours" and sets no Python exception, so the caller picks between an error,
// `NotImplemented` and trying another type. An object that is allocated but whose C++ value is not
// yet constructed also counts as a miss, since its holder would be raw memory.
template <class V>
Holder<V>* holder_of(PyObject* object) {
  if (g_type<V> == nullptr || !PyObject_TypeCheck(object, g_type<V>) || !nb::inst_ready(nb::handle(object))) {
    return nullptr;
  }
  return nb::inst_ptr<Holder<V>>(nb::handle(object));
}

// Does no check at all: `self` has to be an instance of the class of `V`, as it is when CPython
// calls a slot or a method of that class. It also takes no borrow, so it suits only `MimeType`,
// whose value stays fixed after construction.
template <class V>
const V& value_of(PyObject* self) {
  return nb::inst_ptr<Holder<V>>(nb::handle(self))->value;
}

// Runs `read` on the value of `self`; a `MediaType` is read under a shared
// borrow, refused with `RuntimeError` while another call holds it exclusively.
template <class V, class F>
PyObject* with_value(PyObject* self, F&& read) {
  if constexpr (std::is_same_v<V, MediaType>) {
    // The access object lives until `read` has returned, so the result must be built inside
    // `read`. A reference or view into the value that is kept for later would outlive the borrow.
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

// The way out for results: it moves a core value into a fresh instance of the registered class. A
// null return comes with a Python exception, so callers can hand it straight back.
template <class V>
PyObject* new_object(V value) {
  if (g_type<V> == nullptr) {
    PyErr_Format(PyExc_RuntimeError, "the %s class is not registered", Traits<V>::kName);
    return nullptr;
  }
  return new_instance<Holder<V>>(g_type<V>, std::move(value));
}

// Picks the public reader by type at compile time, which lets `shared_construct` be written once
// for both classes.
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
  // The last argument of `Params` is the number of required arguments, here none. The object is
  // static, so each class builds it on the first call and reuses it afterwards.
  static const Params params(Traits<V>::kName, {"value"}, 0);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  // The instance is made from the `type` that Python passed in and not from `g_type`, as `tp_new`
  // demands. Both defaults are built directly, without a parse that could fail.
  if (!a.given(0)) if constexpr (std::is_same_v<V, MimeType>) {
    return new_instance<Holder<V>>(type, default_mime());
  } else {
    return new_instance<Holder<V>>(type, MediaType());
  }
  std::optional<V> value = extract<V>(a[0]);
  if (!value) return nullptr;
  return new_instance<Holder<V>>(type, std::move(*value));
}

// `tp_new` receives a tuple and a dict, while `shared_construct` wants an argument array with
// keyword names; `construct_from_tuple` bridges the two forms, so one body serves both calling
// styles.
template <class V>
PyObject* type_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&] { return construct_from_tuple(shared_construct<V>, type, args, kwargs); });
}

template <class V>
PyObject* type_str(PyObject* self) {
  return guard([&] { return with_value<V>(self, [](const V& v) { return to_str(Traits<V>::text(v)); }); });
}

// Shows an expression that calls the class's own `from_str`. A value whose text is `text/csv`
// prints as `MimeType.from_str("text/csv")`, the quotes coming from the JSON writer.
template <class V>
PyObject* type_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    // JSON's string escapes are the backslash escapes of the text form.
    return with_value<V>(self, [](const V& v) {
      std::string shown = std::string(Traits<V>::kName) + ".from_str(";
      json::write_string(Traits<V>::text(v), shown);
      shown += ')';
      return to_str(shown);
    });
  });
}

int compare_media(const MediaType& a, const MediaType& b);

// Gives both classes a total order from one three-way result that is compared with 0 for the
// requested operator. A foreign operand yields `NotImplemented`, which lets Python try the other
// side and then fall back to identity for `==` or a `TypeError` for `<`.
template <class V>
PyObject* type_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    if constexpr (std::is_same_v<V, MimeType>) {
      Holder<V>* b = holder_of<V>(other);
      if (b == nullptr) Py_RETURN_NOTIMPLEMENTED;
      const int order = value_of<V>(self).as_str().compare(b->value.as_str());
      Py_RETURN_RICHCOMPARE(order, 0, op);
    } else {
      // The other operand is examined first, so a foreign type is turned away before `self` is
      // borrowed. Comparing an object with itself takes two shared borrows at the same time, which
      // is why neither may be exclusive.
      MediaTypeAccess b = read_media_type_object(other);
      if (b.refusal() == MediaTypeAccess::Refusal::kNotMediaType) Py_RETURN_NOTIMPLEMENTED;
      if (!b) {
        // A `MediaType` that is being changed elsewhere is of the right type, so it raises here.
        // Answering `NotImplemented` would let `==` quietly come out as False.
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return nullptr;
      }
      MediaTypeAccess a = read_media_type_object(self);
      if (!a) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return nullptr;
      }
      Py_RETURN_RICHCOMPARE(compare_media(*a, *b), 0, op);
    }
  });
}

// XXH3-64, seed 0, of the essence alone.
std::uint64_t mime_stable_hash(const MimeType& mime) {
  Digester digester;
  digester.write(mime.as_str());
  return digester.finish_u64();
}

// The text form written piece by piece into the digest, as `MediaType::fmt` lays it out.
std::uint64_t media_stable_hash(const MediaType& media) {
  Digester digester;
  digester.write(media.base().as_str());
  if (media.charset()) {
    digester.write(";charset=");
    digester.write(media.charset()->name().view());
  }
  const auto encodings = media.encodings();
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    digester.write(i == 0 ? std::string_view(";encodings=") : std::string_view(","));
    digester.write(encodings[i].as_str());
  }
  return digester.finish_u64();
}

// Base essences, then the charset (none first, then by number), then the codings' essences.
int compare_media(const MediaType& a, const MediaType& b) {
  if (const int base = a.base().as_str().compare(b.base().as_str()); base != 0) return base;
  // Two values without a charset both get -1 and move on to the codings. With none on the left and
  // code 4 on the right, -1 is below 4 and the left sorts first.
  const int ca = a.charset() ? static_cast<int>(a.charset()->code()) : -1;
  const int cb = b.charset() ? static_cast<int>(b.charset()->code()) : -1;
  if (ca != cb) return ca < cb ? -1 : 1;
  const auto x = a.encodings();
  const auto y = b.encodings();
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (const int c = x[i].as_str().compare(y[i].as_str()); c != 0) return c;
  }
  // Reached when one list is a prefix of the other. A single gzip coding therefore sorts before
  // gzip followed by zstd, since 1 is less than 2.
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

// The slot behind `hash()`. For a `MediaType` it has a lasting side effect, because a dictionary
// key whose value changed afterwards could no longer be found.
template <class V>
Py_hash_t type_hash(PyObject* self) {
  if constexpr (std::is_same_v<V, MimeType>) {
    return python_hash(mime_stable_hash(value_of<V>(self)));
  } else {
    Holder<MediaType>* media = holder_of<MediaType>(self);
    // Holding the object exclusively keeps `mutate` out between setting the flag and computing the
    // digest, so the hash belongs to the value that got locked. The price is that hashing fails
    // with -1 when the hold is not granted.
    ExclusiveBorrow borrow(media->borrow);
    if (!borrow) return -1;
    // The release store pairs with the acquire load in `mutate`.
    media->frozen.store(true, std::memory_order_release);
    return python_hash(media_stable_hash(media->value));
  }
}

// The class holds its constants, which hold the class: the collector sees
// the cycle through the type each object visits.
int type_traverse(PyObject* self, visitproc visit, void* arg) {
  // An instance of a heap type owns a reference to that type, so the collector needs to be told of
  // it to account for the cycle.
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// The only reference reported by `type_traverse` is the one to the type, and that one is dropped
// when the instance is deallocated, so clearing has nothing to release.
int type_clear(PyObject*) { return 0; }

// The whole value is built in `tp_new`. `slots_of` hands this table to `MimeType` only;
// `MediaType` uses `g_media_slots`, which repeats these entries, so a slot meant for both classes
// has to be added in both tables.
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

PyObject* optional_text(std::optional<std::string_view> text);

// Each type becomes a new Python object, so the tuple shares nothing with the value it was read
// from, and changing the `MediaType` later does not alter it.
PyObject* mime_tuple(std::span<const MimeType> types) {
  nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(types.size())));
  if (!tuple.is_valid()) return nullptr;
  for (std::size_t i = 0; i < types.size(); ++i) {
    PyObject* item = new_mime_type(types[i]);
    if (item == nullptr) return nullptr;
    // `PyTuple_SET_ITEM` takes over the reference to `item`, so it is not released here. If a
    // later item fails, the `tuple` handle frees the tuple along with the items already stored.
    PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release().ptr();
}

// Turns a plain reader into a getter. As the reader is a template argument, every property gets a
// C function of its own to put in the table, and borrowing and exception handling are written
// once.
template <PyObject* (*Read)(const MediaType&)>
PyObject* media_property(PyObject* self, void*) {
  return guard([&] { return with_value<MediaType>(self, Read); });
}

PyObject* media_base(const MediaType& v) { return new_mime_type(v.base()); }
PyObject* media_encodings(const MediaType& v) { return mime_tuple(v.encodings()); }
// Codings are stored innermost first, so the last one is the outermost: the layer a consumer has
// to decode first.
PyObject* media_encoding(const MediaType& v) {
  if (v.encodings().empty()) Py_RETURN_NONE;
  return new_mime_type(v.encodings().back());
}
PyObject* media_charset(const MediaType& v) {
  if (!v.charset()) Py_RETURN_NONE;
  return to_str(v.charset()->name().view());
}
// Falls back to the base both when there are no codings and when the outermost one has no
// extension. Inner codings are not consulted: with a CSV base under gzip, the answer is the
// extension of gzip.
PyObject* media_extension(const MediaType& v) {
  if (!v.encodings().empty()) {
    if (const auto outer = v.encodings().back().extension()) return to_str(*outer);
  }
  return optional_text(v.base().extension());
}
// Entries without an extension are skipped, so the list can be shorter than the number of codings
// plus one and positions in it do not line up with `encodings`. The views point into the value and
// are converted while the borrow is still held.
PyObject* media_extensions(const MediaType& v) {
  std::vector<std::string_view> texts;
  if (const auto base = v.base().extension()) texts.push_back(*base);
  for (const MimeType& coding : v.encodings()) {
    if (const auto extension = coding.extension()) texts.push_back(*extension);
  }
  return to_str_list(texts);
}

// The null setters make these attributes read-only. Changes go through the `set_*`,
// `push_encoding` and `clear_encodings` methods, where `mutate` enforces the borrow and the frozen
// rule.
PyGetSetDef g_media_getsets[] = {
    {"base", media_property<media_base>, nullptr, "The base MIME type.", nullptr},
    {"encodings", media_property<media_encodings>, nullptr, "The content codings, innermost first, as a tuple.",
     nullptr},
    {"encoding", media_property<media_encoding>, nullptr, "The outermost content coding, or None.", nullptr},
    {"charset", media_property<media_charset>, nullptr,
     "The declared charset, or `None` where the media type declares none.", nullptr},
    {"extension", media_property<media_extension>, nullptr,
     "The extension of the outermost coding, else of the base, or None.", nullptr},
    {"extensions", media_property<media_extensions>, nullptr,
     "The extensions of the base and of every coding that has one, in order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Narrower than the constructor: the argument is required and has to be text, so neither None nor
// an existing object is accepted. `__reduce__` of both classes names this method as the one that
// rebuilds the value.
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

// Both headers are optional, and a missing one reaches the core reader as an empty optional and
// not as empty text.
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

// Both arguments are required, and they accept what `extract_mime_type` and `extract_encodings`
// accept. The base is converted first, so if both are bad the error concerns the base.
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
// Stops the build when a known type is added without a row here, or a row without a type. It
// compares counts only, so a duplicate row that hides a missing one would pass.
static_assert(std::size(kMimeConstants) == kKnownMimeCount);

// Stores one ready-made object per known type as a class attribute. `new_mime_type` needs the
// registered type, so this can run only after `register_class` has set `g_type<MimeType>`.
bool add_mime_constants(PyObject* cls) {
  for (const MimeConstant& constant : kMimeConstants) {
    nb::object value = nb::steal(new_mime_type(constant.known));
    // `PyObject_SetAttrString` takes its own reference, and the handle drops the local one at the
    // end of the iteration. A failure leaves the constants set so far on the class and makes
    // registration fail.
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
// Not every type has a structured text format, so None is an ordinary answer here and no error.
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

// The member pointer is a template argument, so each predicate compiles to a separate C function
// that fits a method table.
template <bool (MimeType::*Test)() const>
PyObject* mime_predicate(PyObject* self, PyObject*) {
  return PyBool_FromLong((value_of<MimeType>(self).*Test)());
}

PyObject* mime_into_json(PyObject* self, PyObject*) {
  return guard([&] { return to_str(value_of<MimeType>(self).into_json()); });
}

// Returns the full unsigned 64-bit digest. `__hash__` starts from the same digest but passes it
// through `python_hash`, so the two numbers need not be equal.
PyObject* mime_hash_method(PyObject* self, PyObject*) {
  return guard([&] { return PyLong_FromUnsignedLongLong(mime_stable_hash(value_of<MimeType>(self))); });
}

PyObject* mime_copy(PyObject* self, PyObject*) {
  return guard([&] { return new_mime_type(value_of<MimeType>(self)); });
}

// The memo is required by the protocol but unused, since the value holds no Python objects that
// would need copying in turn; `copy.deepcopy` records the result itself.
PyObject* mime_deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__deepcopy__", {"_memo"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return new_mime_type(value_of<MimeType>(self));
  });
}

// Pickling stores `from_str` and a one-element argument tuple, so loading parses the text again
// instead of restoring internal state. `Py_BuildValue` with `O` adds its own references, which is
// why the handles can release theirs on return.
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

// These wrappers give each core reader the exact signature that `mime_from_text` takes as a
// template argument.
Result<MimeType> read_extension(std::string_view text) { return MimeType::from_extension(text); }
Result<MimeType> read_json(std::string_view text) { return MimeType::from_json(text); }
Result<MimeType> read_content_type(std::string_view text) { return MimeType::from_content_type(text); }
Result<MimeType> read_content_coding(std::string_view text) { return MimeType::from_content_coding(text); }
// Inference yields a type and not an error, as its direct use in `mime_infer_bytes` shows. The
// conversion to `Result` serves only to fit the common signature.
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

// Differs from `infer_text` in how the argument is read: `extract_captured_line` hands back an
// owned string, which stays alive until the line has been classified.
PyObject* mime_infer_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("infer_bytes", {"line"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Read as every FIX door reads a captured line.
    const std::optional<std::string> line = fix::extract_captured_line(a[0]);
    if (!line) return nullptr;
    return new_mime_type(mime_type::infer_text(*line));
  });
}

// Returns a new object even when given a `MimeType`. None raises a `TypeError` here, whereas the
// constructor turns it into the default type.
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

// A path whose type cannot be determined raises the core error. `from_local_path` is the variant
// that always settles on some type once the path has been read.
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
    // The directory test comes before the extension, so a directory named `backup.csv` is reported
    // as a directory. For a missing `data.csv` the call fails and the name alone decides.
    if (::stat(path->c_str(), &entry) == 0 && S_ISDIR(entry.st_mode)) return new_mime_type(KnownMime::Directory);
    if (const std::optional<std::string_view> extension = mime_type::path_extension(*path)) {
      // An extension that is not known is no error here: the failed result is dropped and control
      // falls through to the plain file type, as it does for a name such as `README` that has no
      // extension.
      if (auto known = MimeType::from_extension(*extension); known.ok()) return new_mime_type(std::move(*known));
    }
    return new_mime_type(KnownMime::File);
  });
}

// One token serves as the Python name, the start of the signature line and the C++ member, so the
// three cannot drift apart. `doc` has to be a string literal, because it is joined to its
// neighbours by the preprocessor's literal concatenation.
#define TESSMAR_MIME_PREDICATE(name, doc)                                                           \
  PyMethodDef {                                                                                       \
    #name, reinterpret_cast<PyCFunction>(mime_predicate<&MimeType::name>), METH_NOARGS, #name "($self)\n--\n\n" doc \
  }

// Entries marked `METH_STATIC` receive no instance, which is why their functions leave the first
// parameter unnamed. The row of nulls ends the table and has to stay last.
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

// `register_class` adds this table to both classes, each with the parser of its own value type.
template <class V>
PyMethodDef g_shared_methods[] = {
    method_def("from_str", shared_from_str<V>, "from_str(value)\n--\n\nRead the text form.", METH_STATIC),
    {nullptr, nullptr, 0, nullptr},
};

// ---- MediaType members -----------------------------------------------------

constexpr const char* kFrozenMedia = "a hashed MediaType is frozen; copy it before mutation";

// Runs `change` on the value under an exclusive hold, once the frozen rule
// lets it; `change` answers the call's result.
template <class F>
PyObject* mutate(PyObject* self, F&& change) {
  Holder<MediaType>* media = holder_of<MediaType>(self);
  ExclusiveBorrow borrow(media->borrow);
  if (!borrow) return nullptr;
  // Tested only after the hold is granted. Tested earlier, a hash on another thread could freeze
  // the object between the test and the change.
  if (media->frozen.load(std::memory_order_acquire)) {
    PyErr_SetString(PyExc_TypeError, kFrozenMedia);
    return nullptr;
  }
  return change(media->value);
}

// Turns a core status into a method result. The mutators report through `error_to_value_error`,
// where the shared `from_str` uses `error_to_python`.
PyObject* status_none(const Status& status) {
  if (!status.ok()) return error_to_value_error(status.error());
  Py_RETURN_NONE;
}

// With the names as template arguments, every method has its own static `Params`, built once.
// `out` receives a borrowed reference that belongs to the caller's argument array, so it must not
// be released or kept past the call.
template <const char* Name, const char* Argument>
bool one_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  static const Params params(Name, {Argument}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return false;
  *out = a[0];
  return true;
}

// Named arrays are needed because a string literal cannot be a template argument, while a pointer
// to an array with static storage can.
constexpr char kSetBase[] = "set_base";
constexpr char kSetCharset[] = "set_charset";
constexpr char kPushEncoding[] = "push_encoding";
constexpr char kSetEncodings[] = "set_encodings";
constexpr char kValue[] = "value";
constexpr char kValues[] = "values";

PyObject* media_set_base(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = nullptr;
    if (!one_argument<kSetBase, kValue>(args, nargs, kwnames, &value)) return nullptr;
    return mutate(self, [&](MediaType& media) -> PyObject* {
      std::optional<MimeType> base = extract_mime_type(value);
      if (!base) return nullptr;
      // Rebuilds the whole value with the old charset and copies of the old codings, so replacing
      // the base loses neither. The right-hand side is complete before the assignment, and a
      // failed conversion has already returned, so an error leaves the object as it was.
      media = MediaType(std::move(*base), media.charset(), std::vector<MimeType>(media.encodings().begin(),
                                                                                   media.encodings().end()));
      Py_RETURN_NONE;
    });
  });
}

PyObject* media_set_charset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = nullptr;
    if (!one_argument<kSetCharset, kValue>(args, nargs, kwnames, &value)) return nullptr;
    // Stays empty for None, which clears the charset further down. The argument is read before the
    // object is held, so one of the wrong type is reported even if the object is frozen.
    std::optional<std::string_view> name;
    if (value != Py_None) {
      std::string_view text;
      if (!host::text_argument(value, "value", &text)) return nullptr;
      name = text;
    }
    return mutate(self, [&](MediaType& media) -> PyObject* {
      if (!name) {
        media.set_charset(std::nullopt);
        Py_RETURN_NONE;
      }
      // Parsed inside the hold, after the frozen test: on a hashed object an unknown charset name
      // raises the frozen error and not the parse error.
      auto charset = Charset::parse(*name);
      if (!charset.ok()) return error_to_value_error(charset.error());
      media.set_charset(*charset);
      Py_RETURN_NONE;
    });
  });
}

// The core decides whether the type may be used as a coding, and its refusal comes back through
// `status_none`. Names such as an extension string work too, since `extract_mime_type` reads them.
PyObject* media_push_encoding(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* value = nullptr;
    if (!one_argument<kPushEncoding, kValue>(args, nargs, kwnames, &value)) return nullptr;
    return mutate(self, [&](MediaType& media) -> PyObject* {
      std::optional<MimeType> coding = extract_mime_type(value);
      if (!coding) return nullptr;
      return status_none(media.push_encoding(std::move(*coding)));
    });
  });
}

PyObject* media_set_encodings(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    PyObject* values = nullptr;
    if (!one_argument<kSetEncodings, kValues>(args, nargs, kwnames, &values)) return nullptr;
    return mutate(self, [&](MediaType& media) -> PyObject* {
      // The iterable is consumed while the object is held exclusively. Passing the object itself
      // fails, because iterating it needs a shared borrow; pass its `encodings` tuple instead.
      // Every item is converted before the value is touched, so a bad one in the middle changes
      // nothing.
      std::optional<std::vector<MimeType>> codings = extract_encodings(values);
      if (!codings) return nullptr;
      return status_none(media.set_encodings(std::move(*codings)));
    });
  });
}

PyObject* media_clear_encodings(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    return mutate(self, [&](MediaType& media) -> PyObject* {
      // Remembered before clearing, as the result is True only if something was removed. A frozen
      // object raises even if it has no codings, because `mutate` checks that first.
      const bool had = media.is_encoded();
      if (had) (void)media.set_encodings({});
      return PyBool_FromLong(had);
    });
  });
}

// Asks the base alone and ignores the codings. A gzip-coded `text/csv` still answers True to
// `is_text`.
template <bool (MimeType::*Test)() const>
PyObject* media_base_predicate(PyObject* self, PyObject*) {
  return guard([&] {
    return with_value<MediaType>(self, [](const MediaType& v) { return PyBool_FromLong((v.base().*Test)()); });
  });
}

PyObject* media_is_encoded(PyObject* self, PyObject*) {
  return guard([&] {
    return with_value<MediaType>(self, [](const MediaType& v) { return PyBool_FromLong(v.is_encoded()); });
  });
}

// Any coding makes the bytes binary whatever the base is, so a gzip-coded text base is binary here
// although its base predicates still describe text.
PyObject* media_is_binary(PyObject* self, PyObject*) {
  return guard([&] {
    return with_value<MediaType>(
        self, [](const MediaType& v) { return PyBool_FromLong(v.is_encoded() || v.base().is_binary()); });
  });
}

PyObject* media_into_json(PyObject* self, PyObject*) {
  return guard([&] { return with_value<MediaType>(self, [](const MediaType& v) { return to_str(v.into_json()); }); });
}

// A shared borrow is enough because nothing is locked: unlike `hash()`, this leaves the object
// open to change.
PyObject* media_hash_method(PyObject* self, PyObject*) {
  return guard([&] {
    return with_value<MediaType>(
        self, [](const MediaType& v) { return PyLong_FromUnsignedLongLong(media_stable_hash(v)); });
  });
}

// Only the value is carried over. The new holder gets a fresh borrow flag and an unset `frozen`,
// which makes copying the way to edit a hashed object.
PyObject* media_copy(PyObject* self, PyObject*) {
  return guard([&] { return with_value<MediaType>(self, [](const MediaType& v) { return new_media_type(v); }); });
}

PyObject* media_deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__deepcopy__", {"_memo"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return with_value<MediaType>(self, [](const MediaType& v) { return new_media_type(v); });
  });
}

// The pickle holds the text form, including charset and codings, but not the frozen state. If the
// object is held exclusively, `with_value` returns null with its exception set, and the test on
// `text` passes that on.
PyObject* media_reduce(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    nb::object from_str =
        nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(g_type<MediaType>), "from_str"));
    if (!from_str.is_valid()) return nullptr;
    nb::object text = nb::steal(with_value<MediaType>(self, [](const MediaType& v) { return to_str(v.fmt()); }));
    if (!text.is_valid()) return nullptr;
    return Py_BuildValue("(O(O))", from_str.ptr(), text.ptr());
  });
}

// ---- MediaType protocol ----------------------------------------------------

Py_ssize_t media_length(PyObject* self) {
  MediaTypeAccess access = read_media_type_object(self);
  if (!access) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return -1;
  }
  return static_cast<Py_ssize_t>(access->encodings().size());
}

PyObject* media_subscript(PyObject* self, PyObject* key) {
  return guard([&]() -> PyObject* {
    Py_ssize_t index = 0;
    if (!host::integer_argument(key, "index", &index)) return nullptr;
    return with_value<MediaType>(self, [&](const MediaType& v) -> PyObject* {
      const auto size = static_cast<Py_ssize_t>(v.encodings().size());
      // Negative positions count from the end. With 3 codings, -1 becomes 2, the outermost, while
      // -4 becomes -1 and is out of range. The test below has to follow this step, because the
      // cast to an unsigned index would turn a negative number into a huge one.
      const Py_ssize_t at = index < 0 ? index + size : index;
      if (at < 0 || at >= size) {
        PyErr_SetObject(PyExc_IndexError, key);
        return nullptr;
      }
      return new_mime_type(v.encodings()[static_cast<std::size_t>(at)]);
    });
  });
}

// Looks through the codings only, not the base. A string is first read as a MIME type or extension
// and then compared by essence, so different spellings of one type find the same coding.
int media_contains(PyObject* self, PyObject* item) {
  std::optional<MimeType> wanted = extract_mime_type(item);
  if (!wanted) {
    // An item that cannot be read as a type cannot be among the codings, so the answer is False.
    // The pending exception has to go, since returning a normal result with one set is an error in
    // CPython.
    PyErr_Clear();
    return 0;
  }
  MediaTypeAccess access = read_media_type_object(self);
  if (!access) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    return -1;
  }
  for (const MimeType& coding : access->encodings()) {
    if (coding.as_str() == wanted->as_str()) return 1;
  }
  return 0;
}

// A snapshot of the codings: the shared list, so later edits do not reach it.
struct MediaIterator {
  explicit MediaIterator(EncodingList list) : codings(std::move(list)) {}
  EncodingList codings;
  std::size_t position = 0;
  // Guards `position`: stepping takes it exclusively and `__length_hint__` takes it shared, so two
  // threads cannot step the same iterator at once.
  BorrowFlag borrow;
  // The list pointer may be null, which counts as no codings. `iterator_next` relies on this check
  // before it dereferences `codings`.
  std::size_t size() const { return codings ? codings->size() : 0; }
};

// Set by `register_media_iterator`. `media_iter` creates its instances from it, so that step has
// to finish before a `MediaType` is iterated.
PyTypeObject* g_iterator_type = nullptr;

// The borrow ends when the iterator has been created, so a `MediaType` can be changed during a
// loop over it, and the loop still yields the old codings.
PyObject* media_iter(PyObject* self) {
  return guard([&] {
    return with_value<MediaType>(self, [](const MediaType& v) {
      return new_instance<MediaIterator>(g_iterator_type, v.encoding_list());
    });
  });
}

PyObject* iterator_self(PyObject* self) { return Py_NewRef(self); }

PyObject* iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    MediaIterator* it = nb::inst_ptr<MediaIterator>(nb::handle(self));
    ExclusiveBorrow borrow(it->borrow);
    if (!borrow) return nullptr;
    // Null with no exception set is how `tp_iternext` signals the end. The position stays equal to
    // the size from then on, so further calls keep ending.
    if (it->position >= it->size()) return nullptr;
    return new_mime_type((*it->codings)[it->position++]);
  });
}

// Consumers such as `list()` use this to reserve space. After one of 3 codings has been yielded it
// answers 2; the comparison keeps the unsigned subtraction from wrapping.
PyObject* iterator_length_hint(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* {
    MediaIterator* it = nb::inst_ptr<MediaIterator>(nb::handle(self));
    SharedBorrow borrow(it->borrow);
    if (!borrow) return nullptr;
    return PyLong_FromSize_t(it->size() > it->position ? it->size() - it->position : 0);
  });
}

PyType_Slot g_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(iterator_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
    {0, nullptr},
};

PyMethodDef g_iterator_methods[] = {
    {"__length_hint__", reinterpret_cast<PyCFunction>(iterator_length_hint), METH_NOARGS,
     "__length_hint__($self)\n--\n\nThe number of codings not yet yielded."},
    {nullptr, nullptr, 0, nullptr},
};

bool register_media_iterator(PyObject* module) {
  // A nonzero answer settles the matter: positive is success, negative is failure. Only zero goes
  // on to create the class.
  if (int added = add_existing_class<MediaIterator>(module, "PyMediaTypeIterator")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<MediaIterator> cls(nb::handle(module), "PyMediaTypeIterator", nb::type_slots(g_iterator_slots),
                                  nb::is_final(), "An iterator over the codings of a MediaType.");
    g_iterator_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_iterator_methods) && set_unhashable(cls.ptr());
  });
}

// ---- MediaType constructors ------------------------------------------------

PyObject* media_from_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_value", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<MediaType> value = extract_media_type(a[0]);
    if (!value) return nullptr;
    return new_media_type(std::move(*value));
  });
}

// The counterpart of `mime_from_text` for readers that return a value and not a `Result`. Once the
// argument has been read as text there is no parse error to report.
template <MediaType (*Read)(std::string_view)>
PyObject* media_from_text(const char* name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    const Params params(name, {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::text_argument(a[0], "value", &text)) return nullptr;
    return new_media_type(Read(text));
  });
}

// The same core reader as `from_path`. The methods differ in their argument: this one takes text,
// while `media_from_path` takes whatever `iobase::extract_path` accepts.
MediaType read_file_name(std::string_view text) { return MediaType::from_path(text); }
MediaType read_one_extension(std::string_view text) { return MediaType::from_extension(text); }

PyObject* media_from_file_name(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return media_from_text<read_file_name>("from_file_name", args, nargs, kwnames);
}

PyObject* media_from_extension(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return media_from_text<read_one_extension>("from_extension", args, nargs, kwnames);
}

PyObject* media_from_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_path", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string> path = iobase::extract_path(a[0]);
    if (!path) return nullptr;
    return new_media_type(MediaType::from_path(*path));
  });
}

// The extensions in order: a compound one sets base and coding, a coding is
// laid over what is there, another known type starts again, an unknown one
// forgets everything.
PyObject* media_from_extensions(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_extensions", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // A string is itself an iterable of strings, so without this test `"gz"` would be read as the
    // two extensions `g` and `z`.
    if (PyUnicode_Check(a[0])) {
      PyErr_SetString(PyExc_TypeError, "extensions must be an iterable of strings, not one string");
      return nullptr;
    }
    std::vector<std::string> extensions;
    if (!host::extract_string_list(a[0], &extensions, "extensions")) return nullptr;
    std::optional<MimeType> base;
    std::vector<MimeType> codings;
    // Order matters. `csv`, `gz` sets the CSV base and then lays gzip over it; `gz`, `csv` ends
    // with a bare CSV base, because the second step starts again and drops the coding.
    for (const std::string& extension : extensions) {
      if (auto compound = MediaType::compound_extension(extension)) {
        base = compound->first;
        // Replaces the list with this one coding, so codings collected from earlier extensions are
        // dropped together with the earlier base.
        codings.assign(1, compound->second);
        continue;
      }
      auto known = MimeType::from_extension(extension);
      if (!known.ok()) {
        // Forgetting the base lets a later coding stand on the default: `csv`, an unknown
        // extension, then `gz` gives gzip over application/octet-stream.
        base.reset();
        codings.clear();
      } else if (known->is_encoding()) {
        codings.push_back(std::move(*known));
      } else {
        base = std::move(*known);
        codings.clear();
      }
    }
    // Also covers an empty sequence and one made up only of codings, where no base was ever set.
    // The core still checks the finished combination and may refuse it.
    auto media = MediaType::from_parts(base.value_or(MimeType(KnownMime::OctetStream)), std::move(codings));
    if (!media.ok()) return error_to_value_error(media.error());
    return new_media_type(std::move(*media));
  });
}

PyObject* media_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_json", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::text_argument(a[0], "value", &text)) return nullptr;
    auto media = MediaType::from_json(text);
    if (!media.ok()) return error_to_value_error(media.error());
    return new_media_type(std::move(*media));
  });
}

// Every method made here asks the base. `is_encoded` and `is_binary` are written out in the table
// instead, because they depend on the codings. Note the near pair: `is_encoding` asks whether the
// base type is itself a coding, `is_encoded` whether codings are laid over it.
#define TESSMAR_MEDIA_PREDICATE(name)                                                                    \
  PyMethodDef {                                                                                          \
    #name, reinterpret_cast<PyCFunction>(media_base_predicate<&MimeType::name>), METH_NOARGS,            \
        #name "($self)\n--\n\nThe base MimeType's " #name "." \
  }

PyMethodDef g_media_methods[] = {
    method_def("from_value", media_from_value,
               "from_value(value)\n--\n\nA MediaType copied, a MimeType as its base, or media text read.",
               METH_STATIC),
    method_def("from_path", media_from_path,
               "from_path(value)\n--\n\nThe media type the extensions of a path's last name imply.", METH_STATIC),
    method_def("from_file_name", media_from_file_name,
               "from_file_name(value)\n--\n\nThe media type the extensions of a file name imply.", METH_STATIC),
    method_def("from_extension", media_from_extension,
               "from_extension(value)\n--\n\nThe media type one filename extension implies.", METH_STATIC),
    method_def("from_extensions", media_from_extensions,
               "from_extensions(value)\n--\n\nThe media type a sequence of filename extensions implies.",
               METH_STATIC),
    method_def("from_json", media_from_json, "from_json(value)\n--\n\nRead the JSON object or array form.",
               METH_STATIC),
    method_def("from_content_headers", media_from_content_headers,
               "from_content_headers(content_type=None, content_encoding=None)\n--\n\nThe media type "
               "HTTP Content-Type and Content-Encoding values describe.",
               METH_STATIC),
    method_def("from_parts", media_from_parts,
               "from_parts(base, encodings)\n--\n\nA base type and its encodings, innermost first; no "
               "charset.",
               METH_STATIC),
    method_def("set_base", media_set_base, "set_base($self, value)\n--\n\nReplace the base MIME type."),
    method_def("set_charset", media_set_charset,
               "set_charset($self, value)\n--\n\nDeclare, or clear with `None`, the charset this media type's "
               "bytes are in."),
    method_def("push_encoding", media_push_encoding,
               "push_encoding($self, value)\n--\n\nLay one more content coding over the others."),
    method_def("set_encodings", media_set_encodings,
               "set_encodings($self, values)\n--\n\nReplace the content codings, innermost first."),
    {"clear_encodings", reinterpret_cast<PyCFunction>(media_clear_encodings), METH_NOARGS,
     "clear_encodings($self)\n--\n\nRemove every content coding; whether there were any."},
    {"into_json", reinterpret_cast<PyCFunction>(media_into_json), METH_NOARGS,
     "into_json($self)\n--\n\nThe compact JSON object form."},
    {"stable_hash", reinterpret_cast<PyCFunction>(media_hash_method), METH_NOARGS,
     "stable_hash($self)\n--\n\nXXH3-64 (seed 0) of the text form, the same in every process."},
    {"__reduce__", reinterpret_cast<PyCFunction>(media_reduce), METH_NOARGS, nullptr},
    {"__copy__", reinterpret_cast<PyCFunction>(media_copy), METH_NOARGS, nullptr},
    method_def("__deepcopy__", media_deepcopy, nullptr),
    {"is_encoded", reinterpret_cast<PyCFunction>(media_is_encoded), METH_NOARGS,
     "is_encoded($self)\n--\n\nReturn whether any content coding is laid over the base."},
    {"is_binary", reinterpret_cast<PyCFunction>(media_is_binary), METH_NOARGS,
     "is_binary($self)\n--\n\nReturn whether the bytes are binary: coded, or of a binary base."},
    TESSMAR_MEDIA_PREDICATE(is_application), TESSMAR_MEDIA_PREDICATE(is_audio),
    TESSMAR_MEDIA_PREDICATE(is_font),        TESSMAR_MEDIA_PREDICATE(is_haptics),
    TESSMAR_MEDIA_PREDICATE(is_image),       TESSMAR_MEDIA_PREDICATE(is_message),
    TESSMAR_MEDIA_PREDICATE(is_model),       TESSMAR_MEDIA_PREDICATE(is_multipart),
    TESSMAR_MEDIA_PREDICATE(is_text),        TESSMAR_MEDIA_PREDICATE(is_video),
    TESSMAR_MEDIA_PREDICATE(is_textual),     TESSMAR_MEDIA_PREDICATE(is_structured),
    TESSMAR_MEDIA_PREDICATE(is_tabular),     TESSMAR_MEDIA_PREDICATE(is_encoding),
    TESSMAR_MEDIA_PREDICATE(is_archive),     TESSMAR_MEDIA_PREDICATE(is_io),
    {nullptr, nullptr, 0, nullptr},
};

#undef TESSMAR_MEDIA_PREDICATE

// The shared slots, then the sequence of codings.
PyType_Slot g_media_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(type_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(type_clear)},
    {Py_tp_new, reinterpret_cast<void*>(type_new<MediaType>)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {Py_tp_str, reinterpret_cast<void*>(type_str<MediaType>)},
    {Py_tp_repr, reinterpret_cast<void*>(type_repr<MediaType>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(type_richcompare<MediaType>)},
    {Py_tp_hash, reinterpret_cast<void*>(type_hash<MediaType>)},
    {Py_sq_length, reinterpret_cast<void*>(media_length)},
    {Py_mp_length, reinterpret_cast<void*>(media_length)},
    {Py_mp_subscript, reinterpret_cast<void*>(media_subscript)},
    {Py_sq_contains, reinterpret_cast<void*>(media_contains)},
    {Py_tp_iter, reinterpret_cast<void*>(media_iter)},
    {0, nullptr},
};

// A class takes its slots from one table at creation, so `MediaType` needs a complete table of its
// own and not an addition to the shared one.
template <class V>
PyType_Slot* slots_of() {
  if constexpr (std::is_same_v<V, MediaType>) {
    return g_media_slots;
  } else {
    return g_slots<V>;
  }
}

// Creates the class and then adds its methods, properties and constants, stopping at the first
// failure. The class is final, so Python code cannot derive from it and an object that passes the
// check in `holder_of` has exactly this type.
template <class V>
bool register_class(PyObject* module) {
  if (int added = add_existing_class<Holder<V>>(module, Traits<V>::kName)) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<Holder<V>> cls(nb::handle(module), Traits<V>::kName, nb::type_slots(slots_of<V>()), nb::is_final(),
                              Traits<V>::kDoc);
    // Stored before anything is added to the class, because `add_mime_constants` creates instances
    // and `new_object` refuses to do so while this is null.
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
    // Called for the Python exception it sets; its return value is not needed, since the empty
    // optional already tells the caller to stop.
    error_to_python(value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

}  // namespace

// Both take their argument by value, so callers may copy or move into them, and a `KnownMime`
// converts on the way in. Null comes back with an exception set if the class is not registered.
PyObject* new_mime_type(MimeType mime) { return new_object<MimeType>(std::move(mime)); }
PyObject* new_media_type(MediaType media) { return new_object<MediaType>(std::move(media)); }

// Returns a copy of the value, so the result does not depend on the Python object staying alive.
// Empty means that an exception is set. A `MediaType` is not reduced to its base; it ends in the
// `TypeError`, as does None.
std::optional<MimeType> extract_mime_type(PyObject* object) {
  if (Holder<MimeType>* mime = holder_of<MimeType>(object)) return mime->value;
  if (PyUnicode_Check(object)) return parse_text<MimeType>(object);
  PyErr_SetString(PyExc_TypeError, "expected a tessmar.MimeType or MIME/extension string");
  return std::nullopt;
}

// Tries a `MediaType`, then a `MimeType`, then text. The result is a copy, so the borrow ends on
// return. A `MimeType` becomes the base of a value with no charset and no codings.
std::optional<MediaType> extract_media_type(PyObject* object) {
  // One held exclusively elsewhere is not read; it ends in the TypeError below.
  if (MediaTypeAccess media = read_media_type_object(object)) return *media;
  if (Holder<MimeType>* mime = holder_of<MimeType>(object)) return MediaType(mime->value, std::nullopt, {});
  if (PyUnicode_Check(object)) return parse_text<MediaType>(object);
  PyErr_SetString(PyExc_TypeError, "expected a tessmar.MediaType, tessmar.MimeType, or media string");
  return std::nullopt;
}

// Has three outcomes: true with a value, true with `out` empty once the iterator is exhausted, and
// false with an exception set. Callers need to test the return value before they look at `out`.
bool next_mime_type(PyObject* iterator, std::optional<MimeType>* out) {
  out->reset();
  nb::object item = nb::steal(PyIter_Next(iterator));
  // `PyIter_Next` returns null both at the end and on failure; only the pending exception tells
  // them apart.
  if (!item.is_valid()) return PyErr_Occurred() == nullptr;
  *out = extract_mime_type(item.ptr());
  return out->has_value();
}

// Accepts any iterable of types or strings, a `MediaType` included, since that iterates over its
// codings. An empty iterable gives an empty vector, which is different from the empty optional
// that reports an error.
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

// Sets no Python exception; the refusal code lets the caller choose. `type_richcompare` answers
// `NotImplemented` for a foreign type, while `extract_media_type` goes on to try other types. On
// success the access carries pointers into the holder together with the borrow just taken, so it
// must not outlive the Python object.
MediaTypeAccess read_media_type_object(PyObject* object) {
  Holder<MediaType>* media = holder_of<MediaType>(object);
  if (media == nullptr) return MediaTypeAccess(nullptr, nullptr, MediaTypeAccess::Refusal::kNotMediaType);
  if (!media->borrow.try_shared()) {
    return MediaTypeAccess(nullptr, nullptr, MediaTypeAccess::Refusal::kHeldExclusively);
  }
  return MediaTypeAccess(&media->value, &media->borrow, MediaTypeAccess::Refusal::kNone);
}

}  // namespace uri

// Stops at the first step that fails and leaves the remaining classes unregistered, so a false
// result means the module should not be used.
bool register_uri_classes(PyObject* module) {
  return uri::register_class<MimeType>(module) && uri::register_class<MediaType>(module) &&
         uri::register_media_iterator(module) &&
         uri::register_identifier_classes(module) && uri::register_path_iterator(module) &&
         uri::register_parameters_classes(module);
}

}  // namespace tessmar::py
