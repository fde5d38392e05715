// The members of `Uri` that every identifier class inherits: constructors,
// component readers, path structure, conversions, setters and the slots.
#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fs/uri_scheme.h"
#include "iobase/iobase.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "uri/authority.h"
#include "uri/classes.h"
#include "uri/extensions.h"
#include "uri/object.h"
#include "uri/parser.h"
#include "uri/path.h"

namespace nb = nanobind;

namespace tessmar::py::uri {
namespace {

namespace core_path = tessmar::uri::path;
namespace core_ext = tessmar::uri::extensions;
namespace core_edit = tessmar::uri::edit;
namespace core_parser = tessmar::uri::parser;

// ---- constructors ----------------------------------------------------------

PyObject* uri_construct(PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The last Params argument is the count of required parameters; from_parts passes 3 for five
  // names because query and fragment may be left out. Being static, the table is built once, on
  // the first call.
  static const Params params("Uri", {"value"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  // An empty optional goes back to Python as nullptr with no error set here, so extract_uri must
  // already have raised one. The same contract holds for the other argument readers used below.
  std::optional<Uri> value = extract_uri(a[0]);
  if (!value) return nullptr;
  // narrow_uri picks the class of the result, so calling Uri(...) can give a narrower identifier
  // class, whereas from_str and from_json use new_uri and stay with the plain class.
  return narrow_uri(std::move(*value));
}

// Python hands tp_new a tuple and a dict, while uri_construct reads a vectorcall argument array;
// construct_from_tuple bridges the two shapes so that the parsing exists once.
PyObject* uri_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return construct_from_tuple(uri_construct, type, args, kwargs);
}

// Follows the same steps as the constructor, narrowing included. Its own Params carries the method
// name, which the constructor's table could not supply.
PyObject* uri_from_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_value", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<Uri> value = extract_uri(a[0]);
    if (!value) return nullptr;
    return narrow_uri(std::move(*value));
  });
}

// One `str` argument named value, read by `read(text)` into a `Result<Uri>`.
template <class Read>
PyObject* from_text(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Read&& read) {
  // The callers pass their own Params, so one body serves several method names. Failures of two
  // kinds leave by different routes: argument readers have raised already, while a failed Result
  // still has to be turned into a Python error.
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::text_argument(a[0], "value", &text)) return nullptr;
    auto value = read(text);
    if (!value.ok()) return error_to_python(value.error());
    // new_uri rather than narrow_uri keeps the class fixed: text that would also be a valid Url
    // still comes back as a plain Uri. Callers narrow it with into_url, into_urn or into_arn.
    return new_uri(std::move(*value));
  });
}

PyObject* uri_from_str(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("from_str", {"value"}, 1);
  return from_text(params, args, nargs, kwnames, [](std::string_view t) { return Uri::parse(t); });
}

PyObject* uri_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("from_json", {"value"}, 1);
  return from_text(params, args, nargs, kwnames, [](std::string_view t) { return Uri::from_json(t); });
}

// Does not go through from_text because the argument may be a path-like object as well as a str,
// and extract_path returns an owned string where from_text works on a view.
PyObject* uri_from_path(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_path", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<std::string> path = iobase::extract_path(a[0]);
    if (!path) return nullptr;
    auto value = Uri::from_path(*path);
    if (!value.ok()) return error_to_python(value.error());
    return new_uri(std::move(*value));
  });
}

// A `str` or None argument.
bool uri_optional_text(PyObject* o, const char* name, std::optional<std::string_view>* out) {
  // An omitted optional parameter leaves its slot null, so null and None mean the same thing: no
  // component. An empty str is different, since it yields an engaged view of length zero and is
  // passed on as a present but empty component.
  if (o == nullptr || o == Py_None) {
    *out = std::nullopt;
    return true;
  }
  std::string_view text;
  if (!host::text_argument(o, name, &text)) return false;
  *out = text;
  return true;
}

// Reads all five arguments as text first, then checks scheme, authority and path in that order,
// and last lets Uri::from_parts judge the whole. The first failing step decides which error the
// caller sees.
PyObject* from_parts(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_parts", {"scheme", "authority", "path", "query", "fragment"}, 3);
    Args<5> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view scheme_text, authority, path;
    std::optional<std::string_view> query, fragment;
    // The chain of || stops at the first argument that cannot be read, so a later reader does not
    // run while an error is already set. Slots 3 and 4 may be null, which uri_optional_text
    // accepts and the earlier slots do not need.
    if (!host::text_argument(a[0], "scheme", &scheme_text) || !host::text_argument(a[1], "authority", &authority) ||
        !host::text_argument(a[2], "path", &path) || !uri_optional_text(a[3], "query", &query) ||
        !uri_optional_text(a[4], "fragment", &fragment)) {
      return nullptr;
    }
    auto scheme = tessmar::fs::uri::parse_scheme(scheme_text);
    if (!scheme.ok()) return error_to_python(scheme.error());
    auto checked_authority = core_parser::check_authority(authority);
    if (!checked_authority.ok()) return error_to_python(checked_authority.error());
    auto checked_path = core_parser::validate_component(path);
    if (!checked_path.ok()) return error_to_python(checked_path.error());
    // This view borrows from checked_path, as checked_authority->view() does from its own Result,
    // so both Results must stay alive until Uri::from_parts has returned.
    const std::string_view stored_path = checked_path->view();
    // Decides whether the "//" marker is written. A non-empty authority needs it; a file URI with
    // an empty authority gets it when its path is rooted. So file with path "/tmp/a" has the
    // marker, file with "tmp/a" does not, and neither does another scheme with an empty authority.
    const bool marker = !authority.empty() || (scheme->is(KnownScheme::File) && stored_path.starts_with('/'));
    auto value = Uri::from_parts(*scheme, checked_authority->view(), stored_path, marker, query, fragment);
    if (!value.ok()) return error_to_python(value.error());
    return new_uri(std::move(*value));
  });
}

// ---- component readers -----------------------------------------------------

template <PyObject* (*Answer)(const Uri&)>
PyObject* getter(PyObject* self, void*) {
  // Answer is a template argument, so each property gets its own function with the plain C getter
  // signature and the closure pointer stays unused. The readers below therefore take a const Uri&
  // and leave access to the Python object to read_uri.
  return read_uri(self, Answer);
}

// The user information: the text before the last "@" of the authority.
std::optional<std::string_view> user_info(std::string_view authority) {
  // Searching from the right lets an "@" inside the user information survive: "a@b@host" gives
  // "a@b". Without any "@" the answer is nullopt, but "@host" gives an engaged, empty text, and
  // the readers below keep that difference.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return authority.substr(0, at);
}

PyObject* get_scheme(const Uri& u) { return to_str(u.scheme().name()); }
PyObject* get_authority(const Uri& u) { return to_str(u.authority()); }
PyObject* get_has_authority(const Uri& u) { return PyBool_FromLong(u.has_authority()); }
PyObject* get_path(const Uri& u) { return to_str(u.path()); }

// The user ends at the first colon. For "joe:x:y@host" that is "joe"; with no colon find returns
// npos and substr keeps the whole text. "@host" gives an empty str, not None.
PyObject* get_user(const Uri& u) {
  std::optional<std::string_view> info = user_info(u.authority());
  if (!info) Py_RETURN_NONE;
  return to_str(info->substr(0, info->find(':')));
}

// Takes everything after the first colon, so "joe:x:y@host" gives "x:y". No colon means None,
// while "joe:@host" gives an empty str. Escapes are left as written.
PyObject* get_password(const Uri& u) {
  std::optional<std::string_view> info = user_info(u.authority());
  if (!info) Py_RETURN_NONE;
  const std::size_t colon = info->find(':');
  if (colon == std::string_view::npos) Py_RETURN_NONE;
  return to_str(info->substr(colon + 1));
}

// Cuts at the last "@", the same place user_info uses, so the two halves fit together.
// "joe:x@host:80" gives "host:80", and an authority without "@" is returned whole.
PyObject* get_host_port(const Uri& u) {
  std::string_view authority = u.authority();
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  return to_str(authority);
}

// Object-store locations come first: once StoreAuthority::parse accepts the value, its hostname
// field is the answer and u.host() is not consulted. For other values an empty authority gives
// None instead of an empty str.
PyObject* get_hostname(const Uri& u) {
  if (std::optional<StoreAuthority> store = StoreAuthority::parse(u)) return optional_str(store->hostname);
  if (u.authority().empty()) Py_RETURN_NONE;
  return to_str(u.host());
}

// Gives the port held in the value and does not fall back to the scheme's default, so a caller
// wanting the effective port has to combine this with default_port.
PyObject* get_port(const Uri& u) {
  std::optional<std::uint16_t> port = u.port();
  if (!port) Py_RETURN_NONE;
  return PyLong_FromLong(*port);
}

PyObject* get_default_port(const Uri& u) {
  std::optional<std::uint16_t> port = u.scheme().default_port();
  if (!port) Py_RETURN_NONE;
  return PyLong_FromLong(*port);
}

// One reader serves bucket, region, account and store_endpoint, chosen by a pointer to member. The
// location is parsed again on each read, so an edit to the value cannot leave a stale answer
// behind.
template <std::optional<std::string_view> StoreAuthority::*Field>
PyObject* get_store_field(const Uri& u) {
  std::optional<StoreAuthority> store = StoreAuthority::parse(u);
  if (!store) Py_RETURN_NONE;
  return optional_str((*store).*Field);
}

// Unlike the fields read by get_store_field, key is not optional. A value that parses as a store
// location gets a str, possibly an empty one, and None means it is not such a location.
PyObject* get_key(const Uri& u) {
  std::optional<StoreAuthority> store = StoreAuthority::parse(u);
  if (!store) Py_RETURN_NONE;
  return to_str(store->key);
}

// Walks the path twice: segment_count sizes the tuple, then next_segment fills it. Both must agree
// on what a segment is, because PyTuple_SET_ITEM checks no bounds and an unfilled slot would stay
// null.
PyObject* get_path_segments(const Uri& u) {
  const std::string_view path = u.path();
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(core_path::segment_count(path)));
  if (tuple == nullptr) return nullptr;
  std::size_t offset = 0;
  Py_ssize_t i = 0;
  while (std::optional<core_path::NextSegment> next = core_path::next_segment(path, offset)) {
    PyObject* s = to_str(next->segment);
    if (s == nullptr) {
      // PyTuple_SET_ITEM took over the reference of each str stored so far, so dropping the tuple
      // frees them too. Slots not yet filled are null, which tuple deallocation accepts.
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, i++, s);
    // The end of this segment is where the next search starts; without this step the loop would
    // find the same segment again and write past the tuple.
    offset = next->end;
  }
  return tuple;
}

PyObject* get_parts(const Uri& u) { return str_tuple(core_path::normalized_parts(u.path())); }

// A value without a parent answers with a copy of itself, not None, so code that climbs through
// parent must stop when the result no longer changes. The parents property is finite and suits
// such loops better.
PyObject* get_parent(const Uri& u) {
  std::optional<Uri> parent = u.parent();
  return new_uri(parent ? std::move(*parent) : u);
}

// Collects the ancestors in a vector first, because the walk gives no count and a tuple needs its
// size when it is created. An empty walk gives an empty tuple.
PyObject* uri_get_parents(const Uri& u) {
  std::vector<Uri> all;
  UriParents walk = u.parents();
  while (std::optional<Uri> next = walk.next()) all.push_back(std::move(*next));
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(all.size()));
  if (tuple == nullptr) return nullptr;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Each Uri is moved out of the vector, which is not read again. As in get_path_segments, a
    // failure part-way drops the tuple and with it the items already stored.
    PyObject* item = new_uri(std::move(all[i]));
    if (item == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), item);
  }
  return tuple;
}

// This reader and the next three look at u.path() alone, so a dot in the host, the query or the
// fragment does not count as part of a file name or an extension.
PyObject* get_file_name(const Uri& u) { return optional_str(core_ext::file_name(u.path())); }
PyObject* get_stem(const Uri& u) { return optional_str(core_ext::stem(u.path())); }
PyObject* get_extension(const Uri& u) { return optional_str(core_ext::extension(u.path())); }
PyObject* get_extensions(const Uri& u) { return str_tuple(core_ext::extensions(core_ext::file_name(u.path()))); }

// Starts from the octet-stream type and replaces it only when the final extension is known. A
// missing extension and an unknown one therefore give the same answer, and the failed lookup is
// dropped without raising.
PyObject* get_mime_type(const Uri& u) {
  MimeType mime = KnownMime::OctetStream;
  if (std::optional<std::string_view> extension = core_ext::extension(u.path())) {
    if (auto known = MimeType::from_extension(*extension); known.ok()) mime = std::move(*known);
  }
  return new_mime_type(std::move(mime));
}

// Passes the whole file name, not just the final extension as get_mime_type does, so a name such
// as "x.csv.gz" reaches the lookup with both of its extensions.
PyObject* get_media_type(const Uri& u) {
  return new_media_type(MediaType::from_path(core_ext::file_name(u.path()).value_or("")));
}

// ---- methods over the value ------------------------------------------------

// A method of no arguments answering from the held value.
template <MethodName Name, PyObject* (*Answer)(const Uri&)>
PyObject* plain_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Name is a template argument so that the argument error can name the Python method. Arguments
  // are checked before the held value is touched.
  return guard([&]() -> PyObject* {
    if (!no_arguments(Name.text, args, nargs, kwnames)) return nullptr;
    return read_uri(self, Answer);
  });
}

// The && stops on an empty optional, so a location outside object storage answers False, where the
// store properties would answer None.
PyObject* answer_is_virtual_hosted(const Uri& u) {
  std::optional<StoreAuthority> store = StoreAuthority::parse(u);
  return PyBool_FromLong(store && store->is_virtual_hosted);
}

PyObject* answer_is_storage(const Uri& u) { return PyBool_FromLong(u.scheme().is_storage()); }

template <class Narrowed, PyObject* (*Wrap)(Narrowed)>
PyObject* answer_narrowed(const Uri& u) {
  // from_uri builds a separate value of the narrower class or gives an error, which is raised. The
  // object the method was called on keeps its class and its value.
  auto narrowed = Narrowed::from_uri(u);
  if (!narrowed.ok()) return error_to_python(narrowed.error());
  return Wrap(std::move(*narrowed));
}

PyObject* answer_locator(const Uri& u) {
  auto url = u.locator();
  if (!url.ok()) return error_to_python(url.error());
  return new_url(std::move(*url));
}

PyObject* answer_into_path(const Uri& u) {
  auto path = u.into_path();
  if (!path.ok()) return error_to_python(path.error());
  // The path is held as bytes, but Python is given a str, so the decoding is strict: a byte such
  // as a lone 0xFF, which is not valid UTF-8, fails instead of being replaced.
  PyObject* text = PyUnicode_DecodeUTF8(path->data(), static_cast<Py_ssize_t>(path->size()), "strict");
  // Only the decoding error is swapped for the plainer message. Other failures, such as running
  // out of memory, pass through as they are. UnicodeDecodeError is itself a ValueError, so
  // handlers for ValueError catch both forms.
  if (text == nullptr && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) {
    PyErr_SetString(PyExc_ValueError, "file URI path cannot be represented as a Python string");
  }
  return text;
}

PyObject* answer_into_json(const Uri& u) { return to_str(u.into_json()); }

PyObject* answer_validate(const Uri& u) {
  if (auto status = u.validate(); !status.ok()) return error_to_python(status.error());
  Py_RETURN_NONE;
}

// Hands out the digest as an unsigned Python int. uri_hash starts from the same digest but passes
// it through python_hash to fit Python's signed hash type.
PyObject* answer_stable_hash(const Uri& u) { return PyLong_FromUnsignedLongLong(u.stable_hash()); }

// The component texts: `decode` (positional or keyword, a bool) decodes escapes.
template <std::optional<std::string_view> (*Component)(const Uri&), const char* Target>
PyObject* component_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // One body for query, fragment and path_text. Component picks the text, and Target is both the
  // method name in argument errors and the key for the label in decoding errors.
  return guard([&]() -> PyObject* {
    static const Params params(Target, {"decode"}, 0);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    bool decode = false;
    if (!host::optional_boolean(a[0], "decode", &decode)) return nullptr;
    // The component is a view into the held Uri, so decoding and conversion to str both happen
    // inside the callback, before access to the value ends.
    return read_uri(self, [&](const Uri& u) -> PyObject* {
      std::optional<std::string_view> text = Component(u);
      // Absence is tested before decode, so a missing query is None whether or not decoding was
      // asked for, and a present but empty one is an empty str.
      if (!text) Py_RETURN_NONE;
      if (!decode) return to_str(*text);
      // The comparison goes through string_view so that characters are compared, not pointers. A
      // Target other than query or fragment falls to the path label, so a fourth component would
      // need its own branch here.
      StaticText target = std::string_view(Target) == "query"      ? StaticText("uri query")
                          : std::string_view(Target) == "fragment" ? StaticText("uri fragment")
                                                                   : StaticText("uri path");
      auto decoded = core_parser::percent_decode(*text, target);
      if (!decoded.ok()) return error_to_python(decoded.error());
      return to_str(decoded->view());
    });
  });
}

std::optional<std::string_view> query_of(const Uri& u) { return u.query(); }
std::optional<std::string_view> fragment_of(const Uri& u) { return u.fragment(); }
// Wrapped in an optional just to fit the Component signature. It is engaged for every Uri, so
// path_text does not return None.
std::optional<std::string_view> path_of(const Uri& u) { return u.path(); }
// String literals cannot be template arguments of type const char*, so the names live in
// namespace-scope arrays. Their text must match the strings component_method compares against.
constexpr char kQuery[] = "query";
constexpr char kFragment[] = "fragment";
constexpr char kPathText[] = "path_text";

// Takes any number of positional components, which a fixed Params table cannot describe, so
// keywords are refused by hand. With no components the result is a plain Uri copy of the value.
PyObject* uri_joinpath(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
      PyErr_SetString(PyExc_TypeError, "joinpath() takes no keyword arguments");
      return nullptr;
    }
    // Works on a copy, so self is unchanged even when a later component fails. It also matters
    // because extract_path may run a path-like object's own __fspath__, which could use this same
    // object while the loop is under way.
    std::optional<Uri> work = copy_value(self);
    if (!work) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) {
      std::optional<std::string> component = iobase::extract_path(args[i]);
      if (!component) return nullptr;
      auto joined = work->join_path(*component);
      if (!joined.ok()) return error_to_python(joined.error());
      *work = std::move(*joined);
    }
    return new_uri(std::move(*work));
  });
}

// ---- setters ---------------------------------------------------------------

PyObject* set_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The parameter is positional-only, as the "/" in the method's signature says, so keywords and
  // the count are checked by hand. kwnames may be null or an empty tuple when no keywords were
  // given.
  return guard([&]() -> PyObject* {
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) > 0) {
      PyErr_SetString(PyExc_TypeError, "set_query() takes no keyword arguments");
      return nullptr;
    }
    if (nargs != 1) {
      PyErr_Format(PyExc_TypeError, "set_query() takes exactly one argument (%zd given)", nargs);
      return nullptr;
    }
    std::optional<std::string_view> query;
    if (!uri_optional_text(args[0], "query", &query)) return nullptr;
    // The argument has been read by now, so a bad one raises before the value is opened for
    // editing. The callback reports success as a bool, and raise_error sets the Python error for
    // the failing case.
    return edit_uri(self, [&](Uri& u) {
      Status status = u.set_query(query);
      return status.ok() || raise_error(status.error());
    });
  });
}

// A setter of one `str` argument named value, running `edit(Uri&, text)`.
template <Status (*Edit)(Uri&, std::string_view)>
PyObject* uri_text_setter(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
  // Keeps the order of set_query: parse, read the text, then edit. Edit is fixed at compile time
  // while params comes from the caller, so each setter below needs just its own name and edit
  // function.
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::string_view text;
    if (!host::text_argument(a[0], "value", &text)) return nullptr;
    return edit_uri(self, [&](Uri& u) {
      Status status = Edit(u, text);
      return status.ok() || raise_error(status.error());
    });
  });
}

// Params is declared here and not in the shared body so that it carries this method's name, as in
// set_stem and set_extension.
PyObject* set_file_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set_file_name", {"value"}, 1);
  return uri_text_setter<core_edit::set_file_name>(params, self, args, nargs, kwnames);
}

PyObject* set_stem(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set_stem", {"value"}, 1);
  return uri_text_setter<core_edit::set_stem>(params, self, args, nargs, kwnames);
}

PyObject* set_extension(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("set_extension", {"value"}, 1);
  return uri_text_setter<core_edit::set_extension>(params, self, args, nargs, kwnames);
}

PyObject* uri_set_extensions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("set_extensions", {"values"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    // values owns the strings and views points into them, so the vector must stay unchanged until
    // the edit is done. The list is read before edit_uri because walking a Python object may run
    // Python code.
    std::vector<std::string> values;
    if (!host::extract_string_list(a[0], &values, "extensions")) return nullptr;
    const std::vector<std::string_view> views(values.begin(), values.end());
    return edit_uri(self, [&](Uri& u) {
      // u.path() is a view into the Uri about to be replaced, so the extensions are changed on a
      // separate copy of the path.
      std::string path(u.path());
      if (Status status = Uri::set_extensions(path, views); !status.ok()) return raise_error(status.error());
      // The new path goes into a second Uri, and u is assigned after both steps have succeeded. A
      // refused extension or a path that does not fit leaves u as it was.
      auto replaced = core_edit::replace_path(u, path);
      if (!replaced.ok()) return raise_error(replaced.error());
      u = std::move(*replaced);
      return true;
    });
  });
}

// A setter of one value that an argument reader gives (a MIME type, a media type).
template <class V, std::optional<V> (*Extract)(PyObject*), Status (*Set)(Uri&, V), MethodName Name>
PyObject* value_setter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Extract and Set are template arguments that must agree on V. Because Name is one too, each
  // instantiation has its own static Params with the right method name.
  return guard([&]() -> PyObject* {
    static const Params params(Name.text, {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::optional<V> value = Extract(a[0]);
    if (!value) return nullptr;
    return edit_uri(self, [&](Uri& u) {
      // Moves the value out of the optional, so this callback may run at most once for each call
      // of the setter.
      Status status = Set(u, std::move(*value));
      return status.ok() || raise_error(status.error());
    });
  });
}

// The removers store only when their edit changed something, and answer whether it did.
template <MethodName Name, bool (*Remove)(Uri&)>
PyObject* uri_remover(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    if (!no_arguments(Name.text, args, nargs, kwnames)) return nullptr;
    // Does not use edit_uri, because the outcome decides whether anything is stored. copy_for_edit
    // runs before Remove, so an object it refuses raises even when there would have been nothing
    // to remove.
    std::optional<Uri> copy = copy_for_edit(self);
    if (!copy) return nullptr;
    if (!Remove(*copy)) Py_RETURN_FALSE;
    // True is returned after the store has succeeded; if replace_value fails, the caller gets its
    // error instead of an answer.
    if (!replace_value(self, std::move(*copy))) return nullptr;
    Py_RETURN_TRUE;
  });
}

// ---- copies and pickling ---------------------------------------------------

// `type(self).from_str` called with the display text.
PyObject* copy_of(PyObject* self) {
  // Passes through the display text, so a subclass is rebuilt by its own from_str and keeps its
  // class. The text is all that is handed over; the frozen mark set by uri_hash is not.
  std::optional<Uri> value = copy_value(self);
  if (!value) return nullptr;
  // steal takes over the new reference from to_str, so the text is released on every way out,
  // including a failed call.
  nb::object text = nb::steal(to_str(value->cached_display()));
  if (!text.is_valid()) return nullptr;
  return PyObject_CallMethod(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_str", "O", text.ptr());
}

// Returns the pair pickle expects: a callable and its argument tuple. Loading calls from_str of
// the object's own class with the display text, the same route copy_of takes.
PyObject* reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    if (!no_arguments("__reduce__", args, nargs, kwnames)) return nullptr;
    std::optional<Uri> value = copy_value(self);
    if (!value) return nullptr;
    nb::object ctor = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "from_str"));
    if (!ctor.is_valid()) return nullptr;
    // "O" adds a reference, so ctor can drop its own on return, while "N" takes over the one from
    // to_str. If to_str gave null, Py_BuildValue returns null and leaves that error in place.
    return Py_BuildValue("(O(N))", ctor.ptr(), to_str(value->cached_display()));
  });
}

// ---- slots -----------------------------------------------------------------

PyObject* uri_str(PyObject* self) {
  return read_uri(self, [](const Uri& u) { return to_str(u.cached_display()); });
}

// Hashing also writes: it sets frozen, which is why it takes an exclusive borrow where other reads
// take a shared one. A dict or set relies on a key's hash staying the same, so an object that has
// been hashed must not change.
Py_hash_t uri_hash(PyObject* self) {
  PyUri& object = uri_self(self);
  ExclusiveBorrow borrow(object.borrow);
  // A hash slot signals an error with -1, not with null.
  if (!borrow) return -1;
  object.frozen = true;
  return python_hash(object.value.stable_hash());
}

// Works for ordering as well as equality: a single three-way comparison is made and order_holds
// answers the requested operator from it.
PyObject* uri_richcompare(PyObject* self, PyObject* other, int op) {
  return guard([&]() -> PyObject* {
    PyUri* b = uri_object(other);
    // NotImplemented lets Python try the other operand's method. If that declines too, == and !=
    // fall back to identity and the ordering operators raise TypeError.
    if (b == nullptr) Py_RETURN_NOTIMPLEMENTED;
    PyUri& a = uri_self(self);
    SharedBorrow hold_a(a.borrow);
    if (!hold_a) return nullptr;
    // The two operands are treated differently: a failed hold on self is an error, while a busy
    // other operand gives NotImplemented. This hold is taken by hand, so release_shared must
    // follow on every path after it succeeds.
    if (!b->borrow.try_shared()) Py_RETURN_NOTIMPLEMENTED;
    const std::strong_ordering order = a.value <=> b->value;
    b->borrow.release_shared();
    return PyBool_FromLong(order_holds(op, order));
  });
}

// The length is the number of path segments, not of characters, so it matches the indexes
// uri_subscript accepts. -1 reports an error, as the length slot requires.
Py_ssize_t uri_length(PyObject* self) {
  PyUri& object = uri_self(self);
  SharedBorrow borrow(object.borrow);
  if (!borrow) return -1;
  return static_cast<Py_ssize_t>(core_path::segment_count(object.value.path()));
}

int uri_contains(PyObject* self, PyObject* item) {
  // A non-str item answers False instead of raising, so a membership test against mixed values
  // does not fail.
  if (!PyUnicode_Check(item)) return 0;
  std::string_view text;
  // A str can still be unreadable as UTF-8, for instance when it holds a lone surrogate. No
  // segment can equal it, so the error is cleared; returning 0 with an error set would break the
  // slot's contract.
  if (!host::text(item, &text)) {
    PyErr_Clear();
    return 0;
  }
  PyUri& object = uri_self(self);
  SharedBorrow borrow(object.borrow);
  if (!borrow) return -1;
  return core_path::contains_segment(object.value.path(), text) ? 1 : 0;
}

PyObject* uri_subscript(PyObject* self, PyObject* key) {
  return guard([&]() -> PyObject* {
    std::int64_t index = 0;
    // The key is converted before the value is read, and the wrapper names the parameter "index"
    // for its errors.
    if (!host::argument("index", [&] { return host::i64(key, &index); })) return nullptr;
    return read_uri(self, [&](const Uri& u) -> PyObject* {
      const std::string_view path = u.path();
      std::int64_t at = index;
      // The mapping slot receives the key as written, so negative indexes are resolved here. For
      // "/a/b/c" there are 3 segments: -1 becomes 2 and gives "c", while -4 becomes -1 and is
      // still out of range.
      if (at < 0) at += static_cast<std::int64_t>(core_path::segment_count(path));
      std::optional<std::string_view> segment;
      // Index values that are still negative must not reach the cast, which would turn them into
      // huge unsigned numbers. They leave segment empty and share the IndexError below, which
      // carries the caller's original key and not the adjusted index.
      if (at >= 0) segment = core_path::segment_at(path, static_cast<std::size_t>(at));
      if (!segment) return raise_with_argument(PyExc_IndexError, key);
      return to_str(*segment);
    });
  });
}

PyObject* uri_true_divide(PyObject* left, PyObject* right) {
  return guard([&]() -> PyObject* {
    // Only a left operand that is no identifier, or one another call holds
    // exclusively, gives Python the chance of the reflected operand; a right
    // operand of the wrong class is this operator's own TypeError.
    PyUri* object = uri_object(left);
    // Python calls this slot for either operand order, so left may be a plain str with the
    // identifier on the right. That case is declined here.
    if (object == nullptr) Py_RETURN_NOTIMPLEMENTED;
    std::optional<Uri> value;
    if (!object->borrow.try_shared()) Py_RETURN_NOTIMPLEMENTED;
    // Copies the value and lets go of the borrow before the right operand is read, because
    // extract_path may run Python code that uses the same object.
    value = object->value;
    object->borrow.release_shared();
    std::optional<std::string> component = iobase::extract_path(right);
    if (!component) return nullptr;
    auto joined = value->join_path(*component);
    if (!joined.ok()) return error_to_python(joined.error());
    return new_uri(std::move(*joined));
  });
}

// Declared ahead of its body because the slot table below names it, while the body belongs with
// the path iterator further down.
PyObject* uri_iter(PyObject* self);

// Each docstring opens with a signature, then "--" and a blank line, the form CPython splits off
// as __text_signature__; changing that layout would put the signature into the help text.
// METH_STATIC entries get no instance, which is why those functions ignore their first parameter.
// The null entry ends the table.
PyMethodDef g_uri_methods[] = {
    method_def("from_value", uri_from_value,
               "from_value(value)\n--\n\n"
               "The identifier a Uri, a URI string or a path-like value names, as the\n"
               "narrowest class that accepts it: a Url, a Urn, an Arn, else a Uri.",
               METH_STATIC),
    method_def("from_str", uri_from_str, "from_str(value)\n--\n\nParse URI text; always a plain Uri.", METH_STATIC),
    method_def("from_json", uri_from_json,
               "from_json(value)\n--\n\nRead the JSON document `into_json` writes; a plain Uri.", METH_STATIC),
    method_def("from_path", uri_from_path,
               "from_path(value)\n--\n\nThe file URI of a local path (str or os.PathLike[str]).", METH_STATIC),
    method_def("from_parts", from_parts,
               "from_parts(scheme, authority, path, query=None, fragment=None)\n--\n\n"
               "Assemble and validate a URI from its components (stored, escaped form).",
               METH_STATIC),
    method_def("is_virtual_hosted", plain_method<"is_virtual_hosted", answer_is_virtual_hosted>,
               "is_virtual_hosted($self)\n--\n\nWhether an object-store location names its bucket in the host."),
    method_def("is_storage", plain_method<"is_storage", answer_is_storage>,
               "is_storage($self)\n--\n\nWhether the scheme names a storage location."),
    method_def("query", component_method<query_of, kQuery>,
               "query($self, decode=False)\n--\n\nThe query without \"?\", or None; `decode` decodes escapes."),
    method_def("fragment", component_method<fragment_of, kFragment>,
               "fragment($self, decode=False)\n--\n\nThe fragment without \"#\", or None; `decode` decodes escapes."),
    method_def("path_text", component_method<path_of, kPathText>,
               "path_text($self, decode=False)\n--\n\nThe path text; `decode` decodes escapes."),
    method_def("into_url", plain_method<"into_url", answer_narrowed<Url, new_url>>,
               "into_url($self)\n--\n\nThis value as a Url, when it is one."),
    method_def("into_urn", plain_method<"into_urn", answer_narrowed<Urn, new_urn>>,
               "into_urn($self)\n--\n\nThis value as a Urn, when it is one."),
    method_def("into_arn", plain_method<"into_arn", answer_narrowed<Arn, new_arn>>,
               "into_arn($self)\n--\n\nThis value as an Arn, when it is one."),
    method_def("locator", plain_method<"locator", answer_locator>,
               "locator($self)\n--\n\nThe Url this identifier resolves to; a location answers itself."),
    method_def("into_path", plain_method<"into_path", answer_into_path>,
               "into_path($self)\n--\n\nThe local platform path of a file URI."),
    method_def("__fspath__", plain_method<"__fspath__", answer_into_path>,
               "__fspath__($self)\n--\n\nThe local platform path of a file URI."),
    method_def("into_json", plain_method<"into_json", answer_into_json>,
               "into_json($self)\n--\n\nThe JSON document of the six components."),
    method_def("validate", plain_method<"validate", answer_validate>,
               "validate($self)\n--\n\nRe-check the value; raises ValueError naming the first rule broken."),
    method_def("stable_hash", plain_method<"stable_hash", answer_stable_hash>,
               "stable_hash($self)\n--\n\nThe XXH3-64 digest of the text, unsigned; does not freeze."),
    method_def("joinpath", uri_joinpath,
               "joinpath($self, *others)\n--\n\nA new Uri with each path component joined in turn."),
    method_def("set_query", set_query,
               "set_query($self, query, /)\n--\n\nReplace the query (without \"?\"); None removes it."),
    method_def("set_file_name", set_file_name, "set_file_name($self, value)\n--\n\nReplace the file name."),
    method_def("set_stem", set_stem, "set_stem($self, value)\n--\n\nReplace the stem, keeping the final extension."),
    method_def("set_extension", set_extension, "set_extension($self, value)\n--\n\nReplace the final extension."),
    method_def("set_extensions", uri_set_extensions,
               "set_extensions($self, values)\n--\n\nReplace every extension by the list, in order."),
    method_def("set_mime_type", value_setter<MimeType, extract_mime_type, core_edit::set_mime_type, "set_mime_type">,
               "set_mime_type($self, value)\n--\n\nThe final extension becomes the MIME type's preferred one."),
    method_def("set_media_type", value_setter<MediaType, extract_media_type, core_edit::set_media_type, "set_media_type">,
               "set_media_type($self, value)\n--\n\nThe extensions become those the media type names."),
    method_def("remove_extension", uri_remover<"remove_extension", core_edit::remove_extension>,
               "remove_extension($self)\n--\n\nRemove the final extension; whether anything was removed."),
    method_def("clear_extensions", uri_remover<"clear_extensions", core_edit::clear_extensions>,
               "clear_extensions($self)\n--\n\nRemove every extension; whether anything was removed."),
    method_def("__reduce__", reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", copy_method<copy_of>, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy_method<copy_of>, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// Every setter is null, so assigning to these properties raises AttributeError and changes go
// through the set_ methods. The null entry ends the table.
PyGetSetDef g_uri_getsets[] = {
    {"scheme", getter<get_scheme>, nullptr, "The scheme's name.", nullptr},
    {"authority", getter<get_authority>, nullptr, "The authority text as held; empty when there is none.", nullptr},
    {"has_authority", getter<get_has_authority>, nullptr, "Whether the text carries the \"//\" marker.", nullptr},
    {"path", getter<get_path>, nullptr, "The path text, escapes as written.", nullptr},
    {"user", getter<get_user>, nullptr, "The user of the authority's user information, or None.", nullptr},
    {"password", getter<get_password>, nullptr, "The password of the user information, or None.", nullptr},
    {"host_port", getter<get_host_port>, nullptr, "The authority after its user information.", nullptr},
    {"hostname", getter<get_hostname>, nullptr, "The host, or None.", nullptr},
    {"port", getter<get_port>, nullptr, "The explicit port, or None.", nullptr},
    {"default_port", getter<get_default_port>, nullptr, "The scheme's default port, or None.", nullptr},
    {"bucket", getter<get_store_field<&StoreAuthority::bucket>>, nullptr, "The object-store bucket, or None.",
     nullptr},
    {"key", getter<get_key>, nullptr, "The object-store key, or None for other locations.", nullptr},
    {"region", getter<get_store_field<&StoreAuthority::region>>, nullptr, "The object-store region, or None.",
     nullptr},
    {"account", getter<get_store_field<&StoreAuthority::account>>, nullptr, "The storage account, or None.", nullptr},
    {"store_endpoint", getter<get_store_field<&StoreAuthority::store_endpoint>>, nullptr,
     "The endpoint an object-store client addresses, or None.", nullptr},
    {"path_segments", getter<get_path_segments>, nullptr, "The non-empty path segments.", nullptr},
    {"parts", getter<get_parts>, nullptr, "The path components with dot segments applied.", nullptr},
    {"parent", getter<get_parent>, nullptr, "The containing location (a copy when there is none).", nullptr},
    {"parents", getter<uri_get_parents>, nullptr, "Every ancestor, closest first.", nullptr},
    {"file_name", getter<get_file_name>, nullptr, "The last path piece, or None.", nullptr},
    {"stem", getter<get_stem>, nullptr, "The file name without its final extension, or None.", nullptr},
    {"extension", getter<get_extension>, nullptr, "The final extension, or None.", nullptr},
    {"extensions", getter<get_extensions>, nullptr, "Every extension of the file name, in order.", nullptr},
    {"mime_type", getter<get_mime_type>, nullptr, "The MIME type the extension names.", nullptr},
    {"media_type", getter<get_media_type>, nullptr, "The media type the file name names.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Bundles what the identifier classes share: a callback that adds the methods and then the
// properties, stopping if the first step fails, and the list of type slots. Indexing uses the
// mapping slot, so uri_subscript sees negative keys unchanged.
const UriFamily g_uri_family(
    [](PyObject* type) { return add_methods(type, g_uri_methods) && add_getsets(type, g_uri_getsets); },
    {
        {Py_tp_new, reinterpret_cast<void*>(uri_new)},
        {Py_tp_init, reinterpret_cast<void*>(init_done)},
        {Py_tp_str, reinterpret_cast<void*>(uri_str)},
        {Py_tp_repr, reinterpret_cast<void*>(uri_repr)},
        {Py_tp_hash, reinterpret_cast<void*>(uri_hash)},
        {Py_tp_richcompare, reinterpret_cast<void*>(uri_richcompare)},
        {Py_tp_iter, reinterpret_cast<void*>(uri_iter)},
        {Py_sq_length, reinterpret_cast<void*>(uri_length)},
        {Py_sq_contains, reinterpret_cast<void*>(uri_contains)},
        {Py_mp_subscript, reinterpret_cast<void*>(uri_subscript)},
        {Py_nb_true_divide, reinterpret_cast<void*>(uri_true_divide)},
    });

// ---- the path iterator -----------------------------------------------------

PyTypeObject* g_path_iterator = nullptr;

// An iterator must return itself from __iter__, with a new reference for the caller. The borrow
// guards no read here; it just makes the call fail while another call holds the iterator
// exclusively.
PyObject* path_iterator_self(PyObject* self) {
  return guard([&]() -> PyObject* {
    PathIterator& it = *nb::inst_ptr<PathIterator>(nb::handle(self));
    SharedBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    return Py_NewRef(self);
  });
}

// The position drives the walk and remaining feeds nothing but the length hint. For "/a/b" two
// calls give "a" and "b" while remaining goes 2, 1, 0, and the third call ends the iteration.
PyObject* path_iterator_next(PyObject* self) {
  return guard([&]() -> PyObject* {
    PathIterator& it = *nb::inst_ptr<PathIterator>(nb::handle(self));
    // Exclusive because both position and remaining change, so two overlapping calls cannot hand
    // out the same segment.
    ExclusiveBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    std::optional<core_path::NextSegment> next =
        core_path::next_segment(it.value.path(), static_cast<std::size_t>(it.position));
    // Null with no error set is how tp_iternext reports the end. The position is left alone, so
    // further calls end in the same way.
    if (!next) return nullptr;
    it.position = next->end;
    // The test keeps the unsigned counter from wrapping round to a huge hint.
    if (it.remaining > 0) --it.remaining;
    return to_str(next->segment);
  });
}

// Lets callers such as list() reserve space up front. Python treats the number as an estimate, so
// the iteration itself does not depend on it.
PyObject* path_iterator_length_hint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    if (!no_arguments("__length_hint__", args, nargs, kwnames)) return nullptr;
    PathIterator& it = *nb::inst_ptr<PathIterator>(nb::handle(self));
    SharedBorrow borrow(it.borrow);
    if (!borrow) return nullptr;
    return PyLong_FromUnsignedLongLong(it.remaining);
  });
}

PyMethodDef g_path_iterator_methods[] = {
    method_def("__length_hint__", path_iterator_length_hint, "__length_hint__($self)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// These two slots make the type an iterator and are given when the class is created, whereas
// __length_hint__ is an ordinary method added afterwards.
PyType_Slot g_path_iterator_slots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(path_iterator_self)},
    {Py_tp_iternext, reinterpret_cast<void*>(path_iterator_next)},
    {0, nullptr},
};

// The iterator owns a copy of the value, so editing the Uri during a loop does not disturb the
// walk.
PyObject* uri_iter(PyObject* self) {
  return guard([&]() -> PyObject* {
    std::optional<Uri> value = copy_value(self);
    if (!value) return nullptr;
    // The class pointer is null until register_path_iterator has run its registration step, so
    // iterating before that raises an error instead of building an instance of a null type.
    if (g_path_iterator == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, "the PyUriPathIterator class is not registered");
      return nullptr;
    }
    // Counted in a statement of its own because the next line moves the value away; within one
    // call the move could empty the path before it was counted.
    const std::uint64_t count = core_path::segment_count(value->path());
    return new_instance<PathIterator>(g_path_iterator, std::move(*value), count);
  });
}

}  // namespace

// add_existing_class has three outcomes: positive means the class was added and the work is done,
// negative means failure, and zero means it has yet to be created, which the step below does.
bool register_path_iterator(PyObject* module) {
  if (int added = add_existing_class<PathIterator>(module, "PyUriPathIterator")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PathIterator> cls(nb::handle(module), "PyUriPathIterator", nb::type_slots(g_path_iterator_slots),
                                 nb::is_final(), "Iterator over a URI value's normalized path segments.");
    // Stores the bare pointer for uri_iter without taking a reference, so the class has to be kept
    // alive elsewhere, as the module attribute does.
    g_path_iterator = reinterpret_cast<PyTypeObject*>(cls.ptr());
    return add_methods(cls.ptr(), g_path_iterator_methods) && set_unhashable(cls.ptr());
  });
}

}  // namespace tessmar::py::uri
