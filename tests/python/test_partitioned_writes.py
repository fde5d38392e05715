"""Appends, merges and overwrites of partitioned folders (Hive layout) on the
local disk, read back by pyarrow.dataset."""
import os

import pyarrow as pa
import pyarrow.dataset as ds
import pyarrow.parquet as pq
import pytest

from conftest import read_avro, read_parquet
import tessmar._native as native

PARQUET = "application/vnd.apache.parquet"


def options(media=PARQUET, table=None, partitions=(), **settings):
    made = native.RecordOptions(media)
    if table is not None:
        made.field = native.Field.from_arrow_schema(table.schema).with_partition_fields(list(partitions))
    for name, value in settings.items():
        setattr(made, name, value)
    return made


def tree(root):
    """Every file below the root (private ones too) with its size."""
    out = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            out[os.path.relpath(path, root)] = os.path.getsize(path)
    return out


def hive(root):
    """The rows pyarrow.dataset reads, sorted by v; 0-byte leaves (emptied by an overwrite) are no files to it."""
    table = ds.dataset(root, format="parquet", partitioning="hive", exclude_invalid_files=True).to_table()
    return table.sort_by("v").to_pydict()


ROWS = pa.table({"year": pa.array([2023, 2024, 2024], pa.int64()), "v": pa.array([1, 2, 3], pa.int64())})


@pytest.mark.parametrize("handle", [native.LocalFolder, native.LocalPath])
def test_appends_then_an_overwrite_of_one_year(tmp_path, handle):
    folder = handle(tmp_path)
    declared = options(table=ROWS, partitions=["year"])
    folder.append_arrow_table(ROWS, options=declared)
    assert set(tree(tmp_path)) == {"year=2023/part-0.parquet", "year=2024/part-0.parquet"}
    assert hive(tmp_path) == {"v": [1, 2, 3], "year": [2023, 2024, 2024]}
    untouched = (tmp_path / "year=2023" / "part-0.parquet").read_bytes()
    # Stored leaves are reused: no declaration is needed once the paths spell the columns.
    folder.append_arrow_table(pa.table({"year": pa.array([2024, 2025], pa.int64()), "v": [4, 5]}),
                              options=options())
    assert (tmp_path / "year=2023" / "part-0.parquet").read_bytes() == untouched
    assert set(tree(tmp_path)) == {"year=2023/part-0.parquet", "year=2024/part-0.parquet", "year=2025/part-0.parquet"}
    assert hive(tmp_path) == {"v": [1, 2, 3, 4, 5], "year": [2023, 2024, 2024, 2024, 2025]}
    # An overwrite replaces every leaf it reaches and empties the others; nothing else is removed.
    # Its first commit replaces, the later one appends.
    folder.overwrite_arrow_table(pa.table({"year": pa.array([2024, 2024], pa.int64()), "v": [8, 9]}),
                                 options=options(commit_row_size=1))
    sizes = tree(tmp_path)
    assert sorted(sizes) == ["year=2023/part-0.parquet", "year=2024/part-0.parquet", "year=2025/part-0.parquet"]
    assert sizes["year=2023/part-0.parquet"] == sizes["year=2025/part-0.parquet"] == 0
    assert hive(tmp_path) == {"v": [8, 9], "year": [2024, 2024]}


def test_commits_values_and_input_order(tmp_path):
    table = pa.table({"k": ["ABC", "abc", None, "null", "abc", "ABC"], "v": pa.array(range(6), pa.int64())})
    native.LocalFolder(tmp_path).append_arrow_table(table, options=options(table=table, partitions=["k"],
                                                                          commit_row_size=2))
    # Values keep their case, a null is spelled null (sharing the leaf of the text "null").
    assert set(tree(tmp_path)) == {"k=ABC/part-0.parquet", "k=abc/part-0.parquet", "k=null/part-0.parquet"}
    for value, rows in (("ABC", [0, 5]), ("abc", [1, 4]), ("null", [2, 3])):
        assert read_parquet(tmp_path / f"k={value}" / "part-0.parquet").column("v").to_pylist() == rows
        assert read_parquet(tmp_path / f"k={value}" / "part-0.parquet").column_names == ["v"]


def test_values_are_folder_names_as_written_and_found_again(tmp_path):
    table = pa.table({"k": ["a b", "x%y", "é", "k=v"], "v": pa.array([1, 2, 3, 4], pa.int64())})
    folder = native.LocalFolder(tmp_path)
    folder.append_arrow_table(table, options=options(table=table, partitions=["k"]))
    folder.append_arrow_table(table, options=options())
    expected = {"k=a b/part-0.parquet", "k=x%y/part-0.parquet", "k=é/part-0.parquet", "k=k=v/part-0.parquet"}
    assert set(tree(tmp_path)) == expected
    assert read_parquet(tmp_path / "k=x%y" / "part-0.parquet").column("v").to_pylist() == [2, 2]


def test_the_stored_spelling_names_new_leaves_and_other_files_stay(tmp_path):
    (tmp_path / "Year=2020").mkdir()
    pq.write_table(pa.table({"v": pa.array([0], pa.int64())}), tmp_path / "Year=2020" / "old.parquet")
    (tmp_path / "notes.avro").write_bytes(b"not ours")
    (tmp_path / ".keep").write_bytes(b"")
    folder = native.LocalFolder(tmp_path)
    folder.append_arrow_table(ROWS, options=options())
    assert set(tree(tmp_path)) == {"Year=2020/old.parquet", "Year=2023/part-0.parquet", "Year=2024/part-0.parquet",
                                   "notes.avro", ".keep"}
    folder.overwrite_arrow_table(ROWS.slice(0, 1), options=options())
    sizes = tree(tmp_path)
    assert sizes["Year=2020/old.parquet"] == sizes["Year=2024/part-0.parquet"] == 0
    assert (tmp_path / "notes.avro").read_bytes() == b"not ours" and ".keep" in sizes


def test_a_declared_field_casts_the_rows_and_loses_its_partition_column(tmp_path):
    declared = pa.schema([pa.field("year", pa.int64()), pa.field("v", pa.int32())])
    made = native.RecordOptions(PARQUET)
    made.field = native.Field.from_arrow_schema(declared).with_partition_fields(["year"])
    native.LocalFolder(tmp_path).append_arrow_table(ROWS, options=made)
    stored = read_parquet(tmp_path / "year=2024" / "part-0.parquet")
    assert stored.schema.names == ["v"] and stored.schema.field("v").type == pa.int32()
    assert stored.column("v").to_pylist() == [2, 3]


def test_polars_reads_the_tree_as_written(tmp_path):
    pl = pytest.importorskip("polars")
    native.LocalFolder(tmp_path).append_arrow_table(ROWS, options=options(table=ROWS, partitions=["year"]))
    frame = pl.scan_parquet(str(tmp_path / "**" / "*.parquet"), hive_partitioning=True).collect().sort("v")
    assert frame["v"].to_list() == [1, 2, 3] and frame["year"].to_list() == [2023, 2024, 2024]


def test_polars_frames_with_views_split_into_leaves(tmp_path):
    # polars hands texts over as views and categoricals as dictionaries of
    # them, which the library's take has no kernel for.
    pl = pytest.importorskip("polars")
    frame = pl.DataFrame({"year": [2023, 2024, 2024], "v": [1, 2, 3],
                          "name": ["a", "a value past the inline bytes", None],
                          "kind": pl.Series(["x", "y", "x"], dtype=pl.Categorical)})
    native.LocalFolder(tmp_path).append_polars_frame(frame, options=options(table=pa.table(frame), partitions=["year"]))
    assert sorted(tree(tmp_path)) == ["year=2023/part-0.parquet", "year=2024/part-0.parquet"]
    # pyarrow sorts no views: the rows are ordered here.
    table = ds.dataset(tmp_path, format="parquet", partitioning="hive").to_table()
    assert sorted(table.to_pylist(), key=lambda row: row["v"]) == frame.to_dicts()


def test_trees_written_by_pyarrow_are_stored_trees(tmp_path):
    pq.write_to_dataset(ROWS, tmp_path, partition_cols=["year"])
    before = tree(tmp_path)
    native.LocalFolder(tmp_path).append_arrow_table(
        pa.table({"year": pa.array([2024], pa.int64()), "v": pa.array([7], pa.int64())}), options=options())
    assert set(tree(tmp_path)) == set(before)  # the stored leaf of 2024 took the row, under its own name
    assert hive(tmp_path) == {"v": [1, 2, 3, 7], "year": [2023, 2024, 2024, 2024]}


@pytest.mark.parametrize("value", ["/x", "..", "a/../../../escaped", "a\x00b"])
def test_values_that_would_leave_the_folder_are_refused(tmp_path, value):
    root = tmp_path / "root"
    root.mkdir()
    table = pa.table({"k": ["fine", value], "v": pa.array([1, 2], pa.int64())})
    with pytest.raises(ValueError, match=r"invalid record value at \$\.k: expected a partition value that names one "
                                         r"folder, got "):
        native.LocalFolder(root).append_arrow_table(table, options=options(table=table, partitions=["k"]))
    assert tree(tmp_path) == {}


@pytest.mark.parametrize(("column", "message"), [
    ("a/b", r"\$\.a/b: expected a partition value that names one folder, got a/b"),
    # Folder names read back as a pair up to their first "=", and not at all with a space before it.
    ("a=b", r"\$\.a=b: expected a partition column name its folder names give back, without \"=\" or a space, got a=b"),
    ("my col", r"\$\.my col: expected a partition column name its folder names give back"),
])
def test_a_column_name_its_folders_would_not_give_back_is_refused(tmp_path, column, message):
    table = pa.table({column: ["x"], "v": pa.array([1], pa.int64())})
    with pytest.raises(ValueError, match=message):
        native.LocalFolder(tmp_path).append_arrow_table(table, options=options(table=table, partitions=[column]))
    assert tree(tmp_path) == {}


@pytest.mark.parametrize("verb", ["append", "merge"])
def test_a_folder_name_over_the_disk_limit_is_refused_before_any_leaf_changes(tmp_path, verb):
    folder = native.LocalFolder(tmp_path)
    stored = pa.table({"k": ["a", "b"], "v": pa.array([1, 2], pa.int64())})
    folder.append_arrow_table(stored, options=options(table=stored, partitions=["k"]))
    before = {path: (tmp_path / path).read_bytes() for path in tree(tmp_path)}
    rows = pa.table({"k": ["a", "x" * 254, "c"], "v": pa.array([5, 6, 7], pa.int64())})
    write = folder.append_arrow_table if verb == "append" else lambda t: folder.merge_arrow_table(t, merge_by=["v"])
    with pytest.raises(ValueError, match=r"\$\.k: expected a partition folder name of at most 255 bytes, got one "
                                         r"of 256 bytes"):
        write(rows)
    assert {path: (tmp_path / path).read_bytes() for path in tree(tmp_path)} == before
    folder.append_arrow_table(rows.slice(1, 1).set_column(0, "k", pa.array(["x" * 253])))  # "k=" and 253 fit
    assert len(hive(tmp_path)["v"]) == 3


def test_a_stage_left_by_a_killed_write_is_invisible(tmp_path):
    folder = native.LocalFolder(tmp_path)
    folder.append_arrow_table(ROWS, options=options(table=ROWS, partitions=["year"]))
    pq.write_table(pa.table({"v": pa.array([99], pa.int64())}), tmp_path / "year=2023" / ".stage-0-part-0.parquet")
    assert hive(tmp_path) == {"v": [1, 2, 3], "year": [2023, 2024, 2024]}
    folder.overwrite_arrow_table(pa.table({"year": pa.array([2023], pa.int64()), "v": [5]}), options=options())
    assert hive(tmp_path) == {"v": [5], "year": [2023]}
    # The leftover is neither read, replaced nor removed; the write leaves no stage of its own.
    assert set(tree(tmp_path)) == {"year=2023/part-0.parquet", "year=2024/part-0.parquet",
                                   "year=2023/.stage-0-part-0.parquet"}


def test_a_row_limit_counts_the_shaped_rows_and_merge_keys_must_reach_inside_a_leaf(tmp_path):
    folder = native.LocalFolder(tmp_path)
    folder.append_arrow_table(ROWS, options=options(table=ROWS, partitions=["year"]))
    with pytest.raises(ValueError, match=r"\$\.merge_by: expected at least one merge key stored inside each partition "
                                         r"leaf, got only partition columns `Year`, which are constant within a leaf"):
        folder.merge_arrow_table(ROWS, options=options(merge_by=["Year"]))
    folder.append_arrow_table(pa.table({"year": pa.array([2025, 2026], pa.int64()), "v": [4, 5]}),
                              options=options(max_row_size=1))
    assert hive(tmp_path) == {"v": [1, 2, 3, 4], "year": [2023, 2024, 2024, 2025]}


def test_an_overwrite_without_rows_publishes_the_schema(tmp_path):
    empty = ROWS.slice(0, 0)
    partitioned = tmp_path / "partitioned"
    native.LocalFolder(partitioned).append_arrow_table(ROWS, options=options(table=ROWS, partitions=["year"]))
    native.LocalFolder(partitioned).overwrite_arrow_table(empty, options=options())
    sizes = tree(partitioned)
    # The stored leaf of the least path holds the schema without the partition column; the others are emptied.
    assert sizes["year=2024/part-0.parquet"] == 0
    assert read_parquet(partitioned / "year=2023" / "part-0.parquet").schema.names == ["v"]
    assert read_parquet(partitioned / "year=2023" / "part-0.parquet").num_rows == 0

    plain = tmp_path / "plain"
    plain.mkdir()
    native.LocalFolder(plain).overwrite_arrow_table(empty, options=options())
    assert read_parquet(plain / "part-0.parquet").schema.names == ["year", "v"]

    fresh = tmp_path / "fresh"
    fresh.mkdir()
    with pytest.raises(ValueError, match=r"expected at least one row or stored partition path to publish an empty "
                                         r"partitioned folder, got an empty stream for partition columns \[year\]"):
        native.LocalFolder(fresh).overwrite_arrow_table(empty, options=options(table=ROWS, partitions=["year"]))
    assert tree(fresh) == {}


@pytest.mark.parametrize("media,extension", [("application/vnd.apache.arrow.stream", "arrows"),
                                             ("application/avro", "avro"), (PARQUET, "parquet")])
def test_new_leaves_are_named_by_the_encoding(tmp_path, media, extension):
    native.LocalFolder(tmp_path).append_arrow_table(ROWS, options=options(media, table=ROWS, partitions=["year"]))
    assert set(tree(tmp_path)) == {f"year=2023/part-0.{extension}", f"year=2024/part-0.{extension}"}


def test_a_merge_by_year_and_id_merges_inside_each_leaf(tmp_path):
    folder = native.LocalFolder(tmp_path)
    stored = pa.table({"year": pa.array([2023, 2024, 2024], pa.int64()), "id": pa.array([1, 2, 3], pa.int64()),
                       "v": pa.array([10, 20, 30], pa.int64())})
    folder.append_arrow_table(stored, options=options(table=stored, partitions=["year"]))
    untouched = (tmp_path / "year=2023" / "part-0.parquet").read_bytes()
    # A 0-byte leaf (as an overwrite leaves an emptied one) stores no row yet.
    (tmp_path / "year=2025").mkdir()
    (tmp_path / "year=2025" / "part-0.parquet").write_bytes(b"")
    update = pa.table({"year": pa.array([2024, 2024, 2025], pa.int64()), "id": pa.array([3, 4, 5], pa.int64()),
                       "v": pa.array([31, 40, 50], pa.int64())})
    # year is spelled by the paths: each leaf merges by id alone.
    folder.merge_arrow_table(update, options=options(merge_by=["year", "id"]))
    assert (tmp_path / "year=2023" / "part-0.parquet").read_bytes() == untouched
    assert set(tree(tmp_path)) == {"year=2023/part-0.parquet", "year=2024/part-0.parquet", "year=2025/part-0.parquet"}
    assert read_parquet(tmp_path / "year=2024" / "part-0.parquet").column_names == ["id", "v"]
    assert hive(tmp_path) == {"id": [1, 2, 3, 4, 5], "v": [10, 20, 31, 40, 50],
                              "year": [2023, 2024, 2024, 2024, 2025]}


@pytest.fixture
def one_cpu():
    """Arrow's CPU pool limited to the calling thread: the leaves are written one after another."""
    threads = pa.cpu_count()
    pa.set_cpu_count(1)
    yield
    pa.set_cpu_count(threads)


def stored_bytes(root):
    return {path: (root / path).read_bytes() for path in tree(root)}


def stored(root, media):
    """Every leaf's bytes; an Avro leaf's records as fastavro reads them (each file draws its own sync marker)."""
    if media != "application/avro":
        return stored_bytes(root)
    return {path: read_avro(root / path) for path in tree(root)}


WIDE = pa.Table.from_batches([pa.record_batch({"k": pa.array([(i * 7 + b) % 40 for i in range(600)], pa.int64()),
                                               "id": pa.array(range(b * 600, (b + 1) * 600), pa.int64()),
                                               "s": pa.array([f"row {i}" for i in range(600)])}) for b in range(3)])


@pytest.mark.parametrize("media", [PARQUET, "application/avro", "application/vnd.apache.arrow.stream"])
@pytest.mark.parametrize("verb", ["append", "overwrite", "merge"])
def test_leaves_written_side_by_side_store_what_one_thread_stores(tmp_path, one_cpu, media, verb):
    pa.set_cpu_count(8)

    def write(root):
        folder = native.LocalFolder(root)
        declared = options(media, table=WIDE, partitions=["k"])
        folder.append_arrow_table(WIDE.slice(0, 700), options=declared)
        settings = {"merge_by": ["k", "id"]} if verb == "merge" else {}
        getattr(folder, f"{verb}_arrow_table")(WIDE.slice(300), options=options(media, **settings))
        return stored(root, media)

    side_by_side = write(tmp_path / "threads")
    pa.set_cpu_count(1)
    one_after_another = write(tmp_path / "one")
    assert len(side_by_side) == 40
    assert side_by_side == one_after_another


def test_a_leaf_that_fails_beside_others_leaves_no_stage_and_no_change(tmp_path):
    folder = native.LocalFolder(tmp_path)
    folder.append_arrow_table(WIDE, options=options(table=WIDE, partitions=["k"]))
    before = stored_bytes(tmp_path)
    # A file where the folder of a new partition must go: that leaf cannot be staged.
    (tmp_path / "k=45").write_bytes(b"not a folder")
    before["k=45"] = b"not a folder"
    grown = pa.table({"k": pa.array(list(range(50)), pa.int64()), "id": pa.array(range(50), pa.int64()),
                      "s": pa.array(["x"] * 50)})
    with pytest.raises(OSError):
        folder.overwrite_arrow_table(grown, options=options())
    assert stored_bytes(tmp_path) == before
