import copy
import pickle
import re
import decimal

import datetime

import pytest

SENT = datetime.datetime(2024, 1, 2, 10, 0, tzinfo=datetime.timezone.utc)

def order_message(native, registry=None):
    children = [
        native.Field("MsgType", "utf8", True, {"FIX:tag": "35"}),
        native.Field("Symbol", "utf8", True, {"FIX:tag": "55"}),
        native.Field("Price", "decimal128(38, 18)", True, {"FIX:tag": "44"}),
        native.Field("Note", "utf8", True),
        native.Field("SendingTime", "datetime64[ns, UTC]", True, {"FIX:tag": "52"}),
        native.Field("Parties", "list<struct<PartyID: utf8, PartyRole: utf8>>", True, {"FIX:counter": "453"}),
    ]
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    values = {
        "MsgType": "D", "Symbol": "IBM", "Price": decimal.Decimal("1.5"), "Note": "n", "SendingTime": SENT,
        "Parties": [{"PartyID": "P1", "PartyRole": "1"}, {"PartyID": "P2", "PartyRole": "3"}],
    }
    return native.FixMsg(root, values, registry)


def text_of(value):
    return None if value is None else value.as_py()


def test_reads_by_tag_from_holders_and_row(native):
    message = order_message(native)
    assert text_of(message.get_by_tag(35)) == "D"
    assert text_of(message.get_by_tag(55)) == "IBM"
    assert message.get_by_tag(44).as_py() == decimal.Decimal("1.5")
    assert message.get_by_tag(9999) is None
    assert message.get_by_tag(10) is None
    assert message.get_by_tag(52).as_py() == SENT


def test_reads_by_name_path_and_key(native):
    message = order_message(native)
    assert text_of(message.get_by_name("symbol")) == "IBM"
    assert text_of(message.get_by_path("Parties[-1].PartyID")) == "P2"
    assert text_of(message.by_path(native.FieldPath("Parties[0].PartyRole"))) == "1"
    assert message.get_by_path("Parties[5].PartyID") is None
    assert message.get_by_path("Parties.PartyID") is None
    assert text_of(message.get("Parties[1].PartyID")) == "P2"
    assert message.get(9999, "fallback") == "fallback"
    assert message.get("Nothing") is None
    assert text_of(message.by_tag(55)) == "IBM"


def test_getters(native):
    message = order_message(native)
    assert [message.field.get_field_at(i).name for i in range(3)] == ["Symbol", "Note", "Parties"]
    assert message.field.get_field_at(3) is None
    assert message.value.kind == "serie"
    assert message.text is None
    assert message.metadata == {}
    assert message.anomalies == []
    assert message.msgcat is not None
    message.set(58, "")
    assert message.text == ""


@pytest.mark.parametrize(
    ("read", "error", "text"),
    [
        (lambda m: m.by_tag(9999), KeyError, 'expected a fix value at "tag 9999", got nothing'),
        (lambda m: m.by_name("Nothing"), KeyError, 'expected a fix value at "name Nothing", got nothing'),
        (lambda m: m.by_id(12345), KeyError, 'expected a fix value at "identifier 12345", got nothing'),
        (lambda m: m.by_path("Parties[9].PartyID"), KeyError, "Parties[9].PartyID"),
        (lambda m: m.get_by_path(3), TypeError, "expected a FieldPath or a path string"),
        (lambda m: m.get_by_path("a[["), ValueError, ""),
        (lambda m: m.get(True), TypeError, "a FIX tag must be an integer, not bool"),
    ],
)
def test_read_refusals(native, read, error, text):
    with pytest.raises(error) as raised:
        read(order_message(native))
    assert text in str(raised.value)


def test_writes_and_removals(native):
    message = order_message(native)
    message.set(55, "MSFT")
    assert text_of(message.get_by_tag(55)) == "MSFT"
    message.set(9999, "x")
    assert text_of(message.get_by_tag(9999)) == "x"
    message.set(44, None)
    assert message.get_by_tag(44) is None
    assert text_of(message.remove("Note")) == "n"
    assert message.remove("Note") is None
    assert text_of(message.remove(35)) == "D"
    assert message.get_by_tag(35) is None


@pytest.mark.parametrize(
    ("key", "value", "error", "text"),
    [
        ("NoSuchThing", "x", KeyError, 'expected a fix value at "name NoSuchThing", got nothing'),
        (True, "x", TypeError, "a FIX tag must be an integer, not bool"),
        (1.5, "x", TypeError, "a FIX key must be an int tag or a str name, got float"),
        (65026, "x", ValueError, "which whoever read the line states on the row"),
        (55, [1, 2], ValueError, ""),
    ],
)
def test_refused_writes_leave_the_message_as_it_was(native, key, value, error, text):
    message = order_message(native)
    before = copy.copy(message)
    with pytest.raises(error) as raised:
        message.set(key, value)
    assert text in str(raised.value)
    assert message == before


def test_hashed_messages_are_frozen_and_copies_take_writes(native):
    message = order_message(native)
    hash(message)
    for write in (lambda m: m.set(55, "X"), lambda m: m.remove(55)):
        with pytest.raises(TypeError, match="a hashed FixMsg is frozen; copy it before mutation"):
            write(message)
    for copied in (copy.copy(message), copy.deepcopy(message)):
        copied.set(55, "X")
        assert text_of(copied.get_by_tag(55)) == "X"
    assert text_of(message.get_by_tag(55)) == "IBM"


def test_messages_of_unequal_registries_are_unequal(native):
    other = native.FixRegistry()
    other.insert(native.Field("Side", "utf8", True, {"FIX:tag": "54"}))
    assert order_message(native) == order_message(native)
    assert order_message(native, other) != order_message(native)


def as_uuid(scalar):
    import uuid

    value = scalar.as_py()
    return value if isinstance(value, uuid.UUID) else uuid.UUID(str(value))


def test_identities_from_the_settle(native):
    import xxhash

    message = order_message(native)
    curr = as_uuid(message.curruuid)
    assert curr.version == 7 and curr.variant == "specified in RFC 4122"
    assert curr.int >> 80 == message.currunix // 1_000_000
    assert message.currunix == int(SENT.timestamp()) * 1_000_000_000
    # No cross code: the cross identity is the message's own.
    assert message.crosscode == "" and message.crosshashcode == 0
    assert message.crossuuid == message.curruuid

    before = message.currhashcode
    message.set(11, "A1")
    assert message.crosscode == "A1"
    assert message.crosshashcode == xxhash.xxh3_64_intdigest(b"A1")
    cross = as_uuid(message.crossuuid)
    assert cross.int >> 80 == 0 and cross.version == 8
    assert cross.int & ((1 << 62) - 1) == message.crosshashcode & ((1 << 62) - 1)
    assert message.currhashcode != before
    # A later write of a cross-code source keeps the code.
    message.set(37, "O9")
    assert message.crosscode == "A1"


# ---- the object protocol ----

def signed(value):
    value -= (1 << 64) if value >= 1 << 63 else 0
    return -2 if value == -1 else value


def sample_registry(native):
    registry = native.FixRegistry()
    for name, tag in [("MsgType", 35), ("Symbol", 55), ("SenderCompID", 49), ("PartyID", 448), ("PartyRole", 452)]:
        registry.insert(native.Field(name, "utf8", True, {"FIX:tag": str(tag)}))
    return registry


def parties_registry(native):
    import json

    registry = sample_registry(native)
    registry.insert(native.Field("NoPartyIDs", "int32", True, {"FIX:tag": "453"}))
    members = [{"name": name, "dtype": {"type": "string"}, "nullable": True, "metadata": {"FIX:tag": tag}}
               for name, tag in [("PartyID", "448"), ("PartyRole", "452")]]
    item = {"name": "item", "dtype": {"type": "struct", "fields": members}, "nullable": False, "metadata": {}}
    registry.insert(native.Field("Parties", native.DataType.from_json(json.dumps({"type": "serie", "field": item})),
                                 True, {"FIX:counter": "453"}))
    return registry


def test_pickle_carries_the_facts_behind_the_content(native):
    message = order_message(native)
    message.set(49, "S1")
    message.set(65060, "XLON")
    _, (field_json, _, _) = message.__reduce__()
    carried = native.Field.from_json(field_json)
    tags = [int(child.metadata["FIX:tag"]) if "FIX:tag" in child.metadata else None for child in carried]
    content = len(message)
    assert [child.name for child in carried][:content] == [child.name for child in message.field]
    facts = tags[content:]
    own = [tag for tag in facts if tag >= 65000]
    assert facts[:4] == [35, 49, 52, 44] and facts[4:len(facts) - len(own)] == []
    assert own == sorted(own) and 65060 in own and 65026 not in own

    copied = pickle.loads(pickle.dumps(message))
    assert copied == message and copied.registry is not message.registry
    assert copied.registry == message.registry
    assert copied.miccode.as_py() == "XLON" and copied.header().sendercompid == "S1"
    assert len(copied) == len(message) and copied.into_bytes() == message.into_bytes()
    copied.set(55, "MSFT")
    assert message.by_tag(55).as_py() == "IBM"


def test_pickle_keeps_a_sending_time_the_frame_did_not_state(native):
    codec = native.FixCodec(native.FixRegistry())
    for frame in [b"8=FIX.4.4\x0135=D\x0155=IBM\x0110=000\x01",
                  b"8=FIX.4.4\x0135=D\x0152=20240102-10:00:00.000\x0155=IBM\x0110=000\x01"]:
        message = codec.parse_fix_line(frame)
        for copied in [pickle.loads(pickle.dumps(message)), copy.deepcopy(message)]:
            assert copied == message and copied.into_bytes() == message.into_bytes()
            assert copied.header().stated_sendingtime == message.header().stated_sendingtime
            assert copied.header().sendingtime == message.header().sendingtime
        assert (b"\x0152=" in message.into_bytes()) == (b"\x0152=" in frame)


@pytest.mark.parametrize(
    ("replace", "error"),
    [
        (lambda parts: (parts[0], bytearray(parts[1]), parts[2]), TypeError),
        (lambda parts: (parts[0], memoryview(parts[1]), parts[2]), TypeError),
        (lambda parts: (parts[0].encode(), parts[1], parts[2]), TypeError),
        (lambda parts: ('{"nope": 1}', parts[1], parts[2]), ValueError),
        (lambda parts: (parts[0], parts[1][:-3], parts[2]), ValueError),
        (lambda parts: (parts[0], parts[1], "not a registry"), ValueError),
        (lambda parts: (*parts, "not bytes"), TypeError),
        (lambda parts: (*parts, parts[1]), ValueError),
    ],
)
def test_from_pickle_refusals(native, replace, error):
    _, parts = order_message(native).__reduce__()
    with pytest.raises(error):
        native.FixMsg._from_pickle(*replace(parts))


def test_hash_freezes_and_answers_the_signed_stable_hash(native):
    message = order_message(native)
    digest = message.stable_hash()
    assert 0 <= digest < 1 << 64
    message.set(55, "MSFT")  # stable_hash never freezes
    assert message.stable_hash() != digest
    digest = message.stable_hash()
    assert hash(message) == signed(digest) == hash(copy.copy(message))
    with pytest.raises(TypeError, match="a hashed FixMsg is frozen; copy it before mutation"):
        message.remove(999999)
    assert message.stable_hash() == digest and {message: 1}[message] == 1
    thawed = copy.deepcopy(message)
    thawed.set(55, "AAPL")
    assert thawed.stable_hash() != digest


def test_equality_ignores_anomalies_and_hashing_ignores_the_header(native):
    codec = native.FixCodec(parties_registry(native))
    frame = b"8=FIX.4.4\x0135=D\x0152=20240102-10:00:00\x0155=IBM\x01453=%d\x01448=A\x01452=1\x0110=000\x01"
    miscounted, counted = codec.parse_fix_line(frame % 3), codec.parse_fix_line(frame % 1)
    assert miscounted.anomalies and not counted.anomalies
    assert miscounted == counted and hash(miscounted) == hash(counted)
    # The rebuilt message reads no counter, so it keeps no anomaly and is still equal.
    assert pickle.loads(pickle.dumps(miscounted)) == miscounted

    sender = copy.copy(counted)
    sender.set(49, "OTHER")
    assert sender != counted and sender.stable_hash() == counted.stable_hash()
    assert sender.currhashcode == counted.currhashcode


def test_comparison_and_representation(native):
    message = order_message(native)
    assert (message == 1) is False and (message != 1) is True
    assert message == message and not (message != copy.copy(message))
    for order in (lambda m: m < m, lambda m: m <= m, lambda m: m > 1, lambda m: m >= m):
        with pytest.raises(TypeError):
            order(message)

    children = [native.Field(f"User{tag}", "utf8", True, {"FIX:tag": str(tag)}) for tag in range(5001, 5013)]
    wide = native.FixMsg(native.Field("fixmsg", native.DataType.from_fields(children), False),
                         [f"v{i}" for i in range(12)])
    assert repr(wide) == "FixMsg(fixmsg, 12 values)" and len(wide) == 12
    empty = native.FixMsg(native.Field("other", native.DataType.from_fields([]), False), {})
    assert repr(empty) == "FixMsg(other, 0 values)" and len(empty) == 0 and list(empty) == []


def test_iteration_is_a_snapshot(native):
    message = order_message(native)
    pairs = iter(message)
    assert type(pairs).__name__ == "FixMsgIterator" and pairs.__length_hint__() == len(message) == 3
    message.set(55, "MSFT")
    message.remove("Note")
    first = next(pairs)
    assert first[0] == "Symbol" and first[1].as_py() == "IBM"
    assert [name for name, _ in pairs] == ["Note", "Parties"]
    assert [(name, value.as_py()) for name, value in message][:1] == [("Symbol", "MSFT")]


def test_iteration_pairs_stay_whole_however_they_are_kept(native):
    message = order_message(native)
    expected = [(name, value.as_py()) for name, value in message]
    assert len(expected) == 3 and len({name for name, _ in expected}) == 3
    kept_pairs = list(message)
    kept_values = [value for _, value in message]
    loop_hashes = [hash(value) for _, value in message]
    for pair in message:
        held = pair  # the loop variable holds the pair before the last one
    assert held[0] == expected[-1][0]
    assert [(name, value.as_py()) for name, value in kept_pairs] == expected
    assert [value.as_py() for value in kept_values] == [value for _, value in expected]
    assert loop_hashes == [hash(value) for value in kept_values]
    # A walk's last pair, still held by its loop variable, is left alone by
    # the next walk and reused only once let go.
    other = native.FixMsg(message.field, {"Symbol": "MSFT", "Note": "m"})
    for pair in message:
        pass
    assert [(name, value.as_py()) for name, value in other][:2] == [("Symbol", "MSFT"), ("Note", "m")]
    assert (pair[0], pair[1].as_py()) == expected[-1]
    del pair
    walks = [[(name, value.as_py()) for name, value in walked] for walked in (message, other, message)]
    assert walks[0] == walks[2] == expected and walks[1][:2] == [("Symbol", "MSFT"), ("Note", "m")]


# ---- lookups ----

@pytest.mark.parametrize(
    ("read", "expected"),
    [
        (lambda m: m.get(35), "D"),
        (lambda m: m.get("MsgType"), "D"),
        (lambda m: m.get("msg_type"), "D"),
        (lambda m: m["msgtype"], "D"),
        (lambda m: m.get("35"), None),
        (lambda m: m.get("Parties[0].PartyID"), "P1"),
        (lambda m: m["Parties[1].PartyRole"], "3"),
        (lambda m: m.get_by_name("Parties[0].PartyID"), None),
        (lambda m: m.get_by_name("NOTE"), "n"),
        (lambda m: m.get(999999), None),
        (lambda m: m.get(999999, "fallback"), "fallback"),
        (lambda m: m.get(-1), None),
        (lambda m: m.get_by_tag(__import__("numpy").int32(55)), "IBM"),
        (lambda m: m.get_by_id(m.registry.field_by_tag(55).fix.id), "IBM"),
        (lambda m: m.by_id(m.registry.field_by_tag(35).fix.id), "D"),
        (lambda m: m.get_by_id(-1), None),
    ],
)
def test_lookup_resolution(native, read, expected):
    got = read(order_message(native, sample_registry(native)))
    assert (got.as_py() if isinstance(got, native.Scalar) else got) == expected


@pytest.mark.parametrize(
    ("read", "error", "text"),
    [
        (lambda m: m[999999], KeyError, 'expected a fix value at "tag 999999", got nothing'),
        (lambda m: m["Nothing"], KeyError, 'expected a fix value at "name Nothing", got nothing'),
        (lambda m: m["Parties[5].PartyID"], KeyError, 'expected a fix value at "path Parties[5].PartyID", got nothing'),
        (lambda m: m.by_id(-1), KeyError, 'expected a fix value at "identifier -1", got nothing'),
        (lambda m: m.get_by_id(True), TypeError, "a FIX identifier must be an integer, not bool"),
        (lambda m: m.by_id(False), TypeError, "a FIX identifier must be an integer, not bool"),
        (lambda m: m.get_by_id(2**31), OverflowError, None),
        (lambda m: m.get_by_id("1"), TypeError, None),
        (lambda m: m.get_by_tag(True), TypeError, "a FIX tag must be an integer, not bool"),
        (lambda m: m.get_by_tag("35"), TypeError, "tag"),
        (lambda m: m[True], TypeError, "a FIX tag must be an integer, not bool"),
        (lambda m: m[__import__("numpy").int32(55)], TypeError, "a FIX key must be an int tag or a str name, got int32"),
        (lambda m: m.get(None), TypeError, "a FIX key must be an int tag or a str name, got NoneType"),
        (lambda m: m.get(key=35), TypeError, None),
        (lambda m: m.get_by_name(35), TypeError, "name"),
    ],
)
def test_lookup_refusals(native, read, error, text):
    with pytest.raises(error) as raised:
        read(order_message(native, sample_registry(native)))
    if text is not None:
        assert text in str(raised.value)
    if error is TypeError and text and text.startswith("a FIX identifier"):
        assert str(raised.value) == text  # no argument name in front
    if error is KeyError:
        assert raised.value.args == (text,)


def test_lookups_answer_new_scalars(native):
    message = order_message(native)
    message.set("Note", None)
    null = message.get("Note")
    assert isinstance(null, native.Scalar) and null.as_py() is None and message.by_name("Note") == null
    first, second = message.by_tag(55), message.by_tag(55)
    assert first == second and first is not second
    message.set(55, "MSFT")
    assert first.as_py() == "IBM"

    unsent = native.FixMsg(native.Field("fixmsg", native.DataType.from_fields([
        native.Field("MsgType", "utf8", True, {"FIX:tag": "35"})]), False), {"MsgType": "D"})
    clock = unsent.by_tag(52)
    assert clock.kind == "datetime64" and clock.as_py().tzinfo is not None
    assert not unsent.header().stated_sendingtime and b"52=" not in unsent.into_bytes()


# ---- writes ----

def test_writes_land_on_holders_or_in_the_row(native):
    message = order_message(native)
    size = len(message)
    message.set(58, "free text")
    message.set(44, decimal.Decimal("101.25"))
    assert message.text == "free text" and len(message) == size
    assert message.price.as_py() == decimal.Decimal("101.25") and message.price.as_py().as_tuple().exponent == -18
    message.set(58, None)
    assert message.text is None

    message.set(20000, "x")
    message.set(20000, "y")
    assert len(message) == size + 1 and message.field.get_field_at(size).name == "20000"
    assert message.by_tag(20000).as_py() == "y" and message.into_bytes(124).endswith(b"|20000=y|")
    with pytest.raises(KeyError, match="name Undeclared"):
        message.set("Undeclared", "z")
    message.set("note", "m")  # a loose match of an existing child replaces it
    assert message.by_name("Note").as_py() == "m" and len(message) == size + 1

    message.set("Note", None)
    assert message.get("Note").as_py() is None and message.field.get_field_at(1).nullable

    before = message.currhashcode
    assert message.remove(999999) is None and message.currhashcode == before
    assert message.remove("Symbol").as_py() == "IBM" and message.remove("Symbol") is None
    assert len(message) == size and message.field.get_field_at(0).name == "Note"
    assert message.currhashcode != before


@pytest.mark.parametrize(
    ("key", "value", "error", "text"),
    [
        ("sourceurl", "s3://b/k", ValueError, "the capture's own column sourceurl (65026)"),
        (65026, "s3://b/k", ValueError, "which whoever read the line states on the row"),
        (44, [1, 2], ValueError, "at $.Price"),
        # No definition types these: the holder would drop the value and clear the fact.
        (43, "x", ValueError, "expected a value the typed fact of tag 43 holds, got utf8"),
        (34, "abc", ValueError, "tag 34"),
        ("Parties", 5, ValueError, "Parties"),
        (b"35", "x", TypeError, "got bytes"),
    ],
)
def test_refused_writes_change_no_form(native, key, value, error, text):
    registry = sample_registry(native)
    registry.insert(native.Field("Price", "decimal128(38, 18)", True, {"FIX:tag": "44"}))
    message = order_message(native, registry)
    forms = (message.into_bytes(), message.digest(), message.entries(), message.currhashcode, message.curruuid,
             message.crossuuid)
    with pytest.raises(error, match=re.escape(text)):
        message.set(key, value)
    assert (message.into_bytes(), message.digest(), message.entries(), message.currhashcode, message.curruuid,
            message.crossuuid) == forms


# ---- wire, row and tree forms ----

def test_wire_forms_and_their_arguments(native):
    message = order_message(native)
    message.set(58, "not on the wire")
    message.set(385, "R")
    wire = message.into_bytes(124)
    assert wire == (b"35=D|52=20240102-10:00:00|44=1.5|55=IBM|Note=n|453=2|PartyID=P1|PartyRole=1|PartyID=P2|"
                    b"PartyRole=3|")
    assert message.into_bytes() == wire.replace(b"|", b"\x01") and message.into_text("|") == wire.decode()
    assert message.into_text("→") == wire.decode().replace("|", "→")
    for bad, error in [(256, OverflowError), (-1, OverflowError), ("|", TypeError)]:
        with pytest.raises(error, match="separator"):
            message.into_bytes(bad)
    for bad, error in [("ab", ValueError), ("", ValueError), (1, TypeError)]:
        with pytest.raises(error, match="separator"):
            message.into_text(bad)
    with pytest.raises(ValueError, match="expected a string of length 1"):
        message.into_text(separator="ab")

    message.set("Note", "two\nlines")
    with pytest.raises(ValueError, match="expected a printable value, got a control byte"):
        message.into_text()
    assert b"Note=two\nlines\x01" in message.into_bytes()


SKIPPED = {8, 9, 1128, 1156, 1129, 49, 56, 115, 128, 90, 91, 34, 50, 142, 57, 143, 116, 144, 129, 145, 43, 97, 52,
           122, 212, 213, 347, 369, 93, 89, 10}


def digest_stream(entries):
    out = bytearray()
    for tag, name, value, children in entries:
        if tag in SKIPPED or tag >= 65000:
            continue
        out += tag.to_bytes(4, "big")
        if tag == 0:
            out += len(name.encode()).to_bytes(4, "big") + name.encode()
        data = (value or "").encode()
        out += len(data).to_bytes(4, "big") + data
        out += len(children).to_bytes(4, "big") + digest_stream(children)
    return bytes(out)


def test_digest_is_xxh3_128_of_the_entry_stream(native):
    import xxhash

    message = order_message(native)
    message.set(49, "S1")
    message.set(10, "123")
    typed = [(35, "MsgType", "D", []), (49, "49", "S1", []), (52, "52", "x", []), (44, "Price", "1.5", [])]
    stream = digest_stream(typed + message.entries() + [(10, "10", "123", [])])
    digest = message.digest()
    assert len(digest) == 16 and digest == xxhash.xxh3_128_digest(stream)

    resent = copy.copy(message)
    resent.set(49, "S2")
    resent.set(10, "999")
    assert resent.digest() == digest
    for key, value in [(35, "G"), ("Note", "other")]:
        changed = copy.copy(message)
        changed.set(key, value)
        assert changed.digest() != digest


def test_entries_shape(native):
    entries = order_message(native).entries()
    assert entries[:2] == [(55, "Symbol", "IBM", []), (0, "Note", "n", [])]
    tag, name, count, occurrences = entries[2]
    assert (tag, name, count) == (453, "Parties", "2") and len(occurrences) == 2
    assert all(value is None for _, _, value, _ in occurrences)
    assert [member[2] for member in occurrences[1][3]] == ["P2", "3"]
    bare = native.FixMsg(native.Field("fixmsg", native.DataType.from_fields([
        native.Field("MsgType", "utf8", True, {"FIX:tag": "35"})]), False), {"MsgType": "D"})
    assert bare.entries() == []


def test_held_still_holders_of_a_message(native):
    message = order_message(native)
    event, header = message.event(), message.header()
    message.set(44, decimal.Decimal("2"))
    assert header.msgtype == "D" and message.header() == header and message.header() is not header
    assert event.price.as_py() == decimal.Decimal("1.5") and message.event() != event
    with pytest.raises(TypeError):
        type(header)()


def test_simplefix_reads_our_frames_to_the_stated_pairs(native):
    import random

    import simplefix

    tags = [("BeginString", 8), ("MsgType", 35), ("SenderCompID", 49), ("TargetCompID", 56), ("ClOrdID", 11),
            ("Symbol", 55), ("Side", 54), ("Account", 1), ("CheckSum", 10)]
    root = native.Field("fixmsg", native.DataType.from_fields(
        [native.Field(name, "utf8", True, {"FIX:tag": str(tag)}) for name, tag in tags]), False)
    draw = random.Random(7)
    for _ in range(20):
        stated = {name: "".join(draw.choice("ABCxyz019-._") for _ in range(draw.randint(1, 8)))
                  for name, _ in tags}
        stated.update(BeginString="FIX.4.4", MsgType=draw.choice("D8FG"), Side=draw.choice("12"),
                      CheckSum=f"{draw.randint(0, 255):03d}")
        message = native.FixMsg(root, stated)
        parser = simplefix.FixParser()
        parser.append_buffer(message.into_bytes())
        parsed = parser.get_message()
        pairs = sorted((int(tag), value.decode()) for tag, value in parsed.pairs)
        assert pairs == sorted((tag, stated[name]) for name, tag in tags)


def test_hash_and_set_in_two_threads(native):
    import threading

    for _ in range(5):
        message = order_message(native)
        frozen_at = []
        outcomes = []

        def writer():
            for i in range(2000):
                try:
                    message.set(55, f"S{i}")
                    outcomes.append("set")
                except TypeError as refused:
                    assert "frozen" in str(refused)
                    outcomes.append("refused")
                except RuntimeError as busy:
                    assert "borrowed" in str(busy)

        def hasher():
            while True:
                try:
                    frozen_at.append((hash(message), message.stable_hash()))
                    return
                except RuntimeError:
                    continue

        threads = [threading.Thread(target=writer), threading.Thread(target=hasher)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        (hashed, digest), = frozen_at
        assert hashed == signed(digest) and message.stable_hash() == digest
        # Every write before the freeze took; none after it did.
        assert outcomes == sorted(outcomes, key=lambda outcome: outcome == "refused")
        with pytest.raises(TypeError, match="frozen"):
            message.set(55, "late")


def test_construction_conversions(native):
    spelled = native.FixMsg("fixmsg: struct<Symbol: utf8, Note: utf8>", {"Symbol": "IBM", "Note": "n"})
    assert repr(spelled) == "FixMsg(fixmsg, 2 values)" and spelled.by_name("Note").as_py() == "n"
    by_position = native.FixMsg("fixmsg: struct<Symbol: utf8, Note: utf8>", ["IBM", "n"])
    assert by_position.field == spelled.field and by_position.value == spelled.value
    with pytest.raises(TypeError, match="registry"):
        native.FixMsg(object(), {}, 5)  # the registry is checked before the field
    with pytest.raises(TypeError, match="registry"):
        native.FixMsg.from_row(object(), {}, "registry")
    with pytest.raises(TypeError, match="expected a tessmar.Field"):
        native.FixMsg(3, {})
    with pytest.raises(ValueError, match="expected int32"):
        native.FixMsg("fixmsg: struct<A: int32 not null>", {"A": "x"})
