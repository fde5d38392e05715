"""Objects on S3 (moto), Google Cloud Storage (the emulator) and Azure
(azurite), written and read through the handles and checked with each
provider's own SDK; and a recording server in this process for what the
emulators cannot show."""
import io
import os
import re
import subprocess
import time
import uuid
import zipfile

import pytest

from conftest import read_parquet
import tessmar._native as native
import object_stores
from object_stores import ROOT, botocore_signature, quiet_environment, recorder, store_of  # noqa: F401

PROVIDERS = ["s3", "gs", "az"]


@pytest.fixture(params=PROVIDERS)
def store(request):
    return store_of(request.param)


def test_objects_round_trip_with_the_provider_sdk(store):
    prefix = store.prefix()
    ours = native.S3File(store.location(prefix + "ours.txt"), options=store.options)
    ours.write_bytes(b"written by tessmar")
    assert store.get(prefix + "ours.txt") == b"written by tessmar"

    store.put(prefix + "theirs.bin", bytes(range(256)))
    theirs = native.S3File(store.location(prefix + "theirs.bin"), options=store.options)
    assert theirs.size == 256
    assert theirs.read_bytes() == bytes(range(256))
    assert theirs.read_range_bytes(250, 100) == bytes(range(250, 256))
    assert theirs.read_range_bytes(300, 5) == b""  # past the end: the store's 416 reads as nothing

    missing = native.S3File(store.location(prefix + "missing"), options=store.options)
    assert missing.size == 0 and missing.read_bytes() == b"" and missing.read_range_bytes(0, 9) == b""
    assert list(missing.pstream_bytes()) == []

    # Appends and positional writes stage the object and upload it whole.
    assert missing.append_bytes(b"abc") == 0
    assert store.get(prefix + "missing") == b"abc"
    missing.pwrite(5, b"!")
    missing.flush()
    assert store.get(prefix + "missing") == b"abc\0\0!"
    missing.remove()
    assert store.get(prefix + "missing") is None
    missing.remove()  # gone already: still a success


def test_uploads_in_parts_at_the_threshold(store):
    part = {"s3": 5 * 1024 * 1024, "gs": 256 * 1024, "az": 64 * 1024}[store.provider]
    options = dict(store.options, multipart_threshold=str(part), multipart_part_size=str(part))
    prefix = store.prefix()
    exact = bytes(range(256)) * (part // 256)
    native.S3File(store.location(prefix + "exact.bin"), options=options).write_bytes(exact)
    assert store.get(prefix + "exact.bin") == exact
    longer = exact * 2 + b"tail"
    native.S3File(store.location(prefix + "longer.bin"), options=options).write_bytes(longer)
    assert store.get(prefix + "longer.bin") == longer
    below = exact[:-1]
    native.S3File(store.location(prefix + "below.bin"), options=options).write_bytes(below)
    if store.provider == "s3":
        head = store.peer.head_object(Bucket=store.bucket, Key=prefix + "exact.bin")
        assert head["ETag"].strip('"').endswith("-1")  # one part of a multipart upload
        head = store.peer.head_object(Bucket=store.bucket, Key=prefix + "below.bin")
        assert "-" not in head["ETag"]  # one byte less: a single request
    if store.provider == "az":
        blob = store.peer.get_blob_client(store.bucket, prefix + "longer.bin")
        committed, _ = blob.get_block_list("committed")
        assert len(committed) == 3


def test_server_side_encryption_on_moto():
    store = store_of("s3")
    key = store.prefix() + "sealed.txt"
    native.S3File(store.location(key), options=dict(store.options, sse="AES256")).write_bytes(b"secret")
    assert store.peer.head_object(Bucket=store.bucket, Key=key)["ServerSideEncryption"] == "AES256"


def listing(folder, recursive=False, include_private=False):
    return sorted(str(h) for h in folder.ls(recursive, include_private))


def test_listings_walks_and_hidden_entries(store):
    prefix = store.prefix()
    for key in ["a.txt", "sub/b.txt", "sub/deeper/c.txt", ".hidden", "sub/.cache/d", "x.y/z"]:
        store.put(prefix + key, b"1234")
    folder = native.S3Folder(store.location(prefix.rstrip("/")), options=store.options)
    base = store.location(prefix)
    assert listing(folder) == [base + "a.txt", base + "sub/", base + "x.y/"]
    assert listing(folder, include_private=True) == [base + ".hidden", base + "a.txt", base + "sub/", base + "x.y/"]
    assert listing(folder, recursive=True) == sorted(
        base + k for k in ["a.txt", "sub/", "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt", "x.y/", "x.y/z"])
    children = list(folder.ls(True, True))
    assert sorted(type(c).__name__ for c in children).count("S3Folder") == 4
    sized = [c for c in children if str(c).endswith("c.txt")][0]
    assert sized.size == 4

    assert native.S3Path(store.location(prefix + "sub"), options=store.options).kind == "directory"
    assert native.S3Path(store.location(prefix + "a.txt"), options=store.options).kind == "file"
    assert native.S3Path(store.location(prefix + "a"), options=store.options).kind == "unknown"

    with pytest.raises(OSError, match="still has children; pass recursive"):
        folder.remove()
    folder.clear()
    assert store.keys(prefix) == []
    folder.remove()  # empty now


def names(listing, base):
    return [str(h)[len(base):] for h in listing]


def test_listings_globs_and_partitions_through_the_handles(store):
    prefix = store.prefix()
    keys = ["top.csv", "part-1.csv", "part-2.txt", "a/x.csv", "a/y.txt", ".hidden/q.csv",
            "year=2024/m=1/r.csv", "year=2023/m=1/s.csv", "year=2023/x/year=2024/t.csv"]
    for key in keys:
        store.put(prefix + key, b"id\n1\n")
    base = store.location(prefix)
    folder = native.S3Folder(base, options=store.options)
    assert sorted(names(folder.iterdir(), base)) == ["a/", "part-1.csv", "part-2.txt", "top.csv", "year=2023/",
                                                     "year=2024/"]
    assert ".hidden/" in names(folder.iterdir(include_private=True), base)
    assert sorted(names(folder, base)) == sorted(names(folder.iterdir(), base))
    walked = list(folder.ls(recursive=True))
    assert names(walked, base) == ["a/", "a/x.csv", "a/y.txt", "part-1.csv", "part-2.txt", "top.csv", "year=2023/",
                                   "year=2023/m=1/", "year=2023/m=1/s.csv", "year=2023/x/", "year=2023/x/year=2024/",
                                   "year=2023/x/year=2024/t.csv", "year=2024/", "year=2024/m=1/",
                                   "year=2024/m=1/r.csv"]
    # Each item takes the role its name declares: a .txt object reads as text records.
    assert {type(h).__name__ for h in walked} == {"S3Folder", "S3File", "Text"}
    assert all(h.size == 5 for h in walked if not isinstance(h, native.S3Folder))

    assert sorted(names(folder.glob("*.csv"), base)) == ["part-1.csv", "top.csv"]
    assert sorted(names(folder.glob("part-*"), base)) == ["part-1.csv", "part-2.txt"]
    assert sorted(names(folder.rglob("*.csv"), base)) == ["a/x.csv", "part-1.csv", "top.csv", "year=2023/m=1/s.csv",
                                                          "year=2023/x/year=2024/t.csv", "year=2024/m=1/r.csv"]
    assert names(folder.glob("a/*.csv"), base) == ["a/x.csv"]
    assert names(folder.glob("year=*/m=1/*.csv"), base) == ["year=2023/m=1/s.csv", "year=2024/m=1/r.csv"]
    assert names(folder.glob("top.csv"), base) == ["top.csv"] and list(folder.glob("none.csv")) == []
    assert names(folder.glob("*/q.csv", include_private=True), base) == [".hidden/q.csv"]
    # A folder whose location holds a glob lists what the glob names.
    assert names(native.S3Folder(base + "a/*.csv", options=store.options).ls(), base) == ["a/x.csv"]

    # The first pair of a column decides; folders are never yielded.
    assert names(folder.children_where({"year": "2024"}), base) == ["year=2024/m=1/r.csv"]
    assert len(list(folder.children_where([]))) == len(keys) - 1

    directory = native.S3Path(base + "a", options=store.options)
    assert names(directory.iterdir(), base) == ["a/x.csv", "a/y.txt"]
    assert names(directory.glob("*.txt"), base) == ["a/y.txt"]
    leaf = native.S3Path(base + "top.csv", options=store.options)
    assert list(leaf.iterdir()) == [] and list(leaf.glob("*")) == []
    assert list(native.S3File(base + "top.csv", options=store.options).ls(recursive=True)) == []

    # A path reads as a folder by its spelling alone, before any request.
    assert folder.is_tabular() and native.S3Path(base + "a/", options=store.options).is_tabular()
    assert not directory.is_tabular()
    store.put(prefix + "plain/deep/er/notes.txt", b"x")
    assert not native.S3Folder(base + "plain/", options=store.options).is_tabular()
    assert native.S3Folder(store.location(""), options=store.options).parent is None
    assert str(native.S3Folder(base + "a/", options=store.options).parent) == base.rstrip("/")


def test_keys_with_empty_and_dot_segments_and_an_object_beside_its_prefix(store):
    prefix = store.prefix()
    for key, body in [("d//x.txt", b"double"), ("keep.txt", b"keep"), ("a", b"object"), ("a/b.csv", b"below")]:
        store.put(prefix + key, body)
    base = store.location(prefix)
    # The rest of a key below "d/" starts with "/": a child of its own, never the bucket's root.
    folder = native.S3Folder(base + "d/", options=store.options)
    assert names(folder.iterdir(), base) == ["d//"]
    walked = [(str(h)[len(base):], None if isinstance(h, native.S3Folder) else h.read_bytes())
              for h in native.S3Folder(base, options=store.options).ls(True)]
    assert [w for w in walked if w[0].startswith("d/")] == [("d/", None), ("d//", None), ("d//x.txt", b"double")]
    next(iter(folder.iterdir())).remove(recursive=True)
    assert sorted(store.keys(prefix)) == [prefix + k for k in ["a", "a/b.csv", "keep.txt"]]
    # A fixed glob segment names the folder also where an object of that name is stored.
    root = native.S3Folder(base, options=store.options)
    assert names(root.glob("a/*"), base) == ["a/b.csv"] and names(root.glob("a/**/*.csv"), base) == ["a/b.csv"]
    if store.provider == "s3":
        # "." and ".." are part of a key's name, in requests too (Azure refuses such names).
        store.put(prefix + "p/./x", b"dot")
        store.put(prefix + "p/x", b"plain")
        assert native.S3File(base + "p/%2E/x", options=store.options).read_bytes() == b"dot"
        native.S3File(base + "w/%2E%2E/new", options=store.options).write_bytes(b"new")
        assert store.get(prefix + "w/../new") == b"new" and store.get(prefix + "new") is None


def test_codecs_of_objects_folders_and_paths(store):
    prefix = store.prefix()
    store.put(prefix + "data.json.gz", b"")
    store.put(prefix + "logs.gz/part", b"")
    base = store.location(prefix)
    assert native.S3File(base + "data.json.gz", options=store.options).codec == "gzip"
    assert native.S3File(base + "data.json", options=store.options).codec is None
    assert native.S3Folder(base + "logs.gz/", options=store.options).codec is None
    assert native.S3Path(base + "data.json.gz", options=store.options).codec == "gzip"
    # A path settles its role first: a folder named like a coded file has no coding.
    assert native.S3Path(base + "logs.gz", options=store.options).codec is None


def test_objects_take_record_writes_as_one_stored_container(store):
    import io

    import pyarrow as pa

    key = store.prefix() + "fills.parquet"
    rows = pa.table({"id": [1, 2], "px": [101.5, 99.0]})
    handle = native.S3File(store.location(key), options=store.options)
    handle.overwrite_arrow_table(rows)
    assert read_parquet(io.BytesIO(store.get(key))).equals(rows)
    handle.append_arrow_table(rows)
    assert read_parquet(io.BytesIO(store.get(key))).equals(pa.concat_tables([rows, rows]))


def test_clear_deletes_past_one_batch():
    """1001 keys on S3 go in two batches; every key goes."""
    store = store_of("s3")
    prefix = store.prefix()
    for i in range(1001):
        store.put(f"{prefix}{i:04d}", b"")
    folder = native.S3Folder(store.location(prefix), options=dict(store.options, list_page_size="400"))
    assert len(list(folder.iterdir())) == 1001
    folder.clear()
    assert store.keys(prefix) == []


def test_buckets_made_and_removed(store):
    name = f"made-{uuid.uuid4().hex[:10]}"
    folder = native.S3Folder(f"{store.scheme}://{name}/", options=store.options)
    folder.write_bytes(b"")  # a folder at a bucket root written empty makes the bucket
    assert type(folder.mkdir()) is native.S3Folder  # and again: it is ours already
    native.S3File(f"{store.scheme}://{name}/k", options=store.options).write_bytes(b"v")
    refused = native.S3Folder(f"{store.scheme}://{name}/", options=dict(store.options, allow_bucket_deletion="false"))
    with pytest.raises(PermissionError, match=f"this client is not allowed to delete the bucket {name}"):
        refused.remove(recursive=True)
    folder.remove(recursive=True)
    folder.remove(recursive=True)  # a bucket that is gone is removed already
    with pytest.raises(IsADirectoryError):
        folder.write_bytes(b"bytes")


def bucket_names(store):
    if store.provider == "s3":
        return [b["Name"] for b in store.peer.list_buckets()["Buckets"]]
    if store.provider == "gs":
        return [b.name for b in store.peer.list_buckets()]
    return [c.name for c in store.peer.list_containers()]


def test_folders_truncate_only_to_nothing_which_makes_their_bucket(store):
    name = f"cut-{uuid.uuid4().hex[:10]}"
    root = native.S3Folder(f"{store.scheme}://{name}/", options=store.options)
    with pytest.raises(IsADirectoryError, match=re.escape(
            f"expected a truncation to 0 for the directory {store.scheme}://{name}/, got 1")):
        root.truncate(1)
    native.S3Folder(f"{store.scheme}://{name}/deep/er", options=store.options).truncate(0)
    assert name not in bucket_names(store)  # key prefixes exist only through their objects
    root.truncate(0)
    assert name in bucket_names(store)
    root.truncate(0)  # the bucket is ours already
    root.remove(recursive=True)


def test_a_zip_archive_kept_in_an_object_on_moto():
    """The zip handles write an archive into an object, shrink it and read it
    back (a C++ test, run here against moto); zipfile reads what they left."""
    executable = ROOT / "build" / "py" / "tessmar_tests_s3"
    if not executable.exists():
        pytest.skip("the C++ tests are not built")
    store = store_of("s3")
    key = store.prefix() + "archive.zip"
    variables = dict(os.environ, TESSMAR_TEST_S3_ENDPOINT=store.server.endpoint,
                     TESSMAR_TEST_ZIP_OBJECT=store.location(key))
    run = subprocess.run([str(executable), "--gtest_filter=ZipArchiveInAnObject.*"], env=variables,
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0 and "[  PASSED  ] 1 test" in run.stdout, run.stdout[-4000:] + run.stderr[-2000:]
    with zipfile.ZipFile(io.BytesIO(store.get(key))) as archive:
        assert archive.testzip() is None
        assert sorted(archive.namelist()) == ["data/a.csv", "data/empty.txt", "notes.txt"]
        assert (archive.read("data/a.csv"), archive.read("notes.txt")) == (b"id,px\n1,101.5\n", b"kept")


def test_locations_and_their_display():
    store = store_of("s3")
    with pytest.raises(ValueError, match="expected an object-store location naming a container, got https://h/p"):
        native.S3File("https://h/p", options=store.options)
    with pytest.raises(ValueError, match='expected Azure Blob Storage container name, got ""'):
        native.S3Folder("", "k", provider="azure", options={"account_name": "a"})
    with pytest.raises(ValueError, match="expected a boolean for anonymous"):
        native.S3File(store.location("k"), options={"anonymous": "perhaps"})
    parted = native.S3File(store.bucket, "a b/c", provider="s3", options=dict(store.options, unused=None))
    assert str(parted) == store.location("a%20b/c")
    secret = native.S3File("s3://ID:TOPSECRET@bkt/k?X-Amz-Signature=SIGNED&WebIdentityToken=WEBID",
                           options=store.options)
    shown = str(secret) + repr(secret)
    assert "TOPSECRET" not in shown and "SIGNED" not in shown and "WEBID" not in shown
    joined = f'expected a container to resolve "x" against, got the file {store.location("k")}'
    with pytest.raises(ValueError, match=re.escape(joined) + "$"):
        native.S3File(store.location("k"), options=store.options).joinpath("x")


# ----- a recording server in this process ------------------------------------


def s3_options(server):
    return {"endpoint": f"http://127.0.0.1:{server.server_port}", "access_key_id": "AKID",
            "secret_access_key": "SECRET", "region": "us-east-1"}


def test_signatures_verify_with_botocore_and_the_interpreter_is_free(recorder):
    """The server runs on a thread of this interpreter: it could not answer a
    call that held the interpreter lock."""
    from botocore.credentials import Credentials

    handle = native.S3File("s3://bkt/dir/obj.txt", options=s3_options(recorder))
    handle.write_bytes(b"payload")
    method, path, headers, body = recorder.received[0]
    assert (method, path, body) == ("PUT", "/bkt/dir/obj.txt", b"payload")
    expected = botocore_signature(recorder, recorder.received[0], Credentials("AKID", "SECRET"), "s3", "us-east-1")
    assert {k.lower(): v for k, v in headers.items()}["authorization"].endswith("Signature=" + expected)


def test_listing_pages_that_lose_their_way_fail(recorder):
    """More pages announced with no token, or the token just sent, end the
    listing with an error: a clear never reports success with keys left."""
    page = ("<ListBucketResult><IsTruncated>true</IsTruncated><Contents><Key>p/k</Key><Size>1</Size></Contents>"
            "{token}</ListBucketResult>")
    for token in ["", "<NextContinuationToken>same</NextContinuationToken>"]:
        recorder.received.clear()

        def script(handler, token=token):
            sent = "continuation-token=same" in handler.path
            if handler.command == "GET":
                return 200, {}, page.format(token=token if (token or not sent) else "").encode()
            return 200, {}, b"<DeleteResult/>"

        recorder.script = script
        folder = native.S3Folder("s3://bkt/p/", options=s3_options(recorder))
        with pytest.raises(ValueError, match="ListObjectsV2 at \"s3://bkt/\" failed with 200 MalformedResponse: a "
                           "listing page said more follow without a new continuation token"):
            folder.clear()
        assert len([r for r in recorder.received if r[0] == "GET"]) <= 2
        assert not any(r[0] == "POST" for r in recorder.received)


def test_resumable_upload_to_another_host_is_refused(recorder):
    recorder.script = lambda handler: (200, {"Location": "http://127.0.0.2:9/upload?id=1"}, b"")
    options = {"endpoint": f"http://127.0.0.1:{recorder.server_port}", "access_token": "TOKEN",
               "multipart_threshold": "1", "multipart_part_size": "256KiB"}
    handle = native.S3File("gs://bkt/k", options=options)
    with pytest.raises(ValueError, match="a resumable upload without a Location"):
        handle.write_bytes(b"x" * 10)
    assert len(recorder.received) == 1


def test_path_resolution_lists_at_most_twice_and_remembers(recorder):
    """Key 'a' whose first listed key is 'a.txt' looks again under 'a/'; the
    role found (nothing, too) is kept until close; containers need no listing."""
    objects = {"prefix=a&": ["a.txt"], "prefix=a%2F": ["a/b"]}

    def script(handler):
        query = handler.path.split("?", 1)[1] + "&"
        keys = next((v for k, v in objects.items() if k in query), [])
        contents = "".join(f"<Contents><Key>{k}</Key><Size>1</Size></Contents>" for k in keys[:1])
        return 200, {}, f"<ListBucketResult>{contents}</ListBucketResult>".encode()

    recorder.script = script
    options = s3_options(recorder)
    folder_like = native.S3Path("s3://bkt/a", options=options)
    assert folder_like.kind == "directory" and folder_like.is_dir()
    assert len(recorder.received) == 2
    nothing = native.S3Path("s3://bkt/n", options=options)
    assert nothing.read_bytes() == b"" and nothing.size == 0 and nothing.kind == "unknown"
    assert len(recorder.received) == 3  # an empty first listing settles it; then the answer is kept
    nothing.close()
    assert nothing.kind == "unknown" and len(recorder.received) == 4
    for container in ("s3://bkt/", "s3://bkt/a/", "s3://bkt/a/*.csv"):
        assert native.S3Path(container, options=options).kind == "directory"
    assert len(recorder.received) == 4


def test_tls_trusts_the_bundle_it_is_given(recorder, tmp_path):
    """A certificate made here: trusted through `ca_bundle`, refused without
    it, and a refused handshake is not tried again."""
    import datetime
    import ipaddress
    import ssl

    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
    now = datetime.datetime.now(datetime.timezone.utc)
    certificate = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
                   .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(hours=1))
                   .not_valid_after(now + datetime.timedelta(days=1))
                   .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]),
                                  critical=False)
                   .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
                   .sign(key, hashes.SHA256()))
    pem = tmp_path / "cert.pem"
    pem.write_bytes(certificate.public_bytes(serialization.Encoding.PEM))
    private = tmp_path / "key.pem"
    private.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption()))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, private)
    recorder.socket = context.wrap_socket(recorder.socket, server_side=True)
    recorder.script = lambda handler: (200, {"ETag": '"t"'}, b"")
    options = dict(s3_options(recorder), endpoint=f"https://127.0.0.1:{recorder.server_port}")

    native.S3File("s3://bkt/k", options=dict(options, ca_bundle=str(pem))).write_bytes(b"over TLS")
    assert recorder.received[-1][3] == b"over TLS"
    count = len(recorder.received)
    accepted = []
    accept = recorder.get_request

    def counting_accept():
        accepted.append(1)
        return accept()

    recorder.get_request = counting_accept
    refused = native.S3File("s3://bkt/k", options=options)
    with pytest.raises(OSError, match="PutObject"):
        refused.write_bytes(b"refused")
    time.sleep(0.2)
    assert len(recorder.received) == count and len(accepted) == 1  # (its release tries the upload once more)


def test_a_location_query_is_read_but_not_trusted(recorder):
    """Options in the location's query apply, but an endpoint named there
    gets no credentials unless the caller's own options name the same one."""
    endpoint = f"http://127.0.0.1:{recorder.server_port}"
    keys = {"access_key_id": "AKID", "secret_access_key": "SECRET", "region": "us-east-1"}
    native.S3File(f"s3://bkt/k?endpoint={endpoint}", options=keys).write_bytes(b"x")
    assert not any(name.lower() == "authorization" for name in recorder.received[-1][2])
    native.S3File(f"s3://bkt/k?endpoint={endpoint}", options=dict(keys, endpoint=endpoint)).write_bytes(b"y")
    assert any(name.lower() == "authorization" for name in recorder.received[-1][2])
    with pytest.raises(ValueError, match="expected a whole number for max_attempts"):
        native.S3File("s3://bkt/k?max_attempts=many", options=keys)


def test_byte_streams_read_from_a_server_in_this_process(recorder):
    """Each step of a byte stream reads with the interpreter released; a
    server that ignores ranges is read past the bytes it repeats."""
    recorder.script = lambda handler: (200, {"ETag": '"v"'}, b"0123456789")
    handle = native.S3File("s3://bkt/k", options=s3_options(recorder))
    assert list(handle.pstream_bytes(0, 4)) == [b"0123", b"4567", b"89"]
    assert handle.read_range_bytes(3, 4) == b"3456"


def ranged(data):
    """A recorder script serving `data()` as an object: HEAD its size, a GET
    its Range (206, or 416 past the end) or all of it."""
    def script(handler):
        held = data()
        asked = {k.lower(): v for k, v in handler.headers.items()}.get("range")
        if handler.command != "GET" or asked is None:
            return 200, {"ETag": '"v"'}, held
        first, last = (int(v) for v in asked.split("=")[1].split("-"))
        if first >= len(held):
            return 416, {"Content-Range": f"bytes */{len(held)}"}, b""
        body = held[first : last + 1]
        return 206, {"ETag": '"v"', "Content-Range": f"bytes {first}-{first + len(body) - 1}/{len(held)}"}, body

    return script


@pytest.mark.parametrize(
    "read, expected, sent_range",
    [
        (lambda h: h.read_bytes(), b"0123456789", None),
        (lambda h: h.read_range_bytes(3, 4), b"3456", "bytes=3-6"),
        (lambda h: h.read_range_bytes(8, 100), b"89", "bytes=8-107"),
        (lambda h: h.read_text(), "0123456789", None),
    ],
)
def test_a_read_of_an_unopened_object_is_one_get(recorder, read, expected, sent_range):
    recorder.script = ranged(lambda: b"0123456789")
    handle = native.S3File("s3://bkt/k.bin", options=s3_options(recorder))
    assert read(handle) == expected
    sent = [(method, {k.lower(): v for k, v in headers.items()}.get("range")) for method, _, headers, _ in
            recorder.received]
    assert sent == [("GET", sent_range)]


def test_an_object_that_shrank_since_open_reads_what_is_left(recorder):
    held = [bytes(range(100))]
    recorder.script = ranged(lambda: held[0])
    handle = native.S3File("s3://bkt/k", options=s3_options(recorder))
    handle.open()
    assert handle.size == 100
    held[0] = b"short"
    assert handle.read_range_bytes(2, 90) == b"ort"
    assert handle.read_bytes() == b"short" and handle.size == 5
    assert [r[0] for r in recorder.received] == ["HEAD", "GET", "GET"]


class _FirstHeadRefused(object_stores._Forward):
    """Refuses the first metadata request with an answer no client retries."""

    def do_HEAD(self):
        if self.server.refused:
            return self.do_any()
        self.server.refused = True
        self.server.received.append((self.command, self.path, None))
        self.send_response(403)
        self.send_header("Content-Length", "0")
        self.end_headers()


def _heads(proxy):
    return sum(method == "HEAD" for method, _, _ in proxy.take())


@pytest.mark.parametrize("opened", [True, False])
def test_object_metadata_is_fetched_once_while_the_handle_keeps_it(opened):
    moto = store_of("s3")
    key = moto.prefix() + "meta.bin"
    moto.put(key, b"0123456789")
    proxy = object_stores.Counting(moto)
    try:
        handle = native.S3File(moto.location(key), options=proxy.options)
        if opened:
            handle.open()
        assert (handle.size, handle.size) == (10, 10)
        assert _heads(proxy) == (1 if opened else 2)
    finally:
        proxy.stop()


@pytest.mark.parametrize("opened", [True, False])
def test_a_failed_metadata_request_is_asked_again(opened):
    moto = store_of("s3")
    key = moto.prefix() + "meta.bin"
    moto.put(key, b"0123456789")
    proxy = object_stores.Counting(moto, _FirstHeadRefused)
    proxy.server.refused = False
    try:
        handle = native.S3File(moto.location(key), options=proxy.options)
        if opened:
            with pytest.raises(ValueError, match="HeadObject .* failed with 403"):
                handle.open()
        else:
            assert handle.size == 0  # the size question swallows the failure
        assert _heads(proxy) == 1
        assert handle.size == 10 and handle.exists()
        assert _heads(proxy) == (1 if opened else 2)  # an open handle keeps what the second answer said
    finally:
        proxy.stop()


def test_the_kind_of_an_object_costs_one_request_and_none_once_open(recorder):
    recorder.script = lambda handler: (404, {}, b"")
    missing = native.S3File("s3://bkt/missing", options=s3_options(recorder))
    assert not missing.is_dir() and recorder.received == []
    assert not missing.exists() and [r[0] for r in recorder.received] == ["HEAD"]
    assert missing.kind == "unknown" and len(recorder.received) == 2  # not open: asked again
    missing.open()
    before = len(recorder.received)
    assert (missing.kind, missing.exists(), missing.is_file()) == ("unknown", False, False)
    missing.pwrite(0, b"x")  # staged over the empty object it fetched
    after = len(recorder.received)
    assert (missing.kind, missing.exists(), str(missing)) == ("file", True, "s3://bkt/missing")
    assert len(recorder.received) == after == before + 1
    recorder.script = lambda handler: (200, {"ETag": '"v"'}, b"abc")
    present = native.S3File("s3://bkt/there", options=s3_options(recorder))
    assert (present.kind, present.exists(), present.is_file(), present.is_dir()) == ("file", True, True, False)


def test_listings_are_lazy_narrowed_and_pulled_with_the_interpreter_free(recorder):
    """Nothing is sent before the first pull; a glob asks only for the keys
    its literal head allows; each page comes from this same interpreter."""
    def script(handler):
        query = handler.path.split("?", 1)[1]
        contents = "<Contents><Key>p/part-1.csv</Key><Size>3</Size></Contents>" if "part-" in query else ""
        return 200, {}, f"<ListBucketResult>{contents}</ListBucketResult>".encode()

    recorder.script = script
    folder = native.S3Folder("s3://bkt/p/", options=s3_options(recorder))
    listing = folder.iterdir()
    globbed = folder.glob("part-*.csv")
    assert recorder.received == []
    assert list(listing) == []
    assert [str(h) for h in globbed] == ["s3://bkt/p/part-1.csv"]
    sent = [path.split("?", 1)[1] for _, path, _, _ in recorder.received]
    assert "prefix=p%2F&" in sent[0] + "&" and "delimiter=%2F" in sent[0]
    assert "prefix=p%2Fpart-" in sent[1] and "delimiter=%2F" in sent[1]
    assert [str(h) for h in folder.glob("part-*/x")] == []  # more than one level: no delimiter
    assert "prefix=p%2Fpart-" in recorder.received[-1][1] and "delimiter" not in recorder.received[-1][1]
    # A page that fails after the first: its children, then the error, then the end.
    first = ("<ListBucketResult><IsTruncated>true</IsTruncated><NextContinuationToken>t2</NextContinuationToken>"
             "<Contents><Key>p/a/</Key><Size>0</Size></Contents><Contents><Key>p/a/x</Key><Size>1</Size></Contents>"
             "<Contents><Key>p/</Key><Size>0</Size></Contents></ListBucketResult>")

    def paged(handler):
        if "continuation-token=t2" in handler.path:
            return 403, {}, b"<Error><Code>AccessDenied</Code></Error>"
        return 200, {}, first.encode()

    recorder.script = paged
    walk = folder.ls(recursive=True)
    assert [str(next(walk)), str(next(walk))] == ["s3://bkt/p/a/", "s3://bkt/p/a/x"]
    with pytest.raises(ValueError, match="failed with 403 AccessDenied"):
        next(walk)
    assert list(walk) == []

    recorder.script = lambda handler: (403, {}, b"<Error><Code>AccessDenied</Code></Error>")
    unreadable = native.S3Path("s3://bkt/q", options=s3_options(recorder))
    listing = unreadable.iterdir()
    with pytest.raises(ValueError, match="ListObjectsV2 .* failed with 403 AccessDenied"):
        next(listing)
    assert list(listing) == []


def test_a_window_digest_is_one_ranged_request(recorder):
    import xxhash

    data = bytes(range(256)) * 1024

    def script(handler):
        first, last = (int(v) for v in handler.headers["Range"].split("=")[1].split("-"))
        body = data[first : last + 1]
        return 206, {"ETag": '"v"', "Content-Range": f"bytes {first}-{first + len(body) - 1}/{len(data)}"}, body

    recorder.script = script
    handle = native.S3File("s3://bkt/k", options=s3_options(recorder))
    assert int(handle.read_range_digest(10, 100000)) == xxhash.xxh3_64_intdigest(data[10:100010])
    ranges = [{k.lower(): v for k, v in headers.items()}["range"] for _, _, headers, _ in recorder.received]
    assert ranges == ["bytes=10-100009"]
    assert int(handle.read_range_digest(5, 2**64 - 1, "xxh64")) == xxhash.xxh64_intdigest(data[5:])
    assert {k.lower(): v for k, v in recorder.received[-1][2].items()}["range"] == f"bytes=5-{2**64 - 1}"


def test_parquet_reads_and_writes_through_an_object_s_pyarrow_files():
    import pyarrow as pa
    import pyarrow.parquet as pq

    store = store_of("s3")
    prefix = store.prefix()
    table = pa.table({"id": list(range(1000)), "name": [f"n{i}" for i in range(1000)]})
    sink = io.BytesIO()
    pq.write_table(table, sink, row_group_size=100)
    store.put(prefix + "t.parquet", sink.getvalue())
    stored = native.S3File(store.location(prefix + "t.parquet"), options=store.options)
    assert pq.read_table(stored.open_input_file()).equals(table)
    written = native.S3File(store.location(prefix + "w.parquet"), options=store.options)
    with written.open_output_stream() as out:
        pq.write_table(table, out)
    written.close()
    assert pq.read_table(io.BytesIO(store.get(prefix + "w.parquet"))).equals(table)


def test_a_location_given_to_the_constructor_takes_its_options_from_the_environment(monkeypatch):
    import pyarrow as pa
    import pyarrow.parquet as pq

    store = store_of("s3")
    for name, value in [("AWS_ENDPOINT_URL", store.options["endpoint"]), ("AWS_ACCESS_KEY_ID", "testing"),
                        ("AWS_SECRET_ACCESS_KEY", "testing"), ("AWS_REGION", "us-east-1")]:
        monkeypatch.setenv(name, value)
    table = pa.table({"id": [1, 2, 3]})
    sink = io.BytesIO()
    pq.write_table(table, sink)
    key = store.prefix() + "t.parquet"
    store.put(key, sink.getvalue())
    handle = native.IOBase(store.location(key))
    assert type(handle) is native.Parquet
    assert handle.read_arrow().into_arrow_reader().read_all() == table
    assert type(handle.into_handle()) is native.S3Path


def test_a_store_handle_under_roles_publishes_on_release_with_the_interpreter_free(recorder):
    """The roles a name gives sit above the object: dropping them publishes
    what it staged, with the lock let go for the server on this interpreter."""
    recorder.script = lambda handler: (404, {}, b"") if handler.command == "GET" else (200, {"ETag": '"v"'}, b"")
    staged = native.S3File("s3://bkt/dir/notes.txt", options=s3_options(recorder))
    staged.pwrite(0, b"staged")
    wrapped = staged.into_text().buffered()
    del staged
    before = len(recorder.received)
    del wrapped
    assert [(method, body) for method, path, headers, body in recorder.received[before:]] == [("PUT", b"staged")]
