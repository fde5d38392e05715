// The Python class `FixCodec`: the settings every capture door reads, built
// once and never changed, over a registry it shares. Its one-frame doors read
// exactly one frame of a stated form into a `FixMsg`.
#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/time_unit.h"
#include "fix/codec/frames.h"
#include "fix/codec/settings.h"
#include "fix/codec/tokens.h"
#include "fix/codec_arrow.h"
#include "fix/codec_books.h"
#include "fix/conversions.h"
#include "fix/lifecycle_doors.h"
#include "fix/message_wrap.h"
#include "fix/messages.h"
#include "fix/registry.h"
#include "fix/registry_class.h"
#include "lib/args.h"
#include "lib/binding.h"
#include "lib/errors.h"
#include "lib/gil.h"
#include "lib/host.h"
#include "lib/instance.h"
#include "scalar/binding.h"
#include "scalar/values.h"
#include "unicode/unicode.h"
#include "value/canonical.h"

namespace nb = nanobind;

namespace tessmar::py::fix::codec_class {
namespace {

using tessmar::fix::FixRegistry;
using tessmar::fix::codec::FixCodec;

// Holds the settings together with the registry handle that `get_registry` wraps. Copies of the
// object duplicate the settings but share the registry.
struct PyFixCodec {
  PyFixCodec(FixCodec held, std::shared_ptr<FixRegistry> handle) : codec(std::move(held)), registry(std::move(handle)) {}
  // Never changes once built: the codec needs no borrow flag.
  FixCodec codec;
  std::shared_ptr<FixRegistry> registry;
};

// Null until `register_codec_class` has created the class. No reference is taken here;
// `copy_codec` uses it as the type of the new object.
PyTypeObject* g_codec_type = nullptr;

// `inst_ptr` does not check the type, so `self` must already be known to be a `FixCodec`, as it is
// for a method or getter of the class. The reference is good only while `self` lives.
const PyFixCodec& codec_self(PyObject* self) { return *nb::inst_ptr<PyFixCodec>(nb::handle(self)); }

// The name goes in twice: once for the prefix on the error and once for the list conversion
// itself.
bool string_list_argument(PyObject* object, const char* name, std::vector<std::string>* out) {
  return host::prefixed_argument(name, [&] { return host::extract_string_list(object, out, name); });
}

// Indexes into the argument slots. The order must match the name list given to `Params` in
// `construct`: a name added or moved in one place only would make values land under the wrong
// setting. `kSlotCount` stays last because it sizes `Args`.
enum Slot : std::size_t {
  kRegistry,
  kDefaultSendingTime,
  kSeparator,
  kPayloadColumn,
  kCaptureNames,
  kNullValues,
  kDirection,
  kBatchByteSize,
  kBatchRowSize,
  kInclude,
  kExclude,
  kThreads,
  kSnapshotNs,
  kOfficialDelay,
  kSlotCount,
};

// The value of `default_sending_time`: a `datetime.datetime` as its
// nanosecond UTC timestamp, anything else as the general conversion reads it.
std::optional<Scalar> sending_time_value(PyObject* object, bool* failed) {
  // An empty answer comes only with `*failed` set and a Python exception pending; on success the
  // optional holds a value, which `construct` relies on when it dereferences it.
  Scalar value;
  if (!value_from_python(object, &value)) {
    *failed = true;
    return std::nullopt;
  }
  // The test is by attributes, not by type. A `date` has `year` but no `hour`, and a `time` has
  // `hour` and `tzinfo` but no `year`, so neither passes; a `datetime` or an object shaped like
  // one does.
  if (PyObject_HasAttrString(object, "tzinfo") && PyObject_HasAttrString(object, "hour") &&
      PyObject_HasAttrString(object, "year")) {
    // Brings the value to the unit and zone in which `get_default_sending_time` reads it back. For
    // example, 2024-01-01 00:00:00 UTC becomes 1704067200000000000.
    const DataType target = DataType::datetime64_unchecked(TimeUnit::Nanosecond, Timezone::utc());
    auto canonical = value::canonical::canonical_for_datatype(target, std::move(value));
    if (!canonical.ok()) {
      error_to_value_error(canonical.error());
      *failed = true;
      return std::nullopt;
    }
    return std::move(canonical).value();
  }
  // Numbers, strings and other values go on unchanged; `with_default_sending_time` accepts or
  // refuses them in `construct`.
  return value;
}

// The single construction path, used by both `codec_new` and `codec_vectorcall`. It converts
// arguments into locals, then starts from `default_codec` and overwrites only what was given, and
// makes the Python object last, so a refused argument leaves no half-built instance behind.
PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The two numbers say that no argument is required and that only `registry` may be positional,
  // in line with the `*` in the class signature.
  static const Params params("FixCodec",
                             {"registry", "default_sending_time", "separator", "payload_column", "capture_names",
                              "null_values", "direction", "batch_byte_size", "batch_row_size", "include_msgtypes",
                              "exclude_msgtypes", "threads", "snapshot_ns", "official_time_delay_ms"},
                             0, 1);
  Args<kSlotCount> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;

  // Every argument converted first, in signature order.
  if (a.given(kRegistry) && registry_object(a[kRegistry]) == nullptr) {
    registry_or_global(a[kRegistry], "registry");
    return nullptr;
  }
  // Stays empty when the argument is left out. It is given as a number, not as a character: 1
  // stands for SOH and 124 for `|`, and the value has to fit one byte.
  std::optional<std::uint8_t> separator;
  if (a.given(kSeparator)) {
    std::uint8_t byte = 0;
    if (!host::prefixed_argument("separator", [&] { return host::integer(a[kSeparator], &byte, host::Overflow::Binding); })) {
      return nullptr;
    }
    separator = byte;
  }
  // A view, either of this literal or of the Python string's own text, which the caller's
  // arguments keep alive during the call. `codec.payload_column` takes a copy before they go. The
  // argument is tested against null and not through `given`, so an explicit None reaches `arg_str`
  // like any other value.
  std::string_view payload_column = "body";
  if (a[kPayloadColumn] != nullptr && !arg_str(a[kPayloadColumn], "payload_column", &payload_column)) return nullptr;
  std::optional<std::vector<std::string>> capture_names, null_values, include, exclude;
  // Answers true for an argument that was left out and keeps `out` empty, so the codec's default
  // stands. An empty list is different: it fills `out` with no strings, and that empty list is
  // then applied to the codec.
  const auto list_of = [&](Slot slot, const char* name, std::optional<std::vector<std::string>>& out) {
    if (!a.given(slot)) return true;
    out.emplace();
    return string_list_argument(a[slot], name, &*out);
  };
  if (!list_of(kCaptureNames, "capture_names", capture_names) || !list_of(kNullValues, "null_values", null_values)) {
    return nullptr;
  }
  std::optional<std::string_view> direction;
  if (a.given(kDirection)) {
    std::string_view text;
    if (!arg_str(a[kDirection], "direction", &text)) return nullptr;
    direction = text;
  }
  // Signed and unsigned targets differ on purpose of range: sizes and the thread count cannot be
  // negative, while the snapshot width and the delay are read as signed numbers.
  std::optional<std::uint64_t> batch_bytes, batch_rows, threads;
  std::optional<std::int64_t> snapshot, delay;
  // `arg_optional_integer` is handed None for an argument left out, which leaves its target empty;
  // the empty optional later means that the default is kept.
  if (!arg_optional_integer(a.given(kBatchByteSize) ? a[kBatchByteSize] : Py_None, "batch_byte_size", &batch_bytes) ||
      !arg_optional_integer(a.given(kBatchRowSize) ? a[kBatchRowSize] : Py_None, "batch_row_size", &batch_rows)) {
    return nullptr;
  }
  // These two lists are read after the batch sizes and not beside the other lists, so that when
  // several arguments are bad the error names the earliest in the signature.
  if (!list_of(kInclude, "include_msgtypes", include) || !list_of(kExclude, "exclude_msgtypes", exclude)) return nullptr;
  if (!arg_optional_integer(a.given(kThreads) ? a[kThreads] : Py_None, "threads", &threads) ||
      !arg_optional_integer(a.given(kSnapshotNs) ? a[kSnapshotNs] : Py_None, "snapshot_ns", &snapshot) ||
      !arg_optional_integer(a.given(kOfficialDelay) ? a[kOfficialDelay] : Py_None, "official_time_delay_ms", &delay)) {
    return nullptr;
  }

  // Reached only when the conversions above have passed, so a call refused by one of them does not
  // get as far as looking up the global registry.
  std::shared_ptr<FixRegistry> registry = registry_or_global(a[kRegistry], "registry");
  if (!registry) return nullptr;
  // From here on, settings are laid over the defaults. The handle is passed by copy because it is
  // needed again for the Python object below.
  FixCodec codec = tessmar::fix::codec::default_codec(registry);
  codec.payload_column = std::string(payload_column);
  if (direction) {
    // `with_direction` changes `codec` in place and can refuse the text, unlike the plain
    // assignments below, so its status has to be checked.
    if (const Status pinned = tessmar::fix::codec::with_direction(codec, *direction); !pinned.ok()) {
      return error_to_value_error(pinned.error());
    }
  }
  // This argument is converted here and not with the others, so a bad value is reported only after
  // the rest have been converted and the direction has been accepted.
  if (a.given(kDefaultSendingTime)) {
    bool failed = false;
    const std::optional<Scalar> value = sending_time_value(a[kDefaultSendingTime], &failed);
    // Has to come before `*value` is read, since the optional is empty when the conversion failed.
    if (failed) return nullptr;
    if (const Status set = tessmar::fix::codec::with_default_sending_time(codec, *value); !set.ok()) {
      return error_to_value_error(set.error());
    }
  }
  if (capture_names) tessmar::fix::codec::with_capture_names(codec, std::move(*capture_names));
  if (null_values) codec.null_values = std::move(*null_values);
  if (include) tessmar::fix::codec::with_include_msgtypes(codec, *include);
  if (exclude) tessmar::fix::codec::with_exclude_msgtypes(codec, *exclude);
  if (batch_bytes) codec.batch_byte_size = *batch_bytes;
  if (batch_rows) codec.batch_row_size = *batch_rows;
  // Zero is raised to one, so the codec holds at least one thread: `threads=0` and `threads=1`
  // both read back as 1. When the argument is left out, the default count stays.
  if (threads) codec.threads = static_cast<std::size_t>(*threads == 0 ? 1 : *threads);
  if (snapshot) tessmar::fix::codec::with_snapshot_ns(codec, *snapshot);
  if (delay) codec.official_time_delay_ms = *delay;
  // Assigned without a test, unlike the settings above: leaving the argument out clears the
  // separator whatever `default_codec` had set. `write_arrow_reader` then falls back to 0x01.
  codec.separator = separator;
  return new_instance<PyFixCodec>(type, std::move(codec), std::move(registry));
}

// The `tp_new` route, taken with a tuple and a dict, for instance by an explicit
// `FixCodec.__new__` call. It brings them into the array form `construct` reads, so both routes
// accept the same arguments.
PyObject* codec_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(construct, type, args, kwargs); });
}

// The fast route for a plain `FixCodec(...)` call, with no tuple or dict built.
// `PyVectorcall_NARGS` is needed because `nargsf` can carry a flag bit beside the count.
PyObject* codec_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    return construct(reinterpret_cast<PyTypeObject*>(type), args, PyVectorcall_NARGS(nargsf), kwnames);
  });
}

// Counts the registry's fields at the time of the call: a registry of 3 fields gives `FixCodec(3
// fields)`. The other settings are not shown.
PyObject* codec_repr(PyObject* self) {
  return guard([&]() -> PyObject* {
    const PyFixCodec& object = codec_self(self);
    const std::string text = "FixCodec(" + std::to_string(object.codec.registry->size()) + " fields)";
    return to_str(text);
  });
}

// Copies the settings by value and the registry by handle, so the copy and the original read
// against the same registry. The new object is of the registered class, whatever the type of
// `self`.
PyObject* copy_codec(PyObject* self) {
  const PyFixCodec& object = codec_self(self);
  return new_instance<PyFixCodec>(g_codec_type, object.codec, object.registry);
}

PyObject* copy_method(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* { return copy_codec(self); });
}

// The second parameter is the memo that `copy.deepcopy` passes. It goes unused because no nested
// Python object is copied, which makes this the same operation as `copy_method`.
PyObject* deepcopy_method(PyObject* self, PyObject*) {
  return guard([&]() -> PyObject* { return copy_codec(self); });
}

// One-frame doors.
template <Result<tessmar::fix::FixMsg> (*Door)(const FixCodec&, std::string_view)>
PyObject* frame_door(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* name) {
  return guard([&]() -> PyObject* {
    // Built on each call, where the other doors keep a static one, because the name arrives as an
    // argument.
    const Params params(name, {"body"}, 1);
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::string_view body;
    if (!arg_bytes(slot[0], "body", &body)) return nullptr;
    const PyFixCodec& object = codec_self(self);
    // Declared outside the block so that the result outlives `released`: the frame may be read
    // without the lock, but the error or the wrapped message must be made with it held. The limit
    // is 65536 bytes; a body of exactly that size keeps the lock, and one of 65537 lets it go.
    std::optional<Result<tessmar::fix::FixMsg>> built;
    {
      // Short frames are cheaper read with the lock held.
      ReleaseIf released(body.size() > (std::size_t{1} << 16));
      built.emplace(Door(object.codec, body));
    }
    if (!built->ok()) return error_to_value_error(built->error());
    return wrap_fix_message(std::move(*built).value());
  });
}

// The three frame doors differ only in the native function, fixed as a template argument, and in
// the name handed to `Params`.
PyObject* parse_fix_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return frame_door<tessmar::fix::codec::parse_fix_line>(self, args, nargs, kwnames, "parse_fix_line");
}
PyObject* parse_ullink_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return frame_door<tessmar::fix::codec::parse_ullink_line>(self, args, nargs, kwnames, "parse_ullink_line");
}
PyObject* parse_fixml_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return frame_door<tessmar::fix::codec::parse_fixml_line>(self, args, nargs, kwnames, "parse_fixml_line");
}

// The pairs argument: a sequence of 2-tuples of `str`.
bool pairs_argument(PyObject* object, std::vector<std::pair<std::string, std::string>>* out) {
  // Sets the exception and answers false, so a check can return its result directly. The same
  // message serves a wrong container and a wrong item.
  const auto refuse = [] {
    PyErr_SetString(PyExc_TypeError, "argument 'pairs': expected a sequence of (str, str) tuples");
    return false;
  };
  // `str` and `bytes` count as sequences in CPython and have to be ruled out by name. A dict or a
  // generator is no sequence to `PySequence_Check`, so both are refused too; a caller with a dict
  // has to pass `list(d.items())`.
  if (!PySequence_Check(object) || PyUnicode_Check(object) || PyBytes_Check(object)) return refuse();
  // A new reference: the object itself if it is a list or tuple, otherwise a new list of its
  // items. It has to be released on the way out, which is why the loop below stops through `ok`
  // and `break` and does not return.
  PyObject* sequence = PySequence_Fast(object, "pairs");
  if (sequence == nullptr) return false;
  const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
  out->reserve(static_cast<std::size_t>(count));
  bool ok = true;
  for (Py_ssize_t at = 0; at < count && ok; ++at) {
    // A borrowed reference, valid only while `sequence` is held.
    PyObject* item = PySequence_Fast_GET_ITEM(sequence, at);
    // Tuple subclasses such as named tuples pass, but a list of two strings does not: `("35",
    // "D")` is accepted and `["35", "D"]` is refused.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(item, 0)) ||
        !PyUnicode_Check(PyTuple_GET_ITEM(item, 1))) {
      ok = refuse();
      break;
    }
    std::string_view key, value;
    // A string whose text cannot be read ends the loop with the exception `host::text` left, not
    // with the message of `refuse`. The views are copied into strings because they must outlast
    // the release of `sequence`. Pairs read before a failure stay in `out`, and `parse_pairs`
    // drops them.
    ok = host::text(PyTuple_GET_ITEM(item, 0), &key) && host::text(PyTuple_GET_ITEM(item, 1), &value);
    if (ok) out->emplace_back(std::string(key), std::string(value));
  }
  Py_DECREF(sequence);
  return ok;
}

PyObject* parse_pairs(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("parse_pairs", {"pairs"}, 1);
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    // A vector and not a map, so repeated keys and the order of the pairs reach the codec as they
    // were given.
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!pairs_argument(slot[0], &pairs)) return nullptr;
    auto built = tessmar::fix::codec::parse_pairs(codec_self(self).codec, pairs);
    if (!built.ok()) return error_to_value_error(built.error());
    return wrap_fix_message(std::move(built).value());
  });
}

// Works without a codec: the detection reads only the body, so the method is static and its first
// parameter is ignored.
PyObject* infer_msgtype_bytes(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("infer_msgtype_bytes", {"body"}, 1);
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    // A bytes object is read in place; the other forms are copied.
    std::optional<std::string> copied;
    // May point into the Python object or into `copied`. That is why `copied` is declared at this
    // level and not inside the branch, where it would be gone before `infer_msgtype` reads the
    // text.
    std::string_view body;
    if (PyBytes_Check(slot[0])) {
      body = std::string_view(PyBytes_AS_STRING(slot[0]), static_cast<std::size_t>(PyBytes_GET_SIZE(slot[0])));
    } else {
      copied = extract_captured_line(slot[0]);
      // An empty result means the object could not be read as a line, with the exception already
      // set; it is not the same as a body with no message type, which answers None.
      if (!copied) return nullptr;
      body = *copied;
    }
    const auto found = tessmar::fix::codec::infer_msgtype(body);
    if (!found) Py_RETURN_NONE;
    return to_bytes(*found);
  });
}

PyObject* infer_msgtype_text(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("infer_msgtype_text", {"body"}, 1);
    PyObject* slot[1] = {};
    if (!params.parse(args, nargs, kwnames, slot)) return nullptr;
    std::string_view body;
    if (!arg_str(slot[0], "body", &body)) return nullptr;
    const auto found = tessmar::fix::codec::infer_msgtype(body);
    // The search works on bytes, so what it finds need not be whole text; a lone 0xC3, the first
    // byte of `é` in UTF-8, is an example. Such a result answers None, where the bytes variant
    // would return it as it is.
    if (!found || !unicode::is_valid_utf8(*found)) Py_RETURN_NONE;
    return to_str(*found);
  });
}

// Line doors.
PyObject* parse_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // The line and lifecycle doors hand the raw call arguments on with the held codec; parsing and
  // checking them is left to the door functions.
  return guard([&] { return parse_line_door(codec_self(self).codec, args, nargs, kwnames); });
}
PyObject* parse_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return parse_lines_door(codec_self(self).codec, args, nargs, kwnames); });
}
PyObject* parse_text_line(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return parse_text_line_door(codec_self(self).codec, args, nargs, kwnames); });
}
PyObject* parse_text_lines(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return parse_text_lines_door(codec_self(self).codec, args, nargs, kwnames); });
}
PyObject* lifecycle(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return lifecycle_door(codec_self(self).codec, args, nargs, kwnames); });
}
PyObject* lifecycle_arrow_reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&] { return lifecycle_arrow_reader_door(codec_self(self).codec, args, nargs, kwnames); });
}

// Properties.
template <class F>
PyObject* read(PyObject* self, F&& answer) {
  // Shared body of the plain getters: it finds the codec behind `self` and runs `answer` on it
  // inside `guard`.
  return guard([&]() -> PyObject* { return answer(codec_self(self).codec); });
}

PyObject* optional_text(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return to_str(*text);
}

// A list that was never set is a null pointer and reads as an empty list, so Python sees `[]` both
// for no filter and for an empty one. `kNone` is static so that the conditional can pick a
// reference without copying the strings.
PyObject* text_list(const std::shared_ptr<const std::vector<std::string>>& list) {
  static const std::vector<std::string> kNone;
  return to_str_list(list ? *list : kNone);
}

// Wraps the handle and not a copy, so Python gets the registry that this codec and its copies
// share.
PyObject* get_registry(PyObject* self, void*) {
  return guard([&]() -> PyObject* { return wrap_registry(codec_self(self).registry); });
}
PyObject* get_default_sending_time(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) -> PyObject* {
    // The stored number is nanoseconds in UTC, so the answer is a `DateTime64` scalar in that unit
    // and zone whatever form the constructor was given; a `datetime` does not come back as a
    // `datetime`.
    if (!codec.default_sending_time) Py_RETURN_NONE;
    return scalar::scalar_object(
        Scalar::temporal(ScalarKind::DateTime64, *codec.default_sending_time, TimeUnit::Nanosecond, Timezone::utc()));
  });
}
PyObject* get_separator(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) -> PyObject* {
    // None says that no separator was set, even though `write_arrow_reader` writes 0x01 in that
    // case. Otherwise the answer is the byte as an int, such as 124 for `|`.
    if (!codec.separator) Py_RETURN_NONE;
    return PyLong_FromLong(*codec.separator);
  });
}
PyObject* get_payload_column(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return to_str(codec.payload_column); });
}
PyObject* get_null_values(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return to_str_list(codec.null_values); });
}
PyObject* get_direction(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return optional_text(codec.direction_pin); });
}
PyObject* get_batch_byte_size(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return PyLong_FromUnsignedLongLong(codec.batch_byte_size); });
}
PyObject* get_batch_row_size(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return PyLong_FromUnsignedLongLong(codec.batch_row_size); });
}
PyObject* get_threads(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return PyLong_FromSize_t(codec.threads); });
}
PyObject* get_snapshot_ns(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) -> PyObject* {
    // A width of zero or less reads as None, just like one that was never set, so a number seen
    // from Python is at least 1.
    if (!codec.snapshot_ns || *codec.snapshot_ns <= 0) Py_RETURN_NONE;
    return PyLong_FromLongLong(*codec.snapshot_ns);
  });
}
PyObject* get_official_time_delay_ms(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return PyLong_FromLongLong(codec.official_time_delay_ms); });
}
PyObject* get_include_msgtypes(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return text_list(codec.include_msgtypes); });
}
PyObject* get_exclude_msgtypes(PyObject* self, void*) {
  return read(self, [](const FixCodec& codec) { return text_list(codec.exclude_msgtypes); });
}

// The null in third place is the setter: without one, assigning to the attribute raises
// `AttributeError`. This is part of what keeps a codec unchanged once built, so a setter added
// here would break the rule stated at `PyFixCodec`.
PyGetSetDef g_getsets[] = {
    {"registry", get_registry, nullptr, "The registry the codec reads against, shared.", nullptr},
    {"default_sending_time", get_default_sending_time, nullptr, "The sending clock of an undated message, or None.",
     nullptr},
    {"separator", get_separator, nullptr, "The byte numeric frames split on, or None.", nullptr},
    {"payload_column", get_payload_column, nullptr, "The record column lines are read from.", nullptr},
    {"null_values", get_null_values, nullptr, "The spellings that mean nothing was sent.", nullptr},
    {"direction", get_direction, nullptr, "The direction an unmarked row takes, or None.", nullptr},
    {"batch_byte_size", get_batch_byte_size, nullptr, "The raw bytes one Arrow batch targets.", nullptr},
    {"batch_row_size", get_batch_row_size, nullptr, "The rows one Arrow batch targets.", nullptr},
    {"threads", get_threads, nullptr, "The threads the stream doors read on.", nullptr},
    {"snapshot_ns", get_snapshot_ns, nullptr, "The lifecycle snapshot width in nanoseconds, or None.", nullptr},
    {"official_time_delay_ms", get_official_time_delay_ms, nullptr,
     "How far an official transaction clock may stand from SendingTime.", nullptr},
    {"include_msgtypes", get_include_msgtypes, nullptr, "The message types a parse keeps.", nullptr},
    {"exclude_msgtypes", get_exclude_msgtypes, nullptr, "The message types a parse refuses.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only the line, pair and lifecycle doors, the type detection and the copy hooks are listed; the
// Arrow and book doors have their own tables, which `register_codec_class` adds. The copy hooks
// are cast because they take `(self, arg)` and not an argument array, so their flags must stay
// `METH_NOARGS` and `METH_O`.
PyMethodDef g_methods[] = {
    method_def("parse_fix_line", parse_fix_line,
               "parse_fix_line(self, body)\n--\n\nOne numeric frame, read by the pairs it states."),
    method_def("parse_ullink_line", parse_ullink_line,
               "parse_ullink_line(self, body)\n--\n\nOne bridge frame, whose keys are names rather than tags."),
    method_def("parse_fixml_line", parse_fixml_line,
               "parse_fixml_line(self, body)\n--\n\nOne FIXML row, whose fields are XML attributes."),
    method_def("parse_pairs", parse_pairs,
               "parse_pairs(self, pairs)\n--\n\nOne message of (key, value) pairs already split."),
    method_def("parse_line", parse_line, "parse_line(self, row)\n--\n\nThe messages of one captured line."),
    method_def("parse_lines", parse_lines,
               "parse_lines(self, lines)\n--\n\nThe messages of an iterable of captured lines, read lazily."),
    method_def("parse_text_line", parse_text_line,
               "parse_text_line(self, line)\n--\n\nThe messages of one text line with its row-header captures."),
    method_def("parse_text_lines", parse_text_lines,
               "parse_text_lines(self, lines)\n--\n\nThe messages of an iterable of text lines, read lazily."),
    method_def("lifecycle", lifecycle,
               "lifecycle(self, messages)\n--\n\nThe messages chained into lifecycles, each stated after the live "
               "message it follows."),
    method_def("lifecycle_arrow_reader", lifecycle_arrow_reader,
               "lifecycle_arrow_reader(self, source)\n--\n\nBatches of FIX rows chained into lifecycles, under the "
               "same schema."),
    method_def("infer_msgtype_bytes", infer_msgtype_bytes,
               "infer_msgtype_bytes(body)\n--\n\nThe message type a body states, as bytes, or None.", METH_STATIC),
    method_def("infer_msgtype_text", infer_msgtype_text,
               "infer_msgtype_text(body)\n--\n\nThe message type a text states, or None.", METH_STATIC),
    {"__copy__", reinterpret_cast<PyCFunction>(copy_method), METH_NOARGS, "A codec sharing these settings."},
    {"__deepcopy__", reinterpret_cast<PyCFunction>(deepcopy_method), METH_O,
     "A codec sharing these settings (the registry is never copied)."},
    {nullptr, nullptr, 0, nullptr},
};

// `tp_new` does all the work, but Python calls `tp_init` after it with the same arguments, so
// `init_done` stands in for the inherited one. `PyObject_HashNotImplemented` makes a codec
// unhashable: `hash(codec)` raises `TypeError`, and a codec cannot be a dict key.
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(codec_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {kTypeVectorcallSlot, reinterpret_cast<void*>(codec_vectorcall)},
    {Py_tp_repr, reinterpret_cast<void*>(codec_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
    {0, nullptr},
};

}  // namespace
}  // namespace tessmar::py::fix::codec_class

namespace tessmar::py::fix {

// Gives the Arrow and book doors the settings without showing them `PyFixCodec`. As with
// `codec_self`, the type is not checked and the reference lasts only as long as `self`.
const tessmar::fix::codec::FixCodec& codec_of(PyObject* self) { return codec_class::codec_self(self).codec; }

namespace {
bool register_codec_class(PyObject* module) {
  using namespace codec_class;
  // Any nonzero answer ends the registration here: positive means the class was already bound and
  // has been added to this module, negative means an error. Zero goes on to bind it.
  if (int added = add_existing_class<PyFixCodec>(module, "FixCodec")) return added > 0;
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyFixCodec> cls(
        nb::handle(module), "FixCodec", nb::type_slots(g_slots),
        "FixCodec(registry=None, *, default_sending_time=None, separator=None, payload_column=\"body\", "
        "capture_names=None, null_values=None, direction=None, batch_byte_size=None, batch_row_size=None, "
        "include_msgtypes=None, exclude_msgtypes=None, threads=None, snapshot_ns=None, "
        "official_time_delay_ms=None)\n--\n\nReads captured FIX lines into typed messages.");
    // Stored before the methods are added, so `copy_codec` has its type by the time `__copy__` can
    // be called.
    g_codec_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    // Stops at the first table that fails, and that false becomes the result of the step.
    return add_methods(cls.ptr(), g_methods) && add_methods(cls.ptr(), codec_arrow_methods()) &&
           add_methods(cls.ptr(), codec_book_methods()) &&
           add_getsets(cls.ptr(), g_getsets);
  });
}
}  // namespace

// The message classes are registered only if the codec class was, so the first failure is the one
// reported.
bool register_fix_codec(PyObject* module) { return register_codec_class(module) && register_fix_messages(module); }

}  // namespace tessmar::py::fix
