"""Enrichment as the last step of reading captured FIX lines, on the standard
fixture registry (tests/fixtures/fix_standard_registry.json).

1,000,000 captured lines, each an execution report stating OrdStatus,
OrderQty, CumQty, LastQty and LastPx (so that the direct pass derives
LeavesQty, TimeInForce, GrossTradeAmt and, now and then, AvgPx), read by
`FixCodec.parse_lines` with one thread (steadier figures on a shared machine)
and every message's MsgType read back. Three registries: the standard one
(the direct pass), the same registry without derivations, and a copy whose
one text differs by a blank (the general evaluator).

Rows: standard against without derivations (goal: ratio >= 0.8, enrichment
costs at most a quarter); the direct pass against the general evaluator
(goal: >= 5x), as the whole read and as the enrichment step alone, i.e. each
time less the read without derivations. One run each, in
interleaved turns; ratios printed. Not a test.
"""
import json
import logging
import pathlib
import sys
import time

from tessmar import _native as native

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
FIXTURE = pathlib.Path(__file__).resolve().parents[1] / "tests" / "fixtures" / "fix_standard_registry.json"
HEADER = "2024-01-02 10:00:00.123 [fixplugin] (INFO) Received: "


def registry(document, derivations=True, blank=False):
    fields = []
    for f in document["fields"]:
        metadata = {"FIX:tag": str(f["tag"])}
        if derivations and "derivation" in f:
            metadata["FIX:derivation"] = f["derivation"] + (" " if blank and f["name"] == "timeinforce" else "")
        fields.append(native.Field(f["name"], native.DataType.from_str(f["type"]), True, metadata))
    for g in document["groups"]:
        children = [
            native.Field(c["name"], native.DataType.from_str(c["type"]), True, {"FIX:tag": str(c["tag"])})
            for c in g["children"]
        ]
        item = native.Field(g["item"], native.DataType.from_fields(children), False)
        fields.append(native.Field(g["name"], native.DataType._serie("serie", item), True,
                                   {"FIX:counter": str(g["counter"])}))
    return native.FixRegistry.from_fields(fields)


def lines():
    return [
        (HEADER + f"8=FIX.4.4\x0135=8\x0111=ORD-{n}\x0155=IBM\x0139=1\x01150=F\x0138=100\x0114={n % 100}"
         f"\x0132=5\x0131=12.5\x01").encode()
        for n in range(COUNT)
    ]


def timed(codec, data):
    start = time.perf_counter()
    for message in codec.parse_lines(data):
        message.get_by_tag(35)
    return time.perf_counter() - start


def main():
    logging.getLogger("tessmar").setLevel(logging.ERROR)
    document = json.loads(FIXTURE.read_text())
    data = lines()
    codecs = {
        "standard": native.FixCodec(registry(document), threads=1),
        "bare": native.FixCodec(registry(document, derivations=False), threads=1),
        "general": native.FixCodec(registry(document, blank=True), threads=1),
    }
    # The three read the lines in turns of 50,000 so that the load of a
    # shared machine falls on each of them alike; each reads every line once.
    totals = dict.fromkeys(codecs, 0.0)
    for at in range(0, COUNT, 50_000):
        chunk = data[at:at + 50_000]
        for name, codec in codecs.items():
            totals[name] += timed(codec, chunk)
    standard, bare, general = totals["standard"], totals["bare"], totals["general"]
    print(f"{COUNT} execution reports through parse_lines (threads=1)")
    print(f"  standard {standard:.3f}s, without derivations {bare:.3f}s: ratio {bare / standard:.2f} (goal >= 0.8)")
    step = max(standard - bare, 1e-9)
    print(f"  general evaluator {general:.3f}s: whole read {general / standard:.2f}x, "
          f"enrichment step {(general - bare) / step:.2f}x faster by the direct pass (goal >= 5x)")


if __name__ == "__main__":
    main()
