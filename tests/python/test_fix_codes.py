import json

import pytest


@pytest.fixture()
def registry(native):
    return native.FixRegistry()


def record(value, name, description=None, aliases=(), group=None):
    return {"value": value, "name": name, "description": description, "aliases": list(aliases), "group": group}


def document_entry(code):
    entry = {"value": code["value"], "name": code["name"]}
    for key, member in (("group", "group"), ("aliases", "aliases"), ("description", "doc")):
        if code[key]:
            entry[member] = code[key]
    return entry


SIDE = [record("1", "Buy", "buys \"it\"\t", ["B", "Bid\u00e9"], "side\\x"), record("2", "Sell")]


def test_a_fresh_registry_holds_the_fixed_msgcat_set(registry):
    assert registry.codeset_names() == ["msgcatcodeset"]
    codes = registry.codeset("MsgCat-CodeSet")
    assert len(codes) == 22
    assert codes[0] == record("1", "ACCT") and codes[-1] == record("0", "UNKN")
    assert [c["value"] for c in codes] == [str(v) for v in range(1, 22)] + ["0"]


def test_set_stores_records_or_the_document_and_answers_them_back(native, registry):
    registry.set_codeset("Side_Code-Set", SIDE)
    assert registry.codeset_names() == ["msgcatcodeset", "sidecodeset"]
    assert registry.get_codeset("side code set") == SIDE
    # The same codes as their compact JSON document, members in the document's order.
    text = json.dumps([document_entry(c) for c in SIDE], separators=(",", ":"), ensure_ascii=False)
    registry.set_codeset("again", text)
    assert registry.codeset("again") == SIDE
    assert json.loads(text)[0]["group"] == "side\\x"
    field = native.Field("side", "utf8", metadata={"FIX:codeset": "SideCodeSet"})
    assert registry.codeset_of(field) == SIDE
    assert registry.codeset_of(native.Field("other", "utf8")) is None
    assert registry.get_codeset("nothing") is None


def test_the_plain_lookup_raises_key_error_with_the_absence_text(registry):
    with pytest.raises(KeyError) as raised:
        registry.codeset("nothing")
    assert raised.value.args == ('expected a codesets at "nothing", got nothing',)


WORD = " to hold a word: non-empty, without a quote, a backslash or a control character"


@pytest.mark.parametrize(
    "codes, text",
    [
        ([record("1", "Buy"), record("2", "buy")], "expected each name once, got buy twice"),
        ([record("1", "Buy"), record("2", "B-U_Y")], "expected each name once, got B-U_Y twice"),
        ([record('1"', "Buy")], "expected value" + WORD),
        ([record("1", "Buy\\")], "expected name" + WORD),
        ([record("1", "Bu\ny")], "expected name" + WORD),
        ('[{"name":"Buy","value":"1"}]', "expected keys in their declared order, got value out of order"),
    ],
)
def test_codes_a_reader_could_not_take_back_are_refused_before_storing(registry, codes, text):
    with pytest.raises(ValueError) as raised:
        registry.set_codeset("side", codes)
    assert str(raised.value).endswith(text)
    assert registry.get_codeset("side") is None


@pytest.mark.parametrize(
    "codes, exc, text",
    [
        # Records are read by subscript: a missing name is the lookup's own error.
        ([{"value": "1"}], KeyError, "name"),
        ([{"name": "Buy"}], KeyError, "value"),
        (["1"], TypeError, "string indices"),
        ([{"value": 1, "name": "Buy"}], TypeError, "value"),
        ([{"value": "1", "name": "Buy", "aliases": "B"}], TypeError, "not one string"),
        (5, TypeError, "not iterable"),
    ],
)
def test_records_that_do_not_convert_are_refused(registry, codes, exc, text):
    with pytest.raises(exc, match=text):
        registry.merge_codeset("side", codes)
    assert registry.get_codeset("side") is None


def test_merge_folds_by_wire_value(registry):
    registry.merge_codeset("side", [record("1", "1"), record("2", "Sell")])
    registry.merge_codeset("side", [record("1", "Buy", group="g"), record("2", "Offer"), record("3", "sell")])
    assert registry.codeset("side") == [record("1", "Buy"), record("2", "Sell", aliases=["Offer"])]


def test_the_msgcat_set_cannot_change(native, registry):
    before = native.FixRegistry()
    registry.merge_codeset("msgcatcodeset", [record("8", "exec")])
    registry.set_codeset("MsgCatCodeSet", registry.codeset("msgcatcodeset"))
    assert registry == before
    refusal = (
        'expected to create a the fixed MsgCat operation identifiers at "msgcatcodeset", '
        "got an existing a changed or removed MsgCat code set"
    )
    for change in (
        lambda: registry.set_codeset("msgcatcodeset", SIDE),
        lambda: registry.set_codeset("msgcatcodeset", []),
        lambda: registry.merge_codeset("msgcatcodeset", [record("8", "ORDR")]),
        lambda: registry.merge_codeset("msgcatcodeset", [record("8", "EXEC", description="d")]),
        lambda: registry.remove_codeset("msgcatcodeset"),
    ):
        with pytest.raises(ValueError) as raised:
            change()
        assert str(raised.value) == refusal
    assert registry == before


def test_remove_answers_the_codes_and_spares_a_set_a_field_reads_by(native, registry):
    registry.set_codeset("side", SIDE)
    assert registry.remove_codeset("SIDE") == SIDE
    assert registry.remove_codeset("side") is None
    registry.set_codeset("sidecodeset", SIDE)
    registry.insert(native.Field("Side", "utf8", metadata={"FIX:tag": "54", "FIX:codeset": "sidecodeset"}))
    with pytest.raises(ValueError, match='at "sidecodeset on Side"'):
        registry.remove_codeset("Side_CodeSet")
    with pytest.raises(ValueError, match='at "sidecodeset on Side"'):
        registry.set_codeset("sidecodeset", [])
    assert registry.codeset("sidecodeset") == SIDE
