import inspect
import threading

import pytest

from tessmar._native import DataType, Field

STRUCT = "struct(a: int64, b: struct(x: int8, y: int8), c: serie(int32))"


def names(fields):
    return [f.name for f in fields]


def child_names(dt):
    return [f.name for f in dt]


def is_read_only(field):
    try:
        field.set_name(field.name)
    except TypeError as e:
        assert str(e) == "frozen fields are read-only"
        return True
    return False


def hashed(dt):
    if DataType.__hash__ is object.__hash__:
        pytest.skip("DataType hashing is not built on this branch")
    hash(dt)
    return dt


def owner_frozen(text):
    """A DataType whose owner_frozen flag alone is set: the value type of a frozen field's dictionary."""
    f = Field("f", f"dictionary(int8, {text})")
    f._freeze()
    return f.dtype._dictionary_value_type()


# ---- the child model ---------------------------------------------------------


@pytest.mark.parametrize(
    "name, signature",
    [
        ("field", "(key=None, *, idx=None, path=None)"),
        ("get_field", "(key=None, *, idx=None, path=None)"),
        ("field_at", "(index)"),
        ("get_field_at", "(index)"),
        ("field_by_path", "(path)"),
        ("get_field_by_path", "(path)"),
        ("set_field", "(key=None, child=None, *, idx=None, path=None)"),
        ("set_field_at", "(index, child)"),
        ("set_field_by_path", "(path, child)"),
        ("remove_field", "(key=None, *, idx=None, path=None)"),
        ("remove_field_at", "(index)"),
        ("remove_field_by_path", "(path)"),
        ("with_fields", "(fields)"),
        ("unnest_fields", "()"),
        ("explode_fields", "()"),
    ],
)
def test_signatures(name, signature):
    assert str(inspect.signature(getattr(DataType("int8"), name))) == signature


def test_docstring_summaries():
    assert "Returns the nested child at `index`, or `None`." in DataType.get_field_at.__doc__
    assert "Negative positions count from the end, as everywhere else." in DataType.get_field_at.__doc__
    assert "Raises `IndexError` when there is no child at that position." in DataType.field_at.__doc__
    assert "Rebuild this nested datatype with replacement children." in DataType.with_fields.__doc__
    assert "Every leaf under this node, named by its dotted path." in DataType.unnest_fields.__doc__
    assert "This node's children with every collection replaced by what it holds." in DataType.explode_fields.__doc__


@pytest.mark.parametrize(
    "text, children",
    [
        (STRUCT, ["a", "b", "c"]),
        ("struct()", []),
        ("serie(int32)", ["item"]),
        ("large_serie(int32)", ["item"]),
        ("serie_view(int32)", ["item"]),
        ("large_serie_view(int32)", ["item"]),
        ("fixed_size_serie(int32, 4)", ["item"]),
        ("map(utf8, int32)", ["entries"]),
        ("map(utf8, int32, true)", ["entries"]),
        ("run_end_encoded(int32, utf8)", ["run_ends", "values"]),
        ("union(int32, utf8)", ["member_0", "member_1"]),
        ("dictionary(int8, utf8)", []),
        ("decimal128(10, 2)", []),
        ("int64", []),
    ],
)
def test_children_by_variant(text, children):
    dt = DataType(text)
    assert len(dt) == len(children)
    assert bool(dt) is bool(children)
    assert child_names(dt) == children
    assert [dt.field_at(i).name for i in range(len(children))] == children
    assert [dt[i - len(children)].name for i in range(len(children))] == children


@pytest.mark.parametrize(
    "text, position, name",
    [("serie(int32)", 0, "item"), ("serie(int32)", -1, "item"), ("run_end_encoded(int32, utf8)", 0, "run_ends"),
     ("run_end_encoded(int32, utf8)", -2, "run_ends"), ("run_end_encoded(int32, utf8)", 1, "values"),
     ("run_end_encoded(int32, utf8)", -1, "values"), (STRUCT, True, "b")],
)
def test_positions(text, position, name):
    dt = DataType(text)
    assert dt.field_at(position).name == name
    assert dt.get_field_at(position).name == name
    assert dt.field(position).name == name
    assert dt.field(idx=position).name == name


@pytest.mark.parametrize("text, position", [("serie(int32)", 1), ("serie(int32)", -2), ("dictionary(int8, utf8)", 0),
                                            (STRUCT, 3), (STRUCT, -4)])
def test_missing_positions(text, position):
    dt = DataType(text)
    assert dt.get_field_at(position) is None
    assert dt.get_field(idx=position) is None
    for read in (lambda: dt.field_at(position), lambda: dt.field(position), lambda: dt[position]):
        with pytest.raises(IndexError) as raised:
            read()
        assert raised.value.args == (position,)


# ---- paths -------------------------------------------------------------------

PATHS_TEXT = (
    'struct(a: struct(b: int8), s: serie(struct(p: int16)), field("a.b", int32), field("select", utf8), '
    'field("say \\"hi\\"", int8))'
)
PATHS = DataType(PATHS_TEXT)


@pytest.mark.parametrize(
    "path, name",
    [("a", "a"), ("a.b", "b"), ('"a.b"', "a.b"), ("s.p", "p"), ('"select"', "select"), ('"say ""hi"""', 'say "hi"'),
     (" a . b ", "b"), ("a.select", None), ("select", None), ("a as x", None), ("a[0]", None), ("p", None),
     ("", None), ("a.", None)],
)
def test_paths(path, name):
    if name is None:
        assert PATHS.get_field_by_path(path) is None and PATHS.get_field(path=path) is None
        for read in (lambda: PATHS.field_by_path(path), lambda: PATHS.field(path), lambda: PATHS[path]):
            with pytest.raises(KeyError) as raised:
                read()
            assert raised.value.args == (path,)
        assert path not in PATHS
    else:
        assert PATHS.field_by_path(path).name == name
        assert PATHS.field(path=path).name == name
        assert PATHS[path].name == name
        assert path in PATHS


def test_path_edits_refuse_an_alias_and_a_bare_reserved_word():
    dt = DataType(PATHS_TEXT)
    with pytest.raises(ValueError) as raised:
        dt.set_field_by_path("a.b as z", Field("z", "int8"))
    assert str(raised.value) == (
        "invalid record value at $.a.b as z: expected a schema address without `as`; a borrowed child cannot be renamed")
    with pytest.raises(ValueError) as raised:
        dt.set_field_by_path("select", Field("z", "int8"))
    assert str(raised.value) == (
        'invalid field path expression at byte 0: expected a name, got the reserved word "select"')
    for refused in ("a.b as z", "select", "s[p > 1]"):
        with pytest.raises(KeyError) as raised:
            dt.remove_field_by_path(refused)
        assert raised.value.args == (refused,)
    assert dt == PATHS
    assert dt.remove_field_by_path("`select`").name == "select" and dt != PATHS
    dt.set_field_by_path("`select`", Field("select", "int8"))
    assert dt.get_field_by_path('"select"').dtype == DataType("int8")
    assert PATHS.get_field_by_path("a.b as z") is None and PATHS.get_field_by_path("s[p > 1]") is None


def test_a_child_named_with_a_dot_is_reachable_by_position():
    assert PATHS.field_at(2).name == "a.b"


def test_a_dictionary_has_no_named_child():
    with pytest.raises(KeyError) as raised:
        DataType("dictionary(int8, utf8)").field("x")
    assert raised.value.args == ("x",)


# ---- selectors and argument errors -------------------------------------------

SELECTOR = "field() takes exactly one of a positional key, idx=, or path="


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda dt: dt.field(), TypeError, SELECTOR),
        (lambda dt: dt.field(0, idx=0), TypeError, SELECTOR),
        (lambda dt: dt.get_field("a", path="a"), TypeError, SELECTOR),
        (lambda dt: dt.remove_field(idx=0, path="a"), TypeError, SELECTOR),
        (lambda dt: dt.set_field(0, Field("z", "int8"), idx=0), TypeError, SELECTOR),
        (lambda dt: dt.field(None, idx=None, path=None), TypeError, SELECTOR),
        (lambda dt: dt.field(1.5), TypeError, "schema child index must be int or str"),
        (lambda dt: dt.field(2**64), TypeError, "schema child index must be int or str"),
        (lambda dt: dt[1.5], TypeError, "schema child index must be int or str"),
        (lambda dt: dt.set_field(0), TypeError, "set_field() needs a child"),
        (lambda dt: dt.set_field(1.5, None), TypeError, "set_field() needs a child"),
        (lambda dt: dt.field_at("0"), TypeError, "'str' object cannot be interpreted as an integer"),
        (lambda dt: dt.field_at(2**63), OverflowError, "out of range integral type conversion attempted"),
        (lambda dt: dt.field(idx=2**63), OverflowError, "out of range integral type conversion attempted"),
        (lambda dt: dt.field_by_path(0), TypeError, "'int' object cannot be converted to 'PyString'"),
        (lambda dt: dt.field(path=b"a"), TypeError, "'bytes' object cannot be converted to 'PyString'"),
    ],
)
def test_selector_and_argument_errors(call, error, message):
    with pytest.raises(error) as raised:
        call(DataType(STRUCT))
    assert str(raised.value) == message


@pytest.mark.parametrize(
    "call, argument",
    [(lambda dt: dt.field_at("0"), "index"), (lambda dt: dt.field(idx=2**63), "idx"),
     (lambda dt: dt.get_field_by_path(0), "path"), (lambda dt: dt.set_field_at(2**63, "x"), "index")],
)
def test_argument_errors_name_the_argument(call, argument):
    with pytest.raises((TypeError, OverflowError)) as raised:
        call(DataType(STRUCT))
    assert raised.value.__notes__ == [f"while processing '{argument}'"]


def test_get_forms_still_raise_selector_errors():
    dt = DataType(STRUCT)
    with pytest.raises(TypeError, match="^field\\(\\) takes exactly one"):
        dt.get_field()
    with pytest.raises(TypeError, match="^schema child index must be int or str$"):
        dt.get_field(1.5)


def test_selector_forms_agree():
    dt = DataType(STRUCT)
    assert dt.field(0).name == dt.field(idx=0).name == dt.field_at(0).name == dt[0].name == "a"
    assert dt.field("b").name == dt.field(path="b").name == dt.field_by_path("b").name == dt["b"].name == "b"
    assert dt.field(key=1).name == "b"


def test_a_read_child_is_a_copy():
    dt = DataType(STRUCT)
    child = dt.field("a")
    child.set_name("renamed")
    assert child_names(dt) == ["a", "b", "c"]
    assert not is_read_only(child)


# ---- replacing ---------------------------------------------------------------


def test_set_by_position_keeps_the_new_name():
    dt = DataType(STRUCT)
    dt.set_field_at(-1, Field("z", "utf8"))
    assert child_names(dt) == ["a", "b", "z"]
    dt.set_field(0, Field("y", "int8"))
    dt[1] = Field("w", "int8")
    assert child_names(dt) == ["y", "w", "z"]
    assert dt.field("y").dtype.id == "int8"


def test_set_by_path_replaces_or_appends_under_the_last_step_name():
    dt = DataType(STRUCT)
    dt.set_field_by_path("a", Field("ignored", "utf8"))
    assert child_names(dt) == ["a", "b", "c"] and dt.field("a").dtype.id == "utf8"
    dt.set_field_by_path("d", Field("ignored", "int8"))
    dt.set_field(path="b.z", child=Field("ignored", "int16"))
    dt["e"] = Field("ignored", "int32")
    assert child_names(dt) == ["a", "b", "c", "d", "e"]
    assert child_names(dt.field("b").dtype) == ["x", "y", "z"]


def test_set_keeps_the_new_fields_own_properties():
    dt = DataType("serie(int32)")
    dt.set_field_at(0, Field("value", "utf8", False, {"k": "v"}))
    item = dt.field_at(0)
    assert (item.name, item.nullable, item.dtype.id) == ("value", False, "utf8")


@pytest.mark.parametrize(
    "text, edit, message",
    [
        (STRUCT, lambda dt: dt.set_field_at(0, Field("b", "int8")),
         'invalid StructType datatype: duplicate field name "b"'),
        (STRUCT, lambda dt: dt.set_field("s.x", Field("x", "int8")), "invalid record value at $.s.x"),
        (STRUCT, lambda dt: dt.set_field("a as q", Field("x", "int8")),
         "invalid record value at $.a as q: expected a schema address without `as`; "
         "a borrowed child cannot be renamed"),
        (STRUCT, lambda dt: dt.set_field_by_path("select", Field("x", "int8")), "field path"),
        ("serie(int32)", lambda dt: dt.set_field("other", Field("x", "int8")),
         "expected a struct field whose children can be added or removed, got serie("),
        ("map(utf8, int32)", lambda dt: dt.set_field_at(0, Field("entries", "struct(key: utf8, value: int8)", False)),
         "invalid Map datatype: key field must be non-null"),
        ("run_end_encoded(int32, utf8)", lambda dt: dt.set_field_at(0, Field("run_ends", "int8", False)),
         "invalid RunEndEncoded datatype: expected a run_ends datatype of int16, int32, or int64, got int8"),
    ],
)
def test_refused_replacements_leave_the_type_unchanged(text, edit, message):
    dt = DataType(text)
    before = [(f.name, f.dtype.id) for f in dt]
    with pytest.raises(ValueError) as raised:
        edit(dt)
    assert message in str(raised.value)
    assert [(f.name, f.dtype.id) for f in dt] == before


def test_set_refuses_a_position_without_a_child_and_an_unaccepted_child():
    dt = DataType(STRUCT)
    with pytest.raises(IndexError) as raised:
        dt.set_field_at(7, Field("z", "int8"))
    assert raised.value.args == (7,)
    with pytest.raises(TypeError, match="^expected a tessmar.Field, dataclass, field string, or PyArrow Field$"):
        dt.set_field_at(0, 3)
    with pytest.raises(TypeError, match="^expected a tessmar.Field"):
        dt[0] = None
    # The value is converted before the key: a bad value wins over a bad key.
    with pytest.raises(TypeError, match="^expected a tessmar.Field"):
        dt[1.5] = 3
    with pytest.raises(TypeError, match="^schema child index must be int or str$"):
        dt[1.5] = Field("z", "int8")
    with pytest.raises(IndexError):
        dt[3] = Field("z", "int8")


def test_a_placement_past_the_depth_limit_is_refused():
    deep = "int8"
    for _ in range(63):
        deep = f"serie({deep})"
    dt = DataType("struct(a: int8)")
    with pytest.raises(ValueError, match="nesting exceeds the hard limit of 64$"):
        dt.set_field_at(0, Field("a", deep))
    with pytest.raises(ValueError, match="nesting exceeds the hard limit of 64$"):
        dt["z"] = Field("z", deep)
    assert child_names(dt) == ["a"] and dt.field("a").dtype.id == "int8"
    dt.set_field_at(0, Field("a", deep[len("serie("):-1]))


# ---- removing ----------------------------------------------------------------


def test_remove_by_position_and_path_returns_a_changeable_child():
    dt = DataType(STRUCT)
    removed = dt.remove_field_at(-1)
    assert removed.name == "c" and not is_read_only(removed)
    assert dt.remove_field("b.x").name == "x"
    assert dt.remove_field(idx=0).name == "a"
    assert child_names(dt) == ["b"] and child_names(dt.field("b").dtype) == ["y"]
    del dt[0]
    assert len(dt) == 0


@pytest.mark.parametrize("path", ["nothing", "b.nothing", "c.item", "a as z", "b[0]", "select", ""])
def test_remove_by_path_failures_are_key_errors(path):
    dt = DataType(STRUCT)
    for remove in (lambda: dt.remove_field_by_path(path), lambda: dt.remove_field(path)):
        with pytest.raises(KeyError) as raised:
            remove()
        assert raised.value.args == (path,)
    with pytest.raises(KeyError) as raised:
        del dt[path]
    assert raised.value.args == (path,)
    assert child_names(dt) == ["a", "b", "c"]


@pytest.mark.parametrize("text", ["serie(int32)", "map(utf8, int32)", "union(int32, utf8)",
                                  "run_end_encoded(int32, utf8)"])
def test_only_a_struct_loses_a_child_by_position(text):
    dt = DataType(text)
    for remove in (lambda: dt.remove_field_at(0), lambda: dt.__delitem__(0)):
        with pytest.raises(ValueError) as raised:
            remove()
        message = str(raised.value)
        assert message.startswith(
            "invalid record value at $: expected a struct field whose children can be added or removed, got "
        )
        assert message.endswith(")")
    assert len(dt) > 0


def test_remove_by_position_without_a_child():
    with pytest.raises(IndexError) as raised:
        DataType(STRUCT).remove_field_at(-4)
    assert raised.value.args == (-4,)


@pytest.mark.parametrize("key", [3, -4, True])
def test_subscript_changes_report_a_missing_position_with_the_key_as_given(key):
    dt = DataType("struct(a: int8)") if key is True else DataType(STRUCT)
    with pytest.raises(IndexError) as raised:
        dt[key] = Field("z", "int8")
    assert raised.value.args == (key,) and type(raised.value.args[0]) is type(key)
    with pytest.raises(IndexError) as raised:
        del dt[key]
    assert raised.value.args == (key,) and type(raised.value.args[0]) is type(key)


# ---- refusal order -----------------------------------------------------------

SNAPSHOT = "a DataType read off a Field is a snapshot; mutate the Field instead"
OWNER_FROZEN = "this datatype belongs to a frozen field and is read-only"
HASHED = "a hashed DataType is frozen; copy it before mutation"

EDITS = [
    lambda dt: dt.set_field(0, Field("z", "int8")),
    lambda dt: dt.set_field_at(99, 3),
    lambda dt: dt.set_field_by_path("a as b", 3),
    lambda dt: dt.remove_field(idx=99),
    lambda dt: dt.remove_field_at(0),
    lambda dt: dt.remove_field_by_path("nothing"),
    lambda dt: dt.__setitem__(99, 3),
    lambda dt: dt.__delitem__("nothing"),
]


@pytest.mark.parametrize("edit", EDITS)
def test_a_snapshot_refuses_every_change_before_anything_else(edit):
    field = Field("f", STRUCT)
    field._freeze()
    snapshot = field.dtype
    with pytest.raises(TypeError) as raised:
        edit(snapshot)
    assert str(raised.value) == SNAPSHOT
    assert child_names(Field("f", STRUCT).dtype) == ["a", "b", "c"]


@pytest.mark.parametrize("edit", EDITS)
def test_an_owner_frozen_type_refuses_every_change(edit):
    with pytest.raises(TypeError) as raised:
        edit(owner_frozen(STRUCT))
    assert str(raised.value) == OWNER_FROZEN


@pytest.mark.parametrize("edit", EDITS)
def test_a_hashed_type_refuses_every_change_but_reads(edit):
    dt = hashed(DataType(STRUCT))
    with pytest.raises(TypeError) as raised:
        edit(dt)
    assert str(raised.value) == HASHED
    assert len(dt) == 3 and dt[0].name == "a" and "b" in dt and child_names(dt) == ["a", "b", "c"]
    assert dt.get_field_by_path("b.x").name == "x"


def test_selector_errors_come_before_the_mutability_check():
    snapshot = Field("f", STRUCT).dtype
    with pytest.raises(TypeError, match="^field\\(\\) takes exactly one"):
        snapshot.remove_field()
    with pytest.raises(TypeError, match="^set_field\\(\\) needs a child$"):
        snapshot.set_field(0)


def test_reads_from_an_owner_frozen_type_are_read_only():
    dt = owner_frozen(STRUCT)
    assert is_read_only(dt.field(0)) and is_read_only(dt["b"]) and is_read_only(dt.get_field_at(-1))
    assert all(is_read_only(f) for f in dt)
    free = DataType(dt)
    assert not is_read_only(free.field(0))
    assert not any(is_read_only(f) for f in dt.unnest_fields() + dt.explode_fields())


def test_an_edited_copy_leaves_the_original():
    original = DataType(STRUCT)
    copy = DataType(original)
    copy.remove_field_at(0)
    copy["b.x"] = Field("q", "utf8")
    assert child_names(original) == ["a", "b", "c"]
    assert original.field("b.x").dtype.id == "int8"


def test_a_writer_busy_elsewhere_fails_at_once(monkeypatch):
    import dataclasses

    import tessmar._classes as classes

    @dataclasses.dataclass
    class Row:
        a: int

    dt = DataType(STRUCT)
    release, entered = threading.Event(), threading.Event()

    def blocking_field(*_):
        entered.set()
        release.wait(5)
        return Field("z", "int8")

    # The child is converted with the receiver held exclusively: every other access fails meanwhile.
    monkeypatch.setattr(classes, "field", blocking_field, raising=False)
    worker = threading.Thread(target=lambda: dt.set_field_at(0, Row))
    worker.start()
    try:
        assert entered.wait(5)
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            dt.field_at(0)
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            len(dt)
        with pytest.raises(RuntimeError, match="^Already mutably borrowed$"):
            iter(dt)
        with pytest.raises(RuntimeError, match="^Already borrowed$"):
            dt.remove_field_at(0)
    finally:
        release.set()
        worker.join()
    assert child_names(dt) == ["z", "b", "c"]


# ---- with_fields -------------------------------------------------------------


@pytest.mark.parametrize(
    "text, fields, check",
    [
        ("serie(int32)", ["value"], lambda dt: dt.id == "serie" and child_names(dt) == ["value"]),
        ("fixed_size_serie(int32, 4)", ["value"],
         lambda dt: dt.id == "fixed_size_serie" and dt._fixed_size_serie_length() == 4),
        ("large_serie_view(int32)", ["v"], lambda dt: dt.id == "large_serie_view"),
        ("struct()", [], lambda dt: dt.id == "struct" and len(dt) == 0),
        (STRUCT, ["p", "q", "r"], lambda dt: child_names(dt) == ["p", "q", "r"]),
        ("int32", [], lambda dt: dt.id == "int32"),
        ("dictionary(int8, utf8)", [], lambda dt: dt.id == "dictionary"),
        ("decimal128(10, 2)", [], lambda dt: dt.id == "decimal128"),
    ],
)
def test_with_fields_rebuilds_the_same_layout(text, fields, check):
    receiver = DataType(text)
    rebuilt = receiver.with_fields(Field(name, "int8") for name in fields)
    assert check(rebuilt)
    assert child_names(receiver) == child_names(DataType(text))


def test_with_fields_keeps_union_ids_and_mode_and_map_sortedness():
    union = DataType("union([int32, utf8], dense)")
    rebuilt = union.with_fields([Field("a", "int8"), Field("b", "utf8")])
    assert rebuilt.union_type_ids == union.union_type_ids and rebuilt.union_mode == "dense"
    assert child_names(rebuilt) == ["a", "b"]
    rebuilt = DataType("union(5: x: int32, 9: y: utf8)").with_fields([Field("a", "int8"), Field("b", "utf8")])
    assert rebuilt.union_type_ids == (5, 9) and rebuilt.union_mode == "sparse" and child_names(rebuilt) == ["a", "b"]
    entries = Field("kv", "struct(field(\"key\", utf8, nullable=false), value: int8)", False)
    assert DataType("map(utf8, int32, true)").with_fields([entries]).id == "sorted_map"
    assert DataType("map(utf8, int32)").with_fields([entries]).keys_sorted is False
    ree = DataType("run_end_encoded(int32, utf8)").with_fields([Field("r", "int16", False), Field("v", "int8")])
    assert child_names(ree) == ["r", "v"]


def test_with_fields_works_on_snapshots_and_answers_a_free_object():
    snapshot = Field("f", STRUCT).dtype
    rebuilt = snapshot.with_fields([Field("a", "int8"), Field("b", "int8"), Field("c", "int8")])
    rebuilt.remove_field_at(0)
    assert child_names(rebuilt) == ["b", "c"]


@pytest.mark.parametrize(
    "text, fields, error, message",
    [
        ("serie(int32)", [Field("a", "int8"), Field("b", "int8")], ValueError,
         "invalid DataType datatype: expected 1 children for a serie, got 2"),
        (STRUCT, [Field("a", "int8"), Field("b", "int8")], ValueError,
         "invalid DataType datatype: expected 3 children for a struct, got 2"),
        ("int32", [Field("a", "int8")], ValueError, "invalid DataType datatype: expected 0 children for a int32, got 1"),
        (STRUCT, [Field("a", "int8"), Field("b", "int8"), Field("a", "int8")], ValueError,
         'invalid StructType datatype: duplicate field name "a"'),
        ("union(int32, utf8)", [Field("a", "int8"), Field("a", "int8")], ValueError,
         'invalid Union datatype: duplicate field name "a"'),
        ("map(utf8, int32, true)", [Field("e", "struct(field(\"key\", utf8, nullable=false), value: int8)")],
         ValueError, "invalid map datatype: entries field must be non-null"),
        ("map(utf8, int32)", [Field("e", "struct(key: utf8)", False)], ValueError,
         "invalid map datatype: entries field must hold a key and a value"),
        ("run_end_encoded(int32, utf8)", [Field("r", "int32"), Field("v", "int8")], ValueError,
         "invalid RunEndEncoded datatype: expected a non-null run_ends field, got nullable field"),
        ("serie(int32)", [Field("a", "int8"), 3], TypeError,
         "expected a tessmar.Field, dataclass, field string, or PyArrow Field"),
        ("serie(int32)", 3, TypeError, "'int' object is not iterable"),
    ],
)
def test_with_fields_refusals(text, fields, error, message):
    with pytest.raises(error) as raised:
        DataType(text).with_fields(fields)
    assert str(raised.value).startswith(message)


def test_with_fields_passes_the_iterator_error():
    def items():
        yield Field("a", "int8")
        raise LookupError("boom")

    with pytest.raises(LookupError, match="boom"):
        DataType("serie(int32)").with_fields(items())


# ---- membership and iteration ------------------------------------------------


@pytest.mark.parametrize(
    "value, expected",
    [("a", True), ("b.x", True), ("z", False), (-1, True), (2, True), (3, False), (-4, False), (True, True),
     (1.5, False), (2**70, False), (None, False), (b"a", False), (Field("b", "struct(x: int8, y: int8)"), True),
     (Field("q", "struct(x: int8, y: int8)"), False), (Field("a", "int32"), False)],
)
def test_membership(value, expected):
    assert (value in DataType(STRUCT)) is expected


def test_minus_one_is_in_every_type_with_children():
    assert -1 in DataType("serie(int8)") and -1 not in DataType("int8")


def test_iteration_is_a_snapshot():
    dt = DataType(STRUCT)
    it = iter(dt)
    assert type(it).__name__ == "PyDataTypeIterator" and type(it).__module__ == "tessmar._native"
    assert iter(it) is it
    assert it.__length_hint__() == 3
    assert next(it).name == "a"
    assert it.__length_hint__() == 2
    dt.remove_field_at(1)
    dt["z"] = Field("z", "int8")
    assert [f.name for f in it] == ["b", "c"]
    assert it.__length_hint__() == 0
    with pytest.raises(StopIteration):
        next(it)
    assert child_names(dt) == ["a", "c", "z"]


def test_the_iterator_class():
    it = iter(DataType("run_end_encoded(int32, utf8)"))
    assert type(it).__doc__ == "Iterator over a datatype's direct child fields."
    with pytest.raises(TypeError, match="unhashable"):
        hash(it)
    with pytest.raises(TypeError):
        type(it)()
    assert [f.name for f in it] == ["run_ends", "values"]
    assert list(iter(DataType("int64"))) == []


# ---- flattened views ---------------------------------------------------------


def test_unnest_fields():
    dt = DataType(
        'struct(field("a", int64, nullable=false), field("b", struct(field("x", int8, nullable=false), y: int8)), '
        "c: serie(int32), e: struct())"
    )
    leaves = dt.unnest_fields()
    assert [(f.name, f.nullable) for f in leaves] == [("a", False), ("b.x", True), ("b.y", True), ("c", True)]
    assert leaves[-1].dtype.id == "serie"
    assert names(DataType("serie(struct(p: int8, q: int8))").unnest_fields()) == ["item.p", "item.q"]
    assert names(DataType("serie(int8)").unnest_fields()) == ["item"]


def test_explode_fields():
    dt = DataType(
        'struct(field("s", serie(int32), nullable=false), d: dictionary(int8, utf8), m: map(utf8, int8), '
        "r: run_end_encoded(int32, float64), b: struct(x: int8), i: int16)"
    )
    exploded = dt.explode_fields()
    assert names(exploded) == ["s", "d", "m", "r", "b", "i"]
    assert [f.dtype.id for f in exploded] == ["int32", "utf8", "struct", "float64", "struct", "int16"]
    assert exploded[0].nullable


@pytest.mark.parametrize("text", ["int64", "dictionary(int8, utf8)", "decimal128(10, 2)"])
def test_leafless_types_flatten_to_nothing(text):
    assert DataType(text).unnest_fields() == [] and DataType(text).explode_fields() == []


def test_flattened_fields_are_free_copies():
    snapshot = Field("f", STRUCT).dtype
    leaves = snapshot.unnest_fields()
    leaves[0].set_name("changed")
    assert child_names(snapshot) == ["a", "b", "c"]
