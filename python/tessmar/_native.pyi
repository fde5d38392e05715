"""Type stubs of tessmar._native."""

import builtins
import datetime
import enum
import os
from collections.abc import Iterable, Iterator, Mapping, Sequence
from typing import Any, ClassVar, Generic, Literal, Protocol, Self, SupportsIndex, TypeAlias, TypeVar, final, overload

import numpy as np
import pandas as pd
import polars as pl
import pyarrow as pa
import pyarrow.fs as pafs
from typing_extensions import Buffer as _BufferProtocol, disjoint_base

# nanobind's metaclass of every class here (nanobind.nb_type).
class _NbType(type): ...

_T = TypeVar("_T")
_T_co = TypeVar("_T_co", covariant=True)
_Buffer: TypeAlias = _BufferProtocol
# What the digests read: bytes-like values, and text as its UTF-8 bytes.
_Digestible: TypeAlias = str | _BufferProtocol

# pyarrow's classes are generic in the Arrow type they hold; what tessmar
# hands out or takes holds a type known only at run time. (Their widest form,
# pa.Array[pa.Scalar[pa.DataType]], would refuse methods such as to_pylist.)
_PaField: TypeAlias = pa.Field[Any]
_PaScalar: TypeAlias = pa.Scalar[Any]
_PaArray: TypeAlias = pa.Array[Any]
_PaChunkedArray: TypeAlias = pa.ChunkedArray[Any]
_NDArray: TypeAlias = np.ndarray[tuple[int], np.dtype[np.generic]]

# Objects that hand out Arrow data through the Arrow C data interfaces.
class _ArrowArrayExporter(Protocol):
    def __arrow_c_array__(self, requested_schema: object | None = None, /) -> tuple[object, object]: ...

class _ArrowStreamExporter(Protocol):
    def __arrow_c_stream__(self, requested_schema: object | None = None, /) -> object: ...

class _Readable(Protocol):
    def read(self, size: int, /) -> bytes: ...

_ArrowArray: TypeAlias = _PaArray | _PaChunkedArray | _ArrowArrayExporter
_ArrowBatch: TypeAlias = pa.RecordBatch | _ArrowArrayExporter
_ArrowStream: TypeAlias = pa.RecordBatchReader | pa.Table | _ArrowStreamExporter
_ArrowChunked: TypeAlias = _PaChunkedArray | Iterable[_PaArray]
# A Python type annotation (int, list[str], a dataclass, ...): no static
# type names every one.
_TypeHint: TypeAlias = object
# What a datatype is read from: a DataType, its text, an Arrow type, field
# or schema, or a type annotation.
_DataTypeLike: TypeAlias = DataType | str | pa.DataType | _PaField | pa.Schema | _TypeHint
# What a field is read from: a Field, its text ("name: datatype"), an Arrow
# field, schema or type, or a dataclass.
_FieldLike: TypeAlias = Field | str | _PaField | pa.Schema | pa.DataType | type[object]
# What a cast reads its target from: a field, or a DataType for the required
# column "value" of it.
_CastTarget: TypeAlias = _FieldLike | DataType
_UriLike: TypeAlias = Uri | str | os.PathLike[str]
_MimeTypeLike: TypeAlias = MimeType | str
_MediaTypeLike: TypeAlias = MediaType | MimeType | str
_TimezoneLike: TypeAlias = Timezone | str | datetime.tzinfo
# An instant: a unix count, a datetime or date, timestamp text, or a Scalar of one.
_Instant: TypeAlias = int | datetime.datetime | datetime.date | str | Scalar
_Metadata: TypeAlias = Mapping[str, str] | Iterable[tuple[str, str]]
# How a Scalar pickles: its kind's tag and the payload that spells the value.
_PickleState: TypeAlias = tuple[str] | tuple[str, object]
# IPython's pretty printer.
_PrettyPrinter: TypeAlias = object
_FilterLike: TypeAlias = Filter | Term | str | bool | Iterable[object] | None
_SelectorLike: TypeAlias = Selector | Term | str | Iterable[object] | Mapping[str, object] | None
_PlanLike: TypeAlias = Plan | Selector | Filter | Expression | Field | str | None
_ExpressionLike: TypeAlias = Expression | Plan | Selector | Filter | str | bool | Iterable[object] | None

AVRO_MAX_SCHEMA_DEPTH: int
DEFAULT_FETCH_BYTE_SIZE: int
DEFAULT_RECORD_BATCH_ROW_SIZE: int
DEFAULT_STREAM_BATCH_SIZE: int
IPC_DICTIONARY_IDS_KEY: str
NULL_PARTITION: str
ULBRIDGE_ROWHEADER: str
__version__: str
def _avro_decode_datum(data: _Buffer, schema: object) -> Any: ...  # Decode one Avro binary datum of a schema.
def _avro_encode_datum(value: object, schema: object) -> bytes: ...  # Encode one value as the Avro binary datum of a schema.
def _cast_target_field(field: _CastTarget) -> Field: ...  # The Field a cast reads from `field`: a DataType is the required
def _codec_decode(data: _Buffer, format: str, placeholders: object | None = ..., environment: bool = ..., field: _FieldLike | None = ..., native_scalar: bool = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ...) -> Any: ...  # Decode one document from bytes in a named format.
def _codec_decode_all(data: _Buffer, format: str, field: _FieldLike | None = ..., native_scalar: bool = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ...) -> Any: ...  # Decode every document of bytes in a named format.
def _codec_decode_all_reader(source: object, format: str, field: _FieldLike | None = ..., native_scalar: bool = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ...) -> Any: ...  # Decode every document of a Python stream in a named format.
def _codec_decode_all_text(data: str, format: str, field: _FieldLike | None = ..., native_scalar: bool = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ...) -> Any: ...  # Decode every document of text in a named format.
def _codec_decode_inferred(data: _Buffer, field: _FieldLike | None = ..., native_scalar: bool = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ...) -> Any: ...  # Decode one document from bytes in its inferred format.
def _codec_decode_inferred_text(data: str, field: _FieldLike | None = ..., native_scalar: bool = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ...) -> Any: ...  # Decode one document from text in its inferred format.
def _codec_decode_iter(source: object, format: str, max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ..., field: _FieldLike | None = ..., native_scalar: bool = ...) -> _CodecScalarIterator: ...  # Start one lazy core decoder over a caller-owned Python reader.
def _codec_decode_reader(source: object, format: str, placeholders: object | None = ..., environment: bool = ..., field: _FieldLike | None = ..., native_scalar: bool = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ...) -> Any: ...  # Decode one document from a Python stream in a named format.
def _codec_decode_text(data: str, format: str, placeholders: object | None = ..., environment: bool = ..., field: _FieldLike | None = ..., native_scalar: bool = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ..., max_documents: int | None = ...) -> Any: ...  # Decode one document from text in a named format.
def _codec_encode(value: object, format: str, indent: int = ...) -> bytes: ...  # Encode one value as one document in a named format.
def _codec_encode_all(values: Iterable[object], format: str, indent: int = ...) -> bytes: ...  # Encode every value of an iterable as one output in a named format.
def _codec_encode_all_writer(values: Iterable[object], destination: object, format: str, indent: int = ...) -> None: ...  # Encode every value of an iterable as documents written to a Python stream.
def _codec_encode_path(value: object, destination: str | bytes | os.PathLike[str] | os.PathLike[bytes] | int, format: str, indent: int = ...) -> None: ...  # Encode one value as one document written to a file the built-in open makes.
def _codec_encode_writer(value: object, destination: object, format: str, indent: int = ...) -> None: ...  # Encode one value as one document written to a Python stream.
def _codec_infer(data: _Buffer) -> str: ...  # Infer the structured text format of a document's bytes.
def _codec_infer_path(value: str) -> str: ...  # Infer one codec from a path through the core extension table.
def _codec_infer_text(data: str) -> str: ...  # Infer the structured text format of a document's text.
def _codec_normalize_format(value: str) -> str: ...  # Normalize one public codec alias through the core `Format` parser.
def _enum_values() -> dict[str, list[str] | dict[str, int]]: ...  # Initializes the private native extension module.
def _log_record(level: int, target: str, message: str) -> None: ...  # Send one native log record (1 error ... 5 trace) through the logging bridge.
def _raise_core_error(kind: str, path: str, storage: bool = ...) -> None: ...  # Raise a sample core error of a kind, through the storage conversion when
def _read_records(source: object, kind: str | None = ..., batch_rows: int | None = ...) -> list[pa.RecordBatch]: ...  # Read record data into a list of pyarrow.RecordBatch: a reader, table,
def _rows_reader(value: object) -> pa.RecordBatchReader: ...  # Read rows or readers as the series classes read a stream of rows;
def _serie_from_value(value: object, field: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> tuple[Field, _PaArray]: ...  # Read a value a Scalar can hold as a column, a sequence as its rows and
def _timezone_tzinfo(zone: _TimezoneLike, epoch: int = ...) -> datetime.tzinfo: ...  # The Python tzinfo a value zoned in `zone` at `epoch` converts with.
def assign_field_ids(schema: _FieldLike, start: int = ...) -> Field: ...  # Number every field of a schema, depth first, and return the numbered copy.
def avro_blocks(data: _Buffer, *, reader_schema: AvroSchema | None = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ...) -> AvroBlockIterator: ...  # Open a lazy iterator over the compressed blocks of an object container.
def avro_dumps(rows: Iterable[object], schema: object, *, metadata: Mapping[str, str] | Iterable[tuple[str, str]] | None = ...) -> bytes: ...  # Encode rows as a self-describing Avro object container.
def avro_dumps_single(value: object, schema: object) -> bytes: ...  # Encode one value in Avro single-object framing.
def avro_loads(data: _Buffer, *, reader_schema: AvroSchema | None = ..., max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ...) -> AvroContainer: ...  # Decode a self-describing Avro object container from bytes.
def avro_loads_single(data: _Buffer, schema: object, *, max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ...) -> Any: ...  # Decode one datum in Avro single-object framing.
def can_promote(from_type: _DataTypeLike, to_type: _DataTypeLike) -> None: ...  # Check one type change against the promotions Iceberg allows.
def charset_bom(charset: str) -> bytes | None: ...  # The byte-order mark a charset is written with, if it has one.
def charset_canonical_name(charset: str) -> str: ...  # The canonical name a charset name or alias resolves to.
def charset_decode(charset: str, data: _Buffer) -> str: ...  # Decode bytes in one charset, as `bytes.decode(name)` reads the same bytes.
def charset_decode_lossy(charset: str, data: _Buffer) -> str: ...  # Decode bytes in one charset, replacing what the charset cannot read.
def charset_encode(charset: str, text: str) -> bytes: ...  # Encode text in one charset, as `str.encode(name)` writes the same text.
def charset_from_bom(data: _Buffer) -> tuple[str, int] | None: ...  # The charset a byte-order mark names, with the mark's byte length.
def combined(left: _ArrowStream, right: _ArrowStream, schema: pa.Schema | None = ..., *, safe: bool = ...) -> pa.RecordBatchReader: ...  # Two streams of batches as one `pyarrow.RecordBatchReader`, read lazily:
def expression_needs_quoting(name: str) -> bool: ...  # Whether a name must be double-quoted to stand in an expression.
def expression_vocabularies() -> dict[str, list[str]]: ...  # The grammar's word lists in canonical spelling: "comparisons", "functions" and "verbs".
def fix_crate_fields() -> list[Field]: ...  # The system's own FIX fields, in tag order.
def fix_schema(registry: FixRegistry | None = ..., name: str = ...) -> Field: ...  # The fixed message row named `name`, read against the registry (the process-wide one by default).
def fix_schema_carrying(carrier: _FieldLike, read: _FieldLike) -> Field: ...  # The root a capture's rows are written as: the carrier's columns that no column of `read` names (loosely), each nullable, then the columns of `read`.
def fix_schema_tags() -> list[int]: ...  # The FIX tags of the fixed message row, in column order.
def global_registry() -> FixRegistry: ...  # The process-wide FixRegistry, shared: resolved on first use from the folder TESSMAR_FIX_REGISTRY names, else ~/.config/fix, else a fresh registry.
def gzip_dumps(data: _Buffer, level: int | None = ...) -> bytes: ...  # Encode one gzip value; `level` is the shared 0-9 scale.
def gzip_loads(data: _Buffer) -> bytes: ...  # Decode one gzip value, as `gzip.decompress` reads the same bytes.
def install_global_registry(registry: FixRegistry) -> None: ...  # Install a copy of the registry as the process-wide default; refused once one is resolved.
def partition_text(value: object) -> str: ...  # The directory text of one partition value: the only partition renderer. A date is its ISO day, a
def refresh_logging() -> None: ...  # Drop the cached Python log levels, so a level changed after import applies.
def register_user_function(namespace: str, name: str, parameters: Field | Iterable[_FieldLike], returns: Field | _DataTypeLike, callable: object, *, defaults: dict[str, object] | None = ..., vectorized: bool = ...) -> Field: ...  # Register a callable as the function `namespace.name` of expressions; answers its signature field.
def schema_from_json(name: str, document: object) -> Field: ...  # Read one Iceberg schema document as a native root Field.
def schema_into_json(schema: _FieldLike) -> dict[str, Any]: ...  # Write a native root Field as an Iceberg schema document.
def txh128(data: _Digestible, unix: _Instant, seed: int = ..., secret: _Buffer | None = ...) -> TxHash: ...  # The XXH3-128 TxHash of data at an instant.
def txh3(data: _Digestible, unix: _Instant, seed: int = ..., secret: _Buffer | None = ...) -> TxHash: ...  # The XXH3-64 TxHash of data at an instant.
def txh32(data: _Digestible, unix: _Instant, seed: int = ...) -> TxHash: ...  # The XXH32 TxHash of data at an instant.
def txh64(data: _Digestible, unix: _Instant, seed: int = ...) -> TxHash: ...  # The XXH64 TxHash of data at an instant.
def txhash_column_txhashes(times: _ArrowArray, array: _PaArray, field: _FieldLike, unit: str = ..., algorithm: str = ...) -> pa.FixedSizeBinaryArray: ...  # Every cell's digest coupled with the instant beside it.
def txhash_compose(times: _ArrowArray, digests: _ArrowArray, unit: str = ..., algorithm: str = ...) -> pa.FixedSizeBinaryArray: ...  # The coupled column.
@overload
def txhash_decompose(array: _PaArray, unit: str = ..., *, algorithm: Literal["xxh32"]) -> tuple[pa.TimestampArray, pa.UInt32Array]: ...
@overload
def txhash_decompose(array: _PaArray, unit: str = ..., algorithm: Literal["xxh64", "xxh3-64", "xxh3"] = ...) -> tuple[pa.TimestampArray, pa.UInt64Array]: ...
@overload
def txhash_decompose(array: _PaArray, unit: str = ..., *, algorithm: Literal["xxh3-128", "xxh128"]) -> tuple[pa.TimestampArray, pa.FixedSizeBinaryArray]: ...
@overload
def txhash_decompose(array: _PaArray, unit: str = ..., algorithm: str = ...) -> tuple[pa.TimestampArray, _PaArray]: ...
def txhash_digest(data: _Digestible, unix: _Instant, algorithm: str) -> TxHash: ...  # The seed-0 TxHash of data at an instant.
def txhash_dtype(algorithm: str) -> pa.DataType: ...  # The data type of a TxHash column.
def txhash_restate_unix(count: int, from_unit: str, into_unit: str) -> int: ...  # A count restated between units (floored).
def txhash_row_txhashes(batch: pa.RecordBatch, times: _ArrowArray, unit: str = ..., algorithm: str = ...) -> pa.FixedSizeBinaryArray: ...  # Every row's digest coupled with the instant beside it.
def txhash_unix_array(array: _PaArray, unit: str = ...) -> pa.Int64Array: ...  # An instant column as int64 counts of the unit.
def txhash_unix_now(unit: str = ...) -> int: ...  # The system clock in the unit.
def txhash_unix_of(value: _Instant, unit: str = ...) -> int: ...  # The instant a value names.
def txhash_width(algorithm: str) -> int: ...  # The width of a TxHash.
def unregister_user_function(name: str) -> bool: ...  # Remove the function `namespace.name`; whether one was registered.
def user_function_signature(name: str) -> Field | None: ...  # The signature of the function `namespace.name` as a struct `Field`, or None when none is registered.
def user_functions() -> list[str]: ...  # Every registered function, by qualified name.
@overload
def with_partitions(rows: pa.RecordBatch, partitions: Iterable[tuple[str, str]], field: _FieldLike | None = ...) -> pa.RecordBatch: ...
@overload
def with_partitions(rows: object, partitions: Iterable[tuple[str, str]], field: _FieldLike | None = ...) -> pa.RecordBatch | pa.RecordBatchReader: ...  # The rows widened with the (column, value) partitions a path spells: each text value is cast to the
@overload
def without_partitions(rows: pa.RecordBatch, partitions: Iterable[tuple[str, str]]) -> pa.RecordBatch: ...
@overload
def without_partitions(rows: object, partitions: Iterable[tuple[str, str]]) -> pa.RecordBatch | pa.RecordBatchReader: ...  # The write-side mirror of with_partitions: the rows without the partition columns, so a
def xxh128(data: _Digestible, seed: int = ..., secret: _Buffer | None = ...) -> int: ...  # The XXH3 digest of data, 128 bits.
def xxh3(data: _Digestible, seed: int = ..., secret: _Buffer | None = ...) -> int: ...  # The XXH3 digest of data, 64 bits.
def xxh32(data: _Digestible, seed: int = ...) -> int: ...  # The XXH32 digest of data.
def xxh64(data: _Digestible, seed: int = ...) -> int: ...  # The XXH64 digest of data.
def xxhash_bits(algorithm: str) -> int: ...  # The digest width in bits.
@overload
def xxhash_column_digests(array: _PaArray, field: _FieldLike, algorithm: Literal["xxh32"]) -> pa.UInt32Array: ...
@overload
def xxhash_column_digests(array: _PaArray, field: _FieldLike, algorithm: Literal["xxh64", "xxh3-64", "xxh3"] = ...) -> pa.UInt64Array: ...
@overload
def xxhash_column_digests(array: _PaArray, field: _FieldLike, algorithm: Literal["xxh3-128", "xxh128"]) -> pa.FixedSizeBinaryArray: ...
@overload
def xxhash_column_digests(array: _PaArray, field: _FieldLike, algorithm: str = ...) -> _PaArray: ...
def xxhash_digest(data: _Digestible, algorithm: str) -> Digest: ...  # The seed-0 Digest of data under an algorithm.
def xxhash_is_secretable(algorithm: str) -> bool: ...  # Whether the algorithm takes a custom secret.
def xxhash_is_seedable(algorithm: str) -> bool: ...  # Whether the algorithm takes a seed.
@overload
def xxhash_row_digests(batch: pa.RecordBatch, algorithm: Literal["xxh32"]) -> pa.UInt32Array: ...
@overload
def xxhash_row_digests(batch: pa.RecordBatch, algorithm: Literal["xxh64", "xxh3-64", "xxh3"] = ...) -> pa.UInt64Array: ...
@overload
def xxhash_row_digests(batch: pa.RecordBatch, algorithm: Literal["xxh3-128", "xxh128"]) -> pa.FixedSizeBinaryArray: ...
@overload
def xxhash_row_digests(batch: pa.RecordBatch, algorithm: str = ...) -> _PaArray: ...
def xxhash_secret_minimum_length() -> int: ...  # The shortest custom secret XXH3 accepts, in bytes.
def xxhash_width(algorithm: str) -> int: ...  # The digest width in bytes.
def zlib_dumps(data: _Buffer, level: int | None = ...) -> bytes: ...  # Encode one zlib value; `level` is the shared 0-9 scale.
def zlib_dumps_raw(data: _Buffer, level: int | None = ...) -> bytes: ...  # Encode one raw DEFLATE value, the framing a zip member and an Avro `deflate` block carry; `level` is the shared 0-9 scale.
def zlib_loads(data: _Buffer) -> bytes: ...  # Decode one zlib value, as `zlib.decompress` reads the same bytes.
def zlib_loads_raw(data: _Buffer) -> bytes: ...  # Decode one raw DEFLATE value - no zlib header, no checksum - as `zlib.decompress(data, -zlib.MAX_WBITS)` reads the same bytes.
def zstd_dumps(data: _Buffer, level: int | None = ...) -> bytes: ...  # Encode one Zstandard value; `level` is the shared 0-9 scale.
def zstd_loads(data: _Buffer) -> bytes: ...  # Decode one Zstandard value.

@disjoint_base
class Uri(metaclass=_NbType):
    def __init__(self, value: _UriLike) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[str]: ...
    def __truediv__(self, value: str | os.PathLike[str], /) -> Self: ...
    def __rtruediv__(self, value: str | os.PathLike[str], /) -> Self: ...
    def __getitem__(self, key: SupportsIndex, /) -> str: ...
    def __len__(self) -> int: ...
    def __contains__(self, key: object, /) -> bool: ...
    def parameters(self, decode: bool = ...) -> Parameters: ...  # A live view of the query as key and value pairs; `decode` speaks decoded text.
    @staticmethod
    def from_value(value: _UriLike) -> Uri: ...  # The identifier a Uri, a URI string or a path-like value names, as the
    @staticmethod
    def from_str(value: str) -> Uri: ...  # Parse URI text; always a plain Uri.
    @staticmethod
    def from_json(value: str) -> Uri: ...  # Read the JSON document `into_json` writes; a plain Uri.
    @staticmethod
    def from_path(value: str | os.PathLike[str]) -> Uri: ...  # The file URI of a local path (str or os.PathLike[str]).
    @staticmethod
    def from_parts(scheme: str, authority: str, path: str, query: str | None = ..., fragment: str | None = ...) -> Uri: ...  # Assemble and validate a URI from its components (stored, escaped form).
    def is_virtual_hosted(self) -> bool: ...  # Whether an object-store location names its bucket in the host.
    def is_storage(self) -> bool: ...  # Whether the scheme names a storage location.
    def query(self, decode: bool = ...) -> str | None: ...  # The query without "?", or None; `decode` decodes escapes.
    def fragment(self, decode: bool = ...) -> str | None: ...  # The fragment without "#", or None; `decode` decodes escapes.
    def path_text(self, decode: bool = ...) -> str: ...  # The path text; `decode` decodes escapes.
    def into_url(self) -> Url: ...  # This value as a Url, when it is one.
    def into_urn(self) -> Urn: ...  # This value as a Urn, when it is one.
    def into_arn(self) -> Arn: ...  # This value as an Arn, when it is one.
    def locator(self) -> Url: ...  # The Url this identifier resolves to; a location answers itself.
    def into_path(self) -> str: ...  # The local platform path of a file URI.
    def __fspath__(self) -> str: ...  # The local platform path of a file URI.
    def into_json(self) -> str: ...  # The JSON document of the six components.
    def validate(self) -> None: ...  # Re-check the value; raises ValueError naming the first rule broken.
    def stable_hash(self) -> int: ...  # The XXH3-64 digest of the text, unsigned; does not freeze.
    def joinpath(self, *others: str | os.PathLike[str]) -> Uri: ...  # A new Uri with each path component joined in turn.
    def set_query(self, query: str | None, /) -> None: ...  # Replace the query (without "?"); None removes it.
    def set_file_name(self, value: str) -> None: ...  # Replace the file name.
    def set_stem(self, value: str) -> None: ...  # Replace the stem, keeping the final extension.
    def set_extension(self, value: str) -> None: ...  # Replace the final extension.
    def set_extensions(self, values: Iterable[str]) -> None: ...  # Replace every extension by the list, in order.
    def set_mime_type(self, value: _MimeTypeLike) -> None: ...  # The final extension becomes the MIME type's preferred one.
    def set_media_type(self, value: _MediaTypeLike) -> None: ...  # The extensions become those the media type names.
    def remove_extension(self) -> bool: ...  # Remove the final extension; whether anything was removed.
    def clear_extensions(self) -> bool: ...  # Remove every extension; whether anything was removed.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def scheme(self) -> str: ...  # The scheme's name.
    @property
    def authority(self) -> str: ...  # The authority text as held; empty when there is none.
    @property
    def has_authority(self) -> bool: ...  # Whether the text carries the "//" marker.
    @property
    def path(self) -> str: ...  # The path text, escapes as written.
    @property
    def user(self) -> str | None: ...  # The user of the authority's user information, or None.
    @property
    def password(self) -> str | None: ...  # The password of the user information, or None.
    @property
    def host_port(self) -> str: ...  # The authority after its user information.
    @property
    def hostname(self) -> str | None: ...  # The host, or None.
    @property
    def port(self) -> int | None: ...  # The explicit port, or None.
    @property
    def default_port(self) -> int | None: ...  # The scheme's default port, or None.
    @property
    def bucket(self) -> str | None: ...  # The object-store bucket, or None.
    @property
    def key(self) -> str | None: ...  # The object-store key, or None for other locations.
    @property
    def region(self) -> str | None: ...  # The object-store region, or None.
    @property
    def account(self) -> str | None: ...  # The storage account, or None.
    @property
    def store_endpoint(self) -> str | None: ...  # The endpoint an object-store client addresses, or None.
    @property
    def path_segments(self) -> tuple[str, ...]: ...  # The non-empty path segments.
    @property
    def parts(self) -> tuple[str, ...]: ...  # The path components with dot segments applied.
    @property
    def parent(self) -> Uri: ...  # The containing location (a copy when there is none).
    @property
    def parents(self) -> tuple[Uri, ...]: ...  # Every ancestor, closest first.
    @property
    def file_name(self) -> str | None: ...  # The last path piece, or None.
    @property
    def stem(self) -> str | None: ...  # The file name without its final extension, or None.
    @property
    def extension(self) -> str | None: ...  # The final extension, or None.
    @property
    def extensions(self) -> tuple[str, ...]: ...  # Every extension of the file name, in order.
    @property
    def mime_type(self) -> MimeType: ...  # The MIME type the extension names.
    @property
    def media_type(self) -> MediaType: ...  # The media type the file name names.

@final
class Arn(Uri, metaclass=_NbType):
    def __init__(self, value: _UriLike) -> None: ...
    @staticmethod
    def from_value(value: _UriLike) -> Arn: ...  # As the constructor.
    @staticmethod
    def from_uri(value: _UriLike) -> Arn: ...  # Narrow an identifier, URI text or path-like value.
    @staticmethod
    def from_str(value: str) -> Arn: ...  # Parse the text and narrow it.
    @staticmethod
    def from_json(value: str) -> Arn: ...  # Read the JSON document of a URI and narrow it.
    def into_uri(self) -> Uri: ...  # This name as the identifier it narrows.
    @staticmethod
    def from_parts(partition: str, service: str, region: str, account: str, resource: str) -> Arn: ...  # type: ignore[override]
    def set_file_name(self, value: str) -> None: ...  # Replace the leaf name.
    def set_stem(self, value: str) -> None: ...  # Replace the leaf's stem, keeping its last extension.
    def set_extension(self, value: str) -> None: ...  # Replace the leaf's last extension.
    def set_extensions(self, values: Iterable[str]) -> None: ...  # Replace every extension of the leaf, in order.
    def set_mime_type(self, value: _MimeTypeLike) -> None: ...  # The last extension becomes the MIME type's preferred one.
    def set_media_type(self, value: _MediaTypeLike) -> None: ...  # The extensions become those the media type names.
    def remove_extension(self) -> bool: ...  # Remove the leaf's last extension; whether the value changed.
    def clear_extensions(self) -> bool: ...  # Remove every extension of the leaf; whether the value changed.
    @property
    def file_name(self) -> str | None: ...  # The leaf name, or None.
    @property
    def stem(self) -> str | None: ...  # The leaf name without its last extension, or None.
    @property
    def extension(self) -> str | None: ...  # The leaf's last extension, or None.
    @property
    def extensions(self) -> list[str]: ...  # type: ignore[override]
    @property
    def mime_type(self) -> MimeType: ...  # The MIME type the extension names.
    @property
    def media_type(self) -> MediaType: ...  # The media type the leaf name names.
    @property
    def partition(self) -> str: ...  # The partition: `aws`, `aws-cn`, `aws-us-gov`, or another AWS names.
    @property
    def service(self) -> str: ...  # The service namespace: `s3`, `iam`, `lambda`, and the rest.
    @property
    def region(self) -> str | None: ...  # The region, or `None` for a service that spans every region.
    @property
    def account(self) -> str | None: ...  # The owning account, or `None` when the ARN names none.
    @property
    def resource(self) -> str: ...  # The resource field whole, its own `/` and `:` structure kept.
    @property
    def resource_separator(self) -> str | None: ...  # The separator the resource field uses, if it carries one.
    @property
    def resource_type(self) -> str | None: ...  # The text before the resource's first `/` or `:`, or `None` when it holds neither.
    @property
    def resource_id(self) -> str: ...  # What follows the type, or the whole resource when it names no type.
    @property
    def bucket(self) -> str | None: ...  # The bucket an Amazon S3 ARN names, or the table bucket of an Amazon S3 Tables ARN.
    @property
    def key(self) -> str | None: ...  # The object key an Amazon S3 ARN names, below its bucket.
    @property
    def table(self) -> str | None: ...  # The table an Amazon S3 Tables ARN names, below its table bucket.

@final
class ArrowCastPlan(metaclass=_NbType):
    def __init__(self, source: _CastTarget, target: _CastTarget, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> None: ...
    def __repr__(self) -> str: ...
    def apply(self, serie: Serie | _ArrowArray) -> Serie: ...  # Casts one column of the source layout through the plan.
    def preflight(self) -> None: ...  # Run the plan over no rows, so a failure surfaces before any exist.
    @property
    def source(self) -> _PaField: ...  # The Arrow field an input must lay out as
    @property
    def target(self) -> Field: ...  # The field every cast lands under
    @property
    def safe(self) -> bool: ...  # Whether a present value that does not convert becomes null.
    @property
    def nullability(self) -> str: ...  # The policy for a declared value the source cannot fill.
    @property
    def representation(self) -> str: ...  # What a same-width pair carries.
    @property
    def is_identity(self) -> bool: ...  # Whether the plan hands every input of its source layout straight back.

@disjoint_base
class IOBase(metaclass=_NbType):
    def __init__(self, value: object, path: str | os.PathLike[str] | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __str__(self) -> str: ...
    def __iter__(self) -> Listing: ...  # Implement iter(self).
    def __truediv__(self, value: str | os.PathLike[str], /) -> IOBase: ...
    def __rtruediv__(self, value: str | os.PathLike[str], /) -> IOBase: ...
    def __len__(self) -> int: ...
    @classmethod
    def from_bytes(cls, data: _Buffer | None = ..., *, capacity: int | None = ...) -> Self: ...  # A memory buffer holding a copy of the bytes, with room for `capacity`
    def open(self) -> None: ...  # Materialise the resource and cache what repeated calls need.
    def into_handle(self) -> IOBase: ...  # The handle this one wraps, as its own role.
    def close(self) -> None: ...  # Publish and release what `open` cached; the handle stays usable.
    def flush(self) -> None: ...  # Publish buffered writes.
    def clear(self) -> None: ...  # Empty the contents and keep the resource.
    def remove(self, recursive: bool = ...) -> None: ...  # Delete the resource and any cached state.
    def __enter__(self) -> Self: ...  # Open the handle for a `with` block.
    def __exit__(self, exception_type: type[BaseException] | None = ..., exception: BaseException | None = ..., traceback: object | None = ...) -> None: ...  # Close the handle.
    def exists(self) -> bool: ...  # Whether something is at the location.
    def is_dir(self) -> bool: ...  # Whether the resource contains others.
    def is_file(self) -> bool: ...  # Whether the resource is a file.
    def is_atomic(self) -> bool: ...  # Whether the resource is one byte value.
    def is_tabular(self) -> bool: ...  # Whether the resource holds rows.
    def is_io(self) -> bool: ...  # Whether the byte or the record surface is exposed.
    def is_empty(self) -> bool: ...  # Whether the resource holds no bytes.
    def read_bytes(self) -> bytes: ...  # Every byte of the resource.
    def read_text(self) -> str: ...  # Every byte of the resource, decoded as UTF-8.
    def read_range(self, offset: int, length: int, *, cls: type[bytes] | type[str] | None = ...) -> bytes | str: ...  # What exists of a range, as bytes or str.
    def read_range_bytes(self, offset: int, length: int) -> bytes: ...  # What exists of a range: at most `length` bytes.
    def pread_exact(self, offset: int, length: int) -> bytes: ...  # Exactly `length` bytes from `offset`, or an error naming the shortfall.
    def pwrite(self, offset: int, data: _Buffer) -> int: ...  # Write once at `offset`; the bytes that landed.
    def pwrite_all(self, offset: int, data: _Buffer) -> None: ...  # Write every byte at `offset`.
    def write_bytes(self, data: _Buffer) -> int: ...  # Replace the whole content.
    def write_text(self, text: str) -> int: ...  # Replace the whole content with UTF-8 text.
    def read_scalar(self, field: _FieldLike | None = ..., *, cls: type[Scalar] | None = ...) -> Any: ...  # Decode the whole content as one JSON, YAML, or TOML document.
    def write_scalar(self, value: object) -> None: ...  # Encode one Python value as inferred JSON, YAML, or TOML.
    def append_bytes(self, data: _Buffer) -> int: ...  # Write after the last byte; the offset the data landed at.
    def append(self, data: _Buffer | str) -> int: ...  # Write bytes, or a str as UTF-8, after the last byte; the offset the data landed at.
    def record_options(self) -> RecordOptions | TextOptions: ...  # The record options of the handle's encoding, as a new object that may be changed:
    def truncate(self, size: int) -> None: ...  # Cut or zero-extend the resource to `size` bytes.
    def reserve(self, capacity: int) -> None: ...  # Make room for `capacity` bytes.
    def pstream_bytes(self, position: int = ..., batch_size: int = ...) -> ByteIterator: ...  # The bytes from `position` in batches.
    def read_digest(self, algorithm: str = ...) -> Digest: ...  # The digest of every byte, streamed.
    def read_range_digest(self, offset: int, length: int, algorithm: str = ...) -> Digest: ...  # The digest of one window, streamed.
    def joinpath(self, *others: str | os.PathLike[str]) -> IOBase: ...  # The child the paths name, joined in turn.
    def buffered(self, *, page_size: int | None = ..., max_bytes: int | None = ..., ttl: float | None = ...) -> Buffered: ...  # A page cache in front of this handle, which it takes over.
    @property
    def uri(self) -> Uri: ...  # The identifier the handle is addressed by.
    @property
    def url(self) -> Url | None: ...  # The location the handle addresses, or None.
    @property
    def name(self) -> str: ...  # The final component of the location's path; empty when there is none.
    @property
    def size(self) -> int: ...  # How many bytes the resource holds.
    @property
    def capacity(self) -> int: ...  # The bytes the resource can hold without growing.
    @property
    def kind(self) -> str: ...  # The storage role: memory, file, directory, table, namespace, catalog or unknown.
    @property
    def opened(self) -> bool: ...  # Whether the handle holds cached open state.
    @property
    def closed(self) -> bool: ...  # Whether the handle holds no cached open state.
    @property
    def codec(self) -> str | None: ...  # The content coding of the bytes: gzip, zlib, zstd, or None.
    @property
    def media_type(self) -> MediaType: ...  # What the bytes are: declared, else inferred.
    @property
    def parent(self) -> IOBase | None: ...  # The containing resource, or None.
    @property
    def partitions(self) -> tuple[tuple[str, str], ...]: ...  # The Hive partition pairs the location's path spells.
    def read_text_lines(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> TextLines: ...  # The decoded lines of the resource, one `TextLine` at a time, read from a
    def iterdir(self, include_private: bool = ...) -> Listing: ...  # The immediate children, as a lazy iterator.
    def ls(self, recursive: bool = ..., include_private: bool = ...) -> Listing: ...  # The children, and with `recursive` everything below, depth first; the walk
    def glob(self, pattern: str, include_private: bool = ...) -> Listing: ...  # The resources below that match `pattern`, as a lazy iterator.
    def rglob(self, pattern: str, include_private: bool = ...) -> Listing: ...  # `glob` of "**/" followed by `pattern`: the matches at any depth, this
    def children_where(self, filters: dict[str, str] | Sequence[tuple[str, str]], include_private: bool = ...) -> Listing: ...  # The leaves at any depth whose location spells every (column, value)
    def read_arrow_reader(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> pa.RecordBatchReader: ...  # The stored records as a `pyarrow.RecordBatchReader`.
    def read_arrow(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> SerieReader: ...  # The stored records as a `SerieReader`; options as `read_arrow_reader`.
    def read_arrow_field(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> Field: ...  # The non-null struct root field of the stored records, as the options
    def read_records(self, cls: type | None = ..., *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> RecordIterator: ...  # The stored rows one at a time: a `dict` per row (nested structs as
    def read_pandas(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> Iterator[pd.DataFrame]: ...  # A lazy iterator of pandas frames, one per stored batch.
    def read_polars(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> Iterator[pl.DataFrame]: ...  # A lazy iterator of polars frames, one per stored batch.
    def read_pandas_frame(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> pd.DataFrame: ...  # Every stored row in one pandas frame.
    def read_polars_frame(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> pl.DataFrame: ...  # Every stored row in one polars frame.
    def scan_arrow(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> Any: ...  # A `pyarrow.dataset.Scanner`: PyArrow's own over a local, uncompressed
    def scan_polars(self, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> pl.LazyFrame: ...  # A `polars.LazyFrame`: polars' own scan of a local, uncompressed Parquet
    @property
    def row_size(self) -> int: ...  # The number of logical rows, counted without building them: a `Text`
    @property
    def column_size(self) -> int: ...  # The number of columns of the stored records' root field, no row read.
    def write_arrow(self, value: object, mode: str = ..., *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write the rows of any Arrow-convertible value (a `Serie`, `ChunkedSerie`
    def write_arrow_reader(self, reader: object, mode: str, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write the batches of a `pyarrow.RecordBatchReader` or Arrow C stream using an explicit mode (overwrite, append or merge).
    def write_arrow_table(self, table: pa.Table, mode: str, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write the rows of a `pyarrow.Table` using an explicit mode (overwrite, append or merge).
    def write_arrow_batch(self, batch: pa.RecordBatch, mode: str, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write one `pyarrow.RecordBatch` using an explicit mode (overwrite, append or merge).
    def write_pandas(self, frames: object, mode: str, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write pandas frames (one `DataFrame` or an iterable of them, converted one at a time) using an explicit mode (overwrite, append or merge).
    def write_polars(self, frames: object, mode: str, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write polars frames (one `DataFrame` or `LazyFrame`, or an iterable of them) using an explicit mode (overwrite, append or merge).
    def write_pandas_frame(self, frame: object, mode: str, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write one pandas `DataFrame` using an explicit mode (overwrite, append or merge).
    def write_polars_frame(self, frame: object, mode: str, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write one polars `DataFrame` or `LazyFrame` (collected) using an explicit mode (overwrite, append or merge).
    def write_records(self, records: Iterable[object], mode: str, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Write records (mappings, dataclass instances, or sequences in the declared field's column order) using an explicit mode (overwrite, append or merge).
    def overwrite_arrow_reader(self, reader: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Replace this resource with the batches of a `pyarrow.RecordBatchReader` or Arrow C stream.
    def overwrite_arrow_table(self, table: pa.Table, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Replace this resource with the rows of a `pyarrow.Table`.
    def overwrite_arrow_batch(self, batch: pa.RecordBatch, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Replace this resource with one `pyarrow.RecordBatch`.
    def overwrite_pandas(self, frames: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Replace this resource with pandas frames (one `DataFrame` or an iterable of them, converted one at a time).
    def overwrite_polars(self, frames: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Replace this resource with polars frames (one `DataFrame` or `LazyFrame`, or an iterable of them).
    def overwrite_pandas_frame(self, frame: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Replace this resource with one pandas `DataFrame`.
    def overwrite_polars_frame(self, frame: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Replace this resource with one polars `DataFrame` or `LazyFrame` (collected).
    def overwrite_records(self, records: Iterable[object], *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Replace this resource with records (mappings, dataclass instances, or sequences in the declared field's column order).
    def append_arrow_reader(self, reader: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Append the batches of a `pyarrow.RecordBatchReader` or Arrow C stream after this resource's stored rows.
    def append_arrow_table(self, table: pa.Table, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Append the rows of a `pyarrow.Table` after this resource's stored rows.
    def append_arrow_batch(self, batch: pa.RecordBatch, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Append one `pyarrow.RecordBatch` after this resource's stored rows.
    def append_pandas(self, frames: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Append pandas frames (one `DataFrame` or an iterable of them, converted one at a time) after this resource's stored rows.
    def append_polars(self, frames: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Append polars frames (one `DataFrame` or `LazyFrame`, or an iterable of them) after this resource's stored rows.
    def append_pandas_frame(self, frame: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Append one pandas `DataFrame` after this resource's stored rows.
    def append_polars_frame(self, frame: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Append one polars `DataFrame` or `LazyFrame` (collected) after this resource's stored rows.
    def append_records(self, records: Iterable[object], *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Append records (mappings, dataclass instances, or sequences in the declared field's column order) after this resource's stored rows.
    def merge_arrow_reader(self, reader: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Merge the batches of a `pyarrow.RecordBatchReader` or Arrow C stream into this resource's stored rows by the match key (`merge_by`): a stored row whose key comes in is replaced by the last incoming row of that key, new keys follow.
    def merge_arrow_table(self, table: pa.Table, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Merge the rows of a `pyarrow.Table` into this resource's stored rows by the match key (`merge_by`): a stored row whose key comes in is replaced by the last incoming row of that key, new keys follow.
    def merge_arrow_batch(self, batch: pa.RecordBatch, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Merge one `pyarrow.RecordBatch` into this resource's stored rows by the match key (`merge_by`): a stored row whose key comes in is replaced by the last incoming row of that key, new keys follow.
    def merge_pandas(self, frames: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Merge pandas frames (one `DataFrame` or an iterable of them, converted one at a time) into this resource's stored rows by the match key (`merge_by`): a stored row whose key comes in is replaced by the last incoming row of that key, new keys follow.
    def merge_polars(self, frames: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Merge polars frames (one `DataFrame` or `LazyFrame`, or an iterable of them) into this resource's stored rows by the match key (`merge_by`): a stored row whose key comes in is replaced by the last incoming row of that key, new keys follow.
    def merge_pandas_frame(self, frame: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Merge one pandas `DataFrame` into this resource's stored rows by the match key (`merge_by`): a stored row whose key comes in is replaced by the last incoming row of that key, new keys follow.
    def merge_polars_frame(self, frame: object, *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Merge one polars `DataFrame` or `LazyFrame` (collected) into this resource's stored rows by the match key (`merge_by`): a stored row whose key comes in is replaced by the last incoming row of that key, new keys follow.
    def merge_records(self, records: Iterable[object], *, options: RecordOptions | TextOptions | MediaType | MimeType | str | None = ..., **properties: object) -> None: ...  # Merge records (mappings, dataclass instances, or sequences in the declared field's column order) into this resource's stored rows by the match key (`merge_by`): a stored row whose key comes in is replaced by the last incoming row of that key, new keys follow.
    def read_parquet_statistics(self) -> dict[str, Any]: ...  # Read one Parquet leaf's footer statistics without decoding rows.
    def read_parquet_null_count(self, path: str) -> int | None: ...  # The null count one Parquet leaf column records across every row group.
    def read_parquet_split_offsets(self) -> list[int]: ...  # The row-group split offsets a Parquet footer records.
    def read_parquet_geospatial_statistics(self, column: str) -> dict[str, Any]: ...  # Recompute one Parquet geospatial column's bounds and geometry types.
    @classmethod
    def from_fs(cls, filesystem: pafs.FileSystem, path: str | os.PathLike[str], *, uri: str | os.PathLike[str] | None = ...) -> FsPath: ...  # A handle at a path of a pyarrow.fs.FileSystem, resolved as file or
    @classmethod
    def from_uri(cls, uri: str | os.PathLike[str], *, options: Mapping[str, object] | None = ...) -> FsPath: ...  # Resolve one `file`, `s3`, `s3a`, or `s3n` URI through the core parser.
    def __fspath__(self) -> str: ...  # The file-system path of the location.
    def normalize_path(self, path: str | os.PathLike[str]) -> str: ...  # The bound file system's normal form of a path.
    def same_location(self, other: IOBase) -> bool: ...  # Whether both handles name one path of one file system.
    def mkdir(self) -> IOBase: ...  # Make this location a directory, parents too; the folder handle.
    def touch(self) -> None: ...  # Create an empty file here; an existing one keeps its bytes.
    def unlink(self) -> None: ...  # Delete the resource here.
    def delete_root_dir_contents(self) -> None: ...  # Delete all filesystem-root children while retaining its root.
    @property
    def bound_uri(self) -> str | None: ...  # The URI the binding was given, as spelled; None without one.
    @property
    def masked_uri(self) -> str | None: ...  # The bound URI with its credentials masked; None without one.
    @property
    def filesystem(self) -> pafs.FileSystem | None: ...  # The pyarrow.fs.FileSystem the handle is bound to, or None.
    @property
    def path(self) -> str | None: ...  # The path handed to the bound file system, or None.
    def copy_into(self, target: IOBase) -> int: ...  # Copy every byte here into `target`, returning the count.
    def move_into(self, target: IOBase) -> IOBase: ...  # Move this file to the location of `target`; both must be bound to file systems.
    def compress_into(self, target: IOBase, codec: str | None = ..., level: int | None = ...) -> int: ...  # Write every byte here into `target` encoded in a content coding; the bytes written.
    def decompress_into(self, target: IOBase, codec: str | None = ...) -> int: ...  # Write every byte here into `target` decoded from a content coding; the bytes written.
    def into_coded(self, codec: str | None = ..., level: int | None = ...) -> IOBase: ...  # A handle presenting the decoded bytes of this one, which it takes over.
    def into_text(self, options: TextOptions | None = ...) -> IOBase: ...  # This handle read and written as plain-text records, which it takes over.
    def into_media(self) -> IOBase: ...  # This handle read and written as the record encoding its media type names, which it
    def cursor(self, position: int = ...) -> IOCursor: ...  # A raw file object over this handle at `position`.
    def open_input_file(self) -> pa.NativeFile: ...  # The handle as a random-access PyArrow file.
    def open_input_stream(self, compression: str | None = ..., buffer_size: int | None = ...) -> pa.NativeFile: ...  # The handle as a sequential PyArrow input stream.
    def open_output_stream(self, compression: str | None = ..., buffer_size: int | None = ..., metadata: object | None = ...) -> pa.NativeFile: ...  # A PyArrow output stream that replaces the content.
    def open_append_stream(self, compression: str | None = ..., buffer_size: int | None = ..., metadata: object | None = ...) -> pa.NativeFile: ...  # A PyArrow output stream that writes after the current end.
    def info(self) -> pafs.FileInfo: ...  # The bound path as a pyarrow.fs.FileInfo.
    def create_dir(self, recursive: bool = ...) -> FsFolder: ...  # Create the bound directory; its folder handle.
    def delete_dir(self) -> None: ...  # Delete the bound directory.
    def delete_file(self) -> None: ...  # Delete the bound file.
    def delete_dir_contents(self, missing_dir_ok: bool = ...) -> None: ...  # Delete descendants while retaining this directory.

class Media(IOBase, metaclass=_NbType):
    def into_handle(self) -> IOBase: ...  # The byte handle this encoding reads and writes through.

class Avro(Media, metaclass=_NbType):
    ...

@final
class AvroBlock(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def rows(self) -> list[Any]: ...  # Decode this block, applying the iterator's reader schema when supplied.
    @property
    def count(self) -> int: ...  # Rows declared by the block header.
    @property
    def size(self) -> int: ...  # Compressed payload bytes held by this block.

@final
class AvroBlockIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> AvroBlock: ...  # Implement next(self).
    def get(self, key: str) -> str | None: ...
    @property
    def schema(self) -> AvroSchema: ...  # The writer schema read from the container header.
    @property
    def metadata(self) -> dict[str, str]: ...  # Header metadata, excluding Avro's reserved entries.

@final
class AvroContainer(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __len__(self) -> int: ...
    def get(self, key: str) -> str | None: ...
    def stable_hash(self) -> int: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: object) -> Self: ...
    @staticmethod
    def _from_pickle(state: dict[str, Any]) -> AvroContainer: ...  # Rebuild the complete decoded container value for pickle.
    @property
    def schema(self) -> AvroSchema: ...  # The writer schema recorded in the object-container header.
    @property
    def metadata(self) -> dict[str, str]: ...  # User metadata from the header, excluding Avro's reserved entries.
    @property
    def rows(self) -> list[Any]: ...  # Every row decoded through the shared native Scalar conversion.

@disjoint_base
class AvroSchema(metaclass=_NbType):
    def __init__(self, value: object, *, max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @classmethod
    def from_value(cls, value: object, *, max_depth: int | None = ..., max_input_bytes: int | None = ..., max_nodes: int | None = ...) -> Self: ...  # Parse an Avro schema from any accepted schema representation.
    def into_json(self) -> Any: ...
    def into_canonical_form(self) -> str: ...
    def fingerprint(self) -> int: ...
    def stable_hash(self) -> int: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: object) -> Self: ...
    @property
    def kind(self) -> str: ...

@final
class Bound(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __str__(self) -> str: ...
    def eval(self, row: Mapping[str, object] | Sequence[object]) -> Any: ...  # Evaluate this term for one row.
    def matches(self, row: Mapping[str, object] | Sequence[object]) -> bool: ...  # Whether this predicate holds for one row; unknown is no match.
    @property
    def schema(self) -> Field: ...  # The struct root the term was bound against.
    @property
    def field(self) -> Field: ...  # The output field: name, datatype and nullability.
    @property
    def term(self) -> Term: ...  # The term after substitution, folding and ordering, in the schema's spelling.
    @property
    def is_predicate(self) -> bool: ...  # Whether the term answers a boolean (or only nulls).
    @property
    def columns(self) -> list[str]: ...  # The schema columns the term reads, in index order.
    @property
    def column_indices(self) -> list[int]: ...  # The schema column indices the term reads, ascending, each once.
    @property
    def reads_rows(self) -> bool: ...  # Whether answering the term reads row data.
    def evaluate_arrow_batch(self, batch: pa.RecordBatch) -> _PaArray: ...  # The term's value for every row of a batch.
    def filter_mask_arrow_batch(self, batch: pa.RecordBatch) -> _PaArray: ...  # The rows the predicate answers true for, as a mask.
    def filter_arrow_batch(self, batch: pa.RecordBatch) -> pa.RecordBatch: ...  # The rows the predicate answers true for.
    def filter_arrow_reader(self, reader: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # Filter every batch a reader yields, lazily.
    def statistics_prune(self, bounds: Bounds) -> bool: ...  # Whether a container with these statistics may hold a matching row. False is a proof: the
    def statistics_certainty(self, bounds: Bounds) -> bool | None: ...  # What the statistics settle: True when every row matches, False when none does, None when
    def explain(self) -> str: ...  # The bound tree, one node per line with its datatype and cost.
    def partition_split(self) -> tuple[Filter, Filter]: ...  # (the conjuncts reading only partition columns, the rest), each as a `Filter`.

@final
class BoundSelector(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def apply_row(self, row: Mapping[str, object] | Sequence[object]) -> dict[str, Any]: ...  # The row this selector publishes from one row.
    def apply_arrow_batch(self, batch: pa.RecordBatch) -> pa.RecordBatch: ...  # The columns this selector publishes from a batch.
    def apply_arrow_reader(self, reader: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # Publish every batch of a stream as it is pulled.
    def explain(self) -> str: ...  # The bound plan, one node per line.
    @property
    def schema(self) -> Field: ...  # The struct root the selector reads.
    @property
    def output(self) -> Field: ...  # The struct root the selector publishes.
    @property
    def projections(self) -> list[Bound]: ...  # One bound term per output column, in output order.
    @property
    def is_all(self) -> bool: ...  # Whether every input column is published unchanged by `*`.
    @property
    def is_identity(self) -> bool: ...  # Whether publishing changes nothing.

@disjoint_base
class Bounds(metaclass=_NbType):
    def __init__(self, rows: int | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    @staticmethod
    def from_partitions(schema: _FieldLike, partitions: Iterable[tuple[str, str]]) -> Bounds: ...  # The bounds the key=value segments of a path imply: each named column holds its one value.
    def with_column(self, name: str, minimum: object | None = ..., maximum: object | None = ..., nulls: int | None = ...) -> Self: ...  # Record one column's minimum, maximum, and null count.
    def column(self, name: str) -> tuple[Scalar | None, Scalar | None, int | None] | None: ...  # The (minimum, maximum, nulls) first recorded for a column (ASCII case ignored), or None.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...

class Buffer(IOBase, metaclass=_NbType):
    ...

class Buffered(IOBase, metaclass=_NbType):
    def has_cached_page(self, index: int) -> bool: ...  # Whether the page of that index is resident.
    def page_index(self, offset: int) -> int: ...  # The index of the page holding an offset.
    def page_start(self, index: int) -> int: ...  # The offset a page starts at.
    def clear_cache(self) -> None: ...  # Drop every page; the options stay.
    def into_handle(self) -> IOBase: ...  # The handle underneath the cache, as its own role.
    @property
    def page_size(self) -> int: ...  # The bytes of one page.
    @property
    def max_bytes(self) -> int: ...  # The byte budget of resident pages.
    @property
    def ttl(self) -> float: ...  # Seconds a page survives untouched.
    @property
    def cached_bytes(self) -> int: ...  # The bytes of the resident pages.
    @property
    def cached_pages(self) -> int: ...  # How many pages are resident.

@disjoint_base
class ByteIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> bytes: ...  # Implement next(self).

@final
class BytesParameters(metaclass=_NbType):
    def __init__(self, layout: str = ..., bound: int | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def stable_hash(self) -> int: ...  # A deterministic cross-language hash of the canonical spelling.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def layout(self) -> str: ...  # The canonical name of the byte leaf.
    @property
    def bound(self) -> int | None: ...  # The width of fixed_binary or the maximum of sized_binary.
    @property
    def fixed(self) -> int | None: ...  # The width of fixed_binary, else None.
    @property
    def max(self) -> int | None: ...  # The maximum of sized_binary, else None.

@final
class ChunkedSerie(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[Scalar]: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: SupportsIndex, /) -> Scalar: ...
    @overload
    def __getitem__(self, key: slice, /) -> ChunkedSerie: ...
    def __contains__(self, key: object, /) -> bool: ...
    @classmethod
    def empty(cls, field: _FieldLike) -> Self: ...  # The chunked serie of no chunks under `field`.
    @classmethod
    def from_serie(cls, serie: Serie) -> Self: ...  # One held column as the one chunk it is, sharing its buffers; a run
    @classmethod
    def from_series(cls, chunks: Iterable[Serie], field: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Self: ...  # Hold `chunks`, each a `Serie` column, under one field: the first
    @classmethod
    def from_arrow_chunked_array(cls, chunked: _ArrowChunked, field: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Self: ...  # Take Arrow arrays as chunks: of their own layout, or cast into
    @classmethod
    def from_arrow_reader(cls, reader: _ArrowStream, root: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Self: ...  # Drain a record batch stream into its chunks, one per batch and none
    @classmethod
    def from_(cls, value: object, field: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Self: ...  # Read any columnar object, or any value a `Scalar` holds, as chunks:
    def chunk(self, index: int) -> Serie | None: ...  # Chunk `index`, or `None` past the last.
    def null_count(self) -> int: ...
    def is_empty(self) -> bool: ...
    def is_null(self, index: int) -> bool: ...
    def scalar(self, index: int) -> Scalar: ...  # Row `index`, built as one value out of the chunk that holds it.
    def get(self, index: int) -> Scalar | None: ...  # Row `index`, or `None` past the end.
    def rows(self) -> list[Scalar]: ...  # Every row, chunk after chunk, each built once.
    def as_py(self) -> list[Any]: ...  # Every row as the Python value it is, a record as a `dict`.
    def slice(self, offset: int, length: int) -> ChunkedSerie: ...  # `length` rows from `offset`, keeping the chunks the window reaches.
    def child(self, name: str) -> ChunkedSerie | None: ...  # A record's child named `name` in every chunk - a table's column - or
    def child_at(self, index: int) -> ChunkedSerie | None: ...  # A record's child, or a union's member, at `index` in every chunk.
    def children(self) -> list[ChunkedSerie]: ...  # Every child of a record, or member of a union, in every chunk.
    def items(self) -> ChunkedSerie | None: ...  # A sequence's items, a mapping's entries, an encoding's values.
    def get_child_by_path(self, path: str) -> ChunkedSerie | None: ...  # The chunked column `path` reaches, spelled as a field path.
    def push_chunk(self, chunk: Serie, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> None: ...  # Append one chunk: a column under the field as it stands, any other
    def into_serie(self) -> Serie: ...  # Every row as one column: the one join, handed out as its leaf class.
    def cast(self, field: _CastTarget, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> ChunkedSerie: ...  # Every chunk under `field`, one plan compiled and applied to each; a
    def into_arrow_chunked_array(self) -> _PaChunkedArray: ...  # Every chunk's buffers as one `pyarrow.ChunkedArray`, shared: one
    def into_arrow_reader(self) -> pa.RecordBatchReader: ...  # Every chunk as one batch of a `pyarrow.RecordBatchReader`: a record's
    def into_arrow_table(self) -> pa.Table: ...  # Every chunk as one batch of a `pyarrow.Table`.
    def into_pandas(self) -> pd.DataFrame: ...  # Every row as one pandas frame.
    def into_polars(self) -> pl.DataFrame: ...  # Every row as one polars frame.
    def into_numpy(self) -> _NDArray: ...  # Every row as one `NumPy` array, which `PyArrow`'s own conversion of
    def __copy__(self) -> Self: ...  # A copy sharing every chunk's buffers.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def field(self) -> Field: ...  # The field every chunk is typed by.
    @property
    def dtype(self) -> DataType: ...  # `serie(<the field named item>)`: what a column of this field declares.
    @property
    def chunks(self) -> list[Serie]: ...  # Every chunk, in order, each handed out as its own leaf class.
    @property
    def num_chunks(self) -> int: ...  # How many chunks the rows are cut into.

class Coded(IOBase, metaclass=_NbType):
    @property
    def level(self) -> int: ...  # The compression level writes through this coding are encoded at.
    def into_handle(self) -> IOBase: ...  # The handle holding the *encoded* bytes, as its own role.

@final
class DataType(metaclass=_NbType):
    def __init__(self, value: _DataTypeLike) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[Field]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: SupportsIndex | str, /) -> Field: ...
    def __setitem__(self, key: SupportsIndex | str, value: _FieldLike, /) -> None: ...  # Set self[key] to value.
    def __delitem__(self, key: SupportsIndex | str, /) -> None: ...  # Delete self[key].
    def __contains__(self, key: object, /) -> bool: ...
    def into_dict(self) -> dict[str, Any]: ...  # Project this value onto a plain structural mapping.
    @staticmethod
    def from_dict(value: Mapping[str, object]) -> DataType: ...  # Read this value back from a plain structural mapping.
    def into_json(self, *, indent: int | None = ...) -> str: ...  # Serialize as deterministic structural JSON.
    def into_json_bytes(self, *, indent: int | None = ...) -> bytes: ...  # Serialize to structural JSON bytes.
    @staticmethod
    def from_json(value: str | builtins.bytes) -> DataType: ...
    def into_yaml(self, *, indent: int | None = ...) -> str: ...  # Serialize as YAML: block style, one key per line.
    @staticmethod
    def from_yaml(value: str) -> DataType: ...  # Deserialize and validate from structural YAML.
    def into_toml(self, *, indent: int | None = ...) -> str: ...  # Serialize as TOML.
    @staticmethod
    def from_toml(value: str) -> DataType: ...  # Deserialize and validate from structural TOML.
    def unnest_fields(self) -> list[Field]: ...  # Every leaf under this node, named by its dotted path.
    def explode_fields(self) -> list[Field]: ...  # This node's children with every collection replaced by what it holds.
    @staticmethod
    def from_value(value: _DataTypeLike) -> DataType: ...  # Convert any supported object (a DataType, datatype text, an Arrow type or a
    @staticmethod
    def from_str(value: str) -> DataType: ...  # Parse a DataType from its text form.
    @staticmethod
    def from_fields(fields: Iterable[Field]) -> DataType: ...  # A struct DataType whose children are the given fields, in order.
    @staticmethod
    def from_pyhint(hint: _TypeHint) -> DataType: ...  # Infer a DataType from a Python type annotation.
    @staticmethod
    def from_logical_name(name: str) -> DataType: ...  # The DataType a registered logical name spells (case, blanks, hyphens and
    @staticmethod
    def logical_names() -> dict[str, DataType]: ...  # A new dict from every registered logical name to its DataType.
    @staticmethod
    def _serie(kind: str, item: Field, length: int | None = ...) -> DataType: ...  # Internal serie-layout constructor preserving the exact child Field.
    @staticmethod
    def _union(fields: Iterable[tuple[int, Field]], mode: str) -> DataType: ...  # Internal Union constructor preserving exact child Fields.
    @staticmethod
    def _dictionary(key: DataType, value: DataType) -> DataType: ...  # Internal Dictionary constructor preserving exact native datatypes.
    @staticmethod
    def _map(entries: Field, keys_sorted: bool) -> DataType: ...  # Internal Map constructor preserving the exact entries Field.
    @staticmethod
    def _run_end_encoded(run_ends: Field, values: Field) -> DataType: ...  # Internal run-end constructor preserving both exact child Fields.
    @staticmethod
    def variant(fields: Iterable[Field] | None = ...) -> DataType: ...  # Builds a variant datatype, or the dense-union sugar over members.
    @classmethod
    def string(cls, layout: str = ..., charset: str | None = ..., bound: int | None = ...) -> Self: ...  # The string datatype of a layout spelling, an optional charset and an optional bound,
    @classmethod
    def bytes(cls, layout: str = ..., bound: int | None = ...) -> Self: ...  # The byte datatype of a layout spelling and an optional bound, resolved as
    @staticmethod
    def utf8() -> DataType: ...  # Unbounded UTF-8 text with 32-bit offsets.
    @staticmethod
    def large_utf8() -> DataType: ...  # Unbounded UTF-8 text with 64-bit offsets.
    @staticmethod
    def utf8_view() -> DataType: ...  # Unbounded UTF-8 text in the view layout.
    @staticmethod
    def ascii() -> DataType: ...  # Unbounded US-ASCII text with 32-bit offsets: every byte below 0x80, none NUL.
    @staticmethod
    def fixed_utf8(width: int) -> DataType: ...  # UTF-8 text of exactly `width` stored bytes, padded with trailing NUL.
    @staticmethod
    def fixed_ascii(width: int) -> DataType: ...  # US-ASCII text of exactly `width` stored bytes, padded with trailing NUL.
    @staticmethod
    def binary() -> DataType: ...  # Unbounded bytes with 32-bit offsets.
    @staticmethod
    def large_binary() -> DataType: ...  # Unbounded bytes with 64-bit offsets.
    @staticmethod
    def binary_view() -> DataType: ...  # Unbounded bytes in the view layout.
    @staticmethod
    def fixed_size_binary(width: int) -> DataType: ...  # Bytes of exactly `width` per value (fixed_binary).
    def into_arrow(self) -> pa.DataType: ...
    def into_arrow_schema(self) -> pa.Schema: ...  # Projects a Struct datatype as a `pyarrow.Schema`.
    @staticmethod
    def from_arrow(value: pa.DataType | _PaField | pa.Schema) -> DataType: ...
    def arrow_scalar(self, value: object, *, safe: bool = ...) -> _PaScalar: ...  # Constructs a `PyArrow` scalar with this exact datatype.
    def field(self, key: SupportsIndex | str | None = ..., *, idx: int | None = ..., path: str | None = ...) -> Field: ...  # Returns the nested child a position or a path names.
    def get_field(self, key: SupportsIndex | str | None = ..., *, idx: int | None = ..., path: str | None = ...) -> Field | None: ...  # Returns the nested child a position or a path names, or `None`.
    def field_at(self, index: int) -> Field: ...  # Returns the nested child at `index`.
    def get_field_at(self, index: int) -> Field | None: ...  # Returns the nested child at `index`, or `None`.
    def field_by_path(self, path: str) -> Field: ...  # Returns the nested child a dotted path names.
    def get_field_by_path(self, path: str) -> Field | None: ...  # Returns the nested child a dotted path names, or `None`.
    def set_field(self, key: SupportsIndex | str | None = ..., child: _FieldLike | None = ..., *, idx: int | None = ..., path: str | None = ...) -> None: ...  # Replaces the child a position names, or places `child` at a path.
    def set_field_at(self, index: int, child: _FieldLike) -> None: ...  # Replaces the nested child at `index`; the new child keeps its own name.
    def set_field_by_path(self, path: str, child: _FieldLike) -> None: ...  # Replaces the child a path names, or appends it under the parent the path leads to.
    def remove_field(self, key: SupportsIndex | str | None = ..., *, idx: int | None = ..., path: str | None = ...) -> Field: ...  # Removes a struct child a position or a path names and returns it.
    def remove_field_at(self, index: int) -> Field: ...  # Removes the struct child at `index` and returns it.
    def remove_field_by_path(self, path: str) -> Field: ...  # Removes the struct child a path names and returns it.
    def with_fields(self, fields: Iterable[_FieldLike]) -> DataType: ...  # Rebuild this nested datatype with replacement children.
    def equals(self, other: DataType, with_metadata: bool = ...) -> bool: ...  # Compare recursively, optionally ignoring metadata on every child Field.
    def stable_hash(self) -> int: ...
    def show_diffs(self, other: DataType, with_metadata: bool = ..., return_equal: bool = ...) -> DifferenceIterator: ...  # Iterate stable, terminal-readable recursive difference lines.
    def show_diff(self, other: DataType, with_metadata: bool = ..., return_equal: bool = ...) -> str: ...  # Join every recursive difference line.
    @staticmethod
    def _simple(kind: str) -> DataType: ...  # Internal constructor of the parameter-free datatype whose canonical identifier is `kind`.
    @staticmethod
    def _temporal(kind: str, unit: str, timezone: _TimezoneLike | None = ...) -> DataType: ...  # Internal constructor of the temporal datatype `kind` at `unit`; `timezone` serves datetime64.
    @staticmethod
    def time(unit: str) -> DataType: ...  # Creates a time-of-day datatype: time32 for seconds and milliseconds, time64 for finer units.
    @staticmethod
    def duration32(unit: str) -> DataType: ...  # Creates a 32-bit duration datatype counting in `unit` (day to nanosecond).
    @staticmethod
    def duration64(unit: str) -> DataType: ...  # Creates a 64-bit duration datatype counting in `unit` (day to nanosecond).
    @staticmethod
    def decimal(precision: int | str, scale: int = ...) -> DataType: ...  # Creates the narrowest decimal datatype whose maximum precision holds `precision`.
    @staticmethod
    def _decimal(kind: str, precision: int | str, scale: int = ...) -> DataType: ...  # Internal constructor of the decimal datatype `kind` at exactly that width.
    @staticmethod
    def geometry(crs: str | None = ...) -> DataType: ...  # Creates a geometry datatype: planar features as Well-Known Binary.
    @staticmethod
    def geography(crs: str | None = ..., algorithm: str | None = ...) -> DataType: ...  # Creates a geography datatype: features on a sphere or spheroid.
    def default_scalar(self) -> Scalar: ...  # The canonical default of this datatype: false, zero, the empty text, bytes
    def is_default_value(self, value: object) -> bool: ...  # Whether the value is this datatype's canonical default, answered without
    def pretty(self) -> str: ...  # A readable, indented rendering of this value and everything under it.
    def _repr_pretty_(self, printer: _PrettyPrinter, _cycle: bool) -> None: ...  # The readable rendering, for `IPython` and notebook cells.
    def merge_with(self, other: _DataTypeLike, upscale: bool = ...) -> DataType: ...  # Returns the datatype that holds both this one and `other`.
    def validate(self) -> None: ...  # Re-check every parameter and child, raising `ValueError` on one.
    def into_scheme_compat(self, target: str) -> DataType: ...  # Returns a recursively normalized datatype for a named compatibility target.
    @property
    def id(self) -> str: ...  # The variant's keyword ("int32", "decimal128", "sorted_map", ...).
    @property
    def kind(self) -> str: ...  # The coarse kind ("integer", "text", "nested", ...).
    @property
    def is_nested(self) -> bool: ...  # Whether the type holds children, looking through dictionary values and run-end values.
    @property
    def is_parameterized(self) -> bool: ...  # Whether the type carries parameters beyond its keyword, so `id` alone cannot rebuild it.
    @property
    def is_wrapper(self) -> bool: ...  # Whether the type is a dictionary or run_end_encoded.
    @property
    def is_integer(self) -> bool: ...  # Whether the type is a signed or unsigned integer.
    @property
    def is_signed_integer(self) -> bool: ...  # Whether the type is int8 to int64.
    @property
    def is_unsigned_integer(self) -> bool: ...  # Whether the type is uint8 to uint64.
    @property
    def is_floating(self) -> bool: ...  # Whether the type is float16, float32 or float64.
    @property
    def is_decimal(self) -> bool: ...  # Whether the type is a decimal of any width.
    @property
    def is_temporal(self) -> bool: ...  # Whether the type is a date, time, timestamp, duration or interval.
    @property
    def is_binary(self) -> bool: ...  # Whether the type is one of the six byte layouts.
    @property
    def is_string(self) -> bool: ...  # Whether the type is one of the eighteen string layouts.
    @property
    def string_parameters(self) -> StringParameters | None: ...  # The layout, charset and bound of a string type, as StringParameters; None otherwise.
    @property
    def bytes_parameters(self) -> BytesParameters | None: ...  # The layout and bound of a byte type, as BytesParameters; None otherwise.
    @property
    def charset(self) -> str | None: ...  # The charset of a string type; None otherwise.
    @property
    def is_numeric(self) -> bool: ...  # Whether the type is an integer, floating or decimal type.
    @property
    def is_bytes(self) -> bool: ...  # Whether values are held as bytes: text, code and byte types.
    @property
    def is_ordered(self) -> bool: ...  # Whether values of the type sort: every kind but nested and geospatial.
    @property
    def fixed_byte_width(self) -> int | None: ...  # The bytes one value takes when the layout has a fixed width; None otherwise.
    @property
    def is_code(self) -> bool: ...  # Whether the type is one of the thirteen code vocabularies.
    @property
    def code_name(self) -> str | None: ...  # The code's keyword; None for every other type.
    @property
    def code_width(self) -> int | None: ...  # The most bytes a value of the code may hold; None otherwise.
    @property
    def timezone(self) -> Timezone | None: ...  # The Timezone of a datetime64 (NAIVE when it has none); None otherwise.
    @property
    def keys_sorted(self) -> bool | None: ...  # Whether a map's keys are sorted; None for every other type.
    @property
    def dictionary_key(self) -> DataType | None: ...  # A copy of a dictionary's key type; None otherwise.
    @property
    def dictionary_value(self) -> DataType | None: ...  # A copy of a dictionary's value type; None otherwise.
    @property
    def union_type_ids(self) -> tuple[int, ...] | None: ...  # A union's member type ids in member order; None otherwise.
    @property
    def union_mode(self) -> str | None: ...  # "sparse" or "dense" for a union; None otherwise.
    @property
    def crs(self) -> str | None: ...  # The coordinate reference system of a geometry or geography; None otherwise.
    @property
    def has_default_crs(self) -> bool | None: ...  # Whether a geometry or geography declares "OGC:CRS84"; None otherwise.
    @property
    def edge_algorithm(self) -> str | None: ...  # The declared edge algorithm of a geography; None when there is none.
    def _time_unit(self) -> str | None: ...  # The temporal unit of a timestamp, time or duration; None otherwise.
    def _timezone(self) -> str | None: ...  # The zone name of a datetime64 ("NAIVE" when it has none); None otherwise.
    def _fixed_size_serie_length(self) -> int | None: ...  # The length of a fixed-size serie; None otherwise.
    def _dictionary_value_type(self) -> DataType: ...  # A copy of a dictionary's value type.
    PARSE_RECURSION_LIMIT: ClassVar[int]
    @staticmethod
    def from_regex(regex: str, autotype: bool = ...) -> DataType: ...  # Build a Struct from named regex captures without reading data.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    def ascii_packed(self, value: str | builtins.bytes) -> int: ...  # The integer of a short US-ASCII value under this code or fixed_ascii type:
    def ascii_value(self, packed: int) -> str: ...  # The US-ASCII text an integer of `ascii_packed` stands for.
    def uuid_packed(self, value: str | builtins.bytes) -> int: ...  # The integer of a UUID's sixteen bytes, read big-endian; the value is sixteen
    def uuid_value(self, packed: int) -> str: ...  # The hyphenated lower-case UUID text of an integer of `uuid_packed`.
    def default_pyhint(self) -> _TypeHint: ...  # The Python type annotation the package pairs with this datatype.
    def scalar(self, value: object) -> Scalar: ...  # Check one value against this datatype and restate it as the datatype declares.

@final
class DifferenceIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> str: ...  # Implement next(self).

@disjoint_base
class Compaction(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @staticmethod
    def _from_pickle(files_before: int, files_after: int, bytes_rewritten: int) -> Compaction: ...  # Rebuild a compaction report from its three counts.
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash of the three counts.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def files_before(self) -> int: ...  # How many live data files were read and replaced.
    @property
    def files_after(self) -> int: ...  # How many data files the rewrite produced in their place.
    @property
    def bytes_rewritten(self) -> int: ...  # The recorded size of the replaced files, in bytes.

@disjoint_base
class DataFile(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash of the description.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @staticmethod
    def _from_pickle(state: dict[str, object]) -> DataFile: ...  # Rebuild the complete immutable data-file description for pickle.
    @property
    def path(self) -> str: ...  # The file's location, as a URI.
    @property
    def mime_type(self) -> MimeType: ...  # The encoding the file uses.
    @property
    def partition(self) -> tuple[Any, ...]: ...  # The partition tuple, one value per partition field of the spec.
    @property
    def record_count(self) -> int: ...  # The rows in the file.
    @property
    def file_size_in_bytes(self) -> int: ...  # The size of the file in bytes.
    @property
    def value_counts(self) -> dict[int, int]: ...  # The values per column, keyed by field identifier.
    @property
    def null_value_counts(self) -> dict[int, int]: ...  # The nulls per column, keyed by field identifier.
    @property
    def nan_value_counts(self) -> dict[int, int]: ...  # The NaN values per column, keyed by field identifier.
    @property
    def column_sizes(self) -> dict[int, int]: ...  # The stored bytes per column, keyed by field identifier.
    @property
    def lower_bounds(self) -> dict[int, bytes]: ...  # The minimum per column, keyed by field identifier.
    @property
    def upper_bounds(self) -> dict[int, bytes]: ...  # The maximum per column, keyed by field identifier.
    @property
    def split_offsets(self) -> list[int]: ...  # The byte offsets a reader may split the file at.
    @property
    def key_metadata(self) -> bytes | None: ...  # Implementation-specific encryption key metadata.
    @property
    def equality_ids(self) -> list[int] | None: ...  # Field identifiers used by an equality-delete file.
    @property
    def sort_order_id(self) -> int | None: ...  # The sort order the file was written in, when one applies.
    @property
    def first_row_id(self) -> int | None: ...  # First row identifier assigned to this v3 data file.
    @property
    def referenced_data_file(self) -> str | None: ...  # Data file referenced by position-delete metadata.
    @property
    def content_offset(self) -> int | None: ...  # Byte offset of referenced v3 content.
    @property
    def content_size_in_bytes(self) -> int | None: ...  # Byte length of referenced v3 content.
    @property
    def content(self) -> int: ...  # Zero for rows, one for position deletes, two for equality deletes.

@disjoint_base
class IcebergOptions(metaclass=_NbType):
    def __init__(self, *, commit_retries: int = ..., commit_min_backoff_ms: int = ..., commit_max_backoff_ms: int = ..., commit_total_timeout_ms: int = ..., target_file_size: int = ..., read_parallelism: int = ..., read_parallel_min_files: int = ..., read_parallel_min_file_size: int = ..., write_parallelism: int = ..., write_staging: str | os.PathLike[str] = ..., compact_after_commits: int = ..., data_mime_type: _MimeTypeLike = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @staticmethod
    def _from_pickle(state: dict[str, object]) -> IcebergOptions: ...  # Rebuild exactly the options that were explicitly configured.
    def stable_hash(self) -> int: ...  # Return a deterministic hash of every explicitly configured option.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def commit_retries(self) -> int: ...  # How many beaten commit attempts are retried. Default: 4.
    @commit_retries.setter
    def commit_retries(self, value: int) -> None: ...
    @property
    def commit_min_backoff_ms(self) -> int: ...  # The first commit retry wait in milliseconds. Default: 100.
    @commit_min_backoff_ms.setter
    def commit_min_backoff_ms(self, value: int) -> None: ...
    @property
    def commit_max_backoff_ms(self) -> int: ...  # The largest commit retry wait in milliseconds. Default: 60000.
    @commit_max_backoff_ms.setter
    def commit_max_backoff_ms(self, value: int) -> None: ...
    @property
    def commit_total_timeout_ms(self) -> int: ...  # The total commit retry-delay budget in milliseconds. Default: 1800000.
    @commit_total_timeout_ms.setter
    def commit_total_timeout_ms(self, value: int) -> None: ...
    @property
    def target_file_size(self) -> int: ...  # The size a data file aims for, in bytes. Default: 512 MiB.
    @target_file_size.setter
    def target_file_size(self, value: int) -> None: ...
    @property
    def read_parallelism(self) -> int: ...  # How many data files a scan decodes at once. Default: the host's available parallelism, from 1 to 8.
    @read_parallelism.setter
    def read_parallelism(self, value: int) -> None: ...
    @property
    def read_parallel_min_files(self) -> int: ...  # How many large-enough files justify a parallel scan. Default: 2.
    @read_parallel_min_files.setter
    def read_parallel_min_files(self, value: int) -> None: ...
    @property
    def read_parallel_min_file_size(self) -> int: ...  # The recorded size below which a file does not count toward a parallel scan, in bytes. Default: 64 KiB.
    @read_parallel_min_file_size.setter
    def read_parallel_min_file_size(self, value: int) -> None: ...
    @property
    def write_parallelism(self) -> int: ...  # How many partition groups a commit writes at once. Default: the configured read_parallelism, else the host default.
    @write_parallelism.setter
    def write_parallelism(self, value: int) -> None: ...
    @property
    def write_staging(self) -> str | None: ...  # Where a commit stages its files before uploading them: 'off' or a local folder URL. Default: None, leaving the choice to the table (the temporary folder for a remote root, off for a local one).
    @write_staging.setter
    def write_staging(self, value: str | os.PathLike[str]) -> None: ...
    @property
    def compact_after_commits(self) -> int | None: ...  # After how many data commits an automatic compaction runs. Default: None; a configured 0 also reads as None.
    @compact_after_commits.setter
    def compact_after_commits(self, value: int) -> None: ...
    @property
    def data_mime_type(self) -> MimeType: ...  # The MIME type of new data files. Default: MimeType.PARQUET.
    @data_mime_type.setter
    def data_mime_type(self, value: _MimeTypeLike) -> None: ...

@disjoint_base
class ManifestFile(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def is_data(self) -> bool: ...  # Whether the manifest lists data files rather than delete files.
    @staticmethod
    def _from_pickle(state: dict[str, object]) -> ManifestFile: ...  # Rebuild the complete immutable manifest-list row for pickle.
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash of the row.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def path(self) -> str: ...  # The manifest's location, as a URI.
    @property
    def length(self) -> int: ...  # The size of the manifest in bytes.
    @property
    def partition_spec_id(self) -> int: ...  # The identifier of the spec the manifest's entries were written under.
    @property
    def content(self) -> str: ...  # Whether the manifest lists `data` files or `deletes`.
    @property
    def sequence_number(self) -> int: ...  # The commit order assigned when the manifest was added.
    @property
    def min_sequence_number(self) -> int: ...  # The lowest commit order of any entry in the manifest.
    @property
    def added_snapshot_id(self) -> int: ...  # The snapshot that added the manifest.
    @property
    def added_files_count(self) -> int | None: ...  # The files the manifest marks added.
    @property
    def existing_files_count(self) -> int | None: ...  # The files the manifest marks existing.
    @property
    def deleted_files_count(self) -> int | None: ...  # The files the manifest marks deleted.
    @property
    def added_rows_count(self) -> int | None: ...  # The rows in the added files.
    @property
    def existing_rows_count(self) -> int | None: ...  # The rows in the existing files.
    @property
    def deleted_rows_count(self) -> int | None: ...  # The rows in the deleted files, when reported.
    @property
    def partitions(self) -> tuple[tuple[bool, bool | None, bytes | None, bytes | None], ...]: ...  # Partition summaries in the partition spec's field order.
    @property
    def key_metadata(self) -> bytes | None: ...  # Implementation-specific encryption metadata for the manifest file.
    @property
    def first_row_id(self) -> int | None: ...  # First row identifier assigned by a v3 manifest.

@disjoint_base
class PartitionField(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @classmethod
    def from_json(cls, document: object) -> Self: ...  # Read one native partition-field JSON value.
    def into_json(self) -> dict[str, Any]: ...  # Return the native partition-field JSON value as natural Python data.
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash of the field.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def name(self) -> str: ...  # The partition column's name, which is also its directory prefix.
    @property
    def transform(self) -> str: ...  # The transform's Iceberg name, such as `identity` or `bucket[16]`.
    @property
    def source_id(self) -> int: ...  # The identifier of the schema field this partitions on.
    @property
    def field_id(self) -> int: ...  # The identifier of the partition field itself.

@disjoint_base
class PartitionSpec(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __len__(self) -> int: ...
    @classmethod
    def from_json(cls, document: object) -> Self: ...  # Read one native partition-spec JSON value.
    @classmethod
    def unpartitioned(cls) -> Self: ...  # The unpartitioned spec, which every table has as spec zero.
    @classmethod
    def identity(cls, schema: _FieldLike, columns: Iterable[str], *, spec_id: int = ...) -> Self: ...  # Partition on the named columns' values, unchanged.
    def is_unpartitioned(self) -> bool: ...  # Whether the spec partitions on nothing.
    def into_json(self) -> dict[str, Any]: ...  # Return the native partition-spec JSON value as natural Python data.
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash of the spec.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def spec_id(self) -> int: ...  # The identifier of this spec within the table.
    @property
    def fields(self) -> list[PartitionField]: ...  # The partition columns, in the order they nest as directories.

@disjoint_base
class ScanPlan(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @staticmethod
    def _from_pickle(record_count: int, files_planned: int, files_skipped: int, manifests_read: int, manifests_skipped: int) -> ScanPlan: ...  # Rebuild the complete count report without planning a scan.
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash of the five counts.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def record_count(self) -> int: ...  # The rows the planned files hold, as the manifests counted them.
    @property
    def files_planned(self) -> int: ...  # How many data files the scan will open.
    @property
    def files_skipped(self) -> int: ...  # How many live data files the metadata let the scan leave closed.
    @property
    def manifests_read(self) -> int: ...  # How many manifests had to be opened to plan the scan.
    @property
    def manifests_skipped(self) -> int: ...  # How many manifests the manifest-list summaries alone ruled out.

@disjoint_base
class Snapshot(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @classmethod
    def from_json(cls, document: object) -> Self: ...  # Read one native snapshot JSON value.
    def into_json(self, version: int = ...) -> dict[str, Any]: ...  # Return the native snapshot JSON value for one Iceberg format version.
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash of the snapshot.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def snapshot_id(self) -> int: ...  # The identifier of this snapshot, unique within the table.
    @property
    def parent_snapshot_id(self) -> int | None: ...  # The snapshot this one was produced from, when there was one.
    @property
    def sequence_number(self) -> int | None: ...  # The commit order, absent in v1 tables.
    @property
    def timestamp_ms(self) -> int: ...  # When the commit happened, in milliseconds since the Unix epoch.
    @property
    def manifest_list(self) -> str: ...  # The location of the manifest list this snapshot's manifests are in.
    @property
    def manifests(self) -> tuple[str, ...] | None: ...  # Direct manifest locations carried by a v1 snapshot.
    @property
    def operation(self) -> str: ...  # What the commit did, defaulting to `append`.
    @property
    def schema_id(self) -> int | None: ...  # The schema in effect when the snapshot was written.
    @property
    def encryption_key_id(self) -> str | None: ...  # V3 encryption key used by this snapshot, when encrypted.
    @property
    def first_row_id(self) -> int | None: ...  # First row identifier assigned by a v3 snapshot.
    @property
    def added_rows(self) -> int | None: ...  # Rows added by a v3 snapshot.
    @property
    def summary(self) -> dict[str, str]: ...  # Everything the commit recorded about itself.

@disjoint_base
class Table(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    @classmethod
    def open(cls, root: IOBase) -> Self: ...  # Open the table a container handle addresses.
    @classmethod
    def create(cls, root: IOBase, schema: _FieldLike, partition_by: PartitionSpec | str | Iterable[str] | None = ..., *, format_version: int | None = ...) -> Self: ...  # Create a table, writing its first metadata document.
    @classmethod
    def open_or_create(cls, root: IOBase, schema: _FieldLike, partition_by: PartitionSpec | str | Iterable[str] | None = ..., *, format_version: int | None = ...) -> Self: ...  # Open the table if it exists, creating it otherwise.
    def append(self, batches: object, *, options: IcebergOptions | None = ...) -> None: ...  # Append `batches` as a new snapshot, keeping everything already stored.
    def compact(self) -> Compaction: ...  # Merge the current snapshot's undersized data files, partition by partition, as one replace snapshot.
    def create_branch(self, name: str, snapshot_id: int) -> None: ...  # Create a branch at one retained snapshot, as one metadata commit.
    def create_tag(self, name: str, snapshot_id: int) -> None: ...  # Create a tag at one retained snapshot, as one metadata commit.
    def data_files(self) -> list[tuple[DataFile, PartitionSpec]]: ...  # Every live data file of the current snapshot, with the spec it was written under.
    def evolve_schema(self, schema: _FieldLike) -> int: ...  # Add a schema, make it current, and write a new metadata document.
    def expire_snapshots(self, older_than_ms: int | None = ..., retain_last: int | None = ..., snapshot_ids: Sequence[int] | None = ...) -> list[int]: ...  # Expire the snapshots retention no longer keeps, returning their ids.
    def fast_forward(self, name: str, snapshot_id: int) -> None: ...  # Move a branch forward to a descendant snapshot, as one metadata commit.
    def inspect_files(self) -> pa.RecordBatchReader: ...  # Render the live data files of the current snapshot.
    def inspect_history(self) -> pa.RecordBatchReader: ...  # Render when each snapshot became current, oldest first.
    def inspect_snapshots(self) -> pa.RecordBatchReader: ...  # Render every retained snapshot with its operation and summary.
    def manifests(self) -> list[ManifestFile]: ...  # Every manifest the current snapshot points at.
    def manifests_at(self, snapshot_id: int) -> list[ManifestFile]: ...  # Every manifest one retained snapshot points at.
    def merge(self, batches: object, merge_by: _SelectorLike, *, safe: bool = ..., options: IcebergOptions | None = ...) -> None: ...  # Merge `batches` into the stored rows, matching on `merge_by`.
    def merge_where(self, filters: Mapping[str, object] | Iterable[tuple[str, object]] | None, batches: object, merge_by: _SelectorLike, *, safe: bool = ..., options: IcebergOptions | None = ...) -> None: ...  # Merge `batches` into the rows `filters` selects.
    def options(self) -> IcebergOptions: ...  # The table's effective options, resolved field by field: the explicit override, then the table property of the same name, then the default.
    def overwrite(self, batches: object, *, options: IcebergOptions | None = ...) -> None: ...  # Replace every row with `batches` as a new snapshot.
    def overwrite_where(self, filters: Mapping[str, str] | Iterable[tuple[str, str]] | None, batches: object, *, options: IcebergOptions | None = ...) -> None: ...  # Replace only the rows `filters` selects with `batches`, keeping every other file.
    def plan(self, filters: Mapping[str, object] | Iterable[tuple[str, object]] | None = ...) -> ScanPlan: ...  # Count what a scan of the current snapshot with the filters would read, reading no row.
    def plan_at(self, snapshot_id: int, filters: Mapping[str, object] | Iterable[tuple[str, object]] | None = ...) -> ScanPlan: ...  # Count what a scan of a retained snapshot would read, with the pruning `plan` uses.
    def plan_matching(self, filter: _FilterLike) -> dict[str, int]: ...  # Report what one predicate lets the scan leave alone.
    def remove_ref(self, name: str) -> None: ...  # Remove one branch or tag, as one metadata commit.
    def scan(self, field: _FieldLike | None = ..., *, options: IcebergOptions | None = ...) -> pa.RecordBatchReader: ...  # Read the current snapshot as a `pyarrow.RecordBatchReader`.
    def scan_at(self, snapshot_id: int, filters: Mapping[str, object] | Iterable[tuple[str, object]] | None = ..., schema: _FieldLike | None = ..., *, options: IcebergOptions | None = ...) -> pa.RecordBatchReader: ...  # Read a retained snapshot as the schema it was written under.
    def scan_matching(self, filter: _FilterLike, schema: _FieldLike | None = ...) -> pa.RecordBatchReader: ...  # Read the rows matching one predicate as a `pyarrow.RecordBatchReader`.
    def scan_ref(self, name: str, filters: Mapping[str, object] | Iterable[tuple[str, object]] | None = ..., field: _FieldLike | None = ..., *, options: IcebergOptions | None = ...) -> pa.RecordBatchReader: ...  # Read the snapshot a branch or tag names, as the schema it was written under.
    def scan_where(self, filters: Mapping[str, object] | Iterable[tuple[str, object]] | None = ..., field: _FieldLike | None = ..., *, options: IcebergOptions | None = ...) -> pa.RecordBatchReader: ...  # Read the rows of the current snapshot whose columns equal the filters.
    def set_options(self, options: IcebergOptions) -> None: ...  # Store an explicit options override every later call resolves first.
    def snapshot_by_ref(self, name: str) -> Snapshot: ...  # Return the retained snapshot a branch or tag names.
    def update_properties(self, updates: Mapping[str, str] | Iterable[tuple[str, str]] | None = ..., removes: Iterable[str] | None = ...) -> None: ...  # Set and remove free-form table properties as one metadata commit.
    def update_schema(self) -> SchemaUpdate: ...  # Start recording a column-level schema evolution against this table.
    @property
    def root(self) -> IOBase: ...  # The folder the table lives in.
    @property
    def spec(self) -> PartitionSpec: ...  # The partition spec new data is written against.
    @property
    def location(self) -> str: ...  # The table's base location, as a URI.
    @property
    def version(self) -> int: ...  # The version number of the current metadata document.
    @property
    def schema(self) -> Field: ...  # The schema new data is written against.
    @property
    def schemas(self) -> list[Field]: ...  # Every schema the table has had, by identifier.
    @property
    def format_version(self) -> int: ...  # The Iceberg format version the metadata is written in.
    @property
    def table_uuid(self) -> str: ...  # The stable identifier of the table itself.
    @property
    def properties(self) -> dict[str, str]: ...  # The free-form table properties the metadata document carries.
    @property
    def current_snapshot(self) -> Snapshot | None: ...  # The snapshot a reader sees, when the table has one.
    @property
    def snapshots(self) -> list[Snapshot]: ...  # Every retained snapshot, oldest first.
    @property
    def target_file_size(self) -> int: ...  # The size a data file aims for, in bytes.
    @property
    def metadata_location(self) -> str: ...  # The location of the current metadata document, as a URI.
    @property
    def metadata_file_name(self) -> str: ...  # The name of the current metadata document.


@disjoint_base
class SchemaUpdate(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def add_column(self, parent: str, field: _FieldLike) -> Self: ...  # Record a new column under `parent`: the empty text for the root, or a dotted path to a nested struct.
    def drop_column(self, path: str) -> Self: ...  # Record the removal of the column at `path`, retiring its identifier.
    def rename_column(self, path: str, name: str) -> Self: ...  # Record a rename; the column keeps its identifier, so rows written under the old name stay readable.
    def update_doc(self, path: str, doc: str) -> Self: ...  # Record a new ICEBERG:doc documentation string on the column at `path`.
    def make_nullable(self, path: str) -> Self: ...  # Record that the column at `path` becomes optional.
    def update_type(self, path: str, dtype: _DataTypeLike) -> Self: ...  # Record a type promotion, tested against the legal Iceberg promotions when the update commits.
    def commit(self) -> None: ...  # Play the recorded operations back and write one new metadata document.
    def __enter__(self) -> Self: ...  # Enter the update's scope; the recording happens inside it.
    def __exit__(self, exception_type: type[BaseException] | None = ..., exception: BaseException | None = ..., traceback: object | None = ...) -> bool: ...  # Leave the scope: a clean exit commits, an exception discards.

@disjoint_base
class Catalog(metaclass=_NbType):
    def __init__(self, warehouse: IOBase | str | os.PathLike[str]) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def append(self, name: str, data: object, *, options: IcebergOptions | None = ...) -> Table: ...  # Append rows to the table a dotted name addresses, creating it from the rows' schema on first write.
    def namespace(self, name: str) -> Namespace: ...  # The Namespace view of a dotted name; nothing is read until it is used, so a bad or missing name fails only then.
    def overwrite(self, name: str, data: object, *, options: IcebergOptions | None = ...) -> Table: ...  # Replace every row of the table a dotted name addresses, creating it from the rows' schema on first write.
    def table(self, name: str) -> Table: ...  # Open the table a dotted name addresses.
    def update_properties(self, updates: Mapping[str, str] | Iterable[tuple[str, str]] | None = ..., removes: Iterable[str] | None = ...) -> None: ...  # Set and remove catalog properties as one whole-document write.
    @property
    def warehouse(self) -> IOBase: ...  # A new handle of the warehouse location.
    @property
    def namespaces(self) -> Namespaces: ...  # The namespaces directly below the warehouse.
    @property
    def tables(self) -> Tables: ...  # The tables directly below the warehouse; indexing also takes fully dotted names.
    @property
    def properties(self) -> dict[str, str]: ...  # The catalog's properties, ascending by key (empty without a document).

@disjoint_base
class Namespace(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def update_properties(self, updates: Mapping[str, str] | Iterable[tuple[str, str]] | None = ..., removes: Iterable[str] | None = ...) -> None: ...  # Set and remove this namespace's properties as one whole-document write.
    @property
    def name(self) -> str: ...  # The full dotted name, counted from the warehouse.
    @property
    def tables(self) -> Tables: ...  # The tables directly in this namespace.
    @property
    def namespaces(self) -> Namespaces: ...  # The namespaces directly in this namespace.
    @property
    def properties(self) -> dict[str, str]: ...  # This namespace's properties, ascending by key (empty without a document).

@disjoint_base
class Namespaces(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __iter__(self) -> IcebergNames: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: str, /) -> Namespace: ...
    def __contains__(self, key: object, /) -> bool: ...
    def create(self, name: str) -> Namespace: ...  # Create a namespace; any existing entry at the name is an error.
    def items(self) -> IcebergNamespaceIterator: ...  # The (name, Namespace) pairs of the children, read lazily.
    def keys(self) -> IcebergNames: ...  # The names of the child namespaces, read lazily.
    def open_or_create(self, name: str) -> Namespace: ...  # The namespace, its folder created when nothing is there.
    def values(self) -> IcebergNamespaceIterator: ...  # The child namespaces, read lazily.

@disjoint_base
class Tables(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __iter__(self) -> IcebergNames: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: str, /) -> Table: ...
    def __contains__(self, key: object, /) -> bool: ...
    def append(self, name: str, data: object, *, options: IcebergOptions | None = ...) -> Table: ...  # Append rows to the named table of this level, creating it from the rows' schema on first write.
    def create(self, name: str, schema: _FieldLike) -> Table: ...  # Create a table; any existing entry at the name is an error.
    def items(self) -> IcebergTableIterator: ...  # The (name, Table) pairs of this level, each table opened when reached.
    def keys(self) -> IcebergNames: ...  # The names of the tables of this level, read lazily.
    def open_or_create(self, name: str, schema: _FieldLike) -> Table: ...  # The table, created with `schema` when nothing is there.
    def overwrite(self, name: str, data: object, *, options: IcebergOptions | None = ...) -> Table: ...  # Replace every row of the named table of this level, creating it from the rows' schema on first write.
    def values(self) -> IcebergTableIterator: ...  # The tables of this level, each opened when reached.

@disjoint_base
class IcebergNames(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...
    def __next__(self) -> str: ...

@disjoint_base
class IcebergNamespaceIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...
    def __next__(self) -> Namespace | tuple[str, Namespace]: ...

@disjoint_base
class IcebergTableIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...
    def __next__(self) -> Table | tuple[str, Table]: ...

@disjoint_base
class Digest(metaclass=_NbType):
    def __init__(self, value: str) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __int__(self) -> int: ...  # int(self)
    def __index__(self) -> int: ...
    def __len__(self) -> int: ...
    @classmethod
    def from_int(cls, algorithm: str, value: int) -> Self: ...  # The digest of an algorithm with an integer value, cut to the algorithm's width.
    @classmethod
    def from_bytes(cls, algorithm: str, data: _Buffer) -> Self: ...  # The digest of an algorithm from its big-endian bytes, exactly the algorithm's width.
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash of the algorithm and value.
    def __bytes__(self) -> bytes: ...  # The big-endian bytes, exactly `width` of them.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def algorithm(self) -> str: ...  # The canonical algorithm token.
    @property
    def width(self) -> int: ...  # The width in bytes.
    @property
    def bits(self) -> int: ...  # The width in bits.

@disjoint_base
class Digester(metaclass=_NbType):
    def __init__(self, algorithm: str = ..., *, seed: int | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def write_bytes(self, data: _Digestible) -> None: ...  # Feed str, bytes or a byte buffer.
    def write_scalar(self, value: Scalar) -> None: ...  # Feed the canonical bytes of a Scalar's value.
    def write_reader(self, source: _Readable) -> int: ...  # Drain an object with read(size); answers the bytes fed.
    def apply_arrow_batch(self, root: _FieldLike, batch: pa.RecordBatch, *, force: bool = ...) -> pa.RecordBatch: ...  # Fill the digest holders `root` declares in `batch`; this state is only read.
    def as_digest(self) -> Digest: ...  # The Digest of everything fed so far.
    def as_int(self) -> int: ...  # The digest of everything fed so far, as an int.
    def clear(self) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def algorithm(self) -> str: ...  # The canonical algorithm token.

@disjoint_base
class Expression(metaclass=_NbType):
    def __init__(self, value: _ExpressionLike) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @staticmethod
    def parse(text: str) -> Expression: ...  # Read one statement or several separated by `;`.
    @staticmethod
    def from_json(document: str) -> Expression: ...  # Read an expression from its structural JSON document.
    @staticmethod
    def select(selector: _SelectorLike | Expression) -> Expression: ...  # The expression of a select clause.
    @staticmethod
    def filter(filter: _FilterLike | Expression) -> Expression: ...  # The expression of a where clause.
    @staticmethod
    def plan(plan: _PlanLike) -> Expression: ...  # The simplest expression a plan is.
    @staticmethod
    def sequence(steps: Iterable[_ExpressionLike]) -> Expression: ...  # Steps applied one after another; one step is that step itself.
    def as_selector(self) -> Selector | None: ...  # The selector of a select expression, else None.
    def as_filter(self) -> Filter | None: ...  # The filter of a where expression, else None.
    def as_plan(self) -> Plan | None: ...  # The plan of a plan expression, else None.
    def columns(self) -> list[str]: ...  # Every top-level column the expression reads from its input.
    def parameters(self) -> list[str]: ...  # Every parameter the expression names, first seen first.
    def simplify(self) -> Expression: ...  # The same kind of expression with every clause simplified.
    def check_budget(self) -> None: ...  # Raise `ValueError` when a term is past the depth or node limit.
    def explain(self) -> str: ...  # The expression drawn as a tree.
    def into_json(self) -> str: ...  # The structural JSON document of the expression.
    def stable_hash(self) -> int: ...  # The XXH3-64 digest of the canonical text, the same in every process.
    def apply_field(self, root: _FieldLike) -> Field: ...  # The struct root the expression publishes from `root`.
    def apply_records(self, rows: Iterable[object], schema: _FieldLike | None = ...) -> Records: ...  # The native rows the expression publishes.
    def apply_arrow_batch(self, batch: pa.RecordBatch) -> pa.RecordBatch: ...  # The expression applied to one batch; always a new batch.
    def apply_arrow_reader(self, reader: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # The expression applied to every batch of a stream, lazily.
    def apply_arrow_table(self, table: pa.Table) -> pa.Table: ...  # The expression applied to one table.
    def apply_arrow_array(self, array: _PaArray | _ArrowArrayExporter) -> _PaArray: ...  # The expression applied to one struct array.
    @overload
    def apply_arrow(self, value: pa.RecordBatch) -> pa.RecordBatch: ...
    @overload
    def apply_arrow(self, value: pa.Table) -> pa.Table: ...
    @overload
    def apply_arrow(self, value: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # A batch, table or stream with the expression applied, as the same kind.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def kind(self) -> str: ...  # "select", "where", "plan" or "sequence".
    @property
    def is_selector(self) -> bool: ...  # Whether this is a select expression.
    @property
    def is_filter(self) -> bool: ...  # Whether this is a where expression.
    @property
    def is_plan(self) -> bool: ...  # Whether this is a plan expression.
    @property
    def is_sequence(self) -> bool: ...  # Whether this is a sequence.
    @property
    def is_identity(self) -> bool: ...  # Whether applying the expression changes nothing.
    @property
    def steps(self) -> list[Expression]: ...  # A sequence's steps; any other expression as its one step.

@final
class Field(metaclass=_NbType):
    def __init__(self, name: str, dtype: _DataTypeLike, nullable: bool = ..., metadata: _Metadata | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[Field]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: SupportsIndex | str, /) -> Field: ...
    def __setitem__(self, key: SupportsIndex | str, value: _FieldLike, /) -> None: ...  # Set self[key] to value.
    def __delitem__(self, key: SupportsIndex | str, /) -> None: ...  # Delete self[key].
    def __contains__(self, key: object, /) -> bool: ...
    def set_name(self, value: str) -> None: ...  # Replace the physical name this field is stored under.
    def set_dtype(self, value: _DataTypeLike) -> None: ...  # Replace the datatype, validated against this field's own declarations.
    def set_nullable(self, value: bool) -> None: ...  # Replace whether a value of this field may be absent.
    def validate(self) -> None: ...  # Re-check the recursive datatype and this field's own declarations.
    @staticmethod
    def from_str(value: str) -> Field: ...  # Parse field text: a name and a datatype, or the `field(...)` form `str` writes.
    @staticmethod
    def from_value(value: _FieldLike) -> Field: ...  # A new Field from a Field, a dataclass, a field string or a PyArrow Field.
    def _freeze(self) -> None: ...  # Makes a cached class field immutable at the Python boundary.
    @property
    def name(self) -> str: ...  # The physical name.
    @property
    def dtype(self) -> DataType: ...  # A read-only copy of the datatype.
    @property
    def nullable(self) -> bool: ...  # Whether a value may be absent.
    def scalar(self, value: object) -> Scalar: ...  # Check one value against this field and restate it as the field declares.
    def from_natural_value(self, value: object) -> Scalar: ...  # Recover this field's typed value from a natural text-shaped one.
    def default_scalar(self) -> Scalar: ...  # Returns the core-selected Field default as one generic `Scalar`.
    def validate_value(self, value: object) -> None: ...  # Check one row against this struct root, raising `ValueError` on a miss.
    def canonicalize_value(self, value: object) -> Scalar: ...  # Check one row and restate it in the exact form this root stores.
    def set_comment(self, value: str) -> None: ...
    def set_display(self, value: str) -> None: ...
    def set_description(self, value: str) -> None: ...
    def set_alias(self, value: str) -> None: ...
    def set_accept(self, value: str) -> None: ...
    def set_accept_encoding(self, value: str) -> None: ...
    def set_accept_language(self, value: str) -> None: ...
    def set_accept_ranges(self, value: str) -> None: ...
    def set_cache_control(self, value: str) -> None: ...
    def set_content_disposition(self, value: str) -> None: ...
    def set_content_encoding(self, value: str) -> None: ...
    def set_content_language(self, value: str) -> None: ...
    def set_content_location(self, value: str) -> None: ...
    def set_content_range(self, value: str) -> None: ...
    def set_content_type(self, value: str) -> None: ...
    def set_etag(self, value: str) -> None: ...
    def set_expires(self, value: str) -> None: ...
    def set_last_modified(self, value: str) -> None: ...
    def set_range(self, value: str) -> None: ...
    def set_vary(self, value: str) -> None: ...
    def remove_comment(self) -> str | None: ...
    def remove_display(self) -> str | None: ...
    def remove_description(self) -> str | None: ...
    def remove_alias(self) -> str | None: ...
    def remove_accept(self) -> str | None: ...
    def remove_accept_encoding(self) -> str | None: ...
    def remove_accept_language(self) -> str | None: ...
    def remove_accept_ranges(self) -> str | None: ...
    def remove_cache_control(self) -> str | None: ...
    def remove_content_disposition(self) -> str | None: ...
    def remove_content_encoding(self) -> str | None: ...
    def remove_content_language(self) -> str | None: ...
    def remove_content_location(self) -> str | None: ...
    def remove_content_range(self) -> str | None: ...
    def remove_content_type(self) -> str | None: ...
    def remove_etag(self) -> str | None: ...
    def remove_expires(self) -> str | None: ...
    def remove_last_modified(self) -> str | None: ...
    def remove_range(self) -> str | None: ...
    def remove_vary(self) -> str | None: ...
    def set_content_length(self, value: int) -> None: ...
    def remove_content_length(self) -> int | None: ...
    def set_mime_type(self, value: _MimeTypeLike) -> None: ...
    def remove_mime_type(self) -> MimeType | None: ...
    def set_media_type(self, value: _MediaTypeLike) -> None: ...
    def remove_media_type(self) -> MediaType | None: ...
    def set_http_location(self, value: _UriLike) -> None: ...
    def remove_http_location(self) -> Url | None: ...
    def set_location(self, value: _UriLike) -> None: ...
    def remove_location(self) -> Url | None: ...
    @property
    def comment(self) -> str | None: ...
    @property
    def display(self) -> str | None: ...
    @property
    def description(self) -> str | None: ...
    @property
    def alias(self) -> str | None: ...
    @property
    def accept(self) -> str | None: ...
    @property
    def accept_encoding(self) -> str | None: ...
    @property
    def accept_language(self) -> str | None: ...
    @property
    def accept_ranges(self) -> str | None: ...
    @property
    def cache_control(self) -> str | None: ...
    @property
    def content_disposition(self) -> str | None: ...
    @property
    def content_encoding(self) -> str | None: ...
    @property
    def content_language(self) -> str | None: ...
    @property
    def content_location(self) -> str | None: ...
    @property
    def content_range(self) -> str | None: ...
    @property
    def content_type(self) -> str | None: ...
    @property
    def etag(self) -> str | None: ...
    @property
    def expires(self) -> str | None: ...
    @property
    def last_modified(self) -> str | None: ...
    @property
    def range(self) -> str | None: ...
    @property
    def vary(self) -> str | None: ...
    @property
    def content_length(self) -> int | None: ...
    @property
    def mime_type(self) -> MimeType: ...
    @property
    def media_type(self) -> MediaType: ...
    @property
    def http_location(self) -> Url | None: ...
    @property
    def location(self) -> Url | None: ...
    @staticmethod
    def from_pyhint(name: str, hint: _TypeHint, metadata: _Metadata | None = ...) -> Field: ...  # Infers a native field from a name and Python type annotation.
    def default_pyhint(self) -> _TypeHint: ...  # Returns the cached Python annotation corresponding to this Field.
    def into_dataclass(self, name: str | None = ..., *, module: str | None = ...) -> type[Any]: ...  # Builds a plain dataclass whose fields follow this native Struct field.
    def into_scheme_compat(self, target: str) -> Field: ...  # Returns a recursively normalized field for a named compatibility target.
    def equals(self, other: Field, with_metadata: bool = ...) -> bool: ...  # Compare recursively, optionally ignoring metadata on every Field.
    def layout_eq(self, other: _FieldLike) -> bool: ...  # Compare name, nullability, and nested layout, ignoring all metadata.
    def stable_hash(self) -> int: ...  # The cross-language hash of the compact text: XXH3-64, seed 0.
    def stable_layout_hash(self) -> int: ...  # The cross-language hash of name, datatype, and nullability alone.
    def __copy__(self) -> Self: ...  # A copy that keeps the frozen mark and can be hashed or changed on its own.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...  # The same as `__copy__`: the parts a field shares are never changed in place.
    def pretty(self) -> str: ...  # A readable, indented rendering of this value and everything under it.
    def _repr_pretty_(self, printer: _PrettyPrinter, _cycle: bool) -> None: ...  # The readable rendering, for `IPython` and notebook cells.
    def set_metadata(self, values: _Metadata | None = ..., /, **kwargs: str) -> None: ...  # Replace every metadata entry with exactly these, atomically.
    @property
    def metadata(self) -> FieldMetadata: ...  # A live mapping view of this field's metadata.
    def protocol(self, scheme: str) -> ProtocolField: ...  # Returns one protocol's properties as a live view of this field.
    @property
    def http(self) -> ProtocolField: ...  # Returns the live HTTP and HTTPS property view.
    @property
    def file(self) -> ProtocolField: ...  # Returns the live file protocol property view.
    @property
    def urn(self) -> ProtocolField: ...  # Returns the live uniform resource name property view.
    @property
    def postgres(self) -> ProtocolField: ...  # Returns the live short-spelling `PostgreSQL` property view.
    @property
    def postgresql(self) -> ProtocolField: ...  # Returns the live long-spelling `PostgreSQL` property view.
    @property
    def mysql(self) -> ProtocolField: ...  # Returns the live `MySQL` property view.
    @property
    def arrow(self) -> ProtocolField: ...  # Returns the live Arrow property view.
    @property
    def sql(self) -> ProtocolField: ...  # Returns the live generic SQL property view.
    @property
    def glue(self) -> ProtocolField: ...  # Returns the live AWS Glue property view.
    @property
    def iceberg(self) -> ProtocolField: ...  # Returns the live Apache Iceberg property view.
    @property
    def fix(self) -> ProtocolField: ...  # Returns the live Financial Information eXchange property view.
    @property
    def field_properties(self) -> ProtocolField: ...  # Returns the live Tessmar field property view.
    @property
    def digest(self) -> ProtocolField: ...  # Returns the live row-digest property view.
    @property
    def identity(self) -> ProtocolField: ...  # Returns the live generic field-identity property view.
    @property
    def partition(self) -> ProtocolField: ...  # Returns the live generic partition-field property view.
    @property
    def transform(self) -> ProtocolField: ...  # Returns the live generic transform-field property view.
    @property
    def s3(self) -> ProtocolField: ...  # Returns the live Amazon S3 property view.
    @property
    def gs(self) -> ProtocolField: ...  # Returns the live Google Cloud Storage property view.
    @property
    def az(self) -> ProtocolField: ...  # Returns the live Azure Blob Storage property view.
    @property
    def spark(self) -> ProtocolField: ...  # Returns the live Apache Spark property view.
    @property
    def polars(self) -> ProtocolField: ...  # Returns the live Polars property view.
    @property
    def pandas(self) -> ProtocolField: ...  # Returns the live pandas property view.
    @property
    def python(self) -> ProtocolField: ...  # Returns the live Python runtime property view.
    def apply_arrow_batch(self, value: _ArrowBatch, *, digest: bool = ..., transform: bool = ..., cast: bool = ..., safe: bool = ..., nullability: str = ..., representation: str = ...) -> pa.RecordBatch: ...  # Applies this schema's metadata-declared columns to one `RecordBatch`.
    def apply_arrow_schema(self, value: pa.Schema, *, digest: bool = ..., transform: bool = ..., cast: bool = ..., safe: bool = ..., nullability: str = ..., representation: str = ...) -> pa.Schema: ...  # Answers the `pyarrow.Schema` `apply_arrow_batch` produces, with no rows.
    def apply_arrow_reader(self, value: _ArrowStream, *, digest: bool = ..., transform: bool = ..., cast: bool = ..., safe: bool = ..., nullability: str = ..., representation: str = ...) -> pa.RecordBatchReader: ...  # Wraps a `pyarrow.RecordBatchReader` so every batch it yields is applied.
    @staticmethod
    def from_arrow(value: pa.DataType | _PaField | pa.Schema) -> Field: ...
    def into_arrow(self) -> _PaField: ...
    @staticmethod
    def from_arrow_schema(schema: pa.Schema, name: str = ...) -> Field: ...  # Imports one complete Arrow Schema through Tessmar's Arrow IPC metadata
    def into_arrow_schema(self) -> pa.Schema: ...  # Projects a complete Struct root as an Arrow transport Schema while
    def set_dictionary_options(self, id: int, is_ordered: bool) -> None: ...
    def set_string_enum(self, value: StringEnum) -> None: ...  # Declare the enum this field's values name. The datatype must be a fixed
    def remove_string_enum(self) -> StringEnum | None: ...  # Removes the declaration and returns the enum it held.
    def set_init(self, init: bool) -> None: ...  # Record whether a constructor may supply a value for this field.
    @property
    def dictionary_id(self) -> int | None: ...
    @property
    def dictionary_is_ordered(self) -> bool | None: ...
    @property
    def string_enum(self) -> StringEnum | None: ...  # The enum this field's values name, ``None`` when it declares none.
    @property
    def is_init(self) -> bool: ...  # Whether a constructor may supply a value for this field.
    def show_diff(self, other: Field, with_metadata: bool = ..., return_equal: bool = ...) -> str: ...  # Join every recursive difference line.
    def show_diffs(self, other: Field, with_metadata: bool = ..., return_equal: bool = ...) -> DifferenceIterator: ...  # Iterate stable, terminal-readable recursive difference lines.
    def merge_with(self, other: _FieldLike, upscale: bool = ...) -> Field: ...  # Returns the field that describes both this one and `other`.
    def into_dict(self) -> dict[str, Any]: ...  # Project this value onto a plain structural mapping.
    @staticmethod
    def from_dict(value: Mapping[str, object]) -> Field: ...  # Read this value back from a plain structural mapping.
    def into_json(self, *, indent: int | None = ...) -> str: ...  # Serialize as deterministic structural JSON.
    def into_json_bytes(self, *, indent: int | None = ...) -> bytes: ...  # Serialize to structural JSON bytes.
    @staticmethod
    def from_json(value: str | builtins.bytes) -> Field: ...  # Deserialize and validate from structural JSON text, bytes or a mapping.
    def into_yaml(self, *, indent: int | None = ...) -> str: ...  # Serialize as YAML: block style, one key per line.
    @staticmethod
    def from_yaml(value: str) -> Field: ...  # Deserialize and validate from structural YAML.
    def into_toml(self, *, indent: int | None = ...) -> str: ...  # Serialize as TOML.
    @staticmethod
    def from_toml(value: str) -> Field: ...  # Deserialize and validate from structural TOML.
    def set_field(self, key: SupportsIndex | str | None = ..., child: _FieldLike | None = ..., *, idx: int | None = ..., path: str | None = ...) -> None: ...  # Replaces the nested child a position or a path names.
    def set_field_at(self, index: int, child: _FieldLike) -> None: ...  # Replaces the nested child at `index`.
    def set_field_by_path(self, path: str, child: _FieldLike) -> None: ...  # Replaces the nested child `path` resolves to.
    def remove_field(self, key: SupportsIndex | str | None = ..., *, idx: int | None = ..., path: str | None = ...) -> Field: ...  # Removes and returns the nested child a position or a path names.
    def remove_field_at(self, index: int) -> Field: ...  # Removes and returns the nested child at `index`.
    def remove_field_by_path(self, path: str) -> Field: ...  # Removes and returns the nested child `path` resolves to.
    def set_parquet_field_id(self, id: int) -> None: ...
    def remove_parquet_field_id(self) -> int | None: ...
    def max_parquet_field_id(self) -> int | None: ...  # The highest Arrow/Parquet field identifier anywhere in this tree.
    def assign_parquet_field_ids(self, start: int = ...) -> int: ...  # Number every field in this tree that carries no identifier yet.
    def field_by_parquet_field_id(self, id: int) -> Field | None: ...  # The field anywhere in this tree carrying one Parquet identifier.
    @property
    def parquet_field_id(self) -> int | None: ...
    @staticmethod
    def _from_pickle(value: str, read_only: bool) -> Field: ...  # Rebuild pickle state without carrying a transient hash lock.
    def get_property(self, scheme: str, name: str) -> str | None: ...
    def has_property(self, scheme: str, name: str) -> bool: ...
    def set_property(self, scheme: str, name: str, value: str) -> None: ...
    def remove_property(self, scheme: str, name: str) -> str | None: ...
    def clear_properties(self, scheme: str) -> None: ...
    def property_iter(self, scheme: str) -> PyFieldPropertyIterator[tuple[str, str]]: ...
    def set_partition(self, partition: bool) -> None: ...  # Marks or unmarks this field as one a path spells out.
    def only_partition_fields(self) -> Field: ...  # Returns this struct root holding only the columns a path spells out.
    def without_partition_fields(self) -> Field: ...  # Returns this struct root without the columns a path spells out.
    def with_partition_fields(self, names: Iterable[str]) -> Field: ...  # Returns this struct root with the named children marked as partitions.
    def only_digest_fields(self) -> Field: ...  # Returns this struct root holding only the children a digest reads.
    @property
    def is_partition(self) -> bool: ...  # Returns whether this field carries the values a path spells out.
    @property
    def partition_fields(self) -> list[Field]: ...  # Returns the struct children that partition the rows.
    @property
    def partition_field_names(self) -> list[str]: ...  # Returns the names of the struct children that partition the rows.
    @property
    def partition_field_len(self) -> int: ...  # Returns how many struct children partition the rows.
    @property
    def has_partition_fields(self) -> bool: ...  # Returns whether any struct child partitions the rows.
    @property
    def digest_fields(self) -> list[Field]: ...  # Returns the children a row digest reads by default, in declaration order.
    @property
    def digest_field_names(self) -> list[str]: ...  # Returns the names of the children a row digest reads by default.
    @property
    def digest_field_len(self) -> int: ...  # Returns how many fields contribute to each row digest.
    def require_struct(self) -> None: ...  # Require struct children, raising `ValueError` naming what this is.
    def validate_struct_root(self) -> None: ...  # Require what a record schema root is: valid, non-null, and a struct.
    def without_fields(self, names: Iterable[str]) -> Field: ...  # This struct root with the named children removed.
    def unnest_fields(self) -> list[Field]: ...  # Every leaf under this node, named by its dotted path.
    def explode_fields(self) -> list[Field]: ...  # This node's children with every collection replaced by what it holds.
    @property
    def is_struct(self) -> bool: ...  # Whether this field's datatype carries struct children.
    def arrow_scalar(self, value: object, *, safe: bool = ...) -> _PaScalar: ...  # Constructs a `PyArrow` scalar with this field's exact datatype.
    def field(self, key: SupportsIndex | str | None = ..., *, idx: int | None = ..., path: str | None = ...) -> Field: ...  # Returns the nested child a position or a path names.
    def get_field(self, key: SupportsIndex | str | None = ..., *, idx: int | None = ..., path: str | None = ...) -> Field | None: ...  # Returns the nested child a position or a path names, or `None`.
    def field_at(self, index: int) -> Field: ...  # Returns the nested child at `index`.
    def get_field_at(self, index: int) -> Field | None: ...  # Returns the nested child at `index`, or `None`.
    def field_by_path(self, path: str) -> Field: ...  # Returns the nested child `path` resolves to.
    def get_field_by_path(self, path: str) -> Field | None: ...  # Returns the nested child `path` resolves to, or `None`.
    def index_of(self, name: str) -> int | None: ...  # The position of the first struct child with this exact name.

@final
class FieldMetadata(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[str]: ...
    def __bool__(self) -> bool: ...  # True if self else False
    def __len__(self) -> int: ...
    def __getitem__(self, key: str, /) -> str: ...
    def __setitem__(self, key: str, value: str, /) -> None: ...  # Set self[key] to value.
    def __delitem__(self, key: str, /) -> None: ...  # Delete self[key].
    def __contains__(self, key: object, /) -> bool: ...
    @overload
    def get(self, key: str, /) -> str | None: ...
    @overload
    def get(self, key: str, default: _T, /) -> str | _T: ...
    def update(self, values: _Metadata | None = ..., /, **kwargs: str) -> None: ...  # Writes the given entries, keywords winning over values; entries not named stay.
    def clear(self) -> None: ...  # Removes every entry.
    def keys(self) -> PyFieldMetadataIterator[str]: ...  # An iterator of the keys, in key order.
    def values(self) -> PyFieldMetadataIterator[str]: ...  # An iterator of the values, in key order.
    def items(self) -> PyFieldMetadataIterator[tuple[str, str]]: ...  # An iterator of (key, value) pairs, in key order.

@disjoint_base
class FieldPath(metaclass=_NbType):
    def __init__(self, value: str | FieldPath | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __len__(self) -> int: ...
    @classmethod
    def root(cls) -> Self: ...  # The empty path, which selects the value it is applied to.
    def join(self, segment: str | int) -> FieldPath: ...  # This path with one more named or positional segment.
    def parent(self) -> FieldPath | None: ...  # This path without its last segment.
    def stable_hash(self) -> int: ...  # The XXH3-64 digest of this path, the same in every process.
    @property
    def segments(self) -> list[str]: ...  # The segments, each a name or a position.
    @property
    def name(self) -> str | None: ...  # The single name this path addresses, when it addresses exactly one.
    @property
    def alias(self) -> str | None: ...  # What to call what this path reaches, written `... as name`.
    @property
    def column_name(self) -> str | None: ...  # The name this path gives what it reaches.
    @property
    def is_root(self) -> bool: ...  # Whether this path selects the value it is applied to.

@disjoint_base
class Filter(metaclass=_NbType):
    def __init__(self, value: _FilterLike) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __invert__(self) -> Filter: ...  # ~self
    def __and__(self, value: _FilterLike, /) -> Filter: ...
    def __rand__(self, value: object, /) -> Filter: ...
    def __or__(self, value: _FilterLike, /) -> Filter: ...
    def __ror__(self, value: object, /) -> Filter: ...
    @staticmethod
    def parse(text: str) -> Filter: ...  # Read a predicate, with or without a leading `where`.
    @staticmethod
    def from_json(document: str) -> Filter: ...  # Read a predicate from its structural JSON document.
    @staticmethod
    def always_true() -> Filter: ...  # The filter that keeps every row.
    @staticmethod
    def always_false() -> Filter: ...  # The filter that keeps no row.
    @staticmethod
    def all(operands: Iterable[_FilterLike]) -> Filter: ...  # The conjunction of filter-like values; none keeps every row.
    @staticmethod
    def any(operands: Iterable[_FilterLike]) -> Filter: ...  # The disjunction of filter-like values; none keeps no row.
    def conjuncts(self) -> list[Filter]: ...  # The top-level `and` operands, each a filter.
    def columns(self) -> list[str]: ...  # Every top-level column the predicate reads, first seen first.
    def parameters(self) -> list[str]: ...  # Every parameter the predicate names, first seen first.
    def simplify(self) -> Filter: ...  # A filter with the same answer and fewer nodes.
    def check_budget(self) -> None: ...  # Raise `ValueError` when the predicate is past the depth or node limit.
    def explain(self) -> str: ...  # The clause drawn as a tree, one node per line.
    def into_json(self) -> str: ...  # The structural JSON document of the predicate.
    def stable_hash(self) -> int: ...  # The XXH3-64 digest of the canonical text, the same in every process.
    def bind(self, schema: _FieldLike, parameters: Mapping[str, object] | None = ...) -> Bound: ...  # Resolve the predicate against a struct root schema.
    def apply_field(self, root: _FieldLike) -> Field: ...  # The struct root the kept rows have: `root`, once the predicate types against it.
    def apply_records(self, rows: Iterable[object], schema: _FieldLike | None = ...) -> Records: ...  # The native rows the filter keeps, read lazily.
    def apply_arrow_batch(self, batch: pa.RecordBatch) -> pa.RecordBatch: ...  # The rows of a batch the filter keeps; the batch itself when it keeps every row.
    def apply_arrow_reader(self, reader: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # Filter every batch of a stream as it is pulled.
    def apply_arrow_table(self, table: pa.Table) -> pa.Table: ...  # The rows of a table the filter keeps.
    def apply_arrow_array(self, array: _PaArray | _ArrowArrayExporter) -> _PaArray: ...  # The rows of a struct array the filter keeps.
    @overload
    def apply_arrow(self, value: pa.RecordBatch) -> pa.RecordBatch: ...
    @overload
    def apply_arrow(self, value: pa.Table) -> pa.Table: ...
    @overload
    def apply_arrow(self, value: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # A batch, table or stream filtered, answered as the same kind.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def term(self) -> Term: ...  # The predicate this filter keeps rows by.
    @property
    def is_always_true(self) -> bool: ...  # Whether the filter keeps every row as written.
    @property
    def is_always_false(self) -> bool: ...  # Whether the filter keeps no row as written.

@final
class FixCapture(metaclass=_NbType):
    def __hash__(self) -> int: ...
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __copy__(self) -> Self: ...  # An independent copy.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...  # An independent copy.
    @property
    def msgpluginid(self) -> str | None: ...  # The plugin that logged the line, or None.
    @property
    def msgctxid(self) -> str | None: ...  # The message context a bridge handled the line in, or None.
    @property
    def msgsessionid(self) -> str | None: ...  # The session instance a bridge handled the line on, or None.
    @property
    def msgsesseventid(self) -> str | None: ...  # MsgType, msgsessionid, msgctxid and MsgSeqNum joined by ':'; None where one is missing.
    @property
    def msgoriginator(self) -> str | None: ...  # The plugin the message came in through, or None.
    @property
    def conversationid(self) -> str | None: ...  # The conversation a bridge filed the message under, or None.

@final
class FixHeader(metaclass=_NbType):
    def __hash__(self) -> int: ...
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __copy__(self) -> Self: ...  # An independent copy.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...  # An independent copy.
    @property
    def beginstring(self) -> str: ...  # BeginString(8); empty where none was stated.
    @property
    def msgtype(self) -> str: ...  # MsgType(35); empty where none was stated.
    @property
    def sendercompid(self) -> str | None: ...  # SenderCompID(49), or None.
    @property
    def targetcompid(self) -> str | None: ...  # TargetCompID(56), or None.
    @property
    def msgseqnum(self) -> int | None: ...  # MsgSeqNum(34), or None.
    @property
    def sendingtime(self) -> int: ...  # SendingTime(52) in nanoseconds since the Unix epoch (UTC).
    @property
    def stated_sendingtime(self) -> bool: ...  # Whether the message stated its sending time; only a stated one goes back on the wire.
    @property
    def possdupflag(self) -> bool | None: ...  # PossDupFlag(43), or None.
    @property
    def msgdirection(self) -> str | None: ...  # MsgDirection(385), or None.
    @property
    def signaturelength(self) -> int | None: ...  # SignatureLength(93), or None.
    @property
    def signature(self) -> bytes | None: ...  # Signature(89) as bytes, or None.
    @property
    def checksum(self) -> str | None: ...  # CheckSum(10) as the wire spelled it, or None.

@disjoint_base
class FixCodec(metaclass=_NbType):
    def __init__(self, registry: FixRegistry | None = ..., *, default_sending_time: object = ..., separator: int | None = ..., payload_column: str = ..., capture_names: Sequence[str] | None = ..., null_values: Sequence[str] | None = ..., direction: str | None = ..., batch_byte_size: int | None = ..., batch_row_size: int | None = ..., include_msgtypes: Sequence[str] | None = ..., exclude_msgtypes: Sequence[str] | None = ..., threads: int | None = ..., snapshot_ns: int | None = ..., official_time_delay_ms: int | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def parse_fix_line(self, body: bytes) -> FixMsg: ...  # One numeric frame, read by the pairs it states.
    def parse_ullink_line(self, body: bytes) -> FixMsg: ...  # One bridge frame, whose keys are names rather than tags.
    def parse_fixml_line(self, body: bytes) -> FixMsg: ...  # One FIXML row, whose fields are XML attributes.
    def parse_pairs(self, pairs: Sequence[tuple[str, str]]) -> FixMsg: ...  # One message of (key, value) pairs already split.
    def parse_line(self, row: bytes) -> FixMessages: ...  # The messages of one captured line.
    def parse_lines(self, lines: Iterable[bytes | bytearray | memoryview]) -> FixMessages: ...  # The messages of an iterable of captured lines, read lazily.
    def parse_text_line(self, line: TextLine) -> FixMessages: ...  # The messages of one text line with its row-header captures.
    def parse_text_lines(self, lines: Iterable[TextLine]) -> FixMessages: ...  # The messages of an iterable of text lines, read lazily.
    def parse_text_arrow_reader(self, source: object) -> pa.RecordBatchReader: ...  # Batches of capture rows read into batches of FIX rows led by the capture's own columns.
    def messages(self, source: object) -> FixMessages: ...  # The messages of batches of FIX rows, read lazily.
    def arrow_reader(self, schema: _FieldLike, messages: Iterable[FixMsg]) -> pa.RecordBatchReader: ...  # Messages laid out as batches of rows of `schema`.
    def format_messages(self, messages: Iterable[FixMsg], field: _FieldLike) -> list[Scalar]: ...  # Each message laid out as one row of `field`.
    def format_arrow_reader(self, source: object, field: _FieldLike) -> pa.RecordBatchReader: ...  # Batches of FIX rows read again under `field`.
    def write_arrow_reader(self, source: object, sink: object) -> int: ...  # Batches of FIX rows written to `sink` as wire lines; answers the number of lines.
    def lifecycle(self, messages: Iterable[FixMsg]) -> FixMessages: ...  # The messages chained into lifecycles, each stated after the live message it follows.
    def lifecycle_arrow_reader(self, source: object) -> pa.RecordBatchReader: ...  # Batches of FIX rows chained into lifecycles, under the same schema.
    def book_arrow_reader(self, messages: Iterable[FixMsg], snapshot_millis: int = 0, global_: bool = False) -> pa.RecordBatchReader: ...  # Streams sorted FIX messages through native market operations and the
    @staticmethod
    def infer_msgtype_bytes(body: bytes | bytearray | memoryview) -> bytes | None: ...  # The message type a body states, as bytes, or None.
    @staticmethod
    def infer_msgtype_text(body: str) -> str | None: ...  # The message type a text states, or None.
    def __copy__(self) -> FixCodec: ...  # A codec sharing these settings.
    def __deepcopy__(self, object: object, /) -> FixCodec: ...  # A codec sharing these settings (the registry is never copied).
    @property
    def registry(self) -> FixRegistry: ...  # The registry the codec reads against, shared.
    @property
    def default_sending_time(self) -> Scalar | None: ...  # The sending clock of an undated message, or None.
    @property
    def separator(self) -> int | None: ...  # The byte numeric frames split on, or None.
    @property
    def payload_column(self) -> str: ...  # The record column lines are read from.
    @property
    def null_values(self) -> list[str]: ...  # The spellings that mean nothing was sent.
    @property
    def direction(self) -> str | None: ...  # The direction an unmarked row takes, or None.
    @property
    def batch_byte_size(self) -> int: ...  # The raw bytes one Arrow batch targets.
    @property
    def batch_row_size(self) -> int: ...  # The rows one Arrow batch targets.
    @property
    def threads(self) -> int: ...  # The threads the stream doors read on.
    @property
    def snapshot_ns(self) -> int | None: ...  # The lifecycle snapshot width in nanoseconds, or None.
    @property
    def official_time_delay_ms(self) -> int: ...  # How far an official transaction clock may stand from SendingTime.
    @property
    def include_msgtypes(self) -> list[str]: ...  # The message types a parse keeps.
    @property
    def exclude_msgtypes(self) -> list[str]: ...  # The message types a parse refuses.

@final
class FixMessages(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> FixMsg: ...  # Implement next(self).

@final
class FixMsg(metaclass=_NbType):
    def __init__(self, field: _FieldLike, value: object, registry: FixRegistry | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> FixMsgIterator: ...  # Implement iter(self).
    def __len__(self) -> int: ...
    def __getitem__(self, key: int | str, /) -> Scalar: ...
    def into_row(self, schema: _FieldLike) -> Scalar: ...  # The message as one row of a Struct schema such as fix_schema(): one value per column, filled by the tag each column carries; `fixentries` keeps what no column represents.
    @classmethod
    def from_row(cls, schema: _FieldLike, row: object, registry: FixRegistry | None = ...) -> Self: ...  # The message a row of a Struct schema holds (a mapping of names, a sequence in column order or a row value), read against the registry (the process-wide one by default).
    def get_by_tag(self, tag: SupportsIndex) -> Scalar | None: ...  # The value the message states under a FIX tag, or None.
    def get_by_name(self, name: str) -> Scalar | None: ...  # The value a name reaches: a typed fact of the definition it names, else a row child; or None.
    def get_by_path(self, path: FieldPath | str) -> Scalar | None: ...  # The value a FieldPath or path text such as Parties[-1].PartyID reaches, or None.
    def get_by_id(self, id: int) -> Scalar | None: ...  # The value of the field of an exact identifier, or None.
    def by_tag(self, tag: SupportsIndex) -> Scalar: ...  # As `get_by_tag`, raising KeyError when absent.
    def by_name(self, name: str) -> Scalar: ...  # As `get_by_name`, raising KeyError when absent.
    def by_path(self, path: FieldPath | str) -> Scalar: ...  # As `get_by_path`, raising KeyError when absent.
    def by_id(self, id: int) -> Scalar: ...  # As `get_by_id`, raising KeyError when absent.
    @overload
    def get(self, key: int | str, /) -> Scalar | None: ...
    @overload
    def get(self, key: int | str, default: _T, /) -> Scalar | _T: ...  # The value under an int tag, or a str name or path; the default when absent.
    def set(self, key: int | str, value: object) -> None: ...  # Writes a value under a tag or a name; a refused write leaves the message as it was.
    def remove(self, key: int | str) -> Scalar | None: ...  # Takes the value out of a tag or a name and answers it, or None.
    def into_bytes(self, separator: int = ...) -> bytes: ...  # The message as a FIX frame: the header, the lifted fields, the content, then the trailer.
    def into_text(self, separator: str = ...) -> str: ...  # The frame as text; ValueError when a value holds a control character.
    def digest(self) -> bytes: ...  # The 16-byte XXH3-128 digest of what the frame says, header and trailer left out.
    def entries(self) -> list[tuple[int, str, str | None, list[Any]]]: ...  # The content row's entries as (tag, name, value, entries) tuples.
    def header(self) -> FixHeader: ...  # A held-still copy of the standard header and trailer.
    def capture(self) -> FixCapture: ...  # A held-still copy of the capture facts.
    def event(self) -> OperationEventData: ...  # A held-still copy of the event facts.
    def stable_hash(self) -> int: ...  # The message's 64-bit digest, the same in every process; never freezes.
    def __reduce__(self) -> tuple[Any, tuple[str, bytes, str] | tuple[str, bytes, str, bytes]]: ...  # (FixMsg._from_pickle, (root JSON, row value bytes, registry JSON[, completed bytes])). The root carries the typed facts as columns behind the content, and every pickle carries the whole registry; a completed CFI code, derived identifiers and carried cells follow as value bytes.
    @staticmethod
    def _from_pickle(field: str, value: bytes, registry: str, completed: bytes | None = None) -> FixMsg: ...  # The message a pickle carries: the root's JSON, the row's value bytes (bytes, not bytearray) and the registry's JSON, read into a registry of its own; `completed` puts back what the content does not state.
    def _identifier_values(self, definition: Field) -> list[tuple[Field, Scalar]]: ...  # The (identifier field, value) pairs a message definition finds stated at the message's own level.
    def __copy__(self) -> Self: ...  # A copy that takes writes.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...  # A copy that takes writes.
    @property
    def registry(self) -> FixRegistry: ...  # The registry the message resolves against, shared, not copied.
    @property
    def field(self) -> Field: ...  # A writable copy of the root Struct field: the content row's schema, one child per value beyond the typed facts.
    @property
    def value(self) -> Scalar: ...  # A copy of the content row: a serie holding one value per child of the root.
    @property
    def msgcat(self) -> int | None: ...  # The stable integer business category; always equal to marketoperationid.
    @property
    def text(self) -> str | None: ...  # The free text Text(58), or None.
    @property
    def metadata(self) -> dict[str, str]: ...  # What a bridge stated under its own namespaces, each under its folded key, keys ascending.
    @property
    def curruuid(self) -> Scalar: ...  # The event's UUIDv7 identity.
    @property
    def crossuuid(self) -> Scalar: ...  # The identity every event of one lifecycle shares; the event's own where no cross code is named.
    @property
    def crosscode(self) -> str: ...  # The identifier every event of one lifecycle shares, as spelled; empty when none.
    @property
    def currhashcode(self) -> int: ...  # The XXH3-64 code the content digests to.
    @property
    def crosshashcode(self) -> int: ...  # The XXH3-64 of the cross code; 0 when none.
    @property
    def currunix(self) -> int: ...  # When the event happened, in nanoseconds since the Unix epoch (UTC).
    @property
    def state(self) -> Scalar: ...  # The state the order is in; 00UNKNOWN where nothing states one.
    @property
    def seqnum(self) -> int: ...  # How many events came before it in its chain.
    @property
    def prevuuid(self) -> Scalar | None: ...  # The identity of the event this one follows, or None.
    @property
    def srcuuids(self) -> list[Scalar]: ...  # The identities of the elements the event was read from.
    @property
    def carried(self) -> list[tuple[str, Scalar]]: ...  # The capture's own cells as (column name, value) pairs, in stored order.
    @property
    def price(self) -> Scalar | None: ...  # The price stated; never a last executed price.
    @property
    def currency(self) -> Scalar: ...  # The currency; XXX where none is stated.
    @property
    def quantity(self) -> Scalar | None: ...  # The quantity stated; never a last executed quantity.
    @property
    def unit(self) -> str: ...  # The unit the quantity is counted in; empty when none.
    @property
    def side(self) -> Scalar: ...  # The side: the one stated, else BUY on a bid-only quote, SELL on an offer-only one, else UNKNOWN.
    @property
    def securityids(self) -> dict[str, str]: ...  # The instrument's identifiers, one under each source, sources ascending.
    @property
    def cficode(self) -> Scalar | None: ...  # The instrument's CFI classification, or None.
    @property
    def miccode(self) -> Scalar | None: ...  # The market the event names as a MIC, or None.
    @property
    def lastpx(self) -> Scalar | None: ...  # The last traded price.
    @property
    def anomalies(self) -> list[tuple[str, str]]: ...  # What the message states that its reading did not accept, as (field, reason) pairs in arrival order.
    @property
    def lastqty(self) -> Scalar | None: ...  # The last traded quantity.
    @property
    def lastspotrate(self) -> Scalar | None: ...  # A lifted FX rate; None when the message lifted none.
    @property
    def lastforwardpoints(self) -> Scalar | None: ...  # A lifted FX rate; None when the message lifted none.
    @property
    def bidspotrate(self) -> Scalar | None: ...  # A lifted FX rate; None when the message lifted none.
    @property
    def bidforwardpoints(self) -> Scalar | None: ...  # A lifted FX rate; None when the message lifted none.
    @property
    def offerspotrate(self) -> Scalar | None: ...  # A lifted FX rate; None when the message lifted none.
    @property
    def offerforwardpoints(self) -> Scalar | None: ...  # A lifted FX rate; None when the message lifted none.
    @property
    def avgpx(self) -> Scalar | None: ...  # The average traded price.
    @property
    def cumqty(self) -> Scalar | None: ...  # The cumulative quantity.
    @property
    def leavesqty(self) -> Scalar | None: ...  # The remaining quantity.
    @property
    def prevpx(self) -> Scalar | None: ...  # The price before this event.
    @property
    def prevqty(self) -> Scalar | None: ...  # The quantity before this event.
    @property
    def spotrate(self) -> Scalar | None: ...  # The spot part of an FX forward price.
    @property
    def forwardpoints(self) -> Scalar | None: ...  # The forward points of an FX forward price.
    @property
    def ticker(self) -> str | None: ...  # The instrument ticker, or None.
    @property
    def marketoperationid(self) -> int | None: ...  # The stable integer category of the market operation, or None.
    @property
    def tif(self) -> str | None: ...  # The time in force as the code it states, or None.
    @property
    def tradable(self) -> bool | None: ...  # Whether the instrument was tradable; None where nothing said either way.
    @property
    def accountids(self) -> dict[str, str]: ...  # The accounts the event names, by key.
    @property
    def userids(self) -> dict[str, str]: ...  # The users the event names, by key.
    @property
    def altids(self) -> dict[str, str]: ...  # The names the event goes by, by key.
    @property
    def bid(self) -> dict[str, Any] | None: ...  # The bid lane as a dict of six keys, or None.
    @property
    def ask(self) -> dict[str, Any] | None: ...  # The ask lane, shaped as the bid, or None.

@final
class FixFieldIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> Field: ...  # Implement next(self).
    def __length_hint__(self, *args: Any, **kwargs: Any) -> int: ...  # The number of definitions left to walk.

@final
class FixMsgIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> tuple[str, Scalar]: ...  # Implement next(self).
    def __length_hint__(self, *args: Any, **kwargs: Any) -> int: ...  # The number of pairs left.

@final
class MsgType(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def get_group_by_tag(self, tag: int) -> Field | None: ...  # The group the definition declares under a counter tag, as a writable Field copy, or None.
    def identifier_values(self, message: FixMsg) -> list[tuple[Field, Scalar]]: ...  # The definition's non-null identifiers at the message's own level, as (read-only Field, Scalar) pairs in member order; identifiers inside groups are never answered.
    def stable_hash(self) -> int: ...  # The definition's 64-bit digest, the same in every process.
    def __copy__(self) -> Self: ...  # Another view of the same definition, sharing the same registry.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...  # As `__copy__`.
    def __reduce__(self) -> tuple[Any, tuple[str, str]]: ...  # Pickles as _from_pickle of the registry document and the definition's name.
    @staticmethod
    def _from_pickle(registry: str, name: str) -> MsgType: ...  # A view of the definition of exactly that canonical name in a registry built from the document.
    @property
    def name(self) -> str: ...  # The definition's canonical name.
    @property
    def value(self) -> str: ...  # The exact wire code (tag 35's value).
    @property
    def msgcat(self) -> str | None: ...  # The business-category name (FIX:msgcat), or None.
    @property
    def field(self) -> Field: ...  # The definition's root Struct field, read-only.

@final
class FixRegistry(metaclass=_NbType):
    def __init__(self) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> FixFieldIterator: ...  # Implement iter(self).
    def __getitem__(self, key: int | str, /) -> Field: ...
    def __len__(self) -> int: ...
    def __contains__(self, key: int | str, /) -> bool: ...
    @overload
    def get(self, key: int | str, /) -> Field | None: ...
    @overload
    def get(self, key: int | str, default: _T, /) -> Field | _T: ...  # The definition a tag or a name reaches best (a name that reaches nothing is tried as a dotted path of two steps or more), as a new Field; `default` when nothing answers.
    def get_field(self, key: int | str) -> Field | None: ...  # As `get`, answering None when nothing answers.
    def field(self, key: int | str) -> Field: ...  # As `get`, raising KeyError when nothing answers.
    def __copy__(self) -> Self: ...  # An independent copy: nothing of this registry is shared with it.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...  # As `__copy__`.
    def msgtype(self, spelling: str) -> MsgType: ...  # The message definition a wire code, a canonical name (folded) or an alias of tag 35's code set reaches, as a MsgType sharing this registry; KeyError when none.
    def get_msgtype(self, spelling: str) -> MsgType | None: ...  # As `msgtype`, answering None when nothing answers.
    def idmap_sources(self) -> list[dict[str, Any]]: ...  # Every identity-map record the definitions state, in tag order: dicts of tag, map, key, follow and role.
    def dialects(self) -> list[str]: ...  # The dictionary names every definition's FIX:branches lists, lower-cased, sorted and each once.
    def stable_hash(self) -> int: ...  # A deterministic 64-bit digest of the definitions and code sets, equal across copies and processes.
    def field_by_id(self, id: int) -> Field: ...  # The scalar field of an exact identifier (no alias, alternate tag or fold); KeyError when none.
    def get_field_by_id(self, id: int) -> Field | None: ...  # As `field_by_id`, answering None when nothing answers.
    def field_by_tag(self, tag: int) -> Field: ...  # The canonical holder of a tag, else a field holding it as an alternate, else a named definition on that derived tag; KeyError when none.
    def get_field_by_tag(self, tag: int) -> Field | None: ...  # As `field_by_tag`, answering None when nothing answers.
    def field_by_name(self, name: str) -> Field: ...  # A scalar field by canonical name, then by alias, then a component, then a group; names compare ignoring ASCII case, spaces, hyphens and underscores. KeyError when none.
    def get_field_by_name(self, name: str) -> Field | None: ...  # As `field_by_name`, answering None when nothing answers.
    def field_by_path(self, path: FieldPath | str) -> Field: ...  # The definition a dotted path such as `Parties[0].PartyID` reaches through components and groups; KeyError when none.
    def get_field_by_path(self, path: FieldPath | str) -> Field | None: ...  # As `field_by_path`, answering None when nothing answers.
    def field_by_counter(self, tag: int) -> Field: ...  # The repeating group a counter tag opens; two groups on one counter name nothing. KeyError when none.
    def get_field_by_counter(self, tag: int) -> Field | None: ...  # As `field_by_counter`, answering None when nothing answers.
    @staticmethod
    def from_fields(fields: Iterable[Field]) -> FixRegistry: ...  # A fresh registry with every field inserted in order; the first refusal fails the whole build.
    def get_codeset(self, name: str) -> list[dict[str, Any]] | None: ...  # The codes of a set, each a dict of value, name, description, aliases and group; None when the registry holds no set of that name (looked up as given, then folded).
    def codeset(self, name: str) -> list[dict[str, Any]]: ...  # As `get_codeset`, raising KeyError when none.
    def codeset_of(self, field: _FieldLike) -> list[dict[str, Any]] | None: ...  # The codes of the set a field reads its values by (its FIX:codeset), or None.
    def codeset_names(self) -> list[str]: ...  # Every held set's name, in name order.
    def set_codeset(self, name: str, codes: Iterable[Mapping[str, Any]] | str) -> None: ...  # Replaces a set by the codes, an iterable of records (value and name required; description, aliases and group optional) or the set's JSON document; no codes remove it. Two codes named alike, a value or name holding a quote, a backslash or a control character, a set a field still reads by and any change of the MsgCat set are refused.
    def merge_codeset(self, name: str, codes: Iterable[Mapping[str, Any]] | str) -> None: ...  # Folds the codes into a set by wire value: a new name of a known value becomes an alias, a new value whose name already names a code is dropped.
    def remove_codeset(self, name: str) -> list[dict[str, Any]] | None: ...  # Removes a set and answers its codes; None when none was held. A set a field reads by, and the MsgCat set, stay.
    def insert(self, field: Field) -> Field | None: ...  # Files a definition by its shape: a Struct as a component (a message when it states FIX:msgtype), a Serie of non-null Struct occurrences or a Map as a group, anything else as a scalar field. Answers the definition it replaced, or None; a refused definition leaves the registry as it was.
    def update(self, field: Field) -> None: ...  # Merges a scalar field into the stored field of its identity, or replaces a stored component or group; a definition nothing holds is refused.
    def remove(self, key: int | str) -> Field | None: ...  # Removes the scalar field a tag or a name reaches, else the component, else the group of that name, and answers it; None when nothing was removed or another definition still references it.
    def remove_by_id(self, id: int) -> Field | None: ...  # Removes the scalar field of an exact identifier and answers it; None when there is none or another definition still references it.
    @staticmethod
    def from_json(document: str) -> FixRegistry: ...  # A new registry built from a registry JSON document: the system's own definitions, then the document's code sets, fields, components and groups, linked and validated.
    def into_json(self) -> str: ...  # The registry JSON document: compact JSON with the keys codesets, components, fields and groups.
    def __reduce__(self) -> tuple[Any, tuple[str]]: ...  # Pickles as from_json of the registry document.
    @staticmethod
    def from_handle(location: IOBase | str | os.PathLike[str] | Url, /) -> FixRegistry: ...  # A new registry read from a registry folder: a storage handle, or a string, path-like or Url naming a folder. A missing or empty folder reads as a fresh registry.
    def commit(self, location: IOBase | str | os.PathLike[str] | Url, /) -> dict[str, Any]: ...  # Writes the registry into a registry folder, rewriting only the documents whose bytes change and removing those no definition populates; answers {'written', 'skipped', 'removed'}.
    def write_into(self, location: IOBase | str | os.PathLike[str] | Url, /) -> None: ...  # As commit, answering None.
    def add_field(self, field: _FieldLike) -> bool: ...  # Folds one definition in: True when it arrived as a new definition, False when it merged into a stored one or was skipped. A refusal leaves the registry as it was.
    def add_fields(self, fields: Iterable[_FieldLike]) -> tuple[int, int]: ...  # Folds every definition in order on one copy, validated whole; answers (added, merged).
    def merge_with(self, other: FixRegistry) -> tuple[int, int]: ...  # Folds another registry's code sets, fields, components and groups in; answers (added, merged) over the scalar fields. A refusal leaves the registry as it was.
    def add_json_file(self, location: IOBase | str | os.PathLike[str] | Url) -> tuple[int, int]: ...  # Folds the registry JSON document a file holds in; answers (added, merged).
    @staticmethod
    def from_cfb_file(location: IOBase | str | os.PathLike[str] | Url, dialect: str | None = ...) -> tuple[FixRegistry, list[Field]]: ...  # A new registry folded from one ZIdudi dictionary, and the message roots it filed as Fields. A dialect is stamped in FIX:branches on everything the file gives.
    def add_cfb_file(self, location: IOBase | str | os.PathLike[str] | Url, dialect: str | None = ...) -> tuple[int, int]: ...  # Folds one ZIdudi dictionary in (the location's stem stands in for a missing dialect); answers (added, merged). A refusal leaves the registry as it was.
    def add_cfb_files(self, location: IOBase | str | os.PathLike[str] | Url, pattern: str, dialect: str | None = ...) -> tuple[int, int, int]: ...  # Folds every ZIdudi dictionary the glob pattern selects below the location, in URL order; answers (files, added, merged). One file that does not fold leaves the registry as it was.
    def register_msgtype(self, spelling: str, name: str | None = ..., description: str | None = ...) -> MsgType: ...  # Registers a message type: a code of tag 35's code set and its message definition; answers its MsgType.

@disjoint_base
class Serie(metaclass=_NbType):
    def __init__(self, values: Iterable[object] | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[Scalar]: ...
    @overload
    def __getitem__(self, key: SupportsIndex, /) -> Scalar: ...
    @overload
    def __getitem__(self, key: slice, /) -> Serie: ...
    def __setitem__(self, key: SupportsIndex, value: object, /) -> None: ...  # Set self[key] to value.
    def __delitem__(self, key: SupportsIndex, /) -> None: ...  # Delete self[key].
    def __len__(self) -> int: ...
    def __contains__(self, key: object, /) -> bool: ...
    def as_py(self) -> list[Any]: ...  # Every row as the Python value it is, a record as a `dict`.
    @property
    def field(self) -> Field | None: ...  # The field a column carries, or `None` for a run.
    @staticmethod
    def from_scalars(field: _FieldLike, rows: Iterable[object]) -> Serie: ...  # The column `field` types `rows` into, each through its contract once.
    @staticmethod
    def empty(field: _FieldLike) -> Serie: ...  # The empty column of `field`.
    @staticmethod
    def with_capacity(field: _FieldLike, rows: int) -> Serie: ...  # The empty column of `field`, with room for `rows` rows.
    @staticmethod
    def from_default(field: _FieldLike, rows: int = ...) -> Serie: ...  # `rows` copies of `field`'s canonical default, laid out once.
    @overload
    @staticmethod
    def from_(value: pa.MapArray[Any, Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> MapSerie: ...
    @overload
    @staticmethod
    def from_(value: pa.StructArray, field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> StructSerie: ...
    @overload
    @staticmethod
    def from_(value: pa.ListArray[Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> SerieSerie: ...
    @overload
    @staticmethod
    def from_(value: pa.LargeListArray[Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> LargeSerieSerie: ...
    @overload
    @staticmethod
    def from_(value: pa.FixedSizeListArray[Any, Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> FixedSizeSerieSerie: ...
    @overload
    @staticmethod
    def from_(value: pa.ListViewArray[Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> SerieViewSerie: ...
    @overload
    @staticmethod
    def from_(value: pa.LargeListViewArray[Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> LargeSerieViewSerie: ...
    @overload
    @staticmethod
    def from_(value: object, field: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Serie: ...
    @overload
    @staticmethod
    def from_arrow_array(array: pa.MapArray[Any, Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> MapSerie: ...
    @overload
    @staticmethod
    def from_arrow_array(array: pa.StructArray, field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> StructSerie: ...
    @overload
    @staticmethod
    def from_arrow_array(array: pa.ListArray[Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> SerieSerie: ...
    @overload
    @staticmethod
    def from_arrow_array(array: pa.LargeListArray[Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> LargeSerieSerie: ...
    @overload
    @staticmethod
    def from_arrow_array(array: pa.FixedSizeListArray[Any, Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> FixedSizeSerieSerie: ...
    @overload
    @staticmethod
    def from_arrow_array(array: pa.ListViewArray[Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> SerieViewSerie: ...
    @overload
    @staticmethod
    def from_arrow_array(array: pa.LargeListViewArray[Any], field: None = None, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> LargeSerieViewSerie: ...
    @overload
    @staticmethod
    def from_arrow_array(array: _PaArray, field: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Serie: ...
    @staticmethod
    def from_arrow_batch(batch: pa.RecordBatch, root: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Serie: ...  # One record batch as a record column.
    @staticmethod
    def from_arrow_reader(reader: _ArrowStream, root: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Serie: ...  # A record batch stream drained into one record column.
    @classmethod
    def _from_pickle(cls, rows: Iterable[object], field: _CastTarget | None = ...) -> Self: ...  # Rebuild a pickled serie: its rows, under its field when it had one.
    def is_empty(self) -> bool: ...  # Whether the serie holds no row.
    def null_count(self) -> int: ...  # The number of null rows.
    def is_null(self, index: int) -> bool: ...  # Whether row `index` is null.
    def get(self, index: int) -> Scalar | None: ...  # Row `index`, or `None` past the end.
    def scalar(self, index: int) -> Scalar: ...  # Row `index`, built as one value.
    def rows(self) -> list[Scalar]: ...  # Every row, each built once and kept by the list alone.
    def slice(self, offset: int, length: int) -> Serie: ...  # `length` rows from `offset`, sharing a column's buffers.
    def child(self, name: str) -> Serie | None: ...  # A record column's child named `name`, or `None`.
    def child_at(self, index: int) -> Serie | None: ...  # A record column's child, or a union's member, at `index`.
    def children(self) -> list[Serie]: ...  # Every child of a record column, or member of a union.
    def items(self) -> Serie | None: ...  # A sequence column's items, a mapping's entries, an encoding's values.
    def get_child_by_path(self, path: str) -> Serie | None: ...  # The column `path` reaches, spelled as a field path.
    def __copy__(self) -> Self: ...  # A copy sharing the buffers, of the same class.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...  # A copy sharing the buffers, of the same class.
    def into_arrow_array(self) -> _PaArray: ...  # The column's buffers as a `pyarrow.Array`, shared; a run has none.
    def into_arrow_scalar(self) -> _PaScalar: ...  # This column's one row as a `pyarrow.Scalar`, sharing its buffers.
    def into_arrow_batch(self) -> pa.RecordBatch: ...  # A record column as one `pyarrow.RecordBatch` of its children.
    def into_arrow_reader(self) -> pa.RecordBatchReader: ...  # A record column as a `pyarrow.RecordBatchReader` of one batch.
    def into_arrow_table(self) -> pa.Table: ...  # This column's rows as a `pyarrow.Table` of one batch.
    def into_pandas(self) -> pd.DataFrame: ...  # This column's rows as one pandas frame.
    def into_polars(self) -> pl.DataFrame: ...  # This column's rows as one polars frame.
    def into_numpy(self) -> _NDArray: ...  # This column as one `NumPy` array.
    def into_scalar(self) -> Scalar: ...  # This serie as the one value a `Scalar` sequence holds.
    def into_run(self) -> Serie: ...  # The run of this serie's rows, dropping the field.
    def cast(self, field: Field | _DataTypeLike, *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> Serie: ...  # This column under `field`, cast once; a `DataType` stands for the
    def splice(self, start: int, end: int, rows: Iterable[object]) -> None: ...  # Replace rows `start..end` by `rows`: the one mutation.
    def set(self, index: int, value: object) -> None: ...  # Replace row `index` by `value`.
    def push(self, value: object) -> None: ...  # Append `value`.
    def insert(self, index: int, value: object) -> None: ...  # Insert `value` before row `index`.
    def remove(self, index: int) -> Scalar: ...  # Remove row `index` and answer it.
    def pop(self) -> Scalar | None: ...  # Remove the last row and answer it; `None` when empty.
    def truncate(self, len: int) -> None: ...  # Remove the rows from `len` on.
    def clear(self) -> None: ...  # Remove every row.
    def extend(self, rows: Iterable[object]) -> None: ...  # Append `rows`.
    def extend_from_serie(self, other: Serie) -> None: ...  # Append every row of `other`, buffer to buffer where the fields agree.
    def resize(self, len: int, value: object) -> None: ...  # Grow to `len` rows with copies of `value`, or cut to `len` rows.
    def set_child(self, child: Serie) -> None: ...  # Replace a record column's child of `child`'s name, or add it.
    def set_cell(self, path: str, index: int, value: object) -> None: ...  # Write one cell of row `index`, `path` deep, in place.
    @property
    def dtype(self) -> DataType: ...  # `serie(<the field named item>)` for a column; agreed out of a run's rows.
    @property
    def is_column(self) -> bool: ...  # Whether this is a column rather than a schema-free run.

@final
class FixedSizeSerieSerie(Serie, metaclass=_NbType):
    def range(self, index: int) -> tuple[int, int] | None: ...  # The items row `index` holds, or `None` past the end.
    def row(self, index: int) -> Serie | None: ...  # The item column cut to row `index`, sharing its buffers, or `None`
    @property
    def width(self) -> int: ...  # How many items every row holds.

class FsFile(IOBase, metaclass=_NbType):
    def __init__(self, filesystem: pafs.FileSystem, path: str | os.PathLike[str], *, uri: str | os.PathLike[str] | None = ...) -> None: ...
    def exists(self) -> bool: ...  # Whether the bound file system reports something at the path.
    def is_dir(self) -> bool: ...  # Whether the bound file system reports a directory at the path.
    def is_file(self) -> bool: ...  # Whether the bound file system reports a file at the path.
    @property
    def kind(self) -> str: ...  # The storage role the bound file system reports.
    @property
    def size(self) -> int: ...  # The bytes the bound file system reports; 0 without a report.
    @property
    def name(self) -> str: ...  # The final component of the bound path.

class FsFolder(IOBase, metaclass=_NbType):
    def __init__(self, filesystem: pafs.FileSystem, path: str | os.PathLike[str], *, uri: str | os.PathLike[str] | None = ...) -> None: ...
    def exists(self) -> bool: ...  # Whether the bound file system reports something at the path.
    def is_dir(self) -> bool: ...  # Whether the bound file system reports a directory at the path.
    def is_file(self) -> bool: ...  # Whether the bound file system reports a file at the path.
    @property
    def kind(self) -> str: ...  # The storage role the bound file system reports.
    @property
    def size(self) -> int: ...  # The bytes the bound file system reports; 0 without a report.
    @property
    def name(self) -> str: ...  # The final component of the bound path.

class FsPath(IOBase, metaclass=_NbType):
    def __init__(self, filesystem: pafs.FileSystem, path: str | os.PathLike[str], *, uri: str | os.PathLike[str] | None = ...) -> None: ...
    def as_file(self) -> FsFile: ...  # A file handle at the same location, whatever is there.
    def as_directory(self) -> FsFolder: ...  # A folder handle at the same location, whatever is there.
    def exists(self) -> bool: ...  # Whether the bound file system reports something at the path.
    def is_dir(self) -> bool: ...  # Whether the bound file system reports a directory at the path.
    def is_file(self) -> bool: ...  # Whether the bound file system reports a file at the path.
    @property
    def kind(self) -> str: ...  # The storage role the bound file system reports.
    @property
    def size(self) -> int: ...  # The bytes the bound file system reports; 0 without a report.
    @property
    def name(self) -> str: ...  # The final component of the bound path.

class Gzip(Coded, metaclass=_NbType):
    ...

@disjoint_base
class IOCursor(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def read(self, size: int = ...) -> bytes: ...  # At most `size` bytes from the position; every byte to the end without one.
    def readinto(self, buffer: bytearray | memoryview) -> int: ...  # Read into a writable byte buffer; the bytes read.
    def write(self, data: _Buffer) -> int: ...  # Write bytes at the position; the bytes written.
    def seek(self, offset: int, whence: int = ...) -> int: ...  # Move the position from the start, the position or the end.
    def tell(self) -> int: ...  # The position.
    def flush(self) -> None: ...  # Flush the handle.
    def close(self) -> None: ...  # Close the cursor and flush the handle; the handle stays open.
    def readable(self) -> bool: ...  # True.
    def seekable(self) -> bool: ...  # True.
    def writable(self) -> bool: ...  # True.
    def stream_bytes(self, batch_size: int = ...) -> ByteIterator: ...  # The bytes from the position in batches, advancing it.
    def __enter__(self) -> Self: ...  # The cursor itself.
    def __exit__(self, exception_type: object = None, exception: object = None, traceback: object = None) -> Literal[False]: ...  # Close the cursor.
    @property
    def closed(self) -> bool: ...  # Whether the cursor was closed.
    @property
    def handle(self) -> IOBase: ...  # The handle the cursor reads and writes.
    @property
    def position(self) -> int: ...  # The offset of the next read or write.
    @position.setter
    def position(self, value: int) -> None: ...

class Identity(Coded, metaclass=_NbType):
    ...

class Ipc(Media, metaclass=_NbType):
    ...

@final
class LargeSerieSerie(Serie, metaclass=_NbType):
    def range(self, index: int) -> tuple[int, int] | None: ...  # The items row `index` holds, or `None` past the end.
    def row(self, index: int) -> Serie | None: ...  # The item column cut to row `index`, sharing its buffers, or
    @property
    def offsets(self) -> list[int]: ...  # The offsets cut, one more than the rows: row `i` is items

@final
class LargeSerieViewSerie(Serie, metaclass=_NbType):
    def range(self, index: int) -> tuple[int, int] | None: ...  # The items row `index` holds, or `None` past the end.
    def row(self, index: int) -> Serie | None: ...  # The item column cut to row `index`, sharing its buffers, or
    @property
    def offsets(self) -> list[int]: ...  # Where each row's items start.
    @property
    def sizes(self) -> list[int]: ...  # How many items each row holds.

@disjoint_base
class Listing(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> IOBase: ...  # Implement next(self).

class LocalFile(IOBase, metaclass=_NbType):
    def __init__(self, location: _UriLike) -> None: ...

class LocalFolder(IOBase, metaclass=_NbType):
    def __init__(self, location: _UriLike) -> None: ...
    @classmethod
    def temporary(cls) -> LocalFolder: ...  # The folder of temporary files.
    @classmethod
    def home(cls) -> LocalFolder: ...  # The user's home directory, from `HOME` then `USERPROFILE`.
    @classmethod
    def config(cls) -> LocalFolder: ...  # The user's configuration directory: `home` joined with `.config`.

class LocalPath(IOBase, metaclass=_NbType):
    def __init__(self, location: _UriLike) -> None: ...
    def as_file(self) -> LocalFile: ...  # A file handle at the same location, whatever is there.
    def as_directory(self) -> LocalFolder: ...  # A folder handle at the same location, whatever is there.

@final
class MapSerie(Serie, metaclass=_NbType):
    def range(self, index: int) -> tuple[int, int] | None: ...  # The entries row `index` holds, or `None` past the end.
    def row(self, index: int) -> Serie | None: ...  # The entries column cut to row `index`, sharing its buffers, or
    @property
    def entries(self) -> StructSerie: ...  # The entries: one record column of the entries field, a key and a
    @property
    def keys(self) -> Serie: ...  # The entries' key column.
    @property
    def values(self) -> Serie: ...  # The entries' value column.
    @property
    def offsets(self) -> list[int]: ...  # The offsets cut: row `i` is entries `offsets[i]..offsets[i + 1]`.
    @property
    def keys_sorted(self) -> bool: ...  # Whether the field declares every row's keys sorted.

@final
class MediaType(metaclass=_NbType):
    def __init__(self, value: _MediaTypeLike | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> PyMediaTypeIterator: ...  # Implement iter(self).
    def __len__(self) -> int: ...
    def __getitem__(self, key: Any, /) -> MimeType: ...
    def __contains__(self, key: object, /) -> bool: ...
    @staticmethod
    def from_str(value: str) -> MediaType: ...  # Read the text form.
    @staticmethod
    def from_value(value: _MediaTypeLike) -> MediaType: ...  # A MediaType copied, a MimeType as its base, or media text read.
    @staticmethod
    def from_path(value: str | os.PathLike[str]) -> MediaType: ...  # The media type the extensions of a path's last name imply.
    @staticmethod
    def from_file_name(value: str) -> MediaType: ...  # The media type the extensions of a file name imply.
    @staticmethod
    def from_extension(value: str) -> MediaType: ...  # The media type one filename extension implies.
    @staticmethod
    def from_extensions(value: Iterable[str]) -> MediaType: ...  # The media type a sequence of filename extensions implies.
    @staticmethod
    def from_json(value: str) -> MediaType: ...  # Read the JSON object or array form.
    @staticmethod
    def from_content_headers(content_type: str | None = ..., content_encoding: str | None = ...) -> MediaType: ...  # The media type HTTP Content-Type and Content-Encoding values describe.
    @staticmethod
    def from_parts(base: _MimeTypeLike, encodings: Iterable[_MimeTypeLike]) -> MediaType: ...  # A base type and its encodings, innermost first; no charset.
    def set_base(self, value: _MimeTypeLike) -> None: ...  # Replace the base MIME type.
    def set_charset(self, value: str | None) -> None: ...  # Declare, or clear with `None`, the charset this media type's bytes are in.
    def push_encoding(self, value: _MimeTypeLike) -> None: ...  # Lay one more content coding over the others.
    def set_encodings(self, values: Iterable[_MimeTypeLike]) -> None: ...  # Replace the content codings, innermost first.
    def clear_encodings(self) -> bool: ...  # Remove every content coding; whether there were any.
    def into_json(self) -> str: ...  # The compact JSON object form.
    def stable_hash(self) -> int: ...  # XXH3-64 (seed 0) of the text form, the same in every process.
    def __copy__(self, *args: Any, **kwargs: Any) -> Self: ...
    def __deepcopy__(self, *args: Any, **kwargs: Any) -> Self: ...
    def is_encoded(self) -> bool: ...
    def is_binary(self) -> bool: ...
    def is_application(self) -> bool: ...  # The base MimeType's is_application.
    def is_audio(self) -> bool: ...  # The base MimeType's is_audio.
    def is_font(self) -> bool: ...  # The base MimeType's is_font.
    def is_haptics(self) -> bool: ...  # The base MimeType's is_haptics.
    def is_image(self) -> bool: ...  # The base MimeType's is_image.
    def is_message(self) -> bool: ...  # The base MimeType's is_message.
    def is_model(self) -> bool: ...  # The base MimeType's is_model.
    def is_multipart(self) -> bool: ...  # The base MimeType's is_multipart.
    def is_text(self) -> bool: ...  # The base MimeType's is_text.
    def is_video(self) -> bool: ...  # The base MimeType's is_video.
    def is_textual(self) -> bool: ...  # The base MimeType's is_textual.
    def is_structured(self) -> bool: ...  # The base MimeType's is_structured.
    def is_tabular(self) -> bool: ...  # The base MimeType's is_tabular.
    def is_encoding(self) -> bool: ...  # The base MimeType's is_encoding.
    def is_archive(self) -> bool: ...  # The base MimeType's is_archive.
    def is_io(self) -> bool: ...  # The base MimeType's is_io.
    @property
    def base(self) -> MimeType: ...  # The base MIME type.
    @property
    def encodings(self) -> tuple[MimeType, ...]: ...  # The content codings, innermost first, as a tuple.
    @property
    def encoding(self) -> MimeType | None: ...  # The outermost content coding, or None.
    @property
    def charset(self) -> str | None: ...  # The declared charset, or `None` where the media type declares none.
    @property
    def extension(self) -> str | None: ...  # The extension of the outermost coding, else of the base, or None.
    @property
    def extensions(self) -> list[str]: ...  # The extensions of the base and of every coding that has one, in order.

@final
class MimeType(metaclass=_NbType):
    def __init__(self, value: MimeType | str | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @staticmethod
    def from_str(value: str) -> MimeType: ...  # Read the text form.
    @staticmethod
    def from_value(value: _MimeTypeLike) -> MimeType: ...  # A MimeType copied, or read from a MIME essence or extension string.
    @staticmethod
    def from_extension(value: str) -> MimeType: ...  # The known type a filename extension names.
    @staticmethod
    def from_path(value: str | os.PathLike[str]) -> MimeType: ...  # The known type the extension of a path's last name names.
    @staticmethod
    def from_local_path(value: str | os.PathLike[str]) -> MimeType: ...  # Report the MIME type of one local path from the file system.
    @staticmethod
    def from_content_type(value: str) -> MimeType: ...  # The type of an HTTP Content-Type value; its parameters are checked and dropped.
    @staticmethod
    def from_content_coding(value: str) -> MimeType: ...  # The encoding one HTTP Content-Encoding token names.
    @staticmethod
    def from_json(value: str) -> MimeType: ...  # Read the JSON string form.
    @staticmethod
    def infer_text(line: str) -> MimeType: ...  # Classify one captured text line, without a dictionary.
    @staticmethod
    def infer_bytes(line: bytes | bytearray | memoryview) -> MimeType: ...  # Classify one captured byte line, without a dictionary.
    def into_json(self) -> str: ...  # The essence as a JSON string.
    def stable_hash(self) -> int: ...  # XXH3-64 (seed 0) of the essence, the same in every process.
    def __copy__(self, *args: Any, **kwargs: Any) -> Self: ...
    def __deepcopy__(self, *args: Any, **kwargs: Any) -> Self: ...
    def is_known(self) -> bool: ...
    def is_filesystem(self) -> bool: ...
    def is_directory(self) -> bool: ...
    def is_io(self) -> bool: ...
    def is_application(self) -> bool: ...
    def is_audio(self) -> bool: ...
    def is_font(self) -> bool: ...
    def is_haptics(self) -> bool: ...
    def is_image(self) -> bool: ...
    def is_message(self) -> bool: ...
    def is_model(self) -> bool: ...
    def is_multipart(self) -> bool: ...
    def is_text(self) -> bool: ...
    def is_video(self) -> bool: ...
    def is_textual(self) -> bool: ...
    def is_structured(self) -> bool: ...
    def is_tabular(self) -> bool: ...
    def is_encoding(self) -> bool: ...
    def is_archive(self) -> bool: ...
    def is_binary(self) -> bool: ...
    @property
    def top_level(self) -> str: ...  # The essence before its first "/".
    @property
    def subtype(self) -> str: ...  # The essence after its first "/".
    @property
    def structured_suffix(self) -> str | None: ...  # The text after the last "+" of the subtype, or None.
    @property
    def extension(self) -> str | None: ...  # The canonical filename extension, or None.
    @property
    def format(self) -> str | None: ...  # The structured text format: "json", "json_lines", "yaml", "toml", or None.
    @property
    def content_coding(self) -> str | None: ...  # The HTTP content-coding token of an encoding, or None.
    OCTET_STREAM: ClassVar[MimeType]
    DIRECTORY: ClassVar[MimeType]
    FILE: ClassVar[MimeType]
    JSON: ClassVar[MimeType]
    JSON_LINES: ClassVar[MimeType]
    YAML: ClassVar[MimeType]
    TOML: ClassVar[MimeType]
    CSV: ClassVar[MimeType]
    TSV: ClassVar[MimeType]
    PARQUET: ClassVar[MimeType]
    ARROW_FILE: ClassVar[MimeType]
    ARROW_STREAM: ClassVar[MimeType]
    AVRO: ClassVar[MimeType]
    ORC: ClassVar[MimeType]
    PUFFIN: ClassVar[MimeType]
    PLAIN_TEXT: ClassVar[MimeType]
    ULLINK: ClassVar[MimeType]
    FIX: ClassVar[MimeType]
    FIXUL: ClassVar[MimeType]
    KEYVALUE: ClassVar[MimeType]
    FIXML: ClassVar[MimeType]
    MARKDOWN: ClassVar[MimeType]
    HTML: ClassVar[MimeType]
    CSS: ClassVar[MimeType]
    JAVASCRIPT: ClassVar[MimeType]
    XML: ClassVar[MimeType]
    PDF: ClassVar[MimeType]
    CBOR: ClassVar[MimeType]
    MESSAGE_PACK: ClassVar[MimeType]
    PROTOBUF: ClassVar[MimeType]
    SQLITE3: ClassVar[MimeType]
    PNG: ClassVar[MimeType]
    JPEG: ClassVar[MimeType]
    GIF: ClassVar[MimeType]
    WEBP: ClassVar[MimeType]
    SVG: ClassVar[MimeType]
    MP3: ClassVar[MimeType]
    WAV: ClassVar[MimeType]
    OGG: ClassVar[MimeType]
    FLAC: ClassVar[MimeType]
    MP4: ClassVar[MimeType]
    WEBM: ClassVar[MimeType]
    WOFF: ClassVar[MimeType]
    WOFF2: ClassVar[MimeType]
    TTF: ClassVar[MimeType]
    OTF: ClassVar[MimeType]
    XLS: ClassVar[MimeType]
    XLSX: ClassVar[MimeType]
    ODS: ClassVar[MimeType]
    DOC: ClassVar[MimeType]
    DOCX: ClassVar[MimeType]
    GZIP: ClassVar[MimeType]
    ZSTD: ClassVar[MimeType]
    BROTLI: ClassVar[MimeType]
    ZLIB: ClassVar[MimeType]
    COMPRESS: ClassVar[MimeType]
    BZIP2: ClassVar[MimeType]
    XZ: ClassVar[MimeType]
    LZ4: ClassVar[MimeType]
    SNAPPY: ClassVar[MimeType]
    ZIP: ClassVar[MimeType]
    SEVEN_ZIP: ClassVar[MimeType]
    RAR: ClassVar[MimeType]
    TAR: ClassVar[MimeType]

@final
class OperationEventData(metaclass=_NbType):
    def __hash__(self) -> int: ...
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __copy__(self) -> Self: ...  # An independent copy.
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...  # An independent copy.
    @property
    def curruuid(self) -> Scalar: ...  # The event's UUIDv7 identity.
    @property
    def crossuuid(self) -> Scalar: ...  # The identity every event of one lifecycle shares; the event's own where no cross code is named.
    @property
    def crosscode(self) -> str: ...  # The identifier every event of one lifecycle shares, as spelled; empty when none.
    @property
    def currhashcode(self) -> int: ...  # The XXH3-64 code the content digests to.
    @property
    def crosshashcode(self) -> int: ...  # The XXH3-64 of the cross code; 0 when none.
    @property
    def srcuuids(self) -> list[Scalar]: ...  # The identities of the elements the event was read from.
    @property
    def currunix(self) -> int: ...  # When the event happened, in nanoseconds since the Unix epoch (UTC).
    @property
    def state(self) -> Scalar: ...  # The state the order is in; 00UNKNOWN where nothing states one.
    @property
    def seqnum(self) -> int: ...  # How many events came before it in its chain.
    @property
    def creaunix(self) -> int | None: ...  # When the lifecycle was created, or None.
    @property
    def execunix(self) -> int | None: ...  # The execution instant, or None.
    @property
    def recdunix(self) -> int | None: ...  # The recording instant, or None.
    @property
    def exprtime(self) -> int | None: ...  # When the event stops being good, or None.
    @property
    def prevunix(self) -> int | None: ...  # When the event this one follows happened, or None.
    @property
    def prevuuid(self) -> Scalar | None: ...  # The identity of the event this one follows, or None.
    @property
    def snapunix(self) -> int | None: ...  # The grid instant a walk read the event at, or None.
    @property
    def price(self) -> Scalar | None: ...  # The price stated; never a last executed price.
    @property
    def currency(self) -> Scalar: ...  # The currency; XXX where none is stated.
    @property
    def quantity(self) -> Scalar | None: ...  # The quantity stated; never a last executed quantity.
    @property
    def unit(self) -> str: ...  # The unit the quantity is counted in; empty when none.
    @property
    def side(self) -> Scalar: ...  # The side: the one stated, else BUY on a bid-only quote, SELL on an offer-only one, else UNKNOWN.
    @property
    def securityids(self) -> dict[str, str]: ...  # The instrument's identifiers, one under each source, sources ascending.
    @property
    def cficode(self) -> Scalar | None: ...  # The instrument's CFI classification, or None.
    @property
    def miccode(self) -> Scalar | None: ...  # The market the event names as a MIC, or None.
    @property
    def lastpx(self) -> Scalar | None: ...  # The last traded price.
    @property
    def lastqty(self) -> Scalar | None: ...  # The last traded quantity.
    @property
    def avgpx(self) -> Scalar | None: ...  # The average traded price.
    @property
    def cumqty(self) -> Scalar | None: ...  # The cumulative quantity.
    @property
    def leavesqty(self) -> Scalar | None: ...  # The remaining quantity.
    @property
    def prevpx(self) -> Scalar | None: ...  # The price before this event.
    @property
    def prevqty(self) -> Scalar | None: ...  # The quantity before this event.
    @property
    def spotrate(self) -> Scalar | None: ...  # The spot part of an FX forward price.
    @property
    def forwardpoints(self) -> Scalar | None: ...  # The forward points of an FX forward price.
    @property
    def ticker(self) -> str | None: ...  # The instrument ticker, or None.
    @property
    def marketoperationid(self) -> int | None: ...  # The stable integer category of the market operation, or None.
    @property
    def tif(self) -> str | None: ...  # The time in force as the code it states, or None.
    @property
    def tradable(self) -> bool | None: ...  # Whether the instrument was tradable; None where nothing said either way.
    @property
    def accountids(self) -> dict[str, str]: ...  # The accounts the event names, by key.
    @property
    def userids(self) -> dict[str, str]: ...  # The users the event names, by key.
    @property
    def altids(self) -> dict[str, str]: ...  # The names the event goes by, by key.
    @property
    def bid(self) -> dict[str, Any] | None: ...  # The bid lane as a dict of six keys, or None.
    @property
    def ask(self) -> dict[str, Any] | None: ...  # The ask lane, shaped as the bid, or None.
    @property
    def metadata(self) -> dict[str, str]: ...  # What a bridge stated under its own namespaces, keys ascending.

@final
class Parameters(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[str]: ...
    def __bool__(self) -> bool: ...  # True if self else False
    def __len__(self) -> int: ...
    def __getitem__(self, key: str, /) -> str: ...
    def __setitem__(self, key: str, value: str, /) -> None: ...  # Set self[key] to value.
    def __delitem__(self, key: str, /) -> None: ...  # Delete self[key].
    def __contains__(self, key: object, /) -> bool: ...
    def keys(self) -> tuple[str, ...]: ...  # Every key in query order, repeats included.
    def values(self) -> tuple[str, ...]: ...  # Every value in query order.
    def items(self) -> tuple[tuple[str, str], ...]: ...  # Every (key, value) pair in query order.
    @overload
    def get(self, key: str, /) -> str | None: ...
    @overload
    def get(self, key: str, default: _T, /) -> str | _T: ...
    def get_all(self, key: str) -> tuple[str, ...]: ...  # Every value of a key, in order.
    def append(self, key: str, value: str) -> None: ...  # Add a pair after every other one.
    @overload
    def pop(self, key: str, /) -> str: ...
    @overload
    def pop(self, key: str, default: _T, /) -> str | _T: ...
    def setdefault(self, key: str, default: str = ..., /) -> str: ...  # The first value of a key; else the pair (key, default) is appended.
    def update(self, values: _Metadata | None = ..., /, **kwargs: str) -> None: ...  # Set each pair of a mapping or an iterable of pairs, then of the keywords.
    def clear(self) -> None: ...  # Remove every pair; the owner then has no query.
    def into_dict(self) -> dict[str, str]: ...  # Key to first value, in query order.
    def into_query(self) -> str | None: ...  # The query the pairs spell, or None.
    @property
    def decode(self) -> bool: ...  # Whether this view speaks decoded text.

class Parquet(Media, metaclass=_NbType):
    ...

@disjoint_base
class Plan(metaclass=_NbType):
    def __init__(self, value: _PlanLike = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @staticmethod
    def parse(text: str) -> Plan: ...  # Read one statement as a plan.
    @staticmethod
    def from_json(document: str) -> Plan: ...  # Read a plan from its structural JSON document.
    @staticmethod
    def from_field(field: _FieldLike) -> Plan: ...  # The plan a struct root is: a `create` section declaring it.
    def with_create(self, schema: _SelectorLike | Expression, target: str | None = ...) -> Plan: ...  # This plan with its `create` section replaced.
    def with_write(self, verb: str, target: str | None = ..., merge_by: _SelectorLike | Expression = ...) -> Plan: ...  # This plan with its write section replaced.
    def with_select(self, selector: _SelectorLike | Expression) -> Plan: ...  # This plan with another `select`.
    def with_source(self, source: Plan | str) -> Plan: ...  # This plan reading from a target or a nested plan.
    def with_filter(self, filter: _FilterLike | Expression) -> Plan: ...  # This plan with another `where`.
    def with_ordering(self, keys: Iterable[object]) -> Plan: ...  # This plan ordered by terms, (term, direction) or (term, direction, nulls) keys.
    def with_limit(self, limit: int | None = ...) -> Plan: ...  # This plan keeping at most `limit` rows; None for every row.
    def with_offset(self, offset: int | None = ...) -> Plan: ...  # This plan skipping its first `offset` rows.
    def with_merge_by(self, merge_by: _SelectorLike | Expression) -> Plan: ...  # This plan matching stored rows on these keys (an upsert); no key removes an upsert.
    def field(self) -> Field | None: ...  # The struct root the `create` section declares, or None.
    def field_from(self, root: _FieldLike) -> Field: ...  # The struct root this plan publishes from `root`.
    def columns(self) -> list[str]: ...  # Every top-level column the plan reads, first seen first.
    def read_columns(self) -> list[str] | None: ...  # The columns a read needs; None when it selects every column.
    def parameters(self) -> list[str]: ...  # Every parameter the plan names, first seen first.
    def read_sections(self) -> Plan: ...  # The plan of the select, where, order by, limit and offset alone.
    def execute(self) -> pa.RecordBatchReader: ...  # Run this plan from its own `from` source, as a `pyarrow.RecordBatchReader`.
    def simplify(self) -> Plan: ...  # This plan with every section simplified.
    def check_budget(self) -> None: ...  # Raise `ValueError` when a term is past the depth or node limit.
    def into_expression(self) -> Expression: ...  # The simplest expression saying the same.
    def explain(self) -> str: ...  # The plan drawn as a tree, one section per branch.
    def into_json(self) -> str: ...  # The structural JSON document of the plan.
    def stable_hash(self) -> int: ...  # The XXH3-64 digest of the canonical text, the same in every process.
    def apply_arrow_batch(self, batch: pa.RecordBatch) -> pa.RecordBatch: ...  # Apply this plan to one batch; always a new batch.
    def apply_arrow_reader(self, reader: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # Apply this plan to every batch a `pyarrow.RecordBatchReader` yields.
    def apply_arrow_table(self, table: pa.Table) -> pa.Table: ...  # Apply this plan to a table.
    @overload
    def apply_arrow(self, value: pa.RecordBatch) -> pa.RecordBatch: ...
    @overload
    def apply_arrow(self, value: pa.Table) -> pa.Table: ...
    @overload
    def apply_arrow(self, value: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # A batch, table or stream with this plan applied, as the same kind.
    def apply_records(self, rows: Iterable[object], schema: _FieldLike | None = ...) -> Records: ...  # The native rows this plan publishes from `rows`.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def create_target(self) -> str | None: ...  # The `create` target's text, or None.
    @property
    def schema(self) -> Selector | None: ...  # The columns the `create` section declares, or None.
    @property
    def root_name(self) -> str: ...  # The name of the struct root the plan declares or reads.
    @property
    def root_metadata(self) -> dict[str, str]: ...  # The metadata the `create` section declares on the root.
    @property
    def verb(self) -> str | None: ...  # The write verb, or None for a read.
    @property
    def write_target(self) -> str | None: ...  # The write target's text, or None.
    @property
    def merge_by(self) -> Selector: ...  # The keys an upsert matches stored rows on.
    @property
    def selector(self) -> Selector: ...  # The `select` section.
    @property
    def source(self) -> str | None: ...  # The `from` section's text, or None.
    @property
    def source_plan(self) -> Plan | None: ...  # The nested plan the `from` section reads, or None.
    @property
    def filter(self) -> Filter: ...  # The `where` section, as a `Filter`.
    @property
    def ordering(self) -> list[tuple[Term, str, str]]: ...  # The `order by` keys as (term, "asc"|"desc", "first"|"last").
    @property
    def limit(self) -> int | None: ...  # The row limit, or None.
    @property
    def offset(self) -> int | None: ...  # The rows skipped first, or None.
    @property
    def is_empty(self) -> bool: ...  # Whether the plan has no section at all.
    @property
    def is_identity(self) -> bool: ...  # Whether applying the plan changes nothing.

@final
class ProtocolField(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: str, /) -> str: ...
    def __setitem__(self, key: str, value: str, /) -> None: ...  # Set self[key] to value.
    def __delitem__(self, key: str, /) -> None: ...  # Delete self[key].
    def __contains__(self, key: object, /) -> bool: ...
    @overload
    def get(self, name: str, /) -> str | None: ...
    @overload
    def get(self, name: str, default: _T, /) -> str | _T: ...
    def keys(self) -> PyFieldPropertyIterator[str]: ...  # An iterator of the property names.
    def values(self) -> PyFieldPropertyIterator[str]: ...  # An iterator of the values.
    def items(self) -> PyFieldPropertyIterator[tuple[str, str]]: ...  # An iterator of (name, value) pairs, in key order.
    def key(self, name: str) -> str: ...  # The metadata key of a property: the prefix, a colon and the name as given.
    def set(self, values: _Metadata | None = ..., /, **kwargs: str) -> None: ...  # Replaces this protocol's properties with exactly these, in one change:
    def update(self, values: _Metadata | None = ..., /, **kwargs: str) -> None: ...  # Writes the given properties in one change, keywords winning over values;
    def clear(self) -> None: ...  # Removes every property of this protocol.
    def merge_with(self, other: ProtocolField) -> None: ...  # Adds the other view's properties to this view's namespace. A name this
    def add_branch(self, dialect: str) -> None: ...  # Adds a dictionary to the FIX definition's "FIX:branches": the names
    def has_branch(self, dialect: str) -> bool: ...  # Whether "FIX:branches" lists the dictionary, compared loosely
    @property
    def scheme(self) -> str: ...  # The scheme's canonical name.
    @property
    def namespace(self) -> str: ...  # The metadata namespace the view addresses.
    @property
    def prefix(self) -> str: ...  # The key prefix of the view's properties, without the colon.
    @property
    def description(self) -> str | None: ...  # The field's description, read and written through the fix view.
    @description.setter
    def description(self, value: str) -> None: ...
    @property
    def comment(self) -> str | None: ...  # The namespace's comment, else the field's.
    @property
    def display(self) -> str | None: ...  # The namespace's display name, else the field's.
    @property
    def role(self) -> str | None: ...
    @property
    def id(self) -> int | None: ...  # The field's FIX identifier: its tag combined with its name, derived on every read; None without a tag.
    @property
    def tag(self) -> int | None: ...  # The FIX tag ("FIX:tag"), from 1 to 2147483647.
    @tag.setter
    def tag(self, value: int) -> None: ...
    @property
    def counter(self) -> int | None: ...  # The tag of the count field ("FIX:counter"); None removes it.
    @counter.setter
    def counter(self, value: int | None) -> None: ...
    @property
    def group(self) -> str | None: ...  # The group definition this field refers to ("FIX:group"), stored lower-case.
    @group.setter
    def group(self, value: str | None) -> None: ...
    @property
    def component(self) -> str | None: ...  # The component definition this field refers to ("FIX:component"), stored lower-case.
    @component.setter
    def component(self, value: str | None) -> None: ...
    @property
    def field_ref(self) -> str | None: ...  # The scalar field definition this field refers to ("FIX:field"), stored lower-case.
    @field_ref.setter
    def field_ref(self, value: str | None) -> None: ...
    @property
    def codeset(self) -> str | None: ...  # The code set this field reads its values by ("FIX:codeset"); None or "" removes it.
    @codeset.setter
    def codeset(self, value: str | None) -> None: ...
    @property
    def msgtype(self) -> str | None: ...  # The wire message-type code of a message definition ("FIX:msgtype").
    @msgtype.setter
    def msgtype(self, value: str | None) -> None: ...
    @property
    def msgcat(self) -> str | None: ...  # The business category of a message definition ("FIX:msgcat"), one of the fixed codes.
    @msgcat.setter
    def msgcat(self, value: str | None) -> None: ...
    @property
    def derivation(self) -> str | None: ...  # The expression deriving this field where a message states none ("FIX:derivation"), canonical.
    @derivation.setter
    def derivation(self, value: str | None) -> None: ...
    @property
    def tags(self) -> list[int]: ...  # The alternate tags ("FIX:tags"), highest priority first, each once.
    @tags.setter
    def tags(self, value: Iterable[int]) -> None: ...
    @property
    def names(self) -> list[str]: ...  # The alternate names ("FIX:names"), highest priority first, each once.
    @names.setter
    def names(self, value: Iterable[str]) -> None: ...
    @property
    def nulls(self) -> list[str]: ...  # The spellings that mean nothing was sent ("FIX:nulls"), in the given order.
    @nulls.setter
    def nulls(self, value: Iterable[str]) -> None: ...
    @property
    def branches(self) -> list[str]: ...  # The dictionaries that contributed this field ("FIX:branches"), lower-case and sorted.
    @branches.setter
    def branches(self, value: Iterable[str]) -> None: ...
    @property
    def identifiers(self) -> list[str]: ...  # The identifying direct scalar members of a component ("FIX:identifiers"), in member order.
    @identifiers.setter
    def identifiers(self, value: Iterable[str]) -> None: ...
    @property
    def idmap(self) -> list[dict[str, Any]]: ...  # The identity-map records ("FIX:idmap"): dicts of map, key, follow and role, in the given order.
    @idmap.setter
    def idmap(self, value: Iterable[Mapping[str, Any]]) -> None: ...
    @property
    def directions(self) -> list[dict[str, Any]]: ...  # The direction rules of a MsgDirection field ("FIX:directions"): dicts of a code and its byte patterns.
    @directions.setter
    def directions(self, value: Iterable[Mapping[str, Any]]) -> None: ...
    def is_holder(self) -> bool: ...  # Whether "DIGEST:role" is "holder".
    def is_coupled(self) -> bool: ...  # Whether the field is a holder that couples an instant ("DIGEST:time").
    def set_holder(self) -> None: ...  # Declares the field a digest holder.
    def remove_role(self) -> str | None: ...  # Removes the holder role, once no algorithm, sources, time or unit is declared;
    def remove_algorithm(self) -> str | None: ...  # Removes "DIGEST:algorithm"; answers the removed text or None.
    def remove_sources(self) -> str | None: ...  # Removes "DIGEST:sources"; answers the removed JSON text or None.
    def remove_time(self) -> str | None: ...  # Removes the coupled instant, once no unit or algorithm is declared; answers the
    def remove_unit(self) -> str | None: ...  # Removes "DIGEST:unit" (microseconds again); answers the removed text or None.
    @property
    def algorithm(self) -> str | None: ...  # The holder's digest algorithm ("DIGEST:algorithm"), canonical; it must fit the holder's storage.
    @algorithm.setter
    def algorithm(self, value: str) -> None: ...
    @property
    def sources(self) -> list[str] | None: ...  # The source paths ("DIGEST:sources", or "PARTITION:sources" on a partition view), or None.
    @sources.setter
    def sources(self, value: Iterable[str]) -> None: ...
    @property
    def time(self) -> str | None: ...  # The path of the instant a coupled holder stores in front of its digest ("DIGEST:time").
    @time.setter
    def time(self, value: str) -> None: ...
    @property
    def unit(self) -> str | None: ...  # The clock resolution of the coupled instant: s, ms, us or ns ("DIGEST:unit").
    @unit.setter
    def unit(self, value: str) -> None: ...
    def apply_arrow_batch(self, batch: object) -> pa.RecordBatch: ...  # Completes a `RecordBatch` by the declarations of this root: a transform or
    @property
    def transform(self) -> str | None: ...  # The grammar function of one argument the partition applies to its source ("PARTITION:transform").
    @transform.setter
    def transform(self, value: str) -> None: ...
    @property
    def term(self) -> Term | None: ...  # The term the partition declaration builds: its one source, through its transform; None without one.
    @property
    def module(self) -> str | None: ...  # The module of the declaring class ("PYTHON:module").
    @module.setter
    def module(self, value: str) -> None: ...
    @property
    def qualname(self) -> str | None: ...  # The qualified name of the declaring class ("PYTHON:qualname").
    @qualname.setter
    def qualname(self, value: str) -> None: ...
    @property
    def kind(self) -> str | None: ...  # The form of the declaration ("PYTHON:kind"): dataclass, enum, class, ...
    @kind.setter
    def kind(self, value: str) -> None: ...
    @property
    def class_name(self) -> str | None: ...  # The last segment of the qualified name, or None.
    @property
    def import_path(self) -> str | None: ...  # The module, a dot and the qualified name; None without both.
    @property
    def class_metadata(self) -> PythonMetadata | None: ...  # The whole declaration as a `PythonMetadata`, None unless complete; set it from a
    @class_metadata.setter
    def class_metadata(self, value: PythonMetadata | tuple[str, str, str] | None) -> None: ...

@final
class PyDataTypeIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> Field: ...  # Implement next(self).
    def __length_hint__(self) -> int: ...  # The number of children not yet returned.

@final
class PyFieldMetadataIterator(Generic[_T_co], metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> _T_co: ...  # Implement next(self).
    def __length_hint__(self) -> int: ...  # The number of entries not yet returned.

@final
class PyFieldPropertyIterator(Generic[_T_co], metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> _T_co: ...  # Implement next(self).
    def __length_hint__(self) -> int: ...  # The number of entries not yet returned.

@final
class PyMediaTypeIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> MimeType: ...  # Implement next(self).
    def __length_hint__(self) -> int: ...  # The number of codings not yet yielded.

@final
class PyParameterIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> str: ...  # Implement next(self).
    def __length_hint__(self) -> int: ...

@final
class PyUriPathIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> str: ...  # Implement next(self).
    def __length_hint__(self) -> int: ...

@disjoint_base
class PythonMetadata(metaclass=_NbType):
    def __init__(self, module: str, qualname: str, kind: str = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @classmethod
    def from_type(cls, value: type[object], kind: str = ...) -> Self: ...  # Read the declaration a class object states about itself.
    def stable_hash(self) -> int: ...  # A deterministic cross-language hash of the whole declaration.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def module(self) -> str: ...  # The dotted module path the class is declared in.
    @property
    def qualname(self) -> str: ...  # The qualified name the class has inside its module.
    @property
    def kind(self) -> str: ...  # Which Python form the declaration takes.
    @property
    def class_name(self) -> str: ...  # The bare class name, the last segment of the qualified name.
    @property
    def import_path(self) -> str: ...  # The dotted path an importing reader would spell.
    @property
    def is_importable(self) -> bool: ...  # Whether `import_path` actually resolves to this class.
    @property
    def is_keyword_constructed(self) -> bool: ...  # Whether this form is constructed by keyword rather than by position.
    @property
    def properties(self) -> dict[str, str]: ...  # The three metadata entries this declaration stores.

@disjoint_base
class RecordIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> Any: ...  # Implement next(self).

@disjoint_base
class RecordOptions(metaclass=_NbType):
    def __init__(self, media_type: MediaType | MimeType | str) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @classmethod
    def for_media_type(cls, media_type: MediaType | MimeType | str) -> Self: ...  # Derive the options for the encoding a media type names.
    def remove_field(self) -> Field | None: ...  # Take the declared field out and return it (None without one); the root name stays.
    def stable_hash(self) -> int: ...
    def require_field(self) -> Field: ...
    def partition_pairs(self) -> list[tuple[str, str]]: ...  # The partition equalities the filter pins, as (column, value) pairs.
    def apply_arrow_batch(self, batch: object, existing: object | None = ...) -> pa.RecordBatch: ...  # Shape one `PyArrow` `RecordBatch` through these options.
    def apply_arrow_reader(self, reader: object, existing: object | None = ...) -> pa.RecordBatchReader: ...  # Shape a whole reader the way `apply_arrow_batch` shapes one batch.
    def limit_arrow_reader(self, reader: object) -> pa.RecordBatchReader: ...  # Bound a reader by `max_row_size` and `max_byte_size`.
    @staticmethod
    def _from_pickle(state: dict[str, Any]) -> RecordOptions: ...  # Rebuild the complete configuration without carrying a transient hash lock.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def mime_type(self) -> MimeType: ...  # The MIME type of the encoding.
    name: str  # The root field name.
    field: Field | None  # The declared root field, or None.
    safe: bool  # Whether a cast may null a value it cannot convert.
    batch_row_size: int | None
    commit_row_size: int | None
    max_row_size: int | None
    max_byte_size: int | None
    level: int  # The compression level of a content coding, 0 to 9.
    @property
    def merge_by(self) -> Selector: ...
    @merge_by.setter
    def merge_by(self, value: Selector | str | Iterable[object] | Mapping[str, object] | None) -> None: ...
    @property
    def select(self) -> Selector: ...
    @select.setter
    def select(self, value: Selector | str | Iterable[object] | Mapping[str, object] | None) -> None: ...
    @property
    def filter(self) -> Filter: ...
    @filter.setter
    def filter(self, value: _FilterLike) -> None: ...
    @property
    def plan(self) -> Plan: ...  # The plan the settings assemble: the declared field's `create`, the `where`, the `select`, the merge keys as an upsert and `max_row_size` as the limit.
    @plan.setter
    def plan(self, value: _PlanLike) -> None: ...
    @property
    def write_batch_row_size(self) -> int | None: ...  # The rows a write materialises in one batch: at most `commit_row_size`, else `batch_row_size`.
    compression: str | None  # The Parquet page codec; None for other encodings.
    max_row_group_size: int | None  # The rows of one Parquet row group; None for other encodings.
    key_value_metadata: dict[str, str] | None  # The Parquet footer pairs; None for other encodings.
    block_codec: str | None  # The Avro block codec; None for other encodings. An append rewrites every stored block in it.
    sync_marker: bytes | None  # The 16-byte Avro synchronization marker, or None: each container written then gets 16 fresh random bytes.
    timezone: Timezone | None  # The plain-text autotyping time zone, or None.

@final
class Records(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> Any: ...  # Implement next(self).
    @staticmethod
    def from_arrow_reader(reader: pa.RecordBatchReader | _ArrowStreamExporter) -> Records: ...  # The rows of a `pyarrow.RecordBatchReader` or any Arrow C stream, under the root "row".
    def collect(self) -> list[Any]: ...  # Every remaining row, in order.
    def into_arrow_reader(self) -> pa.RecordBatchReader: ...  # The remaining rows as a `pyarrow.RecordBatchReader` of batches of at most 65536 rows; the records are consumed.
    @property
    def field(self) -> Field: ...  # The struct root every row is shaped under.

class S3File(IOBase, metaclass=_NbType):
    def __init__(self, location: _UriLike, key: object | None = ..., *, provider: str | None = ..., options: Mapping[Any, object] | None = ...) -> None: ...

class S3Folder(IOBase, metaclass=_NbType):
    def __init__(self, location: _UriLike, key: object | None = ..., *, provider: str | None = ..., options: Mapping[Any, object] | None = ...) -> None: ...

class S3Path(IOBase, metaclass=_NbType):
    def __init__(self, location: _UriLike, key: object | None = ..., *, provider: str | None = ..., options: Mapping[Any, object] | None = ...) -> None: ...

@disjoint_base
class Scalar(metaclass=_NbType):
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[Scalar]: ...
    def __add__(self, value: object, /) -> Scalar: ...
    def __radd__(self, value: object, /) -> Scalar: ...
    def __sub__(self, value: object, /) -> Scalar: ...
    def __rsub__(self, value: object, /) -> Scalar: ...
    def __mul__(self, value: object, /) -> Scalar: ...
    def __rmul__(self, value: object, /) -> Scalar: ...
    def __mod__(self, value: object, /) -> Scalar: ...
    def __rmod__(self, value: object, /) -> Scalar: ...
    def __neg__(self) -> Scalar: ...  # -self
    def __abs__(self) -> Scalar: ...  # abs(self)
    def __bool__(self) -> bool: ...  # True if self else False
    def __truediv__(self, value: object, /) -> Scalar: ...
    def __rtruediv__(self, value: object, /) -> Scalar: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: SupportsIndex | str, /) -> Scalar: ...
    def __contains__(self, key: object, /) -> bool: ...
    @classmethod
    def _from_pickle(cls, state: _PickleState) -> Self: ...  # Rebuild a value from its pickle state: a tagged tuple such as ('i32', 5),
    @classmethod
    def _from_pickle_states(cls, states: Iterable[_PickleState]) -> list[Scalar]: ...  # Rebuild a list of values from an iterable of pickle states, stopping at the first failure.
    @classmethod
    def from_value_bytes(cls, data: _Buffer) -> Self: ...  # Read a value from its binary value stream.
    def into_value_bytes(self) -> bytes: ...  # The binary value stream of this value.
    def _pickle_state(self) -> _PickleState: ...  # The tagged tuple that spells this value.
    def as_py(self) -> Any: ...  # The value as a plain Python object: None, bool, int, float, decimal.Decimal,
    def remove(self, key: object) -> Scalar: ...  # A copy of a map without the entries under a text key, or of a record
    @property
    def kind(self) -> str: ...  # The name of the value's kind ("i64", "string", "map", ...).
    def add(self, other: object) -> Scalar: ...  # Add an inferred Python/native value through the core's checked rules.
    def subtract(self, other: object) -> Scalar: ...  # Subtract an inferred Python/native value through the core's checked rules.
    def multiply(self, other: object) -> Scalar: ...  # Multiply by an inferred Python/native value through the core's checked rules.
    def divide(self, other: object) -> Scalar: ...  # Divide by an inferred Python/native value through the core's checked rules.
    def remainder(self, other: object) -> Scalar: ...
    def negate(self) -> Scalar: ...
    def absolute(self) -> Scalar: ...
    def at(self, index: int) -> Scalar | None: ...  # The element of a sequence at a position (negative from the end), or None.
    def get_or(self, key: object, default: object) -> Scalar: ...  # The record field or text-keyed mapping value of that name, or the default
    def path(self, path: str) -> Scalar | None: ...  # The child a dotted path reaches (positions in sequences, names in records
    def keys(self) -> ScalarIterator: ...  # An iterator over a mapping's keys or a record's field names.
    def values(self) -> ScalarIterator: ...  # An iterator over a mapping's values or a record's field values.
    def items(self) -> ScalarEntryIterator: ...  # An iterator over (key, value) pairs of a mapping or record.
    def into_field(self) -> Field: ...  # The inferred field "value" of this value (nullable for null).
    def into_array_field(self) -> Field: ...  # The inferred item field "item" of a non-empty sequence.
    def into_struct_field(self) -> Field: ...  # The inferred non-null record root "row" of a sequence of records.
    def into_arrow_scalar(self, field: _CastTarget | None = ...) -> _PaScalar: ...  # This value as a pyarrow scalar of the field (inferred when None).
    def into_arrow_array(self, field: _CastTarget | None = ...) -> _PaArray: ...  # A sequence as a pyarrow array of the item field (inferred when None).
    def into_arrow_batch(self, field: _CastTarget | None = ...) -> pa.RecordBatch: ...  # A sequence of records as a pyarrow.RecordBatch under the root (a Field or
    def into_arrow_table(self, field: _CastTarget | None = ...) -> pa.Table: ...  # The batch of into_arrow_batch as a one-batch pyarrow.Table.
    def into_json(self) -> str: ...  # The compact JSON text of this value.
    def into_json_bytes(self) -> bytes: ...  # The compact JSON of this value as UTF-8 bytes.
    def stable_hash(self) -> int: ...  # The unsigned XXH3-64 of the canonical feed, the same in every process.
    def digest(self, algorithm: str = ...) -> Digest: ...  # The digest of the canonical feed under one algorithm (seed 0, default secret).
    @property
    def dtype(self) -> DataType: ...  # The data type this value most directly names.
    def get(self, key: object) -> Scalar | None: ...  # Look up one mapping key or record field without lowering the child.
    def has(self, key: object) -> bool: ...
    def set(self, key: object, value: object) -> Scalar: ...  # A copy of a mapping with the key set to the value (an equal key keeps its
    @staticmethod
    def from_(value: object) -> Scalar: ...  # The native value of any Python value, read by its type.
    @staticmethod
    def from_struct(entries: Mapping[str, object] | Iterable[tuple[str, object]]) -> Scalar: ...  # A record from a dict or an iterable of (name, value) pairs; names must be str.
    @staticmethod
    def from_enum(kind: str, value: str) -> Scalar: ...  # The canonical spelling of a member of one of the system's vocabularies as a string value.
    @staticmethod
    def decimal(coefficient: int | str, scale: int = ...) -> Scalar: ...  # A d128 (or, past 128 bits, d256) of an integer or base-10 integer text and a scale.
    @staticmethod
    def duration(count: int, unit: str) -> Scalar: ...  # A duration32 (or, past 32 bits, duration64) of a count and a fixed temporal unit.
    def is_null(self) -> bool: ...  # Whether this is the null value.
    def is_container(self) -> bool: ...  # Whether this is a sequence, mapping or record.
    def is_number(self) -> bool: ...  # Whether this is an integer, float or decimal.
    def is_integer(self) -> bool: ...  # Whether this is an integer.
    def is_empty(self) -> bool: ...  # Whether this is a container with no child.
    def as_bool(self) -> bool | None: ...  # The bool of a boolean, else None.
    def as_int(self) -> int | None: ...  # The exact int of an integer, else None.
    def as_float(self) -> float | None: ...  # The float of a float, else None.
    def as_str(self) -> str | None: ...  # The text of a string or code, else None.
    def as_bytes(self) -> bytes | None: ...  # The bytes of a byte or geospatial value, else None.
    def as_value_bytes(self) -> bytes | None: ...  # The stored payload as bytes (numbers little-endian at their width), or None.
    def as_serie(self) -> Serie | None: ...  # The items of a sequence as a Serie (a schema-free run), else None.
    def _typed_as_py(self, field: _CastTarget) -> Any: ...  # The plain Python value read as a value of the field: records in its declared
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def id(self) -> str: ...  # The name of the kind's data type identifier ("int64", "utf8", ...).
    @property
    def family(self) -> str: ...  # The coarse family of the kind ("integer", "text", ...).
    @property
    def count(self) -> int | None: ...  # The count of a temporal value, else None.
    @property
    def unit(self) -> str | None: ...  # The unit of a temporal value ("d", "s", ... "month_day_nano"), else None.
    @property
    def zone(self) -> str | None: ...  # The time zone name of a temporal value, else None.
    @property
    def scale(self) -> int | None: ...  # The scale of a decimal, else None.
    @property
    def unscaled(self) -> int | None: ...  # The exact coefficient of a decimal, else None.

@final
class ScalarEntryIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> tuple[Scalar, Scalar]: ...  # Implement next(self).
    def __length_hint__(self) -> int: ...

@final
class ScalarIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> Scalar: ...  # Implement next(self).
    def __length_hint__(self) -> int: ...

@disjoint_base
class Selector(metaclass=_NbType):
    def __init__(self, value: _SelectorLike) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __len__(self) -> int: ...
    @staticmethod
    def parse(text: str) -> Selector: ...  # Read one select clause.
    @staticmethod
    def from_json(document: str) -> Selector: ...  # Read a selector from its structural JSON document.
    @staticmethod
    def all() -> Selector: ...  # `*`: every column, unchanged.
    @staticmethod
    def all_except(names: Iterable[str]) -> Selector: ...  # `* exclude (names)`: every column but the named ones.
    @staticmethod
    def from_columns(names: Iterable[str]) -> Selector: ...  # One bare column per name, in order.
    @staticmethod
    def select(projections: Iterable[Term | str | tuple[object, str]]) -> Selector: ...  # Projections from terms, projection texts or (term, alias) pairs.
    @staticmethod
    def from_field(field: _FieldLike) -> Selector: ...  # The selector a struct root declares, its `TRANSFORM:` columns computed.
    def with_projection(self, projection: Term | str | tuple[object, str]) -> Selector: ...  # This selector with one more projection at the end.
    def without_columns(self, names: Iterable[str]) -> Selector: ...  # This selector without the projections that are these bare columns.
    def simplify(self) -> Selector: ...  # Every term simplified and every self alias dropped.
    def check_budget(self) -> None: ...  # Raise `ValueError` when a term is past the depth or node limit.
    def columns(self) -> list[str]: ...  # Every top-level column the projections read, first seen first.
    def parameters(self) -> list[str]: ...  # Every parameter the projections name, first seen first.
    def bind(self, schema: _FieldLike, parameters: Mapping[str, object] | None = ...) -> BoundSelector: ...  # Resolve the clause against a struct root schema.
    def apply_field(self, root: _FieldLike) -> Field: ...  # The struct root this selector publishes from `root`.
    def into_field(self, root: _FieldLike) -> Field: ...  # The published root, each computed column declaring its term.
    def apply_arrow_batch(self, batch: pa.RecordBatch) -> pa.RecordBatch: ...  # The columns this selector publishes from a batch.
    def apply_arrow_reader(self, reader: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # Publish every batch of a stream as it is pulled.
    def apply_arrow_table(self, table: pa.Table) -> pa.Table: ...  # The columns this selector publishes from a table.
    def apply_arrow_array(self, array: _PaArray | _ArrowArrayExporter) -> _PaArray: ...  # The columns this selector publishes from a struct array, its null rows kept.
    @overload
    def apply_arrow(self, value: pa.RecordBatch) -> pa.RecordBatch: ...
    @overload
    def apply_arrow(self, value: pa.Table) -> pa.Table: ...
    @overload
    def apply_arrow(self, value: pa.RecordBatchReader | _ArrowStreamExporter) -> pa.RecordBatchReader: ...  # A batch, table or stream selected, answered as the same kind.
    def apply_records(self, rows: Iterable[object], schema: _FieldLike | None = ...) -> Records: ...  # The native rows this selector publishes, read lazily.
    def explain(self) -> str: ...  # The clause drawn as a tree, one node per line.
    def into_json(self) -> str: ...  # The structural JSON document of the selector.
    def stable_hash(self) -> int: ...  # The XXH3-64 digest of the canonical text, the same in every process.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def projections(self) -> list[str]: ...  # Each projection's canonical text, in output order.
    @property
    def names(self) -> list[str]: ...  # The published name of each projection: its alias, else a path's last step, else its term's text.
    @property
    def excluded(self) -> list[str]: ...  # The names `* exclude (...)` leaves out.
    @property
    def is_all(self) -> bool: ...  # Whether this is `*` with nothing excluded.
    @property
    def is_columns(self) -> bool: ...  # Whether every projection is a bare column, published as it stands.

@final
class SerieReader(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> Serie: ...  # Implement next(self).
    @staticmethod
    def from_(value: object, root: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> SerieReader: ...  # Any columnar object or any rows, as a stream of record columns.
    @staticmethod
    def from_arrow_reader(reader: _ArrowStream, root: _CastTarget | None = ..., *, safe: bool = ..., nullability: str = ..., representation: str = ...) -> SerieReader: ...  # A record batch stream's batches as record columns.
    @staticmethod
    def from_serie(serie: Serie) -> SerieReader: ...  # One held column as a stream of one record column.
    @staticmethod
    def from_chunked(chunked: ChunkedSerie) -> SerieReader: ...  # Held chunks as a stream of one record column per chunk.
    def into_arrow_reader(self) -> pa.RecordBatchReader: ...  # The batches not yet pulled, cast to the root, as a
    @property
    def field(self) -> Field: ...  # The record every yielded column is typed by.

@final
class SerieSerie(Serie, metaclass=_NbType):
    def range(self, index: int) -> tuple[int, int] | None: ...  # The items row `index` holds, or `None` past the end.
    def row(self, index: int) -> Serie | None: ...  # The item column cut to row `index`, sharing its buffers, or
    @property
    def offsets(self) -> list[int]: ...  # The offsets cut, one more than the rows: row `i` is items

@final
class SerieViewSerie(Serie, metaclass=_NbType):
    def range(self, index: int) -> tuple[int, int] | None: ...  # The items row `index` holds, or `None` past the end.
    def row(self, index: int) -> Serie | None: ...  # The item column cut to row `index`, sharing its buffers, or
    @property
    def offsets(self) -> list[int]: ...  # Where each row's items start.
    @property
    def sizes(self) -> list[int]: ...  # How many items each row holds.

@disjoint_base
class StringEnum(metaclass=_NbType):
    def __init__(self, name: str, members: Mapping[str, str] | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def __contains__(self, key: object, /) -> bool: ...
    @staticmethod
    def from_json(document: str) -> StringEnum: ...  # Parses the ``FIELD:enum`` document.
    def into_json(self) -> str: ...  # Renders the ``FIELD:enum`` document, which is one text per enum.
    def get(self, member: str) -> str | None: ...  # The ASCII value one member names, or ``None`` for a member it has not.
    def get_member(self, value: str) -> str | None: ...  # The first member naming one ASCII value, or ``None`` when none does.
    def insert(self, member: str, value: str) -> str | None: ...  # Names one ASCII value and returns the value the member had.
    def remove(self, member: str) -> str | None: ...  # Removes one member and returns the ASCII value it named.
    def into_members(self, width: _DataTypeLike) -> list[tuple[str, int]]: ...  # The members paired with their packed codes under one datatype: a
    def into_intenum(self, width: _DataTypeLike) -> type[enum.IntEnum]: ...  # This enum as a Python ``IntEnum``, its members keyed by packed code.
    @staticmethod
    def from_logical_name(name: str) -> StringEnum: ...  # The enum a registered logical name prebuilds, named for it.
    @staticmethod
    def prebuilt() -> dict[str, StringEnum]: ...  # The prebuilt vocabularies, keyed by the logical name that spells them.
    @staticmethod
    def member_name(value: str) -> str: ...  # The enum member name one ASCII value takes.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def name(self) -> str: ...  # The enum's own name, which is not the field's name.
    @property
    def members(self) -> dict[str, str]: ...  # Every member by name, with the ASCII value it names.

@final
class StringParameters(metaclass=_NbType):
    def __init__(self, layout: str = ..., charset: str | None = ..., bound: int | None = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def stable_hash(self) -> int: ...  # A deterministic cross-language hash of the canonical spelling.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def layout(self) -> str: ...  # The canonical name of the string leaf.
    @property
    def charset(self) -> str: ...  # The charset of the leaf: utf-8, us-ascii or windows-1252.
    @property
    def bound(self) -> int | None: ...  # The width of a fixed leaf or the maximum of a sized one.
    @property
    def fixed(self) -> int | None: ...  # The width of a fixed leaf, else None.
    @property
    def max(self) -> int | None: ...  # The maximum of a sized leaf, else None.

@final
class StructSerie(Serie, metaclass=_NbType):
    def without_child(self, name: str) -> StructSerie: ...  # This record without the child named `name`, sharing every other.
    @property
    def names(self) -> list[str]: ...  # The child fields' names, in the record's order.

@final
class Term(metaclass=_NbType):
    def __init__(self, text: str) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __add__(self, value: object, /) -> Term: ...
    def __radd__(self, value: object, /) -> Term: ...
    def __sub__(self, value: object, /) -> Term: ...
    def __rsub__(self, value: object, /) -> Term: ...
    def __mul__(self, value: object, /) -> Term: ...
    def __rmul__(self, value: object, /) -> Term: ...
    def __mod__(self, value: object, /) -> Term: ...
    def __rmod__(self, value: object, /) -> Term: ...
    def __neg__(self) -> Term: ...  # -self
    def __invert__(self) -> Term: ...  # ~self
    def __and__(self, value: object, /) -> Term: ...
    def __rand__(self, value: object, /) -> Term: ...
    def __or__(self, value: object, /) -> Term: ...
    def __ror__(self, value: object, /) -> Term: ...
    def __truediv__(self, value: object, /) -> Term: ...
    def __rtruediv__(self, value: object, /) -> Term: ...
    @staticmethod
    def parse(text: str) -> Term: ...  # Parse one term from its canonical text.
    @staticmethod
    def column(name: str) -> Term: ...  # Name one top-level column.
    @staticmethod
    def parameter(name: str) -> Term: ...  # Name one late-bound value.
    @staticmethod
    def literal(value: object) -> Term: ...  # Hold one constant.
    @staticmethod
    def typed_literal(dtype: _DataTypeLike, value: object) -> Term: ...  # Hold one constant of a declared datatype, the value checked against it.
    @staticmethod
    def always_true() -> Term: ...  # The term that is true for every row.
    @staticmethod
    def always_false() -> Term: ...  # The term that is true for no row.
    @staticmethod
    def all(operands: Iterable[object]) -> Term: ...  # The conjunction of the operands, flattened; none is true.
    @staticmethod
    def any(operands: Iterable[object]) -> Term: ...  # The disjunction of the operands, flattened; none is false.
    @staticmethod
    def call(function: str, arguments: Iterable[object]) -> Term: ...  # Call a grammar function by name, or a user function by its `namespace.name`.
    @staticmethod
    def case(branches: Iterable[tuple[object, object]], otherwise: object | None = ...) -> Term: ...  # A searched conditional over `(when, then)` pairs tried in order; no `otherwise` means null.
    @staticmethod
    def from_json(document: str) -> Term: ...  # Read a term from its structural JSON document.
    def compare(self, comparison: str, other: object) -> Term: ...  # Compare with `other` under a comparison's spelling.
    def eq(self, other: object) -> Term: ...  # This term `=` other.
    def ne(self, other: object) -> Term: ...  # This term `<>` other.
    def lt(self, other: object) -> Term: ...  # This term `<` other.
    def le(self, other: object) -> Term: ...  # This term `<=` other.
    def gt(self, other: object) -> Term: ...  # This term `>` other.
    def ge(self, other: object) -> Term: ...  # This term `>=` other.
    def is_in(self, values: Iterable[object]) -> Term: ...  # Whether this term equals one of the values.
    def between(self, low: object, high: object) -> Term: ...  # Whether this term lies between low and high, both included.
    def is_null(self) -> Term: ...  # Whether this term is null; never unknown.
    def is_not_null(self) -> Term: ...  # Whether this term is not null.
    def like(self, pattern: object) -> Term: ...  # A SQL pattern match with `%` and `_`, case kept.
    def ilike(self, pattern: object) -> Term: ...  # A SQL pattern match folding ASCII case.
    def glob(self, pattern: object) -> Term: ...  # A path pattern match under the `.gitignore` rule.
    def cast(self, dtype: _DataTypeLike) -> Term: ...  # A cast that refuses what the datatype cannot hold.
    def try_cast(self, dtype: _DataTypeLike) -> Term: ...  # A cast that makes null what the datatype cannot hold.
    def add(self, other: object) -> Term: ...  # This term `+` other.
    def subtract(self, other: object) -> Term: ...  # This term `-` other.
    def multiply(self, other: object) -> Term: ...  # This term `*` other.
    def divide(self, other: object) -> Term: ...  # This term `/` other.
    def remainder(self, other: object) -> Term: ...  # This term `%` other.
    def negate(self) -> Term: ...  # The negation, folding a numeric literal.
    def child(self, name: str) -> Term: ...  # Read a struct child by name, resolved case-insensitively.
    def at(self, index: SupportsIndex) -> Term: ...  # A serie element by position, counting back from the end when negative.
    def slice(self, start: SupportsIndex | None = ..., end: SupportsIndex | None = ...) -> Term: ...  # A run of serie elements, start included and end excluded; negative bounds count back from the end.
    def path(self, segments: Iterable[object]) -> Term: ...  # Append a whole path of steps at once.
    def as_literal(self) -> tuple[Scalar, DataType] | None: ...  # `(value, dtype)` when this term is a constant, else None.
    def as_column(self) -> str | None: ...  # The column name when this term reads one column directly, else None.
    def columns(self) -> list[str]: ...  # Every top-level column the term reads, first seen first.
    def parameters(self) -> list[str]: ...  # Every parameter the term names, first seen first.
    def conjuncts(self) -> list[Term]: ...  # The top-level `and` operands, flattened.
    def depth(self) -> int: ...  # How deep the term nests, itself counting one level.
    def node_count(self) -> int: ...  # The number of nodes.
    def check_budget(self) -> None: ...  # Raise `ValueError` when the term is past the depth or node limit.
    def simplify(self) -> Term: ...  # A term with the same answer and fewer nodes.
    def explain(self) -> str: ...  # The tree of the term, one node per line.
    def bind(self, schema: _FieldLike, parameters: Mapping[str, object] | None = ...) -> Bound: ...  # Resolve the term against a struct root schema.
    def field(self, schema: _FieldLike) -> Field: ...  # The output field the term produces against a schema.
    def into_json(self) -> str: ...  # The structural JSON document of the term.
    def stable_hash(self) -> int: ...  # The XXH3-64 digest of the canonical text, the same in every process.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def is_literal(self) -> bool: ...  # Whether this term is a constant.
    @property
    def is_always_true(self) -> bool: ...  # Whether this term is the constant true.
    @property
    def is_always_false(self) -> bool: ...  # Whether this term is the constant false.

class Text(IOBase, metaclass=_NbType):
    def into_handle(self) -> IOBase: ...  # The byte handle these rows are read out of, as its own role.

@disjoint_base
class TextEntries(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __str__(self) -> str: ...
    def __len__(self) -> int: ...
    def __getitem__(self, key: SupportsIndex, /) -> TextEntry: ...
    def entry_by_path(self, path: FieldPath | str) -> TextEntry: ...  # The entry the path reaches; ValueError where it reaches none.
    def get_entry_by_path(self, path: FieldPath | str) -> TextEntry | None: ...  # The entry the path reaches, or None.

@disjoint_base
class TextEntry(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @property
    def key(self) -> str: ...  # The key, invalid UTF-8 shown as U+FFFD.
    @property
    def value(self) -> str: ...  # The value, invalid UTF-8 shown as U+FFFD.
    @property
    def key_bytes(self) -> bytes: ...  # The key bytes as they are in the line.
    @property
    def value_bytes(self) -> bytes: ...  # The value bytes as they are in the line.
    @property
    def entries(self) -> TextEntries | None: ...  # The nested entries, or None.

@disjoint_base
class TextLine(metaclass=_NbType):
    def __init__(self, index: int, body: str | bytes | bytearray | memoryview, captures: Iterable[str | None] | None = ..., options: TextOptions | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    index: int  # The physical line number, from zero.
    @property
    def body(self) -> str: ...  # The line as text.
    @property
    def captures(self) -> tuple[str | None, ...]: ...  # The row header's named captures, in declaration order.
    @property
    def mtime(self) -> int | None: ...  # When the record was written, in nanoseconds since the epoch (UTC), or None; a capture that is not an
    @property
    def currunix(self) -> int: ...  # When the line happened, in nanoseconds since the epoch (UTC); 0 when unknown.
    @property
    def seqnum(self) -> int: ...  # The row number; the line number where it cannot be derived.
    @property
    def bodytype(self) -> MimeType: ...  # What the line classifies as.
    @property
    def curruuid(self) -> Scalar: ...  # The line's identity, a version-7 UUID.
    @property
    def crossuuid(self) -> Scalar: ...  # The identity its chain shares.
    @property
    def crosscode(self) -> str: ...  # The code its chain is named by; empty without one.
    @property
    def currhashcode(self) -> int: ...  # XXH3-64 of the cross code, the row number and the line.
    @property
    def crosshashcode(self) -> int: ...  # XXH3-64 of the cross code; 0 without one.
    @property
    def sourceuri(self) -> Uri | Url | Urn | Arn | None: ...  # The identifier the line was read under, or None.
    @property
    def sourceurl(self) -> Url | None: ...  # The location the line was read from, or None.
    @property
    def decoded_byte_size(self) -> int: ...  # The bytes that were not UTF-8 and were decoded.
    @property
    def dropped_byte_size(self) -> int | None: ...  # The bytes over the retained limit, or None.
    @property
    def entries(self) -> TextEntries | None: ...  # The key/value entries, or None for a line carrying none.
    def entry_by_path(self, path: FieldPath | str) -> TextEntry: ...  # The entry the path reaches; ValueError where it reaches none.
    def get_entry_by_path(self, path: FieldPath | str) -> TextEntry | None: ...  # The entry the path reaches, or None.
    def set_entry_by_path(self, path: FieldPath | str, value: str | bytes | bytearray | memoryview) -> None: ...  # Set the value the path reaches, creating the named entries that are not there.
    def remove_entry_by_path(self, path: FieldPath | str) -> TextEntry | None: ...  # Remove and answer the entry the path reaches, or None.

@disjoint_base
class TextLines(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> TextLine: ...  # Implement next(self).

@disjoint_base
class TextOptions(metaclass=_NbType):
    def __init__(self) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def remove_field(self) -> Field | None: ...  # Take the declared field out and return it (None without one); the root name stays.
    def stable_hash(self) -> int: ...
    def require_field(self) -> Field: ...
    def partition_pairs(self) -> list[tuple[str, str]]: ...  # The partition equalities the filter pins, as (column, value) pairs.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    def source_field(self) -> Field: ...  # The struct field of the columns a text read with these settings answers:
    @staticmethod
    def _from_pickle(state: dict[str, Any]) -> TextOptions: ...
    def apply_arrow_batch(self, batch: object, existing: object | None = ...) -> pa.RecordBatch: ...  # Shape one `PyArrow` `RecordBatch` through these options.
    def apply_arrow_reader(self, reader: object, existing: object | None = ...) -> pa.RecordBatchReader: ...  # Shape a whole reader the way `apply_arrow_batch` shapes one batch.
    def limit_arrow_reader(self, reader: object) -> pa.RecordBatchReader: ...  # Bound a reader by `max_row_size` and `max_byte_size`.
    @property
    def mime_type(self) -> MimeType: ...
    name: str
    @property
    def field(self) -> Field | None: ...
    @field.setter
    def field(self, value: _FieldLike | pa.Schema | None) -> None: ...
    safe: bool
    batch_row_size: int | None
    commit_row_size: int | None
    max_row_size: int | None
    max_byte_size: int | None
    level: int
    @property
    def merge_by(self) -> Selector: ...
    @merge_by.setter
    def merge_by(self, value: Selector | str | Iterable[object] | Mapping[str, object] | None) -> None: ...
    @property
    def select(self) -> Selector: ...
    @select.setter
    def select(self, value: Selector | str | Iterable[object] | Mapping[str, object] | None) -> None: ...
    @property
    def filter(self) -> Filter: ...
    @filter.setter
    def filter(self, value: _FilterLike) -> None: ...
    @property
    def plan(self) -> Plan: ...  # The plan the settings assemble: the declared field's `create`, the `where`, the `select`, the merge keys as an upsert and `max_row_size` as the limit.
    @plan.setter
    def plan(self, value: _PlanLike) -> None: ...
    @property
    def write_batch_row_size(self) -> int | None: ...  # The rows a write materialises in one batch: at most `commit_row_size`, else `batch_row_size`.
    @property
    def timezone(self) -> Timezone | None: ...
    @timezone.setter
    def timezone(self, value: _TimezoneLike | None) -> None: ...
    framing: bool  # Whether physical lines are framed into logical records.
    leading_fragment: str  # How framing handles physical lines before the first header.
    max_record_byte_size: int | None  # The retained decoded-body byte limit for each logical record.
    start_rownum: int | None  # The first emitted row number, or `None` when the column is omitted.
    parse_mtime: bool  # Whether an `mtime` column states when each record was written.
    rowheader: str | None  # The regex searched for a row header in each physical line.
    @property
    def capture_names(self) -> tuple[str, ...]: ...  # The columns the compiled `rowheader` captures, in order.
    @property
    def lstrip(self) -> list[str]: ...
    @lstrip.setter
    def lstrip(self, value: Iterable[str]) -> None: ...
    @property
    def rstrip(self) -> list[str]: ...
    @rstrip.setter
    def rstrip(self, value: Iterable[str]) -> None: ...
    @property
    def linesep(self) -> bytes | None: ...
    @linesep.setter
    def linesep(self, value: str | bytes | bytearray | memoryview | None) -> None: ...
    autotype: bool
    @property
    def rename_columns(self) -> dict[str, str]: ...  # The emitted name of each column, keyed by its default name.
    @rename_columns.setter
    def rename_columns(self, value: Mapping[str, str] | None) -> None: ...

@disjoint_base
class Timezone(metaclass=_NbType):
    def __init__(self, value: _TimezoneLike) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @classmethod
    def from_value(cls, value: _TimezoneLike) -> Self: ...  # Parse a zone from anything that names one.
    @classmethod
    def from_offset(cls, seconds: int) -> Self: ...  # Build a zone from a fixed offset east of UTC, in seconds.
    @classmethod
    def registered(cls) -> tuple[Timezone, ...]: ...  # Every zone this build knows the rules for, sorted by name.
    @classmethod
    def aliases(cls) -> tuple[tuple[str, str], ...]: ...  # Every alias and the canonical name it resolves to.
    def is_utc(self) -> bool: ...  # Whether this zone is UTC itself.
    def is_naive(self) -> bool: ...  # Whether this is the explicit zone-free marker rather than a zone.
    def is_known(self) -> bool: ...  # Whether this build knows the offset rules for this zone.
    def is_fixed(self) -> bool: ...  # Whether the name is a fixed offset rather than a place.
    def observes_saving(self) -> bool: ...  # Whether this zone ever observes daylight saving.
    def offset_at(self, epoch: int) -> int | None: ...  # The offset east of UTC, in seconds, at an instant.
    def is_saving_at(self, epoch: int) -> bool | None: ...  # Whether daylight saving is in force at an instant.
    def abbreviation_at(self, epoch: int) -> str | None: ...  # The abbreviation in use at an instant, such as `EST` or `CEST`.
    def into_local(self, epoch: int) -> int: ...  # The local reading, in epoch seconds, of a UTC instant.
    def into_utc(self, local: int) -> int: ...  # The UTC instant a local reading names.
    def utcoffset(self, epoch: int = ...) -> datetime.timedelta | None: ...  # The offset as a `datetime.timedelta`, as `tzinfo.utcoffset` returns.
    def stable_hash(self) -> int: ...  # A deterministic cross-language hash of the canonical name.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def key(self) -> str: ...  # The canonical name.
    @property
    def standard_offset(self) -> int | None: ...  # The standard offset east of UTC, ignoring daylight saving.
    UTC: ClassVar[Timezone]
    NAIVE: ClassVar[Timezone]

@disjoint_base
class TxHash(metaclass=_NbType):
    def __init__(self, value: str) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    def __len__(self) -> int: ...
    @classmethod
    def from_bytes(cls, unit: str, algorithm: str, data: _Buffer) -> Self: ...  # Rebuild a TxHash from its canonical bytes.
    @classmethod
    def from_parts(cls, unix: _Instant, digest: Digest, unit: str = ...) -> Self: ...  # Couple an instant with a Digest.
    def stable_hash(self) -> int: ...  # A deterministic cross-process hash.
    def with_unit(self, unit: str) -> TxHash: ...  # The same digest at an instant restated.
    def into_datetime(self) -> Scalar: ...  # The instant as a UTC timestamp Scalar.
    def into_scalar(self) -> Scalar: ...  # The canonical bytes as a fixed binary Scalar.
    def into_uuid(self) -> Scalar: ...  # The version-7 UUID of the microsecond and digest.
    def into_sequenced_uuid(self, sequence: int, seed: int) -> Scalar: ...  # The sequence-ordered version-7 UUID.
    def __bytes__(self) -> bytes: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def unix(self) -> int: ...  # The instant, a count of the unit since the epoch.
    @property
    def unit(self) -> str: ...  # The unit token.
    @property
    def digest(self) -> Digest: ...  # The Digest.
    @property
    def algorithm(self) -> str: ...  # The canonical algorithm token.
    @property
    def width(self) -> int: ...  # The width of the canonical bytes.
    @property
    def dtype(self) -> DataType: ...  # The fixed-size binary data type of a column of such values.

@disjoint_base
class TxHasher(metaclass=_NbType):
    def __init__(self, algorithm: str = ..., *, unit: str = ..., seed: int | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    @classmethod
    def from_state(cls, state: Xxh32 | Xxh64 | Xxh3 | Xxh128 | Digester, *, unit: str = ...) -> Self: ...  # A hasher with the algorithm, seed and secret of a digest state; its bytes are dropped.
    def digest(self, data: _Digestible, unix: _Instant) -> TxHash: ...  # The TxHash of raw content at an instant.
    def digest_scalar(self, value: Scalar, unix: _Instant) -> TxHash: ...  # The TxHash of a Scalar's canonical bytes at an instant.
    def unix_of(self, time: _Instant) -> int: ...  # An instant read at this hasher's unit.
    def row_txhashes(self, batch: pa.RecordBatch, times: _ArrowArray) -> pa.FixedSizeBinaryArray: ...  # Every row's digest coupled with the instant beside it.
    def column_txhashes(self, times: _ArrowArray, array: _PaArray, field: _FieldLike) -> pa.FixedSizeBinaryArray: ...  # Every cell's digest coupled with its instant.
    def apply_arrow_batch(self, root: _FieldLike, batch: pa.RecordBatch, *, force: bool = ...) -> pa.RecordBatch: ...  # Fill the digest holders `root` declares in `batch`.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def unit(self) -> str: ...  # The unit token.
    @property
    def algorithm(self) -> str: ...  # The canonical algorithm token.
    @property
    def width(self) -> int: ...  # The width of every answer's canonical bytes.
    @property
    def dtype(self) -> DataType: ...  # The fixed-size binary data type of a column of answers.

class Url(Uri, metaclass=_NbType):
    def __init__(self, value: _UriLike) -> None: ...
    def __truediv__(self, value: str | os.PathLike[str], /) -> Self: ...
    def __rtruediv__(self, value: str | os.PathLike[str], /) -> Self: ...
    @staticmethod
    def from_value(value: _UriLike) -> Url: ...  # The location a Url, Uri, Urn, Arn, URL string or path-like value names.
    @staticmethod
    def from_str(value: str) -> Url: ...  # Parse URL text.
    @staticmethod
    def from_uri(value: _UriLike) -> Url: ...  # Narrow an identifier or URI text to a Url.
    @staticmethod
    def from_path(value: str | os.PathLike[str]) -> Url: ...  # The file URL of a local path.
    @staticmethod
    def from_json(value: str) -> Url: ...  # Read the JSON document of a URL.
    @staticmethod
    def is_pattern(text: str) -> bool: ...  # Whether a text holds a glob metacharacter.
    def as_posix(self) -> str: ...  # The path text.
    def as_uri(self) -> str: ...  # The whole location text.
    def into_uri(self) -> Uri: ...  # A plain Uri holding the same value.
    def is_absolute(self) -> bool: ...  # Always True: every URL path is absolute.
    def with_name(self, value: str) -> Url: ...  # A new Url with the file name replaced.
    def with_stem(self, value: str) -> Url: ...  # A new Url with the stem replaced.
    def with_suffix(self, value: str) -> Url: ...  # A new Url with the final suffix replaced; '' removes it.
    def joinpath(self, *others: str | os.PathLike[str]) -> Url: ...  # A new Url with each component joined in turn.
    def relative_to(self, other: _UriLike) -> str: ...  # The path of this location below another.
    def is_relative_to(self, other: _UriLike) -> bool: ...  # Whether this location lies at or below another.
    def match(self, pattern: str) -> bool: ...  # Whether the location matches a glob pattern.
    def full_match(self, pattern: str) -> bool: ...  # Whether the location matches a glob pattern.
    def full_match_under(self, root: _UriLike, pattern: str) -> bool: ...  # Whether the path below a root matches a pattern.
    def is_glob(self) -> bool: ...  # Whether a path segment holds a glob metacharacter.
    def is_recursive_glob(self) -> bool: ...  # Whether a path segment is exactly '**'.
    def glob_parts(self) -> tuple[Url, str | None]: ...  # The fixed root of a glob location and the pattern below it.
    def partition(self, column: str) -> str | None: ...  # The value of the first partition of a column, or None.
    def is_partitioned(self) -> bool: ...  # Whether the path spells a partition pair.
    def partitions_under(self, root: _UriLike) -> tuple[tuple[str, str], ...]: ...  # The partition pairs of the path below a root.
    def with_partition(self, column: str, value: str) -> Url: ...  # A new Url one 'column=value' directory below.
    def exists(self) -> bool: ...  # Whether a local entry exists (links followed).
    def is_dir(self) -> bool: ...  # Whether a local entry is a directory (links followed).
    def is_file(self) -> bool: ...  # Whether a local entry is a regular file (links followed).
    def is_local(self) -> bool: ...  # Whether the scheme is file.
    def is_private(self) -> bool: ...  # Whether the last path segment begins with '.'.
    @property
    def name(self) -> str: ...  # The text after the last '/'; empty for a folder path.
    @property
    def suffix(self) -> str: ...  # The final extension with its dot, or ''.
    @property
    def suffixes(self) -> tuple[str, ...]: ...  # Every extension with its dot, in order.
    @property
    def parent(self) -> Url: ...  # The containing location; the root is its own parent.
    @property
    def parents(self) -> tuple[Url, ...]: ...  # Every ancestor location, closest first.
    @property
    def partitions(self) -> tuple[tuple[str, str], ...]: ...  # The (column, value) pairs the path spells.
    @property
    def local_mime_type(self) -> MimeType: ...  # The MIME type of the entry: a local status, else the name's extension.

@final
class Urn(Uri, metaclass=_NbType):
    def __init__(self, value: _UriLike) -> None: ...
    @staticmethod
    def from_value(value: _UriLike) -> Urn: ...  # As the constructor.
    @staticmethod
    def from_uri(value: _UriLike) -> Urn: ...  # Narrow an identifier, URI text or path-like value.
    @staticmethod
    def from_str(value: str) -> Urn: ...  # Parse the text and narrow it.
    @staticmethod
    def from_json(value: str) -> Urn: ...  # Read the JSON document of a URI and narrow it.
    def into_uri(self) -> Uri: ...  # This name as the identifier it narrows.
    def set_file_name(self, value: str) -> None: ...  # Replace the leaf name.
    def set_stem(self, value: str) -> None: ...  # Replace the leaf's stem, keeping its last extension.
    def set_extension(self, value: str) -> None: ...  # Replace the leaf's last extension.
    def set_extensions(self, values: Iterable[str]) -> None: ...  # Replace every extension of the leaf, in order.
    def set_mime_type(self, value: _MimeTypeLike) -> None: ...  # The last extension becomes the MIME type's preferred one.
    def set_media_type(self, value: _MediaTypeLike) -> None: ...  # The extensions become those the media type names.
    def remove_extension(self) -> bool: ...  # Remove the leaf's last extension; whether the value changed.
    def clear_extensions(self) -> bool: ...  # Remove every extension of the leaf; whether the value changed.
    def locator_path(self) -> str: ...  # The relative path the name spells: its ":"-separated pieces joined by "/".
    def resolve(self, base: _UriLike) -> Url: ...  # The Url of the name below a base location.
    @property
    def file_name(self) -> str | None: ...  # The leaf name, or None.
    @property
    def stem(self) -> str | None: ...  # The leaf name without its last extension, or None.
    @property
    def extension(self) -> str | None: ...  # The leaf's last extension, or None.
    @property
    def extensions(self) -> list[str]: ...  # type: ignore[override]
    @property
    def mime_type(self) -> MimeType: ...  # The MIME type the extension names.
    @property
    def media_type(self) -> MediaType: ...  # The media type the leaf name names.
    @property
    def namespace(self) -> str: ...  # The canonical lowercase namespace identifier.
    @property
    def namespace_specific(self) -> str: ...  # The namespace-specific string, exactly as it was written.

@disjoint_base
class Version(metaclass=_NbType):
    def __init__(self, major: int, minor: int = ..., patch: int = ...) -> None: ...
    def __repr__(self) -> str: ...
    def __hash__(self) -> int: ...
    def __str__(self) -> str: ...
    def __lt__(self, value: object, /) -> bool: ...
    def __le__(self, value: object, /) -> bool: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    def __gt__(self, value: object, /) -> bool: ...
    def __ge__(self, value: object, /) -> bool: ...
    @staticmethod
    def from_str(value: str) -> Version: ...
    def stable_hash(self) -> int: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def major(self) -> int: ...
    @property
    def minor(self) -> int: ...
    @property
    def patch(self) -> int: ...

@disjoint_base
class Xxh128(metaclass=_NbType):
    def __init__(self, seed: int = ..., secret: _Buffer | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def write_bytes(self, data: _Digestible) -> None: ...  # Feed str, bytes or a byte buffer.
    def write_scalar(self, value: Scalar) -> None: ...  # Feed the canonical bytes of a Scalar's value.
    def write_reader(self, source: _Readable) -> int: ...  # Drain an object with read(size); answers the bytes fed.
    def apply_arrow_batch(self, root: _FieldLike, batch: pa.RecordBatch, *, force: bool = ...) -> pa.RecordBatch: ...  # Fill the digest holders `root` declares in `batch`; this state is only read.
    def as_digest(self) -> Digest: ...  # The Digest of everything fed so far.
    def as_int(self) -> int: ...  # The digest of everything fed so far, as an int.
    def clear(self) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def algorithm(self) -> str: ...  # The canonical algorithm token.
    @property
    def seed(self) -> int: ...  # The seed given at construction.
    @property
    def secret(self) -> bytes | None: ...  # The custom secret given at construction, or None.

@disjoint_base
class Xxh3(metaclass=_NbType):
    def __init__(self, seed: int = ..., secret: _Buffer | None = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def write_bytes(self, data: _Digestible) -> None: ...  # Feed str, bytes or a byte buffer.
    def write_scalar(self, value: Scalar) -> None: ...  # Feed the canonical bytes of a Scalar's value.
    def write_reader(self, source: _Readable) -> int: ...  # Drain an object with read(size); answers the bytes fed.
    def apply_arrow_batch(self, root: _FieldLike, batch: pa.RecordBatch, *, force: bool = ...) -> pa.RecordBatch: ...  # Fill the digest holders `root` declares in `batch`; this state is only read.
    def as_digest(self) -> Digest: ...  # The Digest of everything fed so far.
    def as_int(self) -> int: ...  # The digest of everything fed so far, as an int.
    def clear(self) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def algorithm(self) -> str: ...  # The canonical algorithm token.
    @property
    def seed(self) -> int: ...  # The seed given at construction.
    @property
    def secret(self) -> bytes | None: ...  # The custom secret given at construction, or None.

@disjoint_base
class Xxh32(metaclass=_NbType):
    def __init__(self, seed: int = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def write_bytes(self, data: _Digestible) -> None: ...  # Feed str, bytes or a byte buffer.
    def write_scalar(self, value: Scalar) -> None: ...  # Feed the canonical bytes of a Scalar's value.
    def write_reader(self, source: _Readable) -> int: ...  # Drain an object with read(size); answers the bytes fed.
    def apply_arrow_batch(self, root: _FieldLike, batch: pa.RecordBatch, *, force: bool = ...) -> pa.RecordBatch: ...  # Fill the digest holders `root` declares in `batch`; this state is only read.
    def as_digest(self) -> Digest: ...  # The Digest of everything fed so far.
    def as_int(self) -> int: ...  # The digest of everything fed so far, as an int.
    def clear(self) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def algorithm(self) -> str: ...  # The canonical algorithm token.
    @property
    def seed(self) -> int: ...  # The seed given at construction.

@disjoint_base
class Xxh64(metaclass=_NbType):
    def __init__(self, seed: int = ...) -> None: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __repr__(self) -> str: ...
    def write_bytes(self, data: _Digestible) -> None: ...  # Feed str, bytes or a byte buffer.
    def write_scalar(self, value: Scalar) -> None: ...  # Feed the canonical bytes of a Scalar's value.
    def write_reader(self, source: _Readable) -> int: ...  # Drain an object with read(size); answers the bytes fed.
    def apply_arrow_batch(self, root: _FieldLike, batch: pa.RecordBatch, *, force: bool = ...) -> pa.RecordBatch: ...  # Fill the digest holders `root` declares in `batch`; this state is only read.
    def as_digest(self) -> Digest: ...  # The Digest of everything fed so far.
    def as_int(self) -> int: ...  # The digest of everything fed so far, as an int.
    def clear(self) -> None: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, _memo: dict[int, object]) -> Self: ...
    @property
    def algorithm(self) -> str: ...  # The canonical algorithm token.
    @property
    def seed(self) -> int: ...  # The seed given at construction.

class Zlib(Coded, metaclass=_NbType):
    ...

class Zstd(Coded, metaclass=_NbType):
    ...

@final
class _ArrowBatchIterator:
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> pa.RecordBatch: ...  # Implement next(self).

@final
class _CodecScalarIterator(metaclass=_NbType):
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __iter__(self) -> Self: ...  # Implement iter(self).
    def __next__(self) -> Any: ...  # Implement next(self).
