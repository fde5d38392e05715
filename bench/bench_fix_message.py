"""Typed FIX messages against simplefix on the same 30 pairs.

One message of MsgType and 29 text fields (user tags from 5001): `into_bytes`
against `FixMessage.encode(raw=True)` of a message holding the same pairs
(goal: peer/ours at least 3), 30 `get_by_tag` reads against 30
`FixMessage.get` (goal 1.0), and building `FixMsg(field, dict)` against
building the simplefix message with 30 `append_pair` calls (goal 0.5; ours
also types every value). Then, over 100,000 messages stating the facts a
reading lifts: the fifty fact properties of each against simplefix `get` of
fifty tags of the same frame (goal 1.0), and iterating each message's
(name, value) pairs against iterating a simplefix message's pairs (goal 0.5:
ours builds a `Scalar` per value). Prints peer/ours. Not a test: nothing here
fails.
"""
import copy
import decimal
import operator

import simplefix

import tessmar

from _timing import peer_row as row

CALLS = 2000
TAGS = [35] + list(range(5001, 5030))


def fields_and_values():
    children = [tessmar.Field("MsgType", "utf8", True, {"FIX:tag": "35"})]
    values = {"MsgType": "D"}
    for tag in TAGS[1:]:
        name = f"User{tag}"
        children.append(tessmar.Field(name, "utf8", True, {"FIX:tag": str(tag)}))
        values[name] = f"value-{tag}"
    root = tessmar.Field("fixmsg", tessmar.DataType.from_fields(children), False)
    return root, values


def simplefix_message(values):
    message = simplefix.FixMessage()
    message.append_pair(35, "D")
    for tag in TAGS[1:]:
        message.append_pair(tag, values[f"User{tag}"])
    return message


def main():
    root, values = fields_and_values()
    registry = tessmar.FixRegistry()
    ours = tessmar.FixMsg(root, values, registry)
    theirs = simplefix_message(values)
    assert ours.into_bytes() == theirs.encode(raw=True)

    def ours_bytes():
        for _ in range(CALLS):
            ours.into_bytes()

    def theirs_bytes():
        for _ in range(CALLS):
            theirs.encode(raw=True)

    def ours_reads():
        for _ in range(CALLS):
            for tag in TAGS:
                ours.get_by_tag(tag)

    def theirs_reads():
        for _ in range(CALLS):
            for tag in TAGS:
                theirs.get(tag)

    def ours_build():
        for _ in range(CALLS // 10):
            tessmar.FixMsg(root, values, registry)

    def theirs_build():
        for _ in range(CALLS // 10):
            simplefix_message(values)

    row("into_bytes vs encode", ours_bytes, theirs_bytes, 3)
    row("30 get_by_tag vs get", ours_reads, theirs_reads, 1.0)
    row("FixMsg(field, dict) vs append_pair", ours_build, theirs_build, 0.5)
    many_messages()


PROPERTIES = [
    "registry", "field", "value", "msgcat", "text", "metadata", "curruuid", "crossuuid", "crosscode", "currhashcode",
    "crosshashcode", "currunix", "state", "seqnum", "prevuuid", "srcuuids", "carried", "price", "currency",
    "quantity", "unit", "side", "securityids", "cficode", "miccode", "lastpx", "anomalies", "lastqty",
    "lastspotrate", "lastforwardpoints", "bidspotrate", "bidforwardpoints", "offerspotrate", "offerforwardpoints",
    "avgpx", "cumqty", "leavesqty", "prevpx", "prevqty", "spotrate", "forwardpoints", "ticker",
    "marketoperationid", "tif", "tradable", "accountids", "userids", "altids", "bid", "ask",
]
MESSAGES = 100_000
DEC = "decimal128(38, 18)"
FACTS = [("BeginString", 8, "utf8", "FIX.4.4"), ("MsgType", 35, "utf8", "8"), ("Symbol", 55, "utf8", "IBM"), ("Side", 54, "utf8", "1"),
         ("Currency", 15, "utf8", "EUR"), ("UnitOfMeasure", 996, "utf8", "t"), ("TimeInForce", 59, "utf8", "1"),
         ("CFICode", 461, "utf8", "ESVUFR"), ("SecurityIDSource", 22, "utf8", "4"),
         ("SecurityID", 48, "utf8", "US0378331005"), ("LastMkt", 30, "utf8", "XLON"), ("OrdStatus", 39, "utf8", "1"),
         ("PrevClosePx", 140, DEC, "9"), ("BidPx", 132, DEC, "10"), ("OfferPx", 133, DEC, "11"),
         ("Price", 44, DEC, "10.5"), ("OrderQty", 38, DEC, "100"), ("LastPx", 31, DEC, "10.25"),
         ("LastQty", 32, DEC, "5"), ("AvgPx", 6, DEC, "10.2"), ("CumQty", 14, DEC, "5"),
         ("LeavesQty", 151, DEC, "95"), ("LastSpotRate", 194, DEC, "1.15"), ("ClOrdID", 11, "utf8", "C1"),
         ("Account", 1, "utf8", "ACC"), ("CheckSum", 10, "utf8", "000")]


def many_messages():
    children = [tessmar.Field(name, dtype, True, {"FIX:tag": str(tag)}) for name, tag, dtype, _ in FACTS]
    root = tessmar.Field("fixmsg", tessmar.DataType.from_fields(children), False)
    values = {name: decimal.Decimal(value) if dtype == DEC else value for name, _, dtype, value in FACTS}
    first = tessmar.FixMsg(root, values)
    ours = [copy.copy(first) for _ in range(MESSAGES)]
    parser = simplefix.FixParser()
    parser.append_buffer(first.into_bytes())
    peer = parser.get_message()
    theirs = []
    for _ in range(MESSAGES):
        message = simplefix.FixMessage()
        for tag, value in peer.pairs:
            message.append_pair(tag, value)
        theirs.append(message)
    # Fifty reads of the frame: each stated tag, then tags it does not hold.
    stated = [int(tag) for tag, _ in peer.pairs]
    tags = (stated + [tag for tag in range(9000, 9100) if tag not in stated])[:len(PROPERTIES)]
    facts = operator.attrgetter(*PROPERTIES)

    def ours_facts():
        for message in ours:
            facts(message)

    def theirs_gets():
        for message in theirs:
            get = message.get
            for tag in tags:
                get(tag)

    def ours_pairs():
        for message in ours:
            for _ in message:
                pass

    def theirs_pairs():
        for message in theirs:
            for _ in message.pairs:
                pass

    row(f"50 properties of {MESSAGES} messages vs get", ours_facts, theirs_gets, 1.0)
    row(f"pairs of {MESSAGES} messages vs pairs", ours_pairs, theirs_pairs, 0.5)


if __name__ == "__main__":
    main()
