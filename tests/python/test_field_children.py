import inspect
import threading

import pytest

from tessmar._native import Field

STRUCT = "struct(a: int64, b: struct(x: int8, y: int8), c: serie(struct(price: float64)))"
SELECTOR = "field() takes exactly one of a positional key, idx=, or path="
FROZEN = "frozen fields are read-only"
HASHED = "a hashed Field is frozen; copy it before mutation"


def root(text=STRUCT):
    return Field("root", text)


def names(field):
    return [child.name for child in field]


def frozen(field):
    field._freeze()
    return field


def hashed(field):
    hash(field)
    return field


def is_read_only(field):
    try:
        field.set_name(field.name)
    except TypeError as e:
        assert str(e) == FROZEN
        return True
    return False


@pytest.mark.parametrize(
    "name, signature",
    [
        ("field", "(key=None, *, idx=None, path=None)"),
        ("get_field", "(key=None, *, idx=None, path=None)"),
        ("field_at", "(index)"),
        ("get_field_at", "(index)"),
        ("field_by_path", "(path)"),
        ("get_field_by_path", "(path)"),
        ("index_of", "(name)"),
        ("set_field", "(key=None, child=None, *, idx=None, path=None)"),
        ("set_field_at", "(index, child)"),
        ("set_field_by_path", "(path, child)"),
        ("remove_field", "(key=None, *, idx=None, path=None)"),
        ("remove_field_at", "(index)"),
        ("remove_field_by_path", "(path)"),
    ],
)
def test_signatures(name, signature):
    assert str(inspect.signature(getattr(root(), name))) == signature


def test_docstrings():
    assert Field.field.__doc__.startswith("Returns the nested child a position or a path names.")
    assert "`TypeError`, not a precedence rule" in Field.field.__doc__
    assert "Negative positions count from the end, as everywhere else." in Field.get_field_at.__doc__
    assert "Raises `KeyError` when nothing resolves." in Field.field_by_path.__doc__
    assert Field.index_of.__doc__ == "The position of the first struct child with this exact name."
    assert Field.remove_field.__doc__ == "Removes and returns the nested child a position or a path names."


# ---- reading -----------------------------------------------------------------


@pytest.mark.parametrize(
    "text, children",
    [
        (STRUCT, ["a", "b", "c"]),
        ("serie(int32)", ["item"]),
        ("fixed_size_serie(int32, 2)", ["item"]),
        ("map(utf8, int32)", ["entries"]),
        ("run_end_encoded(int32, utf8)", ["run_ends", "values"]),
        ("union(int32, utf8)", ["member_0", "member_1"]),
        ("dictionary(int8, utf8)", []),
        ("decimal128(10, 2)", []),
        ("int64", []),
    ],
)
def test_children_in_arity_order(text, children):
    f = root(text)
    assert len(f) == len(children)
    assert names(f) == children
    assert [f.field_at(i).name for i in range(len(children))] == children
    assert [f[i - len(children)].name for i in range(len(children))] == children
    with pytest.raises(IndexError) as raised:
        f[len(children)]
    assert raised.value.args == (len(children),)


@pytest.mark.parametrize("position, name", [(0, "a"), (-1, "c"), (-3, "a"), (True, "b")])
def test_positions(position, name):
    f = root()
    assert f.field_at(position).name == name
    assert f.get_field_at(position).name == name
    assert f.field(position).name == name
    assert f.field(idx=position).name == name
    assert f[position].name == name


def test_a_missing_position_carries_the_position_given():
    f = root()
    assert f.get_field_at(-4) is None and f.get_field(idx=3) is None
    for read in (lambda: f.field_at(-4), lambda: f.field(-4), lambda: f[-4]):
        with pytest.raises(IndexError) as raised:
            read()
        assert raised.value.args == (-4,)


@pytest.mark.parametrize(
    "path, name",
    [("a", "a"), ("b.y", "y"), ("c.price", "price"), ("c[0].price", "price"), ("['b'].x", "x"), ('"b"', "b"),
     ("a as z", None), ("select", None), ("b.z", None), ("b[0]", None), ("c[0:1]", None), ("a[x > 1]", None),
     ("", None)],
)
def test_paths(path, name):
    f = root()
    if name is None:
        assert f.get_field_by_path(path) is None and f.get_field(path=path) is None and f.get_field(path) is None
        for read in (lambda: f.field_by_path(path), lambda: f.field(path), lambda: f[path]):
            with pytest.raises(KeyError) as raised:
                read()
            assert raised.value.args == (path,)
    else:
        assert f.field_by_path(path).name == f.field(path=path).name == f[path].name == name


def test_a_reserved_word_child_needs_the_quoted_form():
    f = root('struct(field("select", int8))')
    assert f.get_field("select") is None
    assert f['"select"'].name == "select"


def test_chained_subscripts_descend_one_level_each():
    assert root()["b"]["x"].name == "x"
    assert root()["c"][0]["price"].dtype.id == "float64"


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda f: f.field(), TypeError, SELECTOR),
        (lambda f: f.field(0, idx=0), TypeError, SELECTOR),
        (lambda f: f.get_field("a", path="a"), TypeError, SELECTOR),
        (lambda f: f.field(1.5), TypeError, "schema child index must be int or str"),
        (lambda f: f.get_field(2**64), TypeError, "schema child index must be int or str"),
        (lambda f: f[1.5], TypeError, "schema child index must be int or str"),
        (lambda f: f.field_at("0"), TypeError, "'str' object cannot be interpreted as an integer"),
        (lambda f: f.field(idx=2**63), OverflowError, "out of range integral type conversion attempted"),
        (lambda f: f.field_by_path(0), TypeError, "'int' object cannot be converted to 'PyString'"),
        (lambda f: f.index_of(1), TypeError, "'int' object cannot be converted to 'PyString'"),
    ],
)
def test_key_and_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call(root())
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call, argument",
    [(lambda f: f.field_at("0"), "index"), (lambda f: f.field(idx="0"), "idx"), (lambda f: f.field(path=0), "path"),
     (lambda f: f.index_of(1), "name")],
)
def test_argument_errors_carry_the_note(call, argument):
    with pytest.raises((TypeError, OverflowError)) as raised:
        call(root())
    assert raised.value.__notes__ == [f"while processing '{argument}'"]


def test_a_none_key_with_idx_selects_the_position():
    assert root().field(None, idx=0).name == "a"


def test_index_of_compares_exactly_and_only_on_structs():
    f = root('struct(a: int8, B: int8, field("b", int8))')
    assert (f.index_of("b"), f.index_of("B"), f.index_of("A")) == (2, 1, None)
    assert root("serie(int8)").index_of("item") is None


def test_membership():
    f = root("struct(a: int8, b: utf8)")
    a = f["a"]
    assert "a" in f and 0 in f and -1 in f and -2 in f
    assert 2 not in f and "z" not in f and 1.5 not in f and None not in f
    assert Field("a", "int8") in f
    assert Field("a", "int8", metadata={"comment": "x"}) not in f
    assert a in f
    assert Field("q", "int8") not in f


def test_a_text_utf8_cannot_spell_is_a_missing_child():
    f = root()
    key = "a\ud800"
    with pytest.raises(KeyError) as caught:
        f[key]
    assert caught.value.args == (key,)
    assert f.get_field(key) is None and key not in f
    with pytest.raises(KeyError):
        del f[key]
    assert len(f) == 3


def test_children_carry_the_frozen_mark_but_not_the_hashed_one():
    f = frozen(root())
    assert is_read_only(f["b"]) and is_read_only(f.field_at(0)) and all(is_read_only(c) for c in f)
    h = hashed(root())
    assert not is_read_only(h["b"]) and not any(is_read_only(c) for c in h)


def test_iteration_walks_a_snapshot():
    f = root()
    it = iter(f)
    assert next(it).name == "a"
    f.remove_field("b")
    assert [c.name for c in it] == ["b", "c"]
    assert names(f) == ["a", "c"]


def test_a_read_child_is_a_copy():
    f = root()
    child = f["a"]
    child.set_name("renamed")
    assert names(f) == ["a", "b", "c"]


# ---- editing -----------------------------------------------------------------


def test_set_by_position_keeps_the_child_name():
    f = root()
    f.set_field_at(-1, Field("z", "utf8"))
    f.set_field(0, Field("y", "int8"))
    f[1] = Field("w", "int8")
    assert names(f) == ["y", "w", "z"]


def test_set_by_path_replaces_in_place_or_appends():
    f = root()
    f.set_field_by_path("a", Field("ignored", "utf8"))
    f.set_field(path="b.z", child=Field("ignored", "int16"))
    f["d"] = Field("ignored", "int32")
    f.set_field("e", Field("ignored", "int8"))
    assert names(f) == ["a", "b", "c", "d", "e"]
    assert f["a"].dtype.id == "utf8"
    assert names(f["b"]) == ["x", "y", "z"]


def test_bracketed_steps_reach_into_a_serie_item():
    f = root()
    f.set_field_by_path("c[0].qty", Field("ignored", "int32"))
    assert names(f["c.item"]) == ["price", "qty"]
    assert f.remove_field_by_path("c[0].price").name == "price"
    assert names(f["c"][0]) == ["qty"]
    with pytest.raises(KeyError):
        f.remove_field_by_path("c[0:1].qty")


def test_remove_returns_an_unmarked_child():
    f = root()
    f["b"]._freeze()  # a child object's mark never reaches the parent
    removed = f.remove_field_at(1)
    assert removed.name == "b" and not is_read_only(removed)
    assert f.remove_field("c").name == "c"
    assert f.remove_field(idx=0).name == "a"
    assert len(f) == 0
    g = root()
    assert g.remove_field_by_path("b.x").name == "x"
    del g["b.y"]
    del g[0]
    assert names(g) == ["b", "c"] and len(g["b"]) == 0


@pytest.mark.parametrize(
    "edit, error, message",
    [
        (lambda f: f.set_field_at(0, Field("b", "int8")), ValueError, 'duplicate field name "b"'),
        (lambda f: f.set_field("a as q", Field("x", "int8")), ValueError,
         "expected a schema address without `as`; a borrowed child cannot be renamed"),
        (lambda f: f.set_field_by_path("a as q", Field("x", "int8")), ValueError, "without `as`"),
        (lambda f: f.__setitem__("a as q", Field("x", "int8")), ValueError, "without `as`"),
        (lambda f: f.set_field_by_path("a.x", Field("x", "int8")), ValueError,
         "expected a struct field whose children can be added or removed"),
        (lambda f: f.set_field_at(3, Field("x", "int8")), IndexError, "3"),
        (lambda f: f.remove_field_at(-4), IndexError, "-4"),
        (lambda f: f.remove_field("a as q"), KeyError, "'a as q'"),
        (lambda f: f.remove_field_by_path("nothing"), KeyError, "'nothing'"),
        (lambda f: f.__delitem__("a as q"), KeyError, "'a as q'"),
        (lambda f: f.__delitem__("b["), KeyError, "'b['"),
        (lambda f: f.set_field(0), TypeError, "set_field() needs a child"),
        (lambda f: f.set_field(0, Field("x", "int8"), idx=0), TypeError, SELECTOR),
        (lambda f: f.set_field_at(0, 3), TypeError,
         "expected a tessmar.Field, dataclass, field string, or PyArrow Field"),
    ],
)
def test_failed_edits_leave_the_field_unchanged(edit, error, message):
    f = root()
    before = str(f)
    with pytest.raises(error) as raised:
        edit(f)
    assert message in str(raised.value)
    assert str(f) == before


@pytest.mark.parametrize("text", ["serie(int32)", "map(utf8, int8)"])
def test_positional_edits_need_a_struct(text):
    f = root(text)
    with pytest.raises(ValueError, match="expected a struct field whose children can be replaced"):
        f.set_field_at(0, Field("item", "int8"))
    with pytest.raises(ValueError, match="expected a struct field whose children can be replaced"):
        f.remove_field_at(0)
    with pytest.raises(IndexError):
        f.set_field_at(1, Field("item", "int8"))


def test_an_edit_keeps_name_nullability_and_metadata():
    f = Field("root", "struct(a: int8)", False, {"comment": "kept"})
    f["b"] = Field("b", "utf8")
    assert (f.name, f.nullable, str(f)) == ("root", False, str(Field("root", "struct(a: int8, b: utf8)", False,
                                                                     {"comment": "kept"})))


def test_a_field_takes_a_copy_of_itself_as_a_child():
    f = root("struct(a: int8)")
    f["self"] = f
    f.set_field_at(0, f)
    assert names(f) == ["root", "self"]
    assert names(f["self"]) == ["a"] and names(f["root"]) == ["a", "self"]


def test_an_edit_past_the_depth_limit_is_refused():
    deep = "int8"
    for _ in range(63):
        deep = f"serie({deep})"
    f = root("struct(a: int8)")
    with pytest.raises(ValueError, match="nesting exceeds the hard limit of 64$"):
        f.set_field_at(0, Field("a", deep))
    with pytest.raises(ValueError, match="nesting exceeds the hard limit of 64$"):
        f["z"] = Field("z", deep)
    assert names(f) == ["a"]


# ---- guard order -------------------------------------------------------------

EDITS = [
    lambda f: f.set_field(0, Field("z", "int8")),
    lambda f: f.set_field_at(99, 3),
    lambda f: f.set_field_by_path("a as q", 3),
    lambda f: f.remove_field("missing"),
    lambda f: f.remove_field_at(99),
    lambda f: f.remove_field_by_path("a as q"),
    lambda f: f.__setitem__(1.5, 3),
    lambda f: f.__delitem__(1.5),
]


@pytest.mark.parametrize("mark, message", [(frozen, FROZEN), (hashed, HASHED)])
@pytest.mark.parametrize("edit", EDITS)
def test_the_guard_comes_before_the_key_and_the_child(mark, message, edit):
    f = mark(root())
    with pytest.raises(TypeError) as raised:
        edit(f)
    assert str(raised.value) == message


def test_a_frozen_and_hashed_field_reports_frozen():
    f = hashed(frozen(root()))
    with pytest.raises(TypeError, match=f"^{FROZEN}$"):
        f.remove_field_at(0)


@pytest.mark.parametrize(
    "edit, error, message",
    [
        (lambda f: f.set_field(0), TypeError, "set_field() needs a child"),
        (lambda f: f.set_field(), TypeError, "set_field() needs a child"),
        (lambda f: f.remove_field(), TypeError, SELECTOR),
        (lambda f: f.set_field_at("0", Field("z", "int8")), TypeError, "'str' object cannot be interpreted"),
        (lambda f: f.remove_field_by_path(0), TypeError, "'int' object cannot be converted to 'PyString'"),
    ],
)
def test_argument_errors_come_before_the_guard(edit, error, message):
    f = frozen(root())
    with pytest.raises(error) as raised:
        edit(f)
    assert str(raised.value).startswith(message)


# ---- borrows -----------------------------------------------------------------


class Blocking:
    """An Arrow-schema exporter that waits inside a child conversion, holding the field's exclusive borrow."""

    def __init__(self):
        self.entered = threading.Event()
        self.release = threading.Event()

    def __arrow_c_schema__(self):
        self.entered.set()
        self.release.wait(5)
        raise TypeError("released")


def test_a_read_during_an_edit_fails_at_once():
    f = root()
    blocker = Blocking()
    worker = threading.Thread(target=lambda: pytest.raises(TypeError, f.set_field_at, 0, blocker))
    worker.start()
    assert blocker.entered.wait(5)
    try:
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            f["a"]
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            len(f)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            f.remove_field_at(0)
    finally:
        blocker.release.set()
        worker.join()
    assert names(f) == ["a", "b", "c"]
