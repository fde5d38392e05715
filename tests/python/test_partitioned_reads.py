"""Partitioned folders (Hive layout) read as one table: trees written by
pyarrow and by us, read back beside pyarrow.dataset and polars."""
import pyarrow as pa
import pyarrow.dataset as ds
import pyarrow.parquet as pq
import polars as pl
import pytest

import tessmar._native as native

PARQUET = "application/vnd.apache.parquet"

ROWS = pa.table({
    "v": pa.array(range(12), pa.int64()),
    "year": pa.array([2023, 2024] * 6, pa.int32()),
    "month": pa.array(["01", "02", "03"] * 4),
})


def ours(root, options=PARQUET):
    return native.LocalFolder(root).read_arrow_reader(options=options).read_all()


def test_a_pyarrow_tree_reads_as_pyarrow_and_polars_read_it(tmp_path):
    pq.write_to_dataset(ROWS, tmp_path, partition_cols=["year", "month"])
    got = ours(tmp_path)
    assert got.schema.names == ["v", "year", "month"]
    assert [got.schema.field(n).type for n in ("year", "month")] == [pa.string(), pa.string()]
    assert got.schema.field("year").metadata == {b"FIELD:partition": b"true"}
    got = got.sort_by("v")
    peer = ds.dataset(tmp_path, partitioning="hive").to_table().sort_by("v")
    assert got.column("v") == peer.column("v")
    assert got.column("year").to_pylist() == [str(y) for y in peer.column("year").to_pylist()]
    # pyarrow infers 01 as the integer 1; the stored name is kept here.
    assert got.column("month").to_pylist() == ROWS.sort_by("v").column("month").to_pylist()
    frame = pl.scan_parquet(tmp_path / "**/*.parquet", hive_partitioning=True).collect().sort("v")
    assert got.column("v").to_pylist() == frame["v"].to_list()
    assert got.column("year").to_pylist() == [str(y) for y in frame["year"].to_list()]
    folder = native.LocalFolder(tmp_path)
    assert (folder.row_size, folder.column_size) == (12, 3)


def test_a_declared_root_casts_the_partition_texts(tmp_path):
    pq.write_to_dataset(ROWS, tmp_path, partition_cols=["year", "month"])
    options = native.RecordOptions(PARQUET)
    options.field = native.Field.from_arrow_schema(ROWS.schema).with_partition_fields(["year", "month"])
    got = ours(tmp_path, options).sort_by("v")
    assert got.column("year").type == pa.int32()
    assert got.column("year").to_pylist() == ROWS.column("year").to_pylist()
    assert got.column("month").to_pylist() == ROWS.column("month").to_pylist()


@pytest.mark.parametrize("value", ["a b", "x%y", "é", "null"])
def test_values_we_write_read_back_as_written(tmp_path, value):
    rows = pa.table({"k": [value, "plain"], "v": pa.array([1, 2], pa.int64())})
    options = native.RecordOptions(PARQUET)
    options.field = native.Field.from_arrow_schema(rows.schema).with_partition_fields(["k"])
    native.LocalFolder(tmp_path).write_arrow(rows, options=options)
    got = ours(tmp_path).sort_by("v")
    assert got.column("k").to_pylist() == [value, "plain"]
    assert got.column("v").to_pylist() == [1, 2]


@pytest.mark.parametrize("kind", [pa.binary(), pa.large_binary(), pa.binary_view(), pa.binary(2)])
def test_byte_values_read_back_as_the_bytes_written(tmp_path, kind):
    # A byte value's folder spells its hexadecimal digits, which read back as the bytes.
    rows = pa.table({"k": pa.array([b"\xab\x01", b"ab", None], kind), "v": pa.array([1, 2, 3], pa.int64())})
    options = native.RecordOptions(PARQUET)
    options.field = native.Field.from_arrow_schema(rows.schema).with_partition_fields(["k"])
    native.LocalFolder(tmp_path).write_arrow(rows, options=options)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["k=6162", "k=ab01", "k=null"]
    got = ours(tmp_path, options).to_pydict()
    assert sorted(zip(got["v"], got["k"])) == [(1, b"\xab\x01"), (2, b"ab"), (3, None)]


@pytest.mark.parametrize(("where", "kept"), [
    ("f = 1", [1]),             # an integer literal finds the folder f=1.0
    ("y = 2024.0", [1]),        # a float literal finds y=2024
    ("y = 2024.5", []),         # no integer: nothing pinned, the filter itself keeps nothing
    ("y = '7'", [2]),
    ("d = '2022-01-08'", [1]),
    ("f = 2.5 and y = 7", [2]),
])
def test_a_filter_literal_of_another_type_prunes_only_folders_without_its_rows(tmp_path, where, kept):
    rows = pa.table({"f": [1.0, 2.5], "y": [2024, 7], "d": pa.array([19000, 19001], pa.date32()), "v": [1, 2]})
    options = native.RecordOptions(PARQUET)
    options.field = native.Field.from_arrow_schema(rows.schema).with_partition_fields(["f", "y", "d"])
    native.LocalFolder(tmp_path / "tree").write_arrow(rows, options=options)
    options.filter = native.Filter.parse(where)
    assert ours(tmp_path / "tree", options).column("v").to_pylist() == kept
    whole = native.RecordOptions(PARQUET)
    whole.filter = native.Filter.parse(where)
    pq.write_table(rows, tmp_path / "flat.parquet")
    assert native.LocalFile(tmp_path / "flat.parquet").read_arrow_reader(options=whole).read_all().column(
        "v").to_pylist() == kept


def test_leaves_of_other_kinds_and_empty_leaves_add_no_rows(tmp_path):
    pq.write_to_dataset(ROWS, tmp_path, partition_cols=["year"])
    (tmp_path / "year=2023" / "notes.csv").write_text("v\n99\n")
    (tmp_path / "year=2030").mkdir()
    (tmp_path / "year=2030" / "empty.parquet").write_bytes(b"")
    got = ours(tmp_path)
    assert got.num_rows == 12
    assert sorted(set(got.column("year").to_pylist())) == ["2023", "2024"]


def test_an_empty_folder_reads_no_column_and_no_row(tmp_path):
    got = ours(tmp_path)
    assert (got.num_columns, got.num_rows) == (0, 0)


def test_a_leaf_storing_a_partition_column_keeps_its_own_values(tmp_path):
    (tmp_path / "year=2024").mkdir()
    pq.write_table(pa.table({"v": [1], "year": pa.array([1999], pa.int64())}), tmp_path / "year=2024" / "a.parquet")
    got = ours(tmp_path)
    assert got.schema.names == ["v", "year"]
    assert got.column("year").to_pylist() == [1999]


def test_text_trees_read_under_the_text_root(tmp_path):
    empty = ours(tmp_path, native.TextOptions())
    assert empty.num_rows == 0 and empty.schema.names[-1] == "body"
    for day, lines in (("1", "x\ny\n"), ("2", "z\n")):
        (tmp_path / f"day={day}").mkdir()
        (tmp_path / f"day={day}" / "a.log").write_text(lines)
    got = ours(tmp_path, native.TextOptions())
    assert got.schema.names == empty.schema.names + ["day"]
    assert sorted(zip(got.column("body").to_pylist(), got.column("day").to_pylist())) == [
        ("x", "1"), ("y", "1"), ("z", "2")]


def test_a_pyarrow_file_system_folder_reads_its_tree(tmp_path):
    from pyarrow import fs as pafs
    pq.write_to_dataset(ROWS, tmp_path, partition_cols=["year"])
    folder = native.FsFolder(pafs.LocalFileSystem(), str(tmp_path))
    got = folder.read_arrow_reader(options=PARQUET).read_all().sort_by("v")
    assert got.column("year").to_pylist() == [str(y) for y in ROWS.column("year").to_pylist()]


@pytest.mark.parametrize("value", ["x_token=1", "sig=abc", "plain"])
def test_a_file_system_folder_reads_names_that_look_like_credentials_whole(tmp_path, value):
    # A bound location masks such names where it is shown; the rows and
    # their partition values come from the names as stored.
    from pyarrow import fs as pafs
    for i, b in enumerate([value, "y"]):
        (tmp_path / f"b={b}").mkdir()
        pq.write_table(pa.table({"i": pa.array([i], pa.int64())}), tmp_path / f"b={b}" / "leaf.parquet")
    folder = native.FsFolder(pafs.LocalFileSystem(), str(tmp_path))
    got = folder.read_arrow_reader(options=PARQUET).read_all().sort_by("i")
    assert got.to_pydict() == {"i": [0, 1], "b": [value, "y"]}
    assert ours(tmp_path).sort_by("i").to_pydict() == got.to_pydict()
    [leaf] = [child for child in folder.iterdir() if child.partitions == (("b", value),)]
    assert [str(g.media_type) for g in leaf.iterdir()] == [PARQUET]
