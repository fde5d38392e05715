import inspect

import pytest

from tessmar._native import Field

ROOT = 'struct(a: struct(field("b", int8, nullable=false), c: int8), field("d", utf8, nullable=false))'


def summary(fields):
    return [(f.name, f.dtype.id, f.nullable) for f in fields]


def is_read_only(field):
    try:
        field.set_name(field.name)
    except TypeError:
        return True
    return False


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        ("require_struct", "()", "Require struct children, raising `ValueError` naming what this is."),
        ("validate_struct_root", "()", "Require what a record schema root is: valid, non-null, and a struct."),
        ("without_fields", "(names)", "This struct root with the named children removed."),
        ("unnest_fields", "()", "Every leaf under this node, named by its dotted path."),
        ("explode_fields", "()", "This node's children with every collection replaced by what it holds."),
    ],
)
def test_signatures_and_docs(name, signature, doc):
    method = getattr(Field("r", ROOT), name)
    assert str(inspect.signature(method)) == signature
    assert method.__doc__.startswith(doc)


@pytest.mark.parametrize("text, answer", [(ROOT, True), ("struct()", True), ("serie(struct(a: int8))", False),
                                          ("int64", False)])
def test_is_struct(text, answer):
    assert Field("r", text).is_struct is answer
    assert Field.is_struct.__doc__.startswith("Whether this field's datatype carries struct children.")


@pytest.mark.parametrize(
    "field, require, validate",
    [
        (Field("r", ROOT, False), None, None),
        (Field("r", ROOT), None, 'expected a non-null struct root, got nullable field "r"'),
        (Field("n", "int64"), 'expected a struct root, got field "n" of int64',
         'expected a non-null struct root, got nullable field "n"'),
        (Field("n", "int64", False), 'expected a struct root, got field "n" of int64',
         'expected a struct root, got field "n" of int64'),
        (Field('q"', "serie(int8)", False), 'expected a struct root, got field "q\\"" of serie(',
         'expected a struct root, got field "q\\"" of serie('),
    ],
)
def test_struct_root_checks(field, require, validate):
    for check, message in ((field.require_struct, require), (field.validate_struct_root, validate)):
        if message is None:
            assert check() is None
        else:
            with pytest.raises(ValueError) as raised:
                check()
            assert message in str(raised.value)


@pytest.mark.parametrize(
    "names, kept",
    [(["a"], ["d"]), (("a", "d"), []), ({"d"}, ["a"]), (["zz"], ["a", "d"]), (iter(["A", "d"]), ["a"]),
     ([], ["a", "d"])],
)
def test_without_fields(names, kept):
    root = Field("r", ROOT, True, {"comment": "x"})
    expected = Field("r", "struct()", True, {"comment": "x"})
    for child in root:
        if child.name in kept:
            expected[child.name] = child
    assert root.without_fields(names) == expected
    assert [c.name for c in root] == ["a", "d"]


def test_without_nothing_is_an_equal_copy():
    root = Field("r", ROOT, False)
    assert root.without_fields(["missing"]) == root


@pytest.mark.parametrize(
    "names, error, message",
    [("a", TypeError, "names must be an iterable of strings, not one string"),
     (["a", 1], TypeError, "'int' object cannot be converted to 'PyString'"),
     (3, TypeError, "'int' object is not iterable")],
)
def test_without_fields_refusals(names, error, message):
    with pytest.raises(error) as raised:
        Field("r", ROOT).without_fields(names)
    assert str(raised.value) == message


def test_without_fields_needs_a_struct():
    with pytest.raises(ValueError, match='expected a struct root, got field "n" of int64'):
        Field("n", "int64").without_fields(["a"])


def test_unnest_fields_names_leaves_by_dotted_path():
    root = Field("r", 'struct(a: struct(field("b", int8, nullable=false), c: int8), field("d", utf8, nullable=false), '
                      's: serie(struct(p: int8)), m: map(utf8, int8))', False)
    assert summary(root.unnest_fields()) == [
        ("a.b", "int8", True), ("a.c", "int8", True), ("d", "utf8", False), ("s", "serie", True), ("m", "map", True)]
    inner = Field("r", 'struct(field("a", struct(field("b", int8, nullable=false)), nullable=false))')
    assert summary(inner.unnest_fields()) == [("a.b", "int8", False)]
    assert Field("x", "int64").unnest_fields() == []


def test_explode_fields_replaces_collections_by_what_they_hold():
    root = Field("r", 'struct(field("s", serie(struct(p: int8)), nullable=false), '
                      'field("l", serie(field("item", int8, nullable=false)), nullable=false), '
                      'd: dictionary(int8, utf8), m: map(utf8, int8), e: run_end_encoded(int32, float64), i: int16)')
    out = root.explode_fields()
    assert summary(out) == [("s", "struct", True), ("l", "int8", False), ("d", "utf8", True), ("m", "struct", True),
                            ("e", "float64", True), ("i", "int16", True)]
    assert [c.name for c in out[0]] == ["p"]
    assert Field("x", "dictionary(int8, utf8)").explode_fields() == []


def test_an_exploded_dictionary_keeps_the_childs_metadata():
    root = Field("r", "struct(i: int8)")
    root["d"] = Field("d", "dictionary(int8, utf8)", False, {"comment": "codes"})
    (_, d) = root.explode_fields()
    assert (d.name, d.dtype.id, d.nullable) == ("d", "utf8", False)
    assert d == Field("d", "utf8", False, {"comment": "codes"})


def test_views_hand_out_unmarked_fields():
    root = Field("r", ROOT)
    root._freeze()
    hash(root)
    out = [root.without_fields(["a"]), *root.unnest_fields(), *root.explode_fields()]
    assert not any(is_read_only(f) for f in out)
