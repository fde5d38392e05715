"""FIX capture tables through the Arrow doors, against simplefix.

1,000,000 capture lines (sourceurl, row, body, mtime; a ~200-byte SOH frame
of NewOrderSingle, ExecutionReport or OrderCancelRequest in turn) as one
Arrow table. One run each:

- `parse_text_arrow_reader(...).read_all()` with the default `threads`
  (goal: at least 20x) and with `threads=1`, against simplefix parsing each
  line into a `FixMessage` and the same eight columns (sourceurl, row, body,
  mtime, MsgType, MsgSeqNum, ClOrdID, Symbol) built with
  `pyarrow.Table.from_pylist`;
- `write_arrow_reader` of the parsed rows into a `BytesIO`, against
  simplefix's `encode` of each message into one (goal: at least 10x).

The ratios are printed beside their goals. Not a test.
"""
import io
import logging
import sys
import time

import pyarrow as pa
import simplefix

import tessmar

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000

KINDS = (
    [(35, "D"), (49, "BUYSIDE"), (56, "SELLSIDE"), (34, "{n}"), (52, "20240102-10:00:00.123"), (11, "ORD-{n}"),
     (1, "ACCOUNT-7"), (55, "IBM"), (54, "1"), (60, "20240102-10:00:00.120"), (38, "100"), (40, "2"), (44, "12.5"),
     (59, "0")],
    [(35, "8"), (49, "SELLSIDE"), (56, "BUYSIDE"), (34, "{n}"), (52, "20240102-10:00:00.223"), (11, "ORD-{n}"),
     (37, "X{n}"), (17, "E{n}"), (150, "F"), (39, "2"), (55, "IBM"), (54, "1"), (38, "100"), (32, "100"),
     (31, "12.5"), (151, "0"), (14, "100"), (6, "12.5")],
    [(35, "F"), (49, "BUYSIDE"), (56, "SELLSIDE"), (34, "{n}"), (52, "20240102-10:00:00.323"), (11, "CXL-{n}"),
     (41, "ORD-{n}"), (55, "IBM"), (54, "1"), (60, "20240102-10:00:00.320"), (38, "100")],
)


def capture():
    bodies = []
    for n in range(COUNT):
        message = simplefix.FixMessage()
        message.append_pair(8, "FIX.4.4")
        for tag, value in KINDS[n % 3]:
            message.append_pair(tag, value.format(n=n))
        bodies.append(message.encode())
    # Batches of 16384 rows, as a text reader answers a capture.
    table = pa.table(
        {
            "sourceurl": pa.array(["file:///var/log/fix/capture.log"] * COUNT),
            "row": pa.array(range(COUNT), pa.int64()),
            "body": pa.array(bodies, pa.binary()),
            "mtime": pa.array(range(1_700_000_000_000_000, 1_700_000_000_000_000 + COUNT), pa.timestamp("us", "UTC")),
        }
    )
    return pa.Table.from_batches(table.to_batches(max_chunksize=16384))


def timed(fn):
    start = time.perf_counter()
    answer = fn()
    return time.perf_counter() - start, answer


def main():
    logging.getLogger("tessmar").setLevel(logging.ERROR)
    table = capture()
    print(f"{table.num_rows} capture lines, {table.column('body').nbytes / table.num_rows:.0f} payload bytes each")

    def theirs():
        rows = []
        sources, numbers, bodies, mtimes = (table.column(c).to_pylist() for c in ("sourceurl", "row", "body", "mtime"))
        messages = []
        for source, number, body, mtime in zip(sources, numbers, bodies, mtimes):
            parser = simplefix.FixParser()
            parser.append_buffer(body)
            message = parser.get_message()
            messages.append(message)
            rows.append({"sourceurl": source, "row": number, "body": body, "mtime": mtime,
                         "MsgType": message.get(35), "MsgSeqNum": int(message.get(34)),
                         "ClOrdID": message.get(11), "Symbol": message.get(55)})
        return pa.Table.from_pylist(rows), messages

    peer, (_, peer_messages) = timed(theirs)
    default = tessmar.FixCodec()
    many, parsed = timed(lambda: default.parse_text_arrow_reader(table).read_all())
    one, _ = timed(lambda: tessmar.FixCodec(threads=1).parse_text_arrow_reader(table).read_all())
    print(f"parse_text_arrow_reader threads={default.threads:<3} {many:8.3f}s  simplefix {peer:8.3f}s  "
          f"ratio {peer / many:6.2f}x  (goal >= 20x)")
    print(f"parse_text_arrow_reader threads=1   {one:8.3f}s  simplefix {peer:8.3f}s  ratio {peer / one:6.2f}x")

    def encode_theirs():
        sink = io.BytesIO()
        for message in peer_messages:
            sink.write(message.encode() + b"\n")
        return sink

    peer_write, _ = timed(encode_theirs)
    ours_write, lines = timed(lambda: default.write_arrow_reader(parsed, io.BytesIO()))
    print(f"write_arrow_reader {lines} lines {ours_write:8.3f}s  simplefix encode {peer_write:8.3f}s  "
          f"ratio {peer_write / ours_write:6.2f}x  (goal >= 10x)")


if __name__ == "__main__":
    main()
