// Python values into scalars and back: the one general conversion every
// binding uses for an argument that may be any value.
#pragma once

#include <Python.h>

#include "lib/errors.h"
#include "scalar/scalar.h"

namespace tessmar::py {

/// The deepest nesting a converted Python value may reach: containers at
/// depth 128 (the top value sits at depth 0) are refused.
inline constexpr int kValueDepthLimit = 128;

/// The scalar a Python value converts to. Exact built-in classes first:
/// `None` null, `bool` boolean, `int` i64, else u64, i128, u128, else its
/// decimal text; `float` f64 (every NaN the quiet NaN); `str` string;
/// `bytes`, `bytearray` and `memoryview` bytes; `list` and `tuple` a serie,
/// `set` and `frozenset` a serie in ascending order; `dict` a map (keys and
/// values converted in order). The module's own classes: a `Version` its
/// version, a `Scalar` a copy of its value, a `Serie` a serie of its rows, a
/// `DataType` or `Field` its wire map, a `Uri` or `Selector` its text, a
/// `MimeType` or `MediaType` its kind, a `Timezone` its zone. By qualified
/// class name: `uuid.UUID` its text, `datetime.date` a date32,
/// `datetime.time` a naive time64 in microseconds, `datetime.datetime` a
/// datetime64 in microseconds with its zone, `datetime.timedelta` a
/// duration32 or duration64 by its count, `decimal.Decimal` a d128 or d256
/// (NaN and infinities as f64), `complex` a serie of its two parts, `range`
/// and `slice` a record of start, stop and step, `collections.deque` a serie.
/// Columnar data (Arrow arrays, chunked arrays, batches, tables and streams,
/// a `ChunkedSerie` or `SerieReader`, NumPy, pandas and polars data) is a
/// serie of its rows, a stream drained; a pyarrow scalar is its one value. A
/// path-like object is its path text. Then by class: an `Enum` member its
/// `value`; subclasses of the value classes and containers as their base (a
/// named tuple a record of its `_fields`); any other `Mapping` a map of its
/// `items()`; a dataclass a record of its fields (or of those its class's
/// `__tessmar_scalar_fields__` pair names); any other object a record of its
/// `__dict__` entries and set slots. False with a Python exception set:
/// `ValueError` for a value nested deeper than the limit, a value that
/// contains itself, or keys or field names that repeat; `TypeError` for an
/// object whose class has neither a `__dict__` nor slot names, or for names
/// that are not `str`; `RuntimeError` for a dict changed during its walk;
/// `out` is left alone then.
bool value_from_python(PyObject* object, Scalar* out);

namespace scalar {

/// The plain Python value of a scalar: None, bool, int, float,
/// decimal.Decimal, str, bytes, list or dict, nested values recursively (a
/// variant decoded first). Null with a Python exception set.
PyObject* scalar_to_python(const Scalar& value);

/// `OverflowError` "decimal coefficient exceeds the 256 bits D256 holds": the
/// digits of a Python `Decimal` spell a coefficient no native decimal holds.
inline PendingError decimal_coefficient_overflow() {
  return {PyExc_OverflowError, "decimal coefficient exceeds the 256 bits D256 holds"};
}

}  // namespace scalar
}  // namespace tessmar::py
