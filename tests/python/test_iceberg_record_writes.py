"""Record writes through folder handles that lie in an Iceberg table: the table root and a
partition folder (its name decoded as the writers encode it) become table writes, one snapshot per
commit group; and Table.overwrite_where, the filtered overwrite of the binding."""

import pathlib

import pyarrow as pa
import pyarrow.compute as pc
import pytest

from tessmar._native import IcebergOptions, LocalFolder, Table

SCHEMA = pa.schema([pa.field("id", pa.int64()), pa.field("region", pa.string()), pa.field("v", pa.string())])


def rows(ids, regions, tag="old"):
    return pa.table({"id": pa.array(ids, pa.int64()), "region": pa.array(regions),
                     "v": pa.array([f"{tag}{i}" for i in ids])}, schema=SCHEMA)


STORED = rows([1, 2, 3, 4, 5], ["eu", "us", "a b/c", "eu", None])


def content(table):
    return sorted(Table.open(table.root).scan().read_all().to_pylist(), key=lambda r: r["id"])


def expected(*tables):
    return sorted(pa.concat_tables(tables).to_pylist(), key=lambda r: r["id"])


def keep(where):
    return STORED.filter(where)


@pytest.fixture
def table(tmp_path):
    root = tmp_path / "t"
    root.mkdir()
    made = Table.create(LocalFolder(root.as_uri() + "/"), SCHEMA, "region")
    made.append(STORED)
    return made


def at(table, *below):
    path = pathlib.Path(table.location.removeprefix("file://")).joinpath(*below)
    return LocalFolder(path.as_uri() + "/")


def snapshot_operations(table):
    return Table.open(table.root).inspect_snapshots().read_all()["operation"].to_pylist()


def test_writes_through_the_table_root(table):
    root = at(table)
    root.append_arrow_table(rows([6], ["us"], "new"))
    assert content(table) == expected(STORED, rows([6], ["us"], "new"))
    root.merge_arrow_table(rows([2, 7], ["us", "eu"], "new"), merge_by=["id"])
    assert content(table) == expected(keep(pc.invert(pc.is_in(STORED["id"], pa.array([2])))),
                                      rows([6, 2, 7], ["us", "us", "eu"], "new"))
    root.overwrite_arrow_table(rows([9], ["eu"], "new"))
    assert content(table) == expected(rows([9], ["eu"], "new"))
    assert snapshot_operations(table) == ["append", "append", "overwrite", "overwrite"]


@pytest.mark.parametrize("folder, region", [("region=eu", "eu"), ("region=a+b%2Fc", "a b/c"),
                                            ("region=a%20b%2Fc", "a b/c")])
def test_an_overwrite_through_a_partition_folder_replaces_its_rows_only(table, folder, region):
    at(table, "data", folder).overwrite_arrow_table(rows([8], [region], "new"))
    others = keep(pc.invert(pc.fill_null(pc.equal(STORED["region"], region), False)))
    assert content(table) == expected(others, rows([8], [region], "new"))


def test_a_folder_name_that_does_not_decode_is_refused(table):
    with pytest.raises(ValueError):
        at(table, "data", "region=%zz").overwrite_arrow_table(rows([8], ["eu"]))
    assert content(table) == expected(STORED)


def test_commit_groups_make_one_overwrite_then_appends(table):
    at(table).overwrite_arrow_table(rows([11, 12, 13, 14, 15], ["eu"] * 5, "new"), commit_row_size=2)
    assert content(table) == expected(rows([11, 12, 13, 14, 15], ["eu"] * 5, "new"))
    snapshots = Table.open(table.root).inspect_snapshots().read_all()
    assert snapshots["operation"].to_pylist() == ["append", "overwrite", "append", "append"]
    added = [dict(s)["added-records"] for s in snapshots["summary"].to_pylist()[1:]]
    assert added == ["2", "2", "1"]


def test_empty_inputs(table):
    empty = rows([], [])
    before = len(Table.open(table.root).snapshots)
    at(table).append_arrow_table(empty)
    at(table).merge_arrow_table(empty, merge_by=["id"])
    assert len(Table.open(table.root).snapshots) == before
    at(table, "data", "region=eu").overwrite_arrow_table(empty)
    assert len(Table.open(table.root).snapshots) == before + 1
    assert content(table) == expected(keep(pc.invert(pc.fill_null(pc.equal(STORED["region"], "eu"), False))))


def test_a_merge_with_a_row_limit_is_refused_before_reading(table):
    pulled = []

    def source():
        pulled.append(True)
        yield rows([1], ["eu"], "new").to_batches()[0]

    reader = pa.RecordBatchReader.from_batches(SCHEMA, source())
    with pytest.raises(ValueError, match="max_row_size"):
        at(table).merge_arrow_reader(reader, merge_by=["id"], max_row_size=1)
    assert not pulled
    assert content(table) == expected(STORED)


# ---- Table.overwrite_where ---------------------------------------------------

def test_overwrite_where_replaces_the_selection_and_none_replaces_all(table):
    table.overwrite_where({"region": "us"}, rows([20], ["us"], "new"))
    assert content(table) == expected(keep(pc.invert(pc.fill_null(pc.equal(STORED["region"], "us"), False))),
                                      rows([20], ["us"], "new"))
    # A filter on a column no identity transform partitions keeps the rows it does not select.
    table.overwrite_where([("id", "1")], rows([21], ["eu"], "new"))
    assert [r["id"] for r in content(table)] == [3, 4, 5, 20, 21]
    table.overwrite_where(None, rows([30], ["eu"], "new"))
    assert content(table) == expected(rows([30], ["eu"], "new"))


def test_overwrite_where_puts_the_options_back_and_raises_by_kind(table):
    stored = IcebergOptions(write_parallelism=3)
    table.set_options(stored)
    before = table.options()
    table.overwrite_where({"region": "eu"}, rows([40], ["eu"], "new"), options=IcebergOptions(write_parallelism=1))
    assert table.options() == before
    with pytest.raises(ValueError):
        table.overwrite_where({"region": "eu"}, rows([41], ["eu"]),
                              options=IcebergOptions(data_mime_type="application/vnd.apache.orc"))
    assert table.options() == before
    with pytest.raises(TypeError):
        table.overwrite_where({"region": 1}, rows([41], ["eu"]))
    assert [r["id"] for r in content(table)] == [2, 3, 5, 40]
