/*
 * Turns a Scalar into the plain Python object that stands for it, choosing by the value's own kind
 * or, on the typed road, by a declared Field. scalar_to_python and typed_scalar_to_python are the
 * two dispatchers; containers call back into them for their children, and a typed conversion
 * passes to the untyped one at a leaf. Converters return a new reference, or null with a Python
 * exception set; fixed_zone_datetime may also return null without one, when it declines the value.
 * The datetime C interface and the field name cache are shared across calls, so the interpreter
 * must be held.
 */
#include "scalar/to_python.h"

#include <nanobind/nanobind.h>
#include <datetime.h>

#include <functional>
#include <string>
#include <string_view>

#include "datatype/datatype.h"
#include "datatype/temporal_text.h"
#include "datatype/time_unit.h"
#include "decimal/decimal_value.h"
#include "error/error.h"
#include "enums/bindings.h"
#include "field/field.h"
#include "int256/int256.h"
#include "lib/args.h"
#include "lib/errors.h"
#include "lib/host.h"
#include "lib/recursion.h"
#include "scalar/binding.h"
#include "scalar/values.h"
#include "timezone/timezone.h"
#include "uuid/uuid.h"
#include "variant/variant.h"

namespace nb = nanobind;

namespace tessmar::py::scalar {
namespace {

using Int128 = Scalar::Int128;

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
constexpr std::int64_t kEpochOrdinal = 719'163;  // 1970-01-01 as a proleptic Gregorian ordinal
constexpr const char* kWhere = " while converting a Scalar";

// An attribute of a module, looked up afresh on every call: the module table
// answers a module imported before, the import machinery any other.
PyObject* module_attr(const char* module, const char* name) { return host::package_function(module, name); }

// Returns false so that a function returning bool can fail in one statement; functions returning a
// pointer ignore the result and return null themselves.
bool conversion_fail(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return false;
}

// Asked before narrowing a 128-bit result, since a cast of a larger value would silently give a
// different number.
bool fits_i64(Int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

// C++ division truncates toward zero, so the quotient is lowered by one when there is a remainder
// and the signs differ. With a = -1 and b = 1000, q starts at 0 and becomes -1. Counts before 1970
// depend on this: microsecond -1 must fall on day -1, not on day 0 with a negative time.
Int128 floor_div(Int128 a, Int128 b) {
  Int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// A range test on the enum's order: a new kind declared between Date32 and Duration64 would be
// accepted here, and temporal_microseconds would then dereference its as_temporal().
bool is_timestamp_kind(ScalarKind kind) { return kind >= ScalarKind::Date32 && kind <= ScalarKind::Duration64; }

// `decimal.Decimal` of coefficient x 10^-scale, exact and keeping the scale.
PyObject* decimal_of(const std::string& coefficient, int scale) {
  // The number goes through text because Decimal reads a string exactly, whatever the context's
  // precision. Coefficient 150 with scale 2 becomes "150E-2", which is Decimal("1.50") with its
  // trailing zero; scale -3 gives an exponent of 3.
  nb::object cls = nb::steal(module_attr("decimal", "Decimal"));
  if (!cls.is_valid()) return nullptr;
  nb::object arg = nb::steal(to_str(coefficient + "E" + std::to_string(-scale)));
  if (!arg.is_valid()) return nullptr;
  return PyObject_CallOneArg(cls.ptr(), arg.ptr());
}

// Hours, minutes, seconds and microseconds of a time of day in [0, one day).
struct Clock {
  long hour, minute, second, micro;
};
// Splits a count of microseconds by successive remainders; it must not be negative, or the parts
// would be negative too. For 3,723,000,004 the hour is 1 and rest is 123,000,004, which gives
// minute 2, second 3 and microsecond 4.
Clock clock_of(std::int64_t r) {
  const std::int64_t rest = r % 3'600'000'000;
  // The microseconds can be taken from rest directly, because whole minutes and seconds are
  // multiples of 1,000,000.
  return {static_cast<long>(r / 3'600'000'000), static_cast<long>(rest / 60'000'000),
          static_cast<long>((rest % 60'000'000) / 1'000'000), static_cast<long>(rest % 1'000'000)};
}

// Builds a list by running convert on every item; an empty input gives an empty list, and the
// first failing item ends the work.
PyObject* list_of(const ScalarList& items, PyObject* (*convert)(const Scalar&)) {
  // Nesting is counted for as long as this object lives, so it must stay in scope while the items
  // are converted: each deeper container adds its own level on the C stack.
  RecursionGuard nesting(kWhere);
  if (!nesting) return nullptr;
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = convert(items[i]);
    // The list still has empty slots here; releasing it copes with those and drops the items
    // already placed.
    if (item == nullptr) return nullptr;
    // Takes over the reference to item, so it is not released here. The slot was empty, as this
    // macro requires: it does not release an earlier occupant.
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release().ptr();
}

// The field names of records repeat across the thousands of records of one
// answer (every row group, every column chunk of a footer): a name is made a
// Python string once and that string shared, instead of being decoded and
// hashed again for every record. A slot keeps a copy of its name and its
// string until another name takes it: unlike a decode's `KeyCache`, whose
// texts live as long as it does, a conversion has no scope its names outlive
// (a Python callback may convert other values meanwhile). Used with the
// interpreter held; the slots only ever hold their own reference, never
// dropped at exit.
PyObject* field_key(std::string_view name) {
  // Each name has exactly one possible slot, so two names that share one evict each other. That
  // costs a new string but never gives a wrong key, as the text is compared on every hit.
  constexpr std::size_t kSlots = 64;
  constexpr std::size_t kLongest = 48;
  // Long names bypass the cache, which bounds the text that the slots keep for the life of the
  // process.
  if (name.size() > kLongest) return to_str(name);
  struct Slot {
    std::string text;
    PyObject* key = nullptr;
  };
  static Slot slots[kSlots];
  Slot& slot = slots[std::hash<std::string_view>{}(name) % kSlots];
  // The null test matters for the empty name: an unused slot has empty text and would match it
  // without holding a string. The caller gets a reference of its own, so a later eviction cannot
  // free a key still in use.
  if (slot.key != nullptr && slot.text == name) return Py_NewRef(slot.key);
  PyObject* key = to_str(name);
  // The string is made before the slot is touched, so a failure leaves the old name and its string
  // paired.
  if (key == nullptr) return nullptr;
  slot.text.assign(name);
  // The slot takes a second reference, and the one from to_str goes to the caller. The macro
  // stores the new pointer before it releases the old string.
  Py_XSETREF(slot.key, Py_NewRef(key));
  return key;
}

// Makes a dict with the record's field names as keys, in the record's order.
PyObject* struct_to_python(const ScalarFields& fields) {
  RecursionGuard nesting(kWhere);
  if (!nesting) return nullptr;
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  for (const auto& [name, v] : fields) {
    nb::object key = nb::steal(field_key(name.view()));
    // The value is converted only if its key was made, so no Python code runs with an exception
    // pending. Converting it may reach field_key again and evict this very name; key holds its own
    // reference and is unaffected.
    nb::object item = nb::steal(key.is_valid() ? scalar_to_python(v) : nullptr);
    // PyDict_SetItem adds references of its own, so key and item release theirs at the end of each
    // round, unlike the list and tuple macros, which take the reference over.
    if (!item.is_valid() || PyDict_SetItem(dict.ptr(), key.ptr(), item.ptr()) != 0) return nullptr;
  }
  return dict.release().ptr();
}

// Decodes the variant into a Scalar and converts that by its kind. The decoded value is local and
// must outlive the call on the last line, which works on a reference to it. Bytes that do not
// decode are reported as a ValueError.
PyObject* variant_to_python(std::string_view metadata, std::string_view bytes) {
  auto decoded = Variant::decode_bytes(metadata, bytes);
  if (!decoded.ok()) return error_to_value_error(decoded.error());
  RecursionGuard nesting(kWhere);
  if (!nesting) return nullptr;
  return scalar_to_python(*decoded);
}

// ---- typed -------------------------------------------------------------------

PyObject* typed_sequence(const Scalar& value, const Field& item) {
  // Nulls do not arrive here, as typed_scalar_to_python answers them first; a null rows therefore
  // means a value of another kind, not a missing list.
  const ScalarList* rows = value.items();
  if (rows == nullptr) {
    conversion_fail(PyExc_ValueError, "expected a typed serie sequence, got " + std::string(value.type_name()));
    return nullptr;
  }
  RecursionGuard nesting(kWhere);
  if (!nesting) return nullptr;
  nb::object list = nb::steal(PyList_New(static_cast<Py_ssize_t>(rows->size())));
  if (!list.is_valid()) return nullptr;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    PyObject* converted = typed_scalar_to_python((*rows)[i], item);
    if (converted == nullptr) return nullptr;
    PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), converted);
  }
  return list.release().ptr();
}

// Accepts a struct in two shapes: a list matched to the declared fields by position, or a record
// matched by name. For fields a and b, the list [1, "x"] gives {"a": 1, "b": "x"}. The dict
// follows the declared order in both cases.
PyObject* typed_record(const Scalar& value, std::span<const Field> declared) {
  const auto arity_error = [&] {
    conversion_fail(PyExc_ValueError, "expected " + std::to_string(declared.size()) + " typed struct values, got " +
                               std::string(value.type_name()));
    return nullptr;
  };
  const ScalarList* rows = value.items();
  const ScalarFields* fields = value.fields();
  if (rows == nullptr && fields == nullptr) return arity_error();
  // The sizes must agree before the loop, which indexes rows by the position of the declared
  // field.
  if (rows != nullptr && rows->size() != declared.size()) return arity_error();
  RecursionGuard nesting(kWhere);
  if (!nesting) return nullptr;
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  for (std::size_t i = 0; i < declared.size(); ++i) {
    const Field& field = declared[i];
    const Scalar* child = nullptr;
    if (rows != nullptr) {
      child = &(*rows)[i];
    } else {
      // A linear search for each declared field: the record's own order does not matter, and the
      // first field of that name is taken. A field of the record that is not declared is left out
      // of the result.
      for (const auto& [name, v] : *fields) {
        if (name.view() == field.name()) {
          child = &v;
          break;
        }
      }
      if (child == nullptr) {
        conversion_fail(PyExc_ValueError, "typed record is missing field " + quoted_form(field.name()));
        return nullptr;
      }
    }
    nb::object key = nb::steal(field_key(field.name()));
    nb::object item = nb::steal(key.is_valid() ? typed_scalar_to_python(*child, field) : nullptr);
    if (!item.is_valid() || PyDict_SetItem(dict.ptr(), key.ptr(), item.ptr()) != 0) return nullptr;
  }
  return dict.release().ptr();
}

// A union value is a list of two: the type id, then the payload. The id selects the member whose
// field steers the payload's conversion, so the id itself does not appear in the result.
PyObject* typed_union(const Scalar& value, std::span<const UnionMember> members) {
  const ScalarList* rows = value.items();
  if (rows == nullptr || rows->size() != 2) {
    conversion_fail(PyExc_ValueError, "typed union value must contain its type id and payload");
    return nullptr;
  }
  const Scalar& id = (*rows)[0];
  std::optional<Int128> number;
  if (auto s = id.as_signed()) number = *s;
  // An unsigned id above 127 is replaced by 128, which the next test rejects. Casting it directly
  // could wrap: 2^128 - 1 would become -1 and pass as a negative id.
  if (auto u = id.as_unsigned()) number = *u > 127 ? Int128{128} : static_cast<Int128>(*u);
  if (!number || *number < -128 || *number > 127) {
    conversion_fail(PyExc_ValueError, "typed union id must fit i8");
    return nullptr;
  }
  for (const UnionMember& member : members) {
    // The range test above makes this narrowing exact.
    if (member.type_id == static_cast<std::int8_t>(*number)) return typed_scalar_to_python((*rows)[1], member.field);
  }
  conversion_fail(PyExc_ValueError, "typed union id is not declared");
  return nullptr;
}

// Converts a map whose entries are declared as a struct of exactly two fields, key first. The
// value field steers the conversion of the values, while keys follow their own kind through
// hashable_key_to_python.
PyObject* typed_mapping(const Scalar& value, const Field& entries) {
  if (entries.dtype().tag() != DataTypeTag::Struct || entries.dtype().children().size() != 2) {
    conversion_fail(PyExc_ValueError, "typed map entries need key and value fields");
    return nullptr;
  }
  const ScalarPairs* pairs = value.entries();
  if (pairs == nullptr) {
    conversion_fail(PyExc_ValueError, "expected a typed mapping, got " + std::string(value.type_name()));
    return nullptr;
  }
  const Field& value_field = entries.dtype().children()[1];
  RecursionGuard nesting(kWhere);
  if (!nesting) return nullptr;
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  for (const auto& [k, v] : *pairs) {
    nb::object key = nb::steal(hashable_key_to_python(k));
    if (!key.is_valid()) return nullptr;
    // Keys that differ as Scalars can be equal in Python: integer 1 and boolean true become 1 and
    // True. Without this test the second entry would silently replace the value of the first.
    const int present = PyDict_Contains(dict.ptr(), key.ptr());
    if (present < 0) return nullptr;
    if (present > 0) {
      conversion_fail(PyExc_ValueError, "distinct typed mapping keys collide under Python equality");
      return nullptr;
    }
    nb::object item = nb::steal(typed_scalar_to_python(v, value_field));
    if (!item.is_valid() || PyDict_SetItem(dict.ptr(), key.ptr(), item.ptr()) != 0) return nullptr;
  }
  return dict.release().ptr();
}

}  // namespace

// ---- temporal ------------------------------------------------------------------

PyObject* timestamp_range_error() {
  // Returns null so that a caller can return this call directly.
  PyErr_SetString(PyExc_OverflowError, "datetime is outside the microseconds a timestamp counts");
  return nullptr;
}

// Gives the value's count in microseconds, or false with an exception set, in which case *out is
// not written. Finer units are rounded down to a whole microsecond; coarser ones are multiplied
// out and must fit 64 bits.
bool temporal_microseconds(const Scalar& value, std::int64_t* out) {
  const std::string kind(value.type_name());
  if (!is_timestamp_kind(value.kind())) {
    return conversion_fail(PyExc_ValueError, "a " + kind + " has no microsecond count, which is all datetime holds");
  }
  // The optional is dereferenced without a test, which relies on the kind check just above.
  const auto [count, unit] = *value.as_temporal();
  // Counts already in microseconds are passed on untouched, over the whole 64-bit range.
  if (unit == TimeUnit::Microsecond) {
    *out = count;
    return true;
  }
  const auto nanos = nanos_per_unit(unit);
  if (nanos) {
    // The product fits 128 bits: |count| < 2^63 and a day is below 2^47 ns.
    const Int128 product = static_cast<Int128>(count) * *nanos;
    // The exact case: 5 seconds are 5,000,000,000 ns and give 5,000,000.
    if (product % 1000 == 0 && fits_i64(product / 1000)) {
      *out = static_cast<std::int64_t>(product / 1000);
      return true;
    }
    if (unit != TimeUnit::Day) {
      // Rounds toward the earlier time on both sides of 1970: 1,999 ns gives 1 and -1 ns gives -1.
      // Truncation would move -1 ns forward to 0 and so onto the next day.
      const Int128 floored = floor_div(product, 1000);
      if (!fits_i64(floored)) {
        return conversion_fail(PyExc_OverflowError, "timestamp exceeds the microseconds datetime holds");
      }
      *out = static_cast<std::int64_t>(floored);
      return true;
    }
  }
  return conversion_fail(PyExc_ValueError, "a " + kind + " has no fixed nanosecond width to restate");
}

// The datetime module's C interface, imported on first use; null (no
// exception) when it cannot be had, and the general roads run.
const PyDateTime_CAPI* datetime_api() {
  // A failed import leaves the pointer null, so the next call tries again. The exception is
  // cleared because callers go on to call Python.
  if (PyDateTimeAPI == nullptr) {
    PyDateTime_IMPORT;
    if (PyDateTimeAPI == nullptr) PyErr_Clear();
  }
  return PyDateTimeAPI;
}

// Whether the datetime module's `name` is still its own class `type` (not
// replaced, as time-freezing libraries do): only then may the C interface
// make its objects. No exception is left.
bool own_datetime_class(const char* name, PyTypeObject* type) {
  // The comparison is by identity, made while the looked-up reference is still held. A failed
  // lookup counts as not being the module's own class.
  PyObject* cls = module_attr("datetime", name);
  const bool own = cls == reinterpret_cast<PyObject*>(type);
  Py_XDECREF(cls);
  if (cls == nullptr) PyErr_Clear();
  return own;
}

// The first and last ordinals `datetime.date` holds (years 1 to 9999).
constexpr std::int64_t kFirstOrdinal = 1;
constexpr std::int64_t kLastOrdinal = 3'652'059;

// Needs a whole number of days and refuses anything else instead of rounding. 86,400,000
// milliseconds is day 1, 1970-01-02, while 86,400,001 is an error.
PyObject* date_to_python(const Scalar& value) {
  const std::string kind(value.type_name());
  const auto temporal = value.as_temporal();
  if (!temporal) {
    conversion_fail(PyExc_ValueError, "a " + kind + " does not name an exact whole-day date");
    return nullptr;
  }
  const auto [count, unit] = *temporal;
  Int128 days = count;
  if (unit != TimeUnit::Day) {
    const auto nanos = nanos_per_unit(unit);
    // A unit without a fixed width makes the product 0, which would pass the remainder test; the
    // test of nanos below is what rejects it.
    const Int128 product = static_cast<Int128>(count) * nanos.value_or(0);
    constexpr Int128 kNanosPerDay = Int128{kMicrosPerDay} * 1000;
    if (!nanos || product % kNanosPerDay != 0) {
      conversion_fail(PyExc_ValueError, "a " + kind + " does not name an exact whole-day date");
      return nullptr;
    }
    days = product / kNanosPerDay;
  }
  const PyDateTime_CAPI* api = datetime_api();
  // The sum is made in 128 bits, so no count can overflow it. Dates outside years 1 to 9999 are
  // left to fromordinal, which raises the error a Python caller expects.
  if (api != nullptr && days + kEpochOrdinal >= kFirstOrdinal && days + kEpochOrdinal <= kLastOrdinal &&
      own_datetime_class("date", api->DateType)) {
    const temporal::CivilDate date = temporal::civil_from_days(static_cast<std::int64_t>(days));
    return api->Date_FromDate(static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day),
                              api->DateType);
  }
  nb::object from_ordinal = nb::steal(module_attr("datetime", "date"));
  if (!from_ordinal.is_valid()) return nullptr;
  // Goes through a 128-bit conversion because a day count near 2^63 plus the epoch's ordinal no
  // longer fits 64 bits.
  nb::object ordinal = nb::steal(host::int_from_i128(days + kEpochOrdinal));
  if (!ordinal.is_valid()) return nullptr;
  return PyObject_CallMethod(from_ordinal.ptr(), "fromordinal", "O", ordinal.ptr());
}

PyObject* time_of_day_to_python(const Scalar& value, Timezone zone) {
  std::int64_t n = 0;
  if (!temporal_microseconds(value, &n)) return nullptr;
  // Rounding down in temporal_microseconds supports both bounds: 23:59:59.999999999 stays at the
  // day's last microsecond, and -1 ns becomes -1 and is refused instead of passing as midnight.
  if (n < 0 || n >= kMicrosPerDay) {
    conversion_fail(PyExc_ValueError,
         "a time of day must be within one day of midnight, got " + std::to_string(n) + " microseconds");
    return nullptr;
  }
  const Clock c = clock_of(n);
  // Only naive times take the short road; a time with a zone always goes through the class call
  // below with tzinfo.
  if (const PyDateTime_CAPI* api = datetime_api(); api != nullptr && zone.is_naive() &&
                                                   own_datetime_class("time", api->TimeType)) {
    return api->Time_FromTime(static_cast<int>(c.hour), static_cast<int>(c.minute), static_cast<int>(c.second),
                              static_cast<int>(c.micro), Py_None, api->TimeType);
  }
  nb::object cls = nb::steal(module_attr("datetime", "time"));
  if (!cls.is_valid()) return nullptr;
  nb::object args = nb::steal(Py_BuildValue("(llll)", c.hour, c.minute, c.second, c.micro));
  if (!args.is_valid()) return nullptr;
  if (zone.is_naive()) return PyObject_Call(cls.ptr(), args.ptr(), nullptr);
  // A time of day names no instant, so the zone is asked for at second 0, where datetime_to_python
  // passes the value's own second.
  nb::object tz = nb::steal(timezone::timezone_to_python(zone, 0));
  if (!tz.is_valid()) return nullptr;
  nb::object kwargs = nb::steal(Py_BuildValue("{s:O}", "tzinfo", tz.ptr()));
  if (!kwargs.is_valid()) return nullptr;
  return PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr());
}

// The offset of UTC or of a fixed-offset zone, in seconds; none for a naive
// zone and for a zone of rules.
std::optional<std::int32_t> fixed_offset_of(Timezone zone) {
  // UTC is tested first and has offset 0, so callers treat it like any other fixed offset.
  if (zone.is_utc()) return std::int32_t{0};
  if (zone.is_fixed_offset()) return zone.standard_offset();
  return std::nullopt;
}

// A naive datetime or an instant of UTC or of a fixed offset made through
// the datetime module's C interface, from its local fields under the offset:
// the value and zone object the general road makes. Taken only where the
// module's `datetime` and the zone's class are its own and the local date
// lies within years 1 to 9999; else `*taken` stays false and the general
// road, which names every failure, runs.
PyObject* fixed_zone_datetime(std::int64_t local, Timezone zone, std::int64_t zone_at, bool* taken) {
  // The caller must set *taken to false beforehand. Null with *taken false means the value was
  // declined and no exception is pending; null with *taken true is a failure whose exception is
  // set, and the general road must not run after it.
  const PyDateTime_CAPI* api = datetime_api();
  if (api == nullptr) return nullptr;
  // Rounds down, so that the remainder passed to clock_of below lies within one day for times
  // before 1970 as well: -1 is day -1 at 23:59:59.999999.
  const std::int64_t days = static_cast<std::int64_t>(floor_div(local, kMicrosPerDay));
  if (days + kEpochOrdinal < kFirstOrdinal || days + kEpochOrdinal > kLastOrdinal) return nullptr;
  if (!own_datetime_class("datetime", api->DateTimeType)) return nullptr;
  *taken = true;
  // Runs after *taken is set, so a zone that cannot be made is reported at once. The zone is
  // looked up with the UTC second, not the local one.
  nb::object tz = zone.is_naive() ? nb::borrow(Py_None) : nb::steal(timezone::timezone_to_python(zone, zone_at));
  if (!tz.is_valid()) return nullptr;
  // TimeZone_UTC is an instance of the module's own timezone class, so its type is what the zone
  // object is held against. Any other class is handed back to the general road.
  if (!zone.is_naive() && !Py_IS_TYPE(tz.ptr(), Py_TYPE(api->TimeZone_UTC))) {
    *taken = false;
    return nullptr;
  }
  // The ordinal check above has bounded days, so the casts to int lose nothing and the product
  // below cannot overflow.
  const temporal::CivilDate date = temporal::civil_from_days(days);
  const Clock c = clock_of(local - days * kMicrosPerDay);
  return api->DateTime_FromDateAndTime(static_cast<int>(date.year), static_cast<int>(date.month),
                                       static_cast<int>(date.day), static_cast<int>(c.hour), static_cast<int>(c.minute),
                                       static_cast<int>(c.second), static_cast<int>(c.micro), tz.ptr(),
                                       api->DateTimeType);
}

// A datetime of a fixed offset holds the local fields under that offset, as
// `datetime` does: its instant in UTC may lie outside years 1 to 9999 while
// the local date does not (9999-12-31T23:00:00-05:00). A zone of rules is
// reached from the UTC instant through `astimezone`.
PyObject* datetime_to_python(const Scalar& value, Timezone zone) {
  std::int64_t n = 0;
  if (!temporal_microseconds(value, &n)) return nullptr;
  // The zone is always asked about the instant in UTC seconds, rounded down so that -1 microsecond
  // belongs to second -1.
  const std::int64_t zone_at = static_cast<std::int64_t>(floor_div(n, 1'000'000));
  const std::optional<std::int32_t> offset = fixed_offset_of(zone);
  std::int64_t fields_at = n;
  // A fixed offset is added to get local fields: n = 0 with an offset of 3,600 gives
  // 3,600,000,000, which is 01:00 on 1970-01-01. A zone of rules has no offset here, and goes to
  // the else branch with its UTC count.
  if (zone.is_naive() || (offset && !__builtin_add_overflow(n, std::int64_t{*offset} * 1'000'000, &fields_at))) {
    bool taken = false;
    PyObject* made = fixed_zone_datetime(fields_at, zone, zone_at, &taken);
    if (taken) return made;
  } else {
    // An overflowing addition has still stored its wrapped result, so the count is put back. Such
    // a count lies some 292,000 years from 1970, and fromordinal refuses it below.
    fields_at = n;
  }
  const std::int64_t days = static_cast<std::int64_t>(floor_div(fields_at, kMicrosPerDay));
  const std::int64_t r = fields_at - days * kMicrosPerDay;
  nb::object date_cls = nb::steal(module_attr("datetime", "date"));
  if (!date_cls.is_valid()) return nullptr;
  // The general road asks whatever class the module holds now, so a replaced date class is
  // respected. Outside years 1 to 9999 this call raises, and that is the error the caller sees.
  nb::object date = nb::steal(PyObject_CallMethod(date_cls.ptr(), "fromordinal", "L",
                                                  static_cast<long long>(days + kEpochOrdinal)));
  if (!date.is_valid()) return nullptr;
  std::int64_t year = 0, month = 0, day = 0;
  // Read back as attributes, since the object may come from a replaced class whose layout is
  // unknown here.
  for (auto [name, slot] : {std::pair{"year", &year}, std::pair{"month", &month}, std::pair{"day", &day}}) {
    nb::object part = nb::steal(PyObject_GetAttrString(date.ptr(), name));
    if (!part.is_valid() || !host::i64(part.ptr(), slot)) return nullptr;
  }
  const Clock c = clock_of(r);
  nb::object cls = nb::steal(module_attr("datetime", "datetime"));
  if (!cls.is_valid()) return nullptr;
  nb::object args = nb::steal(Py_BuildValue("(LLLllll)", static_cast<long long>(year), static_cast<long long>(month),
                                            static_cast<long long>(day), c.hour, c.minute, c.second, c.micro));
  if (!args.is_valid()) return nullptr;
  if (zone.is_naive()) return PyObject_Call(cls.ptr(), args.ptr(), nullptr);
  nb::object tz = nb::steal(timezone::timezone_to_python(zone, zone_at));
  if (!tz.is_valid()) return nullptr;
  // The fields are already local under this offset, UTC included, so the zone is attached without
  // any shift.
  if (offset.has_value()) {
    nb::object kwargs = nb::steal(Py_BuildValue("{s:O}", "tzinfo", tz.ptr()));
    if (!kwargs.is_valid()) return nullptr;
    return PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr());
  }
  // For a zone of rules the fields are still those of UTC, so the datetime is first made in UTC
  // and then moved. Attaching the zone directly would shift the instant, and the hour repeated
  // when clocks go back would be ambiguous. The UTC date itself must therefore lie within years 1
  // to 9999.
  nb::object utc = nb::steal(module_attr("datetime", "timezone"));
  if (!utc.is_valid()) return nullptr;
  utc = nb::steal(PyObject_GetAttrString(utc.ptr(), "utc"));
  if (!utc.is_valid()) return nullptr;
  nb::object kwargs = nb::steal(Py_BuildValue("{s:O}", "tzinfo", utc.ptr()));
  if (!kwargs.is_valid()) return nullptr;
  nb::object instant = nb::steal(PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr()));
  if (!instant.is_valid()) return nullptr;
  return PyObject_CallMethod(instant.ptr(), "astimezone", "O", tz.ptr());
}

// Passes the whole count as microseconds and lets timedelta normalise it: -1 becomes -1 day,
// 86,399 seconds and 999,999 microseconds. Every 64-bit count fits, being at most about 107
// million days against a limit of 999,999,999.
PyObject* timedelta_to_python(const Scalar& value) {
  std::int64_t n = 0;
  if (!temporal_microseconds(value, &n)) return nullptr;
  nb::object cls = nb::steal(module_attr("datetime", "timedelta"));
  if (!cls.is_valid()) return nullptr;
  // PyObject_Call needs a tuple of positional arguments even when there are none.
  nb::object args = nb::steal(PyTuple_New(0));
  nb::object kwargs = nb::steal(Py_BuildValue("{s:L}", "microseconds", static_cast<long long>(n)));
  if (!args.is_valid() || !kwargs.is_valid()) return nullptr;
  return PyObject_Call(cls.ptr(), args.ptr(), kwargs.ptr());
}

// The layout decides both the shape and the parts used: a plain int of months, a list of days and
// milliseconds, or a list of months, days and nanoseconds. For DayTime, 1,500,000,000 ns is given
// as 1500.
PyObject* interval_to_python(std::int32_t months, std::int32_t days, std::int64_t nanoseconds, TimeUnit layout) {
  switch (layout) {
    case TimeUnit::YearMonth: return PyLong_FromLong(months);
    case TimeUnit::DayTime: return Py_BuildValue("[lL]", static_cast<long>(days), static_cast<long long>(nanoseconds / 1'000'000));
    case TimeUnit::MonthDayNano:
      return Py_BuildValue("[llL]", static_cast<long>(months), static_cast<long>(days), static_cast<long long>(nanoseconds));
    default:
      PyErr_SetString(PyExc_ValueError, "invalid interval layout");
      return nullptr;
  }
}

// ---- the rest ------------------------------------------------------------------

std::string uuid_text(Scalar::UInt128 value) {
  Uuid::Bytes bytes;
  // Writes the most significant byte first: byte 0 is the value shifted right by 120 bits and byte
  // 15 is its lowest 8 bits, so the value 1 sets only the last byte.
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (15 - i)));
  return Uuid(bytes).to_text();
}

PyObject* version_to_python(std::uint8_t major, std::uint8_t minor, std::uint16_t patch) {
  return new_version(Version{major, minor, patch});
}

// The untyped counterpart of typed_mapping, with the same rule that keys equal in Python are an
// error. The key is checked before its value is converted, so a collision is reported ahead of any
// failure inside the value.
PyObject* mapping_to_python(const ScalarPairs& entries) {
  RecursionGuard nesting(kWhere);
  if (!nesting) return nullptr;
  nb::object dict = nb::steal(PyDict_New());
  if (!dict.is_valid()) return nullptr;
  for (const auto& [k, v] : entries) {
    nb::object key = nb::steal(hashable_key_to_python(k));
    if (!key.is_valid()) return nullptr;
    const int present = PyDict_Contains(dict.ptr(), key.ptr());
    if (present < 0) return nullptr;
    if (present > 0) {
      conversion_fail(PyExc_ValueError, "distinct encoded mapping keys collide under Python equality");
      return nullptr;
    }
    nb::object item = nb::steal(scalar_to_python(v));
    if (!item.is_valid() || PyDict_SetItem(dict.ptr(), key.ptr(), item.ptr()) != 0) return nullptr;
  }
  return dict.release().ptr();
}

// Lists and dicts cannot be dict keys, so containers become tuples, at every depth: a list gives a
// tuple of its items, a map or a record a tuple of pairs. The record {"a": [1, 2]} becomes (("a",
// (1, 2)),). Other values convert as usual.
PyObject* hashable_key_to_python(const Scalar& value) {
  const ScalarList* items = value.items();
  const ScalarPairs* pairs = value.entries();
  const ScalarFields* fields = value.fields();
  if (items == nullptr && pairs == nullptr && fields == nullptr) return scalar_to_python(value);
  RecursionGuard nesting(kWhere);
  if (!nesting) return nullptr;
  // At least one of the three pointers is set here, so the last branch can use fields without a
  // test.
  const std::size_t n = items ? items->size() : pairs ? pairs->size() : fields->size();
  nb::object tuple = nb::steal(PyTuple_New(static_cast<Py_ssize_t>(n)));
  if (!tuple.is_valid()) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* item = nullptr;
    if (items != nullptr) {
      item = hashable_key_to_python((*items)[i]);
    } else {
      // The first part is made before the second is looked at: a key that
      // cannot be converted is reported before anything of its value.
      nb::object first = nb::steal(pairs != nullptr ? hashable_key_to_python((*pairs)[i].first)
                                                     : to_str((*fields)[i].first.view()));
      if (!first.is_valid()) return nullptr;
      nb::object second =
          nb::steal(hashable_key_to_python(pairs != nullptr ? (*pairs)[i].second : (*fields)[i].second));
      if (!second.is_valid()) return nullptr;
      item = PyTuple_Pack(2, first.ptr(), second.ptr());
    }
    // Serves both branches: a nested conversion or a pair that could not be made ends the work,
    // and the partly filled tuple is released.
    if (item == nullptr) return nullptr;
    PyTuple_SET_ITEM(tuple.ptr(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release().ptr();
}

// Kinds with a form of their own are named in the switch; the rest leave it and are told apart by
// the accessors below. The optionals in the switch are dereferenced untested, so each case must
// use the accessor that answers its kind.
PyObject* scalar_to_python(const Scalar& value) {
  const ScalarKind kind = value.kind();
  switch (kind) {
    case ScalarKind::Null: Py_RETURN_NONE;
    case ScalarKind::Boolean: return PyBool_FromLong(*value.as_bool());
    case ScalarKind::F16: case ScalarKind::F32: case ScalarKind::F64: return PyFloat_FromDouble(*value.as_f64());
    case ScalarKind::D32: {
      const auto d = *value.as_d32();
      return decimal_of(std::to_string(d.coefficient), d.scale);
    }
    case ScalarKind::D64: {
      const auto d = *value.as_d64();
      return decimal_of(std::to_string(d.coefficient), d.scale);
    }
    case ScalarKind::D128: {
      const auto d = *value.as_d128();
      // std::to_string has no overload for 128-bit integers, so the coefficient is widened to 256
      // bits for its text.
      return decimal_of(Int256::from_i128(d.coefficient).to_text(), d.scale);
    }
    case ScalarKind::D256: {
      const auto d = *value.as_d256();
      return decimal_of(d.coefficient.to_text(), d.scale);
    }
    case ScalarKind::Date32: case ScalarKind::Date64: return date_to_python(value);
    case ScalarKind::Time32: case ScalarKind::Time64: return time_of_day_to_python(value, Timezone::naive());
    case ScalarKind::DateTime64: return datetime_to_python(value, *value.as_timezone());
    case ScalarKind::Duration32: case ScalarKind::Duration64: return timedelta_to_python(value);
    case ScalarKind::Interval: {
      const auto p = *value.as_interval();
      return interval_to_python(p.months, p.days, p.nanoseconds, p.layout);
    }
    case ScalarKind::Uuid: return to_str(uuid_text(*value.as_uuid()));
    case ScalarKind::Version: {
      const auto p = *value.as_version();
      return version_to_python(p.major, p.minor, p.patch);
    }
    case ScalarKind::Url: case ScalarKind::Urn: case ScalarKind::MimeType: case ScalarKind::MediaType:
      return to_str(*value.as_domain_text());
    case ScalarKind::Timezone: return to_str(value.as_timezone()->name_view());
    case ScalarKind::Geometry: case ScalarKind::Geography: return to_bytes(*value.as_wkb());
    case ScalarKind::Map: case ScalarKind::SortedMap: return mapping_to_python(*value.entries());
    case ScalarKind::Struct: return struct_to_python(*value.fields());
    case ScalarKind::Variant: {
      const auto [metadata, bytes] = *value.as_variant();
      return variant_to_python(metadata, bytes);
    }
    default: break;
  }
  // Integers of every width meet here: the accessors widen them to 128 bits, and signed and
  // unsigned need separate conversions because an unsigned value may exceed the signed range.
  if (auto s = value.as_signed()) return host::int_from_i128(*s);
  if (auto u = value.as_unsigned()) return host::int_from_u128(*u);
  if (Scalar::is_text_kind(kind) || Scalar::is_code_kind(kind)) return to_str(*value.as_text());
  if (Scalar::is_bytes_kind(kind)) return to_bytes(*value.as_bytes());
  // Items are converted by this same function, so nested lists recurse through list_of and its
  // nesting guard.
  if (const ScalarList* items = value.items()) return list_of(*items, scalar_to_python);
  PyErr_SetString(PyExc_ValueError, "unsupported Scalar representation");
  return nullptr;
}

// native_scalar wins over field: the value is then moved into a Scalar object as it stands, and
// the field is not consulted.
PyObject* decoded_scalar_into_python(Scalar value, bool native_scalar, const Field* field) {
  if (native_scalar) return scalar_object(std::move(value));
  if (field != nullptr) return typed_scalar_to_python(value, *field);
  return scalar_to_python(value);
}

PyObject* typed_scalar_to_python(const Scalar& value, const Field& field) {
  // Comes before any look at the type, so the typed helpers never see a null value; without it a
  // null list would be reported as a wrong kind.
  if (value.is_null()) Py_RETURN_NONE;
  // Run-end encoding is peeled off layer by layer, as it describes storage and the value has the
  // type of the run values. The pointer reaches into field, which must stay alive for the whole
  // call.
  const Field* current = &field;
  while (current->dtype().tag() == DataTypeTag::RunEndEncoded) current = &current->dtype().run_end().values;
  const DataType& dtype = current->dtype();
  switch (dtype.tag()) {
    case DataTypeTag::Serie: case DataTypeTag::SerieView: case DataTypeTag::FixedSizeSerie:
    case DataTypeTag::LargeSerie: case DataTypeTag::LargeSerieView:
      return typed_sequence(value, dtype.item());
    case DataTypeTag::Struct: return typed_record(value, dtype.children());
    case DataTypeTag::Union: return typed_union(value, dtype.members());
    case DataTypeTag::Dictionary: {
      // A dictionary's value arrives already looked up, so it is converted under the dictionary's
      // value type. The temporary field keeps the name and nullability of the current one, and
      // lives until the nested call returns.
      const Field values(current->small_name(), dtype.dictionary().value, current->nullable());
      return typed_scalar_to_python(value, values);
    }
    case DataTypeTag::Map: case DataTypeTag::SortedMap: return typed_mapping(value, dtype.entries());
    // At a leaf the value's own kind decides the Python type.
    default: return scalar_to_python(value);
  }
}

}  // namespace tessmar::py::scalar
