"""FixCodec's Arrow doors: capture batches into FIX rows, rows back into
messages and under other fields, and FIX rows written to the wire, with
simplefix and pyarrow as the peers."""

import decimal
import io
import os
import pickle

import pyarrow as pa
import pytest
import simplefix

from conftest import thread_count, thread_count_settling_at
from test_fix_codec import fix44  # noqa: F401

SOH = "\x01"


def frame(msgtype, clordid, *extra):
    pairs = ["8=FIX.4.4", f"35={msgtype}", "49=BUY", "56=SELL", "34=7", "52=20240102-10:00:00.000", f"11={clordid}",
             "55=IBM", *extra]
    return SOH.join(pairs) + SOH + "10=000" + SOH


BODIES = [
    frame("D", "O1", "54=1", "38=100"),
    "prose and no frame at all",
    None,
    frame("8", "E1", "17=X1", "150=0", "39=0") + frame("F", "C1", "41=O1"),
    "",
    frame("G", "G1", "54=2", "38=5"),
]


def capture_table(bodies, start=0):
    n = len(bodies)
    return pa.table(
        {
            "sourceurl": pa.array(["file:///capture.log"] * n),
            "row": pa.array(range(start, start + n), pa.int64()),
            "body": pa.array(bodies, pa.string()),
            "mtime": pa.array([1_700_000_000_000_000 + i for i in range(n)], pa.timestamp("us", tz="UTC")),
            "MsgCtxId": pa.array(["ctx"] * n),
        }
    )


def codec_of(native, registry, **options):
    return native.FixCodec(registry, **options)


def wire(message):
    return [p for p in message.into_bytes().split(b"\x01") if p and not p.startswith((b"9=", b"10="))]


def parsed_lines(codec, bodies):
    out = []
    for body in bodies:
        if body:
            out.extend(codec.parse_line(body.encode()))
    return out


def test_schema_is_decided_before_a_batch_is_pulled(native, fix44):
    table = capture_table(BODIES)
    pulled = []

    def batches():
        pulled.append(True)
        yield from table.to_batches()

    source = pa.RecordBatchReader.from_batches(table.schema, batches())
    reader = codec_of(native, fix44).parse_text_arrow_reader(source)
    assert not pulled
    row = native.fix_schema(fix44)
    fixed = [row.field_at(i).name for i in range(len(row))]
    names = reader.schema.names
    assert all(reader.schema.field(i).nullable for i in range(4))
    assert names[:4] == ["sourceurl", "row", "body", "mtime"]
    assert "MsgCtxId" not in names and names[4:] == fixed


def test_rows_parse_as_lines_and_read_back(native, fix44):
    codec = codec_of(native, fix44, threads=1)
    out = codec.parse_text_arrow_reader(capture_table(BODIES)).read_all()
    expected = parsed_lines(codec, BODIES)
    # Prose shows no frame; null and empty payloads give no line.
    assert out.num_rows == len(expected)
    assert out.column("row").to_pylist() == [0, 3, 3, 5]
    assert out.column("sourceurl").to_pylist() == ["file:///capture.log"] * 4
    assert out.column("body").to_pylist()[0] == BODIES[0]

    back = list(codec.messages(out))
    # Lifted columns read back in column order, the rest in arrival order.
    assert [sorted(wire(m)) for m in back] == [sorted(wire(m)) for m in expected]
    assert dict(back[0].carried)["row"].as_py() == 0
    # The carried cells travel with a pickled message.
    assert [pickle.loads(pickle.dumps(m)).carried for m in back] == [m.carried for m in back]
    # A currunix cell is the row's clock: the messages' recdunix.
    dated = capture_table(BODIES[:1])
    dated = dated.append_column("currunix", dated.column("mtime"))
    (stamped,) = codec.messages(codec.parse_text_arrow_reader(dated))
    assert stamped.event().recdunix == 1_700_000_000_000_000_000
    assert back[0].event().recdunix is None

    again = codec.arrow_reader(out.schema, codec.messages(out)).read_all()
    assert again.equals(out)


def test_format_doors(native, fix44):
    codec = codec_of(native, fix44)
    out = codec.parse_text_arrow_reader(capture_table(BODIES[:1])).read_all()
    narrow = pa.field("order", pa.struct([pa.field("clordid", pa.large_string()), pa.field("side", pa.string())]),
                      nullable=False)
    reshaped = codec.format_arrow_reader(out, narrow).read_all()
    assert reshaped.schema.names[:4] == ["sourceurl", "row", "body", "mtime"]
    assert reshaped.column("clordid").to_pylist() == ["O1"]
    assert reshaped.column("side").to_pylist() == ["1"]
    # A projection without its arrival record is cast, not read back.
    projection = out.select(["row", "clordid"])
    cast = codec.format_arrow_reader(projection, narrow).read_all()
    assert cast.column("clordid").type == pa.large_string()
    assert cast.column("row").to_pylist() == [0]

    messages = list(codec.messages(out))
    rows = codec.format_messages(messages, native.fix_schema(fix44))
    assert len(rows) == 1
    assert codec.format_messages([], native.fix_schema(fix44)) == []
    with pytest.raises(TypeError):
        codec.format_messages([messages[0], 1], native.fix_schema(fix44))


def test_refusals_at_the_call(native, fix44):
    codec = codec_of(native, fix44)
    pulled = []

    def batches():
        pulled.append(True)
        yield pa.record_batch({"line": ["x"]})

    with pytest.raises(ValueError, match=r"expected a text or binary column named body, got a source carrying only \[line\]"):
        codec.parse_text_arrow_reader(pa.RecordBatchReader.from_batches(pa.schema([("line", pa.string())]), batches()))
    assert not pulled
    with pytest.raises(ValueError, match="got a column of"):
        codec.parse_text_arrow_reader(pa.table({"body": [1, 2]}))
    with pytest.raises(TypeError):
        codec.parse_text_arrow_reader(42)
    with pytest.raises(ValueError):
        codec.arrow_reader(pa.field("fix", pa.struct([("a", pa.int64())]), nullable=True), [])
    with pytest.raises(ValueError, match="expected a batch carrying its residual entries, got one holding only lifted columns"):
        codec.write_arrow_reader(pa.table({"clordid": ["A"]}), io.BytesIO())
    # A found payload column of a dictionary of texts is taken.
    table = capture_table(BODIES[:1])
    table = table.set_column(2, "body", table.column("body").dictionary_encode())
    assert codec.parse_text_arrow_reader(table).read_all().num_rows == 1


def test_arrow_reader_raises_what_the_iterable_raised(native, fix44):
    codec = codec_of(native, fix44)
    messages = list(codec.messages(codec.parse_text_arrow_reader(capture_table(BODIES))))

    def failing():
        yield from messages[:2]
        raise KeyError("source gone")

    reader = codec.arrow_reader(native.fix_schema(fix44), failing())
    with pytest.raises((KeyError, pa.ArrowInvalid), match="source gone"):
        reader.read_all()
    with pytest.raises((TypeError, pa.ArrowInvalid), match="cannot be converted to 'FixMsg'"):
        codec.arrow_reader(native.fix_schema(fix44), [messages[0], "not a message"]).read_all()


def test_capture_cells_state_direction_and_captures(native, fix44):
    codec = codec_of(native, fix44)
    order = frame("D", "O9")
    table = pa.table(
        {
            "body": ["Sending " + order, "Sending " + order],
            "MsgDirection": ["receive", ""],
            "msgseqnum": pa.array([42, None], pa.int64()),
        }
    )
    out = codec.parse_text_arrow_reader(table).read_all()
    assert out.schema.names[0] == "body" and out.schema.names.count("msgseqnum") == 1
    first, second = codec.messages(out)
    assert first.get_by_tag(385).as_py() != second.get_by_tag(385).as_py()
    assert second.get_by_tag(385).as_py() == "S"
    # A capture fills only what the frame leaves unstated: this frame states 7.
    assert first.get_by_tag(34).as_py() == 7 and second.get_by_tag(34).as_py() == 7
    silent = pa.table({"body": [frame("D", "O8").replace("34=7\x01", "")], "msgseqnum": pa.array([42], pa.int64())})
    (captured,) = codec.messages(codec.parse_text_arrow_reader(silent))
    assert captured.get_by_tag(34).as_py() == 42


def test_threads_give_equal_tables_and_close_early(native, fix44):
    tables = [capture_table(BODIES, start=10 * i) for i in range(50)]
    source = pa.concat_tables(tables)
    batches = [b for t in tables for b in t.to_batches()]

    def read(threads):
        codec = codec_of(native, fix44, threads=threads, batch_row_size=7)
        return codec.parse_text_arrow_reader(pa.RecordBatchReader.from_batches(source.schema, iter(batches))).read_all()

    one, four = read(1), read(4)
    assert one.num_rows == 50 * 4
    assert one.equals(four)

    before = thread_count()
    codec = codec_of(native, fix44, threads=4, batch_row_size=1)
    reader = codec.parse_text_arrow_reader(pa.RecordBatchReader.from_batches(source.schema, iter(batches)))
    reader.read_next_batch()
    reader.close()
    del reader
    assert thread_count_settling_at(before) <= before


def test_large_batches_split_across_workers_answer_as_one_thread(native, fix44):
    # One capture batch of many rows, cut into jobs for several workers: the
    # batches, their bounds and the wire lines match the one-thread answers.
    bodies = [frame("D", f"O{i}", "54=1", f"38={i + 1}") if i % 97 else "prose" for i in range(2600)]
    source = capture_table(bodies)

    def run(threads):
        codec = codec_of(native, fix44, threads=threads, batch_row_size=1500)
        out = codec.parse_text_arrow_reader(source).read_all()
        sink = io.BytesIO()
        assert codec.write_arrow_reader(out, sink) == out.num_rows
        return out, sink.getvalue()

    (one, one_lines), (four, four_lines) = run(1), run(4)
    # A prose line answers no row.
    assert one.num_rows == 2600 - 27
    assert [b.num_rows for b in four.to_batches()] == [b.num_rows for b in one.to_batches()] == [1500, 1073]
    assert one.equals(four)
    assert four_lines == one_lines and four_lines.count(b"\n") == 2573
    assert four_lines.split(b"\n")[2572].split(SOH.encode())[6] == b"11=O2599"

    # A row that does not read back, far into the batch: every line before it
    # is written, in order, before its error is raised.
    table = four.combine_chunks()
    entries = table.column("fixentries").to_pylist()
    entries[2100] = [{"tag": -3, "name": "x", "value": "1", "fixentries": []}]
    at = table.schema.get_field_index("fixentries")
    broken = table.set_column(at, "fixentries", pa.array(entries, table.schema.field(at).type))
    sink = io.BytesIO()
    with pytest.raises(ValueError, match="fixentries"):
        codec_of(native, fix44, threads=4).write_arrow_reader(broken, sink)
    assert sink.getvalue() == b"".join(line + b"\n" for line in four_lines.split(b"\n")[:2100])


def test_write_arrow_reader_against_simplefix(native, fix44):
    codec = codec_of(native, fix44)
    out = codec.parse_text_arrow_reader(capture_table(BODIES)).read_all()
    framed = out
    sink = io.BytesIO()
    assert codec.write_arrow_reader(framed, sink) == framed.num_rows
    lines = sink.getvalue().split(b"\n")
    assert lines[-1] == b"" and len(lines) == framed.num_rows + 1
    stated = [frame("D", "O1", "54=1", "38=100"), frame("8", "E1", "17=X1", "150=0", "39=0"), frame("F", "C1", "41=O1"),
              frame("G", "G1", "54=2", "38=5")]
    for line, message, original in zip(lines[:-1], codec.messages(framed), stated, strict=True):
        parser = simplefix.FixParser()
        parser.append_buffer(line)
        parsed = parser.get_message()
        assert parsed is not None and parser.get_message() is None
        assert parsed.pairs[0] == (b"8", b"FIX.4.4") and parsed.pairs[-1][0] == b"10"
        # The line is the row's own frame, pair by pair in order.
        assert [b"=".join(p) for p in parsed.pairs] == [p for p in message.into_bytes().split(b"\x01") if p]
        # Every pair the capture stated comes back, decimals in their canonical spelling.
        got = {t: v for t, v in parsed.pairs}
        for pair in original.split(SOH):
            if pair and not pair.startswith("10="):
                tag, value = pair.encode().split(b"=", 1)
                assert same_value(got[tag].decode(), value.decode()), (tag, got[tag], value)

    text = io.StringIO()
    assert codec.write_arrow_reader(framed, text) == framed.num_rows
    assert text.getvalue() == sink.getvalue().decode()


@pytest.mark.parametrize("dictionary", ["fix44", "none"])
def test_written_frames_leave_the_stated_body_length_out(native, request, dictionary):
    """BodyLength(9) counted the frame read: the message keeps it, but no frame it writes states it."""
    codec = native.FixCodec(request.getfixturevalue("fix44")) if dictionary == "fix44" else native.FixCodec()
    peer = simplefix.FixMessage()
    for tag, value in [(8, "FIX.4.4"), (35, "D"), (49, "A"), (56, "B"), (34, "1"), (11, "C1"), (55, "IBM")]:
        peer.append_pair(tag, value)
    stated = peer.encode()
    message = codec.parse_fix_line(stated)
    assert str(message.get_by_tag(9).as_py()) == "33"
    expected = [pair for pair in stated.split(b"\x01") if pair and not pair.startswith(b"9=")]
    assert message.into_bytes().split(b"\x01")[:-1] == expected
    assert message.into_text("|").encode().split(b"|")[:-1] == expected

    rows = codec.parse_text_arrow_reader(capture_table([stated.decode()])).read_all()
    sink = io.BytesIO()
    assert codec.write_arrow_reader(rows, sink) == 1
    parser = simplefix.FixParser()
    parser.append_buffer(sink.getvalue())
    tags = [int(tag) for tag, _ in parser.get_message().pairs]
    assert 9 not in tags and tags[0] == 8 and tags[-1] == 10 and 55 in tags

def same_value(got, stated):
    """Equal, or the same number or instant in its canonical spelling."""
    if got == stated or got.startswith(stated) or stated.startswith(got):
        return True
    try:
        return decimal.Decimal(got) == decimal.Decimal(stated)
    except decimal.InvalidOperation:
        return False


class Sink:
    def __init__(self, answer):
        self.answer = answer
        self.data = b""

    def write(self, data):
        if isinstance(self.answer, BaseException):
            raise self.answer
        if self.answer == "short":
            self.data += data[:1]
            return 1
        self.data += data
        return self.answer


def test_sinks(native, fix44):
    codec = codec_of(native, fix44)
    out = codec.parse_text_arrow_reader(capture_table(BODIES[:1])).read_all()
    whole = io.BytesIO()
    codec.write_arrow_reader(out, whole)

    short = Sink("short")
    assert codec.write_arrow_reader(out, short) == 1
    assert short.data == whole.getvalue()
    for answer, text in [(0, "invalid byte count"), (True, "must return an integer or None")]:
        with pytest.raises((ValueError, OSError, TypeError), match=text):
            codec.write_arrow_reader(out, Sink(answer))
    failure = OSError("disk full")
    with pytest.raises(OSError) as raised:
        codec.write_arrow_reader(out, Sink(failure))
    assert raised.value is failure


def test_text_records_go_straight_into_the_capture_door(native, fix44, tmp_path):
    order = SOH.join(["8=FIX.4.4", "35=D", "49=BUY", "56=SELL", "11=T1", "55=IBM"]) + SOH + "10=000" + SOH
    path = tmp_path / "bridge.log"
    path.write_text("2024-01-02 10:00:00.123 [7-0a1b2c3d:0123456789:42] [fixplugin] (INFO) Sending " + order + "\n")
    options = native.TextOptions()
    options.rowheader = native.ULBRIDGE_ROWHEADER
    records = native.LocalFile(path).read_arrow_reader(options=options).read_all()
    codec = codec_of(native, fix44)
    out = codec.parse_text_arrow_reader(records).read_all()
    carried = out.schema.names[: out.schema.names.index("currunix")]
    # Captures no FIX column takes lead; msgseqnum binds to MsgSeqNum(34).
    assert {"body", "timestamp", "level"} <= set(carried) and "msgseqnum" not in carried
    (message,) = codec.messages(out)
    assert message.get_by_tag(34).as_py() == 42
    (record,) = records.to_pylist()
    assert message.currunix == records.column("currunix").cast(pa.int64())[0].as_py()
    assert [str(u.as_py()) for u in message.srcuuids] == [str(record["curruuid"])]


def test_a_payload_nobody_reads_is_its_unknown_row(native, fix44):
    codec = codec_of(native, fix44)
    bodies = ["8=FIX.4.4" + SOH + "35=D" + SOH + "52=notatime" + SOH, '<FIXML><Order ClOrdID="1"', BODIES[0]]
    for body in bodies[:2]:
        with pytest.raises(ValueError):
            list(codec.parse_line(body.encode()))
    out = codec.parse_text_arrow_reader(capture_table(bodies)).read_all()
    assert out.column("row").to_pylist() == [0, 1, 2]
    unknown = list(codec.messages(out))[:2]
    assert [m.header().msgtype for m in unknown] == ["", ""]
    assert [dict(m.carried)["row"].as_py() for m in unknown] == [0, 1]


def edited(table, name, cells):
    at = table.schema.get_field_index(name)
    return table.set_column(at, table.schema.field(at), pa.array(cells, table.schema.field(at).type))


def test_written_lines_are_the_frames_of_the_messages_read_back(native, fix44):
    # The writer frames rows without the facts a read-back message settles;
    # its lines must be byte for byte the frames of the messages `messages`
    # reads from the same rows, whatever the rows' columns say against their
    # arrival records.
    market = open(os.path.join(os.path.dirname(__file__), "..", "fixtures", "fix_market_lines.txt"), "rb").read()
    generated = [
        frame("D", f"O{i}", "1=ACC", "54=1", f"38={i + 1}", "40=2", f"44={i}.50", "59=0",
              "60=20240102-10:00:00.123456", "453=2", "448=P1", "447=D", "452=1", "448=P2", "447=D", "452=3")
        if i % 3 == 0 else
        frame("8", f"E{i}", f"37=X{i}", f"17=T{i}", "150=F", "39=2", "54=2", "38=10", "32=10", "31=1.25", "151=0",
              "14=10", "6=1.25", "9999=custom", "58=free text")
        if i % 3 == 1 else
        frame("F", f"C{i}", f"41=O{i}", "54=1", "38=5")
        for i in range(60)
    ]
    bodies = [line.decode() for line in market.split(b"\n") if line] + BODIES + generated
    codec = codec_of(native, fix44, batch_row_size=7)
    table = codec.parse_text_arrow_reader(capture_table(bodies)).read_all()

    def both(rows):
        sink = io.BytesIO()
        assert codec.write_arrow_reader(rows, sink) == rows.num_rows
        expected = b"".join(m.into_bytes() + b"\n" for m in codec.messages(rows))
        assert sink.getvalue() == expected
        return expected

    lines = both(table).split(b"\n")
    assert lines[0].startswith(b"8=FIX.4.4\x01") and b"269=0\x01270=1.08515" in lines[0]
    # The FIX columns alone, and one batch cut into several jobs.
    both(table.select(table.schema.names[table.schema.names.index("currunix"):]))
    both(pa.concat_tables([table] * 20).combine_chunks())

    # Columns changed against the arrival record: a lifted holder rewritten
    # and one nulled, the sending time dropped, a projected column rewritten
    # and one nulled, and an arrival record holding what a column holds.
    n = table.num_rows
    changed = edited(table, "clordid", [f"NEW{i}" if i % 2 else None for i in range(n)])
    changed = edited(changed, "sendingtime", [None] * n)
    names = table.schema.names
    for name in ("symbol", "side"):
        if name in names:
            cells = table.column(name).to_pylist()
            changed = edited(changed, name, [None if i % 4 == 0 else c for i, c in enumerate(cells)])
    entries = changed.column("fixentries").to_pylist()
    extra = {"tag": 11, "name": "ClOrdID", "value": "ARRIVED", "fixentries": []}
    changed = edited(changed, "fixentries", [(e or []) + [extra] if i % 3 == 0 else e for i, e in enumerate(entries)])
    rewritten = both(changed)
    assert rewritten != both(table) and b"11=NEW1\x01" in rewritten
