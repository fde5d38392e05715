"""FixCodec: construction, settings, copies, and its one-frame doors."""

import copy
import datetime
import decimal

import pytest
import simplefix

SOH = b"\x01"


@pytest.fixture(scope="module")
def fix44(tmp_path_factory):
    """The QuickFIX FIX 4.4 data dictionary folded into a registry."""
    import zidudi_peers

    document, _ = zidudi_peers.zidudi_document("FIX44.xml")
    import tessmar._native as native

    path = tmp_path_factory.mktemp("fix44") / "FIX44.xml"
    path.write_text(document)
    registry, _ = native.FixRegistry.from_cfb_file(path)
    return registry


def test_defaults(native):
    codec = native.FixCodec()
    assert codec.payload_column == "body"
    assert codec.separator is None
    assert codec.threads >= 1
    assert codec.snapshot_ns is None
    assert codec.official_time_delay_ms == 1000
    assert codec.exclude_msgtypes == ["0", "1", "unknown"]
    assert codec.include_msgtypes == []
    assert codec.null_values == ["", "null", "<null>", "none", "n/a", "[n/a]"]
    assert codec.direction == "S"
    assert codec.batch_byte_size == 134217728 and codec.batch_row_size == 32768
    assert codec.default_sending_time is None
    assert repr(codec).startswith("FixCodec(") and repr(codec).endswith(" fields)")
    with pytest.raises(TypeError):
        hash(codec)
    with pytest.raises(AttributeError):
        codec.threads = 3


@pytest.mark.parametrize(
    "options, attribute, expected",
    [
        ({"direction": None}, "direction", "S"),
        ({"direction": "  "}, "direction", None),
        ({"direction": " R "}, "direction", "R"),
        ({"include_msgtypes": []}, "exclude_msgtypes", []),
        ({"include_msgtypes": ["D"], "exclude_msgtypes": ["0"]}, "exclude_msgtypes", ["0"]),
        ({"include_msgtypes": ["D", "D", "", "Unknown"]}, "include_msgtypes", ["D", "unknown"]),
        ({"threads": 0}, "threads", 1),
        ({"snapshot_ns": 0}, "snapshot_ns", None),
        ({"snapshot_ns": -5}, "snapshot_ns", None),
        ({"snapshot_ns": 7}, "snapshot_ns", 7),
        ({"separator": 1}, "separator", 1),
        ({"null_values": []}, "null_values", []),
        ({"payload_column": "raw"}, "payload_column", "raw"),
    ],
)
def test_settings(native, options, attribute, expected):
    assert getattr(native.FixCodec(**options), attribute) == expected


@pytest.mark.parametrize(
    "options, exception, text",
    [
        ({"separator": 256}, OverflowError, "out of range integral type conversion attempted"),
        ({"separator": "a"}, TypeError, "separator"),
        ({"payload_column": None}, TypeError, "payload_column"),
        ({"null_values": "null"}, TypeError, "null_values"),
        ({"direction": "X"}, ValueError, "invalid msgdirection expression at byte 0: one of S, R"),
        ({"default_sending_time": 0}, ValueError, "invalid record value at default_sending_time: expected"),
        ({"threads": -1}, OverflowError, ""),
        ({"registry": 5}, TypeError, ""),
        ({"direction": "X", "default_sending_time": 0}, ValueError, "msgdirection"),
    ],
)
def test_refusals(native, options, exception, text):
    with pytest.raises(exception) as raised:
        native.FixCodec(**options)
    assert text in str(raised.value)


def test_sending_time_and_copies(native):
    sent = datetime.datetime(2024, 1, 2, 10, 0, tzinfo=datetime.timezone.utc)
    codec = native.FixCodec(default_sending_time=sent)
    assert codec.default_sending_time.as_py() == sent
    for copied in (copy.copy(codec), copy.deepcopy(codec)):
        assert type(copied) is native.FixCodec
        assert copied.default_sending_time == codec.default_sending_time
        assert copied.registry.stable_hash() == codec.registry.stable_hash()


def test_a_codec_holds_its_registry(native):
    registry = native.FixRegistry()
    codec = native.FixCodec(registry)
    with pytest.raises(ValueError):
        registry.add_field(native.Field("Extra", "utf8", True, {"FIX:tag": "20999"}))
    del codec


def test_door_refusals(native):
    codec = native.FixCodec()
    with pytest.raises(TypeError, match="body"):
        codec.parse_fix_line(bytearray(b"35=D"))
    with pytest.raises(ValueError, match="invalid fix expression at byte 20: expected one frame, got a second"):
        codec.parse_fix_line(b"8=FIX.4.4\x0135=0\x0110=1\x018=FIX.4.4\x0135=0\x01")
    with pytest.raises(ValueError, match="invalid fixml expression at byte 20: expected one frame, got a second"):
        codec.parse_fixml_line(b'<Order ClOrdID="A"/><Order ClOrdID="B"/>')
    with pytest.raises(ValueError, match="invalid ullink expression at byte 10"):
        codec.parse_ullink_line(b"MsgType=D\x0135=D\x01")
    with pytest.raises(ValueError, match="invalid fix expression at byte 11: expected one frame, got a second"):
        codec.parse_pairs([("8", "FIX.4.4"), ("35", "D"), ("8", "FIX.4.4")])
    with pytest.raises(TypeError, match="pairs"):
        codec.parse_pairs([("35", 1)])


def test_infer_msgtype(native):
    assert native.FixCodec.infer_msgtype_bytes(b"8=FIX.4.4\x0135=D\x0111=A\x01") == b"D"
    assert native.FixCodec.infer_msgtype_bytes(memoryview(b"8=FIX.4.4|35=8|")) == b"8"
    assert native.FixCodec.infer_msgtype_bytes(b"8=FIX.4.4\x0111=A\x01") is None
    assert native.FixCodec.infer_msgtype_text("MsgType=AE\x01") == "AE"
    with pytest.raises(TypeError, match="a captured line must be bytes, bytearray, or memoryview"):
        native.FixCodec.infer_msgtype_bytes(5)
    with pytest.raises(TypeError, match="body"):
        native.FixCodec.infer_msgtype_text(b"35=D")


def peer_messages():
    order = simplefix.FixMessage()
    for tag, value in [(8, "FIX.4.4"), (35, "D"), (49, "BUY"), (56, "SELL"), (34, "7"), (11, "ORD-1"), (55, "IBM"),
                       (54, "1"), (38, "100"), (40, "2"), (44, "12.5"), (453, "2"), (448, "P1"), (447, "D"),
                       (452, "1"), (448, "P2"), (447, "D"), (452, "3")]:
        order.append_pair(tag, value)
    report = simplefix.FixMessage()
    for tag, value in [(8, "FIX.4.4"), (35, "8"), (49, "SELL"), (56, "BUY"), (34, "9"), (11, "ORD-1"), (37, "X1"),
                       (17, "E1"), (150, "0"), (39, "0"), (55, "IBM"), (54, "1"), (151, "100"), (14, "0"), (6, "0")]:
        report.append_pair(tag, value)
    refresh = simplefix.FixMessage()
    for tag, value in [(8, "FIX.4.4"), (35, "X"), (49, "MD"), (56, "BUY"), (34, "3"), (268, "1"), (279, "0"),
                       (269, "0"), (55, "IBM"), (270, "12.25"), (271, "300")]:
        refresh.append_pair(tag, value)
    return [order, report, refresh]


def stated(message):
    return [(int(tag), value.decode()) for tag, value in message.pairs]


HEADER = b"2024-01-02 10:00:00.123 [7] [fixplugin] (INFO) "
GROUP_MEMBERS = {448, 447, 452, 269, 270, 271, 279}
PARTIES = {448: "PartyID", 447: "PartyIDSource", 452: "PartyRole"}


def same(got, text):
    value = got.as_py()
    if isinstance(value, decimal.Decimal):
        return value == decimal.Decimal(text)
    if isinstance(value, (int, float)) and not isinstance(value, bool):
        return value == float(text)
    return str(value) == text


@pytest.mark.parametrize(
    "wrap", [lambda w: w, lambda w: HEADER + b"Received: " + w], ids=["bare", "behind a header"]
)
def test_simplefix_peer_frames(native, fix44, wrap):
    codec = native.FixCodec(fix44)
    for peer in peer_messages():
        message = codec.parse_fix_line(wrap(peer.encode()))
        in_group = False
        occurrence = {}
        for tag, value in stated(peer):
            in_group = in_group or tag == 268
            if tag in PARTIES:
                occurrence[tag] = occurrence.get(tag, -1) + 1
                got = message.get_by_path(f"Parties[{occurrence[tag]}].{PARTIES[tag]}")
            elif tag in GROUP_MEMBERS or tag in (9, 10) or (in_group and tag == 55):
                continue  # members of the market-data entries, and the frame's own length and checksum
            else:
                got = message.get_by_tag(tag)
            assert got is not None and same(got, value), (tag, got, value)


def test_simplefix_reads_our_frames(native, fix44):
    """simplefix's parser and our cutter read the same pairs off each wire frame."""
    codec = native.FixCodec(fix44)
    for peer in peer_messages():
        wire = peer.encode()
        parser = simplefix.FixParser()
        parser.append_buffer(wire)
        parsed = parser.get_message()
        pairs = [(tag.decode(), value.decode()) for tag, value in parsed.pairs]
        assert codec.parse_pairs(pairs).into_text("|") == codec.parse_fix_line(wire).into_text("|")
        assert codec.infer_msgtype_bytes(wire) == parsed.get(35)


def peer_reading(frame):
    parser = simplefix.FixParser()
    parser.append_buffer(frame)
    parsed = parser.get_message()
    assert parsed is not None and parser.get_message() is None, frame
    return [(int(tag), value) for tag, value in parsed.pairs]


@pytest.mark.parametrize("dictionary", ["fix44", "none"])
@pytest.mark.parametrize(
    "length, data, value",
    [
        (95, 96, b"ab\x01cd"),  # RawData holding the separator
        (95, 96, b"\x01\x01"),  # nothing but separators
        (90, 91, b"k\x00\x1f\x7fz"),  # SecureData, in the header
        (212, 213, b"<a>\x01</a>"),  # XmlData
        (354, 355, b"\x01\xc3\xa9\x02\t"),  # EncodedText, UTF-8 between control bytes
    ],
)
def test_data_fields_keep_their_stated_bytes(native, request, dictionary, length, data, value):
    """A length-prefixed value keeps every byte its length counts, so a peer reads each pair back."""
    codec = native.FixCodec(request.getfixturevalue("fix44")) if dictionary == "fix44" else native.FixCodec()
    peer = simplefix.FixMessage()
    for tag, stated_value in [(8, "FIX.4.4"), (35, "D"), (49, "A"), (56, "B"), (34, "1"), (11, "C1"),
                              (length, str(len(value))), (data, value), (55, "IBM"), (58, "x\x7fy")]:
        peer.append_pair(tag, stated_value)
    message = codec.parse_fix_line(peer.encode())
    assert message.get_by_tag(data).as_py() == value.decode()
    assert message.get_by_tag(58).as_py() == "xy"  # an ordinary text is still cleaned
    got = dict(peer_reading(message.into_bytes()))
    assert (got[length], got[data], got[55]) == (str(len(value)).encode(), value, b"IBM")



def test_data_fields_in_group_occurrences_keep_their_stated_bytes(native, fix44):
    peer = simplefix.FixMessage()
    for tag, value in [(8, "FIX.4.4"), (35, "AB"), (49, "A"), (56, "B"), (34, "1"), (11, "C1"), (555, "2"),
                       (600, "L1"), (618, "3"), (619, b"a\x01b"), (600, "L2"), (618, "1"), (619, b"\x01"), (55, "IBM")]:
        peer.append_pair(tag, value)
    message = native.FixCodec(fix44).parse_fix_line(peer.encode())
    assert [message.get_by_path(f"legs4142[{i}].encodedlegissuer").as_py() for i in (0, 1)] == ["a\x01b", "\x01"]
    pairs = peer_reading(message.into_bytes())
    legs = pairs.index((555, b"2"))
    assert pairs[legs:legs + 8] == [(555, b"2"), (600, b"L1"), (618, b"3"), (619, b"a\x01b"), (600, b"L2"), (618, b"1"),
                                    (619, b"\x01"), (55, b"IBM")]


@pytest.mark.parametrize("dictionary", ["fix44", "none"])
@pytest.mark.parametrize("signature", [b"abcd", b"a\x01=\x00"])
def test_the_stated_signature_is_kept(native, request, dictionary, signature):
    """Signature(89) and its length land in the trailer's slots and go out again before CheckSum(10)."""
    codec = native.FixCodec(request.getfixturevalue("fix44")) if dictionary == "fix44" else native.FixCodec()
    stated = (b"8=FIX.4.4\x0135=D\x0149=A\x0156=B\x0111=C1\x0155=IBM\x0193=%d\x0189=%s\x0110=000\x01"
              % (len(signature), signature))
    message = codec.parse_fix_line(stated)
    header = message.header()
    assert (header.signaturelength, header.signature) == (len(signature), signature)
    assert message.get_by_tag(89).as_py() == signature and message.get_by_tag(93).as_py() == len(signature)
    assert message.into_bytes().endswith(b"\x0155=IBM\x0193=%d\x0189=%s\x0110=000\x01" % (len(signature), signature))
    assert peer_reading(message.into_bytes())[-3:] == [(93, b"%d" % len(signature)), (89, signature), (10, b"000")]

SEPARATORS = [b"\x01", b"|", b"^A", b"\\x01", b"<SOH>", b"{SOH}", b" "]
WRAPPERS = [
    ("bare", lambda frame: frame),
    ("row header", lambda frame: HEADER + frame),
    ("row header and prose", lambda frame: HEADER + b"Sending: seq=5 " + frame),
]


@pytest.mark.parametrize("separator", SEPARATORS, ids=lambda s: s.decode())
@pytest.mark.parametrize("wrap", [w for _, w in WRAPPERS], ids=[n for n, _ in WRAPPERS])
def test_separator_invariance(native, separator, wrap):
    """One frame joined by any separator reads as the same pairs (with blanks a value ends at a blank)."""
    pairs = [b"8=FIX.4.4", b"9=30", b"35=D", b"11=ORD-1", b"55=IBM", b"58=Hello World", b"10=000"]
    codec = native.FixCodec()
    message = codec.parse_fix_line(wrap(separator.join(pairs) + separator))
    expected = {35: "D", 11: "ORD-1", 55: "IBM", 58: "Hello" if separator == b" " else "Hello World"}
    assert {tag: message.get_by_tag(tag).as_py() for tag in expected} == expected


def test_named_frames_over_the_fix44_dictionary(native, fix44):
    codec = native.FixCodec(fix44)
    bridge = codec.parse_ullink_line(
        b"Received: MsgType=D\x01ClOrdID=B-1\x01Parties[0]=PartyID=P\x04\x03PartyRole=3\x01#ClOrdID=B-1"
    )
    assert bridge.get_by_tag(11).as_py() == "B-1"
    assert bridge.get_by_path("Parties[0].PartyID").as_py() == "P"
    assert bridge.get_by_tag(385).as_py() == "R"
    row = codec.parse_fixml_line(b'<FIXML><Order ClOrdID="C&amp;1" Side="1"><Instrmt Symbol="IBM"/></Order></FIXML>')
    assert row.get_by_tag(11).as_py() == "C&amp;1"  # references kept as written
    assert row.get_by_tag(55).as_py() == "IBM"  # nested elements' attributes are read too
