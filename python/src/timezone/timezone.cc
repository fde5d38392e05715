/*
 * Exposes a core time zone to Python as the immutable class `Timezone` and converts between it and
 * Python's own zone objects. Method bodies parse their arguments, copy the zone out of `self`, ask
 * the core, and turn the answer into a new Python object, or return null with an exception set.
 * Arguments that name a zone go through `timezone_from_python`; the class methods and copies build
 * their results with `timezone_object`, while the constructor builds its own so that subclasses
 * keep their type. `timezone_of` and `timezone_object` share `g_type`, which `register_timezone`
 * has to set before instances can be made or recognised.
 */
#include "timezone/timezone.h"

#include <nanobind/nanobind.h>

#include <cmath>
#include <limits>
#include <string>

#include "lib/binding.h"
#include "lib/host.h"
#include "lib/instance.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace {

// The storage of one instance: the zone and nothing else. Instances never
// change, so they need no borrow flag.
struct PyTimezone {
  Timezone zone;
};

// Null until `register_timezone` has created the class. Until then `timezone_of` recognises no
// object and `timezone_object` raises `RuntimeError`.
PyTypeObject* g_type = nullptr;

constexpr const char* kNotAZone = "expected a Timezone, an IANA name, a zoneinfo.ZoneInfo, or a fixed-offset tzinfo";

// Does no type check: `self` must already be known to be a `Timezone` instance. Python ensures
// that for methods and slots, and `timezone_of` checks it before calling here.
Timezone zone_of_self(PyObject* self) { return nb::inst_ptr<PyTimezone>(self)->zone; }

// Python's own `datetime.timedelta(0, seconds)`.
PyObject* timedelta_of(PyObject* datetime, std::int64_t seconds) {
  // The format is days as an `int`, then seconds as a `long long`, so the cast has to match the
  // `L`. Python normalises negative values: -18000 seconds becomes `timedelta(days=-1,
  // seconds=68400)`, since -86400 + 68400 = -18000.
  return PyObject_CallMethod(datetime, "timedelta", "iL", 0, static_cast<long long>(seconds));
}

// The body of a method that takes no argument and answers from the zone.
template <class F>
PyObject* query(const Params& params, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                F&& answer) {
  return guard([&]() -> PyObject* {
    // There is nothing to store, but C++ has no zero-length arrays, so the parser gets one unused
    // slot.
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    return answer(zone_of_self(self));
  });
}

// The body of a method that takes one instant in epoch seconds (0 when left out).
template <class F>
PyObject* at_instant(const Params& params, const char* name, PyObject* self, PyObject* const* args,
                     Py_ssize_t nargs, PyObject* kwnames, F&& answer) {
  return guard([&]() -> PyObject* {
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int64_t instant = 0;
    // A null slot means the argument was left out, and `instant` then stays 0. `name` is the
    // Python parameter name, passed on for the conversion of the argument.
    if (a[0] != nullptr && !arg_i64(a[0], name, &instant)) return nullptr;
    return answer(zone_of_self(self), instant);
  });
}

// Absence becomes `None`, which keeps "no offset known" apart from a real offset of 0.
PyObject* optional_int(std::optional<std::int64_t> value) {
  if (!value) Py_RETURN_NONE;
  return PyLong_FromLongLong(*value);
}

// Three answers are possible: `True`, `False`, and `None` when the core has no answer. Callers in
// Python that only test truth will treat `None` like `False`.
PyObject* optional_bool(std::optional<bool> value) {
  if (!value) Py_RETURN_NONE;
  return PyBool_FromLong(*value);
}

// A conversion to or from local readings: the zone needs rules, and the
// answer must stay inside the signed 64-bit range.
PyObject* converted(Timezone zone, std::optional<std::int64_t> value) {
  // The rules are checked before the value, so a zone without rules raises `ValueError`. An empty
  // value after this point is reported as an overflow instead.
  if (!zone.has_rules()) return error_to_value_error(tessmar::timezone::no_rules_error(zone));
  if (!value) {
    PyErr_SetString(PyExc_OverflowError, "the converted instant does not fit a signed 64-bit count of seconds");
    return nullptr;
  }
  return PyLong_FromLongLong(*value);
}

// ---- construction -------------------------------------------------------

PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Built on the first call and reused afterwards. The last number is how many leading parameters
  // are required.
  static const Params params("Timezone", {"value"}, 1);
  Args<1> a;
  if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
  Timezone zone;
  if (!timezone::timezone_from_python(a[0], &zone)) return nullptr;
  // Uses the `type` that was called, so `Sub(value)` on a subclass yields a `Sub`.
  // `timezone_object` would yield a plain `Timezone`.
  return new_instance<PyTimezone>(type, PyTimezone{zone});
}

// Python hands `tp_new` a tuple and a dict, while `construct` takes an argument array with keyword
// names; `construct_from_tuple` bridges the two forms.
PyObject* tz_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard([&]() -> PyObject* { return construct_from_tuple(construct, type, args, kwargs); });
}

// Accepts the same input as the constructor but ignores the class it is called on: even through a
// subclass the result is a plain `Timezone`.
PyObject* from_value(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_value", {"value"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Timezone zone;
    if (!timezone::timezone_from_python(a[0], &zone)) return nullptr;
    return timezone::timezone_object(zone);
  });
}

PyObject* from_offset(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("from_offset", {"seconds"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    std::int32_t seconds = 0;
    // The argument has to fit 32 bits here; whether the number is an acceptable offset is decided
    // by `from_offset_seconds`, whose error becomes a `ValueError`.
    if (!arg_integer(a[0], "seconds", &seconds)) return nullptr;
    auto zone = Timezone::from_offset_seconds(seconds);
    if (!zone.ok()) return error_to_value_error(zone.error());
    return timezone::timezone_object(*zone);
  });
}

// Nothing is sorted here, so the order promised in the method's docstring rests on the order of
// the core table.
PyObject* registered(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("registered", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const auto zones = tessmar::timezone::builtin_zones();
    // `out` owns the tuple while it fills. An early return releases it together with the items
    // already placed; the remaining slots are still null, which tuple deallocation tolerates.
    nb::object out = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(zones.size())));
    if (!out.is_valid()) return nullptr;
    for (std::size_t i = 0; i < zones.size(); ++i) {
      PyObject* item = timezone::timezone_object(tessmar::timezone::builtin_at(i));
      if (item == nullptr) return nullptr;
      // The tuple takes over the reference to `item`, so it must not be released here. The macro
      // does not release a previous occupant either, which is right only because the tuple is new
      // and each index is filled once.
      PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return out.release().ptr();
  });
}

PyObject* aliases(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("aliases", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    const auto table = tessmar::timezone::aliases();
    nb::object out = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(table.size())));
    if (!out.is_valid()) return nullptr;
    for (std::size_t i = 0; i < table.size(); ++i) {
      nb::object alias = nb::steal(to_str(table[i].alias));
      nb::object zone = nb::steal(to_str(table[i].zone));
      if (!alias.is_valid() || !zone.is_valid()) return nullptr;
      // `PyTuple_Pack` takes its own references, so `alias` and `zone` can release theirs at the
      // end of each turn.
      PyObject* pair = PyTuple_Pack(2, alias.ptr(), zone.ptr());
      if (pair == nullptr) return nullptr;
      PyTuple_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), pair);
    }
    return out.release().ptr();
  });
}

// ---- queries --------------------------------------------------------------

#define TM_ZONE_QUERY(fn, expr)                                                                   \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {      \
    static const Params params(#fn, {}, 0);                                                       \
    return query(params, self, args, nargs, kwnames, [](Timezone zone) -> PyObject* { return expr; }); \
  }

// The macro turns the function name into the name given to `Params`, and the expression reads the
// `zone` parameter of the generated lambda. `is_fixed` also counts UTC, so `is_utc` and `is_fixed`
// can both be true.
TM_ZONE_QUERY(is_utc, PyBool_FromLong(zone.is_utc()))
TM_ZONE_QUERY(is_naive, PyBool_FromLong(zone.is_naive()))
TM_ZONE_QUERY(is_known, PyBool_FromLong(zone.has_rules()))
TM_ZONE_QUERY(is_fixed, PyBool_FromLong(zone.is_utc() || zone.is_fixed_offset()))
TM_ZONE_QUERY(observes_saving, PyBool_FromLong(zone.observes_saving()))
TM_ZONE_QUERY(stable_hash, PyLong_FromUnsignedLongLong(zone.stable_hash()))
TM_ZONE_QUERY(__copy__, timezone::timezone_object(zone))

#undef TM_ZONE_QUERY

PyObject* reduce(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Pickles as a call of `Timezone` with the canonical name. Loading therefore parses the name
  // again, so the text from `name_view` has to remain something `Timezone::parse` accepts.
  return guard([&]() -> PyObject* {
    static const Params params("__reduce__", {}, 0);
    PyObject* none[1];
    if (!params.parse(args, nargs, kwnames, none)) return nullptr;
    nb::object name = nb::steal(to_str(zone_of_self(self).name_view()));
    if (!name.is_valid()) return nullptr;
    nb::object args = nb::steal(PyTuple_Pack(1, name.ptr()));
    if (!args.is_valid()) return nullptr;
    // The plain class, as the copies answer: a subclass instance unpickles as a `Timezone`.
    return PyTuple_Pack(2, reinterpret_cast<PyObject*>(g_type), args.ptr());
  });
}

// The memo is accepted because `copy.deepcopy` passes one, but it goes unused: an instance holds
// no Python objects that would need copying in turn.
PyObject* deepcopy(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("__deepcopy__", {"_memo"}, 1);
    Args<1> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    return timezone::timezone_object(zone_of_self(self));
  });
}

// `arg` serves twice, as the keyword Python callers may use and as the name handed to the argument
// conversion, so the two cannot drift apart.
#define TM_ZONE_AT(fn, arg, expr)                                                                       \
  PyObject* fn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {            \
    static const Params params(#fn, {arg}, 1);                                                          \
    return at_instant(params, arg, self, args, nargs, kwnames,                                          \
                      [](Timezone zone, std::int64_t instant) -> PyObject* { return expr; });           \
  }

// The first two answer `None` when the core has no value, whereas `into_local` and `into_utc` go
// through `converted` and raise. In `into_utc` the lambda's `instant` holds a local reading, not a
// UTC instant.
TM_ZONE_AT(offset_at, "epoch", optional_int(zone.utc_offset_at(instant)))
TM_ZONE_AT(is_saving_at, "epoch", optional_bool(zone.is_saving_at(instant)))
TM_ZONE_AT(into_local, "epoch", converted(zone, zone.into_local(instant)))
TM_ZONE_AT(into_utc, "local", converted(zone, zone.into_utc(instant)))

#undef TM_ZONE_AT

PyObject* abbreviation_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const Params params("abbreviation_at", {"epoch"}, 1);
  return at_instant(params, "epoch", self, args, nargs, kwnames, [](Timezone zone, std::int64_t instant) -> PyObject* {
    const auto abbreviation = zone.abbreviation_at(instant);
    // As with `offset_at`, a missing answer is `None` and not an error.
    if (!abbreviation) Py_RETURN_NONE;
    return to_str(*abbreviation);
  });
}

PyObject* utcoffset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // No argument is required, unlike in `offset_at`. A bare `utcoffset()` answers for second 0 of
  // the Unix epoch, not for the current time.
  static const Params params("utcoffset", {"epoch"}, 0);
  return at_instant(params, "epoch", self, args, nargs, kwnames, [](Timezone zone, std::int64_t instant) -> PyObject* {
    const auto offset = zone.utc_offset_at(instant);
    if (!offset) Py_RETURN_NONE;
    nb::object datetime = nb::steal(host::imported_module("datetime"));
    if (!datetime.is_valid()) return nullptr;
    return timedelta_of(datetime.ptr(), *offset);
  });
}

PyObject* get_key(PyObject* self, void*) {
  return guard([&] { return to_str(zone_of_self(self).name_view()); });
}

PyObject* get_standard_offset(PyObject* self, void*) {
  return guard([&] {
    const auto offset = zone_of_self(self).standard_offset();
    // Rewraps the value as the 64-bit optional that `optional_int` takes; an empty one becomes
    // `None`.
    return optional_int(offset ? std::optional<std::int64_t>(*offset) : std::nullopt);
  });
}

// ---- slots ----------------------------------------------------------------

PyObject* tz_str(PyObject* self) {
  return guard([&] { return to_str(zone_of_self(self).name_view()); });
}

PyObject* tz_repr(PyObject* self) {
  return guard([&] {
    // Only a double quote and a backslash need escaping in a zone name that
    // reached the registry (control characters never do).
    std::string text = "Timezone(\"";
    for (char c : zone_of_self(self).name_view()) {
      // Puts a backslash before the character so that the result stays a valid string literal: a
      // name `a"b` is shown as `Timezone("a\"b")`.
      if (c == '"' || c == '\\') text.push_back('\\');
      text.push_back(c);
    }
    text += "\")";
    return to_str(text);
  });
}

// The class holds instances (`UTC`, `NAIVE`) and every instance holds its
// class: the collector must see that cycle to free both at shutdown.
int tz_traverse(PyObject* self, visitproc visit, void* arg) {
  // Instances of a class created at run time own a reference to it, and the collector can account
  // for that reference only if it is visited here.
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// The storage holds no Python reference that could be dropped. The cycle is broken from the class
// side, whose dictionary holds `UTC` and `NAIVE`.
int tz_clear(PyObject*) { return 0; }

// Python requires equal objects to hash alike, so this must stay consistent with the comparison in
// `tz_richcompare`.
Py_hash_t tz_hash(PyObject* self) { return python_hash(zone_of_self(self).stable_hash()); }

PyObject* tz_richcompare(PyObject* self, PyObject* other, int op) {
  const auto a = timezone::timezone_of(self);
  const auto b = timezone::timezone_of(other);
  // Strings and other zone objects are not converted for a comparison. `NotImplemented` lets
  // Python try the other operand; if that declines too, `==` is false and `<` raises `TypeError`.
  if (!a || !b) Py_RETURN_NOTIMPLEMENTED;
  const int c = Timezone::compare(*a, *b);
  // Turns the three-way result into the requested operator by comparing it with 0: with `c` = -1,
  // `<` gives -1 < 0, so `True`, and `==` gives `False`.
  Py_RETURN_RICHCOMPARE(c, 0, op);
}

// ---- tables -------------------------------------------------------------

PyMethodDef g_methods[] = {
    method_def("from_value", from_value,
               "from_value($cls, value)\n--\n\nParse a zone from anything that names one.",
               METH_CLASS),
    method_def("from_offset", from_offset,
               "from_offset($cls, seconds)\n--\n\nBuild a zone from a fixed offset east of UTC, in seconds.",
               METH_CLASS),
    method_def("registered", registered,
               "registered($cls)\n--\n\nEvery zone this build knows the rules for, sorted by name.",
               METH_CLASS),
    method_def("aliases", aliases,
               "aliases($cls)\n--\n\nEvery alias and the canonical name it resolves to.",
               METH_CLASS),
    method_def("is_utc", is_utc, "is_utc($self)\n--\n\nWhether this zone is UTC itself."),
    method_def("is_naive", is_naive,
               "is_naive($self)\n--\n\nWhether this is the explicit zone-free marker rather than a zone."),
    method_def("is_known", is_known,
               "is_known($self)\n--\n\nWhether this build knows the offset rules for this zone."),
    method_def("is_fixed", is_fixed,
               "is_fixed($self)\n--\n\nWhether the name is a fixed offset rather than a place."),
    method_def("observes_saving", observes_saving,
               "observes_saving($self)\n--\n\nWhether this zone ever observes daylight saving."),
    method_def("offset_at", offset_at,
               "offset_at($self, epoch)\n--\n\nThe offset east of UTC, in seconds, at an instant.\n\n"
               "`epoch` is seconds since the Unix epoch. Returns `None` for a zone this\n"
               "build has no rules for, rather than guessing."),
    method_def("is_saving_at", is_saving_at,
               "is_saving_at($self, epoch)\n--\n\nWhether daylight saving is in force at an instant."),
    method_def("abbreviation_at", abbreviation_at,
               "abbreviation_at($self, epoch)\n--\n\n"
               "The abbreviation in use at an instant, such as `EST` or `CEST`."),
    method_def("into_local", into_local,
               "into_local($self, epoch)\n--\n\nThe local reading, in epoch seconds, of a UTC instant."),
    method_def("into_utc", into_utc, "into_utc($self, local)\n--\n\nThe UTC instant a local reading names."),
    method_def("utcoffset", utcoffset,
               "utcoffset($self, epoch=0)\n--\n\n"
               "The offset as a `datetime.timedelta`, as `tzinfo.utcoffset` returns.\n\n"
               "This is the duck-typing half: a `Timezone` can stand in for a `tzinfo`\n"
               "wherever the caller only needs the offset at a known instant."),
    method_def("stable_hash", stable_hash,
               "stable_hash($self)\n--\n\nA deterministic cross-language hash of the canonical name."),
    method_def("__reduce__", reduce, "__reduce__($self)\n--\n\n"),
    method_def("__copy__", __copy__, "__copy__($self)\n--\n\n"),
    method_def("__deepcopy__", deepcopy, "__deepcopy__($self, _memo)\n--\n\n"),
    {nullptr, nullptr, 0, nullptr},
};

// The null setters make both attributes read-only, in keeping with instances that never change.
PyGetSetDef g_getsets[] = {
    {"key", get_key, nullptr, "The canonical name.", nullptr},
    {"standard_offset", get_standard_offset, nullptr, "The standard offset east of UTC, ignoring daylight saving.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python runs `tp_init` after `tp_new` with the same arguments. By then `tz_new` has already
// stored the zone, so no initialisation is left to do.
PyType_Slot g_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(tz_new)},
    {Py_tp_init, reinterpret_cast<void*>(init_done)},
    {Py_tp_str, reinterpret_cast<void*>(tz_str)},
    {Py_tp_repr, reinterpret_cast<void*>(tz_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(tz_hash)},
    {Py_tp_richcompare, reinterpret_cast<void*>(tz_richcompare)},
    {Py_tp_traverse, reinterpret_cast<void*>(tz_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(tz_clear)},
    {0, nullptr},
};

// ---- diagnostics ----------------------------------------------------------

// The tzinfo a zoned value converts with, so the conversion can be checked from Python.
PyObject* timezone_tzinfo_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard([&]() -> PyObject* {
    static const Params params("_timezone_tzinfo", {"zone", "epoch"}, 1);
    Args<2> a;
    if (!params.parse(args, nargs, kwnames, a.slot)) return nullptr;
    Timezone zone;
    std::int64_t epoch = 0;
    if (!timezone::timezone_from_python(a[0], &zone)) return nullptr;
    if (a[1] != nullptr && !arg_i64(a[1], "epoch", &epoch)) return nullptr;
    return timezone::timezone_to_python(zone, epoch);
  });
}

// Kept in static storage because a Python function object points to its `PyMethodDef` and does not
// copy it.
PyMethodDef g_timezone_tzinfo = method_def(
    "_timezone_tzinfo", timezone_tzinfo_entry,
    "_timezone_tzinfo(zone, epoch=0)\n--\n\n"
    "The Python tzinfo a value zoned in `zone` at `epoch` converts with.");

}  // namespace

namespace timezone {

std::optional<Timezone> timezone_of(PyObject* object) {
  // Subclass instances pass the check as well. A miss sets no exception, so callers can go on to
  // try other kinds of object.
  if (g_type == nullptr || !PyObject_TypeCheck(object, g_type)) return std::nullopt;
  return zone_of_self(object);
}

PyObject* timezone_object(Timezone zone) {
  if (g_type == nullptr) {
    PyErr_SetString(PyExc_RuntimeError, "the Timezone class is not registered");
    return nullptr;
  }
  return new_instance<PyTimezone>(g_type, PyTimezone{zone});
}

// Tries the cheapest and most specific form first, and writes `*out` only on success. A `Timezone`
// has to be caught at the top, since it also has a `key` and a `utcoffset` and would otherwise be
// parsed again from its name.
bool timezone_from_python(PyObject* object, Timezone* out) {
  if (auto zone = timezone_of(object)) {
    *out = *zone;
    return true;
  }
  auto parsed = [out](std::string_view text) {
    auto zone = Timezone::parse(text);
    if (!zone.ok()) {
      error_to_value_error(zone.error());
      return false;
    }
    *out = *zone;
    return true;
  };
  if (PyUnicode_Check(object)) {
    std::string_view text;
    // A string is final: if it does not parse, the error stands and the checks below are not
    // tried.
    return arg_str(object, "value", &text) && parsed(text);
  }
  // `key` counts only when it is a `str`. A `ZoneInfo` read from a file without a key has `None`
  // there and falls through to the offset check.
  nb::object key = nb::steal(PyObject_GetAttrString(object, "key"));
  if (key.is_valid() && PyUnicode_Check(key.ptr())) {
    std::string_view text;
    return arg_str(key.ptr(), "value", &text) && parsed(text);
  }
  // Drops the `AttributeError` of an object without `key`, because the calls that follow must not
  // start with an exception pending.
  PyErr_Clear();
  // A fixed-offset tzinfo: its offset must be a whole number of minutes within a day.
  nb::object offset = nb::steal(PyObject_CallMethod(object, "utcoffset", "O", Py_None));
  // With `None` as the moment, a `datetime.timezone` returns its constant offset, while a `tzinfo`
  // whose offset depends on the date usually returns `None`. The latter leaves `seconds` empty and
  // ends in the `TypeError` below.
  nb::object seconds = offset.is_valid() && !offset.is_none()
                           ? nb::steal(PyObject_CallMethod(offset.ptr(), "total_seconds", nullptr))
                           : nb::object();
  const double value = seconds.is_valid() ? PyFloat_AsDouble(seconds.ptr()) : -1.0;
  // -1.0 is both the error result of `PyFloat_AsDouble` and a possible offset, so only a pending
  // exception tells them apart.
  if (!seconds.is_valid() || (value == -1.0 && PyErr_Occurred())) {
    // Whatever went wrong while probing the object is replaced by one message that lists the
    // accepted kinds.
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, kNotAZone);
    return false;
  }
  std::int32_t whole = 0;
  if (!std::isnan(value)) {
    const double truncated = std::trunc(value);
    // Converting a double outside the 32-bit range is undefined in C++, so it is clamped first:
    // 1e12 becomes 2147483647, which `from_offset_seconds` then judges. An ordinary 19800.0 passes
    // through as 19800.
    whole = truncated <= std::numeric_limits<std::int32_t>::min()   ? std::numeric_limits<std::int32_t>::min()
            : truncated >= std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                    : static_cast<std::int32_t>(truncated);
  }
  auto zone = Timezone::from_offset_seconds(whole);
  if (!zone.ok()) {
    error_to_value_error(zone.error());
    return false;
  }
  *out = *zone;
  return true;
}

// `instant` matters only in the last fallback, where `ZoneInfo` cannot be built; the earlier
// branches give the same result for every instant.
PyObject* timezone_to_python(Timezone zone, std::int64_t instant) {
  if (zone.is_naive()) Py_RETURN_NONE;
  nb::object timezone_class = nb::steal(host::package_function("datetime", "timezone"));
  if (!timezone_class.is_valid()) return nullptr;
  if (zone.is_utc()) return host::named_attribute(timezone_class.ptr(), "utc");
  nb::object datetime = nb::steal(host::imported_module("datetime"));
  if (!datetime.is_valid()) return nullptr;
  // Passing the name as well makes the `tzname` of the result answer the zone's own name instead
  // of Python's default `UTC+hh:mm` form.
  auto fixed = [&](std::int64_t seconds) -> PyObject* {
    nb::object delta = nb::steal(timedelta_of(datetime.ptr(), seconds));
    nb::object name = nb::steal(to_str(zone.name_view()));
    if (!delta.is_valid() || !name.is_valid()) return nullptr;
    return PyObject_CallFunctionObjArgs(timezone_class.ptr(), delta.ptr(), name.ptr(), nullptr);
  };
  // Dereferences without a check, so it relies on a fixed-offset zone having a standard offset.
  if (zone.is_fixed_offset()) return fixed(*zone.standard_offset());
  nb::object zoneinfo = nb::steal(host::imported_module("zoneinfo"));
  if (!zoneinfo.is_valid()) return nullptr;
  nb::object name = nb::steal(to_str(zone.name_view()));
  if (!name.is_valid()) return nullptr;
  PyObject* found = PyObject_CallMethod(zoneinfo.ptr(), "ZoneInfo", "O", name.ptr());
  if (found != nullptr) return found;
  // A failed lookup is not final: the exception is dropped and the core's own rules are tried.
  PyErr_Clear();
  // The result is frozen at one offset. For a zone at -18000 in January and -14400 in July, a
  // January instant gives a `tzinfo` that answers -18000 for July dates too, so it should not be
  // reused for other instants.
  if (auto offset = zone.utc_offset_at(instant)) return fixed(*offset);
  const std::string message = "no offset rules for time zone " + quoted_form(zone.name_view()) +
                              " in this build or in Python's database";
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

}  // namespace timezone

bool register_timezone(PyObject* module) {
  // A later module object takes the existing class, and still needs the function.
  if (int added = add_existing_class<PyTimezone>(module, "Timezone")) {
    // A positive result means the existing class was added, a negative one that adding it failed;
    // 0 goes on to create the class. `g_type` keeps its value from the first registration.
    return added > 0 && add_function(module, &g_timezone_tzinfo);
  }
  return run_register_step(module, [](PyObject* module) {
    nb::class_<PyTimezone> cls(nb::handle(module), "Timezone", nb::type_slots(g_slots),
                               "Timezone(value)\n--\n\n"
                               "A canonical IANA time zone, with the offset rules this build knows.");
    // Has to come before the loop below, because `timezone_object` refuses to build `UTC` and
    // `NAIVE` while `g_type` is null.
    g_type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    if (!add_methods(cls.ptr(), g_methods) || !add_getsets(cls.ptr(), g_getsets)) return false;
    for (auto [name, zone] : {std::pair{"UTC", Timezone::utc()}, std::pair{"NAIVE", Timezone::naive()}}) {
      nb::object instance = nb::steal(timezone::timezone_object(zone));
      // The class takes its own reference to the instance, and `instance` releases its own at the
      // end of each turn.
      if (!instance.is_valid() || PyObject_SetAttrString(cls.ptr(), name, instance.ptr()) != 0) return false;
    }
    return add_function(module, &g_timezone_tzinfo);
  });
}

}  // namespace tessmar::py
