import datetime
import decimal
import uuid

import pytest

xxhash = pytest.importorskip("xxhash")

SENT = datetime.datetime(2024, 1, 2, 10, 0, tzinfo=datetime.timezone.utc)


def tagged(native, name, tag, dtype="utf8", **metadata):
    return native.Field(name, dtype, True, {"FIX:tag": str(tag), **metadata})


def message(native, fields, values, registry=None):
    children = [tagged(native, "MsgType", 35), tagged(native, "SendingTime", 52, "datetime64[ns, UTC]")] + fields
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    return native.FixMsg(root, {"MsgType": "D", "SendingTime": SENT, **values}, registry)


def uuid_of(value):
    value = value.as_py() if hasattr(value, "as_py") else value
    return value if isinstance(value, uuid.UUID) else uuid.UUID(str(value))


@pytest.mark.parametrize("code", ["ORD-1", "x", "a much longer cross code than twenty-three bytes"])
def test_cross_identity_follows_the_cross_code(native, code):
    m = message(native, [tagged(native, "OrderID", 37)], {"OrderID": code})
    assert m.crosscode == code
    assert m.crosshashcode == xxhash.xxh3_64_intdigest(code.encode())
    want = (0x8000 << 64) | 0x8000000000000000 | (m.crosshashcode & 0x3FFFFFFFFFFFFFFF)
    cross = uuid_of(m.crossuuid)
    assert cross.int == want and cross.version == 8
    assert str(cross).startswith("00000000-0000-8000-")
    # Another message of the same lifecycle shares it.
    other = message(native, [tagged(native, "OrderID", 37), tagged(native, "Symbol", 55)],
                    {"OrderID": code, "Symbol": "IBM"})
    assert uuid_of(other.crossuuid) == cross and uuid_of(other.curruuid) != uuid_of(m.curruuid)


def test_no_cross_code_is_its_own_lifecycle(native):
    m = message(native, [tagged(native, "Symbol", 55)], {"Symbol": "IBM"})
    assert m.crosscode == "" and m.crosshashcode == 0
    assert uuid_of(m.crossuuid) == uuid_of(m.curruuid)


def test_a_quote_stating_only_a_bid_lane_is_a_buy(native):
    fields = [tagged(native, "QuoteID", 117), tagged(native, "BidPx", 132, "decimal128(38, 18)"),
              tagged(native, "BidSize", 134, "decimal128(38, 18)")]
    m = message(native, fields, {"MsgType": "S", "QuoteID": "Q1", "BidPx": decimal.Decimal("1.5"),
                                 "BidSize": decimal.Decimal("100")})
    assert m.side.as_py() == "BUY"
    assert m.price.as_py() == decimal.Decimal("1.5")
    assert m.quantity.as_py() == decimal.Decimal("100")
    assert m.currency.as_py() == "XXX"
    bid = m.bid
    assert bid["price"].as_py() == decimal.Decimal("1.5") and bid["quantity"].as_py() == decimal.Decimal("100")
    assert bid["currency"] is None and m.ask is None


def test_identity_maps_are_dicts_in_key_order(native):
    registry = native.FixRegistry()
    registry.insert(native.Field("PartyID", "utf8", True, {
        "FIX:tag": "448",
        "FIX:idmap": '[{"map":"userids","key":"TRADER","role":"12"},{"map":"accountids","key":"CUSTACCT","role":"24"}]',
    }))
    fields = [
        tagged(native, "TransversalKey", 65074), tagged(native, "ParentOrderId", 65070),
        tagged(native, "ParentClOrdId", 65071), tagged(native, "OmsUserId", 65069),
        native.Field("Parties", "list<struct<PartyID: utf8, PartyRole: utf8>>", True, {"FIX:counter": "453"}),
    ]
    m = message(native, fields, {
        "TransversalKey": "T1", "ParentOrderId": "P1", "ParentClOrdId": "C1", "OmsUserId": "U1",
        "Parties": [{"PartyID": "TR1", "PartyRole": "12"}, {"PartyID": "ACC9", "PartyRole": "24"},
                    {"PartyID": "TR2", "PartyRole": "12"}],
    }, registry)
    assert list(m.altids.items()) == [("PARENTCLORDID", "C1"), ("PARENTORDERID", "P1"), ("TRANSVERSALKEY", "T1")]
    assert list(m.userids.items()) == [("OMSUSERID", "U1"), ("TRADER", "TR1")]
    assert m.accountids == {"CUSTACCT": "ACC9"}
    assert ("parties", "states TRADER:TR2 where TRADER:TR1 is already stated") in [tuple(a) for a in m.anomalies]
    assert message(native, [], {}).altids == {}
