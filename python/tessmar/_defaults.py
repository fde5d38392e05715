"""The Python annotation the package pairs with a data type.

The native `DataType.default_pyhint` calls `_default_pyhint_from_datatype`
with a copy of the data type. The mapping is the inverse of `tessmar._hints`:
an annotation answered here reads back, through `DataType.from_pyhint`, as a
data type of the same family (a struct as a TypedDict of its children).
"""

from __future__ import annotations

import datetime
import decimal
import functools
import types
import typing
import uuid
from typing import TYPE_CHECKING, TypeAlias

if TYPE_CHECKING:
    from tessmar._native import DataType, Field

# An annotation is a class or a typing form (`list[int]`, `Optional[str]`, a
# TypedDict): no one static type covers them but object.
_Hint: TypeAlias = object

# By keyword first, then by kind; the keywords refine a kind that holds
# values of several Python classes.
_BY_ID: dict[str, _Hint] = {
    "null": type(None),
    "boolean": bool,
    "datetime64": datetime.datetime,
    "date32": datetime.date,
    "date64": datetime.date,
    "time32": datetime.time,
    "time64": datetime.time,
    "duration32": datetime.timedelta,
    "duration64": datetime.timedelta,
    "interval": typing.Any,
    "variant": typing.Any,
}

_BY_KIND: dict[str, _Hint] = {
    "integer": int,
    "floating": float,
    "decimal": decimal.Decimal,
    "text": str,
    "code": str,
    "bytes": bytes,
    "uuid": uuid.UUID,
    "geospatial": bytes,
}

_SERIES = ("serie", "serie_view", "large_serie", "large_serie_view", "fixed_size_serie")


def _default_pyhint_from_datatype(dtype: DataType) -> _Hint:
    """The annotation of a data type's values: `int` for integers, `str` for
    text and codes, `list[X]` for series, `dict[K, V]` for maps, a TypedDict
    for a struct, `Optional[X]` for a nullable child, the value's annotation
    for dictionaries and run-end encoded types, and `Any` where Python has no
    class of its own (intervals, variants)."""
    hint = _BY_ID.get(dtype.id)
    if hint is not None:
        return hint
    hint = _BY_KIND.get(dtype.kind)
    if hint is not None:
        return hint
    return _nested(dtype)


@functools.lru_cache(maxsize=1024)
def _default_pyhint_from_field(field: Field) -> _Hint:
    """The annotation of a field's values: its data type's, `Optional` when the
    field is nullable. Answers are cached by field value."""
    return _child(field)


def _child(field: Field) -> _Hint:
    hint = _default_pyhint_from_datatype(field.dtype)
    return typing.Optional[hint] if field.nullable and hint is not type(None) else hint


def _nested(dtype: DataType) -> _Hint:
    name = dtype.id
    if name == "dictionary":
        value_type = dtype.dictionary_value
        assert value_type is not None  # a dictionary type always has its value type
        return _default_pyhint_from_datatype(value_type)
    children = [dtype.field_at(i) for i in range(len(dtype))]
    if name in _SERIES:
        return types.GenericAlias(list, (_child(children[0]),))
    if name in ("map", "sorted_map"):
        key, value = (children[0].dtype.field_at(i) for i in range(2))
        return types.GenericAlias(dict, (_default_pyhint_from_datatype(key.dtype), _child(value)))
    if name == "run_end_encoded":
        return _child(children[1])
    if name == "union":
        return typing.Union[tuple(_default_pyhint_from_datatype(c.dtype) for c in children)]
    if name == "struct":
        # A class made at run time: mypy reads TypedDict calls as declarations only.
        return typing.TypedDict("Struct", {c.name: _child(c) for c in children})  # type: ignore[operator]
    raise TypeError(f"no Python annotation for the datatype {dtype}")
