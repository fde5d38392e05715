"""A plain-Python order book over W/X market-data streams, and the streams.

Shared by the book reader's tests and its benchmark: W replaces a ticker's
depth, X adds (279=0) or deletes (279=2) an entry by its MDEntryID; after each
message one row per changed ticker with the best levels and both depth lists.
"""

import datetime
import decimal
import random

import simplefix

T0 = datetime.datetime(2024, 1, 2, 10, 0, 0, tzinfo=datetime.timezone.utc)


def frame(msgtype, entries, ms=0, symbol=None):
    """A W or X frame written by simplefix: entries are (type, px, size[, action, id, ticker])."""
    message = simplefix.FixMessage()
    for tag, value in [(8, "FIX.4.4"), (35, msgtype), (49, "MD"), (56, "US")]:
        message.append_pair(tag, value)
    stamp = T0 + datetime.timedelta(milliseconds=ms)
    message.append_pair(52, stamp.strftime("%Y%m%d-%H:%M:%S.%f")[:-3])
    if symbol is not None:
        message.append_pair(55, symbol)
    message.append_pair(268, str(len(entries)))
    for entry in entries:
        kind, px, size = entry[:3]
        if msgtype == "X":
            message.append_pair(279, entry[3])
            message.append_pair(269, kind)
            message.append_pair(278, entry[4])
            message.append_pair(55, entry[5])
        else:
            message.append_pair(269, kind)
        if px is not None:
            message.append_pair(270, px)
        if size is not None:
            message.append_pair(271, size)
    return message.encode()


class ReferenceBooks:
    """Dicts of resting entries per ticker and side, in arrival order."""

    def __init__(self):
        self.books = {}

    def apply_w(self, ticker, entries):
        book = self.books[ticker] = {"0": {}, "1": {}}
        for i, (kind, px, size) in enumerate(entries):
            book[kind][("w", i)] = (decimal.Decimal(px), decimal.Decimal(size))

    def apply_x(self, entries):
        changed = set()
        for kind, px, size, action, entry_id, ticker in entries:
            side = self.books.setdefault(ticker, {"0": {}, "1": {}})[kind]
            if action == "0":
                side[entry_id] = (decimal.Decimal(px), decimal.Decimal(size))
            else:
                side.pop(entry_id, None)
            changed.add(ticker)
        return sorted(changed)

    def row(self, ticker):
        book = self.books[ticker]
        out = {"ticker": ticker}
        for kind, name in (("0", "bid"), ("1", "ask")):
            depth = sorted(book[kind].values(), key=lambda e: -e[0] if kind == "0" else e[0])
            out[name] = depth
            best = depth[0][0] if depth else None
            out[name + "_price"] = best
            out[name + "_quantity"] = sum(s for p, s in depth if p == best) if depth else None
        return out


def price_text(kind, step):
    return f"{100 + (1 if kind == '1' else -1) * step / 4:.2f}"


def generated_stream(count, tickers=10, depth=10, seed=7, events=None):
    """`count` W/X frames over `tickers` symbols, one instant each, with the reference rows. Prices are
    distinct quarters on each side, exact in every binary float width a dictionary may type them with."""
    rng = random.Random(seed)
    names = [f"T{i:02d}" for i in range(tickers)]
    reference = ReferenceBooks()
    resting = {name: {"0": [], "1": []} for name in names}
    frames, rows = [], []
    next_id = 0
    for ms in range(count):
        ticker = rng.choice(names)
        if ticker not in reference.books or rng.random() < 0.05:
            entries = [(kind, price_text(kind, step), str(rng.randint(1, 9))) for kind in "01"
                       for step in rng.sample(range(1, 4 * depth + 1), rng.randint(1, depth))]
            frames.append(frame("W", entries, ms=ms, symbol=ticker))
            if events is not None and ticker in reference.books:
                for kind, side in reference.books[ticker].items():
                    events.extend((ms, ticker, kind, p, -q) for p, q in side.values())
            reference.apply_w(ticker, entries)
            if events is not None:
                events.extend((ms, ticker, k, decimal.Decimal(p), decimal.Decimal(q)) for k, p, q in entries)
            resting[ticker] = {"0": [], "1": []}
            rows.append(reference.row(ticker))
            continue
        kind = rng.choice("01")
        live = resting[ticker][kind]
        if live and (len(live) >= depth or rng.random() < 0.4):
            entry_id = live.pop(rng.randrange(len(live)))
            entry = (kind, None, None, "2", entry_id, ticker)
        else:
            next_id += 1
            entry_id = f"E{next_id}"
            live.append(entry_id)
            taken = {p for p, _ in reference.books[ticker][kind].values()}
            step = rng.choice([k for k in range(1, 4 * depth + 1) if decimal.Decimal(price_text(kind, k)) not in taken])
            entry = (kind, price_text(kind, step), str(rng.randint(1, 9)), "0", entry_id, ticker)
        frames.append(frame("X", [entry], ms=ms))
        if events is not None:
            if entry[3] == "0":
                events.append((ms, ticker, kind, decimal.Decimal(entry[1]), decimal.Decimal(entry[2])))
            else:
                p, q = reference.books[ticker][kind][entry_id]
                events.append((ms, ticker, kind, p, -q))
        for changed in reference.apply_x([entry]):
            rows.append(reference.row(changed))
    return frames, rows


def engine_row(row):
    """The reference's view of one row the book reader answers."""
    out = {"ticker": row["ticker"]}
    for name in ("bid", "ask"):
        depth = [(e["price"], e["quantity"]) for e in row[name]["live"]]
        out[name] = sorted(depth, key=lambda e: -e[0] if name == "bid" else e[0])
        out[name + "_price"] = row[name]["price"]
        out[name + "_quantity"] = row[name]["quantity"]
    return out
