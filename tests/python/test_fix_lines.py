"""FixCodec's line doors: captured lines and text lines into lazy `FixMessages`
streams, on worker threads, against simplefix as a peer."""

import os
import re
import signal
import threading
import time

import pytest
import simplefix

from conftest import thread_count, thread_count_settling_at
from test_fix_codec import GROUP_MEMBERS, PARTIES, fix44, peer_messages, same, stated  # noqa: F401

SOH = "\x01"
HEADER = "2024-01-02 10:00:00.123 [7-0a1b2c3d:0123456789:42] [fixplugin] (INFO) "


def frame(msgtype, clordid, *extra):
    pairs = ["8=FIX.4.4", "9=40", f"35={msgtype}", f"11={clordid}", "55=IBM", *extra, "10=000"]
    return SOH.join(pairs) + SOH


def summary(messages):
    """MsgType, ClOrdID, direction and anomalies of each item; a refused item as its exception type."""
    out = []
    while True:
        try:
            message = next(messages)
        except StopIteration:
            return out
        except ValueError as error:
            out.append(("ValueError", str(error)))
            continue
        out.append((message.header().msgtype, py(message.get_by_tag(11)), py(message.get_by_tag(385)), message.anomalies))


def py(value):
    return None if value is None else value.as_py()


def mixed_lines(count):
    lines = []
    for i in range(count):
        kind = i % 7
        if kind == 0:
            lines.append(("Sending " + frame("D", f"O{i}")).encode())
        elif kind == 1:
            lines.append((HEADER + "Received: " + frame("8", f"E{i}") + frame("F", f"C{i}")).encode())
        elif kind == 2:
            lines.append(f"MsgType=D|ClOrdID=N{i}|Symbol=IBM".encode())
        elif kind == 3:
            lines.append(b"just prose, no frame")
        elif kind == 4:
            lines.append(bytearray(frame("G", f"G{i}").replace(SOH, "|").encode()))
        elif kind == 5:
            lines.append(memoryview(frame("D", f"B{i}", "52=not-a-time").encode()))
        else:
            lines.append(frame("0", f"H{i}").encode())  # a heartbeat: excluded by default
    return lines


def test_parse_line_answers_the_frames_of_one_line(native):
    codec = native.FixCodec()
    two = codec.parse_line(("Sending " + frame("D", "A1") + frame("F", "A2")).encode())
    assert type(two).__name__ == "FixMessages" and iter(two) is two
    assert [(m.get_by_tag(35).as_py(), py(m.get_by_tag(11)), py(m.get_by_tag(385))) for m in two] == [
        ("D", "A1", "S"), ("F", "A2", "S")]
    assert list(codec.parse_line(b"nothing here")) == []
    with pytest.raises(ValueError, match="^invalid fix expression at byte 0: expected a captured row, got no bytes$"):
        codec.parse_line(b"")
    with pytest.raises(TypeError, match="row"):
        codec.parse_line(bytearray(b"8=FIX.4.4"))
    with pytest.raises(TypeError):
        hash(two)
    with pytest.raises(TypeError):
        type(two)()


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_parse_lines_gives_one_sequence_whatever_the_threads(native, threads):
    lines = mixed_lines(10_000)
    expected = summary(native.FixCodec(threads=1).parse_lines(iter(lines)))
    got = summary(native.FixCodec(threads=threads).parse_lines(lines))
    assert got == expected
    # Per line: D; 8 and F; D; nothing; G; a refused clock; nothing.
    assert len(got) == 10_000 // 7 * 6 + 4
    assert got[:3] == [("D", "O0", got[0][2], got[0][3]), ("8", "E1", got[1][2], got[1][3]),
                       ("F", "C1", got[2][2], got[2][3])]
    assert got[0][2] == "S" and got[1][2] == "R"
    assert got[5][0] == "ValueError"


@pytest.mark.parametrize("threads", [2, 5])
def test_rows_of_every_size_read_alike_in_one_job(native, threads):
    # Rows the workers read side by side in one job: empty ones, rows far past
    # 64 KiB and short ones between them, each read as if it came alone.
    long_text = "58=" + "x" * 70_000
    lines = []
    for i in range(300):
        kind = i % 5
        if kind == 0:
            lines.append(b"")
        elif kind == 1:
            lines.append(("Sending " + frame("D", f"L{i}", long_text)).encode())
        elif kind == 2:
            lines.append(memoryview(("Sending " + frame("F", f"M{i}", long_text)).encode()))
        else:
            lines.append((HEADER + "Received: " + frame("8", f"S{i}")).encode())
    expected = []
    for line in lines:
        try:
            expected += summary(native.FixCodec(threads=1).parse_line(bytes(line)))
        except ValueError as error:
            expected.append(("ValueError", str(error)))
    got = summary(native.FixCodec(threads=threads).parse_lines(lines))
    assert got == expected
    assert [item[0] for item in got[:5]] == ["ValueError", "D", "F", "8", "8"]
    long_rows = native.FixCodec(threads=threads).parse_lines([line for line in lines if len(line) > 70_000])
    assert {py(m.get_by_tag(58)) for m in long_rows} == {long_text[3:]}


@pytest.mark.parametrize("threads", [1, 4])
def test_stream_failures(native, threads):
    codec = native.FixCodec(threads=threads)
    good = [frame("D", f"A{i}").encode() for i in range(3)]

    def raising():
        yield good[0]
        yield good[1]
        raise RuntimeError("source broke")

    stream = codec.parse_lines(raising())
    assert [py(next(stream).get_by_tag(11)) for _ in range(2)] == ["A0", "A1"]
    with pytest.raises(RuntimeError, match="source broke"):
        next(stream)
    with pytest.raises(StopIteration):
        next(stream)

    stream = codec.parse_lines([good[0], 5, good[2]])
    assert py(next(stream).get_by_tag(11)) == "A0"
    with pytest.raises(TypeError, match="^a captured line must be bytes, bytearray, or memoryview$"):
        next(stream)
    assert list(stream) == []

    stream = codec.parse_lines([good[0], b"", good[2]])
    assert py(next(stream).get_by_tag(11)) == "A0"
    with pytest.raises(ValueError, match="expected a captured row, got no bytes"):
        next(stream)
    assert [py(m.get_by_tag(11)) for m in stream] == ["A2"]

    with pytest.raises(TypeError):
        codec.parse_lines(5)


def test_lines_are_pulled_as_the_stream_needs_them(native):
    pulled = []

    def source(count):
        for i in range(count):
            pulled.append(i)
            yield (frame("D", f"A{i}") + frame("F", f"B{i}")).encode()

    stream = native.FixCodec(threads=1).parse_lines(source(5))
    assert pulled == []
    next(stream)
    next(stream)
    assert pulled == [0]
    next(stream)
    assert pulled == [0, 1]

    # With workers, read-ahead is bounded by the jobs in flight, never the input.
    stream = native.FixCodec(threads=2).parse_lines(source(100_000))
    pulled.clear()
    next(stream)
    assert len(pulled) <= 2 * 2 * 64


def test_an_early_stop_leaves_no_thread(native):
    before = thread_count()
    stream = native.FixCodec(threads=8).parse_lines(mixed_lines(5_000))
    next(stream)
    assert thread_count() >= before + 8
    del stream
    assert thread_count_settling_at(before) == before
    stream = native.FixCodec(threads=8).parse_lines(mixed_lines(700))
    summary(stream)
    assert thread_count_settling_at(before) == before  # the workers are joined at the end, before the object goes


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
def test_a_child_forked_while_workers_read_frees_its_messages(native):
    # Messages freed while workers read go to those workers; a child of fork
    # has none of them, and frees its own messages as it drops them.
    lines = [("Sending " + frame("D", f"O{i}")).encode() for i in range(5_000)]
    stream = native.FixCodec(threads=4).parse_lines(lines)
    held = [next(stream) for _ in range(10)]
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            del held[:]
            codec = native.FixCodec(threads=1)
            kept = [py(m.get_by_tag(11)) for _ in range(300) for m in codec.parse_line(frame("D", "C1").encode())]
            code = 0 if kept == ["C1"] * 300 else 2
        finally:
            os._exit(code)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        time.sleep(0.05)
    else:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        pytest.fail("the forked child hung")
    assert os.waitstatus_to_exitcode(status) == 0
    assert [row[1] for row in summary(stream)] == [f"O{i}" for i in range(10, 5_000)]


def test_a_second_puller_gets_the_borrow_error_at_once(native):
    entered = threading.Event()
    release = threading.Event()

    def slow():
        yield frame("D", "A0").encode()
        entered.set()
        release.wait(10)
        yield frame("D", "A1").encode()

    stream = native.FixCodec(threads=1).parse_lines(slow())
    next(stream)
    results = []
    worker = threading.Thread(target=lambda: results.append(py(next(stream).get_by_tag(11))))
    worker.start()
    assert entered.wait(10)
    with pytest.raises(RuntimeError, match="Already borrowed"):
        next(stream)
    release.set()
    worker.join(10)
    assert results == ["A1"]


ROWHEADER_LOG = (
    HEADER + "Sending " + frame("D", "T1") + "\n"
    + "2024-01-02 10:00:01.000 [8] [otherplugin] (INFO) Received: " + frame("8", "T2") + frame("F", "T3") + "\n"
    + "2024-01-02 10:00:02.000 [9] [fixplugin] (INFO) {\"note\": \"no frame\"}\n"
)


def text_codec(native, **settings):
    options = native.TextOptions()
    options.rowheader = native.ULBRIDGE_ROWHEADER
    return options, native.FixCodec(capture_names=list(options.capture_names), **settings)


@pytest.mark.parametrize("threads", [1, 3])
def test_text_lines_read_like_their_raw_bytes_plus_captures(native, tmp_path, threads):
    path = tmp_path / "bridge.log"
    path.write_text(ROWHEADER_LOG)
    options, codec = text_codec(native, threads=threads, include_msgtypes=["D", "8", "F", "unknown"])
    lines = list(native.LocalFile(path).read_text_lines(options=options))
    assert len(lines) == 3
    raw = [codec.parse_line(line.encode()) for line in ROWHEADER_LOG.splitlines()]
    for line, of_raw in zip(lines, raw):
        one = list(codec.parse_text_line(line))
        raw_messages = list(of_raw)
        assert [m.get_by_tag(11) for m in one] == [m.get_by_tag(11) for m in raw_messages]
        assert [m.get_by_tag(35) for m in one] == [m.get_by_tag(35) for m in raw_messages]
        for message in one:
            assert py(message.get_by_name("msgpluginid")) == line.captures[5]
            assert py(message.get_by_name("msgsessionid")) == line.captures[2]
    streamed = [(py(m.get_by_tag(35)), py(m.get_by_tag(11))) for m in codec.parse_text_lines(iter(lines))]
    assert streamed == [("D", "T1"), ("8", "T2"), ("F", "T3"), (None, None)]
    with pytest.raises(TypeError, match="line"):
        codec.parse_text_line(b"8=FIX.4.4")
    stream = codec.parse_text_lines([lines[0], "not a line"])
    assert py(next(stream).get_by_tag(11)) == "T1"
    with pytest.raises(TypeError, match="TextLine"):
        next(stream)
    assert list(stream) == []


def test_text_line_clock_version_and_unknown_payload(native):
    options = native.TextOptions()
    options.rowheader = r"^(?P<mtime>\S+) (?P<beginstring>\S+) "
    codec = native.FixCodec(capture_names=["mtime", "beginstring"], include_msgtypes=["D", "unknown"])

    def line(body, captures):
        return native.TextLine(0, body, captures, options)

    stamped = list(codec.parse_text_line(line("35=D|11=X|", ["2024-01-02T10:00:00Z", "FIX.4.2"])))
    assert len(stamped) == 1
    assert py(stamped[0].get_by_tag(8)) == "FIX.4.2"
    assert "2024-01-02" in str(py(stamped[0].get_by_name("recdunix")))
    assert py(list(codec.parse_text_line(line("35=D|11=X|", [None, "FIX.x"])))[0].get_by_tag(8)) == "FIX.4.4"
    # A payload nobody can read is the line's unknown message; a clock that fails is the line's error.
    unknown = list(codec.parse_text_line(line("<broken", ["2024-01-02T10:00:00Z", None])))
    assert [m.header().msgtype for m in unknown] == [""]
    with pytest.raises(ValueError, match="mtime"):
        codec.parse_text_line(line("35=D|11=X|", ["not a time", None]))
    stream = codec.parse_text_lines([line("35=D|11=A|", [None, None]), line("35=D|11=B|", ["bad", None]),
                                     line("35=D|11=C|", [None, None])])
    assert summary(stream)[1][0] == "ValueError"


def test_text_lines_with_one_thread_pull_one_item_per_next(native):
    options, codec = text_codec(native, threads=1)
    pulled = []

    def source():
        for i in range(3):
            pulled.append(i)
            yield native.TextLine(i, frame("D", f"L{i}"), None, options)

    stream = codec.parse_text_lines(source())
    assert pulled == []
    assert py(next(stream).get_by_tag(11)) == "L0" and pulled == [0]
    assert py(next(stream).get_by_tag(11)) == "L1" and pulled == [0, 1]


@pytest.mark.parametrize("threads", [1, 2])
def test_simplefix_peer_lines(native, fix44, threads):
    codec = native.FixCodec(fix44, threads=threads)
    peers = peer_messages()
    wires = [peer.encode().decode() for peer in peers]
    lines = [
        (HEADER + "Sending message: " + wires[0]).encode(),
        ("Received: " + wires[1] + wires[2]).encode(),
        wires[2].encode(),
    ]
    expected_peers = [(peers[0], "S"), (peers[1], "R"), (peers[2], "R"), (peers[2], None)]
    messages = list(codec.parse_lines(lines))
    assert len(messages) == len(expected_peers)
    for message, (peer, direction) in zip(messages, expected_peers):
        got_direction = message.get_by_tag(385)
        assert py(got_direction) == direction
        in_group = False
        occurrence = {}
        for tag, value in stated(peer):
            in_group = in_group or tag == 268
            if tag in PARTIES:
                occurrence[tag] = occurrence.get(tag, -1) + 1
                got = message.get_by_path(f"Parties[{occurrence[tag]}].{PARTIES[tag]}")
            elif tag in GROUP_MEMBERS or tag in (9, 10) or (in_group and tag == 55):
                continue
            else:
                got = message.get_by_tag(tag)
            assert got is not None and same(got, value), (tag, got, value)
