"""IcebergOptions: defaults, conversions and their order, freezing, state."""

import copy
import os
import pathlib
import pickle

import pytest

from tessmar._native import IcebergOptions, MimeType

HOST = max(1, min(os.cpu_count() or 1, 8))


def test_defaults_and_empty_state():
    o = IcebergOptions()
    assert (o.commit_retries, o.commit_min_backoff_ms, o.commit_max_backoff_ms, o.commit_total_timeout_ms) == (
        4,
        100,
        60000,
        1800000,
    )
    assert (o.target_file_size, o.read_parallel_min_files, o.read_parallel_min_file_size) == (536870912, 2, 65536)
    assert o.write_staging is None and o.compact_after_commits is None
    assert o.data_mime_type == MimeType.PARQUET
    assert 1 <= o.read_parallelism <= 8 and o.write_parallelism == o.read_parallelism
    assert repr(o) == "IcebergOptions._from_pickle({})"
    assert o.__reduce__()[1] == ({},)


@pytest.mark.parametrize(
    ("kwargs", "reads"),
    [
        ({"commit_retries": 0}, {"commit_retries": 0}),
        ({"compact_after_commits": 0}, {"compact_after_commits": None}),
        ({"compact_after_commits": 3}, {"compact_after_commits": 3}),
        ({"read_parallelism": 2}, {"read_parallelism": 2, "write_parallelism": 2}),
        ({"read_parallelism": 2, "write_parallelism": 3}, {"write_parallelism": 3}),
        ({"commit_min_backoff_ms": 0}, {"commit_min_backoff_ms": 0}),
        ({"write_staging": " OFF "}, {"write_staging": "off"}),
        ({"write_staging": pathlib.Path("/tmp/stage")}, {"write_staging": "file:///tmp/stage"}),
        ({"data_mime_type": "avro"}, {"data_mime_type": MimeType.from_extension("avro")}),
        ({"read_parallel_min_file_size": 2**64 - 1}, {"read_parallel_min_file_size": 2**64 - 1}),
    ],
)
def test_configured_values(kwargs, reads):
    o = IcebergOptions(**kwargs)
    for name, value in reads.items():
        assert getattr(o, name) == value
    assert set(o.__reduce__()[1][0]) == set(kwargs)
    assert o != IcebergOptions()
    again = pickle.loads(pickle.dumps(o))
    assert again == o and hash(again) == hash(o)
    assert eval(repr(o), {"IcebergOptions": IcebergOptions}) == o  # noqa: S307


@pytest.mark.parametrize(
    ("kwargs", "error", "text"),
    [
        ({"target_file_size": 0}, ValueError, 'invalid metadata value for "write.target-file-size-bytes": expected a positive byte count, got 0'),
        ({"read_parallelism": 0}, ValueError, "expected at least one reader thread, got 0"),
        ({"write_parallelism": 0}, ValueError, "expected at least one writer thread, got 0"),
        ({"commit_retries": None}, TypeError, None),
        ({"commit_retries": -1}, OverflowError, None),
        ({"commit_retries": 2**32}, OverflowError, None),
        ({"write_staging": "s3://bucket/stage"}, ValueError, "expected off or a local folder"),
        ({"write_staging": 5}, TypeError, "got int$"),
        ({"data_mime_type": "csv"}, ValueError, "parquet, avro, orc, or puffin"),
        ({"nope": 1, "target_file_size": 0}, TypeError, 'IcebergOptions\\(\\) got an unexpected keyword argument "nope"'),
    ],
)
def test_refusals(kwargs, error, text):
    with pytest.raises(error, match=text):
        IcebergOptions(**kwargs)


def test_positional_refused():
    with pytest.raises(TypeError):
        IcebergOptions(4)  # type: ignore[misc]


def test_setters_notes_and_freezing():
    o = IcebergOptions()
    o.commit_retries = 7
    o.write_staging = "off"
    assert (o.commit_retries, o.write_staging) == (7, "off")
    with pytest.raises(TypeError) as caught:
        o.commit_retries = "x"  # type: ignore[assignment]
    assert "while processing 'retries'" in getattr(caught.value, "__notes__", [])
    with pytest.raises(ValueError, match="writer thread"):
        o.write_parallelism = 0
    assert o.commit_retries == 7

    stable = o.stable_hash()
    o.target_file_size = 10  # stable_hash alone does not freeze
    assert o.stable_hash() != stable
    signed = o.stable_hash() - (1 << 64) if o.stable_hash() >= 1 << 63 else o.stable_hash()
    assert hash(o) == (-2 if signed == -1 else signed)
    for name, value in [("commit_retries", 1), ("write_staging", "off"), ("data_mime_type", "avro")]:
        with pytest.raises(TypeError, match="hashed IcebergOptions are frozen; copy them before mutation"):
            setattr(o, name, value)
    for c in (copy.copy(o), copy.deepcopy(o)):
        assert c == o
        c.commit_retries = 1
        assert c != o


def test_ordering_and_foreign_operands():
    assert IcebergOptions() < IcebergOptions(commit_retries=0)
    assert IcebergOptions(commit_min_backoff_ms=1) < IcebergOptions(commit_retries=0)
    assert IcebergOptions(write_staging="off") < IcebergOptions(write_staging="/tmp/a")
    assert IcebergOptions(commit_retries=4) != IcebergOptions()
    assert IcebergOptions().stable_hash() != IcebergOptions(commit_retries=4).stable_hash()
    assert (IcebergOptions() == {}) is False
    with pytest.raises(TypeError):
        _ = IcebergOptions() < {}  # type: ignore[operator]


def test_from_pickle_refusals():
    with pytest.raises(TypeError):
        IcebergOptions._from_pickle([])  # type: ignore[arg-type]
    with pytest.raises(TypeError, match='IcebergOptions._from_pickle\\(\\) got an unexpected keyword argument "x"'):
        IcebergOptions._from_pickle({"x": 1})
    assert IcebergOptions._from_pickle({"commit_retries": 2}) == IcebergOptions(commit_retries=2)
