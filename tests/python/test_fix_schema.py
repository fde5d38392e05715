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
