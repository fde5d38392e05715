import subprocess
import sys

import pytest
import xxhash


@pytest.fixture()
def registry(native):
    return native.FixRegistry()


def test_a_fresh_registry_holds_the_own_fields_and_the_two_clocks(native, registry):
    # 39 scalar own fields, the metadata map group and the two clocks.
    assert len(registry) == 42 and bool(registry)
    assert repr(registry) == "FixRegistry(42 fields)"
    for tag, name, title in [(52, "sendingtime", "SendingTime"), (60, "transacttime", "TransactTime")]:
        field = registry.field_by_tag(tag)
        assert (field.name, field.nullable, field.metadata["display"]) == (name, True, title)
        assert field.metadata["FIX:tag"] == str(tag)
        assert str(field.dtype) == str(native.DataType.from_str('datetime64(ns,"UTC")'))
    assert registry.field_by_counter(65049).name == "metadata"
    assert registry.get_field_by_tag(65049) is None


@pytest.mark.parametrize(
    "method, key, name",
    [
        ("get_field_by_tag", 52, "sendingtime"),
        ("get_field_by_tag", 65003, "currunix"),
        ("get_field_by_tag", 0, None),
        ("get_field_by_tag", -52, None),
        ("get_field_by_tag", 100000, None),
        ("get_field_by_name", "Sending-Time", "sendingtime"),
        ("get_field_by_name", "SENDING_TIME", "sendingtime"),
        ("get_field_by_name", "Creation Time", "creaunix"),
        ("get_field_by_name", "ullink.instrumentid", "zovazidedevodudera"),
        ("get_field_by_name", "nothing", None),
        ("get_field_by_path", "metadata", None),
        ("get_field_by_path", "sendingtime", "sendingtime"),
        ("get_field_by_counter", 65049, "metadata"),
        ("get_field_by_counter", 52, None),
    ],
)
def test_get_lookups_answer_the_definition_or_none(registry, method, key, name):
    found = getattr(registry, method)(key)
    assert (found.name if found is not None else None) == name


def test_lookup_by_identifier_is_exact(registry):
    def field_id(tag, name):
        folded = name.replace(" ", "").replace("-", "").replace("_", "")
        folded = "".join(c.lower() if "A" <= c <= "Z" else c for c in folded)
        digest = xxhash.xxh32(tag.to_bytes(4, "little") + folded.encode(), seed=0x54534649).intdigest()
        # Identifiers are read as signed 32-bit integers with the same bits.
        return digest - (1 << 32) if digest >= 1 << 31 else digest

    assert registry.field_by_id(field_id(52, "Sending_Time")).name == "sendingtime"
    # An identifier names a tag under a name: no alias, no other tag.
    assert registry.get_field_by_id(field_id(65023, "CreationTime")) is None
    assert registry.get_field_by_id(field_id(53, "SendingTime")) is None
    assert registry.field_by_id(field_id(60, "transacttime")).name == "transacttime"


@pytest.mark.parametrize(
    "method, key, text",
    [
        ("field_by_tag", 999999, 'expected a fix field at "tag 999999", got nothing'),
        ("field_by_tag", 0, 'expected a fix field at "tag 0", got nothing'),
        ("field_by_name", "Nope", 'expected a fix field at "name Nope", got nothing'),
        ("field_by_id", 7, 'expected a fix field at "identifier 7", got nothing'),
        ("field_by_path", "Parties[0].PartyID", 'expected a fix field at "path Parties[0].PartyID", got nothing'),
        ("field_by_counter", 453, 'expected a one unambiguous FIX group at "453", got nothing'),
    ],
)
def test_plain_lookups_raise_key_error_with_the_absence_text(registry, method, key, text):
    with pytest.raises(KeyError) as info:
        getattr(registry, method)(key)
    assert info.value.args == (text,)


@pytest.mark.parametrize(
    "call, exc, text",
    [
        (lambda r: r.get_field_by_tag(True), TypeError, "argument 'tag': a FIX tag must be an integer, not bool"),
        (lambda r: r.get_field_by_counter(False), TypeError, "argument 'tag': a FIX tag must be an integer, not bool"),
        (lambda r: r.get_field_by_id(True), TypeError, "a FIX identifier must be an integer, not bool"),
        (lambda r: r.get_field_by_id(2**31), OverflowError, None),
        (lambda r: r.get_field_by_name(52), TypeError, None),
        (lambda r: r.get_field_by_path(52), TypeError, "expected a FieldPath or a path string"),
        (lambda r: r.get_field_by_path("a..b"), ValueError, None),
        (lambda r: True in r, TypeError, "a FIX tag must be an integer, not bool"),
        (lambda r: 1.5 in r, TypeError, "a FIX key must be an int tag or a str name, got float"),
        (lambda r: r.get_field_by_tag(), TypeError, None),
    ],
)
def test_arguments_that_do_not_convert_are_refused(registry, call, exc, text):
    with pytest.raises(exc) as info:
        call(registry)
    if text is not None:
        assert str(info.value) == text


def test_paths_are_taken_as_text_or_as_field_paths(native, registry):
    assert registry.field_by_path(native.FieldPath("sendingtime")).name == "sendingtime"
    assert registry.get_field_by_path(native.FieldPath("metadata")) is None  # a Map group is no path's end


def test_membership_takes_tags_names_and_paths(registry):
    assert 52 in registry and "Sending-Time" in registry and "creationtime" in registry
    assert 999 not in registry and "nothing" not in registry and "a.b" not in registry and -1 not in registry


def test_an_answer_is_a_copy(registry):
    field = registry.field_by_tag(52)
    field.metadata["display"] = "Changed"
    assert registry.field_by_tag(52).metadata["display"] == "SendingTime"


def test_equality_by_contents_and_no_hash(native, registry):
    other = native.FixRegistry()
    assert registry == other and not registry != other and registry == registry
    assert registry != 1 and (registry == "x") is False
    assert native.FixRegistry.__hash__ is None
    with pytest.raises(TypeError):
        hash(registry)


def test_the_stable_hash_is_the_same_in_another_process(registry):
    code = "import tessmar; print(tessmar.FixRegistry().stable_hash())"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert int(out.stdout) == registry.stable_hash() != 0
