"""FixCodec.book_arrow_reader: nested book records from market-data messages."""

import decimal
import inspect

import pyarrow as pa
import pytest
import simplefix

from book_reference import T0, frame

EVENT = ["currunix", "creaunix", "execunix", "recdunix", "exprtime", "prevunix", "snapunix", "curruuid",
         "crossuuid", "crosscode", "currhashcode", "crosshashcode", "prevuuid", "seqnum", "srcuuids", "state"]
MARKET = ["price", "currency", "quantity", "unit", "side", "securityids", "cficode", "miccode", "lastpx", "lastqty",
          "avgpx", "cumqty", "leavesqty", "prevpx", "prevqty", "spotrate", "forwardpoints", "ticker", "metadata"]
OPERATION = ["marketoperationid", "tif", "tradable", "accountids", "userids", "altids", "bid", "ask"]
ENTRY = ["mdupdateaction", "bookscope", "mdentrypositionno", "mdentrypx", "mdentrysize"]
SIDE = ["curruuid", "crossuuid", "crosscode", "currhashcode", "crosshashcode", "srcuuids"] + MARKET + ["live", "deltas"]
BOOK = EVENT + MARKET + ["bid", "ask", "executions", "snapshotpartitions"]
MARKETOPERATION = ["operationkind"] + EVENT + MARKET + OPERATION + ENTRY + ["executions"]
EXECUTION = EVENT + MARKET + OPERATION + ENTRY

T0_NS = int(T0.timestamp()) * 1_000_000_000


@pytest.fixture(scope="module")
def fix44(tmp_path_factory):
    """The QuickFIX FIX 4.4 data dictionary (it knows the market-data entry groups) as a registry."""
    import zidudi_peers

    import tessmar._native as native

    document, _ = zidudi_peers.zidudi_document("FIX44.xml")
    path = tmp_path_factory.mktemp("fix44") / "FIX44.xml"
    path.write_text(document)
    registry, _ = native.FixRegistry.from_cfb_file(path)
    return registry


@pytest.fixture(scope="module")
def codec(fix44):
    import tessmar._native as native

    return native.FixCodec(fix44)


def messages(codec, frames):
    return [codec.parse_fix_line(f) for f in frames]


def dec(text):
    return decimal.Decimal(text)


def test_schema_against_the_record_layout(codec):
    schema = codec.book_arrow_reader([]).schema
    assert schema.names == BOOK and len(BOOK) == 39
    assert schema.metadata is None
    for name in ("bid", "ask"):
        side = schema.field(name)
        assert not side.nullable and side.metadata is None
        assert [side.type.field(i).name for i in range(side.type.num_fields)] == SIDE
        for listed in ("live", "deltas"):
            item = side.type.field(listed).type.value_field
            assert not side.type.field(listed).nullable and not item.nullable
            assert [item.type.field(i).name for i in range(item.type.num_fields)] == MARKETOPERATION
            assert item.type.field("executions").nullable
            inner = item.type.field("executions").type.value_field
            assert [inner.type.field(i).name for i in range(inner.type.num_fields)] == EXECUTION
    executions = schema.field("executions")
    assert not executions.nullable
    assert [executions.type.value_field.type.field(i).name for i in range(48)] == EXECUTION
    partitions = schema.field("snapshotpartitions")
    assert partitions.nullable
    item = partitions.type.value_field.type
    assert (item.field("symbol").nullable, item.field("scope").nullable) == (True, False)
    assert schema.field("srcuuids").type.value_field.name == "srcuuid"
    assert schema.field("bid").type.field("srcuuids").type.value_field.name == "srcuuid"
    assert schema.field("price").type == pa.decimal128(38, 18)
    assert schema.field("price").metadata  # leaf columns carry their titles


def test_empty_messages_give_no_batches(codec):
    reader = codec.book_arrow_reader([])
    assert list(reader) == []


def test_signature_and_doc(codec):
    method = type(codec).book_arrow_reader
    assert str(inspect.signature(codec.book_arrow_reader)) == "(messages, snapshot_millis=0, global_=False)"
    assert method.__doc__.splitlines()[0] == (
        "Streams sorted FIX messages through native market operations and the")
    assert method.__doc__.endswith("explicit: pass `codec.lifecycle(messages)` when it is wanted.")


@pytest.mark.parametrize("args, kwargs", [
    (([],), {}),
    (([], 0, False), {}),
    (([], 1), {"global_": True}),
    ((), {"messages": [], "snapshot_millis": 9_223_372_036_854, "global_": False}),
])
def test_accepted_arguments(codec, args, kwargs):
    assert codec.book_arrow_reader(*args, **kwargs).read_all().num_rows == 0


@pytest.mark.parametrize("kwargs, exception, text", [
    ({"snapshot_millis": 9_223_372_036_855}, ValueError,
     "invalid record value at $.snapshot_millis: 9223372036855 milliseconds exceeds an i64 nanosecond grid"),
    ({"snapshot_millis": 2**64 - 1}, ValueError,
     "invalid record value at $.snapshot_millis: 18446744073709551615 milliseconds exceeds an i64 nanosecond grid"),
    ({"snapshot_millis": -1}, OverflowError, "snapshot_millis"),
    ({"snapshot_millis": 2**64}, OverflowError, "snapshot_millis"),
    ({"global_": 1}, TypeError, "global_"),
    ({"snapshot_millis": "1"}, TypeError, "snapshot_millis"),
])
def test_refused_arguments(codec, kwargs, exception, text):
    with pytest.raises(exception) as info:
        codec.book_arrow_reader([], **kwargs)
    assert text in str(info.value)


def test_a_non_iterable_is_refused_at_the_call(codec):
    with pytest.raises(TypeError, match="not iterable"):
        codec.book_arrow_reader(5)


def test_laziness_and_item_failures(codec):
    pulled = []

    def feed():
        pulled.append(1)
        yield from messages(codec, [frame("W", [("0", "10", "1")], symbol="AAA")])

    reader = codec.book_arrow_reader(feed())
    assert pulled == []
    assert reader.read_all().num_rows == 1 and pulled == [1]

    reader = codec.book_arrow_reader([object()])
    with pytest.raises((TypeError, pa.ArrowInvalid), match="cannot be converted to 'FixMsg'"):
        reader.read_next_batch()
    with pytest.raises(StopIteration):
        reader.read_next_batch()


def rows(codec, frames, **kwargs):
    return codec.book_arrow_reader(messages(codec, frames), **kwargs).read_all().to_pylist()


def depth(side):
    return [(e["price"], e["quantity"]) for e in side["live"]]


def test_snapshots_and_increments_give_depth_rows(codec):
    got = rows(codec, [
        frame("W", [("0", "10", "5"), ("0", "9", "2"), ("1", "11", "3")], ms=0, symbol="AAA"),
        frame("X", [("0", "10.5", "1", "0", "B9", "AAA")], ms=1),
        frame("X", [("0", "10.5", "1", "2", "B9", "AAA")], ms=2),
    ])
    assert [r["ticker"] for r in got] == ["AAA"] * 3
    assert [r["bid"]["price"] for r in got][:2] == [dec(10), dec("10.5")]
    assert [r["ask"]["price"] for r in got] == [dec(11)] * 3
    assert [r["bid"]["price"] for r in got][2] == dec(10)
    assert depth(got[1]["bid"]) == [(dec("10.5"), dec(1)), (dec(10), dec(5)), (dec(9), dec(2))]
    assert [len(r["bid"]["deltas"]) + len(r["ask"]["deltas"]) for r in got][1] == 1
    assert got[0]["currunix"] < got[1]["currunix"] < got[2]["currunix"]


def test_instants_books_and_batches(codec, fix44):
    one_instant = [frame("W", [("0", "10", "1")], symbol="BBB"), frame("W", [("1", "12", "1")], symbol="AAA")]
    got = rows(codec, one_instant)
    assert [r["ticker"] for r in got] == ["AAA", "BBB"]

    three = [frame("X", [("0", str(10 + i), "1", "0", f"E{i}", "AAA")]) for i in range(3)]
    got = rows(codec, three)
    assert len(got) == 1 and len(got[0]["bid"]["deltas"]) == 3

    import tessmar._native as native

    small = native.FixCodec(fix44, batch_row_size=0)
    reader = small.book_arrow_reader(messages(small, [frame("W", [("0", "10", "1")], ms=i, symbol="AAA")
                                                      for i in range(3)]))
    assert [b.num_rows for b in reader] == [1, 1, 1]
    tight = native.FixCodec(fix44, batch_byte_size=1)
    reader = tight.book_arrow_reader(messages(tight, [frame("W", [("0", "10", "1")], ms=i, symbol="AAA")
                                                      for i in range(3)]))
    assert [b.num_rows for b in reader] == [1, 1, 1]

    got = rows(codec, one_instant, global_=True)
    assert [r["ticker"] for r in got] == ["GLOBAL"]
    assert {e["ticker"] for e in got[0]["bid"]["live"] + got[0]["ask"]["live"]} == {"AAA", "BBB"}


def test_an_earlier_message_fails_after_the_rows_before_it(codec):
    reader = codec.book_arrow_reader(messages(codec, [
        frame("W", [("0", "10", "1")], ms=5, symbol="AAA"),
        frame("W", [("0", "11", "1")], ms=1, symbol="AAA"),
    ]))
    assert reader.read_next_batch().num_rows == 1
    with pytest.raises(ValueError, match=r"^invalid record value at \$\.operations: "):
        reader.read_next_batch()
    with pytest.raises(StopIteration):
        reader.read_next_batch()


def test_grid_rows(codec):
    got = rows(codec, [frame("W", [("0", "10", "1")], ms=0, symbol="AAA"),
                       frame("W", [("0", "11", "1")], ms=25, symbol="AAA")], snapshot_millis=10)
    snaps = [r["snapunix"] for r in got if r["snapunix"] is not None]
    assert snaps, got
    assert all(int(s.timestamp() * 1000) % 10 == 0 for s in snaps)


def test_rows_match_the_reference_book(codec):
    from book_reference import engine_row, generated_stream

    frames, expected = generated_stream(400, tickers=3, depth=6)
    got = [engine_row(r) for r in rows(codec, frames)]
    assert len(got) == len(expected)
    for i, (g, e) in enumerate(zip(got, expected)):
        assert g == e, i


def test_the_global_book_derives_its_identities_from_its_code(codec):
    import xxhash

    got = rows(codec, [frame("W", [("0", "10", "1")], ms=3, symbol="BBB"),
                       frame("W", [("1", "12", "1")], ms=3, symbol="AAA")], global_=True)
    assert len(got) == 1
    row = got[0]
    assert (row["ticker"], row["crosscode"]) == ("GLOBAL", "GLOBAL")
    assert row["crosshashcode"] == xxhash.xxh3_64_intdigest(b"GLOBAL")
    assert row["curruuid"].version == 7
    assert row["curruuid"].int >> 80 == int(row["currunix"].timestamp() * 1000)
    assert row["crossuuid"].version == 8


def test_orders_executions_and_trades(codec):
    def message(pairs):
        written = simplefix.FixMessage()
        for tag, value in [(8, "FIX.4.4")] + pairs:
            written.append_pair(tag, value)
        return codec.parse_fix_line(written.encode())

    order = message([(35, "D"), (49, "B"), (56, "S"), (52, "20240102-10:00:00.000"), (11, "O1"), (55, "IBM"),
                     (54, "1"), (38, "100"), (40, "2"), (44, "12.5"), (60, "20240102-10:00:00.000")])
    fill = message([(35, "8"), (49, "S"), (56, "B"), (52, "20240102-10:00:00.001"), (11, "O1"), (37, "X1"),
                    (17, "E1"), (150, "F"), (39, "1"), (55, "IBM"), (54, "1"), (38, "100"), (32, "40"),
                    (31, "12.5"), (151, "60"), (14, "40"), (6, "12.5")])
    trade = message([(35, "AE"), (49, "S"), (56, "B"), (52, "20240102-10:00:00.002"), (571, "T1"), (487, "0"),
                     (55, "IBM"), (32, "10"), (31, "12.4"), (552, "2"), (54, "1"), (37, "A"), (54, "2"), (37, "B")])
    got = codec.book_arrow_reader([order, fill, trade]).read_all().to_pylist()
    assert [(r["bid"]["price"], len(r["bid"]["live"]), len(r["executions"])) for r in got] == [
        (dec("12.5"), 1, 0), (dec("12.5"), 1, 1), (dec("12.5"), 1, 2)]
    for row in got:
        assert all(e["currunix"] == row["currunix"] and e["ticker"] == "IBM" for e in row["executions"])
