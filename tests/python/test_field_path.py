import copy
import inspect
import pickle

import pytest
import xxhash

from tessmar._native import FieldPath


def u64(n):
    return (n % 2**64).to_bytes(8, "little")


def test_class_doc_and_signatures():
    assert FieldPath.__doc__ == "One resolved path into a nested schema or value."
    assert str(inspect.signature(FieldPath)) == "(value=None)"
    assert str(inspect.signature(FieldPath.root)) == "()"
    assert str(inspect.signature(FieldPath().join)) == "(segment)"
    assert FieldPath.root.__doc__ == "The empty path, which selects the value it is applied to."
    assert FieldPath.column_name.__doc__ == "The name this path gives what it reaches."


@pytest.mark.parametrize("path", [FieldPath(), FieldPath(None), FieldPath.root(), FieldPath("")])
def test_the_root_path(path):
    assert path == FieldPath.root()
    assert (len(path), path.is_root, str(path), path.parent(), path.segments) == (0, True, "", None, [])
    assert (path.name, path.alias, path.column_name) == (None, None, None)
    assert repr(path) == 'FieldPath("")'


@pytest.mark.parametrize(
    "text, segments, name, alias, column_name, printed",
    [
        ("a", ["a"], "a", None, "a", "a"),
        ("a.b", ["a", "b"], None, None, "b", "a.b"),
        ("a[2]", ["a", 2], None, None, None, "a[2]"),
        ("[-1]", [-1], None, None, None, "[-1]"),
        ("['k']", ["k"], "k", None, "k", "['k']"),
        ("a[1:3]", ["a", 0], None, None, None, "a[1:3]"),
        ("a[2] as total", ["a", 2], None, "total", "total", "a[2] as total"),
        ('"select".x AS "from"', ["select", "x"], None, "from", "from", '"select".x as "from"'),
        (" a . b ", ["a", "b"], None, None, "b", "a.b"),
    ],
)
def test_reading_parsed_paths(text, segments, name, alias, column_name, printed):
    path = FieldPath(text)
    assert path.segments == segments
    assert (path.name, path.alias, path.column_name, str(path), len(path)) == (
        name, alias, column_name, printed, len(segments))
    assert FieldPath(str(path)) == path


@pytest.mark.parametrize(
    "text, reason",
    [
        ("a[1.5]", "at byte 2: expected a whole serie position, a text key, or a predicate, got 1.5"),
        ("items[price >]", 'at byte 13: expected a value or a name, got "]"'),
        ("select", 'at byte 0: expected a name, got the reserved word "select"'),
        ("a.", "at byte 2: expected a segment name, got the end of the expression"),
        ("a b", 'at byte 2: expected the end of the expression, got "b"'),
        ("a as ''", "at byte 0: expected a name after `as`, got an empty one"),
    ],
)
def test_text_that_does_not_parse(text, reason):
    with pytest.raises(ValueError) as raised:
        FieldPath(text)
    assert str(raised.value) == "invalid field path expression " + reason


@pytest.mark.parametrize(
    "text, printed",
    [
        ("items[price > 10].name", "items[price > 10].name"),
        ("items[price > 10 AND qty < 5].name", "items[price > 10 and qty < 5].name"),
        ("a.0", 'a."0"'),
        ("`b c`.select", '"b c"."select"'),
        ("a AS 'x'", "a as x"),
    ],
)
def test_predicate_steps_and_the_term_grammar_print_back(text, printed):
    path = FieldPath(text)
    assert str(path) == printed
    again = FieldPath(printed)
    assert again == path and hash(again) == hash(path) and again.stable_hash() == path.stable_hash()


@pytest.mark.parametrize("value", [1, b"a", ["a"], 1.5])
def test_the_constructor_refuses_other_values(value):
    with pytest.raises(TypeError, match="^expected a FieldPath or a path string$"):
        FieldPath(value)


def test_a_path_from_a_path_is_equal():
    path = FieldPath("a[0] as b")
    assert FieldPath(path) == path and FieldPath(path) is not path


@pytest.mark.parametrize(
    "segment, printed",
    [("select", 'x."select"'), ('say "hi"', 'x."say ""hi"""'), ("", 'x.""'), ("ok", "x.ok"), (3, "x[3]"),
     (True, "x[1]"), (-2, "x[-2]")],
)
def test_join(segment, printed):
    joined = FieldPath("x as y").join(segment)
    assert (str(joined), joined.alias, joined.segments[-1]) == (printed, None, segment)
    if segment == "":
        # The grammar has no empty quoted name, so an empty step is written but never read.
        with pytest.raises(ValueError, match="at byte 2: expected a name inside the quotes"):
            FieldPath(str(joined))
        return
    assert FieldPath(str(joined)) == joined


@pytest.mark.parametrize("segment", [1.5, None, b"a", 2**64])
def test_join_refuses_other_segments(segment):
    with pytest.raises(TypeError, match="^expected a segment name or a position$"):
        FieldPath().join(segment)


def test_parent_drops_the_last_step_and_the_alias():
    assert FieldPath("a.b as c").parent() == FieldPath("a")
    assert FieldPath("a as c").parent() == FieldPath.root()


def test_a_position_first_path_reads_no_name():
    path = FieldPath.root().join(4)
    assert (path.segments, path.name, path.column_name, str(path)) == ([4], None, None, "[4]")
    assert FieldPath("[4] as n").column_name == "n"


def test_order():
    ascending = ["", "a", "a as b", "a as bb", "a.b", "a[0]", "a['a']", "a[:1]", "b", "[0]", "[0].a"]
    paths = [FieldPath(t) for t in ascending]
    assert sorted(reversed(paths)) == paths
    assert all(x < y and y > x and x <= y and x != y for x, y in zip(paths, paths[1:]))
    assert FieldPath("a") >= FieldPath("a") and FieldPath("a") <= FieldPath("a")


def test_comparing_with_another_class_is_not_implemented():
    assert FieldPath("a").__eq__("a") is NotImplemented
    assert FieldPath("a") != "a"
    with pytest.raises(TypeError):
        FieldPath("a") < "a"


def test_stable_hash_bytes():
    expected = u64(2) + u64(0) + b"a\xff" + u64(1) + u64(2) + u64(1) + b"x\xff"
    assert FieldPath("a[2] as x").stable_hash() == xxhash.xxh3_64_intdigest(expected)
    assert FieldPath().stable_hash() == xxhash.xxh3_64_intdigest(u64(0) + u64(0))
    slice_bytes = u64(1) + u64(3) + u64(0) + u64(1) + u64(-1) + u64(0)
    assert FieldPath("[:-1]").stable_hash() == xxhash.xxh3_64_intdigest(slice_bytes)


def test_hash_follows_the_stable_hash():
    for text in ["", "a", "a.b[1] as c", '"select"']:
        path = FieldPath(text)
        stable = path.stable_hash()
        signed = stable - 2**64 if stable >= 2**63 else stable
        assert hash(path) == (-2 if signed == -1 else signed)
    assert len({FieldPath("a"), FieldPath("a"), FieldPath("b")}) == 2


@pytest.mark.parametrize("text", ['"select"."it""s"[3][\'k\'][1:] as "where"', "", "a"])
def test_pickle_and_copies(text):
    path = FieldPath(text)
    assert path.__reduce__() == (FieldPath, (str(path),))
    again = pickle.loads(pickle.dumps(path))
    assert again == path and again.stable_hash() == path.stable_hash()
    assert copy.copy(path) == path and copy.deepcopy(path) == path


def test_repr_escapes_the_text():
    assert repr(FieldPath('"a\\b"')) == 'FieldPath("\\"a\\\\b\\"")'
    assert repr(FieldPath.root().join("line\nbreak")) == 'FieldPath("\\"line\\nbreak\\"")'
