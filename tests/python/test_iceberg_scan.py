"""Table scans, plans, predicate doors and metadata tables: filtered reads against pyarrow's own
filter, the counts against the files a scan opens, time travel under the schema a snapshot was
written with, per-call options, and pyiceberg as the peer for plans and snapshots."""

import pathlib
import warnings

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.fs as pafs
import pytest

from tessmar._native import FsFolder, IcebergOptions, LocalFolder, ScanPlan, Table

SCHEMA = pa.schema([
    pa.field("id", pa.int64()),
    pa.field("region", pa.string()),
    pa.field("price", pa.float64()),
    pa.field("flag", pa.bool_()),
])
REGIONS = ["eu", "us", "a b/c", None]


def rows(start, count):
    ids = list(range(start, start + count))
    return pa.table({
        "id": pa.array(ids, pa.int64()),
        "region": pa.array([REGIONS[i % len(REGIONS)] for i in ids]),
        "price": pa.array([None if i % 5 == 0 else i * 1.5 for i in ids], pa.float64()),
        "flag": pa.array([i % 7 == 3 for i in ids]),
    }, schema=SCHEMA)


def folder(path: pathlib.Path) -> LocalFolder:
    path.mkdir(parents=True, exist_ok=True)
    return LocalFolder(path.as_uri() + "/")


def sorted_rows(reader):
    table = reader.read_all() if isinstance(reader, pa.RecordBatchReader) else reader
    return table.sort_by("id").to_pylist()


@pytest.fixture
def table(tmp_path):
    """Identity-partitioned by region, two appends: four files, then four more."""
    made = Table.create(folder(tmp_path / "t"), SCHEMA, "region")
    made.append(rows(0, 12))
    made.append(rows(12, 8))
    return made


ALL = rows(0, 20)
FILTER_CASES = {
    "none": (None, ALL),
    "partition": ({"region": "eu"}, ALL.filter(pc.equal(ALL["region"], "eu"))),
    "partition needing escapes": ([("region", "a b/c")], ALL.filter(pc.equal(ALL["region"], "a b/c"))),
    "null partition": ({"region": None}, ALL.filter(pc.is_null(ALL["region"]))),
    "data column": ({"id": 7}, ALL.filter(pc.equal(ALL["id"], 7))),
    "float column": ({"price": 19.5}, ALL.filter(pc.equal(ALL["id"], 13))),
    "boolean column": ({"flag": True}, ALL.filter(ALL["flag"])),
    "both": ([("region", "us"), ("id", "13")], ALL.filter(pc.equal(ALL["id"], 13))),
    "nothing": ({"region": "nowhere"}, ALL.slice(0, 0)),
}


@pytest.mark.parametrize("filters, expected", FILTER_CASES.values(), ids=FILTER_CASES.keys())
def test_filtered_scans_and_plans_agree_with_the_rows(table, filters, expected):
    assert sorted_rows(table.scan_where(filters)) == sorted_rows(expected)
    plan = table.plan(filters)
    assert plan.files_planned + plan.files_skipped == 8
    if filters is None or "region" in dict(filters) and len(dict(filters)) == 1:
        # Partition filters are settled by the metadata alone.
        assert plan.record_count == expected.num_rows
    assert table.plan_at(table.current_snapshot.snapshot_id, filters) == plan


def test_scan_where_without_filters_reads_as_scan_and_projects(table):
    assert sorted_rows(table.scan_where()) == sorted_rows(table.scan())
    projected = table.scan(pa.schema([pa.field("id", pa.int64())])).read_all()
    assert projected.column_names == ["id"]
    assert sorted(projected["id"].to_pylist()) == list(range(20))
    assert table.plan() == table.plan(None) == table.plan({})


def test_plan_then_scan_where_opens_files_planned_data_files(tmp_path):
    opened = []
    local = pafs.LocalFileSystem()

    def delegate(name):
        return lambda self, *args: getattr(local, name)(*args)

    def counted(name):
        def call(self, path):
            opened.append(path)
            return getattr(local, name)(path)
        return call

    methods = {name: delegate(name) for name in pafs.FileSystemHandler.__abstractmethods__}
    methods.update(get_type_name=lambda self: "counting", normalize_path=lambda self, path: path,
                   equals=lambda self, other: self is other, open_input_file=counted("open_input_file"),
                   open_input_stream=counted("open_input_stream"),
                   get_file_info_selector=lambda self, selector: local.get_file_info(selector),
                   create_dir=lambda self, path, recursive: local.create_dir(path, recursive=recursive),
                   delete_dir_contents=lambda self, path, missing_dir_ok: local.delete_dir_contents(
                       path, missing_dir_ok=missing_dir_ok),
                   open_output_stream=lambda self, path, metadata: local.open_output_stream(path, metadata=metadata),
                   open_append_stream=lambda self, path, metadata: local.open_append_stream(path, metadata=metadata))
    counting = pafs.PyFileSystem(type("Counting", (pafs.FileSystemHandler,), methods)())
    (tmp_path / "t").mkdir()
    made = Table.create(FsFolder(counting, str(tmp_path / "t")), SCHEMA, "region")
    made.append(rows(0, 12))
    made.append(rows(12, 8))
    for filters in ({"region": "eu"}, {"id": 3}, None):
        plan = made.plan(filters)
        opened.clear()
        made.scan_where(filters).read_all()
        data = {p for p in opened if "/data/" in p}
        assert len(data) == plan.files_planned, filters


def test_holds_scans_exclusive_and_plans_shared(tmp_path):
    """A file system call made while the table plans asks the table again: a plan meets another plan,
    a scan meets a plan, and the first one stays undisturbed."""
    local = pafs.LocalFileSystem()
    seen = []
    held = []

    def delegate(name):
        return lambda self, *args: getattr(local, name)(*args)

    def open_input_file(self, path):
        if held and "/metadata/" in path and path.endswith(".avro") and not path.rsplit("/", 1)[1].startswith("snap"):
            asked = held.pop()  # asked once: the nested calls open manifests too
            for call in (asked.plan, asked.scan):
                try:
                    call()
                    seen.append("ok")
                except RuntimeError as error:
                    seen.append(str(error))
        return local.open_input_file(path)

    methods = {name: delegate(name) for name in pafs.FileSystemHandler.__abstractmethods__}
    methods.update(get_type_name=lambda self: "asking", normalize_path=lambda self, path: path,
                   equals=lambda self, other: self is other, open_input_file=open_input_file,
                   get_file_info_selector=lambda self, selector: local.get_file_info(selector),
                   create_dir=lambda self, path, recursive: local.create_dir(path, recursive=recursive),
                   open_output_stream=lambda self, path, metadata: local.open_output_stream(path, metadata=metadata))
    (tmp_path / "t").mkdir()
    made = Table.create(FsFolder(pafs.PyFileSystem(type("Asking", (pafs.FileSystemHandler,), methods)()),
                                 str(tmp_path / "t")), SCHEMA)
    made.append(rows(0, 4))
    held.append(made)
    plan = made.plan()
    assert seen == ["ok", "Already borrowed"]
    seen.clear()
    held.append(made)
    assert made.scan().read_all().num_rows == plan.record_count == 4
    assert seen == ["Already mutably borrowed", "Already borrowed"]


def test_plan_at_reports_the_history_as_the_present_did(table):
    first, second = table.snapshots
    assert table.plan_at(second.snapshot_id) == table.plan()
    earlier = table.plan_at(first.snapshot_id, {"region": "eu"})
    assert (earlier.record_count, earlier.files_planned, earlier.files_skipped) == (3, 1, 3)
    with pytest.raises(ValueError, match=r"expected a retained snapshot id, got 5; the table retains \["):
        table.plan_at(5)
    with pytest.raises(TypeError, match="snapshot_id"):
        table.plan_at("5")


def test_refs_and_snapshots_by_id(table):
    first, _ = table.snapshots
    assert sorted_rows(table.scan_ref("main")) == sorted_rows(ALL)
    assert sorted_rows(table.scan_at(first.snapshot_id)) == sorted_rows(rows(0, 12))
    assert sorted_rows(table.scan_at(first.snapshot_id, {"region": "us"})) == sorted_rows(
        rows(0, 12).filter(pc.equal(rows(0, 12)["region"], "us")))
    with pytest.raises(ValueError, match=r"expected a branch or tag this table has, got nope; it has \[main\]"):
        table.scan_ref("nope")
    with pytest.raises(TypeError, match="name"):
        table.scan_ref(3)


def test_bad_arguments_are_refused_before_reading(table):
    for filters, error in [("region=eu", TypeError), ([("region",)], TypeError), ([(1, "x")], TypeError),
                           (5, TypeError)]:
        with pytest.raises(error):
            table.scan_where(filters)
        with pytest.raises(error):
            table.plan(filters)
    with pytest.raises(ValueError, match="expected a struct|struct"):
        table.scan(pa.field("id", pa.int64()))


def test_options_apply_to_one_call_and_come_back_after_failure(table):
    stored = IcebergOptions(read_parallelism=3)
    table.set_options(stored)
    before = table.options()
    one = IcebergOptions(read_parallelism=1, read_parallel_min_files=1)
    assert sorted_rows(table.scan(options=one)) == sorted_rows(ALL)
    assert table.options() == before
    with pytest.raises(ValueError, match="expected a retained snapshot id"):
        table.scan_at(5, options=one)
    assert table.options() == before
    with pytest.raises(ValueError, match="expected a branch or tag"):
        table.scan_ref("nope", options=one)
    assert table.options() == before
    assert sorted_rows(table.scan_where({"region": "eu"}, options=one)) == sorted_rows(
        ALL.filter(pc.equal(ALL["region"], "eu")))
    assert table.options() == before


def test_a_returned_reader_outlives_its_table_and_holds_no_claim(table):
    reader = table.scan()
    table.set_options(IcebergOptions())  # an exclusive call succeeds while the reader is open
    del table
    assert reader.read_all().num_rows == 20


def test_predicate_doors(table):
    expected = ALL.filter(pc.greater(ALL["id"], 15))
    assert sorted_rows(table.scan_matching("id > 15")) == sorted_rows(expected)
    assert table.scan_matching("region = 'eu'", schema=pa.schema([pa.field("id", pa.int64())])).read_all(
    ).column_names == ["id"]
    report = table.plan_matching("region = 'eu'")
    assert list(report) == ["tasks", "files_skipped", "manifests_read", "manifests_skipped", "record_count"]
    plan = table.plan({"region": "eu"})
    assert report == {"tasks": plan.files_planned, "files_skipped": plan.files_skipped,
                      "manifests_read": plan.manifests_read, "manifests_skipped": plan.manifests_skipped,
                      "record_count": plan.record_count}
    assert table.plan_matching(None)["tasks"] == 8
    with pytest.raises(ValueError):
        table.scan_matching("id >")


def test_metadata_tables(table):
    files = table.inspect_files().read_all()
    assert files.column_names == ["file_path", "file_format", "spec_id", "partition", "record_count",
                                  "file_size_in_bytes"]
    assert files.num_rows == 8 and sum(files["record_count"].to_pylist()) == 20
    history = table.inspect_history().read_all()
    assert history.column_names == ["made_current_at", "snapshot_id", "parent_id", "is_current_ancestor"]
    assert history["snapshot_id"].to_pylist() == [s.snapshot_id for s in table.snapshots]
    assert history["is_current_ancestor"].to_pylist() == [True, True]
    snapshots = table.inspect_snapshots().read_all()
    assert snapshots.column_names == ["committed_at", "snapshot_id", "parent_id", "operation", "manifest_list",
                                      "summary"]
    assert snapshots["operation"].to_pylist() == ["append", "append"]


# ---- pyiceberg as the peer --------------------------------------------------

def _peer(table):
    pytest.importorskip("pyiceberg")
    from pyiceberg.table import StaticTable

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return StaticTable.from_metadata(table.metadata_location)


def test_identity_plan_counts_and_snapshots_equal_pyiceberg(table):
    peer = _peer(table)
    from pyiceberg.expressions import AlwaysTrue, EqualTo, IsNull

    for filters, expression in [(None, AlwaysTrue()), ({"region": "eu"}, EqualTo("region", "eu")),
                                ({"region": "a b/c"}, EqualTo("region", "a b/c")),
                                ({"region": None}, IsNull("region"))]:
        tasks = list(peer.scan(row_filter=expression).plan_files())
        plan = table.plan(filters)
        assert plan.files_planned == len(tasks), filters
        assert plan.record_count == sum(t.file.record_count for t in tasks), filters
    ours = table.inspect_snapshots().read_all()
    theirs = peer.inspect.snapshots().sort_by("committed_at")
    assert ours["snapshot_id"].to_pylist() == theirs["snapshot_id"].to_pylist()
    assert ours["parent_id"].to_pylist() == theirs["parent_id"].to_pylist()
    assert ours["operation"].to_pylist() == theirs["operation"].to_pylist()


def test_scan_at_reads_the_schema_a_pyiceberg_snapshot_was_written_under(tmp_path):
    pytest.importorskip("pyiceberg")
    from pyiceberg.catalog.sql import SqlCatalog
    from pyiceberg.types import StringType

    warehouse = tmp_path / "warehouse"
    warehouse.mkdir()
    catalog = SqlCatalog("scan", uri="sqlite:///:memory:", warehouse=warehouse.as_uri())
    catalog.create_namespace("ns")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        peer = catalog.create_table("ns.t", schema=pa.schema([pa.field("id", pa.int64())]))
        peer.append(pa.table({"id": pa.array([1, 2], pa.int64())}))
        with peer.update_schema() as update:
            update.add_column("note", StringType())
        peer.append(pa.table({"id": pa.array([3], pa.int64()), "note": pa.array(["n"])}))
    ours = Table.open(LocalFolder(pathlib.Path(peer.location().removeprefix("file://")).as_uri() + "/"))
    first = ours.snapshots[0].snapshot_id
    old = ours.scan_at(first).read_all()
    assert old.column_names == ["id"] and sorted(old["id"].to_pylist()) == [1, 2]
    now = sorted_rows(ours.scan())
    assert now == [{"id": 1, "note": None}, {"id": 2, "note": None}, {"id": 3, "note": "n"}]
    projected = ours.scan_at(ours.current_snapshot.snapshot_id, None, pa.schema([pa.field("note", pa.string())]))
    assert sorted(projected.read_all()["note"].to_pylist(), key=str) == [None, None, "n"]
    assert ours.plan_at(first) == ScanPlan._from_pickle(2, 1, 0, 1, 0)
