"""Fields of Python classes and classes of fields.

The native module calls `field(value)` when a dataclass or a dataclass
instance stands for a field, and `_dataclass_from_field(field, **options)`
from `Field.into_dataclass`.
"""

from __future__ import annotations

import dataclasses
import re
from typing import TYPE_CHECKING, Any, Iterable, Iterator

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


def _record_mappings(records: Iterable[object], names: list[str] | None) -> Iterator[object]:
    """Records as the mappings `pyarrow.RecordBatch.from_pylist` reads: a
    dataclass instance by its fields (nested ones too), a sequence by the
    declared column names in order, anything else as it is."""
    for record in records:
        if dataclasses.is_dataclass(record) and not isinstance(record, type):
            yield dataclasses.asdict(record)
        elif names is not None and isinstance(record, (tuple, list)):
            yield dict(zip(names, record))
        else:
            yield record
