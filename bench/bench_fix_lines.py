"""Reading captured FIX log lines: `FixCodec.parse_lines` against simplefix.

1,000,000 generated lines, each a bridge row header, "Sending"/"Received"
prose and a ~250-byte SOH frame of NewOrderSingle, ExecutionReport or
OrderCancelRequest in turn. One run each: `parse_lines` over the list
reading MsgType and ClOrdID of every message, with the default `threads`
(goal: at least 20x simplefix) and with `threads=1` (goal: at least 5x),
against simplefix's `append_buffer`, `get_message` and two `get`s per line.
The ratios are printed beside their goals. Not a test.
"""
import logging
import sys
import time

import simplefix

import tessmar

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
HEADER = "2024-01-02 10:00:00.123 [7-0a1b2c3d:0123456789:{n}] [fixplugin] (INFO) "


def lines():
    kinds = (
        ("Sending message: ", [(35, "D"), (49, "BUYSIDE"), (56, "SELLSIDE"), (34, "{n}"),
                               (52, "20240102-10:00:00.123"), (11, "ORD-{n}"), (1, "ACCOUNT-7"), (55, "IBM"),
                               (54, "1"), (60, "20240102-10:00:00.120"), (38, "100"), (40, "2"), (44, "12.5"),
                               (59, "0"), (58, "a note of some length for padding the frame out")]),
        ("Received: ", [(35, "8"), (49, "SELLSIDE"), (56, "BUYSIDE"), (34, "{n}"), (52, "20240102-10:00:00.223"),
                        (11, "ORD-{n}"), (37, "X{n}"), (17, "E{n}"), (150, "F"), (39, "2"), (55, "IBM"),
                        (54, "1"), (38, "100"), (32, "100"), (31, "12.5"), (151, "0"), (14, "100"), (6, "12.5")]),
        ("Sending message: ", [(35, "F"), (49, "BUYSIDE"), (56, "SELLSIDE"), (34, "{n}"),
                               (52, "20240102-10:00:00.323"), (11, "CXL-{n}"), (41, "ORD-{n}"), (55, "IBM"),
                               (54, "1"), (60, "20240102-10:00:00.320"), (38, "100"),
                               (58, "a note of some length for padding the frame out")]),
    )
    out = []
    for n in range(COUNT):
        prose, pairs = kinds[n % 3]
        message = simplefix.FixMessage()
        message.append_pair(8, "FIX.4.4")
        for tag, value in pairs:
            message.append_pair(tag, value.format(n=n))
        out.append(HEADER.format(n=n).encode() + prose.encode() + message.encode())
    return out


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    logging.getLogger("tessmar").setLevel(logging.ERROR)
    captured = lines()
    frame_bytes = sum(len(line) - line.index(b"8=FIX") for line in captured) / len(captured)
    print(f"{len(captured)} lines, frames of {frame_bytes:.0f} bytes on average")

    def ours(codec):
        def run():
            for message in codec.parse_lines(captured):
                message.get_by_tag(35)
                message.get_by_tag(11)
        return run

    def theirs():
        for line in captured:
            parser = simplefix.FixParser()
            parser.append_buffer(line[line.index(b"8=FIX"):])
            message = parser.get_message()
            message.get(35)
            message.get(11)

    peer = timed(theirs)
    default = tessmar.FixCodec()
    many = timed(ours(default))
    one = timed(ours(tessmar.FixCodec(threads=1)))
    print(f"parse_lines threads={default.threads:<3} {many:8.3f}s  simplefix {peer:8.3f}s  "
          f"ratio {peer / many:6.2f}x  (goal >= 20x)")
    print(f"parse_lines threads=1   {one:8.3f}s  simplefix {peer:8.3f}s  ratio {peer / one:6.2f}x  (goal >= 5x)")


if __name__ == "__main__":
    main()
