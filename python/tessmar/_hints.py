"""Python type annotations read as data types.

The native module calls `datatype_from_pyhint(hint)` when a value given for a
data type is neither a `DataType`, nor data type text, nor an Arrow type.
"""

from __future__ import annotations

import collections.abc
import dataclasses
import datetime
import enum
import json
import types
import typing
import uuid
from collections.abc import Iterable, Mapping
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    from tessmar._native import DataType, Field

# Annotations with one obvious data type. `datetime.datetime` is looked up
# before `datetime.date`, of which it is a subclass.
_LEAVES = (
    (bool, "boolean"),
    (int, "int64"),
    (float, "float64"),
    (str, "utf8"),
    (bytes, "binary"),
    (bytearray, "binary"),
    (datetime.datetime, "datetime64(us)"),
    (datetime.date, "date32"),
    (datetime.time, "time64(us)"),
    (datetime.timedelta, "duration64(us)"),
    (uuid.UUID, "uuid"),
    (type(None), "null"),
)

_SEQUENCES = (list, tuple, set, frozenset, collections.abc.Sequence, collections.abc.Set,
              collections.abc.Iterable, collections.abc.Collection)
_MAPPINGS = (dict, collections.abc.Mapping, collections.abc.MutableMapping)

# A self-referencing class would otherwise nest without end.
_MAX_DEPTH = 64


def datatype_from_pyhint(hint: object) -> DataType:
    """The data type of a type annotation.

    Reads builtin scalars (bool, int, float, str, bytes), datetime, date, time,
    timedelta and UUID; `Optional[X]` and `X | None` as X; lists, tuples and sets as
    series; dicts and mappings as maps; dataclasses, TypedDicts and NamedTuples as
    structs; string and integer enums and `Literal` values by their value type;
    `Annotated[X, dt]` with a `DataType` or data type text as that type. A string
    is read as data type text. Raises TypeError for anything else.
    """
    from tessmar._native import DataType

    if isinstance(hint, DataType):
        return DataType(hint)
    if isinstance(hint, str):
        return DataType.from_str(hint)
    return DataType.from_str(_text(hint, 0))


def _text(hint: object, depth: int) -> str:
    if depth > _MAX_DEPTH:
        raise TypeError(f"type hint nests deeper than {_MAX_DEPTH} levels")
    from tessmar._native import DataType

    if isinstance(hint, DataType):
        return str(hint)
    if isinstance(hint, str):
        return hint
    if hint is None:
        return "null"

    origin = typing.get_origin(hint)
    args = typing.get_args(hint)
    if origin is typing.Annotated:
        for extra in args[1:]:
            if isinstance(extra, (DataType, str)):
                return _text(extra, depth + 1)
        return _text(args[0], depth + 1)
    if origin is typing.Union or origin is types.UnionType:
        present = [a for a in args if a is not type(None)]
        if len(present) == 1:
            return _text(present[0], depth + 1)
        raise TypeError(f"cannot infer one datatype from the union type hint {hint!r}")
    if origin is typing.Literal:
        kinds = {type(a) for a in args}
        if len(kinds) == 1:
            return _text(kinds.pop(), depth + 1)
        raise TypeError(f"cannot infer one datatype from the literal type hint {hint!r}")
    if origin is not None:
        if origin in _MAPPINGS:
            key, value = args if len(args) == 2 else (str, typing.Any)
            return f"map({_text(key, depth + 1)}, {_text(value, depth + 1)})"
        if origin in _SEQUENCES:
            if origin is tuple and args and not (len(args) == 2 and args[1] is Ellipsis):
                if len(set(args)) != 1:
                    raise TypeError(f"cannot infer one item datatype from the tuple type hint {hint!r}")
            item = args[0] if args else typing.Any
            return f"serie({_text(item, depth + 1)})"
        raise TypeError(f"cannot infer a datatype from the type hint {hint!r}")

    if hint is typing.Any or hint is object:
        raise TypeError(f"cannot infer a datatype from the type hint {hint!r}")
    if isinstance(hint, type):
        if issubclass(hint, enum.Enum):
            if issubclass(hint, str):
                return "utf8"
            if issubclass(hint, int):
                return "int64"
            kinds = {type(m.value) for m in hint}
            if len(kinds) == 1:
                return _text(kinds.pop(), depth + 1)
            raise TypeError(f"cannot infer one datatype from the values of the enum {hint!r}")
        for cls, text in _LEAVES:
            if issubclass(hint, cls):
                return text
        if dataclasses.is_dataclass(hint):
            hints = typing.get_type_hints(hint, include_extras=True)
            return _struct([(f.name, hints.get(f.name, f.type)) for f in dataclasses.fields(hint)], depth)
        if typing.is_typeddict(hint) or (issubclass(hint, tuple) and hasattr(hint, "_fields")):
            return _struct(list(typing.get_type_hints(hint, include_extras=True).items()), depth)
        if hint in _MAPPINGS:
            return f"map(utf8, {_text(typing.Any, depth + 1)})"
        if hint in _SEQUENCES:
            raise TypeError(f"cannot infer the item datatype of the bare type hint {hint!r}")
    raise TypeError(f"cannot infer a datatype from the type hint {hint!r}")


def _struct(members: list[tuple[str, object]], depth: int) -> str:
    # A member whose annotation cannot hold None is declared not null.
    parts = [
        f"{json.dumps(name, ensure_ascii=False)} {_text(annotation, depth + 1)}"
        + ("" if _admits_none(annotation) else " not null")
        for name, annotation in members
    ]
    return f"struct({', '.join(parts)})"


def field_from_pyhint(
    name: str, hint: object, metadata: Mapping[str, str] | Iterable[tuple[str, str]] | None = None
) -> Field:
    """The field of a name and a type annotation.

    The data type is `datatype_from_pyhint`'s. The field is nullable when the
    annotation admits `None` (`Optional[X]`, `X | None`, `None`, `Any`). A
    dataclass, TypedDict, NamedTuple or enum also records which class it
    stands for (its `PythonMetadata` entries), unless `metadata` declares one.
    """
    from tessmar._native import Field, PythonMetadata

    entries: dict[str, str] = dict(metadata.items() if isinstance(metadata, Mapping) else metadata or ())
    kind = _declared_kind(hint)
    if kind is not None and isinstance(hint, type) and not any(key.upper().startswith("PYTHON:") for key in entries):
        entries.update(PythonMetadata.from_type(hint, kind).properties)
    return Field(name, datatype_from_pyhint(hint), nullable=_admits_none(hint), metadata=entries or None)


def _admits_none(hint: object) -> bool:
    if hint is None or hint is type(None) or hint is typing.Any:
        return True
    origin = typing.get_origin(hint)
    if origin is typing.Annotated:
        return _admits_none(typing.get_args(hint)[0])
    if origin is typing.Union or origin is types.UnionType:
        return any(_admits_none(a) for a in typing.get_args(hint))
    return False


def _declared_kind(hint: object) -> str | None:
    if not isinstance(hint, type):
        return None
    if dataclasses.is_dataclass(hint):
        return "dataclass"
    if typing.is_typeddict(hint):
        return "typed_dict"
    if issubclass(hint, tuple) and hasattr(hint, "_fields"):
        return "named_tuple"
    if issubclass(hint, enum.Enum):
        return "enum"
    return None
