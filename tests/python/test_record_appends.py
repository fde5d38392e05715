"""Appends and merges that rewrite a stored container: a process killed at
any moment of one leaves the old container or the new one, and an object
whose size cannot be learned is never replaced by the incoming rows alone."""
import datetime
import json
import os
import random
import signal
import subprocess
import sys
import textwrap
import time
import uuid

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from conftest import read_avro, read_ipc_stream, read_parquet
import tessmar._native as native
from object_stores import Server, free_port, quiet_environment  # noqa: F401

STORED_ROWS = 600_000
ADDED_ROWS = 1_000

# An append adds its rows; a merge by "id" replaces the last half of them
# among the stored rows and adds the rest.
COMMIT = textwrap.dedent("""
    import sys
    import pyarrow as pa
    import tessmar._native as native

    first = %d if sys.argv[2] == "merge" else 0
    added = pa.table({"id": pa.array(range(first, first + %d), pa.int64()), "name": ["n"] * %d})
    target = native.LocalFile(sys.argv[1])
    if sys.argv[2] == "merge":
        target.merge_arrow_table(added, merge_by=["id"])
    else:
        target.append_arrow_table(added)
    print("done", flush=True)
""") % (STORED_ROWS - ADDED_ROWS // 2, ADDED_ROWS, ADDED_ROWS)
COMMITTED_ROWS = {"append": STORED_ROWS + ADDED_ROWS, "merge": STORED_ROWS + ADDED_ROWS // 2}


def visible(folder):
    return sorted(name for name in os.listdir(folder) if not name.startswith("."))


def stored_ids(path):
    """The "id" column of a stored container, as its peer reader sees it."""
    if path.suffix == ".avro":
        return [record["id"] for record in read_avro(path)]
    if path.suffix == ".parquet":
        return read_parquet(path).column("id").to_pylist()
    return read_ipc_stream(path).column("id").to_pylist()


@pytest.mark.parametrize("name", ["rows.arrows", "rows.parquet", "rows.avro"])
def test_appends_follow_the_stored_rows_as_the_peers_read_them(tmp_path, name):
    target = tmp_path / name
    handle = native.LocalFile(target)
    # An empty table or batches without rows create nothing.
    handle.append_arrow_table(pa.table({"id": pa.array([], pa.int64()), "name": pa.array([], pa.string())}))
    assert not target.exists()
    handle.append_arrow_table(pa.table({"id": pa.array([1, 2], pa.int64()), "name": ["a", "b"]}))
    # int32 rows follow under the stored int64 column.
    handle.append_arrow_table(pa.table({"id": pa.array([3, 4, 5], pa.int32()), "name": ["c", "d", "e"]}))
    assert stored_ids(target) == [1, 2, 3, 4, 5]
    if name.endswith(".parquet"):
        assert pq.read_schema(target).field("id").type == pa.int64()
    # A column that no cast turns into the stored one fails the append; the bytes stay.
    before = target.read_bytes()
    with pytest.raises(Exception):
        handle.append_arrow_table(pa.table({"id": pa.array([[1]], pa.list_(pa.int64())), "name": ["x"]}))
    assert target.read_bytes() == before


@pytest.mark.parametrize("name", ["rows.arrows", "rows.arrow", "rows.parquet"])
def test_appends_and_merges_over_stored_extension_columns_keep_them(tmp_path, name):
    """pandas registers its interval type with Arrow, whose readers then
    answer the stored column typed so (a struct inside); canonical ones
    (uuid) come back typed the same way."""
    import pandas as pd

    def frame(start):
        return pd.DataFrame({"id": range(start, start + 3), "span": pd.interval_range(start, start + 3),
                             "key": [uuid.UUID(int=start), None, uuid.UUID(int=start + 1)]})

    handle = native.LocalFile(tmp_path / name)
    handle.overwrite_pandas_frame(frame(0))
    handle.append_pandas_frame(frame(3))
    handle.merge_pandas_frame(frame(4), merge_by=["id"])
    want = pd.concat([frame(0), frame(3).iloc[:1], frame(4)], ignore_index=True)
    peer = pq.read_table(tmp_path / name) if name.endswith(".parquet") else (
        pa.ipc.open_file(tmp_path / name) if name.endswith(".arrow") else pa.ipc.open_stream(tmp_path / name)).read_all()
    assert peer.schema.field("span").type.extension_name == "pandas.interval"
    assert peer.schema.field("key").type == pa.uuid()
    pd.testing.assert_frame_equal(peer.to_pandas(), want)
    pd.testing.assert_frame_equal(handle.read_pandas_frame(), want)


@pytest.mark.parametrize("commit", ["append", "merge"])
def test_commits_into_an_ipc_file_polars_wrote_keep_its_rows(tmp_path, commit):
    pl = pytest.importorskip("polars")
    path = tmp_path / "rows.arrow"
    pl.DataFrame({"id": [1, 2, 3], "name": ["a", None, "c"]}).write_ipc(path)
    handle = native.LocalFile(path)
    incoming = pl.DataFrame({"id": [3, 4], "name": ["x", "y"]})
    if commit == "append":
        handle.append_polars_frame(incoming)
        want = {"id": [1, 2, 3, 3, 4], "name": ["a", None, "c", "x", "y"]}
    else:
        handle.merge_polars_frame(incoming, merge_by=["id"])
        want = {"id": [1, 2, 3, 4], "name": ["a", None, "x", "y"]}
    assert pa.ipc.open_file(path).read_all().to_pydict() == want
    assert pl.read_ipc(path).to_dict(as_series=False) == want


@pytest.mark.parametrize("commit", ["append", "merge"])
def test_a_killed_commit_leaves_the_old_or_the_new_container(tmp_path, commit):
    folder = tmp_path / "data"
    folder.mkdir()
    target = folder / "rows.parquet"
    stored = pa.table({"id": pa.array(range(STORED_ROWS), pa.int64()),
                       "name": pa.array([f"row {i % 977}" for i in range(STORED_ROWS)])})
    pq.write_table(stored, target)
    old = target.read_bytes()
    script = tmp_path / "commit.py"
    script.write_text(COMMIT)

    # One undisturbed run: how long a commit takes, and what it leaves.
    started = time.monotonic()
    run = subprocess.run([sys.executable, str(script), str(target), commit], capture_output=True, text=True)
    took = time.monotonic() - started
    if run.returncode != 0 and commit == "merge" and "does not support merge" in run.stderr:
        pytest.skip("merges are not built here")
    assert run.returncode == 0, run.stderr
    new_rows = COMMITTED_ROWS[commit]
    assert pq.read_metadata(target).num_rows == new_rows

    def killed_after(delay):
        target.write_bytes(old)
        child = subprocess.Popen([sys.executable, str(script), str(target), commit], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        time.sleep(delay)
        child.send_signal(signal.SIGKILL)
        child.wait()
        rows = pq.read_table(target).num_rows
        assert rows in (STORED_ROWS, new_rows)
        assert visible(folder) == ["rows.parquet"]
        return rows

    chooser = random.Random(84)
    seen = {killed_after(chooser.uniform(0, took)) for _ in range(50)}
    # The kills landed before and after the replacement, not only on one side.
    # A loaded machine can make every killed run slower than the undisturbed
    # one; later kills then reach the replacement's side.
    delay = took
    while new_rows not in seen and delay < 16 * took:
        seen.add(killed_after(delay))
        delay *= 1.25
    assert seen == {STORED_ROWS, new_rows}


def test_an_object_whose_size_cannot_be_read_is_never_replaced(monkeypatch):
    pytest.importorskip("moto.server", reason="moto is not installed")
    import boto3

    # The first actions (the bucket, the users and their keys) run before moto starts checking IAM.
    monkeypatch.setenv("INITIAL_NO_AUTH_ACTION_COUNT", "7")
    port = free_port()
    server = Server([sys.executable, os.path.join(os.path.dirname(__file__), "object_stores.py"), "moto", str(port)],
                    port, "moto with IAM")
    try:
        def client(service, key="testing", secret="testing"):
            return boto3.client(service, endpoint_url=server.endpoint, aws_access_key_id=key,
                                aws_secret_access_key=secret, region_name="us-east-1")

        iam, s3 = client("iam"), client("s3")
        s3.create_bucket(Bucket="guarded")
        keys = {}
        for user, actions in (("admin", ["s3:*"]), ("writer", ["s3:PutObject", "s3:ListBucket"])):
            iam.create_user(UserName=user)
            policy = {"Version": "2012-10-17",
                      "Statement": [{"Effect": "Allow", "Action": actions, "Resource": "*"}]}
            iam.put_user_policy(UserName=user, PolicyName="only", PolicyDocument=json.dumps(policy))
            created = iam.create_access_key(UserName=user)["AccessKey"]
            keys[user] = (created["AccessKeyId"], created["SecretAccessKey"])
        admin = client("s3", *keys["admin"])
        stored = pa.table({"a": pa.array([1, 2, 3], pa.int64())})
        sink = pa.BufferOutputStream()
        pq.write_table(stored, sink)
        admin.put_object(Bucket="guarded", Key="rows.parquet", Body=sink.getvalue().to_pybytes())
        before = admin.get_object(Bucket="guarded", Key="rows.parquet")["Body"].read()

        writer_key, writer_secret = keys["writer"]
        options = {"endpoint": server.endpoint, "access_key_id": writer_key, "secret_access_key": writer_secret,
                   "region": "us-east-1"}
        handle = native.S3File("s3://guarded/rows.parquet", options=options)
        # The writer may list and put but not read the metadata of the object: the append fails on
        # the size lookup, and the object stays.
        with pytest.raises(Exception, match="HeadObject .* 403"):
            handle.append_arrow_table(pa.table({"a": pa.array([4], pa.int64())}))
        assert admin.get_object(Bucket="guarded", Key="rows.parquet")["Body"].read() == before
        # The same key may still be overwritten, which needs no lookup of what is there.
        handle.overwrite_arrow_table(pa.table({"a": pa.array([9], pa.int64())}))
        assert admin.get_object(Bucket="guarded", Key="rows.parquet")["Body"].read() != before
    finally:
        server.stop()


REQUIRED = pa.field("a", pa.int64(), nullable=False)
REQUIRED_CHILD = pa.schema([pa.field("s", pa.struct([REQUIRED]))])


def _structs(values, present, child=pa.field("a", pa.int32())):
    return pa.StructArray.from_arrays([pa.array(values, child.type)], fields=[child],
                                      mask=pa.array([not p for p in present]))


@pytest.mark.parametrize("write", ["append", "split append", "overwrite", "split overwrite"])
def test_nulls_a_null_struct_row_hides_are_stored_under_a_required_child(tmp_path, write):
    target = tmp_path / "rows.parquet"
    handle = native.LocalFile(target)
    stored = pa.Table.from_arrays([_structs([1, 2], [True, True], REQUIRED)], schema=REQUIRED_CHILD)
    # The int32 child needs a cast into the stored int64 one; row 1's null struct hides its null child.
    incoming = pa.table({"s": _structs([3, None, 5], [True, False, True])})
    # Split commits write slices of the incoming rows, past their first row.
    sizes = {"commit_row_size": 1} if write.startswith("split") else {}
    if write.endswith("append"):
        handle.overwrite_arrow_table(stored)
        handle.append_arrow_table(incoming, **sizes)
        want = [{"a": 1}, {"a": 2}, {"a": 3}, None, {"a": 5}]
    else:
        rows = pa.Table.from_arrays([_structs([3, None, 5], [True, False, True], REQUIRED)], schema=REQUIRED_CHILD)
        handle.overwrite_arrow_table(rows, **sizes)
        want = [{"a": 3}, None, {"a": 5}]
    assert pq.read_table(target).column("s").to_pylist() == want
    assert pq.read_schema(target).field("s").type.field("a").nullable is False
    # A null child in a row that is shown is still refused, and the bytes stay.
    before = target.read_bytes()
    with pytest.raises(ValueError, match=r"required Arrow field \$\.s\.a holds 1 null values"):
        handle.append_arrow_table(pa.table({"s": _structs([None], [True])}))
    assert target.read_bytes() == before


def test_folders_read_and_commit_into_ipc_file_leaves_beside_stream_leaves(tmp_path):
    schema = pa.schema([("id", pa.int64()), ("v", pa.string())])
    (tmp_path / "p=1").mkdir()
    (tmp_path / "p=2").mkdir()
    with pa.ipc.new_file(tmp_path / "p=1" / "a.arrow", schema) as out:
        out.write_table(pa.table({"id": [1, 2], "v": ["a", "b"]}, schema=schema))
    with pa.ipc.new_stream(tmp_path / "p=2" / "b.arrows", schema) as out:
        out.write_table(pa.table({"id": [3], "v": ["c"]}, schema=schema))
    folder = native.LocalFolder(tmp_path)
    assert folder.row_size == 3
    assert sorted(row["id"] for row in folder.read_arrow_reader().read_all().to_pylist()) == [1, 2, 3]
    options = native.RecordOptions("application/vnd.apache.arrow.stream")
    options.field = native.Field.from_arrow_schema(pa.schema([("p", pa.int64())] + list(schema))).with_partition_fields(["p"])
    folder.append_arrow_table(pa.table({"p": [1], "id": [9], "v": ["x"]}), options=options)
    folder.merge_arrow_table(pa.table({"p": [1], "id": [1], "v": ["A"]}), merge_by=["id"], options=options)
    # The file leaf takes its partition's rows and stays a file.
    assert sorted(os.listdir(tmp_path / "p=1")) == ["a.arrow"]
    assert pa.ipc.open_file(tmp_path / "p=1" / "a.arrow").read_all().to_pydict() == {"id": [1, 2, 9], "v": ["A", "b", "x"]}


@pytest.mark.parametrize("when", [datetime.datetime(1200, 1, 1), datetime.datetime(9999, 12, 31)])
def test_int96_timestamps_past_the_nanoseconds_refuse_the_rewrite_and_keep_the_file(tmp_path, when):
    # Legacy writers store far dates as INT96; read as nanoseconds they would wrap around and be stored so.
    path = tmp_path / "legacy.parquet"
    kept = datetime.datetime(2020, 5, 5)
    for stamps, refused in (([kept, when], True), ([kept], False)):
        pq.write_table(pa.table({"id": list(range(len(stamps))), "ts": pa.array(stamps, pa.timestamp("us"))}), path,
                       use_deprecated_int96_timestamps=True)
        stored = path.read_bytes()
        incoming = pa.table({"id": [9], "ts": pa.array([datetime.datetime(2021, 1, 1)], pa.timestamp("us"))})
        if refused:
            for write in (native.LocalFile(path).append_arrow_table,
                          lambda t: native.LocalFile(path).merge_arrow_table(t, merge_by=["id"])):
                with pytest.raises(ValueError, match=r"\$\.ts: expected INT96 timestamps within the nanoseconds"):
                    write(incoming)
                assert path.read_bytes() == stored
        else:
            native.LocalFile(path).append_arrow_table(incoming)
            got = pq.read_table(path, coerce_int96_timestamp_unit="us").column("ts").to_pylist()
            assert got == [kept, datetime.datetime(2021, 1, 1)]


@pytest.mark.parametrize("name", ["p.parquet", "p.arrows", "p.arrow"])
def test_extension_columns_take_only_their_own_parameters(tmp_path, name):
    # pandas' periods and intervals are extension types of their storage: a daily period's ordinal stored
    # under monthly ones, or a left-closed interval under right-closed ones, would mean another value.
    import pandas as pd

    handle = native.LocalFile(tmp_path / name)
    handle.overwrite_pandas_frame(pd.DataFrame({"p": pd.period_range("2024-01", periods=2, freq="M"),
                                                "iv": pd.IntervalIndex.from_breaks([0, 1, 2], closed="right")}))
    stored = (tmp_path / name).read_bytes()
    for frame in (pd.DataFrame({"p": pd.period_range("2025-01-01", periods=1, freq="D"),
                                "iv": pd.IntervalIndex.from_breaks([5, 6], closed="right")}),
                  pd.DataFrame({"p": pd.period_range("2025-01", periods=1, freq="M"),
                                "iv": pd.IntervalIndex.from_breaks([5, 6], closed="left")})):
        with pytest.raises(ValueError, match=r"of extension type \"pandas\.(period|interval)\" .* cannot take values"):
            handle.append_pandas_frame(frame)
        assert (tmp_path / name).read_bytes() == stored
    handle.append_pandas_frame(pd.DataFrame({"p": pd.period_range("2025-03", periods=1, freq="M"),
                                             "iv": pd.IntervalIndex.from_breaks([5, 6], closed="right")}))
    back = handle.read_pandas_frame()
    assert back["p"].tolist() == list(pd.period_range("2024-01", periods=2, freq="M")) + [pd.Period("2025-03", "M")]
    assert [str(v) for v in back["iv"]] == ["(0, 1]", "(1, 2]", "(5, 6]"]
