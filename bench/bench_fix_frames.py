"""Reading single FIX frames: `FixCodec.parse_fix_line` against simplefix, and
`FixCodec.infer_msgtype_bytes` against a compiled `re` search for tag 35.

200,000 generated frames of about 250 bytes (NewOrderSingle, ExecutionReport
and MarketDataIncrementalRefresh in turn). One row times `parse_fix_line` of
each frame reading MsgType and ClOrdID against simplefix's `append_buffer`,
`get_message` and two `get`s (goal: ours at least 3x faster); the other times
`infer_msgtype_bytes` against `re.search(rb"(?:^|\\x01)35=([^\\x01]*)")`
(goal: at least 1x). One run each; the ratios are printed. Not a test.
"""
import logging
import re
import time

import simplefix

import tessmar

COUNT = 200_000


def frames():
    out = []
    kinds = (
        [(35, "D"), (49, "BUYSIDE"), (56, "SELLSIDE"), (34, "{n}"), (52, "20240102-10:00:00.123"),
         (11, "ORD-{n}"), (1, "ACCOUNT-7"), (55, "IBM"), (54, "1"), (60, "20240102-10:00:00.120"),
         (38, "100"), (40, "2"), (44, "12.5"), (59, "0"), (453, "1"), (448, "TRADER-1"), (447, "D"),
         (452, "11"), (58, "a note of some length for padding")],
        [(35, "8"), (49, "SELLSIDE"), (56, "BUYSIDE"), (34, "{n}"), (52, "20240102-10:00:00.223"),
         (11, "ORD-{n}"), (37, "X{n}"), (17, "E{n}"), (150, "F"), (39, "2"), (55, "IBM"), (54, "1"),
         (38, "100"), (32, "100"), (31, "12.5"), (151, "0"), (14, "100"), (6, "12.5"), (60, "20240102-10:00:00.220")],
        [(35, "X"), (49, "MARKETDATA"), (56, "BUYSIDE"), (34, "{n}"), (52, "20240102-10:00:00.323"),
         (11, "MD-{n}"), (262, "REQ-1"), (268, "2"), (279, "0"), (269, "0"), (55, "IBM"), (270, "12.25"),
         (271, "300"), (279, "0"), (269, "1"), (55, "IBM"), (270, "12.75"), (271, "200")],
    )
    for n in range(COUNT):
        message = simplefix.FixMessage()
        message.append_pair(8, "FIX.4.4")
        for tag, value in kinds[n % 3]:
            message.append_pair(tag, value.format(n=n))
        out.append(message.encode())
    return out


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    logging.getLogger("tessmar").setLevel(logging.ERROR)
    wire = frames()
    print(f"{len(wire)} frames, {sum(map(len, wire)) / len(wire):.0f} bytes each on average")
    codec = tessmar.FixCodec()

    def ours():
        for frame in wire:
            message = codec.parse_fix_line(frame)
            message.get_by_tag(35)
            message.get_by_tag(11)

    def theirs():
        for frame in wire:
            parser = simplefix.FixParser()
            parser.append_buffer(frame)
            message = parser.get_message()
            message.get(35)
            message.get(11)

    mine, peer = timed(ours), timed(theirs)
    print(f"parse_fix_line   {mine:8.3f}s  simplefix {peer:8.3f}s  ratio {peer / mine:5.2f}x  (goal >= 3x)")

    pattern = re.compile(rb"(?:^|\x01)35=([^\x01]*)")
    infer = tessmar.FixCodec.infer_msgtype_bytes

    def sniff():
        for frame in wire:
            infer(frame)

    def search():
        for frame in wire:
            pattern.search(frame).group(1)

    mine, peer = timed(sniff), timed(search)
    print(f"infer_msgtype    {mine:8.3f}s  re        {peer:8.3f}s  ratio {peer / mine:5.2f}x  (goal >= 1x)")


if __name__ == "__main__":
    main()
