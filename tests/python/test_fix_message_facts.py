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
