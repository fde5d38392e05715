"""Typed use of the package, checked by `mypy --strict` in `make typecheck`."""

from __future__ import annotations

import enum
from typing import Any, Literal, assert_type

import pandas as pd
import pyarrow as pa

import tessmar
from tessmar import _native as native
from tessmar import enums


def digest_hex(data: bytes | str) -> str:
    state = native.Xxh64(seed=7)
    state.write_bytes(data)
    digest: native.Digest = state.as_digest()
    return str(digest)


def digest_value(data: bytes) -> int:
    return native.Xxh64().as_int() ^ native.xxh64(data, seed=1).__hash__()


def packed(data: bytes) -> bytes:
    return native.zstd_loads(native.zstd_dumps(data, level=3))


def version_text() -> str:
    return tessmar.__version__


def first_and_rest(values: list[int]) -> tuple[native.Scalar, native.Serie]:
    serie = native.Serie(values)
    first: native.Scalar = serie[0]
    rest: native.Serie = serie[1:]
    return first, rest


def children(text: str) -> list[str]:
    return [child.name for child in native.DataType(text)]


def segments(text: str) -> list[str]:
    return [segment.upper() for segment in native.Uri(text)]


def comment_or(field: native.Field, fallback: int) -> str | int:
    return field.metadata.get("comment", fallback)


def page(url: str) -> str | None:
    return native.Uri(url).parameters().get("page")


def answers_by_type() -> None:
    """What members answer, as the stub states it: a wrong result type in the
    stub fails mypy here, a wrong one at run time fails the test that calls it."""
    serie = native.Serie.from_arrow_array(pa.array([1, 2, 3]))
    assert_type(serie[0], native.Scalar)
    assert_type(serie[0:2], native.Serie)
    assert_type(serie.get(7), native.Scalar | None)
    assert_type(serie.items(), native.Serie | None)
    assert_type(serie.into_arrow_array(), "pa.Array[Any]")
    assert_type(serie.into_pandas(), pd.DataFrame)
    chunked = native.ChunkedSerie.from_serie(serie)
    assert_type(chunked[1:], native.ChunkedSerie)
    assert_type(chunked.chunk(0), native.Serie | None)
    text = native.Scalar.from_("x")
    assert_type(text.as_str(), str | None)
    assert_type(text.as_int(), int | None)
    assert_type(text.into_arrow_scalar(), "pa.Scalar[Any]")
    field = native.Field("a", "int32", metadata={"comment": "c"})
    assert_type(next(field.metadata.items()), tuple[str, str])
    assert_type(next(field.metadata.keys()), str)
    assert_type(field.metadata.get("comment"), str | None)
    assert_type(field.metadata.get("comment", 0), str | int)
    assert_type(field.into_arrow(), "pa.Field[Any]")
    assert_type(native.Timezone.registered(), tuple[native.Timezone, ...])
    assert_type(native.Uri("s3://bucket").file_name, str | None)
    assert_type(native.Url("s3://b/k/x=1/a.csv").partitions, tuple[tuple[str, str], ...])
    pairs = pa.array([[("k", 1)]], pa.map_(pa.utf8(), pa.int64()))
    assert isinstance(pairs, pa.MapArray)
    entries = native.Serie.from_arrow_array(pairs)
    assert_type(entries, native.MapSerie)
    assert_type(entries.entries, native.StructSerie)
    assert_type(native.Serie.from_(pa.ListArray.from_arrays([0, 2], pa.array([1, 2]))), native.SerieSerie)
    assert_type(native.Serie.from_(pa.ListArray.from_arrays([0, 2], pa.array([1, 2])), "x: serie<int8>"), native.Serie)
    assert_type(entries.entries.names, list[str])
    enum_type = native.StringEnum("side", {"BUY": "B"}).into_intenum("fixed_ascii(1)")
    assert_type(enum_type, type[enum.IntEnum])
    batch = pa.record_batch([pa.array([1, 2])], names=["a"])
    assert_type(native.xxhash_row_digests(batch), pa.UInt64Array)
    assert_type(native.xxhash_row_digests(batch, "xxh32"), pa.UInt32Array)
    assert_type(native.xxhash_column_digests(pa.array([1]), "v: int64", "xxh3-128"), pa.FixedSizeBinaryArray)
    assert_type(native.xxhash_row_digests(batch, "XXH64"), "pa.Array[Any]")
    times = native.txhash_unix_array(pa.array([0, 1], pa.timestamp("us")))
    assert_type(times, pa.Int64Array)
    assert_type(native.txhash_decompose(native.txhash_row_txhashes(batch, times, algorithm="xxh32"), algorithm="xxh32"),
                tuple[pa.TimestampArray, pa.UInt32Array])
    assert_type(enums.Codec("gzip"), enums.Codec)
    assert_type(enums.Level.BEST.value, Literal[9])


def options_from_values(options: native.RecordOptions | native.TextOptions) -> list[tuple[str, str]]:
    options.filter = ["year = 2024", ["month = 5", True]]
    options.select = {"k": "a + 1"}
    options.merge_by = ("id",)
    assert_type(options.apply_arrow_batch(pa.record_batch([pa.array([1])], names=["a"])), pa.RecordBatch)
    return options.partition_pairs()
