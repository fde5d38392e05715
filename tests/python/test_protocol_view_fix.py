"""The typed properties of a field's fix view: stored through the FIX core's writers, read by its strict readers."""

import re

import pytest

from tessmar._native import Field, FixRegistry

TAG_REASON = 'invalid metadata value for "FIX:{}": expected a FIX tag, a decimal integer from 1 to 2147483647, got {}'
CATALOG_REASON = ('invalid metadata value for "FIX:{}": expected a nonempty catalog name of ASCII letters, digits, '
                  'underscore, hyphen or dot, got {}')
MSGTYPE_REASON = 'invalid metadata value for "FIX:msgtype": expected nonempty message-code text without control characters'


def field(name="MsgType", metadata=None):
    return Field(name, "utf8", True, metadata or {})


# (property, assigned value, stored entries after the write, value read back)
STORED = [
    ("tag", 35, {"FIX:tag": "35"}, 35),
    ("counter", 146, {"FIX:counter": "146"}, 146),
    ("group", "NoPartyIDs", {"FIX:group": "nopartyids"}, "nopartyids"),
    ("component", "Instrument", {"FIX:component": "instrument"}, "instrument"),
    ("field_ref", "Symbol", {"FIX:field": "symbol"}, "symbol"),
    ("codeset", "SideCodes", {"FIX:codeset": "SideCodes"}, "SideCodes"),
    ("codeset", "", {}, None),
    ("msgtype", "D", {"FIX:msgtype": "D"}, "D"),
    ("msgcat", "ORDR", {"FIX:msgcat": "ORDR"}, "ORDR"),
    ("derivation", "(a)+(1)", {"FIX:derivation": "a + 1"}, "a + 1"),
]


@pytest.mark.parametrize(("name", "value", "stored", "read"), STORED)
def test_writes_store_the_canonical_text(name, value, stored, read):
    f = field()
    setattr(f.fix, name, value)
    assert dict(f.metadata) == stored
    assert getattr(f.fix, name) == read


# (property, assigned value, exception, message)
REFUSED = [
    ("tag", 0, ValueError, TAG_REASON.format("tag", "0")),
    ("tag", -5, ValueError, TAG_REASON.format("tag", "-5")),
    ("counter", 0, ValueError, TAG_REASON.format("counter", "0")),
    ("tag", True, TypeError, "a FIX tag must be an integer, not bool"),
    ("counter", False, TypeError, "a FIX tag must be an integer, not bool"),
    ("tag", None, TypeError, None),
    ("tag", "35", TypeError, None),
    ("tag", 2**31, OverflowError, None),
    ("group", "", ValueError, CATALOG_REASON.format("group", '""')),
    ("group", "..", ValueError, CATALOG_REASON.format("group", '".."')),
    ("group", 5, TypeError, None),
    ("codeset", "a b", ValueError, "invalid record value at a b: "),
    ("msgtype", "", ValueError, MSGTYPE_REASON),
    ("msgtype", "a\nb", ValueError, MSGTYPE_REASON),
    ("msgcat", "ordr", ValueError, 'invalid metadata value for "FIX:msgcat": expected one fixed FIX message category, got "ordr"'),
    ("msgcat", "ORDER", ValueError, '"FIX:msgcat"'),
    ("derivation", "a +", ValueError, "^invalid expression expression at byte 3"),
    ("derivation", "(" * 40 + "a" + ")" * 40, ValueError, None),
]


@pytest.mark.parametrize(("name", "value", "error", "message"), REFUSED)
def test_refused_writes_leave_the_field_as_it_was(name, value, error, message):
    f = field(metadata={"FIX:tag": "44", "FIX:counter": "9", "FIX:group": "g", "FIX:msgtype": "8"})
    before = dict(f.metadata)
    # A message starting with "^" is a pattern, any other the literal text.
    pattern = message if message is None or message.startswith("^") else re.escape(message)
    with pytest.raises(error, match=pattern):
        setattr(f.fix, name, value)
    assert dict(f.metadata) == before


def test_none_removes_except_for_tag():
    f = field(metadata={"FIX:tag": "35", "FIX:counter": "9", "FIX:group": "g", "FIX:msgcat": "ORDR",
                        "FIX:derivation": "a"})
    for name in ("counter", "group", "msgcat", "derivation", "component"):
        setattr(f.fix, name, None)
    assert dict(f.metadata) == {"FIX:tag": "35"}
    with pytest.raises(AttributeError, match="property has no deleter"):
        del f.fix.tag
    with pytest.raises(AttributeError):
        f.fix.id = 1
    del f.fix["tag"]
    assert f.fix.tag is None and f.fix.id is None


def test_stored_texts_are_read_strictly():
    assert field(metadata={"FIX:tag": "0035"}).fix.tag == 35
    for text in ("35 ", "+35"):
        f = field(metadata={"FIX:tag": text})
        for name in ("tag", "id"):
            with pytest.raises(ValueError, match='"FIX:tag".*got "' + text.replace("+", "\\+")):
                getattr(f.fix, name)
    # A counter that does not read is refused on removal too, and stays.
    bad = field(metadata={"FIX:counter": "abc"})
    with pytest.raises(ValueError, match='"FIX:counter"'):
        bad.fix.counter = None
    assert dict(bad.metadata) == {"FIX:counter": "abc"}
    # A derivation that does not read is removed all the same.
    broken = field(metadata={"FIX:derivation": "a +"})
    with pytest.raises(ValueError, match='"FIX:derivation"'):
        broken.fix.derivation = None
    assert "FIX:derivation" not in broken.metadata


def test_id_follows_the_tag_and_the_folded_name():
    ids = set()
    for name in ("MsgType", "msg_type", "MSGTYPE"):
        f = field(name)
        f.fix.tag = 35
        ids.add(f.fix.id)
    assert len(ids) == 1 and isinstance(ids.pop(), int)
    other = field("MsgType")
    other.fix.tag = 36
    assert other.fix.id not in ids


def test_scope_and_gate_errors():
    with pytest.raises(TypeError, match="^tag is a fix property, and this is a digest view$"):
        field().digest.tag  # noqa: B018
    with pytest.raises(TypeError, match="^msgcat is a fix property, and this is a http view$"):
        field().http.msgcat = object()
    frozen = field()
    frozen._freeze()
    with pytest.raises(TypeError, match="^frozen fields are read-only$"):
        frozen.fix.group = "g"
    # The conversion fails before the gate.
    with pytest.raises(TypeError, match="cannot be converted"):
        frozen.fix.group = 5


def test_a_registry_accepts_what_the_view_stored():
    f = field("MsgType")
    f.fix.tag = 35
    f.fix.msgtype = "0"
    f.fix.derivation = "'x'"
    registry = FixRegistry.from_fields([f])
    assert registry.get_field_by_id(f.fix.id) is not None


def test_a_registry_files_the_lists_and_records_the_view_stored():
    f = field("PartyID")
    f.fix.tag = 448
    f.fix.tags = [1122, 452]
    f.fix.names = ["PartyIdentifier"]
    f.fix.nulls = ["NULL", ""]
    f.fix.branches = ["Ice"]
    f.fix.idmap = [{"map": "altids", "key": "SEC", "follow": True, "role": "3"}]
    registry = FixRegistry.from_fields([f])
    filed = registry.field_by_tag(448)
    assert dict(filed.metadata) == dict(f.metadata)
    assert registry.field_by_tag(1122).name == "PartyID"
    assert (filed.fix.tags, filed.fix.nulls, filed.fix.idmap) == ([1122, 452], ["NULL", ""], f.fix.idmap)


# (property, assigned list, stored text, read back)
LISTS = [
    ("tags", [452, 1122], "[452,1122]", [452, 1122]),
    ("tags", [1122, 452], "[1122,452]", [1122, 452]),
    ("names", ["Side", "Alt"], '["Side","Alt"]', ["Side", "Alt"]),
    ("nulls", ["NULL", "", "N/A"], "NULL,,N/A", ["NULL", "", "N/A"]),
    ("branches", ["Ice", "CBOE", "cboe", "c-b-o-e"], "cboe,ice", ["cboe", "ice"]),
]


@pytest.mark.parametrize(("name", "value", "stored", "read"), LISTS)
def test_lists_round_trip_and_empty_removes(name, value, stored, read):
    f = field()
    assert getattr(f.fix, name) == []
    setattr(f.fix, name, iter(value))
    assert f.metadata[f"FIX:{name}"] == stored and getattr(f.fix, name) == read
    setattr(f.fix, name, [])
    assert f"FIX:{name}" not in f.metadata


# (property, assigned value, exception, message)
LIST_REFUSALS = [
    ("tags", [35, 0, 35], ValueError, "got 0"),
    ("tags", [35, 35], ValueError, "expected each tag once, got 35 twice"),
    ("tags", [True], TypeError, "a FIX tag must be an integer, not bool"),
    ("tags", [2**31], OverflowError, None),
    ("tags", None, TypeError, None),
    ("names", ["Side", "side"], ValueError, 'expected each name once, got "side" twice'),
    ("names", ['a"b'], ValueError, "without a quote"),
    ("names", "ab", TypeError, "names must be an iterable of strings, not one string"),
    ("names", ["a", 1], TypeError, None),
    ("nulls", ["NULL", "null"], ValueError, 'expected each spelling once, got "null" twice'),
    ("nulls", ["a,b"], ValueError, "expected a spelling without ',', got \"a,b\""),
    ("branches", [""], ValueError, 'expected a non-empty dialect, got ""'),
    ("branches", ["a,b"], ValueError, '"FIX:branches"'),
]


@pytest.mark.parametrize(("name", "value", "error", "message"), LIST_REFUSALS)
def test_list_refusals_leave_the_field_as_it_was(name, value, error, message):
    f = field(metadata={"FIX:tags": "[7]", "FIX:names": '["n"]', "FIX:nulls": "-", "FIX:branches": "x"})
    before = dict(f.metadata)
    with pytest.raises(error, match=None if message is None else re.escape(message)):
        setattr(f.fix, name, value)
    assert dict(f.metadata) == before


def test_stored_lists_read_strictly_or_not_at_all():
    for text in ("[1, 2]", "[01]", "[2147483648]"):
        with pytest.raises(ValueError, match='"FIX:tags": expected a JSON array of FIX tags'):
            field(metadata={"FIX:tags": text}).fix.tags  # noqa: B018
    # A names text of another shape reads as no names.
    assert field(metadata={"FIX:names": '["a", "b"]'}).fix.names == []


def test_branch_methods():
    f = field(metadata={"FIX:branches": "cboe"})
    f.fix.add_branch("CBOE")
    assert f.metadata["FIX:branches"] == "cboe" and f.fix.has_branch(dialect="C_B_O_E")
    f.fix.add_branch("ice")
    assert f.fix.branches == ["cboe", "ice"]
    with pytest.raises(ValueError, match='"FIX:branches"'):
        f.fix.add_branch("a,b")
    with pytest.raises(TypeError, match="^branches is a fix property, and this is a digest view$"):
        f.digest.has_branch("x")
    # The argument is converted before the scheme is looked at.
    for method in (f.digest.add_branch, f.digest.has_branch):
        with pytest.raises(TypeError, match="dialect"):
            method(5)


def component():
    from tessmar._native import DataType

    members = [Field("SecurityID", "utf8", True, {"FIX:tag": "48"}),
               Field("SecurityIDSource", "utf8", True, {"FIX:tag": "22", "FIX:names": '["IDSource"]'}),
               Field("Symbol", "utf8", True, {"FIX:tag": "55"}),
               Field("Legs", "struct<a: utf8>", True)]
    return Field("Instrument", DataType.from_fields(members), True)


@pytest.mark.parametrize(
    ("spellings", "stored", "refusal"),
    [
        (["Symbol", "48"], "SecurityID,Symbol", None),
        (["idsource"], "SecurityIDSource", None),
        (["Symbol", "symbol"], None, "expected each identifier member exactly once at Instrument.fix:identifiers[1], got \"symbol\""),
        (["Nope"], None, "expected an existing direct scalar member at Instrument.fix:identifiers[0], got \"Nope\""),
        (["Legs"], None, "expected a direct scalar member, not a nested member at Instrument.fix:identifiers[0]"),
        ([""], None, "expected a nonempty member spelling without a comma"),
    ],
)
def test_identifiers_resolve_to_members_in_member_order(spellings, stored, refusal):
    c = component()
    if refusal is None:
        c.fix.identifiers = spellings
        assert c.metadata["FIX:identifiers"] == stored and c.fix.identifiers == stored.split(",")
    else:
        with pytest.raises(ValueError, match=re.escape(refusal)):
            c.fix.identifiers = spellings
        assert "FIX:identifiers" not in c.metadata


def test_identifiers_refuse_one_string_and_non_structs():
    with pytest.raises(TypeError, match="identifiers must be an iterable of strings, not one string"):
        component().fix.identifiers = "Symbol"
    plain = field()
    with pytest.raises(ValueError, match="expected a Struct component declaring its own scalar members"):
        plain.fix.identifiers = ["a"]
    plain.fix.identifiers = []
    frozen = field()
    frozen._freeze()
    # The iterable is converted first, then the gate refuses.
    with pytest.raises(TypeError, match="cannot be converted"):
        frozen.fix.names = ["a", 1]
    with pytest.raises(TypeError, match="^frozen fields are read-only$"):
        frozen.fix.names = ["a"]


def test_idmap_records_round_trip():
    f = field("PartyID")
    assert f.fix.idmap == []
    f.fix.idmap = [{"map": " AltIds ", "key": "SEC", "follow": True, "role": "3", "other": 1},
                   {"map": "USERIDS", "key": "TRADER", "follow": None},
                   {"map": "accountids", "key": "A" * 32, "follow": False, "role": "ABC"}]
    assert f.metadata["FIX:idmap"] == ('[{"map":"altids","key":"SEC","follow":true,"role":"3"},'
                                       '{"map":"userids","key":"TRADER"},'
                                       '{"map":"accountids","key":"' + "A" * 32 + '","role":"ABC"}]')
    first = f.fix.idmap[0]
    assert list(first) == ["map", "key", "follow", "role"]
    assert f.fix.idmap[1] == {"map": "userids", "key": "TRADER", "follow": False, "role": None}
    # The same key under two maps is two records.
    f.fix.idmap = [{"map": "altids", "key": "SEC"}, {"map": "userids", "key": "SEC"}]
    assert len(f.fix.idmap) == 2
    f.fix.idmap = []
    assert "FIX:idmap" not in f.metadata


@pytest.mark.parametrize(
    ("records", "error", "message"),
    [
        ([{"map": "accounts", "key": "A"}], ValueError, "expected .?map.? to be accountids, userids or altids"),
        ([{"map": "altids", "key": "sec"}], ValueError, "expected .?key.? to be 1 to 32 upper-case ASCII letters"),
        ([{"map": "altids", "key": ""}], ValueError, "expected .?key.? to be 1 to 32"),
        ([{"map": "altids", "key": "A" * 33}], ValueError, "expected .?key.? to be 1 to 32"),
        ([{"map": "accountids", "key": "A", "follow": True}], ValueError, "on altids only, accountids always follows"),
        ([{"map": "altids", "key": "A", "role": ""}], ValueError, "to be a PartyRole code"),
        ([{"map": "altids", "key": "S"}, {"map": "altids", "key": "S"}], ValueError, "altids:S is stated twice"),
        ([{"map": "altids"}], KeyError, "key"),
        ([{"map": "altids", "key": "S", "follow": 1}], TypeError, None),
        ([{"map": "altids", "key": 5}], TypeError, None),
        ([5], TypeError, None),
        (None, TypeError, None),
    ],
)
def test_idmap_refusals_keep_the_old_records(records, error, message):
    f = field("PartyID", {"FIX:idmap": '[{"map":"userids","key":"OLD"}]'})
    with pytest.raises(error, match=message):
        f.fix.idmap = records
    assert f.metadata["FIX:idmap"] == '[{"map":"userids","key":"OLD"}]'


def test_a_stored_idmap_that_does_not_read_is_refused_whole():
    with pytest.raises(ValueError):
        field("PartyID", {"FIX:idmap": '[{"map":"userids","key":"OK"},{"map":"nope","key":"X"}]'}).fix.idmap  # noqa: B018


def direction_field(metadata=None):
    return field("MsgDirection", {"FIX:tag": "385", **(metadata or {})})


def test_direction_rules_round_trip_and_empty_removes():
    f = direction_field()
    assert f.fix.directions == []
    f.fix.directions = []
    assert "FIX:directions" not in f.metadata
    # Any records answering "code" and "patterns" are taken, patterns from any iterable.
    f.fix.directions = [{"code": "1", "patterns": [" sent ", "OUT"]}, {"code": "2", "patterns": ('\\[IN"\\]',)}]
    stored = f.metadata["FIX:directions"]
    assert stored == '[{"code":"1","patterns":[" sent ","OUT"]},{"code":"2","patterns":["\\\\[IN\\"\\\\]"]}]'
    rules = f.fix.directions
    assert rules == [{"code": "1", "patterns": [" sent ", "OUT"]}, {"code": "2", "patterns": ['\\[IN"\\]']}]
    assert [list(rule) for rule in rules] == [["code", "patterns"]] * 2
    f.fix.directions = rules
    assert f.metadata["FIX:directions"] == stored
    # The dictionary files the field with its rules.
    registry = FixRegistry.from_fields([f])
    assert registry.field_by_tag(385).fix.directions == rules
    f.fix.directions = ()
    assert "FIX:directions" not in f.metadata


PREFIX = "invalid fix directions expression at byte 0: "


@pytest.mark.parametrize(
    ("rules", "error", "message"),
    [
        ([{"code": "Send", "patterns": ["a"]}, {"code": " send", "patterns": ["b"]}], ValueError,
         PREFIX + 'expected each code once, got " send" naming "Send" twice'),
        ([{"code": "1", "patterns": []}], ValueError,
         PREFIX + 'expected every entry to state at least one pattern, "1" states none'),
        ([{"code": "1", "patterns": ["("]}], ValueError, PREFIX + 'expected a valid byte regex, got "(": '),
        ([{"code": "1", "patterns": [""]}], ValueError,
         PREFIX + "expected every pattern to hold a byte regex, got an empty one"),
        ([{"code": 'a"b', "patterns": ["x"]}], ValueError,
         PREFIX + 'expected "code" to hold a non-empty word without quote, backslash or control character'),
        ([{"code": "", "patterns": ["x"]}], ValueError, PREFIX + 'expected "code" to hold a non-empty word'),
        ([{"code": "1"}], KeyError, "patterns"),
        ([{"code": 1, "patterns": ["x"]}], TypeError, None),
        ([{"code": "1", "patterns": [5]}], TypeError, None),
        ([{"code": "1", "patterns": "abc"}], TypeError, "patterns must be an iterable of strings, not one string"),
        ("abc", TypeError, "not one string"),
        ([5], TypeError, None),
        (None, TypeError, None),
    ],
)
def test_direction_refusals_keep_the_old_rules(rules, error, message):
    old = '[{"code":"S","patterns":["out"]}]'
    f = direction_field({"FIX:directions": old})
    anchor = "^" if error is ValueError else ""
    with pytest.raises(error, match=None if message is None else anchor + re.escape(message)):
        f.fix.directions = rules
    assert f.metadata["FIX:directions"] == old


def test_direction_rules_scope_gate_and_strict_reads():
    with pytest.raises(TypeError, match="^directions is a fix property, and this is a digest view$"):
        direction_field().digest.directions  # noqa: B018
    frozen = direction_field()
    frozen._freeze()
    # A malformed record is reported before the freeze.
    with pytest.raises(KeyError):
        frozen.fix.directions = [{"code": "1"}]
    with pytest.raises(TypeError, match="^frozen fields are read-only$"):
        frozen.fix.directions = [{"code": "1", "patterns": ["x"]}]
    with pytest.raises(AttributeError, match="property has no deleter"):
        del direction_field().fix.directions
    for stored in ('[{"code":"S","patterns":["a"]},{"code":"R"}]', '[{"code":"S","patterns":[1]}]', "[", "{}"):
        with pytest.raises(ValueError):
            direction_field({"FIX:directions": stored}).fix.directions  # noqa: B018
