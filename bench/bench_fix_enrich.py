"""Enrichment as the last step of reading FIX frames, on the standard fixture
registry (tests/fixtures/fix_standard_registry.json).

200,000 execution reports stating OrdStatus, OrderQty and CumQty (so that the
direct pass derives LeavesQty, TimeInForce and what follows), read one frame at
a time through `FixCodec.parse_fix_line` (the line doors that read many lines
at once are not on this branch). Rows: the standard registry against the same
registry without derivations (goal: ratio >= 0.8, enrichment costs at most a
quarter), and the direct pass against the general evaluator on a copy whose
one text differs by a blank (goal: >= 5x). One run each; ratios printed. Not
a test.
"""
import json
import pathlib
import time

from tessmar import _native as native

COUNT = 200_000
FIXTURE = pathlib.Path(__file__).resolve().parents[1] / "tests" / "fixtures" / "fix_standard_registry.json"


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
        fields.append(native.Field(g["name"], native.DataType._serie("serie", item), True, {"FIX:counter": "454"}))
    return native.FixRegistry.from_fields(fields)


def frames():
    return [
        f"35=8\x0111=ORD-{n}\x0155=IBM\x0139=1\x01150=F\x0138=100\x0114={n % 100}\x0132=5\x0131=12.5\x01".encode()
        for n in range(COUNT)
    ]


def timed(codec, data):
    start = time.perf_counter()
    for frame in data:
        codec.parse_fix_line(frame)
    return time.perf_counter() - start


def main():
    document = json.loads(FIXTURE.read_text())
    data = frames()
    standard = timed(native.FixCodec(registry(document)), data)
    bare = timed(native.FixCodec(registry(document, derivations=False)), data)
    general = timed(native.FixCodec(registry(document, blank=True)), data)
    print(f"{COUNT} execution reports through parse_fix_line")
    print(f"  standard {standard:.3f}s, without derivations {bare:.3f}s: ratio {bare / standard:.2f} (goal >= 0.8)")
    print(f"  general evaluator {general:.3f}s: direct pass {general / standard:.2f}x faster (goal >= 5x)")


if __name__ == "__main__":
    main()
