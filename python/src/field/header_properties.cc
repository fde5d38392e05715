// The named properties of `Field`: the descriptive texts, the HTTP header
// texts, and the typed content length, MIME and media types and locations.
// Each has a read-only attribute, a setter and a remover.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "field/object.h"
#include "field/properties.h"
#include "lib/host.h"
#include "metadata/validation/value_rules.h"
#include "uri/classes.h"

namespace tessmar::py::field {
namespace {

// One index space covers the plain text properties: 0 to 3 pick a descriptive text, and 4 onward
// pick an HTTP property, numbered from 0 after subtracting this count. The getters, setters,
// removers and generated names all use the same index, so a change to the order or the count here
// shifts every HTTP entry.
constexpr std::size_t kDescriptiveCount = 4;
constexpr std::size_t kTextCount = kDescriptiveCount + kHttpPropertyCount;
// Each entry serves both as the metadata key and as the Python attribute name, so renaming one
// changes the stored key as well.
constexpr std::array<std::string_view, kDescriptiveCount> kDescriptive = {"comment", "display", "description",
                                                                           "alias"};

// This entry is shared: the MIME type members and the media type members both read and write it,
// so a change through one shows in the other.
constexpr std::string_view kContentTypeKey = "HTTP:content-type";
constexpr std::string_view kContentEncodingKey = "HTTP:content-encoding";
// The two location keys are also template arguments of get_url and set_url, passed by address.
// They must stay namespace-scope constants, because a local variable has no address usable there.
constexpr std::string_view kHttpLocationKey = "HTTP:location";
constexpr std::string_view kLocationKey = "location";

// Gives the metadata key for a text index below kTextCount. The cast needs HttpProperty values
// that run from 0 without gaps: index 4 becomes the property with value 0, index 5 the one with
// value 1.
std::string_view text_key(std::size_t i) {
  return i < kDescriptiveCount ? kDescriptive[i] : http_property_key(static_cast<HttpProperty>(i - kDescriptiveCount));
}

// Gives the Python attribute name for the same index. It equals the key for a descriptive text,
// while an HTTP property looks up its name separately from its key.
std::string_view text_name(std::size_t i) {
  return i < kDescriptiveCount ? kDescriptive[i] : http_property_name(static_cast<HttpProperty>(i - kDescriptiveCount));
}

// The names and doc texts of the generated members, kept for the process.
struct TextMemberNames {
  // The method and attribute tables hold raw pointers into these strings, so the strings must not
  // be changed or moved once the tables are built.
  std::array<std::string, kTextCount> names, setters, removers, setter_docs, remover_docs;
  // Index 0 gives the name "comment", the methods "set_comment" and "remove_comment", and a setter
  // doc that starts with "set_comment($self, value)".
  TextMemberNames() {
    for (std::size_t i = 0; i < kTextCount; ++i) {
      names[i] = std::string(text_name(i));
      setters[i] = "set_" + names[i];
      removers[i] = "remove_" + names[i];
      // The "--" line followed by a blank line is how CPython recognises a signature at the head
      // of a doc text. Without it, the signature would show up as ordinary documentation.
      setter_docs[i] = setters[i] + "($self, value)\n--\n\n";
      remover_docs[i] = removers[i] + "($self)\n--\n\n";
    }
  }
};

// Built on the first call and kept until the process ends, which is what makes the c_str()
// pointers handed to Python stay valid.
const TextMemberNames& member_names() {
  static const TextMemberNames names;
  return names;
}

// Parses a call that takes no arguments and gives false when parsing fails, so callers return null
// at once. The array has one unused slot because standard C++ has no zero-length arrays.
bool header_no_arguments(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* none[1];
  return params.parse(args, nargs, kwnames, none);
}

// Text properties: the value is converted, then the guard runs, then the entry is validated.
PyObject* get_text(PyObject* self, void* closure) {
  // The closure carries the index itself, not an address; header_properties_add_members makes the
  // matching cast. A null closure is therefore valid and means index 0, "comment".
  const auto i = reinterpret_cast<std::size_t>(closure);
  return read_field(self, [&](const PyField& f) { return text_or_none(f.field.metadata().get_by_key(text_key(i))); });
}

// A method function receives no closure as a getter does, so the index is a template argument and
// each property gets its own function.
template <std::size_t I>
PyObject* set_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    // A static inside a template exists once per index, so each setter keeps a Params with its own
    // method name.
    static const Params params(member_names().setters[I].c_str(), {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    PyField& object = field_self(self);
    // The exclusive borrow is taken before the argument is converted and lasts until the lambda
    // returns, so the check and the write below happen under one borrow.
    ExclusiveBorrow borrow(object.borrow);
    if (!borrow) return nullptr;
    std::string_view value;
    // The short circuit fixes which failure is reported: a value that does not convert, given for
    // a field that refuses changes, fails on the conversion.
    if (!str_argument(a[0], "value", &value) || refuses_change(object)) return nullptr;
    // Validation happens inside the write, and a refused value surfaces as ValueError.
    auto stored = object.field.set_metadata_value(text_key(I), value);
    if (!stored.ok()) return error_to_value_error(stored.error());
    Py_RETURN_NONE;
  });
}

// Returns the removed text, or None when the entry was not there, so removing twice is not an
// error. The lambda needs no capture because the index is a compile-time constant.
template <std::size_t I>
PyObject* remove_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params(member_names().removers[I].c_str(), {}, 0);
  if (!header_no_arguments(params, args, nargs, kwnames)) return nullptr;
  return field_for_mutation(self, [](PyField& object) -> PyObject* {
    // The removed text arrives as an owned string, so it can be turned into a Python str after the
    // entry has left the map.
    std::optional<std::string> removed = object.field.remove_metadata(text_key(I));
    if (!removed) Py_RETURN_NONE;
    return to_str(*removed);
  });
}

// content_length: the bool refusal and the integer conversion come before the guard.
PyObject* get_content_length(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) -> PyObject* {
    // The length is kept as text in the metadata and parsed on each read. A missing entry reads as
    // None, while text that does not parse raises ValueError.
    std::optional<std::string_view> stored = f.field.metadata().get_by_key("HTTP:content-length");
    if (!stored) Py_RETURN_NONE;
    auto length = metadata::parse_content_length(*stored);
    if (!length.ok()) return error_to_value_error(length.error());
    return PyLong_FromUnsignedLongLong(*length);
  });
}

PyObject* set_content_length(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_content_length", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // Python's bool is a subclass of int, so True could pass as the length 1. The check has to
    // come before the integer conversion.
    if (PyBool_Check(a[0])) {
      PyErr_SetString(PyExc_TypeError, "content length must be an unsigned integer, not bool");
      return nullptr;
    }
    std::uint64_t length = 0;
    if (!host::argument("value", [&] { return host::u64(a[0], &length); })) return nullptr;
    // By now the length is a plain integer, so nothing inside the callback can fail on the
    // argument.
    return field_for_mutation(self, [&](PyField& object) -> PyObject* {
      object.field.set_content_length(length);
      Py_RETURN_NONE;
    });
  });
}

PyObject* remove_content_length(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("remove_content_length", {}, 0);
  if (!header_no_arguments(params, args, nargs, kwnames)) return nullptr;
  return field_for_mutation(self, [](PyField& object) -> PyObject* {
    // There are three outcomes: an error becomes ValueError, an empty optional becomes None, and a
    // number is returned as the removed length. The double dereference below unwraps the result
    // first and the optional second.
    auto removed = object.field.remove_content_length();
    if (!removed.ok()) return error_to_value_error(removed.error());
    if (!*removed) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(**removed);
  });
}

// The typed setters run the guard first, then convert their argument.
template <class Extract, class Write>
PyObject* set_typed(PyObject* self, const Params& params, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, Extract&& extract, Write&& write) {
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  // Conversion happens inside the callback, so a field that refuses changes reports that before a
  // bad argument is looked at, the reverse of set_text.
  return field_for_mutation(self, [&](PyField& object) -> PyObject* {
    // The extractor returns an optional-like value. An empty one must mean that a Python error is
    // already set, because null is returned without adding one.
    auto value = extract(a[0]);
    if (!value) return nullptr;
    // The writer takes the value by move and supplies the method's return value: None on success,
    // or null with an error set.
    return write(object.field, std::move(*value));
  });
}

// Returns a result that a setter can pass straight on: None when the entry was written, or null
// with ValueError when the metadata refused the value.
PyObject* store(Field& field, std::string_view key, std::string_view value) {
  auto stored = field.set_metadata_value(key, value);
  if (!stored.ok()) return error_to_value_error(stored.error());
  Py_RETURN_NONE;
}

// mime_type
Result<MimeType> stored_mime_type(const Field& field) {
  // A missing content type falls back to application/octet-stream, so reading never reports
  // absence. Callers that need to tell a missing entry from a stored one must look up the key
  // themselves.
  if (auto text = field.metadata().get_by_key(kContentTypeKey)) return MimeType::from_content_type(*text);
  return MimeType::from_essence("application/octet-stream");
}

// A field without a content type gives the fallback type rather than None, unlike content_length
// and the two locations.
PyObject* get_mime_type(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) -> PyObject* {
    auto mime = stored_mime_type(f.field);
    if (!mime.ok()) return error_to_value_error(mime.error());
    return uri::new_mime_type(std::move(*mime));
  });
}

// Writes the content-type entry alone. A stored content encoding stays as it is and still counts
// when media_type is read afterwards; set_media_type is the setter that updates both.
PyObject* set_mime_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set_mime_type", {"value"}, 1);
  return set_typed(self, params, args, nargs, kwnames, uri::extract_mime_type,
                   [](Field& field, MimeType mime) { return store(field, kContentTypeKey, mime.as_str()); });
}

PyObject* remove_mime_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("remove_mime_type", {}, 0);
  if (!header_no_arguments(params, args, nargs, kwnames)) return nullptr;
  return field_for_mutation(self, [](PyField& object) -> PyObject* {
    // Presence is tested first because stored_mime_type would supply its fallback. Without this
    // line, removing from a field with no content type would return application/octet-stream
    // instead of None.
    if (!object.field.metadata().get_by_key(kContentTypeKey)) Py_RETURN_NONE;
    // Read first: a text that does not read stays stored.
    auto mime = stored_mime_type(object.field);
    if (!mime.ok()) return error_to_value_error(mime.error());
    object.field.remove_metadata(kContentTypeKey);
    return uri::new_mime_type(std::move(*mime));
  });
}

// media_type
Result<MediaType> stored_media_type(const Field& field) {
  // Combines two independent entries, either of which may be missing; a missing one is passed as
  // an empty optional.
  return MediaType::from_content_headers(field.metadata().get_by_key(kContentTypeKey),
                                         field.metadata().get_by_key(kContentEncodingKey));
}

PyObject* get_media_type(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) -> PyObject* {
    auto media = stored_media_type(f.field);
    if (!media.ok()) return error_to_value_error(media.error());
    return uri::new_media_type(std::move(*media));
  });
}

// Both header texts are built before either is written, so a refused coding writes nothing.
PyObject* write_media_type(Field& field, const MediaType& media) {
  // Builds the whole header text from the media type, so no parameter of an earlier content type
  // is carried over. A MIME type text/csv with a charset named utf-8 gives "text/csv;
  // charset=utf-8".
  std::string content_type(media.mime().as_str());
  if (media.charset()) {
    content_type += "; charset=";
    content_type += media.charset()->name().view();
  }
  std::string content_encoding;
  // The codings keep the order of encodings(), since in HTTP the order of Content-Encoding tokens
  // is the order in which they were applied. Tokens gzip and br give "gzip, br".
  for (const MimeType& encoding : media.encodings()) {
    std::optional<std::string_view> token = mime_type::http_content_coding(encoding);
    // Not every MIME type used as an encoding has an HTTP token. Returning here leaves both stored
    // entries as they were.
    if (!token) {
      return error_to_value_error(metadata::invalid_value_error(
          kContentEncodingKey, "media encoding has no registered HTTP Content-Encoding token"));
    }
    if (!content_encoding.empty()) content_encoding += ", ";
    content_encoding += *token;
  }
  if (PyObject* done = store(field, kContentTypeKey, content_type); done == nullptr) return nullptr;
  // No encodings means the entry must go, not stay. An old "gzip" left behind would make the next
  // read of media_type report a compression that the new value does not have.
  if (media.encodings().empty()) {
    field.remove_metadata(kContentEncodingKey);
    Py_RETURN_NONE;
  }
  return store(field, kContentEncodingKey, content_encoding);
}

// Goes through set_typed like the other typed setters, but its writer touches two entries, so it
// cannot use store alone.
PyObject* set_media_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set_media_type", {"value"}, 1);
  return set_typed(self, params, args, nargs, kwnames, uri::extract_media_type,
                   [](Field& field, MediaType media) { return write_media_type(field, media); });
}

PyObject* remove_media_type(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("remove_media_type", {}, 0);
  if (!header_no_arguments(params, args, nargs, kwnames)) return nullptr;
  return field_for_mutation(self, [](PyField& object) -> PyObject* {
    const FieldMetadata& metadata = object.field.metadata();
    // One of the two entries is enough to go on; None is returned only when both are missing.
    if (!metadata.get_by_key(kContentTypeKey) && !metadata.get_by_key(kContentEncodingKey)) Py_RETURN_NONE;
    // The value is read before either entry is removed, so header texts that do not read raise
    // ValueError and both stay stored.
    auto media = stored_media_type(object.field);
    if (!media.ok()) return error_to_value_error(media.error());
    object.field.remove_metadata(kContentTypeKey);
    object.field.remove_metadata(kContentEncodingKey);
    return uri::new_media_type(std::move(*media));
  });
}

// http_location and location
template <const std::string_view* Key>
PyObject* get_url(PyObject* self, void*) {
  return read_field(self, [](const PyField& f) -> PyObject* {
    std::optional<std::string_view> stored = f.field.metadata().get_by_key(*Key);
    if (!stored) Py_RETURN_NONE;
    // The URL is parsed from its stored text on each read, so text that does not parse raises
    // ValueError here.
    auto url = Url::parse(*stored);
    if (!url.ok()) return error_to_value_error(url.error());
    return uri::new_url(std::move(*url));
  });
}

// The key is passed as a pointer because std::string_view cannot itself be a template argument.
// One template then serves both locations.
template <const std::string_view* Key>
PyObject* set_url(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Comparing addresses picks the method name for this instantiation. A third key would need its
  // own case, since anything other than kLocationKey is named set_http_location.
  static const Params params(Key == &kLocationKey ? "set_location" : "set_http_location", {"value"}, 1);
  return set_typed(self, params, args, nargs, kwnames, uri::extract_url,
                   [](Field& field, Url url) { return store(field, *Key, url.text()); });
}

PyObject* remove_http_location(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("remove_http_location", {}, 0);
  if (!header_no_arguments(params, args, nargs, kwnames)) return nullptr;
  return field_for_mutation(self, [](PyField& object) -> PyObject* {
    // This is a view into the stored metadata, so it must not be used once the entry is removed
    // below.
    std::optional<std::string_view> stored = object.field.metadata().get_by_key(kHttpLocationKey);
    if (!stored) Py_RETURN_NONE;
    // Read first: a text that does not read stays stored.
    auto url = Url::parse(*stored);
    if (!url.ok()) return error_to_value_error(url.error());
    object.field.remove_metadata(kHttpLocationKey);
    return uri::new_url(std::move(*url));
  });
}

PyObject* remove_location(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("remove_location", {}, 0);
  if (!header_no_arguments(params, args, nargs, kwnames)) return nullptr;
  return field_for_mutation(self, [](PyField& object) -> PyObject* {
    // The entry was checked as a URL when written, so the removed text reads.
    std::optional<std::string> removed = object.field.remove_metadata(kLocationKey);
    if (!removed) Py_RETURN_NONE;
    auto url = Url::parse(*removed);
    if (!url.ok()) return error_to_value_error(url.error());
    return uri::new_url(std::move(*url));
  });
}

// set_text and remove_text need the index at compile time, which a loop cannot give, so the index
// pack is expanded instead. The setters for all indexes come first, then the removers.
template <std::size_t... I>
std::vector<PyMethodDef> text_methods(std::index_sequence<I...>) {
  const TextMemberNames& n = member_names();
  std::vector<PyMethodDef> defs;
  (defs.push_back(method_def(n.setters[I].c_str(), set_text<I>, n.setter_docs[I].c_str())), ...);
  (defs.push_back(method_def(n.removers[I].c_str(), remove_text<I>, n.remover_docs[I].c_str())), ...);
  return defs;
}

// Adds the methods and then the attributes to the type, and returns false if either step fails.
// Both tables are function statics because CPython keeps pointers into them for as long as the
// type lives.
bool header_properties_add_members(PyObject* type) {
  // The vector is filled once and never resized afterwards, so data() stays the same address.
  // Appending to it later could move the entries that Python points to.
  static std::vector<PyMethodDef> methods = [] {
    std::vector<PyMethodDef> defs = text_methods(std::make_index_sequence<kTextCount>());
    const PyMethodDef typed[] = {
        method_def("set_content_length", set_content_length, "set_content_length($self, value)\n--\n\n"),
        method_def("remove_content_length", remove_content_length, "remove_content_length($self)\n--\n\n"),
        method_def("set_mime_type", set_mime_type, "set_mime_type($self, value)\n--\n\n"),
        method_def("remove_mime_type", remove_mime_type, "remove_mime_type($self)\n--\n\n"),
        method_def("set_media_type", set_media_type, "set_media_type($self, value)\n--\n\n"),
        method_def("remove_media_type", remove_media_type, "remove_media_type($self)\n--\n\n"),
        method_def("set_http_location", set_url<&kHttpLocationKey>, "set_http_location($self, value)\n--\n\n"),
        method_def("remove_http_location", remove_http_location, "remove_http_location($self)\n--\n\n"),
        method_def("set_location", set_url<&kLocationKey>, "set_location($self, value)\n--\n\n"),
        method_def("remove_location", remove_location, "remove_location($self)\n--\n\n"),
    };
    defs.insert(defs.end(), std::begin(typed), std::end(typed));
    // The table is read up to an entry with a null name, so this must stay last; new methods go
    // above it.
    defs.push_back({nullptr, nullptr, 0, nullptr});
    return defs;
  }();
  // The setter slot is null in each entry, so assigning to one of these attributes raises
  // AttributeError. Changes go through the set_ and remove_ methods.
  static std::vector<PyGetSetDef> getsets = [] {
    std::vector<PyGetSetDef> defs;
    for (std::size_t i = 0; i < kTextCount; ++i) {
      // Every text property shares get_text, told apart by the index stored in the closure.
      defs.push_back({member_names().names[i].c_str(), get_text, nullptr, nullptr, reinterpret_cast<void*>(i)});
    }
    defs.push_back({"content_length", get_content_length, nullptr, nullptr, nullptr});
    defs.push_back({"mime_type", get_mime_type, nullptr, nullptr, nullptr});
    defs.push_back({"media_type", get_media_type, nullptr, nullptr, nullptr});
    // The locations choose their key through the template argument, so their closure stays null.
    defs.push_back({"http_location", get_url<&kHttpLocationKey>, nullptr, nullptr, nullptr});
    defs.push_back({"location", get_url<&kLocationKey>, nullptr, nullptr, nullptr});
    defs.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
    return defs;
  }();
  // The attributes are added only if the methods were.
  return add_methods(type, methods.data()) && add_getsets(type, getsets.data());
}

// Constructed at static initialization; it hands over the function that adds these members, so no
// table is built before that function runs.
const MemberFamily g_header_properties_family(header_properties_add_members);

}  // namespace
}  // namespace tessmar::py::field
