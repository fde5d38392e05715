"""Record media and zip members from Python: `into_text` and `into_media`
move a handle into a medium, a `file:` location with a fragment names a zip
member, records read through either equal what pyarrow and polars read from
the same bytes, and what a medium writes reads back in pyarrow and fastavro."""
import io
import json
import zipfile

import polars as pl
import pyarrow as pa
import pyarrow.json as pj
import pytest

from conftest import read_avro, read_ipc_stream, read_parquet
import tessmar._native as native

PARQUET = "application/vnd.apache.parquet"
STREAM = "application/vnd.apache.arrow.stream"


def buffer(data=b"", media=None):
    handle = native.IOBase.from_bytes(data)
    if media is not None:
        handle.media_type = media
    return handle


@pytest.mark.parametrize(
    "media, convert, cls, shown",
    [
        (None, "into_text", native.Text, 'Text(Buffer("<memory>"))'),
        (PARQUET, "into_media", native.Parquet, 'Parquet(Buffer("<memory>"))'),
        (STREAM, "into_media", native.Ipc, 'Ipc(Buffer("<memory>"))'),
        ("application/vnd.apache.arrow.file", "into_media", native.Ipc, 'Ipc(Buffer("<memory>"))'),
        ("application/avro", "into_media", native.Avro, 'Avro(Buffer("<memory>"))'),
        # No medium of its own: the handle comes back as it is.
        ("application/json", "into_media", native.Buffer, 'Buffer("<memory>")'),
        ("text/plain", "into_media", native.Text, 'Text(Buffer("<memory>"))'),
    ],
)
def test_conversions_move_the_handle(media, convert, cls, shown):
    old = buffer(b"abc", media)
    new = getattr(old, convert)()
    assert type(new) is cls and repr(new) == shown and new.read_bytes() == b"abc"
    with pytest.raises(ValueError, match="consumed by a conversion"):
        old.read_bytes()


@pytest.mark.parametrize("media", [PARQUET, "application/avro"])
def test_a_plain_text_medium_refuses_container_options_and_keeps_its_bytes(media):
    medium = buffer(b"previous", "text/plain; charset=utf-8").into_media()
    assert type(medium) is native.Text
    with pytest.raises(ValueError, match=r"^invalid record value at \$\.encoding: expected plain-text record options, "
                                         f"got {media}"):
        medium.overwrite_arrow_table(pa.table({"a": [1]}), options=native.RecordOptions(media))
    assert medium.read_bytes() == b"previous"


def test_media_layers_stay_single_and_pass_the_coding_through():
    assert issubclass(native.Parquet, native.Media) and issubclass(native.Ipc, native.Media)
    assert issubclass(native.Avro, native.Media)
    assert issubclass(native.Media, native.IOBase) and issubclass(native.Text, native.IOBase)
    text = buffer(b"x").into_text().into_text(native.TextOptions())
    assert repr(text) == 'Text(Buffer("<memory>"))'
    again = buffer(b"x", PARQUET).into_media().into_media()
    assert repr(again) == 'Parquet(Buffer("<memory>"))'
    coded = buffer(b"x", "application/json;encodings=application/gzip").into_coded()
    assert coded.into_text().codec == "gzip"
    with pytest.raises(TypeError, match="cannot be converted to 'TextOptions'"):
        buffer().into_text(options=5)


ROWS = [{"id": i, "price": i * 0.25, "name": f"name {i}", "flag": i % 3 == 0} for i in range(2500)]
LINES = "".join(json.dumps(row) + "\n" for row in ROWS).encode()


def zip_with(tmp_path, name, data):
    archive = tmp_path / "bundle.zip"
    with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as out:
        out.writestr("readme.txt", b"not rows")
        out.writestr(name, data)
    return archive


def rows_of(reader):
    return reader.into_arrow_reader().read_all().to_pylist()


def test_zip_members_and_media_read_json_lines_as_the_peers_do(tmp_path):
    theirs = pj.read_json(io.BytesIO(LINES)).to_pylist()
    assert theirs == pl.read_ndjson(io.BytesIO(LINES)).to_dicts() == ROWS
    member = native.IOBase(f"{zip_with(tmp_path, 'data/rows.jsonl', LINES).as_uri()}#data/rows.jsonl")
    assert type(member) is native.IOBase and member.kind == "file"
    # 2,500 lines read as several windows of one reader.
    assert rows_of(member.read_arrow()) == theirs
    # A medium whose bytes hold a document reads the document, whatever its own encoding.
    for media in (PARQUET, STREAM):
        medium = buffer(LINES, media).into_media()
        medium.media_type = "application/x-ndjson"
        assert rows_of(medium.read_arrow()) == theirs
    assert rows_of(buffer(LINES, "application/x-ndjson").into_text().read_arrow()) == theirs


FLAT = pa.field("row", pa.struct([("a", pa.int64()), ("n", pa.int8()), ("u", pa.uint64()), ("f", pa.float64()),
                                   ("s", pa.string()), ("l", pa.large_string()), ("b", pa.bool_())]), nullable=False)
# Past the first window (1,024 lines) the lines of a flat root are built
# straight into columns; a line that path does not take sends its window
# the general way.
HEAD = "".join(json.dumps({"a": -i, "n": i % 100, "u": i, "f": i / 4, "s": f"s{i}", "l": "é" * (i % 3), "b": i % 2 == 0})
               + "\n" for i in range(1030))


def read_flat(text, media="application/x-ndjson"):
    handle = buffer(text.encode(), media)  # read as the rows are pulled: it must outlive the reader
    return handle.read_arrow(field=FLAT).into_arrow_reader().read_all()


@pytest.mark.parametrize(
    "tail",
    [
        pytest.param('{"a": null, "n": null, "u": null, "f": null, "s": null, "l": null, "b": null}\n{}\n{"s": "x"}\n',
                     id="nulls and missing members"),
        pytest.param('{"b": false, "l": "", "s": "z", "f": 1e-3, "u": 7, "n": -1, "a": 2}\n{"a": 3}\n', id="member order"),
        pytest.param('\n  \t\n{"a": 1}\r\n\r\n{"a": 2}', id="blank lines, CRLF, no last terminator"),
        pytest.param('{"s": "tab\\t \\"q\\" \\u00e9 \\ud83d\\ude00 ß", "l": "\\u0000"}\n', id="escapes"),
        pytest.param('{"a": -9223372036854775808, "n": -128, "u": 18446744073709551615}\n{"a": 9223372036854775807, "n": 127}\n',
                     id="integer bounds"),
        pytest.param('{"f": -0}\n{"f": -0.0}\n{"f": 2.5E+300}\n{"f": 1e-400}\n', id="signed zeros and exponents"),
        # Values the general read converts: its window goes that way, later ones straight again.
        pytest.param('{"a": "5", "s": 5, "l": true, "f": "1.5"}\n' + HEAD, id="converted values"),
    ],
)
def test_json_lines_past_the_first_window_read_as_one_document_does(tail):
    ours = read_flat(HEAD + tail)
    lines = [line.strip() for line in (HEAD + tail).splitlines() if line.strip()]
    theirs = read_flat("[" + ",".join(lines) + "]", "application/json")
    assert ours.schema == theirs.schema and ours.num_rows == len(lines)
    assert repr(ours.to_pylist()) == repr(theirs.to_pylist())


@pytest.mark.parametrize(
    "line, refusal",
    [
        ('{"a": 1.5}', r"\$\[1030\]\.row\.a: expected int64, got f64"),
        ('{"n": 128}', r"\$\[1030\]\.row\.n: expected int8, got u64"),
        ('{"u": -1}', r"\$\[1030\]\.row\.u: expected uint64, got i64"),
        ('{"f": 2}', r"\$\[1030\]\.row\.f: expected float64, got u64"),
        ('{"b": 0}', r"\$\[1030\]\.row\.b: expected boolean, got u64"),
        ('{"s": ["x"]}', r"\$\[1030\]\.row\.s: expected utf8, got serie"),
        ('{"z": 1}', r'\$\[1030\]\.row: unknown field "z"'),
        ("null", r"\$\[1030\]\.row: non-nullable field received null"),
        ('{"a": 1, "a": 2}', "JSON object contains a duplicate key"),
        ('{"a": 1', "expected ',' or '}' after JSON object value"),
    ],
)
def test_json_lines_past_the_first_window_are_refused_as_the_general_read_refuses(line, refusal):
    with pytest.raises(ValueError, match=refusal):
        read_flat(HEAD + line + "\n")


def test_zip_members_hold_stored_containers(tmp_path):
    table = pa.table({"a": [1, 2, 3], "s": ["x", "yy", None]})
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    member = native.IOBase(f"{zip_with(tmp_path, 't.arrows', sink.getvalue().to_pybytes()).as_uri()}#t.arrows")
    assert member.read_arrow_reader().read_all().equals(table)
    assert rows_of(member.read_arrow()) == table.to_pylist()


FIVE = pa.table({"a": pa.array([1, 2, 3, 4, 5], pa.int64()), "s": ["x", "yy", None, "z", "w"]})
TWO = pa.table({"a": pa.array([6, 7], pa.int64()), "s": ["u", None]})


def read_avro_table(path):
    return pa.Table.from_pylist(read_avro(path), schema=FIVE.schema)


@pytest.mark.parametrize(
    "name, cls, media, read",
    [
        ("t.parquet", native.Parquet, "application/vnd.apache.parquet", read_parquet),
        ("t.arrows", native.Ipc, "application/vnd.apache.arrow.stream", read_ipc_stream),
        ("t.avro", native.Avro, "application/avro", read_avro_table),
    ],
)
def test_media_writes_read_back_by_the_peers(tmp_path, name, cls, media, read):
    path = tmp_path / name
    medium = native.LocalFile(str(path)).into_media()
    assert type(medium) is cls
    options = native.RecordOptions(media)
    options.commit_row_size = 2
    with medium:
        medium.overwrite_arrow_table(FIVE, options=options)
        assert medium.row_size == 5 and medium.column_size == 2
        medium.append_arrow_table(TWO, options=native.RecordOptions(media))
        assert medium.row_size == 7
        field = medium.read_arrow_field(name="r")
    assert read(path).equals(pa.concat_tables([FIVE, TWO]))
    assert field.name == "r" and [child.name for child in field] == ["a", "s"]


@pytest.mark.parametrize(
    "name, given, expected",
    [
        ("t.parquet", "application/avro", "Parquet record options"),
        ("t.parquet", "text/plain", "Parquet record options"),
        ("t.arrows", "application/avro", "Arrow IPC record options"),
        ("t.arrows", "application/vnd.apache.parquet", "Arrow IPC record options"),
        ("t.avro", "application/vnd.apache.arrow.stream", "Avro record options"),
        ("t.avro", "application/vnd.apache.parquet", "Avro record options"),
    ],
)
def test_media_refuse_options_of_another_encoding(tmp_path, name, given, expected):
    path = tmp_path / name
    medium = native.LocalFile(str(path)).into_media()
    refusal = f"\\$.encoding: expected {expected}, got {given}"
    for write in (medium.overwrite_arrow_table, medium.append_arrow_table):
        with pytest.raises(ValueError, match=refusal):
            write(FIVE, options=native.RecordOptions(given))
    with pytest.raises(ValueError, match=refusal):
        medium.read_arrow_field(options=native.RecordOptions(given))
    assert not path.exists()


@pytest.mark.parametrize(
    "name, refusal",
    [
        ("t.parquet.gz", "expected an uncompressed parquet handle, got gzip coding"),
        ("t.avro.gz", "expected an Avro container without an outer content coding, got application/gzip"),
    ],
)
def test_coded_record_targets_are_refused(tmp_path, name, refusal):
    path = tmp_path / name
    with pytest.raises(ValueError, match=refusal):
        native.LocalFile(str(path)).into_media().overwrite_arrow_table(FIVE)
    assert not path.exists()


def test_a_document_reader_keeps_its_handle_alive():
    # The handle is dropped at once; the reader still reads every window through it.
    import gc
    lines = b"".join(json.dumps({"a": i, "s": str(i)}).encode() + b"\n" for i in range(5000))
    reader = buffer(lines, "application/x-ndjson").read_arrow()
    gc.collect()
    batches = reader.into_arrow_reader()
    del reader
    gc.collect()
    assert batches.read_all().column("a").to_pylist() == list(range(5000))


@pytest.mark.parametrize("zone", [None, "UTC"])
def test_json_lines_keep_the_ends_of_the_nanosecond_range(zone):
    # The earliest instants' midnight lies outside 64 bits; their clock brings them back.
    stamps = pa.array([-2**63 + 1, -2**63 + 999_999_999, 2**63 - 1], pa.timestamp("ns", zone))
    table = pa.table({"c": stamps})
    handle = native.Buffer.from_bytes(b"")
    handle.media_type = "application/x-ndjson"
    handle.write_arrow(table)
    back = handle.read_arrow(field=native.Field.from_arrow_schema(table.schema)).into_arrow_reader().read_all()
    assert back.column("c").to_pylist() == table.column("c").to_pylist()
