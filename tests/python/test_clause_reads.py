"""Reads shaped by the options' where and select clauses: every medium
applies both lazily (pyarrow.dataset and polars as the peers), Parquet
decodes only the columns the clauses read, and a write whose where keeps no
row leaves the stored bytes as they were."""
import json

import polars as pl
import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.dataset as ds
import pyarrow.feather as feather
import pyarrow.parquet as pq
import pytest

import tessmar._native as native


def table_of(rows=40):
    return pa.table({
        "a": pa.array(range(rows), pa.int64()),
        "b": pa.array([(i * 7) % 11 for i in range(rows)], pa.int64()),
        "c": pa.array([f"w{i % 5}" for i in range(rows)]),
        "d": pa.array([i / 4 for i in range(rows)]),
    })


# (tessmar filter, tessmar select, pyarrow filter, pyarrow columns)
CLAUSES = [
    ("a > 5 and b < 6", "a, c", (pc.field("a") > 5) & (pc.field("b") < 6), ["a", "c"]),
    ("c = 'w3'", "d, b", pc.field("c") == "w3", ["d", "b"]),
    ("b between 2 and 4 or a = 0", "c", (pc.field("b") >= 2) & (pc.field("b") <= 4) | (pc.field("a") == 0), ["c"]),
    ("a > 1000", "a, b", pc.field("a") > 1000, ["a", "b"]),
    ("true", "b", None, ["b"]),
    ("d < 3", "*", pc.field("d") < 3, None),
]


@pytest.mark.parametrize("suffix", ["parquet", "arrow"])
@pytest.mark.parametrize("where,select,peer_filter,peer_columns", CLAUSES)
def test_reads_equal_pyarrow_dataset(tmp_path, suffix, where, select, peer_filter, peer_columns):
    path = tmp_path / f"t.{suffix}"
    if suffix == "parquet":
        pq.write_table(table_of(), path, row_group_size=8)
    else:
        feather.write_feather(table_of(), path, chunksize=8, compression="uncompressed")
    expected = ds.dataset(path, format="parquet" if suffix == "parquet" else "arrow").to_table(
        filter=peer_filter, columns=peer_columns)
    got = native.LocalFile(path).read_arrow_reader(filter=where, select=select).read_all()
    assert got.equals(expected.replace_schema_metadata(got.schema.metadata))


def test_where_may_read_what_the_select_computes(tmp_path):
    path = tmp_path / "t.parquet"
    pq.write_table(table_of(), path, row_group_size=8)
    handle = native.LocalFile(path)
    # An alias decides: the where runs over the select's output.
    after = handle.read_arrow_reader(filter="e > 30", select="a + 1 as e, b").read_all()
    assert after.column_names == ["e", "b"] and after["e"].to_pylist() == list(range(31, 41))
    # An input column the select drops: the where runs first.
    before = handle.read_arrow_reader(filter="b = 0", select="a").read_all()
    assert before["a"].to_pylist() == [i for i in range(40) if (i * 7) % 11 == 0]
    # A where bound after the select cannot read a column the select drops.
    with pytest.raises(ValueError, match="expected"):
        handle.read_arrow_reader(filter="b = 0 and e > 1", select="a + 1 as e")


def corrupt_column(path, column):
    """Overwrites every page of one column with noise: a read that decodes
    the column fails; one that never decodes it cannot tell."""
    meta = pq.ParquetFile(path).metadata
    index = meta.schema.names.index(column)
    data = bytearray(path.read_bytes())
    for group in range(meta.num_row_groups):
        chunk = meta.row_group(group).column(index)
        start = chunk.dictionary_page_offset or chunk.data_page_offset
        data[start:start + chunk.total_compressed_size] = b"\xff" * chunk.total_compressed_size
    path.write_bytes(bytes(data))


def test_parquet_decodes_only_the_columns_the_clauses_read(tmp_path):
    path = tmp_path / "t.parquet"
    table = table_of(rows=16 * 64)
    pq.write_table(table, path, row_group_size=64, use_dictionary=False, compression="none")
    assert pq.ParquetFile(path).metadata.num_row_groups == 16
    corrupt_column(path, "c")
    handle = native.LocalFile(path)
    with pytest.raises(Exception):
        handle.read_arrow_reader().read_all()
    expected = table.filter((pc.field("b") < 3) & (pc.field("a") > 100)).select(["d", "a"])
    assert handle.read_arrow_reader(filter="b < 3 and a > 100", select="d, a").read_all().equals(expected)
    # The where reads c: it is decoded, and its pages fail.
    with pytest.raises(Exception):
        handle.read_arrow_reader(filter="c = 'w1'", select="a").read_all()
    # Pruning skips groups by statistics; the where still runs over the rows of a group it keeps.
    pruned = handle.read_arrow_reader(filter="a >= 130 and a < 140 and b <> 2", select="a").read_all()
    assert pruned["a"].to_pylist() == [i for i in range(130, 140) if (i * 7) % 11 != 2]


def test_documents_and_avro_apply_both_clauses(tmp_path):
    rows = [{"a": i, "b": f"x{i}", "c": i * 1.5} for i in range(6)]
    (tmp_path / "t.jsonl").write_text("".join(json.dumps(row) + "\n" for row in rows))
    (tmp_path / "t.yaml").write_text("".join(f"- a: {r['a']}\n  b: {r['b']}\n  c: {r['c']}\n" for r in rows))
    avro = native.LocalFile(tmp_path / "t.avro")
    avro.overwrite_arrow_table(pa.Table.from_pylist(rows))
    for name in ("t.jsonl", "t.yaml", "t.avro"):
        handle = native.LocalFile(tmp_path / name)
        want = [{"b": "x3", "twice": 6}, {"b": "x4", "twice": 8}]
        clauses = {"filter": "a >= 3 and c < 7", "select": "b, a * 2 as twice"}
        assert handle.read_arrow(**clauses).into_arrow_reader().read_all().to_pylist() == want, name
        if name == "t.avro":
            assert handle.read_arrow_reader(**clauses).read_all().to_pylist() == want
        with pytest.raises(ValueError, match="z"):
            handle.read_arrow(filter="z > 1")


def test_polars_frames_answer_as_polars_does(tmp_path):
    path = tmp_path / "t.parquet"
    pq.write_table(table_of(), path, row_group_size=8)
    frame = native.LocalFile(path).read_polars_frame(filter="b > 4 and c <> 'w1'", select="c, a")
    expected = pl.read_parquet(path).filter((pl.col("b") > 4) & (pl.col("c") != "w1")).select(["c", "a"])
    assert frame.equals(expected)
    # A polars frame written through the same clauses stores polars' answer;
    # its text travels as string views, which Arrow's filter kernel lacks.
    source = pl.from_arrow(table_of())
    written = native.LocalFile(tmp_path / "w.arrows")
    written.overwrite_polars_frame(source, filter="b > 4 and d < 8", select="c, a")
    assert written.read_polars_frame().equals(source.filter((pl.col("b") > 4) & (pl.col("d") < 8)).select(["c", "a"]))


@pytest.mark.parametrize("suffix", ["parquet", "arrows", "avro"])
def test_an_append_whose_where_keeps_no_row_leaves_the_bytes(tmp_path, suffix):
    handle = native.LocalFile(tmp_path / f"t.{suffix}")
    handle.overwrite_arrow_table(table_of(4))
    before = (tmp_path / f"t.{suffix}").read_bytes()
    handle.append_arrow_table(table_of(4), filter="a > 100")
    assert (tmp_path / f"t.{suffix}").read_bytes() == before
    handle.append_arrow_table(table_of(4), filter="a > 2")
    assert handle.read_arrow_reader().read_all()["a"].to_pylist() == [0, 1, 2, 3, 3]


def test_writes_and_roots_take_the_clauses_too(tmp_path):
    handle = native.LocalFile(tmp_path / "t.parquet")
    handle.overwrite_arrow_table(table_of(10), filter="b > 5", select="c, a * 10 as ten")
    stored = pq.read_table(tmp_path / "t.parquet")
    assert stored.column_names == ["c", "ten"]
    assert stored["ten"].to_pylist() == [10 * i for i in range(10) if (i * 7) % 11 > 5]
    # The root a read answers is the one its select publishes.
    field = handle.read_arrow_field(filter="ten > 20", select="ten + 1 as eleven, c")
    assert [child.name for child in field] == ["eleven", "c"]
