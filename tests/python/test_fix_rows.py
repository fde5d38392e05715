"""FIX messages as rows of a Struct schema and back: FixMsg.into_row and FixMsg.from_row."""

import datetime
import decimal
import logging
import pickle

import pytest

SENT = datetime.datetime(2024, 1, 2, 10, 0, tzinfo=datetime.timezone.utc)


@pytest.fixture(scope="module")
def fix44(tmp_path_factory):
    """The QuickFIX FIX 4.4 data dictionary folded into a registry."""
    import zidudi_peers

    try:
        document, _ = zidudi_peers.zidudi_document("FIX44.xml")
    except FileNotFoundError as missing:
        pytest.skip(str(missing))
    import tessmar._native as native

    path = tmp_path_factory.mktemp("fix44") / "FIX44.xml"
    path.write_text(document)
    registry, _ = native.FixRegistry.from_cfb_file(path)
    return registry


def small_root(native):
    children = [
        native.Field("MsgType", "utf8", True, {"FIX:tag": "35"}),
        native.Field("Symbol", "utf8", True, {"FIX:tag": "55"}),
        native.Field("Price", "decimal128(38, 18)", True, {"FIX:tag": "44"}),
        native.Field("Note", "utf8", True),
        native.Field("SendingTime", "datetime64[ns, UTC]", True, {"FIX:tag": "52"}),
        native.Field("Parties", "list<struct<PartyID: utf8, PartyRole: utf8>>", True, {"FIX:counter": "453"}),
    ]
    return native.Field("fixmsg", native.DataType.from_fields(children), False)


def small_message(native, registry=None, **extra):
    values = {
        "MsgType": "D", "Symbol": "IBM", "Price": decimal.Decimal("1.5"), "Note": "n", "SendingTime": SENT,
        "Parties": [{"PartyID": "P1", "PartyRole": "1"}, {"PartyID": "P2", "PartyRole": "3"}],
    }
    values.update(extra)
    return native.FixMsg(small_root(native), values, registry)


def cells(schema, row):
    """The row's values by column name."""
    return {child.name: value for child, value in zip(schema, row)}


def residue(row_cells):
    return [(entry[0].as_py(), entry[1].as_py(), entry[2].as_py()) for entry in row_cells["fixentries"]]


# ---- FIX 4.4 messages -> rows of fix_schema -> messages -> rows ----

FIX44_MESSAGES = [
    {"MsgType": "D", "ClOrdID": "C-1", "Symbol": "IBM", "Side": "1", "OrderQty": 100.0,
     "OrdType": "2", "Price": 101.25, "TimeInForce": "0", "Account": "ACC",
     "SenderCompID": "BUY", "TargetCompID": "SELL", "MsgSeqNum": 7, "SendingTime": SENT,
     "TransactTime": SENT, "Text": "first"},
    {"MsgType": "8", "OrderID": "O-9", "ExecID": "E-1", "ExecType": "F", "OrdStatus": "2", "Symbol": "MSFT",
     "Side": "2", "LastQty": 5.0, "LastPx": 20.5,
     "LeavesQty": 0.0, "CumQty": 5.0, "AvgPx": 20.5,
     "Currency": "USD", "SendingTime": SENT},
    {"MsgType": "0", "SenderCompID": "A", "TargetCompID": "B", "MsgSeqNum": 1, "TestReqID": "T-1"},
]


def fix44_message(native, registry, values):
    fields = [registry.field_by_name(name) for name in values]
    root = native.Field("fixmsg", native.DataType.from_fields(fields), False)
    return native.FixMsg(root, {f.name: v for f, v in zip(fields, values.values())}, registry)


@pytest.mark.parametrize("values", FIX44_MESSAGES, ids=lambda v: v["MsgType"])
def test_fix44_rows_round_trip(native, fix44, values):
    schema = native.fix_schema(fix44)
    message = fix44_message(native, fix44, values)
    row = message.into_row(schema)
    back = native.FixMsg.from_row(schema, row, fix44)
    assert back.into_row(schema) == row
    assert back.currhashcode == message.currhashcode
    assert back.curruuid == message.curruuid
    by_name = cells(schema, row)
    assert by_name["msgtype"].as_py() == values["MsgType"]
    assert by_name["beginstring"].as_py() == "FIX.4.4"
    # What the message states comes back under its tags.
    for name in values:
        tag = int(fix44.field_by_name(name).metadata["FIX:tag"])
        assert message.get_by_tag(tag) is not None, name
        assert back.get_by_tag(tag) == message.get_by_tag(tag), name


# (values, whether the message holds a bid lane, an ask lane)
LANE_MESSAGES = [
    ({"MsgType": "S", "QuoteID": "Q-1", "Symbol": "IBM", "BidPx": 1.5, "BidSize": 100.0, "OfferPx": 2.0,
      "OfferSize": 50.0, "SendingTime": SENT}, True, True),
    # One lane: the quote takes its side, price and quantity from it.
    ({"MsgType": "S", "QuoteID": "Q-2", "Symbol": "IBM", "BidPx": 1.5, "BidSize": 100.0, "SendingTime": SENT},
     True, False),
    # A sided order's price and quantity make its lane.
    (FIX44_MESSAGES[0], True, False),
    ({"MsgType": "W", "MDReqID": "R-1", "Symbol": "IBM", "SendingTime": SENT,
      "MDEntries": [{"mdentrytype": "0", "mdentrypx": 1.5, "mdentrysize": 10.0},
                    {"mdentrytype": "1", "mdentrypx": 2.0, "mdentrysize": 20.0}]}, False, False),
    ({**FIX44_MESSAGES[2], "SendingTime": SENT}, False, False),
]


@pytest.mark.parametrize(("values", "bid", "ask"), LANE_MESSAGES,
                         ids=["two-sided quote", "bid-only quote", "sided order", "snapshot", "heartbeat"])
def test_messages_read_back_derive_what_their_content_derives(native, fix44, values, bid, ask):
    schema = native.fix_schema(fix44)
    message = fix44_message(native, fix44, values)
    assert (message.bid is not None, message.ask is not None) == (bid, ask)
    row = message.into_row(schema)
    back = native.FixMsg.from_row(schema, row, fix44)
    # The row states the identities; the facts and lanes are derived again, as
    # rebuilding the message from its content (a pickle) derives them.
    assert back.event() == message.event()
    assert back == pickle.loads(pickle.dumps(back))
    assert message == pickle.loads(pickle.dumps(message))
    assert back.into_row(schema) == row


@pytest.mark.parametrize(
    ("dtype", "value", "stored"),
    [
        ("float64", 101.25, decimal.Decimal("101.25")),
        ("float64", 0.1, decimal.Decimal("0.1")),
        ("float32", 0.1, decimal.Decimal("0.10000000149011612")),  # read through its 64-bit widening
        ("float64", 1e-7, decimal.Decimal("1E-7")),
        ("float64", float("nan"), None),
    ],
)
def test_float_prices_and_quantities_are_kept(native, dtype, value, stored):
    children = [
        native.Field("MsgType", "utf8", True, {"FIX:tag": "35"}),
        native.Field("Price", dtype, True, {"FIX:tag": "44"}),
        native.Field("OrderQty", dtype, True, {"FIX:tag": "38"}),
    ]
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    message = native.FixMsg(root, {"MsgType": "D", "Price": value, "OrderQty": value})
    for tag in (44, 38):
        held = message.get_by_tag(tag)
        assert (None if held is None else held.as_py()) == stored, tag


def pairs(frame):
    """The pairs of a frame, BeginString(8) aside: a message read back emits in schema order."""
    return sorted(p for p in frame.split(b"\x01") if p and not p.startswith(b"8="))


def test_fix44_projected_columns_alone_rebuild_the_content(native, fix44):
    schema = native.fix_schema(fix44)
    message = fix44_message(native, fix44, FIX44_MESSAGES[0])
    row = cells(schema, message.into_row(schema))
    row.pop("fixentries")
    bare = [child for child in schema if child.name != "fixentries"]
    root = native.Field("fix", native.DataType.from_fields(bare), False)
    back = native.FixMsg.from_row(root, {k: v for k, v in row.items()}, fix44)
    assert back.get_by_tag(55).as_py() == "IBM"
    assert back.get_by_tag(1).as_py() == "ACC"
    assert pairs(back.into_bytes()) == pairs(message.into_bytes())


def test_sending_time_is_written_only_when_stated(native, fix44):
    schema = native.fix_schema(fix44)
    values = dict(FIX44_MESSAGES[2])
    unstated = fix44_message(native, fix44, values)
    assert cells(schema, unstated.into_row(schema))["sendingtime"] is None or \
        cells(schema, unstated.into_row(schema))["sendingtime"].as_py() is None
    stated = fix44_message(native, fix44, {**values, "SendingTime": SENT})
    assert cells(schema, stated.into_row(schema))["sendingtime"].as_py() == SENT


# ---- the residue ----


def test_residue_keeps_what_no_column_represents(native):
    registry = native.FixRegistry()
    schema = native.fix_schema(registry)
    message = small_message(native, registry)
    row = cells(schema, message.into_row(schema))
    kept = residue(row)
    # The fresh registry has no columns for Symbol, Price or the parties.
    assert (55, "Symbol", "IBM") in kept
    assert any(tag == 453 and value == "2" for tag, _, value in kept)
    assert all(tag != 52 for tag, _, _ in kept)  # the stated clock has its column
    parties = next(entry for entry in row["fixentries"] if entry[0].as_py() == 453)
    occurrences = list(parties[3])
    assert [[m[2].as_py() for m in occurrence[3]] for occurrence in occurrences] == [["P1", "1"], ["P2", "3"]]
    # A third level holds its subtree as text (here: none below the members).
    assert all(m[3].as_py() is None for occurrence in occurrences for m in occurrence[3])

    back = native.FixMsg.from_row(schema, message.into_row(schema), registry)
    assert back.get_by_tag(55).as_py() == "IBM"
    assert back.get_by_path("Parties[1].PartyID").as_py() == "P2"
    assert back.get_by_name("Note").as_py() == "n"
    assert back.currhashcode == message.currhashcode
    # A group the dictionary lacks keeps its count: the frame and the row come back whole.
    assert b"453=2\x01" in back.into_bytes()
    assert back.into_row(schema) == message.into_row(schema)



def test_residue_entries_read_back_beside_null_columns_of_their_tag(native):
    registry = native.FixRegistry()
    for name, tag, dtype in [("MsgType", 35, "utf8"), ("Symbol", 55, "utf8"), ("Price", 44, "decimal128(38, 18)")]:
        registry.insert(native.Field(name, dtype, True, {"FIX:tag": str(tag)}))
    full = native.fix_schema(registry)
    fixentries = next(child for child in full if child.name == "fixentries")
    record = [[55, "Symbol", "IBM", []], [44, "Price", "1.5", []]]
    msgtype = native.Field("msgtype", "utf8", True, {"FIX:tag": "35"})
    price = native.Field("Price", "decimal128(38, 18)", True, {"FIX:tag": "44"})
    plain = native.Field("fixmsg", native.DataType.from_fields([msgtype, fixentries]), False)
    beside = native.Field("fixmsg", native.DataType.from_fields([msgtype, price, fixentries]), False)
    alone = native.FixMsg.from_row(plain, {"msgtype": "D", "fixentries": record}, registry)
    # A null column of the tag states nothing: the record's entry is read as the message's Price.
    back = native.FixMsg.from_row(beside, {"msgtype": "D", "Price": None, "fixentries": record}, registry)
    for message in (alone, back):
        assert message.get_by_tag(44).as_py() == decimal.Decimal("1.5")
        assert b"44=1.5\x01" in message.into_bytes()
        assert native.FixMsg.from_row(full, message.into_row(full), registry).into_row(full) == message.into_row(full)
    assert back.into_row(beside) == alone.into_row(beside)
    assert cells(beside, back.into_row(beside))["Price"].as_py() == decimal.Decimal("1.5")


# ---- values that do not fit ----


def test_nullable_columns_null_what_they_cannot_hold(native, caplog):
    registry = native.FixRegistry()
    root = native.Field("fix", native.DataType.from_fields([
        native.Field("symbol", "int32", True, {"FIX:tag": "55"}),
        native.Field("price", "float64", True, {"FIX:tag": "44"}),
        native.Field("msgtype", "utf8", True, {"FIX:tag": "35"}),
    ]), False)
    message = small_message(native, registry)
    with caplog.at_level(logging.WARNING, logger="tessmar"):
        row = list(message.into_row(root))
    assert row[0] is None or row[0].as_py() is None
    assert row[1].as_py() == 1.5
    assert row[2].as_py() == "D"
    warned = [r.getMessage() for r in caplog.records if r.name.startswith("tessmar.fix.schema")]
    assert len(warned) == 1 and warned[0].startswith('FIX column "symbol": null, '), warned


def test_a_column_that_cannot_be_null_fails_the_row(native):
    registry = native.FixRegistry()
    root = native.Field("fix", native.DataType.from_fields([
        native.Field("symbol", "int32", False, {"FIX:tag": "55"}),
    ]), False)
    with pytest.raises(ValueError):
        small_message(native, registry).into_row(root)


# ---- from_row arguments and shaping ----


def test_from_row_shapes_dicts_and_refuses_what_does_not_fit(native):
    registry = native.FixRegistry()
    root = small_root(native)
    back = native.FixMsg.from_row(root, {"MsgType": "D", "Parties": [{"PartyID": "P9", "PartyRole": "1"}]},
                                  registry=registry)
    assert back.get_by_path("Parties[0].PartyID").as_py() == "P9"
    # A sequence in column order reads the same.
    positional = native.FixMsg.from_row(root, ["D", "IBM", None, None, None, [["P9", "1"]]], registry)
    assert positional.get_by_tag(55).as_py() == "IBM"
    assert positional.get_by_path("Parties[0].PartyRole").as_py() == "1"
    with pytest.raises(TypeError):
        native.FixMsg.from_row(root, {}, registry="not a registry")
    with pytest.raises(ValueError):
        native.FixMsg.from_row(root, {"Price": "not a price"}, registry)
    # Shaping never fails; what it leaves unshaped the row rules refuse.
    for unshaped in ({1: "x"}, {"symbol": "IBM"}, {"MsgType": "D", "Parties": [["P9"]]}):
        with pytest.raises(ValueError):
            native.FixMsg.from_row(root, unshaped, registry)
    assert native.FixMsg.from_row(root, {}, registry).get_by_tag(55) is None


def test_carried_columns_travel_with_the_message(native):
    registry = native.FixRegistry()
    root = native.Field("fix", native.DataType.from_fields([
        native.Field("msgtype", "utf8", True, {"FIX:tag": "35"}),
        native.Field("desk", "utf8", True),
        native.Field("TECH.CLIENTID", "utf8", True),
    ]), False)
    message = native.FixMsg.from_row(root, {"msgtype": "D", "desk": "fx", "TECH.CLIENTID": "c-1"}, registry)
    assert message.metadata == {"TECH.CLIENTID": "c-1"}
    assert [cell.as_py() if cell is not None else None for cell in message.into_row(root)][:2] == ["D", "fx"]


# ---- Arrow peers read the rows ----


def test_pyarrow_and_polars_read_the_rows(native, fix44):
    pa = pytest.importorskip("pyarrow")
    schema = native.fix_schema(fix44)
    rows = [fix44_message(native, fix44, values).into_row(schema) for values in FIX44_MESSAGES]
    _, array = native._serie_from_value(rows, schema)
    batch = pa.RecordBatch.from_struct_array(array)
    assert batch.schema.names == [child.name for child in schema]
    assert batch.column("msgtype").to_pylist() == ["D", "8", "0"]
    assert batch.column("sendingtime").to_pylist()[2] is None
    assert batch.column("symbol").to_pylist() == ["IBM", "MSFT", None]
    entries = batch.column("fixentries")
    assert pa.types.is_list(entries.type)
    level2 = entries.type.value_type.field("fixentries").type
    level3 = level2.value_type.field("fixentries").type
    assert pa.types.is_list(level3) and level3.value_type.field("fixentries").type == pa.string()
    batch.validate(full=True)
    pl = pytest.importorskip("polars")
    frame = pl.from_arrow(batch)
    assert frame["msgtype"].to_list() == ["D", "8", "0"]
    assert frame.height == 3
