"""Order books from market data: `FixCodec.book_arrow_reader(...).read_all()`.

200,000 W/X messages over 10 tickers, parsed beforehand (the QuickFIX FIX 4.4
dictionary knows the market-data entry groups), once with depth up to 10 and
once up to 100. Rows: the native reader against a plain-Python book (dicts of
levels applying the same operations, one dict row per changed book and instant
with the best levels and both depth lists, then `pyarrow.Table.from_pylist`;
goal >= 10x), and against a pandas baseline (level sizes by a grouped
cumulative sum per ticker, side and price, the best levels per instant; goal
>= 1x). One run each; ratios printed. Not a test. A first argument replaces
the message count (a shorter run), a second the depths ("10,100"): the rows
of depth 100 hold some 100 kB each, so the full count there wants tens of GB.
"""
import pathlib
import sys
import tempfile
import time

import pandas as pd
import pyarrow as pa

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import zidudi_peers  # noqa: E402
from book_reference import ReferenceBooks, generated_stream  # noqa: E402

from tessmar import _native as native  # noqa: E402

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 200_000
DEPTHS = [int(d) for d in sys.argv[2].split(",")] if len(sys.argv) > 2 else [10, 100]


def codec():
    document, _ = zidudi_peers.zidudi_document("FIX44.xml")
    path = pathlib.Path(tempfile.mkdtemp()) / "FIX44.xml"
    path.write_text(document)
    registry, _ = native.FixRegistry.from_cfb_file(path)
    return native.FixCodec(registry)


def python_book(frames_parsed):
    reference = ReferenceBooks()
    rows = []
    for kind, payload in frames_parsed:
        if kind == "W":
            ticker, entries = payload
            reference.apply_w(ticker, entries)
            changed = [ticker]
        else:
            changed = reference.apply_x(payload)
        for ticker in changed:
            row = reference.row(ticker)
            rows.append({"ticker": ticker, "bid_price": row["bid_price"], "bid_quantity": row["bid_quantity"],
                         "ask_price": row["ask_price"], "ask_quantity": row["ask_quantity"],
                         "bid": [{"price": p, "quantity": q} for p, q in row["bid"]],
                         "ask": [{"price": p, "quantity": q} for p, q in row["ask"]]})
    return pa.Table.from_pylist(rows)


def pandas_book(events):
    frame = pd.DataFrame(events, columns=["message", "ticker", "side", "price", "change"])
    frame["price"] = frame["price"].astype(float)
    frame["change"] = frame["change"].astype(float)
    frame["level"] = frame.groupby(["ticker", "side", "price"])["change"].cumsum()
    last = frame.groupby(["message", "ticker", "side", "price"], sort=False)["level"].last().reset_index()
    levels = {}
    best = []
    for message, ticker, side, price, level in last.itertuples(index=False):
        book = levels.setdefault((ticker, side), {})
        if level > 0:
            book[price] = level
        else:
            book.pop(price, None)
        top = (max(book) if side == "0" else min(book)) if book else None
        best.append((message, ticker, side, top, book.get(top)))
    return pd.DataFrame(best, columns=["message", "ticker", "side", "price", "quantity"]).groupby(
        ["message", "ticker", "side"]).last()


def parsed_payloads(frames):
    """The reference's input: what each frame says, read back from its pairs."""
    import simplefix

    out = []
    for raw in frames:
        parser = simplefix.FixParser()
        parser.append_buffer(raw)
        message = parser.get_message()
        pairs = [(int(t), v.decode()) for t, v in message.pairs]
        kind = dict(pairs)[35]
        entries, current = [], None
        for tag, value in pairs:
            if tag in (269, 279) and (current is None or tag in current):
                current = {}
                entries.append(current)
            if current is not None and tag in (269, 270, 271, 278, 279, 55):
                current[tag] = value
        if kind == "W":
            out.append(("W", (dict(pairs)[55], [(e[269], e[270], e[271]) for e in entries])))
        else:
            out.append(("X", [(e[269], e.get(270), e.get(271), e[279], e[278], e[55]) for e in entries]))
    return out


def main():
    fix = codec()
    for depth in DEPTHS:
        events = []
        frames, _ = generated_stream(COUNT, tickers=10, depth=depth, events=events)
        messages = [fix.parse_fix_line(f) for f in frames]
        payloads = parsed_payloads(frames)

        start = time.perf_counter()
        table = fix.book_arrow_reader(messages).read_all()
        native_seconds = time.perf_counter() - start

        start = time.perf_counter()
        python_book(payloads)
        python_seconds = time.perf_counter() - start

        start = time.perf_counter()
        pandas_book(events)
        pandas_seconds = time.perf_counter() - start

        print(f"book_arrow_reader, {COUNT} W/X messages, 10 tickers, depth up to {depth}: "
              f"{table.num_rows} rows in {native_seconds:.2f} s")
        print(f"  vs plain-Python book: {python_seconds / native_seconds:.2f}x (goal >= 10x)")
        print(f"  vs pandas baseline:   {pandas_seconds / native_seconds:.2f}x (goal >= 1x)")


if __name__ == "__main__":
    main()
