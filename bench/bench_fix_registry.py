"""FIX registry lookups against a Python dict of the same definitions.

Fills one `FixRegistry` with 5,000 scalar fields (tags from 20,000, names
such as "Field-Number 123") and two dicts of the same fields, one keyed by
tag and one by the folded name (spaces, hyphens and underscores dropped, ASCII
lower-cased). Each row walks every key once: `get_field_by_tag` against
`by_tag.get(tag)`, and `get_field_by_name` with a loosely spelled name against
`by_name.get(fold(name))`, the folding the registry does for its callers. It
prints our time per lookup, the dict's and the dict's over ours beside the
goal (at least 0.5: within 2x of the dict). Two more rows time the persisted
forms: `FixRegistry.from_json` of the 5,000-field document against
`json.loads` of the same text (goal at least 0.25), and a commit of the
unchanged registry into a folder it already wrote against rewriting those
documents with `json.dump` (goal at least 3). Not a test: nothing here fails.
"""
import json
import pathlib
import tempfile
import time

import tessmar

COUNT = 5000
FIRST_TAG = 20000


def fold(name):
    return name.replace(" ", "").replace("-", "").replace("_", "").lower()


def build():
    registry = tessmar.FixRegistry()
    by_tag, by_name = {}, {}
    for i in range(COUNT):
        tag = FIRST_TAG + i
        field = tessmar.Field(f"Field-Number {i}", "utf8", metadata={"FIX:tag": str(tag)})
        registry.insert(field)
        by_tag[tag] = field
        by_name[fold(field.name)] = field
    assert len(registry) >= COUNT
    return registry, by_tag, by_name


def fmt(seconds):
    return f"{seconds * 1e9:9.1f} ns"


def per_lookup(fn, keys, rounds=7):
    import time

    fastest = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for key in keys:
            fn(key)
        fastest = min(fastest, (time.perf_counter() - start) / len(keys))
    return fastest


def best(fn, rounds=5):
    fastest = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        fn()
        fastest = min(fastest, time.perf_counter() - start)
    return fastest


def persisted_rows(registry):
    text = registry.into_json()
    t_ours = best(lambda: tessmar.FixRegistry.from_json(text))
    t_theirs = best(lambda: json.loads(text))
    print(f"{'from_json vs json.loads':36} {t_ours * 1e3:9.2f} ms {t_theirs * 1e3:9.2f} ms "
          f"{t_theirs / t_ours:10.2f} (goal >= 0.25)", flush=True)
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        written = registry.commit(root)["written"]
        documents = {path: json.loads((root / path).read_text()) for path in written}

        def rewrite():
            for path, value in documents.items():
                with open(root / path, "w") as out:
                    json.dump(value, out, indent=2)
                    out.write("\n")

        t_ours = best(lambda: registry.commit(root))
        t_theirs = best(rewrite)
        print(f"{'unchanged commit vs json.dump':36} {t_ours * 1e3:9.2f} ms {t_theirs * 1e3:9.2f} ms "
              f"{t_theirs / t_ours:10.2f} (goal >= 3)", flush=True)


def main():
    registry, by_tag, by_name = build()
    tags = list(range(FIRST_TAG, FIRST_TAG + COUNT))
    names = [f"field_number_{i}" for i in range(COUNT)]
    assert registry.get_field_by_name(names[7]).name == "Field-Number 7"
    rows = [
        ("by tag", registry.get_field_by_tag, by_tag.get, tags),
        ("by name", registry.get_field_by_name, lambda name: by_name.get(fold(name)), names),
        # The mapping door: the best match of a key, tags first.
        ("get(tag)", registry.get, by_tag.get, tags),
        ("subscript [name]", registry.__getitem__, lambda name: by_name[fold(name)], names),
    ]
    print(f"{'lookup (5,000 fields, ours vs dict)':36} {'ours':>12} {'dict':>12} {'dict/ours':>10}")
    for label, ours, theirs, keys in rows:
        t_ours = per_lookup(ours, keys)
        t_theirs = per_lookup(theirs, keys)
        print(f"{label:36} {fmt(t_ours)} {fmt(t_theirs)} {t_theirs / t_ours:10.2f} (goal >= 0.5)", flush=True)
    persisted_rows(registry)


if __name__ == "__main__":
    main()
