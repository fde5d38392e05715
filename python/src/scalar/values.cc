#include "scalar/values.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <atomic>
#include <variant>
#include <bit>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/datatype.h"
#include "datatype/object.h"
#include "datatype/temporal.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "enums/bindings.h"
#include "expression/selector.h"
#include "expression/selector_class.h"
#include "field/field.h"
#include "field/object.h"
#include "int256/int256.h"
#include "lib/binding.h"
#include "lib/datetime.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "scalar/binding.h"
#include "serie/object.h"
#include "serie/sources.h"
#include "timezone/timezone.h"
#include "uri/classes.h"
#include "uri/object.h"

namespace nb = nanobind;

namespace tessmar::py {
namespace {

using RecordPairs = std::vector<std::pair<SmallString, Scalar>>;

// A class or function of a standard module that the class-based dispatch
// asks about, imported on first need and kept for the life of the process.
// Two threads may race to fill it: the loser drops its copy.
class Standard {
 public:
  constexpr Standard(const char* module, const char* name) : module_(module), name_(name) {}
  PyObject* get() {
    if (PyObject* held = value_.load(std::memory_order_acquire)) return held;
    PyObject* fresh = host::package_function(module_, name_);
    if (fresh == nullptr) return nullptr;
    PyObject* expected = nullptr;
    if (!value_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      Py_DECREF(fresh);
      return expected;
    }
    return fresh;
  }

 private:
  const char* module_;
  const char* name_;
  std::atomic<PyObject*> value_{nullptr};
};

Standard g_enum{"enum", "Enum"};
Standard g_decimal{"decimal", "Decimal"};
Standard g_datetime{"datetime", "datetime"};
Standard g_date{"datetime", "date"};
Standard g_time{"datetime", "time"};
Standard g_timedelta{"datetime", "timedelta"};
Standard g_deque{"collections", "deque"};
Standard g_mapping{"collections.abc", "Mapping"};
Standard g_is_dataclass{"dataclasses", "is_dataclass"};
Standard g_dataclass_field{"dataclasses", "_FIELD"};

// 1 when the object is an instance of the standard class, 0 when not, -1 with the exception set.
int instance_of(PyObject* object, Standard& cls) {
  PyObject* type = cls.get();
  if (type == nullptr) return -1;
  return PyObject_IsInstance(object, type);
}

// Walks a dict's entries in order; a change of its size or of its keys under
// the walk (a conversion may run code that edits it) stops the walk.
template <class F>
bool walk_dict(PyObject* dict, F&& entry) {
  const Py_ssize_t start_size = PyDict_GET_SIZE(dict);
  Py_ssize_t position = 0;
  Py_ssize_t produced = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (true) {
    if (PyDict_GET_SIZE(dict) != start_size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
    if (!PyDict_Next(dict, &position, &key, &value)) return true;
    if (produced++ >= start_size) {
      PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
      return false;
    }
    // Held while they convert: the entry may leave the dict meanwhile.
    nb::object held_key = nb::borrow(key);
    nb::object held_value = nb::borrow(value);
    if (!entry(held_key.ptr(), held_value.ptr())) return false;
  }
}

// The pairs as a struct, bounded as a whole: a field may be a deep `Scalar` already.
bool record_value(RecordPairs pairs, Scalar* out) {
  auto record = Scalar::struct_from_pairs(std::move(pairs));
  if (!record.ok()) return error_to_value_error(record.error()) != nullptr;
  if (auto bounded = record->check_depth(); !bounded.ok()) return error_to_value_error(bounded.error()) != nullptr;
  *out = std::move(*record);
  return true;
}

bool field_name(PyObject* name, const char* refusal, std::string_view* out) {
  if (!PyUnicode_Check(name)) {
    PyErr_SetString(PyExc_TypeError, refusal);
    return false;
  }
  return host::text(name, out);
}

constexpr const char* kFieldNameRefusal = "record field names must be strings";

PyObject* interned(const char* text) { return PyUnicode_InternFromString(text); }

// Whether the column and path probes would pass the object by: a dataclass
// whose class and instance dict hold none of the attributes those probes
// look for (they recognise nothing else in a class of this kind). Asked
// without raising, so common records skip the cost of failed lookups.
bool plain_dataclass(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  if ((type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0) return false;
  static PyObject* const fields = interned("__dataclass_fields__");
  static PyObject* const probed[] = {
      interned("chunks"),    interned("num_chunks"),        interned("__arrow_c_stream__"), interned("to_reader"),
      interned("scanner"),   interned("__arrow_c_array__"), interned("_export_to_c"),       interned("__fspath__"),
      interned("__array__"), interned("__array_interface__"),
  };
  if (fields == nullptr || _PyType_Lookup(type, fields) == nullptr) return false;
  PyObject** dict = _PyObject_GetDictPtr(object);
  for (PyObject* name : probed) {
    if (name == nullptr || _PyType_Lookup(type, name) != nullptr) return false;
    if (dict != nullptr && *dict != nullptr && PyDict_Contains(*dict, name) != 0) {
      PyErr_Clear();
      return false;
    }
  }
  return true;
}

// One conversion: the containers on the current path, so a value that holds
// itself is refused instead of walked forever. The path is at most the depth
// limit long, so a scan of it is cheap.
class Conversion {
 public:
  bool convert(PyObject* object, int depth, Scalar* out);

 private:
  bool enter(PyObject* container) {
    if (std::find(path_.begin(), path_.end(), container) != path_.end()) {
      PyErr_SetString(PyExc_ValueError, "cyclic Python values cannot be serialized");
      return false;
    }
    path_.push_back(container);
    return true;
  }
  void leave() { path_.pop_back(); }

  bool sequence(PyObject* object, int depth, Scalar* out);
  bool set(PyObject* object, int depth, Scalar* out);
  bool mapping(PyObject* object, int depth, Scalar* out);
  bool own_class(PyObject* object, bool* done, Scalar* out);
  bool by_type_name(PyObject* object, int depth, bool* done, Scalar* out);
  bool by_class(PyObject* object, int depth, Scalar* out);
  bool iterable(PyObject* object, int depth, Scalar* out);
  bool range_or_slice(PyObject* object, int depth, Scalar* out);
  bool mapping_items(PyObject* object, int depth, Scalar* out);
  bool named_tuple(PyObject* object, int depth, Scalar* out);
  bool dataclass(PyObject* object, int depth, Scalar* out);
  bool object_record(PyObject* object, int depth, bool* done, Scalar* out);
  bool attribute_field(PyObject* object, PyObject* name, int depth, RecordPairs* pairs);

  std::vector<PyObject*> path_;
};

bool integer(PyObject* object, Scalar* out) {
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (small == -1 && PyErr_Occurred()) return false;
  if (overflow == 0) {
    *out = Scalar::i64(small);
    return true;
  }
  if (overflow > 0) {
    const unsigned long long wide = PyLong_AsUnsignedLongLong(object);
    if (!(wide == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      *out = Scalar::u64(wide);
      return true;
    }
    PyErr_Clear();
  }
  __int128 signed_value = 0;
  if (host::i128(object, &signed_value)) {
    *out = Scalar::i128(signed_value);
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
  PyErr_Clear();
  unsigned __int128 unsigned_value = 0;
  if (overflow > 0 && host::u128(object, &unsigned_value)) {
    *out = Scalar::u128(unsigned_value);
    return true;
  }
  if (overflow > 0) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
    PyErr_Clear();
  }
  // Wider than any integer kind: its decimal text keeps every digit.
  nb::object text = nb::steal(PyObject_Str(object));
  std::string_view view;
  if (!text.is_valid() || !host::text(text.ptr(), &view)) return false;
  *out = Scalar::utf8(view);
  return true;
}

bool text(PyObject* object, Scalar* out) {
  std::string_view view;
  if (!host::text(object, &view)) return false;
  *out = Scalar::utf8(view);
  return true;
}

Scalar real(double value) {
  if (std::isnan(value)) value = std::bit_cast<double>(std::uint64_t{0x7FF8000000000000});
  return Scalar::f64(value);
}

Scalar bytes_value(PyObject* bytes) {
  return Scalar::bytes_of(ScalarKind::Binary,
                          std::string_view(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))));
}

Scalar bytearray_value(PyObject* bytes) {
  return Scalar::bytes_of(ScalarKind::Binary, std::string_view(PyByteArray_AS_STRING(bytes),
                                                               static_cast<std::size_t>(PyByteArray_GET_SIZE(bytes))));
}

// The pairs as a map, bounded as a whole.
bool map_value(ScalarPairs pairs, Scalar* out) {
  auto map = Scalar::map_from_pairs(std::move(pairs));
  if (!map.ok()) return error_to_value_error(map.error()) != nullptr;
  if (auto bounded = map->check_depth(); !bounded.ok()) return error_to_value_error(bounded.error()) != nullptr;
  *out = std::move(*map);
  return true;
}

// A memoryview answers its bytes through `tobytes`, which also reads strided views.
bool bytes_from_memoryview(PyObject* object, Scalar* out) {
  nb::object bytes = nb::steal(PyObject_CallMethod(object, "tobytes", nullptr));
  if (!bytes.is_valid()) return false;
  if (!PyBytes_Check(bytes.ptr())) {
    PyErr_SetString(PyExc_TypeError, "memoryview.tobytes() must return bytes");
    return false;
  }
  *out = bytes_value(bytes.ptr());
  return true;
}

bool invalid_record(const std::string& reason) {
  error_to_value_error(Error(err::InvalidRecord{"$", reason}));
  return false;
}

// The class's module and qualified name joined by a full stop; empty with an
// exception set when either lookup fails.
bool qualified_type_name(PyObject* object, std::string* out) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
  nb::object module = nb::steal(PyObject_GetAttrString(type, "__module__"));
  if (!module.is_valid()) return false;
  nb::object name = nb::steal(PyObject_GetAttrString(type, "__qualname__"));
  if (!name.is_valid()) return false;
  std::string_view module_text;
  std::string_view name_text;
  if (!host::text(module.ptr(), &module_text) || !host::text(name.ptr(), &name_text)) return false;
  *out = std::string(module_text) + "." + std::string(name_text);
  return true;
}

bool unsupported(PyObject* object) {
  std::string name;
  if (!qualified_type_name(object, &name)) return false;
  const std::string message = "unsupported value type " + name + "; use a dataclass, mapping, or supported scalar";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return false;
}

// An object with `__fspath__` is its path text: `os.fspath`, bytes through `os.fsdecode`.
bool path_like(PyObject* object, bool* done, Scalar* out) {
  *done = false;
  const int has = PyObject_HasAttrString(object, "__fspath__");
  if (!has) return true;
  *done = true;
  nb::object os = nb::steal(PyImport_ImportModule("os"));
  if (!os.is_valid()) return false;
  nb::object path = nb::steal(PyObject_CallMethod(os.ptr(), "fspath", "O", object));
  if (!path.is_valid()) return false;
  if (PyBytes_Check(path.ptr())) {
    path = nb::steal(PyObject_CallMethod(os.ptr(), "fsdecode", "O", path.ptr()));
    if (!path.is_valid()) return false;
  }
  if (!PyUnicode_Check(path.ptr())) {
    PyErr_SetString(PyExc_TypeError, "a path-like object must give its path as str or bytes");
    return false;
  }
  return text(path.ptr(), out);
}

bool date_value(PyObject* object, Scalar* out) {
  nb::object ordinal = nb::steal(PyObject_CallMethod(object, "toordinal", nullptr));
  if (!ordinal.is_valid()) return false;
  std::int64_t days = 0;
  if (!host::i64(ordinal.ptr(), &days)) return false;
  days -= 719'163;
  if (days < INT32_MIN || days > INT32_MAX) return invalid_record("date32 count must fit signed 32 bits");
  *out = Scalar::temporal(ScalarKind::Date32, days, TimeUnit::Day);
  return true;
}

// The zone of a `tzinfo` attribute: none is naive.
bool zone_of_tzinfo(PyObject* object, Timezone* zone) {
  nb::object tzinfo = nb::steal(PyObject_GetAttrString(object, "tzinfo"));
  if (!tzinfo.is_valid()) return false;
  if (tzinfo.is_none()) {
    *zone = Timezone::naive();
    return true;
  }
  return timezone::timezone_from_python(tzinfo.ptr(), zone);
}

bool time_value(PyObject* object, Scalar* out) {
  std::int64_t micros = 0;
  if (!scalar::time_from_python(object, &micros)) return false;
  Timezone zone;
  if (!zone_of_tzinfo(object, &zone)) return false;
  if (const Status naive = temporal::check_value_zone(DataTypeTag::Time64, zone); !naive.ok()) {
    error_to_value_error(naive.error());
    return false;
  }
  *out = Scalar::temporal(ScalarKind::Time64, micros, TimeUnit::Microsecond);
  return true;
}

bool datetime_value(PyObject* object, Scalar* out) {
  scalar::DatetimeMicros instant;
  if (!scalar::datetime_micros_from_python(object, &instant)) return false;
  Timezone zone;
  if (instant.aware && !zone_of_tzinfo(object, &zone)) return false;
  *out = Scalar::temporal(ScalarKind::DateTime64, instant.micros, TimeUnit::Microsecond, zone);
  return true;
}

bool timedelta_value(PyObject* object, Scalar* out) {
  std::int64_t micros = 0;
  if (!scalar::timedelta_micros_from_python(object, &micros)) return false;
  const bool narrow = micros >= INT32_MIN && micros <= INT32_MAX;
  *out = Scalar::temporal(narrow ? ScalarKind::Duration32 : ScalarKind::Duration64, micros, TimeUnit::Microsecond);
  return true;
}

bool decimal_value(PyObject* object, Scalar* out) {
  nb::object parts = nb::steal(PyObject_CallMethod(object, "as_tuple", nullptr));
  if (!parts.is_valid()) return false;
  nb::object exponent = nb::steal(PyObject_GetAttrString(parts.ptr(), "exponent"));
  if (!exponent.is_valid()) return false;
  if (!PyLong_Check(exponent.ptr())) {
    // A NaN or an infinity has a letter for an exponent: it is the float it converts to.
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    *out = real(value);
    return true;
  }
  int overflow = 0;
  const long long e = PyLong_AsLongLongAndOverflow(exponent.ptr(), &overflow);
  if (e == -1 && PyErr_Occurred()) return false;
  if (overflow != 0 || e < -127 || e > 128) {
    nb::object text = nb::steal(PyObject_Str(exponent.ptr()));
    std::string_view shown;
    if (!text.is_valid() || !host::text(text.ptr(), &shown)) return false;
    const std::string message = "decimal exponent " + std::string(shown) + " has no scale in -128..=127";
    PyErr_SetString(PyExc_OverflowError, message.c_str());
    return false;
  }
  nb::object sign = nb::steal(PyObject_GetAttrString(parts.ptr(), "sign"));
  nb::object digits = nb::steal(PyObject_GetAttrString(parts.ptr(), "digits"));
  if (!sign.is_valid() || !digits.is_valid()) return false;
  std::int64_t negative = 0;
  if (!host::i64(sign.ptr(), &negative)) return false;
  std::string text = negative == 1 ? "-" : "";
  nb::object iterator = nb::steal(PyObject_GetIter(digits.ptr()));
  if (!iterator.is_valid()) return false;
  while (nb::object digit = nb::steal(PyIter_Next(iterator.ptr()))) {
    std::uint8_t d = 0;
    if (!host::integer(digit.ptr(), &d)) return false;
    text += static_cast<char>('0' + d);
  }
  if (PyErr_Occurred()) return false;
  // The digits and sign always spell an integer: the parse fails only past 256 bits.
  auto coefficient = Int256::parse(text);
  if (!coefficient.ok()) return scalar::decimal_coefficient_overflow().raise() != nullptr;
  const auto scale = static_cast<std::int8_t>(-e);
  if (auto narrow = coefficient->to_i128()) {
    *out = Scalar::d128(Decimal128{*narrow, scale});
  } else {
    *out = Scalar::d256(Decimal256{*coefficient, scale});
  }
  return true;
}

bool complex_value(PyObject* object, Scalar* out) {
  const Py_complex c = PyComplex_AsCComplex(object);
  if (c.real == -1.0 && PyErr_Occurred()) return false;
  auto serie = Scalar::serie_of_items(ScalarList{real(c.real), real(c.imag)});
  if (!serie.ok()) return error_to_value_error(serie.error()) != nullptr;
  *out = std::move(*serie);
  return true;
}

// The rows of a column as one sequence value, bounded as a whole.
bool rows_value(ScalarList rows, Scalar* out) {
  auto serie = Scalar::serie_of_items(std::move(rows));
  if (!serie.ok()) return error_to_value_error(serie.error()) != nullptr;
  *out = std::move(*serie);
  return true;
}

// The rows of a chunked column as one `serie` value, named after its field.
bool chunked_rows_value(const ChunkedSerie& chunks, Scalar* out) {
  std::optional<ScalarList> rows = serie::named_rows(chunks.rows(), chunks.field());
  return rows.has_value() && rows_value(std::move(*rows), out);
}

// Whether the object is a pyarrow scalar, which stands for its one value
// rather than a column of one row.
bool is_arrow_scalar(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  nb::object module = nb::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  std::string_view module_text;
  if (!module.is_valid() || !PyUnicode_Check(module.ptr()) || !host::text(module.ptr(), &module_text)) {
    PyErr_Clear();
    return false;
  }
  return (module_text == "pyarrow" || module_text.starts_with("pyarrow.")) &&
         std::string_view(type->tp_name).ends_with("Scalar");
}

// Columnar data (Arrow arrays, chunked arrays, tables and streams, NumPy,
// pandas and polars data, a `ChunkedSerie` or `SerieReader`) is the sequence
// of its rows; a stream is drained, one row per record. `done` is false for
// anything else.
bool columnar_value(PyObject* object, bool* done, Scalar* out) {
  *done = false;
  ColumnSource source;
  const int found = serie::serie_from_python_object(object, &source);
  if (found < 0) return false;
  if (found == 0) return true;
  *done = true;
  if (Serie* column = std::get_if<Serie>(&source.value)) {
    std::optional<ScalarList> rows = serie::named_rows(column->to_scalars(), column->field());
    if (!rows.has_value()) return false;
    if (is_arrow_scalar(object) && rows->size() == 1) {
      *out = std::move(rows->front());
      return true;
    }
    return rows_value(std::move(*rows), out);
  }
  if (ChunkedSerie* chunks = std::get_if<ChunkedSerie>(&source.value)) return chunked_rows_value(*chunks, out);
  auto drained = ChunkedSerie::make(std::move(source), nullptr, CastOptions{});
  if (!drained.ok()) return record_error_to_value_error(drained.error()) != nullptr;
  return chunked_rows_value(*drained, out);
}

bool Conversion::convert(PyObject* object, int depth, Scalar* out) {
  if (depth >= kValueDepthLimit) {
    PyErr_Format(PyExc_ValueError, "Python value exceeds the %d-level codec limit", kValueDepthLimit);
    return false;
  }
  if (object == Py_None) {
    *out = Scalar();
    return true;
  }
  // Exact classes only: a subclass (an `IntEnum` member, a named tuple, a
  // `str` subclass) may mean more than its base and goes to `by_class`.
  PyTypeObject* type = Py_TYPE(object);
  if (type == &PyBool_Type) {
    *out = Scalar::boolean(object == Py_True);
    return true;
  }
  if (type == &PyLong_Type) return integer(object, out);
  if (type == &PyFloat_Type) {
    *out = real(PyFloat_AS_DOUBLE(object));
    return true;
  }
  if (type == &PyUnicode_Type) return text(object, out);
  if (type == &PyBytes_Type) {
    *out = bytes_value(object);
    return true;
  }
  if (type == &PyByteArray_Type) {
    *out = bytearray_value(object);
    return true;
  }
  if (type == &PyMemoryView_Type) return bytes_from_memoryview(object, out);
  if (type == &PyList_Type || type == &PyTuple_Type) return sequence(object, depth, out);
  if (type == &PySet_Type || type == &PyFrozenSet_Type) return set(object, depth, out);
  if (type == &PyDict_Type) return mapping(object, depth, out);
  bool done = false;
  if (!own_class(object, &done, out)) return false;
  if (done) return true;
  // The classes matched by exact name are never columnar or path-like: they
  // are tried first so common values skip the columnar probes.
  if (!by_type_name(object, depth, &done, out)) return false;
  if (done) return true;
  if (!plain_dataclass(object)) {
    if (!columnar_value(object, &done, out)) return false;
    if (done) return true;
    if (!path_like(object, &done, out)) return false;
    if (done) return true;
  }
  return by_class(object, depth, out);
}

// Whether the object is an instance of a dataclass: a class never is (it
// is not asked about), anything else as `dataclasses.is_dataclass` answers,
// which must be a `bool`. 1, 0, or -1 with the exception set.
int is_dataclass_instance(PyObject* object) {
  if (PyType_Check(object)) return 0;
  PyObject* is_dataclass = g_is_dataclass.get();
  if (is_dataclass == nullptr) return -1;
  nb::object answer = nb::steal(PyObject_CallOneArg(is_dataclass, object));
  if (!answer.is_valid()) return -1;
  if (!PyBool_Check(answer.ptr())) {
    PyErr_Format(PyExc_TypeError, "dataclasses.is_dataclass() must return bool, not %s",
                 Py_TYPE(answer.ptr())->tp_name);
    return -1;
  }
  return answer.ptr() == Py_True ? 1 : 0;
}

// Every other object by what it is an instance of, in a fixed order: enum
// members, subclasses of the value classes and containers, mappings by
// protocol, dataclasses, then any object with attributes.
bool Conversion::by_class(PyObject* object, int depth, Scalar* out) {
  int hit = instance_of(object, g_enum);
  if (hit < 0) return false;
  if (hit > 0) {
    nb::object value = nb::steal(PyObject_GetAttrString(object, "value"));
    return value.is_valid() && convert(value.ptr(), depth + 1, out);
  }
  if (PyComplex_Check(object)) return complex_value(object, out);
  if (PyByteArray_Check(object)) {
    *out = bytearray_value(object);
    return true;
  }
  using Reader = bool (*)(PyObject*, Scalar*);
  const std::pair<Standard*, Reader> value_classes[] = {
      {&g_decimal, decimal_value}, {&g_datetime, datetime_value}, {&g_date, date_value},
      {&g_time, time_value},       {&g_timedelta, timedelta_value},
  };
  for (const auto& [cls, read] : value_classes) {
    hit = instance_of(object, *cls);
    if (hit < 0) return false;
    if (hit > 0) return read(object, out);
  }
  if (PyLong_Check(object)) return integer(object, out);
  if (PyFloat_Check(object)) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred()) return false;
    *out = real(value);
    return true;
  }
  if (PyUnicode_Check(object)) return text(object, out);
  if (PyBytes_Check(object)) {
    *out = bytes_value(object);
    return true;
  }
  hit = instance_of(object, g_deque);
  if (hit < 0) return false;
  if (hit > 0) return iterable(object, depth, out);
  if (PyTuple_Check(object)) {
    return PyObject_HasAttrString(object, "_fields") ? named_tuple(object, depth, out) : sequence(object, depth, out);
  }
  if (PyList_Check(object)) return sequence(object, depth, out);
  if (PyAnySet_Check(object)) return set(object, depth, out);
  if (PyDict_Check(object)) return mapping(object, depth, out);
  hit = instance_of(object, g_mapping);
  if (hit < 0) return false;
  if (hit > 0) return mapping_items(object, depth, out);
  int instance = is_dataclass_instance(object);
  if (instance < 0) return false;
  if (instance > 0) return dataclass(object, depth, out);
  bool done = false;
  if (!object_record(object, depth, &done, out)) return false;
  return done || unsupported(object);
}

// One field of a record: the object's attribute `name`, one level deeper.
bool Conversion::attribute_field(PyObject* object, PyObject* name, int depth, RecordPairs* pairs) {
  std::string_view view;
  if (!field_name(name, kFieldNameRefusal, &view)) return false;
  nb::object value = nb::steal(PyObject_GetAttr(object, name));
  if (!value.is_valid()) return false;
  Scalar converted;
  if (!convert(value.ptr(), depth + 1, &converted)) return false;
  pairs->emplace_back(SmallString(view), std::move(converted));
  return true;
}

// The pairs an `items()` iterator yields, in its order.
bool Conversion::mapping_items(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  ScalarPairs pairs;
  const bool ok = [&] {
    nb::object items = nb::steal(PyObject_CallMethod(object, "items", nullptr));
    if (!items.is_valid()) return false;
    nb::object iterator = nb::steal(PyObject_GetIter(items.ptr()));
    if (!iterator.is_valid()) return false;
    while (nb::object item = nb::steal(PyIter_Next(iterator.ptr()))) {
      if (!PyTuple_Check(item.ptr()) || PyTuple_GET_SIZE(item.ptr()) != 2) {
        PyErr_SetString(PyExc_TypeError, "a mapping items() iterator must yield key/value pairs");
        return false;
      }
      Scalar k;
      Scalar v;
      if (!convert(PyTuple_GET_ITEM(item.ptr(), 0), depth + 1, &k) ||
          !convert(PyTuple_GET_ITEM(item.ptr(), 1), depth + 1, &v)) {
        return false;
      }
      pairs.emplace_back(std::move(k), std::move(v));
    }
    return PyErr_Occurred() == nullptr;
  }();
  leave();
  return ok && map_value(std::move(pairs), out);
}

bool Conversion::named_tuple(PyObject* object, int depth, Scalar* out) {
  nb::object fields = nb::steal(PyObject_GetAttrString(object, "_fields"));
  if (!fields.is_valid()) return false;
  if (!enter(object)) return false;
  RecordPairs pairs;
  const bool ok = [&] {
    nb::object iterator = nb::steal(PyObject_GetIter(fields.ptr()));
    if (!iterator.is_valid()) return false;
    while (nb::object name = nb::steal(PyIter_Next(iterator.ptr()))) {
      if (!attribute_field(object, name.ptr(), depth, &pairs)) return false;
    }
    return PyErr_Occurred() == nullptr;
  }();
  leave();
  return ok && record_value(std::move(pairs), out);
}

// A dataclass's fields: those its class names in `__tessmar_scalar_fields__`
// (a pair whose second item is a tuple of field descriptors), else the
// descriptors of `__dataclass_fields__` that are real fields (class
// variables and init-only pseudo-fields are left out).
bool Conversion::dataclass(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  RecordPairs pairs;
  auto descriptor_field = [&](PyObject* descriptor) {
    nb::object name = nb::steal(PyObject_GetAttrString(descriptor, "name"));
    return name.is_valid() && attribute_field(object, name.ptr(), depth, &pairs);
  };
  const bool ok = [&] {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(object));
    // Looked up on the class without raising: most classes have none.
    static PyObject* const hook_name = interned("__tessmar_scalar_fields__");
    nb::object hook;
    if (hook_name != nullptr) {
      if (PyObject* found = _PyType_Lookup(Py_TYPE(object), hook_name)) hook = nb::borrow(found);
    }
    if (hook.is_valid() && PyTuple_Check(hook.ptr()) && PyTuple_GET_SIZE(hook.ptr()) > 1 &&
        PyTuple_Check(PyTuple_GET_ITEM(hook.ptr(), 1))) {
      nb::object chosen = nb::borrow(PyTuple_GET_ITEM(hook.ptr(), 1));
      for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(chosen.ptr()); ++i) {
        if (!descriptor_field(PyTuple_GET_ITEM(chosen.ptr(), i))) return false;
      }
      return true;
    }
    PyObject* marker = g_dataclass_field.get();
    if (marker == nullptr) return false;
    nb::object fields = nb::steal(PyObject_GetAttrString(type, "__dataclass_fields__"));
    if (!fields.is_valid()) return false;
    if (!PyDict_Check(fields.ptr())) {
      PyErr_SetString(PyExc_TypeError, "__dataclass_fields__ must be a dict");
      return false;
    }
    return walk_dict(fields.ptr(), [&](PyObject*, PyObject* descriptor) {
      nb::object kind = nb::steal(PyObject_GetAttrString(descriptor, "_field_type"));
      if (!kind.is_valid()) return false;
      return kind.ptr() != marker || descriptor_field(descriptor);
    });
  }();
  leave();
  return ok && record_value(std::move(pairs), out);
}

// Any other object: the entries of its `__dict__`, then its set slots that
// the dict does not name. `done` is false for an object with neither a
// `__dict__` nor slot names.
bool Conversion::object_record(PyObject* object, int depth, bool* done, Scalar* out) {
  *done = true;
  nb::object dict = nb::steal(PyObject_GetAttrString(object, "__dict__"));
  if (!dict.is_valid()) PyErr_Clear();
  if (dict.is_valid() && !PyDict_Check(dict.ptr())) dict = nb::object();
  // Looked up on each call, not kept: only plain objects come this far.
  nb::object slotnames = nb::steal(host::package_function("copyreg", "_slotnames"));
  if (!slotnames.is_valid()) return false;
  nb::object slots = nb::steal(PyObject_CallOneArg(slotnames.ptr(), reinterpret_cast<PyObject*>(Py_TYPE(object))));
  if (!slots.is_valid()) return false;
  // An object with no `__dict__` and no slot names (object(), a NumPy
  // number) holds no attributes to read: it is no record.
  if (!dict.is_valid()) {
    const Py_ssize_t named = slots.is_none() ? 0 : PyObject_Length(slots.ptr());
    if (named < 0) return false;
    if (named == 0) {
      *done = false;
      return true;
    }
  }
  if (!enter(object)) return false;
  RecordPairs pairs;
  std::vector<std::string> taken;
  const bool ok = [&] {
    if (dict.is_valid() && !walk_dict(dict.ptr(), [&](PyObject* key, PyObject* value) {
          std::string_view name;
          if (!field_name(key, "record attribute names must be strings", &name)) return false;
          Scalar converted;
          if (!convert(value, depth + 1, &converted)) return false;
          taken.emplace_back(name);
          pairs.emplace_back(SmallString(name), std::move(converted));
          return true;
        })) {
      return false;
    }
    if (slots.is_none()) return true;
    nb::object iterator = nb::steal(PyObject_GetIter(slots.ptr()));
    if (!iterator.is_valid()) return false;
    while (nb::object name = nb::steal(PyIter_Next(iterator.ptr()))) {
      std::string_view view;
      if (!field_name(name.ptr(), kFieldNameRefusal, &view)) return false;
      if (std::find(taken.begin(), taken.end(), view) != taken.end()) continue;
      nb::object value = nb::steal(PyObject_GetAttr(object, name.ptr()));
      if (!value.is_valid()) {
        // An unset slot has no value to convert.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        continue;
      }
      Scalar converted;
      if (!convert(value.ptr(), depth + 1, &converted)) return false;
      pairs.emplace_back(SmallString(view), std::move(converted));
    }
    return PyErr_Occurred() == nullptr;
  }();
  leave();
  return ok && record_value(std::move(pairs), out);
}

// The module's own value classes, subclasses included.
bool Conversion::own_class(PyObject* object, bool* done, Scalar* out) {
  *done = true;
  if (auto version = version_of(object)) {
    *out = Scalar::version(version->major, version->minor, version->patch);
    return true;
  }
  if (const Scalar* value = scalar::scalar_of(object)) {
    *out = *value;
    return true;
  }
  if (serie::PySerie* column = serie::serie_object(object)) {
    SharedBorrow borrow(column->borrow);
    if (!borrow) return false;
    std::optional<ScalarList> rows = serie::named_rows(column->serie.to_scalars(), column->serie.field());
    return rows.has_value() && rows_value(std::move(*rows), out);
  }
  if (datatype::PyDataType* dtype = datatype::datatype_object(object)) {
    SharedBorrow borrow(dtype->borrow);
    if (!borrow) return false;
    *out = dtype->dtype.to_scalar();
    return true;
  }
  if (field::field_object(object) != nullptr) {
    std::optional<Field> field = field::field_from_python(object);
    if (!field) return false;
    *out = field->to_scalar();
    return true;
  }
  if (uri::uri_object(object) != nullptr) {
    std::optional<Uri> value = uri::copy_value(object);
    if (!value) return false;
    *out = Scalar::utf8(value->display());
    return true;
  }
  if (const ::tessmar::expression::Selector* selector = expression::selector_value(object)) {
    *out = Scalar::utf8(selector->display());
    return true;
  }
  {
    uri::MediaTypeAccess media = uri::read_media_type_object(object);
    if (media) {
      *out = Scalar::text_of(ScalarKind::MediaType, media->fmt());
      return true;
    }
    if (media.refusal() == uri::MediaTypeAccess::Refusal::kHeldExclusively) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return false;
    }
  }
  // Texts were read before: only a `MimeType` object reads as one here.
  if (auto mime = uri::extract_mime_type(object)) {
    *out = Scalar::text_of(ScalarKind::MimeType, mime->as_str());
    return true;
  }
  PyErr_Clear();
  if (auto zone = timezone::timezone_of(object)) {
    *out = Scalar::timezone(*zone);
    return true;
  }
  *done = false;
  return true;
}

bool Conversion::sequence(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  const bool is_list = PyList_Check(object);
  // A list may shrink while its items convert; the walk stops at its length then.
  const Py_ssize_t start_size = is_list ? PyList_GET_SIZE(object) : PyTuple_GET_SIZE(object);
  ScalarList items;
  items.reserve(static_cast<std::size_t>(start_size));
  for (Py_ssize_t i = 0; i < start_size; ++i) {
    if (is_list && i >= PyList_GET_SIZE(object)) break;
    nb::object item = nb::borrow(is_list ? PyList_GET_ITEM(object, i) : PyTuple_GET_ITEM(object, i));
    Scalar value;
    if (!convert(item.ptr(), depth + 1, &value)) {
      leave();
      return false;
    }
    items.push_back(std::move(value));
  }
  leave();
  // A `Scalar` among the items may already nest deep: the checked builder
  // bounds the whole value.
  auto serie = Scalar::serie_of_items(std::move(items));
  if (!serie.ok()) return error_to_value_error(serie.error()) != nullptr;
  *out = std::move(*serie);
  return true;
}

// A set has no order of its own: its items go in ascending scalar order.
bool Conversion::set(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  nb::object iterator = nb::steal(PyObject_GetIter(object));
  ScalarList items;
  bool ok = iterator.is_valid();
  while (ok) {
    nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
    if (!item.is_valid()) {
      ok = PyErr_Occurred() == nullptr;
      break;
    }
    Scalar value;
    ok = convert(item.ptr(), depth + 1, &value);
    if (ok) items.push_back(std::move(value));
  }
  leave();
  if (!ok) return false;
  std::sort(items.begin(), items.end(), [](const Scalar& a, const Scalar& b) { return Scalar::compare(a, b) < 0; });
  auto serie = Scalar::serie_of_items(std::move(items));
  if (!serie.ok()) return error_to_value_error(serie.error()) != nullptr;
  *out = std::move(*serie);
  return true;
}

bool Conversion::mapping(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  ScalarPairs pairs;
  pairs.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(object)));
  const bool ok = walk_dict(object, [&](PyObject* key, PyObject* value) {
    Scalar k;
    Scalar v;
    if (!convert(key, depth + 1, &k) || !convert(value, depth + 1, &v)) return false;
    pairs.emplace_back(std::move(k), std::move(v));
    return true;
  });
  leave();
  return ok && map_value(std::move(pairs), out);
}

bool Conversion::by_type_name(PyObject* object, int depth, bool* done, Scalar* out) {
  *done = false;
  std::string name;
  if (!qualified_type_name(object, &name)) return false;
  *done = true;
  if (name == "uuid.UUID") {
    nb::object text_form = nb::steal(PyObject_Str(object));
    return text_form.is_valid() && text(text_form.ptr(), out);
  }
  if (name == "builtins.range" || name == "builtins.slice") return range_or_slice(object, depth, out);
  if (name == "datetime.date") return date_value(object, out);
  if (name == "datetime.time") return time_value(object, out);
  if (name == "datetime.datetime") return datetime_value(object, out);
  if (name == "datetime.timedelta") return timedelta_value(object, out);
  if (name == "decimal.Decimal") return decimal_value(object, out);
  if (name == "builtins.complex") return complex_value(object, out);
  if (name == "collections.deque") return iterable(object, depth, out);
  *done = false;
  return true;
}

// The items of any iterable, in order, as a sequence.
bool Conversion::iterable(PyObject* object, int depth, Scalar* out) {
  if (!enter(object)) return false;
  nb::object iterator = nb::steal(PyObject_GetIter(object));
  ScalarList items;
  bool ok = iterator.is_valid();
  while (ok) {
    nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
    if (!item.is_valid()) {
      ok = PyErr_Occurred() == nullptr;
      break;
    }
    Scalar value;
    ok = convert(item.ptr(), depth + 1, &value);
    if (ok) items.push_back(std::move(value));
  }
  leave();
  if (!ok) return false;
  auto serie = Scalar::serie_of_items(std::move(items));
  if (!serie.ok()) return error_to_value_error(serie.error()) != nullptr;
  *out = std::move(*serie);
  return true;
}

// A record of the object's `start`, `stop` and `step`, each converted one level deeper.
bool Conversion::range_or_slice(PyObject* object, int depth, Scalar* out) {
  RecordPairs pairs;
  for (const char* name : {"start", "stop", "step"}) {
    nb::object part = nb::steal(PyObject_GetAttrString(object, name));
    if (!part.is_valid()) return false;
    Scalar value;
    if (!convert(part.ptr(), depth + 1, &value)) return false;
    pairs.emplace_back(SmallString(name), std::move(value));
  }
  return record_value(std::move(pairs), out);
}

}  // namespace

bool value_from_python(PyObject* object, Scalar* out) {
  Conversion conversion;
  return conversion.convert(object, 0, out);
}

}  // namespace tessmar::py
