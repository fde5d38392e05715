"""Reading a FIX dictionary: a ZIdudi fold against ElementTree, and the
registry document against json.

The QuickFIX 1.16.0 FIX 4.4 data dictionary (fetched as the tests fetch it)
is written as a ZIdudi document. One row times `FixRegistry.from_cfb_file` of
it against `xml.etree.ElementTree.parse` of the same file plus a walk into
dicts of fields, enums and messages, as a user would read a dictionary by
hand (goal: ours at least 3x faster). The other times
`FixRegistry.from_json(registry.into_json())` of the folded registry against
`json.loads(json.dumps())` of the same document (goal: at least 0.5). One run
each; the ratios are printed. Not a test: nothing here fails.
"""
import json
import logging
import pathlib
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "python"))

import tessmar  # noqa: E402
import zidudi_peers  # noqa: E402


def by_hand(path):
    root = ET.parse(path).getroot()
    fields, enums, messages = {}, {}, {}
    for tag in root.iter("vocabulary-tag"):
        fields[int(tag.get("name"))] = (tag.get("alt"), tag.get("type", "string"))
    for m in root.iter("map"):
        enums[m.get("name")] = {e.get("value"): e.get("key") for e in m.iter("entry")}
    for binding in root.iter("grammar-binding"):
        messages[binding.get("type")] = [int(t.get("name")) for t in binding.iter("tag-constraint")]
    return fields, enums, messages


def once(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def main():
    logging.getLogger("tessmar").setLevel(logging.ERROR)
    document, _ = zidudi_peers.zidudi_document("FIX44.xml")
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "FIX44.xml"
        path.write_text(document)
        ours = once(lambda: tessmar.FixRegistry.from_cfb_file(path))
        theirs = once(lambda: by_hand(path))
        print(f"from_cfb_file  {ours * 1e3:8.1f} ms   ElementTree + walk {theirs * 1e3:8.1f} ms   "
              f"ratio {theirs / ours:5.2f} (goal >= 3)")
        registry, _ = tessmar.FixRegistry.from_cfb_file(path)
        plain = json.loads(registry.into_json())
        ours = once(lambda: tessmar.FixRegistry.from_json(registry.into_json()))
        theirs = once(lambda: json.loads(json.dumps(plain)))
        print(f"from_json      {ours * 1e3:8.1f} ms   json.loads(dumps)  {theirs * 1e3:8.1f} ms   "
              f"ratio {theirs / ours:5.2f} (goal >= 0.5)")


if __name__ == "__main__":
    main()
