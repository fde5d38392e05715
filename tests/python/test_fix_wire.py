import decimal
import random
import struct

import pytest
import simplefix
import xxhash


def message_of(native, children, values, registry=None):
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    return native.FixMsg(root, values, registry)


def tagged(native, name, tag, dtype="utf8"):
    return native.Field(name, dtype, True, {"FIX:tag": str(tag)})


def order(native):
    return message_of(
        native,
        [tagged(native, "MsgType", 35), tagged(native, "Symbol", 55), tagged(native, "Price", 44, "decimal128(38, 18)"),
         native.Field("Note", "utf8", True), tagged(native, "CheckSum", 10),
         native.Field("Parties", "list<struct<PartyID: utf8, PartyRole: utf8>>", True, {"FIX:counter": "453"})],
        {"MsgType": "D", "Symbol": "IBM", "Price": decimal.Decimal("1.5"), "Note": "n", "CheckSum": "042",
         "Parties": [{"PartyID": "P1", "PartyRole": "1"}, {"PartyID": "P2", "PartyRole": "3"}]},
    )


def test_frames_and_entries(native):
    message = order(native)
    assert message.into_text("|") == "35=D|44=1.5|55=IBM|Note=n|453=2|PartyID=P1|PartyRole=1|PartyID=P2|PartyRole=3|10=042|"
    assert message.into_bytes() == message.into_text().encode()
    assert message.into_bytes(ord("|")) == message.into_text("|").encode()
    entries = message.entries()
    assert entries[0][:3] == (55, "Symbol", "IBM")
    assert entries[1] == (0, "Note", "n", [])
    group = entries[2]
    assert group[:3] == (453, "Parties", "2")
    assert [child[3] for child in group[3]][0] == [(0, "PartyID", "P1", []), (0, "PartyRole", "1", [])]
    message.set(55, "MSFT")
    assert b"55=MSFT\x01" in message.into_bytes()
    message.remove("Note")
    assert b"Note=" not in message.into_bytes()


def test_frame_argument_and_value_errors(native):
    message = order(native)
    message.set("Note", "a\tb")
    assert b"Note=a\tb" in message.into_bytes()
    with pytest.raises(ValueError, match="invalid record value at Note: expected a printable value, got a control byte"):
        message.into_text()
    with pytest.raises(ValueError, match="expected a string of length 1"):
        message.into_text("||")
    with pytest.raises(TypeError):
        message.into_bytes("|")
    with pytest.raises(OverflowError):
        message.into_bytes(256)


def feed(state, entries):
    # Header and trailer tags were never content; none reach `entries()` but 10 and 52 may.
    skipped = {8, 9, 10, 34, 43, 49, 52, 56, 89, 93}
    for tag, name, value, children in entries:
        if tag in skipped or 65000 <= tag <= 65099:
            continue
        state.update(struct.pack(">I", tag))
        if tag == 0:
            state.update(struct.pack(">I", len(name.encode())) + name.encode())
        raw = (value or "").encode()
        state.update(struct.pack(">I", len(raw)) + raw)
        state.update(struct.pack(">I", len(children)))
        feed(state, children)


def test_digest_recomputed_from_entries(native):
    message = order(native)
    state = xxhash.xxh3_128(seed=0)
    # The typed entries ahead of the row: MsgType and the lifted Price.
    feed(state, [(35, "MsgType", "D", []), (44, "Price", "1.5", [])])
    feed(state, message.entries())
    assert message.digest() == state.digest()
    assert len(message.digest()) == 16
    other = order(native)
    other.set(10, "099")
    assert other.digest() == message.digest()
    other.set(44, decimal.Decimal("2"))
    assert other.digest() != message.digest()


def test_simplefix_reads_our_frames(native):
    rng = random.Random(7)
    names = [("Symbol", 55), ("Account", 1), ("OrderQty", 38), ("ClOrdID", 11), ("Price", 44), ("OrderID", 37),
             ("ExecID", 17), ("ListID", 66), ("SecurityID", 48), ("MyTag", 5001)]
    for _ in range(200):
        picked = rng.sample(names, rng.randint(1, len(names)))
        children = [tagged(native, "MsgType", 35)] + [tagged(native, n, t) for n, t in picked] + [
            tagged(native, "CheckSum", 10), tagged(native, "BeginString", 8)]
        values = {"MsgType": rng.choice("D8FG"), "CheckSum": "%03d" % rng.randint(0, 255), "BeginString": "FIX.4.4"}
        for name, tag in picked:
            if tag in (38, 44):
                values[name] = "%d.%d" % (rng.randint(0, 10**6), rng.randint(1, 99))
            else:
                values[name] = "".join(rng.choice("ABCXYZ0123456789.-/ ") for _ in range(rng.randint(1, 8)))
        frame = message_of(native, children, values).into_bytes()
        parser = simplefix.FixParser()
        parser.append_buffer(frame)
        parsed = parser.get_message()
        assert parsed is not None, frame
        ours = [(int(pair.split(b"=", 1)[0]), pair.split(b"=", 1)[1]) for pair in frame.split(b"\x01")[:-1]]
        theirs = [(int(tag), value) for tag, value in parsed.pairs]
        assert theirs == ours
