"""The typed usage file mypy checks against the stubs, run: what it declares holds at run time."""

import importlib.util
import pathlib

import pandas as pd
import pyarrow as pa
import pytest


@pytest.fixture(scope="module")
def usage():
    path = pathlib.Path(__file__).resolve().parents[1] / "typing" / "usage.py"
    spec = importlib.util.spec_from_file_location("typed_usage", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_typed_usage_answers_the_declared_types(usage, native):
    first, rest = usage.first_and_rest([1, 2, 3])
    assert isinstance(first, native.Scalar) and first.as_py() == 1
    assert isinstance(rest, native.Serie) and rest.as_py() == [2, 3]
    assert usage.children('struct("a" int32, "b" utf8)') == ["a", "b"]
    assert usage.segments("s3://bucket/x/y") == ["X", "Y"]
    assert usage.digest_hex("a") == usage.digest_hex(b"a")
    assert isinstance(usage.digest_value(b"a"), int)
    assert usage.packed(b"payload") == b"payload"
    assert usage.version_text() == native.__version__
    assert usage.comment_or(native.Field("a", "int32", metadata={"comment": "c"}), 0) == "c"
    assert usage.comment_or(native.Field("a", "int32"), 0) == 0
    assert usage.page("https://h/x?page=2") == "2" and usage.page("https://h/x") is None


def test_typed_usage_results_hold_at_run_time(usage, native):
    # assert_type checks nothing at run time; what the stub states about these
    # results is checked here against the values themselves.
    usage.answers_by_type()
    serie = native.Serie.from_arrow_array(pa.array([1, 2]))
    assert serie.items() is None and serie.get(7) is None
    assert isinstance(serie.into_pandas(), pd.DataFrame)
    field = native.Field("a", "int32", metadata={"comment": "c"})
    assert next(field.metadata.items()) == ("comment", "c") and next(field.metadata.keys()) == "comment"
    assert all(isinstance(zone, native.Timezone) for zone in native.Timezone.registered())
    assert native.Url("s3://b/k/x=1/a.csv").partitions == (("x", "1"),)
    assert native.Uri("s3://bucket").file_name is None
    layouts = {
        native.MapSerie: pa.array([[("k", 1)]], pa.map_(pa.utf8(), pa.int64())),
        native.StructSerie: pa.array([{"x": 1}]),
        native.SerieSerie: pa.array([[1, 2]]),
        native.LargeSerieSerie: pa.array([[1, 2]], pa.large_list(pa.int64())),
        native.FixedSizeSerieSerie: pa.array([[1, 2]], pa.list_(pa.int64(), 2)),
        native.SerieViewSerie: pa.array([[1, 2]], pa.list_view(pa.int64())),
        native.LargeSerieViewSerie: pa.array([[1, 2]], pa.large_list_view(pa.int64())),
    }
    # The layout overloads of Serie.from_ and Serie.from_arrow_array.
    for layout, array in layouts.items():
        assert type(native.Serie.from_(array)) is layout and type(native.Serie.from_arrow_array(array)) is layout


@pytest.mark.parametrize("algorithm, digests", [
    ("xxh32", pa.UInt32Array), ("xxh64", pa.UInt64Array), ("xxh3-64", pa.UInt64Array), ("xxh3", pa.UInt64Array),
    ("xxh3-128", pa.FixedSizeBinaryArray), ("xxh128", pa.FixedSizeBinaryArray),
])
def test_digest_columns_are_of_the_array_class_the_algorithm_overloads_name(native, algorithm, digests):
    batch = pa.record_batch([pa.array([1, 2])], names=["a"])
    times = pa.array([0, 1], pa.timestamp("us", "UTC"))
    assert type(native.xxhash_row_digests(batch, algorithm)) is digests
    assert type(native.xxhash_column_digests(pa.array([1]), "v: int64", algorithm)) is digests
    coupled = native.txhash_row_txhashes(batch, times, algorithm=algorithm)
    assert type(coupled) is pa.FixedSizeBinaryArray
    instants, parts = native.txhash_decompose(coupled, algorithm=algorithm)
    assert type(instants) is pa.TimestampArray and type(parts) is digests
