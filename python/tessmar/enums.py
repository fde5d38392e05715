"""The core's enumerations, unpacked from the native module's canonical spellings.

Every list comes from ``_native._enum_values()``, so these classes cannot drift
from the vocabularies of the core. Members are the canonical spellings; their
names are the spellings in upper case with hyphens read as underscores.
"""

import enum
from collections.abc import Iterable

from . import _native

_VALUES = _native._enum_values()

# Class name by vocabulary key, in the order the native module lists them.
_CLASSES = {
    "data_type_ids": "DataTypeId",
    "data_type_kinds": "DataTypeKind",
    "time_units": "TimeUnit",
    "union_modes": "UnionMode",
    "io_modes": "IOMode",
    "io_write_modes": "IOWriteMode",
    "leading_fragments": "LeadingFragment",
    "codecs": "Codec",
    "charsets": "Charset",
    "digest_algorithms": "DigestAlgorithm",
    "io_kinds": "IOKind",
    "edge_algorithms": "EdgeAlgorithm",
    "formats": "Format",
    "nullabilities": "Nullability",
    "representations": "Representation",
    "python_kinds": "PythonKind",
    "compatibility_schemes": "CompatibilityScheme",
}


def _str_enum(name: str, spellings: Iterable[str]) -> type[enum.StrEnum]:
    members = [(s.upper().replace("-", "_"), s) for s in spellings]
    return enum.StrEnum(name, members, module=__name__)  # type: ignore[return-value]


for _key, _name in _CLASSES.items():
    globals()[_name] = _str_enum(_name, _VALUES[_key])

# Members named at run time: a type checker sees the class, not its members.
_LEVEL_VALUES = _VALUES["levels"]
assert isinstance(_LEVEL_VALUES, dict)
_LEVELS = {k.upper(): v for k, v in sorted(_LEVEL_VALUES.items(), key=lambda kv: kv[1])}
Level = enum.IntEnum("Level", _LEVELS, module=__name__)  # type: ignore[misc]

__all__ = [*_CLASSES.values(), "Level"]

del _key, _name, _LEVEL_VALUES, _LEVELS
