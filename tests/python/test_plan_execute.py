"""Plans run from their own sources: targets opened as storage, reads with the
where, select and limit pushed down, and the writes of each verb, checked
against what pyarrow, fastavro and duckdb read."""
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tessmar as tn
from conftest import read_ipc, read_parquet
from object_stores import quiet_environment, recorder, store_of  # noqa: F401


def url(path):
    return path.resolve().as_uri()


def plan(text):
    return tn.Plan.parse(text)


def rows(table, *columns):
    return sorted(zip(*(table.column(c).to_pylist() for c in columns)), key=repr)


@pytest.fixture
def source(tmp_path):
    """An IPC file and a Parquet file of the same ten rows (b has one null)."""
    table = pa.table({"a": list(range(10)), "b": ["x", "y", None, "x", "y", "x", "y", "x", "y", "x"]})
    ipc = tmp_path / "in.arrow"
    with pa.ipc.new_file(ipc, table.schema) as writer:
        writer.write_table(table)
    parquet = tmp_path / "in.parquet"
    pq.write_table(table, parquet, row_group_size=1)
    return {"table": table, "arrow": ipc, "parquet": parquet}


@pytest.mark.parametrize("kind", ["arrow", "parquet"])
def test_reads_push_where_select_and_limit(source, kind):
    got = plan(f"select a from '{url(source[kind])}' where a > 5 limit 3").execute()
    assert isinstance(got, pa.RecordBatchReader)
    assert got.read_all().to_pydict() == {"a": [6, 7, 8]}
    ordered = plan(f"select a from '{url(source[kind])}' where b = 'x' order by a desc limit 2 offset 1")
    assert ordered.execute().read_all().to_pydict() == {"a": [7, 5]}
    # The key is a column the select drops: the select runs after the sort.
    by_b = plan(f"select a from '{url(source[kind])}' where a < 4 order by b nulls first, a").execute()
    assert by_b.read_all().to_pydict() == {"a": [2, 0, 3, 1]}


def test_no_source_and_write_plans_answer_empty_streams(source, tmp_path):
    nothing = plan("select *").execute()
    assert isinstance(nothing, pa.RecordBatchReader)
    assert nothing.read_all().num_rows == 0 and nothing.schema == pa.schema([])
    target = tmp_path / "out.parquet"
    written = plan(f"insert overwrite '{url(target)}' select a from '{url(source['arrow'])}' where a >= 8").execute()
    table = written.read_all()
    assert table.num_rows == 0 and table.schema.names == ["a"]
    assert read_parquet(target).to_pydict() == {"a": [8, 9]}


@pytest.mark.parametrize("name", ["out.parquet", "out.arrow", "out.avro"])
def test_verbs_write_each_media(source, tmp_path, name):
    fastavro = pytest.importorskip("fastavro")
    target = tmp_path / name

    def stored():
        if name.endswith(".parquet"):
            return read_parquet(target)
        if name.endswith(".arrow"):
            return read_ipc(target)
        with open(target, "rb") as f:
            return pa.Table.from_pylist(list(fastavro.reader(f)))

    src = url(source["arrow"])
    plan(f"insert overwrite '{url(target)}' select a, b from '{src}' where a < 3").execute().read_all()
    assert rows(stored(), "a", "b") == [(0, "x"), (1, "y"), (2, None)]
    plan(f"insert into '{url(target)}' select a, b from '{src}' where a = 9").execute().read_all()
    assert rows(stored(), "a", "b") == [(0, "x"), (1, "y"), (2, None), (9, "x")]
    plan(f"upsert into '{url(target)}' by (a) select a, 'z' as b from '{src}' where a in (1, 5)").execute()
    assert rows(stored(), "a", "b") == [(0, "x"), (1, "z"), (2, None), (5, "z"), (9, "x")]
    # Only rows the where answers true go: the row whose b is null stays.
    plan(f"delete from '{url(target)}' where b = 'x'").execute()
    assert rows(stored(), "a", "b") == [(1, "z"), (2, None), (5, "z")]
    plan(f"delete from '{url(target)}'").execute()
    assert stored().num_rows == 0


def test_outputs_agree_with_duckdb(source, tmp_path):
    duckdb = pytest.importorskip("duckdb")
    target = tmp_path / "out.parquet"
    plan(f"insert overwrite '{url(target)}' select a, b from '{url(source['parquet'])}' "
         "where a % 2 = 0 and b is not null").execute()
    expected = duckdb.sql(f"select a, b from read_parquet('{source['parquet']}') "
                          "where a % 2 = 0 and b is not null").fetchall()
    assert rows(read_parquet(target), "a", "b") == sorted(expected, key=repr)


def test_partitioned_folder_source(source, tmp_path):
    import pyarrow.dataset as ds

    folder = tmp_path / "parts"
    ds.write_dataset(source["table"].filter(pa.compute.is_valid(source["table"]["b"])), folder, format="parquet",
                     partitioning=["b"], partitioning_flavor="hive")
    target = tmp_path / "out.parquet"
    plan(f"insert overwrite '{url(target)}' select a, b from '{url(folder)}/' where b = 'y' and a > 2").execute()
    assert rows(read_parquet(target), "a", "b") == [(4, "y"), (6, "y"), (8, "y")]


def hive_rows(folder):
    """What pyarrow.dataset reads back under Hive partitioning (leaves an overwrite emptied are no files to it)."""
    import pyarrow.dataset as ds

    table = ds.dataset(folder, format="parquet", partitioning="hive", exclude_invalid_files=True).to_table()
    return rows(table, "a", "b")


def test_partitioned_folder_target(source, tmp_path):
    import pyarrow.dataset as ds

    folder = tmp_path / "parts"
    ds.write_dataset(source["table"].slice(0, 2), folder, format="parquet", partitioning=["b"],
                     partitioning_flavor="hive")
    src = url(source["arrow"])
    for target in (f"{url(folder)}/", url(folder)):
        plan(f"insert into '{target}' select a, b from '{src}' where a in (3, 4) and b is not null").execute()
    assert hive_rows(folder) == [(0, "x"), (1, "y"), (3, "x"), (3, "x"), (4, "y"), (4, "y")]
    # Each new row lands in the leaf of its value; the stored leaves are reused.
    assert sorted(str(p.relative_to(folder)) for p in folder.rglob("*.parquet")) == [
        "b=x/part-0.parquet", "b=y/part-0.parquet"]
    written = plan(f"insert overwrite '{url(folder)}/' select a, b from '{src}' where a > 7").execute()
    assert written.read_all().schema.names == ["a", "b"]
    assert hive_rows(folder) == [(8, "y"), (9, "x")]
    assert plan(f"select a from '{url(folder)}/' where b = 'x'").execute().read_all().to_pydict() == {"a": [9]}


def test_a_folder_named_by_its_slash_gets_leaves_before_it_exists(source, tmp_path):
    import pyarrow.dataset as ds

    src = url(source["arrow"])
    fresh = tmp_path / "fresh"
    plan(f"insert overwrite '{url(fresh)}/' select a, b from '{src}' where a > 7").execute()
    plan(f"insert into '{url(fresh)}/' select a, b from '{src}' where a < 2").execute()
    assert fresh.is_dir() and [p.name for p in fresh.iterdir()] == ["part-0.parquet"]
    assert rows(ds.dataset(fresh, format="parquet").to_table(), "a", "b") == [(0, "x"), (1, "y"), (8, "y"), (9, "x")]
    # A folder media type names a folder without the slash.
    named = tmp_path / "named"
    plan(f"insert overwrite '{url(named)}' with (media_type = 'inode/directory') "
         f"select a from '{src}' where a = 5").execute()
    assert read_parquet(named / "part-0.parquet").to_pydict() == {"a": [5]}


def test_refused_writes_leave_the_target_byte_for_byte(source, tmp_path):
    target = tmp_path / "out.parquet"
    plan(f"insert overwrite '{url(target)}' select a from '{url(source['arrow'])}'").execute()
    before = target.read_bytes()
    with pytest.raises(ValueError, match=r"\$\.merge_by.*match key column once"):
        plan(f"upsert into '{url(target)}' by (a, A) select a from '{url(source['arrow'])}'").execute()
    broken = tmp_path / "broken.parquet"
    broken.write_bytes(b"PAR1 this is no parquet file")
    with pytest.raises(ValueError):
        plan(f"insert overwrite '{url(target)}' select a from '{url(broken)}'").execute()
    with pytest.raises(ValueError):
        plan(f"delete from '{url(broken)}' where a = 1").execute()
    assert broken.read_bytes() == b"PAR1 this is no parquet file"
    assert target.read_bytes() == before


@pytest.mark.parametrize("text, message", [
    ("select * from db.t", r"\$\.from.*`db\.t`"),
    ("select * from 'https://example.com/x.parquet'", r"\"https\".*holding a location of this scheme"),
    ("select * from 's3tables://arn/x'", r"\"s3tables\".*holding a location"),
    ("select * from 'file:///tmp/x.parquet' with (safe = 'True')", r'\$\.with\.safe.*"True"'),
    ("select * from 'file:///tmp/x.parquet' with (batch_row_size = '-1')", r"\$\.with\.batch_row_size.*a row count"),
    ("select * from 'file:///tmp/x.parquet' with (codec = 'rot13')", "rot13"),
])
def test_target_refusals(text, message):
    with pytest.raises((ValueError, NotImplementedError, OSError), match=message):
        plan(text).execute()


def test_media_properties_of_a_target(source, tmp_path):
    data = tmp_path / "rows.dat"
    data.write_bytes(source["arrow"].read_bytes())
    for key in ('"Content-Type"', "CONTENT_TYPE"):
        got = plan(f"select a from '{url(data)}' with ({key} = 'application/vnd.apache.arrow.file') limit 2")
        assert got.execute().read_all().to_pydict() == {"a": [0, 1]}
    # A key with a leading blank declares nothing.
    with pytest.raises(ValueError):
        plan(f"select a from '{url(data)}' with (\" content_type\" = 'application/vnd.apache.arrow.file')").execute()


def test_a_declared_codec_decodes_a_name_that_declares_none(source, tmp_path):
    import gzip

    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, source["table"].schema) as writer:
        writer.write_table(source["table"])
    coded = gzip.compress(sink.getvalue().to_pybytes())
    stream = tmp_path / "rows.arrows"
    stream.write_bytes(coded)
    data = tmp_path / "rows.dat"
    data.write_bytes(coded)
    for text in (f"select a from '{url(stream)}' with (codec = 'gzip') where a > 6",
                 f"select * from '{url(stream)}' with (content_encoding = 'gzip') where a > 6",
                 f"select a from '{url(data)}' with (codec = 'gzip', "
                 "media_type = 'application/vnd.apache.arrow.stream') where a > 6"):
        assert plan(text).execute().read_all().column("a").to_pylist() == [7, 8, 9], text
    assert stream.read_bytes() == coded


def test_batch_byte_size_cuts_text_batches(tmp_path):
    log = tmp_path / "log.txt"
    log.write_text("one\ntwo\nthree\nfour\n")
    for setting, sizes in (("", [4]), (" with (batch_byte_size = '1')", [1, 1, 1, 1]),
                           (" with (batch_byte_size = ' +1 ')", [1, 1, 1, 1])):
        got = plan(f"select body from '{url(log)}'{setting}").execute()
        assert [b.num_rows for b in got] == sizes, setting
    with pytest.raises(ValueError, match=r"\$\.with\.batch_byte_size.*a byte count"):
        plan(f"select body from '{url(log)}' with (batch_byte_size = '1k')").execute()


def test_zip_member_through_the_fragment(source, tmp_path):
    import zipfile

    archive = tmp_path / "rows.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.write(source["arrow"], "in/rows.arrow")
    got = plan(f"select a from '{url(archive)}#in/rows.arrow' where a > 7").execute().read_all()
    assert got.to_pydict() == {"a": [8, 9]}


def test_secrets_in_a_target_are_masked(tmp_path):
    with pytest.raises(ValueError) as failed:
        plan(f"select * from '{url(tmp_path)}/none.parquet?password=hunter2' with (token = 'sesame')").execute()
    text = str(failed.value)
    assert "hunter2" not in text and "sesame" not in text


# ---- object stores -----------------------------------------------------------------------


def test_s3_source_and_target(source, monkeypatch):
    store = store_of("s3")
    for name, value in (("AWS_ACCESS_KEY_ID", "testing"), ("AWS_SECRET_ACCESS_KEY", "testing"),
                        ("AWS_REGION", "us-east-1"), ("AWS_ENDPOINT_URL", store.server.endpoint)):
        monkeypatch.setenv(name, value)
    prefix = store.prefix()
    store.put(prefix + "in.parquet", source["parquet"].read_bytes())
    into = store.location(prefix + "out.arrow")
    # A blank property never reaches the store options: this one would be refused there.
    plan(f"insert overwrite '{into}' with (credential_process = '  ') "
         f"select a from '{store.location(prefix + 'in.parquet')}' where a > 6").execute()
    assert read_ipc(store.get(prefix + "out.arrow")).to_pydict() == {"a": [7, 8, 9]}


def test_s3_folder_and_object_targets(source, monkeypatch):
    store = store_of("s3")
    for name, value in (("AWS_ACCESS_KEY_ID", "testing"), ("AWS_SECRET_ACCESS_KEY", "testing"),
                        ("AWS_REGION", "us-east-1"), ("AWS_ENDPOINT_URL", store.server.endpoint)):
        monkeypatch.setenv(name, value)
    prefix = store.prefix()
    first = pa.BufferOutputStream()
    pq.write_table(source["table"].select(["a"]).slice(0, 1), first)
    store.put(prefix + "parts/b=x/part-0.parquet", first.getvalue().to_pybytes())
    src = url(source["arrow"])
    # A closing "/" names the prefix: the rows go into the leaves of their values.
    plan(f"insert into '{store.location(prefix + 'parts/')}' select a, b from '{src}' "
         "where a in (3, 4)").execute()
    assert sorted(store.keys(prefix)) == [prefix + "parts/b=x/part-0.parquet", prefix + "parts/b=y/part-0.parquet"]
    got = plan(f"select a, b from '{store.location(prefix + 'parts/')}'").execute().read_all()
    assert rows(got, "a", "b") == [(0, "x"), (3, "x"), (4, "y")]
    # Without it the location is one object, whatever shares its name as a prefix.
    plan(f"insert overwrite '{store.location(prefix + 'parts')}' with (media_type = "
         f"'application/vnd.apache.arrow.file') select a from '{src}' where a = 9").execute()
    assert read_ipc(store.get(prefix + "parts")).to_pydict() == {"a": [9]}
    assert len(store.keys(prefix + "parts/")) == 2


def test_plan_endpoints_get_no_credentials(recorder, monkeypatch):
    monkeypatch.setenv("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE")
    monkeypatch.setenv("AWS_SECRET_ACCESS_KEY", "secret")
    monkeypatch.setenv("AWS_REGION", "us-east-1")
    endpoint = f"http://127.0.0.1:{recorder.server_address[1]}"
    # The recorder answers every request with an empty 200: an empty object, or a failure.
    try:
        plan(f"select * from 's3://bucket/x.parquet' with (endpoint = '{endpoint}')").execute().read_all()
    except (ValueError, OSError):
        pass
    assert recorder.received, "the plan's endpoint was never asked"
    assert all("authorization" not in {k.lower() for k in headers} for _, _, headers, _ in recorder.received)


def test_credential_process_cannot_come_from_a_plan():
    with pytest.raises((ValueError, OSError), match="credential_process cannot be set by a location or a plan"):
        plan("select * from 's3://bucket/x.parquet' with (credential_process = '/bin/true')").execute()


def test_a_limit_decodes_only_the_row_groups_it_needs(source, tmp_path):
    # Ten row groups of one row; the pages of the last five are broken, so a
    # read that reached them would fail.
    path = tmp_path / "groups.parquet"
    data = bytearray(source["parquet"].read_bytes())
    metadata = pq.ParquetFile(source["parquet"]).metadata
    assert metadata.num_row_groups == 10
    for group in range(5, 10):
        for column in range(metadata.num_columns):
            chunk = metadata.row_group(group).column(column)
            start = chunk.dictionary_page_offset if chunk.has_dictionary_page else chunk.data_page_offset
            data[start:start + chunk.total_compressed_size] = b"\xff" * chunk.total_compressed_size
    path.write_bytes(bytes(data))
    assert plan(f"select a from '{url(path)}' limit 3").execute().read_all().to_pydict() == {"a": [0, 1, 2]}
    with pytest.raises((ValueError, OSError)):
        plan(f"select a from '{url(path)}'").execute().read_all()


def test_delete_over_row_groups_keeps_unknown_rows(source, tmp_path):
    # One row a group: pruning by statistics must never drop a kept group.
    target = tmp_path / "groups.parquet"
    target.write_bytes(source["parquet"].read_bytes())
    plan(f"delete from '{url(target)}' where a > 6 or b = 'y'").execute()
    assert rows(read_parquet(target), "a", "b") == [(0, "x"), (2, None), (3, "x"), (5, "x")]
