"""Table.overwrite, merge, merge_where and compact: argument rules, per-call options, what pyiceberg reads
after each rewrite, merges against pyiceberg's upsert and a polars oracle, tables pyiceberg wrote and
evolved, and an overwrite racing another process's appends."""

import datetime
import multiprocessing
import pathlib
import time

import pyarrow as pa
import pytest

from tessmar._native import Compaction, IcebergOptions, LocalFolder, Selector, Table

pytest.importorskip("pyiceberg")
from pyiceberg.catalog.sql import SqlCatalog  # noqa: E402
from pyiceberg.table import StaticTable  # noqa: E402

SCHEMA = pa.schema([
    pa.field("id", pa.int64(), nullable=False),
    pa.field("day", pa.date32()),
    pa.field("v", pa.string()),
])
DAY0 = datetime.date(2026, 1, 1)


def rows(ids, days=None, tag="v"):
    ids = list(ids)
    days = [i % 3 for i in ids] if days is None else days
    return pa.table({
        "id": pa.array(ids, pa.int64()),
        "day": pa.array([DAY0 + datetime.timedelta(days=d) for d in days], pa.date32()),
        "v": pa.array([f"{tag}{i}" for i in ids]),
    }, schema=SCHEMA)


def folder(path: pathlib.Path) -> LocalFolder:
    path.mkdir(parents=True, exist_ok=True)
    return LocalFolder(path.as_uri() + "/")


def ours(table):
    got = table.root.read_arrow().into_arrow_reader().read_all()
    return sorted(got.select(["id", "day", "v"]).to_pylist(), key=lambda r: r["id"])


def peer(table):
    got = StaticTable.from_metadata(table.metadata_location).scan().to_arrow()
    return sorted(got.select(["id", "day", "v"]).to_pylist(), key=lambda r: r["id"])


def operation(table):
    return dict(table.current_snapshot.summary)["operation"]


def upserted(stored, incoming, key):
    """The polars oracle: stored rows whose key does not come in, then every incoming row."""
    import polars as pl

    old = pl.from_arrow(stored)
    new = pl.from_arrow(incoming)
    merged = pl.concat([old.join(new.select(key), on=key, how="anti"), new])
    return sorted(merged.to_arrow().select(stored.schema.names).to_pylist(), key=lambda r: r["id"])


def test_argument_rules_and_nothing_to_compact(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA, "day")
    table.append(rows(range(3)))
    touched = []

    def batches():
        touched.append(True)
        yield rows([9]).to_batches()[0]

    with pytest.raises(TypeError, match="expected a bool for safe, got int"):
        table.merge(batches(), "id", safe=1)
    with pytest.raises(TypeError):
        table.merge_where({"day": "2026-01-01"}, batches(), ["id"], safe="yes")
    assert touched == [] and len(table.snapshots) == 1

    report = table.compact()
    assert report == Compaction._from_pickle(0, 0, 0)
    assert (report.files_before, report.files_after, report.bytes_rewritten) == (0, 0, 0)
    assert len(table.snapshots) == 1, "nothing to compact commits nothing"

    with pytest.raises(ValueError, match=r"\$\.merge_by"):
        Table.create(folder(tmp_path / "u"), SCHEMA).merge(rows([1]), [])
    with pytest.raises(ValueError, match="expected a column the schema declares, got nope"):
        table.merge(rows([1]), ["nope"])
    # Bound ignoring case, yet a key range needs the column as the schema spells it.
    with pytest.raises(ValueError, match="expected a merge_by column the table schema declares, got ID; "
                                         "it has id, day, v$"):
        table.merge(rows([1]), ["ID"])
    assert len(table.snapshots) == 1


def test_a_generator_feeding_a_rewrite_cannot_rewrite_again(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    table.append(rows(range(3)))
    seen = []

    def batches():
        for again in (lambda: table.merge(rows([7]), "id"), lambda: table.overwrite(rows([7])),
                      table.compact):
            with pytest.raises(RuntimeError, match="^Already borrowed$"):
                again()
            seen.append(True)
        yield rows([1], tag="m").to_batches()[0]

    table.merge(batches(), "id")
    assert seen == [True] * 3
    assert [(r["id"], r["v"]) for r in ours(table)] == [(0, "v0"), (1, "m1"), (2, "v2")]


def test_per_call_options_are_for_one_call_and_come_back_after_failures(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    stored = IcebergOptions(target_file_size=4096)
    table.set_options(stored)
    table.append(rows(range(4)))
    table.overwrite(rows(range(2)), options=IcebergOptions(write_parallelism=2))
    assert table.options() == stored
    orc = IcebergOptions(data_mime_type="application/vnd.apache.orc")
    for call in (lambda: table.overwrite(rows([5]), options=orc),
                 lambda: table.merge(rows([5]), "id", options=orc),
                 lambda: table.merge_where([("id", "1")], rows([5]), Selector.parse("id"), options=orc)):
        with pytest.raises(ValueError, match="expected a data MIME type this build encodes"):
            call()
        assert table.options() == stored
    assert [r["id"] for r in ours(table)] == [0, 1]


@pytest.mark.parametrize(("column", "value", "text"), [
    ("day", DAY0 + datetime.timedelta(days=2), "2026-01-03"),
    ("id", 2, "2"),
])
def test_merge_where_filter_values_need_not_be_text(tmp_path, column, value, text):
    # A typed value selects exactly what its text spelling selects.
    merged = []
    for name, filters in (("typed", {column: value}), ("text", [(column, text)])):
        table = Table.create(folder(tmp_path / name), SCHEMA, "day")
        table.append(rows(range(6)))
        table.merge_where(filters, rows([2, 60], days=[2, 2], tag="w"), ["id"])
        merged.append(ours(table))
    assert merged[0] == merged[1]
    assert {r["id"]: r["v"] for r in merged[0]}[2] == "w2"


def test_pyiceberg_reads_every_rewrite_as_we_do(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA, "day")
    for start in range(0, 12, 3):
        table.append(rows(range(start, start + 3)))
    assert peer(table) == ours(table)

    table.merge(rows([1, 4, 50], days=[1, 1, 2], tag="m"), "id")
    assert operation(table) == "overwrite"
    assert peer(table) == ours(table)
    assert {r["id"]: r["v"] for r in ours(table)}[4] == "m4"

    table.merge_where({"day": "2026-01-03"}, rows([2, 60], days=[2, 2], tag="w"), ["id"])
    assert peer(table) == ours(table)

    report = table.compact()
    assert report.files_before > 0 and operation(table) == "replace"
    assert peer(table) == ours(table)
    assert len(ours(table)) == 14

    table.overwrite(rows(range(100, 103)))
    assert operation(table) == "overwrite"
    assert peer(table) == ours(table) == rows(range(100, 103)).to_pylist()
    table.overwrite([])
    assert ours(table) == [] and peer(table) == []


def test_merge_equals_pyiceberg_upsert_and_a_polars_join(tmp_path):
    warehouse = tmp_path / "warehouse"
    warehouse.mkdir()
    catalog = SqlCatalog("w", uri=f"sqlite:///{tmp_path / 'c.db'}", warehouse=warehouse.as_uri())
    catalog.create_namespace("ns")
    theirs = catalog.create_table("ns.t", schema=SCHEMA)
    base = rows(range(0, 40))
    theirs.append(base)
    mine = Table.create(folder(tmp_path / "ours"), SCHEMA)
    mine.append(base)

    incoming = rows(list(range(30, 45)) + [3], tag="new")
    theirs.upsert(incoming, join_cols=["id"])
    mine.merge(incoming, "id")

    expected = upserted(base, incoming, "id")
    assert ours(mine) == expected
    assert sorted(theirs.scan().to_arrow().to_pylist(), key=lambda r: r["id"]) == expected
    assert peer(mine) == expected


def test_a_merge_by_day_of_a_timestamp_leaves_one_row_per_key(tmp_path):
    from pyiceberg.transforms import DayTransform

    from tessmar._native import PartitionSpec

    def stamped(ids, days, tag):
        return pa.table({
            "id": pa.array(ids, pa.int64()),
            "ts": pa.array([datetime.datetime(2026, 1, 1 + d, 12) for d in days], pa.timestamp("us")),
            "v": pa.array([f"{tag}{i}" for i in ids]),
        }, schema=pa.schema([pa.field("id", pa.int64(), nullable=False), pa.field("ts", pa.timestamp("us")),
                             pa.field("v", pa.string())]))

    def by_id(table):
        return sorted(table.select(["id", "ts", "v"]).to_pylist(), key=lambda r: r["id"])

    warehouse = tmp_path / "warehouse"
    warehouse.mkdir()
    catalog = SqlCatalog("w", uri=f"sqlite:///{tmp_path / 'c.db'}", warehouse=warehouse.as_uri())
    catalog.create_namespace("ns")
    base = stamped(range(12), [i % 3 for i in range(12)], "v")
    theirs = catalog.create_table("ns.t", schema=base.schema)
    with theirs.update_spec() as update:
        update.add_field("ts", DayTransform(), "ts_day")
    theirs = catalog.load_table("ns.t")
    theirs.append(base)
    mine = Table.create(folder(tmp_path / "ours"), base.schema, PartitionSpec.from_json({"spec-id": 0, "fields": [
        {"name": "ts_day", "transform": "day", "source-id": 2, "field-id": 1000}]}))
    mine.append(base)

    # 1 and 5 move to other days (5 to a day no stored row has), 4 stays on its day, 30 is new.
    incoming = stamped([1, 5, 4, 30], [2, 6, 1, 0], "new")
    theirs.upsert(incoming, join_cols=["id"])
    mine.merge(incoming, "id")

    expected = upserted(base, incoming, "id")
    got = by_id(mine.root.read_arrow().into_arrow_reader().read_all())
    assert [r["id"] for r in got] == sorted({r["id"] for r in got}), "one row per key"
    assert got == expected
    assert by_id(theirs.scan().to_arrow()) == expected
    assert by_id(StaticTable.from_metadata(mine.metadata_location).scan().to_arrow()) == expected
    assert operation(mine) == "overwrite"


def test_we_merge_into_a_table_pyiceberg_wrote_and_evolved(tmp_path):
    from pyiceberg.types import StringType

    warehouse = tmp_path / "warehouse"
    warehouse.mkdir()
    catalog = SqlCatalog("w", uri=f"sqlite:///{tmp_path / 'c.db'}", warehouse=warehouse.as_uri())
    catalog.create_namespace("ns")
    theirs = catalog.create_table("ns.t", schema=SCHEMA)
    theirs.append(rows(range(6)))
    with theirs.update_schema() as update:
        update.add_column("note", StringType())
    theirs = catalog.load_table("ns.t")
    later = rows(range(6, 9)).append_column("note", pa.array(["n6", "n7", "n8"]))
    theirs.append(later)

    location = pathlib.Path(theirs.location().removeprefix("file://"))
    table = Table.open(LocalFolder(location.as_uri() + "/"))
    incoming = rows([1, 7, 20], tag="m").append_column("note", pa.array(["x1", None, "x20"]))
    table.merge(incoming, ["id"])

    got = sorted(StaticTable.from_metadata(table.metadata_location).scan().to_arrow().to_pylist(),
                 key=lambda r: r["id"])
    assert [r["id"] for r in got] == [0, 1, 2, 3, 4, 5, 6, 7, 8, 20]
    notes = {r["id"]: r["note"] for r in got}
    assert notes[0] is None, "old files read null for the added column"
    assert (notes[1], notes[6], notes[7], notes[20]) == ("x1", "n6", None, "x20")
    assert {r["id"]: r["v"] for r in got}[7] == "m7"


def _append_loop(path, count):
    table = Table.open(LocalFolder(pathlib.Path(path).as_uri() + "/"))
    for i in range(count):
        table.append(rows([1000 + i]))


def _data_files_of_every_snapshot(table):
    static = StaticTable.from_metadata(table.metadata_location)
    listed = set()
    for snapshot in static.metadata.snapshots:
        for task in static.scan(snapshot_id=snapshot.snapshot_id).plan_files():
            listed.add(pathlib.Path(task.file.file_path.removeprefix("file://")).resolve())
    return listed


def test_an_overwrite_racing_appends_commits_or_loses_cleanly(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    table.update_properties({"commit.retry.num-retries": "50", "commit.retry.min-wait-ms": "1",
                             "commit.retry.max-wait-ms": "5"})
    table.append(rows(range(5)))
    context = multiprocessing.get_context("spawn")
    worker = context.Process(target=_append_loop, args=(str(tmp_path / "t"), 30))
    worker.start()
    outcomes = []
    try:
        # Overwrite while the appends run, from the first of them on.
        deadline = time.monotonic() + 60
        while len(Table.open(folder(tmp_path / "t")).snapshots) < 2 and time.monotonic() < deadline:
            time.sleep(0.01)
        attempt = 0
        while worker.is_alive() and attempt < 40:
            attempt += 1
            mine = Table.open(folder(tmp_path / "t"))
            try:
                mine.overwrite(rows([500 + attempt], tag="o"))
                outcomes.append((attempt, mine.current_snapshot.snapshot_id))
            except ValueError as lost:
                assert "got beaten" in str(lost)
                outcomes.append((attempt, None))
    finally:
        worker.join(120)
    assert worker.exitcode == 0
    final = Table.open(folder(tmp_path / "t"))
    snapshots = final.snapshots
    ids = [r["id"] for r in ours(final)]
    assert ids == [r["id"] for r in peer(final)]
    # The rows are those of the last successful overwrite and of every append committed after it.
    won = [(a, s) for a, s in outcomes if s is not None]
    position = {s.snapshot_id: n for n, s in enumerate(snapshots)}
    if won:
        attempt, snapshot_id = won[-1]
        later = snapshots[position[snapshot_id] + 1:]
        assert all(dict(s.summary)["operation"] == "append" for s in later)
        assert ids == sorted([500 + attempt] + [1000 + n for n in range(30)][30 - len(later):])
    else:
        assert ids == list(range(5)) + [1000 + n for n in range(30)]
    on_disk = {p.resolve() for p in (tmp_path / "t" / "data").rglob("*") if p.is_file()}
    assert on_disk == _data_files_of_every_snapshot(final), "no file of a lost overwrite stays"


def test_an_append_racing_compactions_loses_no_row(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    table.update_properties({"commit.retry.num-retries": "50", "commit.retry.min-wait-ms": "1",
                             "commit.retry.max-wait-ms": "5"})
    for i in range(4):
        table.append(rows([i]))
    context = multiprocessing.get_context("spawn")
    worker = context.Process(target=_append_loop, args=(str(tmp_path / "t"), 20))
    worker.start()
    compacted = lost = 0
    try:
        while worker.is_alive() and compacted + lost < 40:
            try:
                Table.open(folder(tmp_path / "t")).compact()
                compacted += 1
            except ValueError as beaten:
                assert "got beaten" in str(beaten)
                lost += 1
    finally:
        worker.join(120)
    assert worker.exitcode == 0
    final = Table.open(folder(tmp_path / "t"))
    assert [r["id"] for r in ours(final)] == list(range(4)) + [1000 + n for n in range(20)]
    assert [r["id"] for r in peer(final)] == list(range(4)) + [1000 + n for n in range(20)]
