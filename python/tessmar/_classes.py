"""Fields of Python classes and classes of fields.

The native module calls `field(value)` when a dataclass or a dataclass
instance stands for a field, `_dataclass_from_field(field, **options)`
from `Field.into_dataclass`, `from_dict(cls, row)` for every row read as a
dataclass, and `into_dict(instance)` for every dataclass record written.
"""

from __future__ import annotations

import dataclasses
import re
import types
import typing
from typing import TYPE_CHECKING, Any, Callable, Iterable, Iterator

if TYPE_CHECKING:
    from tessmar._native import Field


def field(value: object) -> Field:
    """The non-nullable struct field of a dataclass (or of an instance's class),
    named after the class and declaring it."""
    from tessmar._hints import field_from_pyhint

    cls = value if isinstance(value, type) else type(value)
    return field_from_pyhint(cls.__name__, cls)


def _dataclass_from_field(field: Field, name: str | None = None, module: str | None = None) -> type[Any]:
    """A plain dataclass with one attribute per child of a struct root, in
    order, annotated as `Field.default_pyhint` answers for the child."""
    from tessmar._defaults import _default_pyhint_from_field

    dtype = field.dtype
    members = [dtype.field_at(i) for i in range(len(dtype))]
    attributes = [(child.name, _default_pyhint_from_field(child)) for child in members]
    cls = dataclasses.make_dataclass(name or _class_name(field.name), attributes)
    if module is not None:
        cls.__module__ = module
    return cls


def _class_name(text: str) -> str:
    # "order_line" -> "OrderLine"; a name with no letters or digits gets a neutral one.
    words = [w for w in re.split(r"[^0-9A-Za-z]+", text) if w]
    name = "".join(w[:1].upper() + w[1:] for w in words)
    if not name:
        return "Row"
    return name if not name[0].isdigit() else "_" + name


def from_dict(cls: type[Any], row: dict[str, Any]) -> Any:
    """An instance of the dataclass `cls` built from a row mapping: each
    init field from the entry of its name (absent entries take the field's
    default), a nested dataclass from a nested mapping, also inside lists,
    tuples, dict values and optionals, as the field types say. Entries the
    class does not declare are left out."""
    build = _builders.get(cls)
    if build is None:
        build = _builders[cls] = _instance_builder(cls)
    return build(row)


def into_dict(instance: Any) -> dict[str, Any]:
    """The fields of a dataclass instance by name, in declaration order, a
    dataclass inside a field, a list, a tuple or a dict value mapped the
    same way; every other value as it is (no copy)."""
    return {f.name: _plain(getattr(instance, f.name)) for f in dataclasses.fields(instance)}


def _plain(value: Any) -> Any:
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return into_dict(value)
    if isinstance(value, list):
        return [_plain(item) for item in value]
    if isinstance(value, tuple):
        return type(value)(*map(_plain, value)) if hasattr(value, "_fields") else tuple(map(_plain, value))
    if isinstance(value, dict):
        return {key: _plain(item) for key, item in value.items()}
    return value


# One builder per class, made on first use: reading the type hints costs far
# more than building a row.
_builders: dict[type[Any], Callable[[Any], Any]] = {}


def _instance_builder(cls: type[Any]) -> Callable[[Any], Any]:
    hints = typing.get_type_hints(cls)
    members = []
    for f in dataclasses.fields(cls):
        if f.init:
            members.append((f.name, _converter(hints.get(f.name, Any))))

    def build(row: Any) -> Any:
        if not isinstance(row, dict):
            row = dict(row)
        values = {}
        for name, convert in members:
            if name in row:
                value = row[name]
                values[name] = value if convert is None or value is None else convert(value)
        return cls(**values)

    return build


def _converter(hint: Any) -> Callable[[Any], Any] | None:
    """What turns a value read as plain data into one of the hinted type;
    None where the plain value already is one."""
    if isinstance(hint, type) and dataclasses.is_dataclass(hint):
        return lambda value: from_dict(hint, value) if isinstance(value, dict) else value
    origin = typing.get_origin(hint)
    arguments = typing.get_args(hint)
    if origin is typing.Annotated:
        return _converter(arguments[0])
    if origin is typing.Union or origin is types.UnionType:
        # An optional of one type reads as that type; a wider union is left as read.
        present = [a for a in arguments if a is not type(None)]
        return _converter(present[0]) if len(present) == 1 else None
    if origin in (list, typing.List) or _is_abstract(origin, "Sequence", "MutableSequence", "Iterable"):
        inner = _converter(arguments[0]) if arguments else None
        return None if inner is None else _each(inner, list)
    if origin in (tuple, typing.Tuple):
        if len(arguments) == 2 and arguments[1] is Ellipsis:
            inner = _converter(arguments[0])
            return None if inner is None else _each(inner, tuple)
        return None
    if origin in (dict, typing.Dict) or _is_abstract(origin, "Mapping", "MutableMapping"):
        inner = _converter(arguments[1]) if len(arguments) == 2 else None
        if inner is None:
            return None
        # A map column reads as a list of (key, value) pairs.
        return lambda value: {k: None if v is None else inner(v) for k, v in _items(value)}
    return None


def _each(inner: Callable[[Any], Any], kind: Callable[[Iterable[Any]], Any]) -> Callable[[Any], Any]:
    return lambda value: kind(None if v is None else inner(v) for v in value)


def _is_abstract(origin: Any, *names: str) -> bool:
    import collections.abc

    return any(origin is getattr(collections.abc, name) for name in names)


def _items(value: Any) -> Iterable[tuple[Any, Any]]:
    return value.items() if isinstance(value, dict) else value


def _record_mappings(records: Iterable[object], names: list[str] | None) -> Iterator[object]:
    """Records as the mappings `pyarrow.RecordBatch.from_pylist` reads: a
    dataclass instance through `into_dict`, a sequence by the declared
    column names in order (refused without them, or short or long of them),
    a string refused, anything else as it is."""
    for record in records:
        if dataclasses.is_dataclass(record) and not isinstance(record, type):
            yield into_dict(record)
        elif isinstance(record, str):
            raise TypeError("expected a row as a mapping or a sequence of its values, got a string")
        elif isinstance(record, (tuple, list)):
            if names is None:
                raise TypeError(
                    "expected a row as a mapping, got a sequence of values and no field on the options naming the "
                    "columns they fill"
                )
            if len(record) < len(names):
                raise ValueError(
                    "expected a value for every declared column, got a row missing " + repr(names[len(record)])
                )
            if len(record) > len(names):
                raise ValueError(
                    "expected a value for every declared column, got a row with more values than the schema has columns"
                )
            yield dict(zip(names, record))
        else:
            yield record
