import copy
import datetime
import decimal
import pickle
import uuid

import pytest

SENT = datetime.datetime(2024, 1, 2, 10, 0, tzinfo=datetime.timezone.utc)


def tagged(native, name, tag, dtype="utf8"):
    return native.Field(name, dtype, True, {"FIX:tag": str(tag)})


def quote(native, registry=None, **extra):
    children = [
        tagged(native, "MsgType", 35), tagged(native, "SenderCompID", 49), tagged(native, "TargetCompID", 56),
        tagged(native, "SendingTime", 52, "datetime64[ns, UTC]"), tagged(native, "QuoteID", 117),
        tagged(native, "Symbol", 55), tagged(native, "Currency", 15),
        tagged(native, "BidPx", 132, "decimal128(38, 18)"), tagged(native, "BidSpotRate", 188, "decimal128(38, 18)"),
        tagged(native, "Price", 44, "decimal128(38, 18)"), native.Field("ISIN", "utf8", True),
        native.Field("TECH.CLIENTID", "utf8", True),
    ]
    values = {"MsgType": "S", "SenderCompID": "S1", "TargetCompID": "T1", "SendingTime": SENT, "QuoteID": "Q1",
              "Symbol": "IBM", "Currency": "EUR", "BidPx": decimal.Decimal("101.25"),
              "BidSpotRate": decimal.Decimal("1.1"), "Price": decimal.Decimal("101.25"), "ISIN": "US0378331005",
              "TECH.CLIENTID": "C1"}
    values.update(extra)
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    return native.FixMsg(root, values, registry)


def test_fact_properties_take_their_shapes(native):
    message = quote(native)
    price = message.price
    assert price.kind == "d128" and price.as_py() == decimal.Decimal("101.25")
    assert price.as_py().as_tuple().exponent == -18
    assert message.currency.kind == "ccy" and message.currency.as_py() == "EUR"
    assert message.state.kind == "state" and message.state.as_py() == "00UNKNOWN"
    assert message.side.kind == "side"
    assert message.unit == "" and message.tradable is None and message.quantity is None
    assert message.msgcat == message.marketoperationid is not None
    assert message.securityids["ISIN"] == "US0378331005"
    assert message.crosscode == "Q1"
    assert message.bidspotrate.as_py() == decimal.Decimal("1.1")
    assert message.lastspotrate is None and message.offerspotrate is None
    bid = message.bid
    assert list(bid) == ["price", "spotrate", "forwardpoints", "currency", "quantity", "unit"]
    assert bid["price"].as_py() == decimal.Decimal("101.25") and bid["spotrate"].as_py() == decimal.Decimal("1.1")
    assert bid["quantity"] is None and bid["currency"] is None and bid["unit"] is None
    assert message.ask is None
    assert message.metadata == {"TECH.CLIENTID": "C1"}
    assert message.carried == [] and message.srcuuids == []
    assert message.registry == native.global_registry()
    for clock in ("creaunix", "execunix", "exprtime"):
        assert not hasattr(message, clock)

    plain = quote(native, Currency=None, BidPx=None, BidSpotRate=None, Price=None, ISIN=None)
    assert plain.currency.as_py() == "XXX" and plain.price is None and plain.bid is None
    assert all(getattr(plain, name) is None for name in ("lastspotrate", "bidspotrate", "offerforwardpoints"))
    with pytest.raises(AttributeError):
        message.price = None


def test_holders_are_held_still_copies(native):
    message = quote(native)
    header, capture, event = message.header(), message.capture(), message.event()
    assert header.msgtype == "S" and header.sendercompid == "S1" and header.targetcompid == "T1"
    assert header.stated_sendingtime is True and header.sendingtime == int(SENT.timestamp()) * 10**9
    assert header.checksum is None and header.signature is None and header.msgseqnum is None
    assert capture.msgpluginid is None and capture.msgsesseventid is None
    assert event.price == message.price and event.curruuid == message.curruuid
    assert event.creaunix == event.currunix == message.currunix
    assert event.metadata == {"TECH.CLIENTID": "C1"}

    message.set(44, decimal.Decimal("99"))
    message.set(49, "S2")
    assert event.price.as_py() == decimal.Decimal("101.25") and header.sendercompid == "S1"
    assert message.event() != event and message.header() != header
    assert message.capture() == capture and hash(message.capture()) == hash(capture)
    # The header's hash leaves the trailer out; the event's is its content code.
    assert hash(event) == (event.currhashcode - (1 << 64) if event.currhashcode >= 1 << 63 else event.currhashcode)
    assert copy.copy(header) == header and copy.deepcopy(event) == event and header != capture

    for cls in (type(header), type(capture), type(event)):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        header.msgtype = "D"
    with pytest.raises(TypeError):
        header < header


def test_holder_representations(native):
    message = quote(native, SenderCompID='a"b\tc', TargetCompID=None)
    assert repr(message.header()) == 'FixHeader("", "S", "a\\"b\\tc" -> None)'
    assert str(message.capture()) == "FixCapture(None, None)"
    event = message.event()
    assert repr(event) == (f"OperationEventData({uuid.UUID(str(event.curruuid.as_py()))}, "
                           f'currunix={event.currunix}, state="00UNKNOWN", crosscode="Q1")')


def test_pickling_rebuilds_an_equal_message(native):
    message = quote(native)
    function, (field_json, row_bytes, registry_json) = message.__reduce__()
    assert function == native.FixMsg._from_pickle
    assert isinstance(field_json, str) and isinstance(row_bytes, bytes) and isinstance(registry_json, str)
    carried = native.Field.from_json(field_json)
    names = [carried.get_field_at(i).name for i in range(len(list(carried)))]
    # The content children, then the typed facts in the carried order.
    assert names[:5] == ["Symbol", "Currency", "BidPx", "ISIN", "35"]
    assert names[5:11] == ["49", "56", "sendingtime", "44", "117", "188"]
    assert names[11] == "currunix" and "metadata" in names

    copied = pickle.loads(pickle.dumps(message))
    assert copied == message
    assert copied.currhashcode == message.currhashcode and copied.curruuid == message.curruuid
    assert copied.registry == message.registry
    copied.set(55, "MSFT")
    assert message.by_tag(55).as_py() == "IBM"

    with pytest.raises(TypeError):
        native.FixMsg._from_pickle(field_json, bytearray(row_bytes), registry_json)
    with pytest.raises(ValueError):
        native.FixMsg._from_pickle('{"nope": 1}', row_bytes, registry_json)


def test_msgtype_identifier_values(native):
    definition = native.Field(
        "NewOrderSingle",
        native.DataType.from_fields([tagged(native, "Symbol", 55), tagged(native, "ClOrdID", 11),
                                     native.Field("Account", "utf8", True)]),
        False, {"FIX:msgtype": "D", "FIX:identifiers": "Symbol,Account,ClOrdID"})
    msgtype = native.FixRegistry.from_fields([definition]).msgtype("D")
    message = quote(native)
    found = msgtype.identifier_values(message)
    assert [(field.name, value.as_py()) for field, value in found] == [("Symbol", "IBM")]
    with pytest.raises(TypeError):
        msgtype.identifier_values("not a message")


def test_anomalies_reach_python(native):
    children = [tagged(native, "MsgType", 35), tagged(native, "SecurityIDSource", 22), tagged(native, "SecurityID", 48),
                native.Field("ISIN", "utf8", True)]
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    message = native.FixMsg(root, {"MsgType": "D", "SecurityIDSource": "4", "SecurityID": "US0378331005",
                                   "ISIN": "US5949181045"})
    assert message.securityids["ISIN"] == "US0378331005"
    assert message.anomalies == [("ISIN", "states ISIN:US5949181045 where ISIN:US0378331005 is already stated")]


def test_identities_recomputed_by_peers(native):
    import struct

    import xxhash

    message = quote(native)
    cross_hash = message.crosshashcode
    assert cross_hash == xxhash.xxh3_64_intdigest(b"Q1")
    curr = uuid.UUID(str(message.curruuid.as_py()))
    assert curr.version == 7 and curr.variant == uuid.RFC_4122
    assert curr.int >> 80 == message.currunix // 10**6
    assert (curr.int >> 64) & 0xFFF == min(message.seqnum, 0xFFF)
    payload = xxhash.xxh3_64_intdigest(struct.pack("<QQ", message.currhashcode, message.seqnum), seed=cross_hash)
    assert curr.int & ((1 << 64) - 1) == (1 << 63) | (payload & ((1 << 62) - 1))
    cross = uuid.UUID(str(message.crossuuid.as_py()))
    assert cross.int == (0x8000 << 64) | (1 << 63) | (cross_hash & ((1 << 62) - 1))


def test_identity_maps_follow_the_registry_sources(native):
    registry = native.global_registry()
    children = [tagged(native, "MsgType", 35), registry.field_by_tag(65070), registry.field_by_tag(65069)]
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    message = native.FixMsg(root, {"MsgType": "D", "parentorderid": "P9", "omsuserid": "n/a"})
    assert message.altids == {"PARENTORDERID": "P9"} and message.userids == {} and message.accountids == {}
    assert message.event().altids == {"PARENTORDERID": "P9"}
    message.remove("parentorderid")
    assert message.altids == {}


DEC = "decimal128(38, 18)"
# (name, tag, data type, value) of a message stating every fact a reading lifts.
RICH = [("MsgType", 35, "utf8", "8"), ("Symbol", 55, "utf8", "IBM"), ("Side", 54, "utf8", "1"),
        ("Currency", 15, "utf8", "EUR"), ("UnitOfMeasure", 996, "utf8", "t"), ("TimeInForce", 59, "utf8", "1"),
        ("CFICode", 461, "utf8", "ESVUFR"), ("SecurityIDSource", 22, "utf8", "4"),
        ("SecurityID", 48, "utf8", "US0378331005"), ("LastMkt", 30, "utf8", "XLON"),
        ("SecurityTradingStatus", 326, "int32", 17), ("OrdStatus", 39, "utf8", "1"),
        ("PrevClosePx", 140, DEC, "9"), ("BidPx", 132, DEC, "10"), ("OfferPx", 133, DEC, "11"),
        ("Price", 44, DEC, "10.5"), ("OrderQty", 38, DEC, "100"), ("LastPx", 31, DEC, "10.25"),
        ("LastQty", 32, DEC, "5"), ("AvgPx", 6, DEC, "10.2"), ("CumQty", 14, DEC, "5"), ("LeavesQty", 151, DEC, "95"),
        ("BidSpotRate", 188, DEC, "1.1"), ("BidForwardPoints", 189, DEC, "0.01"), ("OfferSpotRate", 190, DEC, "1.2"),
        ("OfferForwardPoints", 191, DEC, "0.02"), ("LastSpotRate", 194, DEC, "1.15"),
        ("LastForwardPoints", 195, DEC, "0.015"), ("ClOrdID", 11, "utf8", "C1"), ("Text", 58, "utf8", "hello")]


def rich(native):
    registry = native.global_registry()
    children = [tagged(native, name, tag, dtype) for name, tag, dtype, _ in RICH]
    children += [native.Field("TECH.CLIENTID", "utf8", True), native.Field("ISIN", "utf8", True)]
    children += [registry.field_by_tag(tag) for tag in (65022, 65051, 65068, 65069, 65070)]
    values = {name: decimal.Decimal(value) if dtype == DEC else value for name, _, dtype, value in RICH}
    values.update({"TECH.CLIENTID": "C9", "ISIN": "US5949181045", "prevuuid": uuid.UUID(int=5),
                   "srcuuids": [uuid.UUID(int=7)], "omsdealeraccount": "A7", "omsuserid": "u1",
                   "parentorderid": "P9"})
    return native.FixMsg(native.Field("fixmsg", native.DataType.from_fields(children), False), values)


NEVER = object()  # a fact that is never absent
# One row per property in declaration order: its Python type (a Scalar kind for scalars) and its absent value.
PROPERTIES = [
    ("registry", "FixRegistry", NEVER), ("field", "Field", NEVER), ("value", "serie", NEVER),
    ("msgcat", int, NEVER), ("text", str, None), ("metadata", dict, {}), ("curruuid", "uuid", NEVER),
    ("crossuuid", "uuid", NEVER), ("crosscode", str, ""), ("currhashcode", int, NEVER), ("crosshashcode", int, 0),
    ("currunix", int, NEVER), ("state", "state", NEVER), ("seqnum", int, NEVER), ("prevuuid", "uuid", None),
    ("srcuuids", list, []), ("carried", list, []), ("price", "d128", None), ("currency", "ccy", NEVER),
    ("quantity", "d128", None), ("unit", str, ""), ("side", "side", NEVER), ("securityids", dict, {}),
    ("cficode", "cfi", None), ("miccode", "mic", None), ("lastpx", "d128", None), ("anomalies", list, []),
    ("lastqty", "d128", None), ("lastspotrate", "d128", None), ("lastforwardpoints", "d128", None),
    ("bidspotrate", "d128", None), ("bidforwardpoints", "d128", None), ("offerspotrate", "d128", None),
    ("offerforwardpoints", "d128", None), ("avgpx", "d128", None), ("cumqty", "d128", None),
    ("leavesqty", "d128", None), ("prevpx", "d128", None), ("prevqty", "d128", None), ("spotrate", "d128", None),
    ("forwardpoints", "d128", None), ("ticker", str, None), ("marketoperationid", int, NEVER), ("tif", str, None),
    ("tradable", bool, None), ("accountids", dict, {}), ("userids", dict, {}), ("altids", dict, {}),
    ("bid", dict, None), ("ask", dict, None),
]
# What no constructor states: the capture's cells and what a lifecycle walk settles.
UNSTATED = {"carried", "prevqty"}


def has_shape(native, value, shape):
    if isinstance(shape, type):
        return type(value) is shape
    if shape in ("FixRegistry", "Field"):
        return type(value) is getattr(native, shape)
    return isinstance(value, native.Scalar) and value.kind == shape


def test_fifty_properties_in_declaration_order(native):
    declared = [name for name, member in vars(native.FixMsg).items() if isinstance(member, type(native.FixMsg.price))]
    assert declared == [name for name, _, _ in PROPERTIES] and len(declared) == 50
    fresh = native.FixMsg(native.Field("fixmsg", native.DataType.from_fields([]), False), {})
    stating = rich(native)
    for name, shape, absent in PROPERTIES:
        assert getattr(native.FixMsg, name).__doc__, name
        got = getattr(fresh, name)
        if absent is NEVER:
            assert has_shape(native, got, shape), (name, got)
        else:
            assert got == absent and type(got) is type(absent), (name, got)
        stated = getattr(stating, name)
        if name not in UNSTATED:
            assert has_shape(native, stated, shape) and stated != absent, (name, stated)
        with pytest.raises(AttributeError):
            setattr(stating, name, stated)
        with pytest.raises(AttributeError):
            delattr(stating, name)


def test_stated_facts_take_their_values(native):
    message = rich(native)
    assert message.price.as_py() == decimal.Decimal("10.5") and message.price.as_py().as_tuple().exponent == -18
    assert (message.ticker, message.unit, message.tif, message.tradable) == ("IBM", "t", "1", True)
    assert message.state.as_py() == "40PARTFILL" and message.side.as_py() == "BUY"
    assert message.miccode.as_py() == "XLON" and message.cficode.as_py() == "ESVUFR"
    assert message.prevpx.as_py() == decimal.Decimal("9") and message.spotrate == message.lastspotrate
    assert message.accountids == {"OMSDEALERACCOUNT": "A7"} and message.userids == {"OMSUSERID": "u1"}
    assert message.altids == {"PARENTORDERID": "P9"} and list(message.securityids) == sorted(message.securityids)
    assert uuid.UUID(str(message.prevuuid.as_py())) == uuid.UUID(int=5)
    assert [uuid.UUID(str(u.as_py())) for u in message.srcuuids] == [uuid.UUID(int=7)]
    assert list(message.ask) == ["price", "spotrate", "forwardpoints", "currency", "quantity", "unit"]
    assert message.ask["price"].as_py() == decimal.Decimal("11") and message.ask["quantity"] is None
    assert message.msgcat == message.marketoperationid
    assert message.anomalies == [("ISIN", "states ISIN:US5949181045 where ISIN:US0378331005 is already stated")]
    # Reading a property never freezes; a hashed message still answers every one.
    message.set(58, "again")
    hash(message)
    assert message.text == "again" and message.field is not message.field

    schema = native.Field("fixmsg", native.DataType.from_fields([tagged(native, "MsgType", 35),
                                                                 native.Field("reader", "utf8", True)]), False)
    carried = native.FixMsg.from_row(schema, {"MsgType": "D", "reader": "r1"}).carried
    assert [(name, value.as_py()) for name, value in carried] == [("reader", "r1")]


EVENT_FACTS = [
    "curruuid", "crossuuid", "crosscode", "currhashcode", "crosshashcode", "srcuuids", "currunix", "state", "seqnum",
    "creaunix", "execunix", "recdunix", "exprtime", "prevunix", "prevuuid", "snapunix", "price", "currency",
    "quantity", "unit", "side", "securityids", "cficode", "miccode", "lastpx", "lastqty", "avgpx", "cumqty",
    "leavesqty", "prevpx", "prevqty", "spotrate", "forwardpoints", "ticker", "metadata", "marketoperationid", "tif",
    "tradable", "accountids", "userids", "altids", "bid", "ask",
]


def test_event_answers_its_forty_three_facts(native):
    message = rich(native)
    event = message.event()
    cls = type(event)
    declared = [name for name, member in vars(cls).items() if isinstance(member, type(cls.price))]
    assert sorted(declared) == sorted(EVENT_FACTS) and len(declared) == 43
    for name in EVENT_FACTS:
        if hasattr(message, name):
            assert getattr(event, name) == getattr(message, name), name
        with pytest.raises(AttributeError):
            setattr(event, name, None)
    assert event.metadata == {"TECH.CLIENTID": "C9"} and event.creaunix is not None
    assert copy.copy(event) == event and copy.deepcopy(event) is not event
    assert hash(event) == (event.currhashcode - (1 << 64) if event.currhashcode >= 1 << 63 else event.currhashcode)
    assert (event == 1) is False and (event != 1) is True

    # The same content code at another instant: unequal, hashed alike.
    later = copy.copy(message)
    later.set(65003, datetime.datetime(2030, 1, 1, tzinfo=datetime.timezone.utc))
    assert later.currhashcode == message.currhashcode and later.event() != event
    assert hash(later.event()) == hash(event)


def test_capture_and_header_protocols(native):
    registry = native.global_registry()
    children = [tagged(native, "MsgType", 35), tagged(native, "MsgSeqNum", 34, "uint64")]
    children += [registry.field_by_tag(tag) for tag in (65009, 65032, 65008, 65067)]
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    stated = {"MsgType": "8", "MsgSeqNum": 1094, "msgpluginid": "plug", "msgsessionid": "e7256476",
              "msgctxid": "9effef3e6a", "conversationid": "conv"}
    message = native.FixMsg(root, stated)
    capture = message.capture()
    assert capture.msgsesseventid == "8:e7256476:9effef3e6a:1094"
    assert repr(capture) == str(capture) == 'FixCapture("plug", "e7256476")'
    other = native.FixMsg(root, {**stated, "conversationid": "other"}).capture()
    assert other != capture and copy.copy(capture) == capture and hash(copy.deepcopy(capture)) == hash(capture)
    unsequenced = native.FixMsg(root, {**stated, "MsgSeqNum": None}).capture()
    assert unsequenced.msgsesseventid is None and unsequenced.msgctxid == "9effef3e6a"

    header = message.header()
    assert (header.beginstring, header.msgseqnum, header.possdupflag, header.signature) == ("", 1094, None, None)
    assert repr(header) == 'FixHeader("", "8", None -> None)'
    checked = copy.copy(message)
    checked.set(10, "001")
    assert checked.header() != header and hash(checked.header()) == hash(header)
    dup = copy.copy(message)
    dup.set(43, False)
    assert dup.header() != header and dup.header().possdupflag is False
    for cls in (type(header), type(capture), type(message.event())):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            copy.copy(header).__deepcopy__()
