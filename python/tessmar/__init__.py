"""tessmar: a columnar data toolkit on the Arrow memory model."""

# pyarrow first: the native module links the libarrow that pyarrow loads.
import pyarrow  # noqa: F401

from . import _native
from ._native import (
    BytesParameters,
    DataType,
    Field,
    FieldMetadata,
    FieldPath,
    ProtocolField,
    PythonMetadata,
    Scalar,
    StringParameters,
    __version__,
)

__all__ = [
    "BytesParameters",
    "DataType",
    "Field",
    "FieldMetadata",
    "FieldPath",
    "ProtocolField",
    "PythonMetadata",
    "Scalar",
    "StringParameters",
    "__version__",
]
