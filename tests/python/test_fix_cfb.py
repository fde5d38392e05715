"""ZIdudi dictionaries folded into FixRegistry, message types registered, and
the QuickFIX data dictionaries as peers."""

import json
import logging
import os
import pickle
import subprocess
import sys

import pytest

SMALL = """<?xml version="1.0"?>
<cplugin-configuration>
 <vocabulary>
  <vocabulary-tag name="35" alt="MsgType"/>
  <vocabulary-tag name="11" alt="ClOrdID"><description>client order id</description></vocabulary-tag>
  <vocabulary-tag name="54" alt="Side" type="char"/>
  <vocabulary-tag name="453" alt="NoPartyIDs" type="integer"/>
  <vocabulary-tag name="448" alt="PartyID"/>
  <vocabulary-tag name="4.4" alt="Broken"/>
 </vocabulary>
 <maps>
  <map name="MsgType"><entry key="NewOrderSingle" value="D"/></map>
  <map name="Side"><entry key="Buy" value="1"/><entry key="Sell" value="2"/></map>
 </maps>
 <grammar-binding type="D"><grammar>
  <tag-constraint name="11" required="true"/><tag-constraint name="54" required="true"/>
  <grammar><tag-constraint name="453"/><tag-constraint name="448"/></grammar>
 </grammar></grammar-binding>
 <grammar-binding type="AR Inbound"><grammar><tag-constraint name="11"/></grammar></grammar-binding>
</cplugin-configuration>
"""


@pytest.fixture
def small(tmp_path):
    path = tmp_path / "Venue.xml"
    path.write_text(SMALL)
    return path


def test_from_cfb_file_answers_the_registry_and_the_roots(native, small, caplog):
    with caplog.at_level(logging.WARNING, logger="tessmar"):
        registry, roots = native.FixRegistry.from_cfb_file(str(small), dialect="ACME")
    assert [r.name for r in roots] == ["D", "AR Inbound"]
    assert all(r.metadata.get("FIX:branches") == "acme" for r in roots)
    side = registry.field_by_tag(54)
    assert side.name == "side" and side.metadata["FIX:codeset"] == "sidecodeset"
    assert [c["name"] for c in registry.codeset("sidecodeset")] == ["Buy", "Sell"]
    assert registry.field_by_tag(11).metadata["description"] == "client order id"
    # The one bad vocabulary tag is a warning at its byte, through the logging bridge.
    warnings = [r for r in caplog.records if r.name.startswith("tessmar")]
    end = SMALL.index('<vocabulary-tag name="4.4" alt="Broken"/>') + len('<vocabulary-tag name="4.4" alt="Broken"/>')
    assert [r.getMessage() for r in warnings] == [
        f'invalid cfb expression at byte {end}: expected a decimal tag, got "4.4" in '
        '"<vocabulary-tag name=\\"4.4\\" alt=\\"Broken\\">"'
    ]

    assert registry.dialects() == ["acme"]

    plain, plain_roots = native.FixRegistry.from_cfb_file(small)
    assert all("FIX:branches" not in r.metadata for r in plain_roots)
    assert plain != registry
    assert plain.dialects() == []


def test_fold_refusals_and_dialects(native, small, tmp_path):
    for dialect, reason in (("", 'expected a non-empty dialect, got ""'), ("a,b", "without ','")):
        with pytest.raises(ValueError, match=reason):
            native.FixRegistry.from_cfb_file(small, dialect=dialect)
    broken = tmp_path / "broken.xml"
    broken.write_text("<vocabulary><vocabulary-tag name='1'>")
    with pytest.raises(ValueError, match=r"invalid cfb expression at byte 37: expected a closed <vocabulary-tag>"):
        native.FixRegistry.from_cfb_file(broken)

    registry = native.FixRegistry()
    before = registry.into_json()
    with pytest.raises(ValueError, match="invalid cfb expression"):
        registry.add_cfb_file(broken)
    assert registry.into_json() == before

    added, merged = registry.add_cfb_file(small)
    assert (added, merged) == (5, 2)  # the five vocabulary fields; the two clocks of a fresh registry merge
    # Without a dialect the stem of the location stands in.
    assert registry.field_by_tag(54).metadata["FIX:branches"] == "venue"
    digit = tmp_path / "1venue.xml"
    digit.write_text(SMALL)
    other = native.FixRegistry()
    other.add_cfb_file(digit)
    assert "FIX:branches" not in other.field_by_tag(54).metadata


def test_add_cfb_files_folds_in_url_order_all_or_nothing(native, tmp_path):
    folder = tmp_path / "dicts"
    (folder / "sub").mkdir(parents=True)
    (folder / "a.xml").write_text(SMALL.replace('<vocabulary>', '<vocabulary><vocabulary-tag name="9001" alt="OnlyA"/>'))
    (folder / "sub" / "b.xml").write_text(SMALL)
    registry = native.FixRegistry()
    assert registry.add_cfb_files(folder, "**/*.xml")[0] == 2
    # Each file's stem stands in for the dialect.
    assert registry.field_by_tag(9001).metadata["FIX:branches"] == "a"
    assert registry.add_cfb_files(folder, "*.none") == (0, 0, 0)

    (folder / "sub" / "c.xml").write_text("<maps>")
    before = registry.into_json()
    with pytest.raises(ValueError, match=r"c\.xml.*expected a closed <maps>"):
        registry.add_cfb_files(folder, "**/*.xml")
    assert registry.into_json() == before


def test_register_msgtype(native, small):
    registry, _ = native.FixRegistry.from_cfb_file(small)
    order = registry.register_msgtype("D", description="a new order")
    assert (order.value, order.name) == ("D", "newordersingle")
    assert order.msgcat is None
    group = order.get_group_by_tag(453)
    assert group is not None and group.metadata["FIX:counter"] == "453"
    assert order.get_group_by_tag(999) is None
    # The view shares the registry: it refuses changes until the view is gone.
    with pytest.raises(ValueError, match="this registry is shared"):
        registry.register_msgtype("D")
    kept = (order.name, order.value)
    del order, group
    assert (lambda again: (again.name, again.value))(registry.register_msgtype("D")) == kept  # idempotent
    codes = {c["value"]: c for c in registry.codeset(registry.field_by_tag(35).metadata["FIX:codeset"])}
    assert codes["D"]["description"] == "a new order"

    quote = registry.register_msgtype("S", name="Quote")
    assert (quote.value, quote.name) == ("S", "quote")
    del quote
    before = registry.into_json()
    with pytest.raises(ValueError) as conflict:
        registry.register_msgtype("ZZ", name="Quote")
    assert 'free message type spelling at "expected \\"Quote\\" at \\"ZZ\\", got \\"S\\""' in str(conflict.value)
    assert registry.into_json() == before

    with pytest.raises(ValueError, match='expected a fix field at "tag 35", got nothing'):
        native.FixRegistry.from_fields([]).register_msgtype("D")


SHARED = """
import json, sys
import tessmar._native as native
shared = native.global_registry()
refusals = []
for call in (lambda: shared.add_cfb_file(sys.argv[1]), lambda: shared.add_cfb_files(sys.argv[2], "*.xml"),
             lambda: shared.register_msgtype("D")):
    try:
        call()
    except ValueError as error:
        refusals.append(str(error))
print(json.dumps(refusals))
"""


def test_shared_registries_refuse_every_fold(small, tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "TESSMAR_FIX_REGISTRY"}
    env["HOME"] = str(tmp_path / "home")
    run = subprocess.run([sys.executable, "-c", SHARED, str(small), str(tmp_path)], env=env, capture_output=True,
                         text=True, check=True)
    shared = "this registry is shared with a message or installed as the process default; build a new one"
    assert json.loads(run.stdout) == [shared] * 3


# ---- the QuickFIX data dictionaries as peers ---------------------------------


@pytest.fixture(scope="module", params=["FIX42.xml", "FIX44.xml", "FIX50SP2.xml"])
def peer(request, tmp_path_factory):
    import zidudi_peers

    try:
        document, stated = zidudi_peers.zidudi_document(request.param)
    except FileNotFoundError as missing:
        pytest.skip(str(missing))
    path = tmp_path_factory.mktemp("peers") / request.param
    path.write_text(document)
    import tessmar._native as native

    registry, roots = native.FixRegistry.from_cfb_file(path)
    return registry, roots, stated


def test_peer_dictionaries_fold_whole(peer):
    import zidudi_peers

    registry, roots, stated = peer
    for tag, (name, quickfix_type) in stated.fields.items():
        field = registry.field_by_tag(tag)
        assert field.name == name.lower(), tag
        expected = {"integer": "int32", "float": "float32", "boolean": "bool", "char": "utf8", "string": "utf8",
                    "utc-timestamp": "datetime64", "utc-date": "datetime64", "utc-time-only": "time64"}
        if tag not in stated.counters:
            assert str(field.dtype).startswith(expected[zidudi_peers.zidudi_type(quickfix_type)]), (tag, field.dtype)
    for tag, values in stated.enums.items():
        codes = registry.codeset_of(registry.field_by_tag(tag))
        assert codes is not None, tag
        spelled = {c["value"] for c in codes} | {a for c in codes for a in c.get("aliases") or ()}
        assert {v for v, _ in values} <= spelled, tag
    assert len(roots) == len(stated.messages)
    code_names = {c["value"]: c["name"] for c in registry.codeset_of(registry.field_by_tag(35))}
    document = json.loads(registry.into_json())
    filed = {c["metadata"]["FIX:msgtype"]: c["name"] for c in document["components"]
             if "FIX:msgtype" in c.get("metadata", {})}
    for root, (code, (_, members)) in zip(roots, stated.messages.items()):
        name = code_names.get(code, code)
        plain = name != code and all(c.isascii() and (c.isalnum() or c == "_") for c in name)
        assert filed[code] == (name.lower() if plain else "message" + code.encode().hex())
        assert root.name == code
        expected, seen = [], set()
        for member, required in members:  # named uniquely as the grammar reader names them
            unique, n = member.lower(), 2
            while unique in seen:
                unique, n = f"{member.lower()}{n}", n + 1
            seen.add(unique)
            expected.append((unique, required))
        scalars = [m for m in root if "FIX:counter" not in m.metadata]
        assert [m.name for m in scalars] == [n for n, _ in expected], code
        assert [not m.nullable for m in scalars] == [r for _, r in expected], code
    groups = document["groups"]
    counted = {int(g["metadata"]["FIX:counter"]) for g in groups if "FIX:counter" in g.get("metadata", {})}
    assert stated.counters <= counted


def test_peer_registries_round_trip(native, peer):
    registry, _, stated = peer
    if len(stated.fields) > 5000:
        pytest.skip("the FIX 5.0 SP2 registry document holds more nodes than a registry document may")
    assert native.FixRegistry.from_json(registry.into_json()) == registry
    assert pickle.loads(pickle.dumps(registry)) == registry


def test_the_fix44_fixed_row_exports_to_pyarrow(native, tmp_path):
    pa = pytest.importorskip("pyarrow")
    import zidudi_peers

    try:
        document, stated = zidudi_peers.zidudi_document("FIX44.xml")
    except FileNotFoundError as missing:
        pytest.skip(str(missing))
    path = tmp_path / "FIX44.xml"
    path.write_text(document)
    registry, _ = native.FixRegistry.from_cfb_file(path)
    root = native.fix_schema(registry)
    schema = root.into_arrow_schema()
    assert isinstance(schema, pa.Schema)
    children = list(root)
    assert schema.names == [child.name for child in children]
    for child, exported in zip(children, schema):
        assert exported.type == child.into_arrow().type, child.name
        assert exported.nullable == child.nullable, child.name
    # The dictionary's columns by their folded names, typed as the dictionary states them.
    assert schema.field("sendingtime").type == pa.timestamp("ns", tz="UTC")
    assert schema.field("msgtype").type == pa.string()
    assert schema.field("msgseqnum").type == pa.int32()
    assert not schema.field("beginstring").nullable and not schema.field("currunix").nullable
    assert pa.types.is_list(schema.field("fixentries").type)
    assert len(schema) > 100 and schema.names[-1] == "fixentries"
