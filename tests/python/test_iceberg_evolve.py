"""Metadata-only commits of a table: branches and tags, whole-schema evolution,
snapshot expiry, the rows argument of the writes, and how each survives a
concurrent writer through the one commit loop."""

import logging
import multiprocessing
import pathlib
import re
import threading
import time

import pyarrow as pa
import pytest

from tessmar._native import IcebergOptions, LocalFolder, Table, refresh_logging

SCHEMA = pa.schema([pa.field("id", pa.int64()), pa.field("name", pa.string())])
# The table's own columns, named by their field ids.
NUMBERED = pa.schema([pa.field("id", pa.int64(), metadata={"PARQUET:field_id": "1"}),
                      pa.field("name", pa.string(), metadata={"PARQUET:field_id": "2"})])
NO_WAIT = IcebergOptions(commit_min_backoff_ms=0)


def folder(path: pathlib.Path) -> LocalFolder:
    return LocalFolder(path.as_uri())


def written(tmp_path, appends=1, format_version=2, name="t"):
    t = Table.create(folder(tmp_path / name), SCHEMA, format_version=format_version)
    for i in range(appends):
        t.append(pa.table({"id": [i], "name": [str(i)]}))
    return t


def stored_version(t):
    return Table.open(t.root).version


# ---- references ----


def test_refs_created_moved_and_removed(tmp_path):
    t = written(tmp_path, 3)
    first, second, third = (s.snapshot_id for s in t.snapshots)
    t.create_tag("v1", first)
    t.create_branch("dev", first)
    assert (t.version, stored_version(t)) == (6, 6)
    assert t.snapshot_by_ref("v1").snapshot_id == first
    t.fast_forward("dev", third)
    assert t.snapshot_by_ref("dev").snapshot_id == third
    head = t.version
    t.fast_forward("dev", third)  # to its own head: still one new version
    assert t.version == head + 1
    t.remove_ref("v1")
    reopened = Table.open(t.root)
    assert reopened.snapshot_by_ref("dev").snapshot_id == third
    with pytest.raises(ValueError, match=r"got v1; it has \[dev, main\]$"):
        reopened.snapshot_by_ref("v1")
    assert second  # three snapshots, the middle one unnamed


@pytest.mark.parametrize(
    ("call", "text"),
    [
        (lambda t, s: t.create_tag("v1", s[0]), "expected no ref named \"v1\", got a \"tag\""),
        (lambda t, s: t.create_branch("v1", s[0]), "expected no ref named \"v1\", got a \"tag\""),
        (lambda t, s: t.create_tag("dev", s[0]), "expected no ref named \"dev\", got a \"branch\""),
        (lambda t, s: t.create_tag("x", 12345), "Cannot set 'x'"),
        (lambda t, s: t.remove_ref("nope"), r"expected a branch or tag this table has, got nope; it has \[dev, main, v1\]"),
        (lambda t, s: t.fast_forward("v1", s[1]), "expected a branch named \"v1\", got a \"tag\""),
        (lambda t, s: t.fast_forward("nope", s[1]), "expected a branch named \"nope\", got 3 refs"),
        (lambda t, s: t.fast_forward("dev", 12345), "got unknown snapshot id 12345"),
        (lambda t, s: t.fast_forward("main", s[0]), f"expected {{0}} to descend from {{1}}"),
    ],
)
def test_ref_refusals_write_nothing(tmp_path, call, text):
    t = written(tmp_path, 2)
    ids = [s.snapshot_id for s in t.snapshots]
    t.create_tag("v1", ids[0])
    t.create_branch("dev", ids[0])
    before = t.version
    with pytest.raises(ValueError) as raised:
        call(t, ids)
    assert re.search(text.format(ids[0], ids[1]), str(raised.value)), str(raised.value)
    assert (t.version, stored_version(t)) == (before, before)


def test_ref_edge_cases(tmp_path):
    fresh = Table.create(folder(tmp_path / "fresh"), SCHEMA)
    with pytest.raises(ValueError, match=r"got main; it has \[\]$"):
        fresh.remove_ref("main")
    v1 = written(tmp_path, 1, format_version=1, name="v1")
    sid = v1.current_snapshot.snapshot_id
    with pytest.raises(ValueError, match="expected Iceberg v2 or v3 metadata for snapshot refs, got v1"):
        v1.create_tag("x", sid)
    with pytest.raises(TypeError, match="name"):
        v1.create_tag(1, sid)
    with pytest.raises((TypeError, OverflowError), match="snapshot_id"):
        v1.create_tag("x", 2**64)


def test_ref_change_reapplied_after_a_lost_race(tmp_path, caplog):
    t = written(tmp_path, 2)
    first, second = (s.snapshot_id for s in t.snapshots)
    other = Table.open(t.root)
    other.create_tag("theirs", first)
    t.set_options(NO_WAIT)
    with caplog.at_level(logging.DEBUG, logger="tessmar"):
        refresh_logging()
        t.create_tag("ours", second)
    assert any("found version 4 already published; retry 1, waiting 0 ms" in r.getMessage() for r in caplog.records)
    reopened = Table.open(t.root)
    assert reopened.version == 5
    assert reopened.snapshot_by_ref("theirs").snapshot_id == first
    assert reopened.snapshot_by_ref("ours").snapshot_id == second
    # The name test runs again on the adopted version.
    other2 = Table.open(t.root)
    other2.create_tag("both", first)
    with pytest.raises(ValueError, match="expected no ref named \"both\""):
        t.create_tag("both", second)
    assert t.version == 5


def test_exhausted_retries_leave_the_start_version(tmp_path):
    t = written(tmp_path, 1)
    sid = t.current_snapshot.snapshot_id
    Table.open(t.root).create_tag("theirs", sid)
    t.set_options(IcebergOptions(commit_retries=0))
    with pytest.raises(ValueError, match="expected to commit version 3, got beaten 1 times; last saw version 3"):
        t.create_tag("ours", sid)
    assert (t.version, stored_version(t)) == (2, 3)
    # Through the table property as well; the schema evolution raises by kind.
    t2 = written(tmp_path, 1, name="p")
    t2.update_properties({"commit.retry.num-retries": "0"})
    Table.open(t2.root).update_properties({"x": "1"})
    with pytest.raises(FileExistsError, match="got beaten 1 times"):
        t2.evolve_schema(SCHEMA.append(pa.field("extra", pa.int32())))
    assert t2.version == 3


def test_commits_run_without_the_interpreter(tmp_path):
    # A lost race costs a wait of up to 200 ms; a Python thread keeps counting
    # through it and through the commit's storage work.
    t = written(tmp_path, 1)
    sid = t.current_snapshot.snapshot_id
    Table.open(t.root).create_tag("theirs", sid)
    t.set_options(IcebergOptions(commit_min_backoff_ms=200, commit_max_backoff_ms=200))
    count = [0]
    stop = threading.Event()

    def counter():
        while not stop.is_set():
            count[0] += 1

    worker = threading.Thread(target=counter)
    worker.start()
    try:
        while count[0] == 0:
            time.sleep(0.001)
        at_start = count[0]
        t.create_tag("ours", sid)
        at_end = count[0]
    finally:
        stop.set()
        worker.join()
    assert at_end > at_start and t.version == 4


# ---- whole-schema evolution ----


def test_evolve_schema_numbers_new_columns_and_reads_old_files(tmp_path):
    t = written(tmp_path, 1)
    sid = t.evolve_schema(NUMBERED.append(pa.field("extra", pa.int32())))
    assert sid == 1 and t.version == 3
    assert [(c.name, c.metadata.get("PARQUET:field_id")) for c in t.schema.dtype] == [
        ("id", "1"), ("name", "2"), ("extra", "3")]
    # An equal schema stored earlier answers its own id.
    assert t.evolve_schema(NUMBERED) == 0 and len(t.schemas) == 2
    # Columns without ids are new columns, numbered above last-column-id.
    t.evolve_schema(SCHEMA)
    assert [c.metadata.get("PARQUET:field_id") for c in t.schema.dtype] == ["4", "5"]
    with pytest.raises(ValueError):
        t.evolve_schema(pa.schema([pa.field("id", pa.string(), metadata={"PARQUET:field_id": "1"})]))


def test_peer_reads_evolved_schema_and_refs(tmp_path):
    pytest.importorskip("pyiceberg")
    from pyiceberg.table import StaticTable

    t = written(tmp_path, 2)
    first = t.snapshots[0].snapshot_id
    t.evolve_schema(NUMBERED.append(pa.field("extra", pa.int32())))
    t.create_tag("v1", first)
    t.create_branch("dev", first)
    peer = StaticTable.from_metadata(t.metadata_location)
    assert [(f.field_id, f.name) for f in peer.schema().fields] == [(1, "id"), (2, "name"), (3, "extra")]
    refs = peer.metadata.refs
    assert {n: (r.snapshot_id, r.snapshot_ref_type.value) for n, r in refs.items() if n != "main"} == {
        "v1": (first, "tag"), "dev": (first, "branch")}
    rows = sorted(peer.scan().to_arrow().to_pylist(), key=lambda r: r["id"])
    assert rows == [{"id": 0, "name": "0", "extra": None}, {"id": 1, "name": "1", "extra": None}]


# ---- expiry ----


def test_expiry(tmp_path, caplog):
    t = written(tmp_path, 3)
    ids = [s.snapshot_id for s in t.snapshots]
    assert t.expire_snapshots() == [] and t.version == 4  # default age keeps everything
    assert t.expire_snapshots(snapshot_ids=[]) == [] and t.version == 4
    with pytest.raises(ValueError, match=f"cannot expire current snapshot {ids[2]}"):
        t.expire_snapshots(snapshot_ids=[ids[2]])
    t.create_tag("keep", ids[1])
    with pytest.raises(ValueError, match=rf"cannot expire snapshot {ids[1]}; retained refs \[keep\] still name it"):
        t.expire_snapshots(snapshot_ids=[ids[1]])
    with pytest.raises(ValueError, match="expected retain_last to be at least 1, got 0"):
        t.expire_snapshots(retain_last=0)
    with caplog.at_level(logging.DEBUG, logger="tessmar"):
        refresh_logging()
        assert t.expire_snapshots(older_than_ms=2**62, retain_last=1) == [ids[0]]
    messages = [r.getMessage() for r in caplog.records]
    assert any(f"snapshot {ids[0]} of " in m and "stays on storage" in m for m in messages)
    assert any("expired 1 iceberg snapshots of " in m for m in messages)
    assert [s.snapshot_id for s in Table.open(t.root).snapshots] == ids[1:]
    t.update_properties({"gc.enabled": "false"})
    with pytest.raises(ValueError, match="Cannot expire snapshots: gc.enabled is false"):
        t.expire_snapshots()


@pytest.mark.parametrize(
    ("kwargs", "error", "note"),
    [
        ({"snapshot_ids": "12"}, TypeError, "while processing 'snapshot_ids'"),
        ({"retain_last": -1}, OverflowError, "while processing 'retain_last'"),
        ({"older_than_ms": "x"}, TypeError, "while processing 'older_than_ms'"),
    ],
)
def test_expiry_argument_refusals(tmp_path, kwargs, error, note):
    t = written(tmp_path, 1)
    with pytest.raises(error) as raised:
        t.expire_snapshots(**kwargs)
    assert note in getattr(raised.value, "__notes__", [])


def test_expiry_recomputed_after_a_writer_and_read_by_the_peer(tmp_path):
    pytest.importorskip("pyiceberg")
    from pyiceberg.table import StaticTable

    t = written(tmp_path, 2)
    other = Table.open(t.root)
    other.append(pa.table({"id": [9], "name": ["9"]}))
    t.set_options(NO_WAIT)
    removed = t.expire_snapshots(older_than_ms=2**62, retain_last=1)
    assert len(removed) == 2 and t.version == 5  # three snapshots after the adoption
    ours = [s.snapshot_id for s in t.snapshots]
    assert ours == [other.current_snapshot.snapshot_id]
    theirs = [s.snapshot_id for s in StaticTable.from_metadata(t.metadata_location).metadata.snapshots]
    assert theirs == ours


# ---- the rows argument ----


def test_rows_argument_of_append(tmp_path):
    t = Table.create(folder(tmp_path / "t"), SCHEMA)

    class BadLen(list):
        def __len__(self):
            raise RuntimeError("no length")

    t.append([])
    assert t.current_snapshot is not None and t.data_files() == []
    t.append(BadLen([{"id": 1, "name": "a"}]))  # the failing len() is not raised
    t.append(r for r in [{"id": 2, "name": "b"}])
    assert sum(f.record_count for f, _ in t.data_files()) == 2
    with pytest.raises(ValueError, match="expected at least one item to take a schema from"):
        t.append(r for r in [])
    for mapping in ({}, {"id": 1}):
        with pytest.raises(TypeError, match="one mapping"):
            t.append(mapping)
    # Batch sources without rows keep their own schema: they are no records.
    empty = pa.table({"id": pa.array([], pa.int64()), "name": pa.array([], pa.string())})
    before = len(t.snapshots)
    for source in (empty, pa.RecordBatch.from_pylist([], schema=empty.schema), empty.to_pandas()):
        t.overwrite(source)
    assert len(t.snapshots) == before + 3 and t.data_files() == []


# ---- recorded schema updates ----

CLOSED = "expected an open schema update, got one already committed or discarded"


def ids(t):
    def walk(field, prefix=""):
        out = []
        for c in field.dtype:
            out.append((prefix + c.name, c.metadata.get("PARQUET:field_id")))
            if str(c.dtype).startswith("struct"):
                out += walk(c, prefix + c.name + ".")
        return out

    return walk(t.schema)


@pytest.mark.parametrize(
    ("record", "expected"),
    [
        # Two children of a new struct over last-column-id 2: ids 3, 4, 5.
        (lambda u: u.add_column("", pa.field("s", pa.struct([("x", pa.int32()), ("y", pa.string())]))),
         [("id", "1"), ("name", "2"), ("s", "3"), ("s.x", "4"), ("s.y", "5")]),
        # Dropped and added again: a new id, the old one retired.
        (lambda u: u.drop_column("name").add_column("", pa.field("name", pa.string())),
         [("id", "1"), ("name", "3")]),
        (lambda u: u.rename_column("name", "label").update_doc("label", "shown"), [("id", "1"), ("label", "2")]),
        (lambda u: u.make_nullable("name"), [("id", "1"), ("name", "2")]),
    ],
)
def test_playback(tmp_path, record, expected):
    t = written(tmp_path, 1)
    update = t.update_schema()
    record(update)
    update.commit()
    assert ids(t) == expected and t.version == 3
    assert ids(Table.open(t.root)) == expected


@pytest.mark.parametrize(
    ("record", "text"),
    [
        (lambda u: u.update_doc("label", "x").rename_column("name", "label"), 'expected a column "label"'),
        (lambda u: u.add_column("id", pa.field("z", pa.int32())), 'expected a struct column "id"'),
        (lambda u: u.drop_column("nope"), 'expected a column "nope"'),
        (lambda u: u.update_type("id", pa.int32()), "promotion"),
        (lambda u: u.drop_column(""), 'expected a dotted column path, got ""'),
    ],
)
def test_playback_refusals_leave_the_table(tmp_path, record, text):
    t = written(tmp_path, 1)
    update = t.update_schema()
    record(update)
    with pytest.raises(ValueError, match=text):
        update.commit()
    assert t.version == 2 and Table.open(t.root).version == 2
    assert repr(update) == "SchemaUpdate(ops=0, committed=True)"
    with pytest.raises(ValueError, match=CLOSED):
        update.drop_column("id")


def test_schema_update_state_machine(tmp_path):
    t = written(tmp_path, 1)
    with t.update_schema() as update:
        update.add_column("", pa.field("extra", pa.int32()))
        assert repr(update) == "SchemaUpdate(ops=1, committed=False)"
    assert t.version == 3 and repr(update) == "SchemaUpdate(ops=0, committed=True)"

    with pytest.raises(RuntimeError, match="boom"):
        with t.update_schema() as discarded:
            discarded.drop_column("extra")
            raise RuntimeError("boom")
    assert t.version == 3 and repr(discarded) == "SchemaUpdate(ops=0, committed=True)"

    with t.update_schema() as inner:
        inner.update_type("extra", pa.int64()).commit()
    assert t.version == 4  # the block's own commit, and no second one

    u = t.update_schema()
    u.make_nullable("extra")
    assert u.__exit__(None, RuntimeError("ignored"), None) is False  # only the type decides
    assert t.version == 5

    empty = t.update_schema()
    empty.commit()
    assert t.version == 5
    with pytest.raises(ValueError, match=CLOSED):
        empty.commit()
    assert len(CLOSED) == 70
    with pytest.raises(TypeError):
        hash(t.update_schema())
    with pytest.raises(TypeError, match="path"):
        t.update_schema().drop_column(1)


def test_update_edge_cases(tmp_path):
    t = written(tmp_path, 1)
    t.update_properties({"commit.retry.num-retries": "many"})
    t.update_schema().commit()  # nothing recorded: the bad retry setting is never read
    assert t.version == 3
    with pytest.raises(ValueError, match="commit.retry.num-retries"):
        t.update_schema().make_nullable("name").commit()
    t.set_options(IcebergOptions(commit_retries=4))  # the override is read before the property
    t.update_properties(removes=["commit.retry.num-retries"])
    before = t.version
    # Changes that cancel still commit one document.
    t.update_schema().add_column("", pa.field("tmp", pa.int32())).drop_column("tmp").commit()
    assert t.version == before + 1 and [c.name for c in t.schema.dtype] == ["id", "name"]
    # A promotion there and not back.
    t.update_schema().add_column("", pa.field("n", pa.int32())).commit()
    t.update_schema().update_type("n", pa.int64()).commit()
    with pytest.raises(ValueError, match="promotion"):
        t.update_schema().update_type("n", pa.int32()).commit()
    # An id handed out and dropped inside one update was never published.
    assert dict(ids(t))["n"] == "3"


def test_tables_pyiceberg_evolved_and_tagged_read_here(tmp_path):
    pytest.importorskip("pyiceberg")
    from pyiceberg.catalog.sql import SqlCatalog
    from pyiceberg.types import IntegerType

    peer_catalog = SqlCatalog("p", uri=f"sqlite:///{tmp_path}/c.db", warehouse=tmp_path.as_uri())
    peer_catalog.create_namespace("ns")
    peer = peer_catalog.create_table("ns.t", schema=SCHEMA)
    peer.append(pa.table({"id": [1], "name": ["a"]}))
    with peer.update_schema() as update:
        update.add_column("extra", IntegerType())
    sid = peer.current_snapshot().snapshot_id
    peer.manage_snapshots().create_tag(sid, "v1").commit()
    ours = Table.open(LocalFolder(peer.metadata.location.rstrip("/") + "/"))
    assert ids(ours) == [("id", "1"), ("name", "2"), ("extra", "3")]
    assert ours.snapshot_by_ref("v1").snapshot_id == sid
    ours.create_tag("v2", sid)
    ours.update_schema().rename_column("extra", "more").commit()
    from pyiceberg.table import StaticTable

    back = StaticTable.from_metadata(ours.metadata_location)
    assert [(f.field_id, f.name) for f in back.schema().fields] == [(1, "id"), (2, "name"), (3, "more")]
    assert set(back.metadata.refs) == {"main", "v1", "v2"}
    assert back.scan().to_arrow().to_pylist() == [{"id": 1, "name": "a", "more": None}]


def test_schema_update_racing_a_writer(tmp_path):
    t = written(tmp_path, 1)
    t.set_options(NO_WAIT)
    update = t.update_schema().add_column("", pa.field("ours", pa.int32()))
    Table.open(t.root).update_schema().add_column("", pa.field("theirs", pa.int32())).commit()
    update.commit()  # played again on the adopted version
    assert [n for n, _ in ids(t)] == ["id", "name", "theirs", "ours"]
    assert dict(ids(t))["ours"] == "4"

    doomed = t.update_schema().rename_column("theirs", "mine")
    Table.open(t.root).update_schema().drop_column("theirs").commit()
    before = t.version
    with pytest.raises(ValueError, match='expected a column "theirs"'):
        doomed.commit()
    assert t.version == before


def test_peer_reads_recorded_updates(tmp_path):
    pytest.importorskip("pyiceberg")
    from pyiceberg.table import StaticTable

    t = written(tmp_path, 1)
    with t.update_schema() as u:
        u.add_column("", pa.field("extra", pa.int32())).rename_column("name", "label")
    peer = StaticTable.from_metadata(t.metadata_location)
    assert [(f.field_id, f.name) for f in peer.schema().fields] == [(1, "id"), (2, "label"), (3, "extra")]
    assert peer.scan().to_arrow().to_pylist() == [{"id": 0, "label": "0", "extra": None}]


# ---- two processes committing at once ----


def _commit_many(path, side, barrier):
    t = Table.open(LocalFolder(pathlib.Path(path).as_uri()))
    t.set_options(IcebergOptions(commit_retries=1000, commit_min_backoff_ms=1, commit_max_backoff_ms=20))
    sid = t.current_snapshot.snapshot_id
    barrier.wait()
    for i in range(10):
        t.create_tag(f"{side}-tag{i}", sid)
        if i % 2 == 0:
            t.update_schema().add_column("", pa.field(f"{side}_col{i // 2}", pa.int32())).commit()


def test_two_processes_lose_nothing(tmp_path):
    t = written(tmp_path, 1)
    ctx = multiprocessing.get_context("spawn")
    barrier = ctx.Barrier(2)
    workers = [ctx.Process(target=_commit_many, args=(str(tmp_path / "t"), side, barrier)) for side in "ab"]
    for w in workers:
        w.start()
    for w in workers:
        w.join(timeout=120)
        assert w.exitcode == 0
    final = Table.open(t.root)
    assert final.version == 2 + 30  # every commit one version, none lost or repeated
    tags = {f"{side}-tag{i}" for side in "ab" for i in range(10)}
    assert all(final.snapshot_by_ref(tag).snapshot_id == t.current_snapshot.snapshot_id for tag in tags)
    columns = [c.name for c in final.schema.dtype]
    assert sorted(columns[2:]) == sorted(f"{side}_col{i}" for side in "ab" for i in range(5))
    assert len({c.metadata.get("PARQUET:field_id") for c in final.schema.dtype}) == 12
    names = sorted(p.name for p in (tmp_path / "t" / "metadata").glob("v*.metadata.json"))
    assert len(names) == 32
