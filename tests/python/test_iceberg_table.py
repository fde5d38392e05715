"""Table opening, creation, open-or-create, attributes and property commits."""

import multiprocessing
import pathlib

import pyarrow as pa
import pyarrow.fs as pafs
import pytest

from tessmar._native import Buffer, FsFolder, LocalFolder, PartitionSpec, Table

SCHEMA = pa.schema([pa.field("id", pa.int64()), pa.field("day", pa.string()), pa.field("v", pa.float64())])


def folder(path: pathlib.Path) -> LocalFolder:
    return LocalFolder(path.as_uri())


def column_ids(field):
    return [(c.name, c.metadata.get("PARQUET:field_id")) for c in field.dtype]


def test_fresh_table_attributes(tmp_path):
    t = Table.create(folder(tmp_path / "t"), SCHEMA)
    assert (t.format_version, t.version, t.snapshots, t.current_snapshot) == (2, 1, [], None)
    assert column_ids(t.schema) == [("id", "1"), ("day", "2"), ("v", "3")]
    assert len(t.schemas) == 1 and t.spec.is_unpartitioned()
    assert t.target_file_size == 536870912
    assert t.manifests() == [] and t.data_files() == []
    with pytest.raises(ValueError, match=r"expected a branch or tag this table has, got main; it has \[\]$"):
        t.snapshot_by_ref("main")
    with pytest.raises(ValueError, match=r"expected a retained snapshot id, got 1; the table retains \[\]$"):
        t.manifests_at(1)
    assert t.metadata_location == t.location.rstrip("/") + "/metadata/" + t.metadata_file_name
    assert len(t.table_uuid) == 36
    assert repr(t) == f'Table("{t.location}", format_version=2, version=1)'

    opened = Table.open(folder(tmp_path / "t"))
    assert (opened.table_uuid, opened.version, column_ids(opened.schema)) == (t.table_uuid, 1, column_ids(t.schema))
    assert isinstance(t.root, LocalFolder)


def test_create_arguments(tmp_path):
    kept = pa.schema([pa.field("a", pa.int64(), metadata={"PARQUET:field_id": "7"}), pa.field("b", pa.int64())])
    assert column_ids(Table.create(folder(tmp_path / "k"), kept).schema) == [("a", "7"), ("b", "8")]

    by_day = Table.create(folder(tmp_path / "d"), SCHEMA, "day")
    assert [(f.name, f.transform, f.source_id, f.field_id) for f in by_day.spec.fields] == [("day", "identity", 2, 1000)]
    v1 = Table.create(folder(tmp_path / "v1"), SCHEMA, ["id"], format_version=1)
    assert v1.format_version == 1 and len(v1.spec) == 1

    numbered = Table.create(folder(tmp_path / "n"), SCHEMA).schema
    spec = PartitionSpec.identity(numbered, ["v"], spec_id=0)
    assert Table.create(folder(tmp_path / "s"), numbered, spec).spec == spec


@pytest.mark.parametrize(
    ("kwargs", "error", "text"),
    [
        ({"format_version": 4}, ValueError, "expected an Iceberg format version of 1, 2, or 3, got 4"),
        ({"format_version": "2"}, ValueError, "^expected an Iceberg format version of 1, 2, or 3$"),
        ({"partition_by": "nope"}, ValueError, "expected a schema column to partition on, got nope"),
        ({"partition_by": ["id", "id"]}, ValueError, '"id"'),
        ({"partition_by": 5}, TypeError, None),
    ],
)
def test_create_refusals_write_nothing(tmp_path, kwargs, error, text):
    with pytest.raises(error, match=text):
        Table.create(folder(tmp_path / "t"), SCHEMA, **kwargs)
    assert not (tmp_path / "t").exists()


def test_open_refusals(tmp_path):
    (tmp_path / "empty").mkdir()
    with pytest.raises(ValueError, match="expected an Iceberg metadata document under .*empty/metadata.*, got none"):
        Table.open(folder(tmp_path / "empty"))
    for call in (lambda r: Table.open(r), lambda r: Table.create(r, SCHEMA)):
        with pytest.raises(ValueError, match="an in-memory resource is not a container"):
            call(Buffer.from_bytes(b""))
        with pytest.raises(TypeError, match="IOBase"):
            call(str(tmp_path))
    with pytest.raises(TypeError):
        Table()  # type: ignore[call-arg]


def test_root_of_a_pyarrow_filesystem_table(tmp_path):
    fs = pafs.LocalFileSystem()
    t = Table.create(FsFolder(fs, str(tmp_path / "fs")), SCHEMA)
    assert isinstance(t.root, FsFolder)
    assert isinstance(Table.open(FsFolder(fs, str(tmp_path / "fs"))).root, FsFolder)


def test_update_properties(tmp_path):
    t = Table.create(folder(tmp_path / "t"), SCHEMA)
    t.update_properties({"b": "1", "a": "2", "gone": "x"}, ["gone"])
    assert t.version == 2
    assert {k: v for k, v in t.properties.items() if k in ("a", "b", "gone")} == {"b": "1", "a": "2"}
    t.update_properties({}, [])
    t.update_properties()
    assert t.version == 2 and Table.open(folder(tmp_path / "t")).version == 2
    t.update_properties([("write.target-file-size-bytes", "1024")])
    assert t.target_file_size == 1024
    with pytest.raises(TypeError, match="removes must be an iterable of strings, not one string"):
        t.update_properties(removes="a")
    with pytest.raises(TypeError):
        t.update_properties({"a": 1})
    t.update_properties({"write.target-file-size-bytes": "0"})
    with pytest.raises(ValueError, match="positive byte count"):
        _ = t.target_file_size


def test_open_or_create_keeps_an_existing_table(tmp_path):
    created = Table.open_or_create(folder(tmp_path / "t"), SCHEMA, format_version=1)
    again = Table.open_or_create(folder(tmp_path / "t"), pa.schema([pa.field("x", pa.int8())]), format_version=3)
    assert (again.format_version, again.table_uuid) == (1, created.table_uuid)
    with pytest.raises(ValueError, match='"id"'):
        Table.open_or_create(folder(tmp_path / "u"), SCHEMA, ["id", "id"])
    assert not (tmp_path / "u").exists()


def _race(path, barrier, queue):
    barrier.wait()
    queue.put(Table.open_or_create(LocalFolder(pathlib.Path(path).as_uri()), SCHEMA).table_uuid)


def test_open_or_create_race_answers_one_table(tmp_path):
    ctx = multiprocessing.get_context("spawn")
    for attempt in range(3):
        path = tmp_path / f"race{attempt}"
        barrier, queue = ctx.Barrier(2), ctx.Queue()
        workers = [ctx.Process(target=_race, args=(str(path), barrier, queue)) for _ in range(2)]
        for w in workers:
            w.start()
        uuids = {queue.get(timeout=60) for _ in workers}
        for w in workers:
            w.join(timeout=60)
            assert w.exitcode == 0
        assert len(uuids) == 1 and Table.open(folder(path)).table_uuid in uuids

