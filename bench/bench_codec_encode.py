"""The encode functions against the Python writers a user would pick.

`_codec_encode` of flat records making 10 MiB of compact JSON, from Python values, as JSON
against `json.dumps` (goal: peer/ours at least 0.8) and `orjson.dumps` (at
least 0.3), as YAML against `yaml.dump` with the libyaml `CSafeDumper` (at
least 5), and as TOML against `tomli_w.dumps` (at least 5). One run; each row
prints our time, the peer's and the peer's over ours (above 1: we are faster)
beside its goal. Not a test: nothing here fails. Words given on the command
line keep only the rows whose name holds one.
"""
import json
import sys

import orjson
import tomli_w
import yaml

from tessmar._native import _codec_encode

from _timing import best


def records(target_bytes):
    rows = []
    size = 0
    i = 0
    while size < target_bytes:
        row = {"id": i, "name": f"instrument {i}", "price": 100.0 + i / 8, "qty": i % 1000, "active": i % 3 == 0,
               "venue": "XPAR" if i % 2 else "XLON"}
        rows.append(row)
        size += len(json.dumps(row, separators=(",", ":"))) + 1
        i += 1
    return rows


def main(words):
    rows = records(10 * 1024 * 1024)
    document = {"rows": rows}
    cases = [
        ("json vs json.dumps", lambda: _codec_encode(rows, "json"), lambda: json.dumps(rows), 0.8),
        ("json vs orjson.dumps", lambda: _codec_encode(rows, "json"), lambda: orjson.dumps(rows), 0.3),
        ("yaml vs yaml.dump CSafeDumper", lambda: _codec_encode(rows, "yaml"),
         lambda: yaml.dump(rows, Dumper=yaml.CSafeDumper), 5.0),
        ("toml vs tomli_w.dumps", lambda: _codec_encode(document, "toml"), lambda: tomli_w.dumps(document), 5.0),
    ]
    for name, ours, theirs, goal in cases:
        if words and not any(word in name for word in words):
            continue
        # One run of each side: the slow peers take seconds over 10 MiB.
        t_ours, t_theirs = best(ours, rounds=1), best(theirs, rounds=1)
        print(f"{name:<34} {t_ours * 1e3:9.2f} ms {t_theirs * 1e3:9.2f} ms peer/ours {t_theirs / t_ours:6.2f} "
              f"(goal >= {goal})", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
