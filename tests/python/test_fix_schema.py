"""The system's own FIX fields and the fixed message row from Python."""

import pytest


def test_own_fields_come_in_tag_order_from_the_system_block(native):
    fields = native.fix_crate_fields()
    tags = [int(field.metadata["FIX:tag"]) for field in fields]
    assert len(fields) == 40
    assert tags == sorted(tags) and tags[0] == 65003 and tags[-1] == 65077
    assert fields[0].name == "currunix"


def test_the_fixed_row_takes_its_columns_in_tag_order_and_ends_with_the_residue(native):
    registry = native.FixRegistry()
    registry.insert(native.Field("Symbol", "utf8", True, {"FIX:tag": "55"}))
    row = native.fix_schema(registry)
    assert row.name == "fix"
    names = [row.field_at(i).name for i in range(len(row))]
    assert names[0] == "currunix" and names[-1] == "fixentries"
    assert "symbol" in [name.lower() for name in names]
    # Only the columns the registry (or the system) defines; the default registry by default.
    assert len(native.fix_schema(native.FixRegistry())) == len(row) - 1
    assert native.fix_schema(name="row").name == "row"
    with pytest.raises(TypeError, match="expected a FixRegistry or None, got int"):
        native.fix_schema(3)


def test_carried_columns_lead_the_fixed_row_and_give_way_to_its_names(native):
    pa = pytest.importorskip("pyarrow")
    read = native.fix_schema(native.FixRegistry())
    carrier = native.Field("capture", native.DataType.from_fields([
        native.Field("sourceurl", "utf8", False),
        native.Field("row", "int64", False),
        native.Field("body", "utf8", True),
        native.Field("MsgCtxId", "utf8", False),
    ]), False)
    root = native.fix_schema_carrying(carrier, read)
    assert (root.name, root.nullable) == ("fix", False)
    assert [c.name for c in root] == ["sourceurl", "row", "body"] + [c.name for c in read]
    assert [c.nullable for c in root][:3] == [True, True, True]
    assert list(root)[3:] == list(read)
    # Keywords, and any field the conversion accepts: an Arrow schema is a Struct root.
    schema = pa.schema([pa.field("mtime", pa.int64(), nullable=False), pa.field("SYMBOL", pa.utf8())])
    other = native.fix_schema_carrying(read=native.Field("r", "struct(symbol: utf8)", False), carrier=schema)
    assert [(c.name, c.nullable) for c in other] == [("mtime", True), ("symbol", True)]
    # A carrier that is not a Struct carries nothing; a read root that is not one adds nothing.
    assert list(native.fix_schema_carrying(native.Field("line", "utf8", False), read)) == list(read)
    assert [c.name for c in native.fix_schema_carrying(carrier, native.Field("x", "int64", True))] == [
        "sourceurl", "row", "body", "MsgCtxId"]
    with pytest.raises(TypeError, match="expected a tessmar.Field, dataclass, field string, or PyArrow Field"):
        native.fix_schema_carrying(carrier, 5)
    with pytest.raises(TypeError):
        native.fix_schema_carrying(carrier)


SHARED = "this registry is shared with a message or installed as the process default; build a new one"
VENUE = '<cplugin-configuration><vocabulary><vocabulary-tag name="11" alt="ClOrdID"/></vocabulary></cplugin-configuration>'


def test_a_registry_that_served_the_fixed_row_changes_on_a_fresh_value(native, tmp_path):
    registry = native.FixRegistry()
    symbol = native.Field("Symbol", "utf8", True, {"FIX:tag": "55"})
    registry.insert(symbol)
    (tmp_path / "Venue.xml").write_text(VENUE)
    (tmp_path / "registry.json").write_text(native.FixRegistry().into_json())
    before = native.fix_schema(registry)
    # The plan kept on this thread remembers the registry weakly: with no
    # other holder, each door changes a copy, never the value the plan read.
    doors = [
        lambda: registry.insert(native.Field("Account", "utf8", True, {"FIX:tag": "1"})),
        lambda: registry.update(symbol),
        lambda: registry.add_field(symbol),
        lambda: registry.add_fields([symbol]),
        lambda: registry.merge_with(native.FixRegistry()),
        lambda: registry.add_json_file(tmp_path / "registry.json"),
        lambda: registry.add_cfb_file(tmp_path / "Venue.xml"),
        lambda: registry.add_cfb_files(tmp_path, "*.xml"),
        lambda: registry.set_codeset("Sides", [{"value": "1", "name": "Buy"}]),
        lambda: registry.remove(55),
    ]
    for door in doors:
        door()
        native.fix_schema(registry)
    assert registry.get_field_by_tag(55) is None and registry.field_by_tag(11).name == "clordid"
    assert native.fix_schema(registry) != before


def test_a_refused_merge_leaves_the_registry_equal(native):
    registry = native.FixRegistry()
    registry.insert(native.Field("Symbol", "utf8", True, {"FIX:tag": "55"}))
    before = native.FixRegistry.from_json(registry.into_json())
    other = native.FixRegistry()
    other.insert(native.Field("Account", "utf8", True, {"FIX:tag": "1"}))
    other.insert(native.Field("Symbol", "int32", True, {"FIX:tag": "55"}))
    with pytest.raises(ValueError, match="55"):
        registry.merge_with(other)
    assert registry == before
    assert registry.get_field_by_tag(1) is None


def test_identity_map_sources_are_dicts_in_tag_order(native):
    registry = native.FixRegistry()
    registry.insert(native.Field("PartyID", "utf8", True,
                                 {"FIX:tag": "448", "FIX:idmap": '[{"map":"altids","key":"SECID","role":"3"}]'}))
    sources = registry.idmap_sources()
    assert sources[0] == {"tag": 448, "map": "altids", "key": "SECID", "follow": False, "role": "3"}
    assert list(sources[0]) == ["tag", "map", "key", "follow", "role"]
    assert [s["tag"] for s in sources] == [448] + list(range(65068, 65076))
    assert sources[1] == {"tag": 65068, "map": "accountids", "key": "OMSDEALERACCOUNT", "follow": False, "role": None}
    assert sources[3]["follow"] is True
