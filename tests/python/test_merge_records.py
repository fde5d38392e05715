"""Merges by key into stored Parquet, Arrow IPC and Avro containers made by
pyarrow and fastavro, read back by them.

The headline suite draws stored and incoming tables with duplicate and null
keys and checks every merge against a pure-Python model of the rule: each
stored row keeps its place and takes the last incoming row with its key;
each new key comes once after the stored rows, at its first arrival, with
its last values. A source column ("src") names where every row came from,
so a mismatch shows which stored row went missing or which incoming row
won. Cases with unique keys are checked against polars too."""
import io
import os
import random

import fastavro
import polars as pl
import pyarrow as pa
import pyarrow.ipc as ipc
import pyarrow.parquet as pq
import pytest

from conftest import read_avro, read_ipc_stream, read_parquet
import tessmar._native as native

MEDIA = {
    "parquet": "application/vnd.apache.parquet",
    "ipc": "application/vnd.apache.arrow.stream",
    "avro": "application/avro",
}
SUFFIX = {"parquet": ".parquet", "ipc": ".arrows", "avro": ".avro"}
SCHEMA = pa.schema([("k", pa.int64()), ("g", pa.int64()), ("v", pa.int64()), ("s", pa.string()), ("src", pa.string())])
AVRO_SCHEMA = {
    "type": "record",
    "name": "row",
    "fields": [
        {"name": "k", "type": ["null", "long"]},
        {"name": "g", "type": ["null", "long"]},
        {"name": "v", "type": ["null", "long"]},
        {"name": "s", "type": ["null", "string"]},
        {"name": "src", "type": ["null", "string"]},
    ],
}
CASES = 200


# ---- containers made and read by the peers ---------------------------------


def container(encoding, rows, rng=None):
    """The peer's container of `rows` (dicts), cut into several batches,
    row groups or blocks when `rng` is given."""
    table = pa.Table.from_pylist(rows, schema=SCHEMA)
    piece = rng.randint(1, 8) if rng else None
    out = io.BytesIO()
    if encoding == "parquet":
        pq.write_table(table, out, row_group_size=piece)
    elif encoding == "ipc":
        with ipc.new_stream(out, SCHEMA) as writer:
            for batch in table.to_batches(max_chunksize=piece):
                writer.write_batch(batch)
    else:
        fastavro.writer(out, AVRO_SCHEMA, rows, sync_interval=(piece or 1) * 40, codec="deflate")
    return out.getvalue()


def read_back(encoding, data):
    if encoding == "parquet":
        return read_parquet(data).to_pylist()
    if encoding == "ipc":
        return read_ipc_stream(data).to_pylist()
    return read_avro(data)


def options(encoding, keys, commit_row_size=None, **settings):
    made = native.RecordOptions(MEDIA[encoding])
    if keys is not None:
        made.merge_by = keys
    made.commit_row_size = commit_row_size
    for name, value in settings.items():
        setattr(made, name, value)
    return made


def buffer(encoding, data=b""):
    handle = native.Buffer.from_bytes(data)
    handle.media_type = MEDIA[encoding]
    return handle


# ---- the rule, in plain Python ----------------------------------------------


def model(stored, incoming, keys):
    """The rows after one merge of `incoming` into `stored`."""
    def key(row):
        return tuple(row[k] for k in keys)

    last, order = {}, []
    for row in incoming:
        if key(row) not in last:
            order.append(key(row))
        last[key(row)] = row
    stored_keys = {key(row) for row in stored}
    return [last.get(key(row), row) for row in stored] + [last[k] for k in order if k not in stored_keys]


def polars_merge(stored, incoming, keys):
    """The same rule with unique keys: a left join taking the incoming
    values, an anti-join for the new keys, then concat."""
    columns = [c for c in SCHEMA.names if c not in keys]
    left, right = pl.from_arrow(stored), pl.from_arrow(incoming).with_columns(pl.lit(True).alias("_hit"))
    joined = left.join(right, on=keys, how="left", suffix="_new", nulls_equal=True, maintain_order="left")
    kept = joined.select(
        *keys,
        *[pl.when(pl.col("_hit")).then(pl.col(c + "_new")).otherwise(pl.col(c)).alias(c) for c in columns],
    )
    new = right.join(left, on=keys, how="anti", nulls_equal=True).select(SCHEMA.names)
    return pl.concat([kept.select(SCHEMA.names), new])


def by_key(rows, keys):
    return sorted(rows, key=lambda r: tuple((r[k] is not None, r[k] or 0) for k in keys))


# ---- the headline suite ------------------------------------------------------


def draw_rows(rng, count, tag, unique, keyspace):
    if unique:
        keys = rng.sample([None, *range(keyspace)], count)
    else:
        keys = [rng.choice([None, *range(keyspace)]) for _ in range(count)]
    return [
        {
            "k": k,
            "g": None if unique else rng.choice([None, 0, 1]),
            "v": rng.choice([None, rng.randint(-(2**40), 2**40)]),
            "s": rng.choice([None, "", "x" * rng.randint(1, 5), "é"]),
            "src": f"{tag}{i}",
        }
        for i, k in enumerate(keys)
    ]


def draw_case(rng):
    unique = rng.random() < 0.3
    keyspace = rng.randint(1, 12) if not unique else 40
    stored = draw_rows(rng, rng.randint(0, 25), "s", unique, keyspace)
    incoming = draw_rows(rng, rng.randint(1, 18), "n", unique, keyspace)
    keys = ["k"] if unique or rng.random() < 0.6 else ["k", "g"]
    target = rng.choice(["container", "container", "container", "no bytes"])
    return unique, stored, incoming, keys, target, rng.choice([None, 1, 2, 7])


def incoming_table(rng, rows):
    table = pa.Table.from_pylist(rows, schema=SCHEMA)
    if rng.random() < 0.25:
        # Narrower keys are cast to the stored column.
        table = table.set_column(0, "k", table.column("k").cast(pa.int32()))
    return table


def merge(handle, rng, table, made):
    if rng.random() < 0.5:
        handle.merge_arrow_table(table, options=made)
    else:
        batches = table.to_batches(max_chunksize=rng.randint(1, 6))
        handle.merge_arrow_reader(pa.RecordBatchReader.from_batches(table.schema, batches), options=made)


@pytest.mark.parametrize("encoding", sorted(MEDIA))
def test_random_merges_follow_the_rule(encoding, tmp_path):
    for seed in range(CASES):
        rng = random.Random(f"{encoding}-{seed}")
        unique, stored, incoming, keys, target, commit_row_size = draw_case(rng)
        data = container(encoding, stored, rng) if target == "container" else b""
        on_disk = seed % 4 == 0
        if on_disk:
            folder = tmp_path / str(seed)
            folder.mkdir()
            path = folder / ("rows" + SUFFIX[encoding])
            if target == "container" or seed % 8 == 0:
                path.write_bytes(data)  # else no file at all: nothing stored either
            handle = native.LocalFile(path)
        else:
            handle = buffer(encoding, data)
        table = incoming_table(rng, incoming)
        merge(handle, rng, table, options(encoding, keys, commit_row_size))

        written = path.read_bytes() if on_disk else handle.read_bytes()
        got = read_back(encoding, written)
        context = f"seed {seed}: keys {keys}, commit_row_size {commit_row_size}, target {target}"
        expected = list(stored if target == "container" else [])
        groups = [incoming] if commit_row_size is None else [
            incoming[i:i + commit_row_size] for i in range(0, len(incoming), commit_row_size)
        ]
        for group in groups:
            expected = model(expected, group, keys)
        assert got == expected, context

        # Where each row came from: the stored rows in place, once each
        # (or the incoming row that won them), then each new key once.
        src = [row["src"] for row in got]
        for i, row in enumerate(stored if target == "container" else []):
            assert src[i] == row["src"] or src[i].startswith("n"), context
        assert len(src) == len(set(src)) or not unique, context
        if unique:
            assert by_key(got, keys) == by_key(
                polars_merge(pa.Table.from_pylist(stored if target == "container" else [], schema=SCHEMA),
                             pa.Table.from_pylist(incoming, schema=SCHEMA), keys).to_dicts(), keys), context
        if on_disk:
            assert os.listdir(folder) == [path.name], context


# ---- named cases ---------------------------------------------------------------


def rows_of(keys, tag):
    return [{"k": k, "g": None, "v": i, "s": None, "src": f"{tag}{i}"} for i, k in enumerate(keys)]


@pytest.mark.parametrize("encoding", sorted(MEDIA))
def test_later_commits_read_back_the_earlier_ones(encoding):
    # 5, 6, 5 in commits of 2: the second commit merges into what the first wrote.
    handle = buffer(encoding)
    handle.merge_arrow_table(pa.Table.from_pylist(rows_of([5, 6, 5], "n"), schema=SCHEMA),
                             options=options(encoding, "k", commit_row_size=2))
    assert [(r["k"], r["src"]) for r in read_back(encoding, handle.read_bytes())] == [(5, "n2"), (6, "n1")]
    # Stored 1, 2, 3 and incoming 2, 4: 2 replaced in place, 4 added.
    handle = buffer(encoding, container(encoding, rows_of([1, 2, 3], "s")))
    handle.merge_arrow_table(pa.Table.from_pylist(rows_of([2, 4], "n"), schema=SCHEMA), options=options(encoding, "k"))
    assert [(r["k"], r["src"]) for r in read_back(encoding, handle.read_bytes())] == [
        (1, "s0"), (2, "n0"), (3, "s2"), (4, "n1")]


def test_refusals_leave_the_container_unchanged():
    data = container("parquet", rows_of([1, 2], "s"))
    table = pa.Table.from_pylist(rows_of([2, 3], "n"), schema=SCHEMA)
    cases = [
        (options("parquet", None), "write mode merge requires at least one merge_by column"),
        (options("parquet", "k", commit_row_size=0), "expected commit_row_size to be a non-zero row count, got 0"),
        (options("parquet", "k", max_row_size=1), "got max_row_size = 1 with merge_by `k`"),
        (options("parquet", "k", max_byte_size=1 << 20), "got max_byte_size = 1048576 with merge_by `k`"),
        # Rows without the key would all take one null key: each would replace the stored null-key rows.
        (options("parquet", "k"), "$.merge_by: expected incoming rows holding every merge key: expected a column "
                                  "the schema declares, got k; it has g, v, s, src", table.drop_columns(["k"])),
    ]
    for made, text, *rows in cases:
        handle = buffer("parquet", data)
        with pytest.raises(ValueError) as raised:
            handle.merge_arrow_table(rows[0] if rows else table, options=made)
        assert text in str(raised.value)
        assert handle.read_bytes() == data
    # Text lines carry no row identity to merge by.
    lines = native.Buffer.from_bytes(b"a\nb\n")
    lines.media_type = "text/plain"
    made = native.RecordOptions("text/plain")
    made.merge_by = "line"
    with pytest.raises(ValueError) as raised:
        lines.merge_arrow_table(pa.table({"line": ["c"]}), options=made)
    assert str(raised.value).endswith(
        "$.merge_by: expected a record encoding with row identity to merge by (Arrow IPC, Parquet, Avro), "
        "got text lines, which have none - use overwrite or append")
    assert lines.read_bytes() == b"a\nb\n"


@pytest.mark.parametrize("encoding", sorted(MEDIA))
def test_failures_while_merging_keep_the_old_container(encoding, tmp_path):
    data = container(encoding, rows_of([1, 2, 3], "s"))
    path = tmp_path / ("rows" + SUFFIX[encoding])
    path.write_bytes(data)

    def failing():
        yield from pa.Table.from_pylist(rows_of([2, 9], "n"), schema=SCHEMA).to_batches()
        raise RuntimeError("the source broke")

    with pytest.raises(Exception, match="the source broke"):
        native.LocalFile(path).merge_arrow_reader(pa.RecordBatchReader.from_batches(SCHEMA, failing()),
                                                  options=options(encoding, "k"))
    assert path.read_bytes() == data
    assert os.listdir(tmp_path) == [path.name]


@pytest.mark.parametrize("encoding", sorted(MEDIA))
def test_incoming_values_cast_to_the_stored_root_under_safe(encoding):
    # Stored v is int64; a text that is no number fails the commit unless
    # `safe` lets the cast null it.
    data = container(encoding, rows_of([1, 2], "s"))
    table = pa.table({"k": [2, 3], "g": pa.array([None, None], pa.int64()), "v": ["7", "x"],
                      "s": pa.array([None, None], pa.string()), "src": ["n0", "n1"]})
    handle = buffer(encoding, data)
    with pytest.raises(ValueError):
        handle.merge_arrow_table(table, options=options(encoding, "k"))
    assert handle.read_bytes() == data
    handle.merge_arrow_table(table, options=options(encoding, "k", safe=True))
    assert [(r["k"], r["v"]) for r in read_back(encoding, handle.read_bytes())] == [(1, 0), (2, 7), (3, None)]


@pytest.mark.parametrize("encoding", sorted(MEDIA))
def test_polars_categoricals_merge(encoding):
    # Dictionaries of views, and incoming values no row names (which the cast
    # into the stored dictionary leaves null, a dictionary the library's
    # concatenation refuses to unify).
    def frame(keys, words):
        return pl.DataFrame({"k": pl.Series(keys, dtype=pl.Int16), "c": pl.Series(words, dtype=pl.Categorical),
                             "s": pl.Series([{"e": w} for w in words],
                                            dtype=pl.Struct({"e": pl.Categorical}))})
    handle = native.Buffer.from_bytes(b"")
    handle.media_type = MEDIA[encoding]
    handle.overwrite_polars_frame(frame([0, 1], ["a", "b"]))
    incoming = frame([1, 2, 3], ["x", "spare", None]).slice(0, 2).vstack(frame([3], [None]))
    handle.merge_polars_frame(incoming.filter(pl.col("k") != 2), merge_by=["k"])
    want = [{"k": 0, "c": "a", "s": {"e": "a"}}, {"k": 1, "c": "x", "s": {"e": "x"}},
            {"k": 3, "c": None, "s": {"e": None}}]
    assert handle.read_polars_frame().with_columns(pl.col("c").cast(pl.String)).to_dicts() == want
    assert handle.read_arrow_reader().read_all().to_pylist() == want
    # A dictionary value no incoming row names, cast into the stored
    # dictionaries (of views in a stream); the absent column is null.
    spare = pa.DictionaryArray.from_arrays(pa.array([0], pa.int32()), pa.array(["y", "spare"], pa.large_string()))
    handle.merge_arrow_table(pa.table({"k": pa.array([1], pa.int16()), "c": spare}), merge_by=["k"])
    want[1] = {"k": 1, "c": "y", "s": None}
    assert handle.read_arrow_reader().read_all().to_pylist() == want


def test_list_keys_merge_whatever_their_items_are_named(tmp_path):
    # pyarrow stores Parquet lists with "element" items; tables in memory name them "item".
    path = tmp_path / "l.parquet"
    pq.write_table(pa.table({"s": pa.array([[1], [2, 3]]), "v": [1, 2]}), path)
    incoming = pa.table({"s": pa.array([[2, 3], [4]]), "v": [20, 30]})
    native.LocalFile(path).merge_arrow_table(incoming, merge_by=["s"])
    stored = pq.read_table(path)
    assert stored.schema.field("s").type.value_field.name == "element"
    assert stored.to_pylist() == [{"s": [1], "v": 1}, {"s": [2, 3], "v": 20}, {"s": [4], "v": 30}]


@pytest.mark.parametrize("encoding", sorted(MEDIA))
def test_enum_frames_of_several_chunks_merge(encoding):
    # Each chunk cast into the stored dictionary holds null values no row
    # names; the chunks are joined on one vocabulary before the rows match.
    enum = pl.Enum(["x", "y", "z"])
    handle = native.Buffer.from_bytes(b"")
    handle.media_type = MEDIA[encoding]
    handle.overwrite_polars_frame(pl.DataFrame({"id": [1, 2], "en": pl.Series(["x", "y"], dtype=enum)}))
    incoming = pl.concat([pl.DataFrame({"id": [3], "en": pl.Series(["z"], dtype=enum)}),
                          pl.DataFrame({"id": [1], "en": pl.Series(["y"], dtype=enum)}),
                          pl.DataFrame({"id": [4], "en": pl.Series([None], dtype=enum)})], rechunk=False)
    assert incoming.n_chunks() == 3
    handle.merge_polars_frame(incoming, merge_by=["id"])
    got = handle.read_polars_frame().sort("id")
    assert got.with_columns(pl.col("en").cast(pl.String)).to_dicts() == [
        {"id": 1, "en": "y"}, {"id": 2, "en": "y"}, {"id": 3, "en": "z"}, {"id": 4, "en": None}]


@pytest.mark.parametrize("encoding, road", [("parquet", "media"), ("ipc", "media"), ("avro", "media"), ("ipc", "gzip")])
def test_record_media_and_coded_handles_merge_alike(encoding, road):
    import gzip

    data = container(encoding, rows_of([1, 2, 3], "s"))
    if road == "gzip":
        handle = native.IOBase.from_bytes(gzip.compress(data))
        handle.media_type = MEDIA[encoding] + ";encodings=application/gzip"
        handle = handle.into_coded()
    else:
        handle = buffer(encoding, data).into_media()
    handle.merge_arrow_table(pa.Table.from_pylist(rows_of([2, 4], "n"), schema=SCHEMA), options=options(encoding, "k"))
    # The handle's own read sees the new container at once.
    assert [(r["k"], r["src"]) for r in handle.read_arrow_reader().read_all().to_pylist()] == [
        (1, "s0"), (2, "n0"), (3, "s2"), (4, "n1")]
    if road == "gzip":
        stored = gzip.decompress(handle.into_handle().read_bytes())
        assert [r["src"] for r in read_back(encoding, stored)] == ["s0", "n0", "s2", "n1"]


# ---- non-nullable keys ----------------------------------------------------------

REQUIRED_KEY = pa.schema([pa.field("k", pa.int64(), nullable=False), *list(SCHEMA)[1:]])


@pytest.mark.parametrize("encoding", sorted(MEDIA))
def test_random_merges_under_a_non_nullable_key_refuse_null_keys(encoding):
    # The key column is non-nullable by the stored root or the declared
    # field: a merge whose rows hold a null key is refused at that row and
    # leaves the bytes; any other follows the rule.
    for seed in range(CASES // 4):
        rng = random.Random(f"required-{encoding}-{seed}")
        stored = [row for row in draw_rows(rng, rng.randint(0, 12), "s", False, 8) if row["k"] is not None]
        incoming = draw_rows(rng, rng.randint(1, 12), "n", False, 8)
        declared = rng.random() < 0.5
        handle = buffer(encoding)
        if stored:
            handle.append_arrow_table(pa.Table.from_pylist(stored, schema=REQUIRED_KEY), options=options(encoding, None))
        elif not declared:
            stored = None  # nothing stored and nothing declared: the key stays nullable
        before = handle.read_bytes()
        commit_row_size = rng.choice([None, 1, 3])
        made = options(encoding, "k", commit_row_size)
        if declared:
            made.field = native.Field.from_arrow_schema(REQUIRED_KEY)
        nulls = [i for i, row in enumerate(incoming) if row["k"] is None]
        table = pa.Table.from_pylist(incoming, schema=SCHEMA).combine_chunks()
        context = f"seed {seed}: declared {declared}, commit_row_size {commit_row_size}"
        if nulls and stored is not None:
            with pytest.raises(ValueError) as raised:
                handle.merge_arrow_table(table, options=made)
            assert str(raised.value) == (f"invalid record value at $[{nulls[0]}].k: expected a value for the "
                                         'non-nullable merge key column "k", got null'), context
            assert handle.read_bytes() == before, context
            continue
        merge(handle, rng, table, made)
        expected = list(stored or [])
        for start in range(0, len(incoming), commit_row_size or len(incoming)):
            expected = model(expected, incoming[start:start + (commit_row_size or len(incoming))], ["k"])
        assert read_back(encoding, handle.read_bytes()) == expected, context
