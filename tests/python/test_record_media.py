"""Record media and zip members from Python: `into_text` and `into_media`
move a handle into a medium, a `file:` location with a fragment names a zip
member, and records read through either equal what pyarrow and polars read
from the same bytes."""
import io
import json
import zipfile

import polars as pl
import pyarrow as pa
import pyarrow.json as pj
import pytest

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
        # No medium of its own: the handle comes back as it is.
        ("application/json", "into_media", native.Buffer, 'Buffer("<memory>")'),
        ("text/plain", "into_media", native.Buffer, 'Buffer("<memory>")'),
    ],
)
def test_conversions_move_the_handle(media, convert, cls, shown):
    old = buffer(b"abc", media)
    new = getattr(old, convert)()
    assert type(new) is cls and repr(new) == shown and new.read_bytes() == b"abc"
    with pytest.raises(ValueError, match="consumed by a conversion"):
        old.read_bytes()


def test_media_layers_stay_single_and_pass_the_coding_through():
    assert issubclass(native.Parquet, native.Media) and issubclass(native.Ipc, native.Media)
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


def test_zip_members_hold_stored_containers(tmp_path):
    table = pa.table({"a": [1, 2, 3], "s": ["x", "yy", None]})
    sink = pa.BufferOutputStream()
    with pa.ipc.new_stream(sink, table.schema) as writer:
        writer.write_table(table)
    member = native.IOBase(f"{zip_with(tmp_path, 't.arrows', sink.getvalue().to_pybytes()).as_uri()}#t.arrows")
    assert member.read_arrow_reader().read_all().equals(table)
    assert rows_of(member.read_arrow()) == table.to_pylist()
