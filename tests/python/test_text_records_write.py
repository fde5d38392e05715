"""Plain-text rows written from Arrow data onto storage handles: the bytes
the standard library writes for the same bodies, every charset, the content
codings, the terminator repair, and appends on several handle kinds."""
import csv
import gzip
import io
import subprocess
import sys
import textwrap
import zlib

import pyarrow as pa
import pyarrow.csv as pacsv
import pyarrow.fs as pafs
import pytest

import tessmar._native as native
from object_stores import quiet, recorder  # noqa: F401

BODIES = ["a", "b c", "é€", "tab\there", "x\x1fy", '"quoted"', "comma,semi;"]


def csv_oracle(bodies, terminator="\n"):
    out = io.StringIO()
    writer = csv.writer(out, delimiter="\x1f", quoting=csv.QUOTE_NONE, quotechar=None, lineterminator=terminator,
                        escapechar=None)
    for body in bodies:
        writer.writerow([body])
    return out.getvalue()


def table(bodies, name="body"):
    return pa.table({"n": list(range(len(bodies))), name: bodies})


def test_lines_match_the_csv_writer_and_read_back(tmp_path):
    plain = [b for b in BODIES if "\x1f" not in b]  # the oracle would quote its own delimiter
    handle = native.LocalFile(tmp_path / "x.txt")
    handle.overwrite_arrow_table(table(plain))
    stored = (tmp_path / "x.txt").read_bytes()
    assert stored == csv_oracle(plain).encode()
    back = pacsv.read_csv(tmp_path / "x.txt", read_options=pacsv.ReadOptions(column_names=["body"]),
                          parse_options=pacsv.ParseOptions(delimiter="\x1f", quote_char=False))
    assert back.column("body").to_pylist() == plain


@pytest.mark.parametrize(
    "charset", ["utf-8", "utf-16le", "utf-16be", "us-ascii", "iso-8859-1", "iso-8859-2", "iso-8859-15",
                "windows-1250", "windows-1251", "windows-1252", "ibm437", "ibm850", "macintosh"],
)
def test_every_charset_writes_what_str_encode_writes(tmp_path, charset):
    python_name = {"ibm437": "cp437", "ibm850": "cp850", "macintosh": "mac_roman"}.get(charset, charset)
    bodies = ["plain", "more text"]
    handle = native.LocalFile(tmp_path / "x.txt")
    handle.media_type = f"text/plain;charset={charset}"
    handle.append_arrow_table(table(bodies[:1]))
    handle.append_arrow_table(table(bodies[1:]))
    assert (tmp_path / "x.txt").read_bytes() == "".join(b + "\n" for b in bodies).encode(python_name)


@pytest.mark.parametrize(("charset", "body"), [("iso-8859-1", "€"), ("windows-1252", "\x81")])
def test_a_character_the_charset_lacks_is_refused_and_nothing_stored(tmp_path, charset, body):
    path = tmp_path / "x.txt"
    path.write_bytes(b"kept\n")
    handle = native.LocalFile(path)
    handle.media_type = f"text/plain;charset={charset}"
    with pytest.raises(ValueError, match=f"invalid {charset} data at byte"):
        handle.append_arrow_table(table(["plain", body]))
    assert path.read_bytes() == b"kept\n"


@pytest.mark.parametrize("coding, decode", [("gzip", gzip.decompress), ("zlib", zlib.decompress)])
def test_coded_text_is_rewritten_whole(tmp_path, coding, decode):
    path = tmp_path / f"x.txt"
    handle = native.LocalFile(path)
    handle.media_type = f"text/plain;encodings=application/{coding}"
    path.write_bytes(gzip.compress(b"a") if coding == "gzip" else zlib.compress(b"a"))
    handle.append_arrow_table(table(["b"]))
    handle.append_arrow_reader(pa.RecordBatchReader.from_batches(table(["c"]).schema, table(["c"]).to_batches()))
    assert decode(path.read_bytes()) == b"a\nb\nc\n"
    assert list(tmp_path.iterdir()) == [path]


def test_refused_bodies_leave_the_text_as_it_was(tmp_path):
    path = tmp_path / "x.txt"
    path.write_bytes(b"kept")
    handle = native.LocalFile(path)
    for bad in (["ok", None], ["two\nlines"], [""]):
        with pytest.raises(Exception):
            handle.append_arrow_table(table(bad))
    with pytest.raises(Exception, match="body column"):
        handle.append_arrow_table(pa.table({"text": ["x"]}))
    assert path.read_bytes() == b"kept"


@pytest.mark.parametrize("name", ["x.txt", "x.txt.gz"])
def test_a_terminator_that_begins_as_it_ends_never_ends_a_line_early(tmp_path, name):
    # Under "||" a body or stored line ending in "|" would read back cut short.
    options = native.TextOptions()
    options.linesep = "||"
    handle = native.LocalFile(tmp_path / name)
    handle.overwrite_arrow_table(table(["ab", "|c", "a|b"]), options=options)
    assert [line.body for line in handle.read_text_lines(options=options)] == ["ab", "|c", "a|b"]
    stored = (tmp_path / name).read_bytes()
    with pytest.raises(ValueError, match=r"\$\[0\]\.body: expected one line body without its record terminator, "
                                         r"got one whose end begins it"):
        handle.append_arrow_table(table(["ab|", "c"]), options=options)
    assert (tmp_path / name).read_bytes() == stored
    unterminated = b"a|" if name == "x.txt" else gzip.compress(b"a|")
    (tmp_path / name).write_bytes(unterminated)
    with pytest.raises(ValueError, match=r"\$\.body: expected stored text whose last line the record terminator can "
                                         r"end, got one whose end begins the terminator"):
        native.LocalFile(tmp_path / name).append_arrow_table(table(["b"]), options=options)
    assert (tmp_path / name).read_bytes() == unterminated


def test_appends_on_other_kinds(tmp_path):
    memory = native.IOBase.from_bytes(b"a")
    memory.media_type = "text/plain"
    memory.append_arrow_table(table(["b"]))
    assert memory.read_bytes() == b"a\nb\n"
    local = pafs.LocalFileSystem()
    bound = native.FsFile(local, str(tmp_path / "fs.txt"))
    bound.media_type = "text/plain"
    bound.append_arrow_table(table(["x"]))
    bound.append_arrow_table(table(["y"]))
    assert (tmp_path / "fs.txt").read_bytes() == b"x\ny\n"


def test_each_object_store_commit_is_one_upload(recorder, monkeypatch, tmp_path):
    """Every append or overwrite publishes the object with one whole upload, a
    reader of several batches being one commit; a refused row and a flush with
    nothing changed send nothing."""
    quiet(monkeypatch, tmp_path)
    stored = {"/bkt/log.txt": b"a"}

    def script(handler):
        if handler.command == "GET" and "list-type=2" in handler.path:
            # The search for an enclosing table lists "metadata" beside the object.
            return 200, {}, (b'<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>bkt</Name>'
                             b'<KeyCount>0</KeyCount><IsTruncated>false</IsTruncated></ListBucketResult>')
        if handler.command == "PUT":
            stored[handler.path] = handler.server.received[-1][3]
            return 200, {"ETag": '"e"'}, b""
        # Sizes come from a metadata request: it answers the stored length.
        if handler.command in ("GET", "HEAD") and handler.path in stored:
            return 200, {"ETag": '"e"'}, stored[handler.path]
        return 404, {}, b""

    recorder.script = script
    handle = native.S3File("s3://bkt/log.txt", options={
        "endpoint": f"http://127.0.0.1:{recorder.server_port}", "access_key_id": "AKID",
        "secret_access_key": "SECRET", "region": "us-east-1"})
    handle.media_type = "text/plain"

    def uploads(write, *args):
        before = len(recorder.received)
        write(*args)
        return [r[3] for r in recorder.received[before:] if r[0] == "PUT"]

    rows = table(["d", "e", "f"])
    batches = pa.RecordBatchReader.from_batches(rows.schema, rows.to_batches(max_chunksize=1))
    assert uploads(handle.append_arrow_table, table(["b", "c"])) == [b"a\nb\nc\n"]
    assert uploads(handle.append_arrow_reader, batches) == [b"a\nb\nc\nd\ne\nf\n"]
    assert uploads(handle.overwrite_arrow_table, table(["x", "y"])) == [b"x\ny\n"]
    before = len(recorder.received)
    with pytest.raises(ValueError, match=r"\$\[1\]\.body"):
        handle.append_arrow_table(table(["w", None]))
    handle.flush()
    assert [r for r in recorder.received[before:] if "list-type=2" not in r[1]] == []
    assert stored["/bkt/log.txt"] == b"x\ny\n"


def test_a_replacement_cut_short_keeps_the_old_file(tmp_path):
    path = tmp_path / "x.txt.gz"
    path.write_bytes(gzip.compress(b"precious\n"))
    script = textwrap.dedent(
        f"""
        import resource, signal
        import pyarrow as pa
        import tessmar._native as native
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        handle = native.LocalFile({str(path)!r})
        handle.media_type = "text/plain;encodings=application/gzip"
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
        try:
            handle.append_arrow_table(pa.table({{"body": [str(i) * 50 + "x" for i in range(20000)]}}))
        except OSError as error:
            print("refused", error)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert done.stdout.startswith("refused"), done.stdout + done.stderr
    assert gzip.decompress(path.read_bytes()) == b"precious\n"
    assert list(tmp_path.iterdir()) == [path]


def big_bodies(rows=40_000):
    # About 3.5 MiB in one batch: several windows of a streamed replacement.
    return [f"{i:06d} " + "é" * (i % 50) + "x" * (i % 7) for i in range(rows)]


@pytest.mark.parametrize(
    "layout",
    [pa.utf8(), pa.large_utf8(), pa.string_view(), pa.dictionary(pa.int32(), pa.utf8())],
    ids=["utf8", "large", "view", "dictionary"],
)
@pytest.mark.parametrize(
    ("media", "linesep"),
    [("text/plain", None), ("text/plain", "\\r\\n"), ("text/plain;charset=utf-16le", None),
     ("text/plain;encodings=application/gzip", ";;")],
)
def test_a_streamed_replacement_stores_what_a_whole_one_stores(tmp_path, layout, media, linesep):
    bodies = big_bodies()
    column = pa.array(bodies).dictionary_encode() if pa.types.is_dictionary(layout) else pa.array(bodies, layout)
    rows = pa.table({"body": column})
    options = native.TextOptions()
    options.linesep = linesep
    path = tmp_path / "x.txt"
    path.write_bytes(b"old")
    local = native.LocalFile(path)
    local.media_type = media
    local.overwrite_arrow_table(rows, options=options)
    memory = native.Buffer.from_bytes(b"old")
    memory.media_type = media
    memory.overwrite_arrow_table(rows, options=options)
    assert path.read_bytes() == memory.read_bytes()
    assert list(tmp_path.iterdir()) == [path]
    lines = "".join(b + (linesep or "\\n").encode().decode("unicode_escape") for b in bodies)
    stored = gzip.decompress(path.read_bytes()) if "gzip" in media else path.read_bytes()
    assert stored == lines.encode("utf-16le" if "utf-16" in media else "utf-8")


@pytest.mark.parametrize("bad", [None, "", "two\nlines"])
def test_a_row_refused_in_a_late_window_keeps_the_old_file(tmp_path, bad):
    bodies = big_bodies()
    bodies[-2] = bad
    path = tmp_path / "x.txt"
    path.write_bytes(b"kept")
    handle = native.LocalFile(path)
    handle.media_type = "text/plain"
    with pytest.raises(ValueError, match=rf"\$\[{len(bodies) - 2}\]\.body"):
        handle.overwrite_arrow_table(pa.table({"body": bodies}))
    assert path.read_bytes() == b"kept"
    assert list(tmp_path.iterdir()) == [path]
