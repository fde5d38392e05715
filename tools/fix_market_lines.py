"""Writes tests/fixtures/fix_market_lines.txt: FIX 4.4 messages the market
operation tests read, one frame a line, as simplefix encodes them (SOH
separated, BodyLength and CheckSum computed by simplefix); each frame is also
a seed of the fix_market fuzz target (tests/corpus/fix_market/line_<type>).

Run ``python tools/fix_market_lines.py`` after changing the messages below;
tests/python/test_fix_market_lines.py checks the file matches.
"""

from __future__ import annotations

import pathlib

import simplefix

_TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests"
FIXTURE = _TESTS / "fixtures" / "fix_market_lines.txt"
SEEDS = _TESTS / "corpus" / "fix_market"

_HEADER = [(49, "FEED"), (56, "DESK"), (52, "20240102-12:00:00.000")]

# (MsgType, MsgSeqNum, body pairs in order).
MESSAGES: list[tuple[str, int, list[tuple[int, str]]]] = [
    # A full refresh of four levels: two bids, two offers.
    ("W", 1, [(262, "REQ1"), (55, "EUR/USD"), (268, "4"),
              (269, "0"), (270, "1.08515"), (271, "1000000"),
              (269, "0"), (270, "1.0851"), (271, "2500000"),
              (269, "1"), (270, "1.0852"), (271, "1000000"),
              (269, "1"), (270, "1.08525"), (271, "3000000")]),
    # An incremental refresh: a new bid, a changed offer, a deleted bid and
    # a trade.
    ("X", 2, [(55, "EUR/USD"), (268, "4"),
              (269, "0"), (279, "0"), (278, "B17"), (270, "1.08505"), (271, "2000000"),
              (269, "1"), (279, "1"), (278, "A3"), (270, "1.0853"), (271, "500000"),
              (269, "0"), (279, "2"), (278, "B4"),
              (269, "2"), (279, "0"), (270, "1.08518"), (271, "100000")]),
    # A new order single.
    ("D", 3, [(11, "C1"), (55, "EUR/USD"), (54, "1"), (38, "1000000"), (40, "2"), (44, "1.0851")]),
    # A fill.
    ("8", 4, [(37, "O1"), (17, "X1"), (150, "F"), (39, "2"), (55, "EUR/USD"), (54, "2"),
              (32, "1000000"), (31, "1.0852")]),
    # A trade capture report of a buyer and a seller.
    ("AE", 5, [(571, "T1"), (55, "EUR/USD"), (32, "250000"), (31, "1.08518"), (552, "2"),
               (54, "1"), (1009, "250000"), (1427, "E1"),
               (54, "2"), (1009, "250000"), (1427, "E2")]),
]


def frame(msgtype: str, seqnum: int, body: list[tuple[int, str]]) -> bytes:
    message = simplefix.FixMessage()
    message.append_pair(8, "FIX.4.4", header=True)
    message.append_pair(35, msgtype, header=True)
    message.append_pair(34, str(seqnum), header=True)
    for tag, value in _HEADER:
        message.append_pair(tag, value, header=True)
    for tag, value in body:
        message.append_pair(tag, value)
    return bytes(message.encode())


def lines() -> bytes:
    return b"".join(frame(*message) + b"\n" for message in MESSAGES)


def seeds() -> dict[str, bytes]:
    return {f"line_{message[0].lower()}": frame(*message) for message in MESSAGES}


def main() -> None:
    FIXTURE.write_bytes(lines())
    for name, seed in seeds().items():
        (SEEDS / name).write_bytes(seed)


if __name__ == "__main__":
    main()
