"""Table.append and the options methods: snapshots, per-call options, borrow conflicts, and the rows
pyiceberg reads back from the tables we write, partitioned by every transform kind."""

import datetime
import multiprocessing
import pathlib

import pyarrow as pa
import pyarrow.fs as pafs
import pytest

from tessmar._native import FsFolder, IcebergOptions, LocalFolder, PartitionSpec, RecordOptions, Table

pytest.importorskip("pyiceberg")
from pyiceberg.table import StaticTable  # noqa: E402
from pyiceberg.transforms import (  # noqa: E402
    BucketTransform,
    DayTransform,
    HourTransform,
    IdentityTransform,
    TruncateTransform,
)

SCHEMA = pa.schema([
    pa.field("id", pa.int64()),
    pa.field("name", pa.string()),
    pa.field("day", pa.date32()),
    pa.field("at", pa.timestamp("us")),
])
NAMES = ["a/b", "x y", "..", ".", "", None, "plain", "a/../../x", "%2F"]


def rows(start=0, count=len(NAMES)):
    ids = list(range(start, start + count))
    return pa.table({
        "id": pa.array(ids, pa.int64()),
        "name": pa.array([NAMES[i % len(NAMES)] for i in ids]),
        "day": pa.array([datetime.date(1969, 12, 30) + datetime.timedelta(days=i % 4) for i in ids], pa.date32()),
        "at": pa.array([datetime.datetime(1969, 12, 31, 23, 30) + datetime.timedelta(minutes=25 * i) for i in ids],
                       pa.timestamp("us")),
    }, schema=SCHEMA)


def folder(path: pathlib.Path) -> LocalFolder:
    path.mkdir(parents=True, exist_ok=True)
    return LocalFolder(path.as_uri() + "/")


def spec(name, transform, source_id):
    return PartitionSpec.from_json({"spec-id": 0, "fields": [
        {"name": name, "transform": transform, "source-id": source_id, "field-id": 1000}]})


SPECS = {
    "none": (None, None, None),
    "identity": (spec("name", "identity", 2), "name", IdentityTransform()),
    "bucket": (spec("id_bucket", "bucket[8]", 1), "id", BucketTransform(8)),
    "truncate": (spec("name_trunc", "truncate[4]", 2), "name", TruncateTransform(4)),
    "day": (spec("day_day", "day", 3), "day", DayTransform()),
    "hour": (spec("at_hour", "hour", 4), "at", HourTransform()),
}


def peer_rows(table):
    return sorted(StaticTable.from_metadata(table.metadata_location).scan().to_arrow().to_pylist(),
                  key=lambda r: r["id"])


def summary(table):
    return dict(table.current_snapshot.summary)


@pytest.mark.parametrize("kind", list(SPECS))
@pytest.mark.parametrize("data_format", ["parquet", "avro"])
def test_pyiceberg_reads_our_appends(tmp_path, kind, data_format):
    partition_spec, column, transform = SPECS[kind]
    table = Table.create(folder(tmp_path / "t"), SCHEMA, partition_spec)
    if data_format == "avro":
        table.update_properties({"write.format.default": "avro"})
    table.append(rows(0, 9))
    table.append([rows(9, 5).to_batches()[0]])
    expected = sorted(pa.concat_tables([rows(0, 9), rows(9, 5)]).to_pylist(), key=lambda r: r["id"])
    if data_format == "parquet":  # pyiceberg reads no Avro data files
        assert peer_rows(table) == expected
    assert len(table.snapshots) == 2 and summary(table)["operation"] == "append"
    assert summary(table)["total-records"] == "14"

    peer = StaticTable.from_metadata(table.metadata_location)
    files = peer.inspect.files().to_pylist()
    assert len(files) == len(table.data_files())
    assert all(f["file_format"] == data_format.upper() for f in files)
    root = (tmp_path / "t").resolve()
    for f in files:
        path = pathlib.Path(f["file_path"].removeprefix("file://")).resolve()
        assert path.is_relative_to(root / "data"), path
        assert path.is_file()
    if transform is not None:
        # Per partition value, the rows our files hold are the rows pyiceberg's own transform puts there.
        source = transform.transform(peer.schema().find_field(column).field_type)
        by_value = {}
        for row in expected:
            by_value.setdefault(source(row[column]), 0)
            by_value[source(row[column])] += 1
        counts = {}
        for f in files:
            key = next(iter(f["partition"].values()))
            if isinstance(key, datetime.date) and kind == "day":
                key = (key - datetime.date(1970, 1, 1)).days
            counts[key] = counts.get(key, 0) + f["record_count"]
        assert counts == by_value
    # Our own read of the table gives the same rows, escaped ".." segments such as "a%2F.." included.
    ours = table.root.read_arrow().into_arrow_reader().read_all().to_pylist()
    assert sorted(ours, key=lambda r: r["id"]) == expected


@pytest.mark.parametrize("kind", list(SPECS))
@pytest.mark.parametrize("data_format", ["parquet", "avro"])
def test_pyiceberg_decodes_our_bounds_as_each_file_extremes(tmp_path, kind, data_format):
    partition_spec, _, _ = SPECS[kind]
    table = Table.create(folder(tmp_path / "t"), SCHEMA, partition_spec)
    if data_format == "avro":
        table.update_properties({"write.format.default": "avro"})
    data = rows(0, 9)
    table.append(data)
    ours = {}
    for entry in table.data_files():
        file = entry[0] if isinstance(entry, tuple) else entry
        ours[file.path] = file
    peer = StaticTable.from_metadata(table.metadata_location)
    files = peer.inspect.files().to_pylist()
    assert sorted(f["file_path"] for f in files) == sorted(ours)
    by_id = {field.field_id: field.name for field in peer.schema().fields}
    seen = set()
    for f in files:
        mine = ours[f["file_path"]]
        # The bytes pyiceberg lists are ours.
        assert dict(f["lower_bounds"]) == mine.lower_bounds
        assert dict(f["upper_bounds"]) == mine.upper_bounds
        # Decoded, they are the extremes of the rows the partition sends to this file.
        partition = f["partition"]
        members = [r for r in data.to_pylist() if _in_file(r, partition, partition_spec, peer)]
        assert len(members) == f["record_count"]
        for column in by_id.values():
            values = [r[column] for r in members if r[column] is not None]
            metric = f["readable_metrics"][column]
            expected = (min(values), max(values)) if values else (None, None)
            assert (metric["lower_bound"], metric["upper_bound"]) == expected, (column, partition)
            seen.add(column)
    assert seen == set(SCHEMA.names)


def _in_file(row, partition, partition_spec, peer):
    """Whether pyiceberg's own transform of the row's source value is the file's partition value."""
    if not partition:
        return True
    ((field_name, value),) = partition.items()
    (field,) = peer.spec().fields
    source = peer.schema().find_field(field.source_id)
    transformed = field.transform.transform(source.field_type)(row[source.name])
    if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
        value = (value - datetime.date(1970, 1, 1)).days
    elif isinstance(value, datetime.datetime):
        value = int((value - datetime.datetime(1970, 1, 1)).total_seconds() // 3600)
    return transformed == value


DECIMALS = [(5, 2, "123.45"), (9, 2, "1234567.89"), (15, 3, "-123456789012.345"), (18, 4, "-12345678901234.5678"),
            (30, 4, "12345678901234567890123456.7890"), (38, 10, "1234567890123456789012345678.0123456789")]


@pytest.mark.parametrize("data_format", ["parquet", "avro"])
def test_decimal_columns_read_back_through_pyiceberg(tmp_path, data_format):
    import decimal

    import pyarrow.parquet as pq

    columns = {f"d{p}": pa.array([decimal.Decimal(v), None, decimal.Decimal(0), -decimal.Decimal(v)],
                                 pa.decimal128(p, s)) for p, s, v in DECIMALS}
    data = pa.table({"id": pa.array([0, 1, 2, 3], pa.int64()), **columns})
    table = Table.create(folder(tmp_path / "t"), data.schema)
    if data_format == "avro":
        table.update_properties({"write.format.default": "avro"})
    table.append(data)
    want = data.to_pylist()
    ours = table.root.read_arrow().into_arrow_reader().read_all()
    assert sorted(ours.to_pylist(), key=lambda r: r["id"]) == want
    if data_format == "parquet":
        assert peer_rows(table) == want
        (path,) = [f["file_path"] for f in StaticTable.from_metadata(table.metadata_location).inspect.files().to_pylist()]
        file = pq.ParquetFile(path.removeprefix("file://"))
        # Each column is a decimal128 of its declared precision and scale, as Iceberg readers take it,
        # stored as Iceberg asks: INT32 up to precision 9, INT64 up to 18, fixed bytes beyond.
        physical = {file.schema.column(i).name: file.schema.column(i).physical_type
                    for i in range(len(file.schema))}
        for p, s, _ in DECIMALS:
            assert file.schema_arrow.field(f"d{p}").type == pa.decimal128(p, s)
            assert physical[f"d{p}"] == ("INT32" if p <= 9 else "INT64" if p <= 18 else "FIXED_LEN_BYTE_ARRAY"), p


@pytest.mark.parametrize("transform", ["identity", "truncate[1]"])
def test_decimal_partitions_bound_their_manifests_for_filtered_reads(tmp_path, transform):
    import decimal

    from pyiceberg.expressions import EqualTo, GreaterThan

    amounts = [decimal.Decimal("1.50"), decimal.Decimal("-2.25"), None]
    data = pa.table({"id": pa.array([0, 1, 2], pa.int64()), "amount": pa.array(amounts, pa.decimal128(9, 2))})
    table = Table.create(folder(tmp_path / "t"), data.schema, spec("amount", transform, 2))
    table.append(data)
    peer = StaticTable.from_metadata(table.metadata_location)
    # A manifest's summary without bounds says its values are all null: readers would skip it.
    (summary_of_amounts,) = peer.current_snapshot().manifests(peer.io)[0].partitions
    assert summary_of_amounts.lower_bound is not None and summary_of_amounts.upper_bound is not None
    assert peer.scan(row_filter=EqualTo("amount", decimal.Decimal("1.50"))).to_arrow().column("id").to_pylist() == [0]
    assert sorted(peer.scan(row_filter=GreaterThan("amount", decimal.Decimal("-3.00"))).to_arrow().column(
        "id").to_pylist()) == [0, 1]
    for value in (decimal.Decimal("1.50"), "1.50", "1.5"):
        assert table.scan_where({"amount": value}).read_all().column("id").to_pylist() == [0], value


def test_required_columns_refuse_nulls_and_absence_before_any_snapshot(tmp_path):
    schema = pa.schema([pa.field("id", pa.int64(), nullable=False), pa.field("s", pa.string())])
    table = Table.create(folder(tmp_path / "t"), schema)
    with pytest.raises(ValueError, match=r"required Arrow field \$\.id holds 1 null values"):
        table.append(pa.table({"id": pa.array([None, 1], pa.int64()), "s": ["null id", "one"]}))
    with pytest.raises(ValueError, match=r"required Arrow field \$\.id is missing from the source"):
        table.append(pa.table({"s": ["no id column"]}))
    assert table.snapshots == []
    table.append(pa.table({"id": pa.array([1], pa.int64()), "s": [None]}))
    assert peer_rows(table) == [{"id": 1, "s": None}]


@pytest.mark.parametrize("zone", [None, "UTC"])
def test_identity_partitions_over_timestamps_read_back_through_pyiceberg(tmp_path, zone):
    stamps = [datetime.datetime(1969, 12, 31, 23, 59, 59, 999999), datetime.datetime(2024, 2, 29, 12, 0), None]
    if zone is not None:
        stamps = [t and t.replace(tzinfo=datetime.timezone.utc) for t in stamps]
    data = pa.table({"id": pa.array([0, 1, 2, 3], pa.int64()),
                     "at": pa.array(stamps + stamps[:1], pa.timestamp("us", zone))})
    table = Table.create(folder(tmp_path / "t"), data.schema, spec("at", "identity", 2))
    table.append(data)
    want = data.to_pylist()
    assert peer_rows(table) == want
    ours = table.root.read_arrow().into_arrow_reader().read_all()
    assert sorted(ours.to_pylist(), key=lambda r: r["id"]) == want
    files = StaticTable.from_metadata(table.metadata_location).inspect.files().to_pylist()
    # pyiceberg decodes each file's partition value as the source column's type, zone included.
    got = sorted(((f["partition"]["at"], f["record_count"]) for f in files), key=repr)
    assert got == sorted([(stamps[0], 2), (stamps[1], 1), (None, 1)], key=repr)


@pytest.mark.parametrize("zone", [None, "UTC"])
def test_nanosecond_timestamps_need_format_3_and_read_back_through_pyiceberg(tmp_path, zone):
    stamps = pa.array([1, -1, None, 1_700_000_000_123_456_789], pa.timestamp("ns", zone))
    data = pa.table({"id": pa.array([0, 1, 2, 3], pa.int64()), "at": stamps})
    kind = "timestamp_ns" if zone is None else "timestamptz_ns"
    # Format 2 spells no nanosecond timestamp: a table whose peers cannot read it is never begun.
    with pytest.raises(ValueError, match=f'v2 can carry for "at", got {kind} \\(added in v3\\)'):
        Table.create(folder(tmp_path / "v2"), data.schema)
    assert not (tmp_path / "v2" / "metadata").exists()
    table = Table.create(folder(tmp_path / "t"), data.schema, format_version=3)
    table.append(data)
    assert peer_rows(table) == data.to_pylist()
    v2 = Table.create(folder(tmp_path / "later"), pa.schema([pa.field("id", pa.int64())]))
    with pytest.raises(ValueError, match=f"got {kind}"):
        with v2.update_schema() as update:
            update.add_column("", pa.field("at", stamps.type))
    assert len(v2.schemas) == 1


@pytest.mark.parametrize("columns", [{"c": pa.nulls(3)}, {}])
def test_rows_without_a_stored_column_are_kept_by_avro_and_refused_by_parquet(tmp_path, columns):
    rows = pa.table(columns) if columns else pa.Table.from_pandas(__import__("pandas").DataFrame(index=range(3)))
    assert rows.num_rows == 3
    table = Table.create(folder(tmp_path / "t"), rows.schema, format_version=3)
    # Unknown columns are never stored in data files, and Parquet counts rows through the columns it stores.
    with pytest.raises(ValueError, match="expected a column a Parquet data file can store"):
        table.append(rows)
    assert table.snapshots == [] and not (tmp_path / "t" / "data").exists()
    table.update_properties({"write.format.default": "avro"})
    table.append(rows)
    table.append(rows)
    assert table.scan().read_all().num_rows == 6 and summary(table)["total-records"] == "6"


def test_an_empty_append_commits_one_snapshot_without_files(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    table.append([])
    assert len(table.snapshots) == 1
    assert summary(table)["operation"] == "append" and summary(table)["added-data-files"] == "0"
    assert table.data_files() == [] and not (tmp_path / "t" / "data").exists()
    # Arrow data and frames without rows are read as what they are, not as an empty list of rows.
    empty = pa.table({name: pa.array([], type) for name, type in zip(SCHEMA.names, SCHEMA.types)})
    for rows_given in (empty, empty.to_reader(), empty.to_pandas()):
        table.append(rows_given)
    assert table.data_files() == [] and len(table.snapshots) == 4


def test_options_resolve_and_per_call_options_come_back(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    assert table.options() == IcebergOptions()
    table.update_properties({"commit.retry.num-retries": "7"})
    assert table.options() == IcebergOptions(commit_retries=7)

    stored = IcebergOptions(target_file_size=1234)
    table.set_options(stored)
    assert table.options() == IcebergOptions(commit_retries=7, target_file_size=1234)
    table.append(rows(0, 3), options=IcebergOptions(write_parallelism=2))
    assert table.options() == IcebergOptions(commit_retries=7, target_file_size=1234)

    # A failed write still puts the stored override back.
    with pytest.raises(ValueError, match="expected a data MIME type this build encodes"):
        table.append(rows(3, 1), options=IcebergOptions(data_mime_type="application/vnd.apache.orc"))
    assert table.options() == IcebergOptions(commit_retries=7, target_file_size=1234)
    assert len(table.snapshots) == 1


def test_set_options_refusals_keep_the_override(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    table.set_options(IcebergOptions(write_parallelism=3))
    with pytest.raises(TypeError, match="^expected IcebergOptions, got NoneType"):
        table.set_options(None)
    with pytest.raises(TypeError, match="the record options belong to the plain record surface"):
        table.set_options(RecordOptions("application/avro"))
    with pytest.raises(TypeError, match="the record options belong to the plain record surface"):
        table.append(rows(0, 1), options=RecordOptions("application/avro"))
    assert table.options() == IcebergOptions(write_parallelism=3)
    assert table.snapshots == []


def test_orc_as_the_default_format_fails_the_write_and_shows_in_options(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    table.update_properties({"write.format.default": "orc"})
    with pytest.raises(ValueError, match=r"got application/vnd\.apache\.orc$"):
        table.append(rows(0, 2))
    assert str(table.options().data_mime_type) == "application/vnd.apache.orc"
    assert table.snapshots == [] and not (tmp_path / "t" / "data").exists()


def test_a_generator_feeding_append_cannot_append_again(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    seen = []

    def batches():
        yield rows(0, 2).to_batches()[0]
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            table.append(rows(5, 1))
        seen.append(True)
        yield rows(2, 2).to_batches()[0]

    table.append(batches())
    assert seen == [True]
    assert [r["id"] for r in peer_rows(table)] == [0, 1, 2, 3]


def test_appending_into_a_table_pyiceberg_wrote(tmp_path):
    from pyiceberg.catalog.sql import SqlCatalog

    warehouse = tmp_path / "warehouse"
    warehouse.mkdir()
    catalog = SqlCatalog("w", uri=f"sqlite:///{tmp_path / 'c.db'}", warehouse=warehouse.as_uri())
    catalog.create_namespace("ns")
    theirs = catalog.create_table("ns.t", schema=SCHEMA)
    theirs.append(rows(0, 4))
    location = pathlib.Path(theirs.location().removeprefix("file://"))
    ours = Table.open(LocalFolder(location.as_uri() + "/"))
    ours.append(rows(4, 3))
    peer = StaticTable.from_metadata(ours.metadata_location)
    assert len(peer.metadata.snapshots) == 2
    assert sorted(r["id"] for r in peer.scan().to_arrow().to_pylist()) == list(range(7))
    first = peer.metadata.snapshots[0].snapshot_id
    assert sorted(r["id"] for r in peer.scan(snapshot_id=first).to_arrow().to_pylist()) == list(range(4))
    registered = catalog.register_table("ns.again", ours.metadata_location)
    assert registered.scan().to_arrow().num_rows == 7


def _append_many(path, start):
    try:
        table = Table.open(LocalFolder(pathlib.Path(path).as_uri() + "/"))
        for i in range(20):
            table.append(rows(start + i, 1))
    except Exception as failed:
        pathlib.Path(path).with_name(f"failed-{start}.txt").write_text(repr(failed))
        raise


def test_two_processes_append_twenty_times_each(tmp_path):
    table = Table.create(folder(tmp_path / "t"), SCHEMA)
    table.update_properties({"commit.retry.num-retries": "100", "commit.retry.min-wait-ms": "1",
                             "commit.retry.max-wait-ms": "20"})
    context = multiprocessing.get_context("spawn")
    workers = [context.Process(target=_append_many, args=(str(tmp_path / "t"), start)) for start in (0, 100)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(120)
    failures = [p.read_text() for p in tmp_path.glob("failed-*.txt")]
    assert not failures and all(w.exitcode == 0 for w in workers), failures
    latest = Table.open(folder(tmp_path / "t"))
    assert len(latest.snapshots) == 40
    ids = [r["id"] for r in peer_rows(latest)]
    assert ids == list(range(20)) + list(range(100, 120))
    listed = {pathlib.Path(f["file_path"].removeprefix("file://")).resolve()
              for f in StaticTable.from_metadata(latest.metadata_location).inspect.files().to_pylist()}
    on_disk = {p.resolve() for p in (tmp_path / "t" / "data").rglob("*") if p.is_file()}
    assert on_disk == listed, "no unlisted data file"


class FailingHints(pafs.FileSystemHandler):
    """A local file system whose writes of the version hint fail once armed: the metadata document is
    stored, the commit still reports a failure."""

    def __init__(self):
        self.local = pafs.LocalFileSystem()
        self.armed = False
        # Once set, the version document's write fails and the metadata folder can no longer be listed.
        self.break_reads = False
        self.reads_broken = False

    def get_type_name(self):
        return "failing-hints"

    def normalize_path(self, path):
        return path

    def equals(self, other):
        return self is other

    def get_file_info(self, paths):
        return self.local.get_file_info(paths)

    def get_file_info_selector(self, selector):
        if self.reads_broken:
            raise OSError("the store is unreachable")
        return self.local.get_file_info(selector)

    def create_dir(self, path, recursive):
        self.local.create_dir(path, recursive=recursive)

    def delete_dir(self, path):
        self.local.delete_dir(path)

    def delete_dir_contents(self, path, missing_dir_ok=False):
        self.local.delete_dir_contents(path, missing_dir_ok=missing_dir_ok)

    def delete_root_dir_contents(self):
        raise OSError("refused")

    def delete_file(self, path):
        self.local.delete_file(path)

    def move(self, src, dest):
        if self.break_reads and dest.rsplit("/", 1)[1].startswith("v") and dest.endswith(".metadata.json"):
            self.reads_broken = True
            raise OSError("the store timed out")
        self.local.move(src, dest)

    def copy_file(self, src, dest):
        self.local.copy_file(src, dest)

    def open_input_stream(self, path):
        if self.reads_broken:
            raise OSError("the store is unreachable")
        return self.local.open_input_stream(path)

    def open_input_file(self, path):
        if self.reads_broken:
            raise OSError("the store is unreachable")
        return self.local.open_input_file(path)

    def open_output_stream(self, path, metadata):
        if self.armed and path.endswith("version-hint.text"):
            raise OSError("the store timed out")
        if self.break_reads and path.rsplit("/", 1)[1].startswith("v") and path.endswith(".metadata.json"):
            self.reads_broken = True
            raise OSError("the store timed out")
        if self.reads_broken:
            raise OSError("the store is unreachable")
        return self.local.open_output_stream(path, metadata=metadata)

    def open_append_stream(self, path, metadata):
        return self.local.open_append_stream(path, metadata=metadata)


def test_a_commit_whose_document_was_stored_is_a_success(tmp_path):
    handler = FailingHints()
    fs = pafs.PyFileSystem(handler)
    table = Table.create(FsFolder(fs, str(tmp_path / "t")), SCHEMA, SPECS["day"][0])
    handler.armed = True
    table.append(rows(0, 6))  # the hint write fails after the document is stored
    handler.armed = False
    assert table.version == 2 and len(table.snapshots) == 1
    reopened = Table.open(LocalFolder((tmp_path / "t").as_uri()))
    assert [s.snapshot_id for s in reopened.snapshots] == [table.current_snapshot.snapshot_id]
    on_disk = sorted(p.name for p in (tmp_path / "t" / "data").rglob("*") if p.is_file())
    assert on_disk and on_disk == sorted(f.path.rsplit("/", 1)[1] for f, _ in reopened.data_files()), \
        "every file in place"


def test_unconfirmed_commits_keep_every_file_and_say_so(tmp_path, caplog):
    handler = FailingHints()
    table = Table.create(FsFolder(pafs.PyFileSystem(handler), str(tmp_path / "t")), SCHEMA, SPECS["day"][0])
    handler.break_reads = True
    with caplog.at_level("WARNING"), pytest.raises(ValueError):
        table.append(rows(0, 6))
    kept = [p for p in (tmp_path / "t").rglob("*") if p.is_file() and "data" in p.parts]
    assert len(kept) == 4, "one file per day, none deleted"
    warnings = [r.getMessage() for r in caplog.records if "could not be confirmed" in r.getMessage()]
    assert len(warnings) >= len(kept)
    assert all(r.name.startswith("tessmar") for r in caplog.records if "could not be confirmed" in r.getMessage())
