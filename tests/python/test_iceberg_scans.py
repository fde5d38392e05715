"""Iceberg tables pyiceberg writes, read as record sources: the table folder and its partition
directories read the rows pyiceberg's own scan gives for the same filter, and count them."""

import datetime
import warnings
from pathlib import Path

import pyarrow as pa
import pytest

pytest.importorskip("pyiceberg")
from pyiceberg.catalog.sql import SqlCatalog  # noqa: E402
from pyiceberg.expressions import EqualTo, IsNull  # noqa: E402
from pyiceberg.partitioning import PartitionField, PartitionSpec  # noqa: E402
from pyiceberg.schema import Schema  # noqa: E402
from pyiceberg.transforms import BucketTransform, DayTransform, IdentityTransform  # noqa: E402
from pyiceberg.types import DateType, DoubleType, LongType, NestedField, StringType  # noqa: E402

SCHEMA = Schema(
    NestedField(1, "id", LongType(), required=False),
    NestedField(2, "region", StringType(), required=False),
    NestedField(3, "day", DateType(), required=False),
    NestedField(4, "price", DoubleType(), required=False),
)
ROWS = pa.table({
    "id": pa.array([1, 2, 3, 4, 5, 6], pa.int64()),
    "region": pa.array(["eu", "us", "a b/c", None, "eu", "us"]),
    "day": pa.array([datetime.date(2024, 1, d) for d in (1, 1, 2, 3, 3, 4)], pa.date32()),
    "price": pa.array([1.5, 2.5, None, 4.0, 5.5, 6.0], pa.float64()),
})
SPECS = {
    "identity": PartitionSpec(PartitionField(2, 1000, IdentityTransform(), "region")),
    "bucket": PartitionSpec(PartitionField(1, 1000, BucketTransform(4), "id_bucket")),
    "day": PartitionSpec(PartitionField(3, 1000, DayTransform(), "day_day")),
    "none": PartitionSpec(),
}


@pytest.fixture
def catalog(tmp_path):
    warehouse = tmp_path / "warehouse"
    warehouse.mkdir()
    made = SqlCatalog("scans", uri="sqlite:///:memory:", warehouse=warehouse.as_uri())
    made.create_namespace("ns")
    return made


def table_path(table):
    return Path(table.location().removeprefix("file://"))


def ours(native, path, **options):
    return native.IOBase(Path(path).as_uri() + "/").read_arrow(**options).into_arrow_reader().read_all()


def rows(table):
    return sorted(table.to_pylist(), key=lambda row: row["id"])


def written(catalog, name, spec, version, batches=(ROWS.slice(0, 3), ROWS.slice(3))):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        table = catalog.create_table(f"ns.{name}", schema=SCHEMA, partition_spec=SPECS[spec],
                                     properties={"format-version": str(version)})
        for batch in batches:
            table.append(batch)
    return catalog.load_table(f"ns.{name}")


@pytest.mark.parametrize("version", [1, 2])
@pytest.mark.parametrize("spec", list(SPECS))
def test_tables_read_as_pyiceberg_scans_them(native, catalog, spec, version):
    table = written(catalog, f"t_{spec}_{version}", spec, version)
    path = table_path(table)
    assert rows(ours(native, path)) == rows(table.scan().to_arrow())
    assert native.IOBase(path.as_uri() + "/").row_size == 6
    for where, theirs in [("id >= 4", table.scan(row_filter="id >= 4")),
                          ("region = 'eu'", table.scan(row_filter=EqualTo("region", "eu"))),
                          ("region is null", table.scan(row_filter=IsNull("region"))),
                          ("price < 3.0", table.scan(row_filter="price < 3.0"))]:
        assert rows(ours(native, path, filter=where)) == rows(theirs.to_arrow()), where


def test_partition_directories_read_their_rows_and_count_them(native, catalog):
    table = written(catalog, "regions", "identity", 2)
    data = table_path(table) / "data"
    folders = sorted(p.name for p in data.iterdir())
    assert "region=a+b%2Fc" in folders and "region=null" in folders
    for folder, expected in [("region=eu", EqualTo("region", "eu")), ("region=a+b%2Fc", EqualTo("region", "a b/c")),
                             ("region=null", IsNull("region"))]:
        assert rows(ours(native, data / folder)) == rows(table.scan(row_filter=expected).to_arrow()), folder
        handle = native.IOBase((data / folder).as_uri() + "/")
        assert handle.row_size == len(table.scan(row_filter=expected).to_arrow()), folder
    # A pair that does not decode is refused, never read as its raw text.
    broken = data / "region=%zz"
    broken.mkdir()
    with pytest.raises(ValueError, match="iceberg partition path"):
        ours(native, broken)


def test_counts_without_a_summary_and_of_unsettled_directories(native, catalog):
    table = written(catalog, "days", "day", 2)
    # A day directory is not the day column's value: the pairs name the partition field, which no
    # column carries, so the directory reads the whole table.
    day = sorted((table_path(table) / "data").iterdir())[0]
    assert native.IOBase(day.as_uri() + "/").row_size == 6


def test_evolved_columns_read_by_field_id(native, catalog):
    table = written(catalog, "evolved", "none", 2, batches=(ROWS.slice(0, 3),))
    with table.update_schema() as update:
        update.rename_column("price", "cost")
        update.delete_column("region")
    with table.update_schema() as update:
        # A new column under the dropped one's name must not bring its values back.
        update.add_column("region", StringType())
        update.add_column("note", StringType())
    table = catalog.load_table("ns.evolved")
    table.append(pa.table({"id": pa.array([7], pa.int64()), "day": pa.array([datetime.date(2024, 2, 1)]),
                           "cost": pa.array([7.5]), "region": pa.array(["new"]), "note": pa.array(["n"])}))
    table = catalog.load_table("ns.evolved")
    got = ours(native, table_path(table))
    assert got.column_names == ["id", "day", "cost", "region", "note"]
    assert rows(got) == rows(table.scan().to_arrow())
    assert [r["region"] for r in rows(got)] == [None, None, None, "new"]
    assert [r["cost"] for r in rows(got)] == [1.5, 2.5, None, 7.5]


# Random tables pyiceberg appends, in a few appends, read back equal through the table folder.
from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

_VALUES = {
    "l": (LongType(), pa.int64(), st.integers(-(2**63), 2**63 - 1)),
    "s": (StringType(), pa.string(), st.text(max_size=8)),
    "d": (DoubleType(), pa.float64(), st.floats(allow_nan=False)),
    "t": (DateType(), pa.date32(), st.dates(datetime.date(1900, 1, 1), datetime.date(2200, 1, 1))),
}


@st.composite
def appended_tables(draw):
    names = draw(st.lists(st.sampled_from(sorted(_VALUES)), min_size=1, max_size=4, unique=True))
    batches = []
    for _ in range(draw(st.integers(1, 3))):
        size = draw(st.integers(0, 6))
        columns = {"id": pa.array(range(len(batches) * 10, len(batches) * 10 + size), pa.int64())}
        for name in names:
            values = draw(st.lists(st.none() | _VALUES[name][2], min_size=size, max_size=size))
            columns[name] = pa.array(values, _VALUES[name][1])
        batches.append(pa.table(columns))
    return names, batches


@settings(max_examples=25, deadline=None, derandomize=True, database=None,
          suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow])
@given(appended_tables())
def test_random_appends_read_back_as_pyiceberg_scans_them(native, tmp_path_factory, drawn):
    names, batches = drawn
    warehouse = tmp_path_factory.mktemp("random")
    cat = SqlCatalog("random", uri="sqlite:///:memory:", warehouse=warehouse.as_uri())
    cat.create_namespace("ns")
    fields = [NestedField(1, "id", LongType(), required=False)]
    fields += [NestedField(i + 2, name, _VALUES[name][0], required=False) for i, name in enumerate(names)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        table = cat.create_table("ns.r", schema=Schema(*fields))
        for batch in batches:
            table.append(batch)
    table = cat.load_table("ns.r")
    assert rows(ours(native, table_path(table))) == rows(table.scan().to_arrow())
    assert native.IOBase(table_path(table).as_uri() + "/").row_size == sum(b.num_rows for b in batches)
