"""FixCodec lifecycle doors: messages chained after the live message of their order."""

import datetime
import pickle
import uuid

import pyarrow as pa
import pytest

SOH = "\x01"


def frame(msgtype, seq, sent, **tags):
    """A numeric frame of one session; `tags` maps tag numbers (as tNN) to values."""
    pairs = [("8", "FIX.4.4"), ("35", msgtype), ("49", "BUY"), ("56", "SELL"), ("34", str(seq)),
             ("52", f"20240102-10:00:{sent:02d}")]
    pairs += [(name[1:], str(value)) for name, value in tags.items()]
    return (SOH.join(f"{tag}={value}" for tag, value in pairs) + SOH).encode()


def order_frames():
    return [
        frame("8", 1, 1, t37="O1", t11="C1", t17="E1", t150="0", t39="0"),
        frame("0", 2, 2),
        frame("8", 3, 3, t37="O1", t11="C1", t17="E2", t150="F", t39="1", t31="10", t32="5"),
        frame("8", 4, 4, t37="O2", t11="C9", t17="E3", t150="0", t39="0"),
        frame("8", 5, 5, t37="O1", t11="C1", t17="E4", t150="F", t39="2", t31="11", t32="5"),
    ]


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


@pytest.fixture()
def codec(native, fix44):
    return native.FixCodec(fix44)


def parsed(codec, frames):
    return [codec.parse_fix_line(f) for f in frames]


def test_chains_each_order(codec):
    out = list(codec.lifecycle(parsed(codec, order_frames())))
    # The heartbeat is left out by default.
    assert [m.get_by_tag(17).as_py() for m in out] == ["E1", "E2", "E3", "E4"]
    first, fill, other, last = out
    assert [m.seqnum for m in (first, fill, last)] == [0, 1, 2]
    assert fill.prevuuid == first.curruuid and last.prevuuid == fill.curruuid
    assert fill.event().prevunix == first.currunix
    assert fill.event().creaunix == first.event().creaunix
    assert fill.crossuuid == first.crossuuid
    assert other.seqnum == 0 and other.prevuuid is None


def test_message_type_lists_and_empty_input(native, fix44, codec):
    assert list(codec.lifecycle([])) == []
    only_new = native.FixCodec(fix44, include_msgtypes=["D"])
    assert list(only_new.lifecycle(parsed(codec, order_frames()))) == []

    frames = order_frames() + [
        frame("1", 6, 6, t112="T1"),
        frame("D", 7, 7, t11="C7", t55="XYZ", t54="1", t60="20240102-10:00:07", t40="1"),
        frame("F", 8, 8, t11="C8", t41="C7", t55="XYZ", t54="1", t60="20240102-10:00:08"),
    ]
    messages = parsed(codec, frames)

    def types(stream):
        return sorted({m.header().msgtype for m in stream})

    # Heartbeats and test requests are left out by default.
    assert types(codec.lifecycle(messages)) == ["8", "D", "F"]
    assert types(native.FixCodec(fix44, include_msgtypes=["D", "8"]).lifecycle(messages)) == ["8", "D"]


def test_collects_the_whole_generator_before_answering(codec):
    pulled = []

    def source():
        for message in parsed(codec, order_frames()):
            pulled.append(message)
            yield message

    stream = codec.lifecycle(source())
    assert len(pulled) == 5
    assert len(list(stream)) == 4


def test_collection_failures_are_raised_by_the_stream(codec):
    messages = parsed(codec, order_frames()[:1])
    stream = codec.lifecycle(messages + ["not a message"])
    assert next(stream).get_by_tag(17).as_py() == "E1"
    with pytest.raises(TypeError):
        next(stream)

    def failing():
        yield messages[0]
        raise OSError("source broke")

    stream = codec.lifecycle(failing())
    assert next(stream) is not None
    with pytest.raises(OSError, match="source broke"):
        next(stream)

    # A wrong item ends the collection: what follows it is never pulled.
    pulled = []

    def mixed():
        for item in [messages[0], 5, messages[0]]:
            pulled.append(item)
            yield item

    stream = codec.lifecycle(mixed())
    assert len(pulled) == 2
    assert len([next(stream)]) == 1
    with pytest.raises(TypeError):
        next(stream)
    with pytest.raises(TypeError):
        codec.lifecycle(5)


UTC = datetime.timezone.utc


def observed(message, recorded):
    """The message as one observation of session event 8:S:C:<MsgSeqNum>, recorded at 10:00:<recorded>."""
    message.set(65032, "S")
    message.set(65008, "C")
    message.set(65063, datetime.datetime(2024, 1, 2, 10, 0, recorded, tzinfo=UTC))
    return message


def test_observations_merge_group_occurrences_member_by_member(codec):
    report = dict(t37="O1", t17="E1", t150="0", t39="0")
    head = codec.parse_fix_line(
        frame("8", 7, 1, **report) + b"453=2\x01448=A\x01448=B\x01452=3\x01")
    other = codec.parse_fix_line(
        frame("8", 7, 1, **report) + b"453=3\x01448=A\x01452=1\x01448=B\x01452=4\x01448=C\x01452=5\x01")
    out = list(codec.lifecycle([observed(head, 7), observed(other, 5)]))
    assert len(out) == 1
    # The head keeps the role it states and takes the one it leaves out and
    # the occurrence it lacks.
    assert "|453=3|448=A|452=1|448=B|452=3|448=C|452=5|" in out[0].into_text("|")
    assert out[0].event().recdunix == 1704189607000000000  # 10:00:07, the head's own


def desk_observation(native, registry, desk_type, parties, recorded, follows=None):
    """An observation of session event 8:S:C:7 whose Parties occurrences carry a `desk` member of `desk_type`."""
    element = ('field("party",struct(field("partyid",utf8,nullable=true,metadata={"FIX:tag":"448"}),'
               f'field("desk",{desk_type},nullable=true)),nullable=false)')
    group = native.Field("parties", native.DataType.from_str(f"serie({element})"), True, {"FIX:counter": "453"})
    children = [registry.field_by_tag(tag) for tag in (35, 34, 52, 37, 65032, 65008, 65063, 65022)] + [group]
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    stated = {"msgtype": "8", "msgseqnum": 7, "sendingtime": datetime.datetime(2024, 1, 2, 10, 0, 1, tzinfo=UTC),
              "orderid": "O1", "msgsessionid": "S", "msgctxid": "C",
              "recdunix": datetime.datetime(2024, 1, 2, 10, 0, recorded, tzinfo=UTC), "prevuuid": follows,
              "parties": parties}
    return native.FixMsg(root, stated, registry)


def test_a_refused_message_raises_where_met_and_the_stream_goes_on(native, fix44, codec):
    live = desk_observation(native, fix44, "utf8", [{"partyid": "A", "desk": "x"}], 7)
    # Another observation of the same event that already follows an event:
    # the walk meets it after the live message and cannot merge its integer
    # desks beside the live message's text ones.
    refused = desk_observation(native, fix44, "int64", [{"partyid": "A", "desk": None}, {"partyid": "B", "desk": 5}],
                               5, follows=uuid.uuid4())
    later = codec.parse_fix_line(frame("8", 9, 9, t37="O2", t17="E9", t150="0", t39="0"))
    stream = codec.lifecycle([live, refused, later])
    assert next(stream).get_by_tag(37).as_py() == "O1"
    with pytest.raises(ValueError, match=r"fix\.lifecycle: .*parties\.desk: occurrences of one group state"):
        next(stream)
    assert next(stream).get_by_tag(37).as_py() == "O2"
    assert list(stream) == []

    # The same conflict between two observations the fold meets: the later
    # recorded one is answered, the refusal is raised once beside it.
    clashing = [{"partyid": "A", "desk": None}, {"partyid": "B", "desk": 5}]
    stream = codec.lifecycle([live, desk_observation(native, fix44, "int64", clashing, 5)])
    answered, refusals = [], 0
    while True:
        try:
            answered.append(next(stream))
        except ValueError as refusal:
            assert "parties.desk" in str(refusal)
            refusals += 1
        except StopIteration:
            break
    assert refusals == 1 and len(answered) == 1
    assert answered[0].get_by_path("parties[0].desk").as_py() == "x"


def test_messages_of_one_isin_complete_each_other(codec):
    isin = {"t48": "FR0000120271", "t22": "4"}
    frames = [
        frame("8", 1, 1, t37="O1", t17="E1", t150="0", t39="0", t461="ESVUFR",
              t454="1", t455="037833100", t456="1", **isin),
        frame("8", 2, 2, t37="O2", t17="E2", t150="0", t39="0", **isin),
        frame("8", 3, 3, t37="O3", t17="E3", t150="0", t39="0", t48="FR0000120271"),
    ]
    first, second, third = codec.lifecycle(parsed(codec, frames))
    assert first.securityids == {"CUSIP": "037833100", "ISIN": "FR0000120271"}
    assert second.securityids == first.securityids
    assert second.cficode is not None and second.cficode.as_py() == "ESVUFR"
    # Without its source the identifier names no ISIN: nothing is given.
    assert "CUSIP" not in third.securityids and third.cficode is None
    # What the pass completed survives a pickle; a message it left alone
    # pickles in the three-part form.
    again = pickle.loads(pickle.dumps(second))
    assert again == second and again.stable_hash() == second.stable_hash()
    assert again.securityids == second.securityids and again.cficode.as_py() == "ESVUFR"
    assert again.digest() == second.digest() and again.into_bytes() == second.into_bytes()
    assert len(third.__reduce__()[1]) == 3 and pickle.loads(pickle.dumps(third)) == third


def fix_rows(native, registry, messages):
    root = native.fix_schema(registry)
    rows = native.Serie.from_scalars(root, [m.into_row(root) for m in messages]).into_arrow_array()
    return pa.RecordBatch.from_arrays(rows.flatten(), schema=root.into_arrow_schema())


def test_arrow_reader_answers_what_lifecycle_answers(native, fix44, codec):
    messages = parsed(codec, order_frames())
    batch = fix_rows(native, fix44, messages)
    reader = codec.lifecycle_arrow_reader(pa.RecordBatchReader.from_batches(batch.schema, [batch]))
    assert isinstance(reader, pa.RecordBatchReader)
    table = reader.read_all()
    assert table.schema == batch.schema
    walked = list(codec.lifecycle(messages))
    assert table.num_rows == len(walked)
    expected = fix_rows(native, fix44, walked)
    assert table.to_batches()[0].equals(expected)


def batch_sizes(settings):
    """The row counts of batches closed as the reader closes them: once the
    open batch's arrival-record bytes reach the byte target or its rows the
    row target."""
    byte_target, row_target, sizes = settings
    out, rows, total = [], 0, 0
    for size in sizes:
        rows, total = rows + 1, total + size
        if total >= byte_target or rows >= max(row_target, 1):
            out.append(rows)
            rows, total = 0, 0
    return out + ([rows] if rows else [])


def test_arrow_reader_closes_batches_on_rows_and_arrival_bytes(native, fix44, codec):
    messages = parsed(codec, order_frames())
    batch = fix_rows(native, fix44, messages)
    walked = list(codec.lifecycle(messages))
    expected = pa.Table.from_batches([fix_rows(native, fix44, walked)])
    sizes = [len(m.into_bytes()) for m in walked]
    for byte_target, row_target in [
        (1 << 40, 2),              # by rows
        (1 << 40, 0),              # 0 rows reads as 1
        (1, 1 << 20),              # every row reaches the byte target
        (sizes[0] + sizes[1], 1 << 20),  # by bytes, two rows first
        (1 << 40, 1 << 20),        # one batch
    ]:
        small = native.FixCodec(fix44, batch_byte_size=byte_target, batch_row_size=row_target)
        # Two source batches: the answer's batches do not follow them.
        source = pa.RecordBatchReader.from_batches(batch.schema, [batch.slice(0, 3), batch.slice(3)])
        table = small.lifecycle_arrow_reader(source).read_all()
        assert table.schema == batch.schema
        want = batch_sizes((byte_target, row_target, sizes))
        assert [b.num_rows for b in table.to_batches()] == want, (byte_target, row_target)
        # Walked per source batch: the rows are those of walking each slice.
        per_slice = [m for part in (messages[:3], messages[3:]) for m in small.lifecycle(part)]
        assert table.equals(pa.Table.from_batches([fix_rows(native, fix44, per_slice)]))
    # One source batch answers the rows the whole walk answers, in order.
    rows_of_two = native.FixCodec(fix44, batch_row_size=2).lifecycle_arrow_reader(
        pa.RecordBatchReader.from_batches(batch.schema, [batch])).read_all()
    assert [b.num_rows for b in rows_of_two.to_batches()] == [2, 2]
    assert rows_of_two.combine_chunks().equals(expected.combine_chunks())


def test_arrow_reader_answers_the_rows_before_a_source_failure(native, fix44):
    codec = native.FixCodec(fix44)
    batch = fix_rows(native, fix44, parsed(codec, order_frames()))

    def batches():
        yield batch
        raise OSError("source broke")

    reader = codec.lifecycle_arrow_reader(pa.RecordBatchReader.from_batches(batch.schema, batches()))
    assert reader.read_next_batch().num_rows == 4
    with pytest.raises(Exception, match="source broke"):
        reader.read_next_batch()


def test_arrow_reader_refuses_what_is_no_batch_source(codec):
    with pytest.raises(TypeError):
        codec.lifecycle_arrow_reader(5)
